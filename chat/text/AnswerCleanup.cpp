/*
 * Turns a model answer into plain display text, and can splice measured band levels into a
 * Beginner answer. stripMarkdown first moves run-on section labels onto their own lines. It then
 * splits the UTF-32 text into lines and passes each line through rewriteLine, which removes
 * headings and rules, strips marks, applies the glyph table, handles emoji-led lines, filters
 * characters and spaces digits, in that order. The lines are rejoined with runs of empty lines
 * collapsed. injectBeginnerBandLevels works on the UTF-8 bytes directly and inserts one line after
 * the first spectral-balance heading.
 */
#include "chat/text/AnswerCleanup.h"

#include "chat/text/CharClass.h"
#include "chat/text/Markup.h"
#include "chat/text/PromptFormat.h"

#include <cstddef>
#include <vector>

namespace nemro::chat
{
namespace
{
void replaceAll(Text& text, const Text& from, const Text& to)
{
    if (from.empty())
        return;
    // The next search starts at at + to.size(), which skips the inserted text, so a replacement
    // that itself contains `from` is not rescanned and cannot loop; an empty `from` returns early
    // because it would match everywhere.
    for (std::size_t at = text.find(from); at != Text::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

Text u32(const char* ascii)
{
    return toUtf32(ascii);
}

Text trimmedText(const Text& text)
{
    return Text(trimmed(text));
}

Text trimmedStart(const Text& text)
{
    std::size_t start = 0;
    while (start < text.size() && isWhitespace(text[start]))
        ++start;
    return text.substr(start);
}

std::vector<Text> linesOf(const Text& text)
{
    // Starts with one empty line, so empty text gives one empty line and a trailing newline gives
    // a final empty line; "a\nb" gives "a" and "b".
    std::vector<Text> lines(1);
    for (const char32_t c : text)
    {
        if (c == U'\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// The letters of the digit-spacing rule: ASCII letters and Latin-1 / Latin Extended letters.
bool spacingLetter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0x24F);
}

void applyGlyphTable(Text& line)
{
    struct Glyph
    {
        char32_t from;
        const char* to;
    };
    static const Glyph table[] = {
        { 0x2610, "[ ]" }, { 0x2611, "[x]" }, { 0x2612, "[!]" }, { 0x2713, "ok" },  { 0x2714, "[x]" },
        { 0x2715, "[!]" }, { 0x2716, "[X]" }, { 0x274C, "[X]" }, { 0x2022, "-" },   { 0x2013, "-" },
        { 0x2014, "--" },  { 0x2010, "-" },   { 0x2011, "-" },   { 0x2212, "-" },   { 0x00AD, "" },
        { 0x2018, "'" },   { 0x2019, "'" },   { 0x201C, "\"" },  { 0x201D, "\"" },  { 0x00A0, " " },
        { 0x2007, " " },   { 0x2009, " " },   { 0x202F, " " },   { 0x2192, "->" },  { 0x2190, "<-" },
        { 0x25BA, ">" },
    };
    // Runs before keptCharacters in rewriteLine because keptCharacters drops arrows, dashes and
    // quotes above U+24F instead of turning them into ASCII.
    for (const Glyph& glyph : table)
        replaceAll(line, Text(1, glyph.from), u32(glyph.to));
}

Text keptCharacters(const Text& line)
{
    Text out;
    out.reserve(line.size());
    for (const char32_t c : line)
    {
        // ASCII (control characters included) and U+00A1..U+024F pass, the listed space variants
        // become a plain blank, and everything else, emoji included, is dropped.
        if (c <= 0x7F || (c >= 0xA1 && c <= 0x24F))
            out += c;
        else if (c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000)
            out += U' ';
    }
    return out;
}

Text spacedDigits(const Text& line)
{
    Text out;
    out.reserve(line.size() + 4);
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        // Looks at the two characters before each digit of the already filtered line: "MP3"
        // becomes "MP 3" and "->5" becomes "-> 5", while a digit after one letter ("x2") or after
        // a blank is left alone.
        if (i >= 2 && isAsciiDigit(line[i]))
        {
            const char32_t a = line[i - 2];
            const char32_t b = line[i - 1];
            if ((spacingLetter(a) && spacingLetter(b)) || (a == U'-' && b == U'>'))
                out += U' ';
        }
        out += line[i];
    }
    return out;
}

Text rewriteLine(Text line)
{
    // Headings.
    while (!line.empty() && line.front() == U'#')
    {
        const std::size_t end = line.find_first_not_of(U'#');
        line = end == Text::npos ? Text() : trimmedStart(line.substr(end));
    }
    // Rules made of asterisks, hyphens and underscores.
    if (line.find_first_of(U"*-_") != Text::npos)
    {
        Text rest;
        for (const char32_t c : line)
            if (c != U'*' && c != U'-' && c != U'_')
                rest += c;
        if (trimmed(rest).empty())
            line.clear();
    }
    replaceAll(line, u32("**"), {});
    replaceAll(line, u32("`"), {});
    // Single asterisks next to a blank go, which removes list bullets and italic marks; a '*'
    // between two letters stays.
    replaceAll(line, u32(" *"), u32(" "));
    replaceAll(line, u32("* "), u32(" "));
    applyGlyphTable(line);
    // A line led by an emoji keeps what follows its first colon.
    if (!line.empty() && line.front() >= 0x1F300 && line.front() <= 0x1FAFF)
    {
        const std::size_t colon = line.find(U':');
        line = colon == Text::npos ? Text() : trimmedText(line.substr(colon + 1));
    }
    return spacedDigits(keptCharacters(line));
}
} // namespace

std::string stripMarkdown(const std::string& answer)
{
    Text text = toUtf32(answer);

    // Each label after ". ", "; ", "? " or ") " gets its own line: "Loud. WHAT TO DO: cut" becomes
    // "Loud.\nWHAT TO DO: cut", and the blank after the punctuation is dropped.
    for (const char* label : { "HOW TO HEAR IT:", "WHAT TO DO:", "HOW TO SET IT UP:", "WHY THESE VALUES:" })
        for (const char* separator : { ". ", "; ", "? ", ") " })
        {
            const Text sep = u32(separator);
            replaceAll(text, sep + u32(label), sep.substr(0, 1) + U'\n' + u32(label));
        }

    Text joined;
    bool previousEmpty = false;
    for (const Text& raw : linesOf(text))
    {
        const Text line = rewriteLine(raw);
        // An empty line is kept only when the line before it was not empty, so blank runs shrink
        // to one; previousEmpty starts false, so one leading empty line survives.
        if (line.empty() && previousEmpty)
            continue;
        previousEmpty = line.empty();
        joined += line;
        joined += U'\n';
    }
    while (!joined.empty() && isWhitespace(joined.back()))
        joined.pop_back();
    return toUtf8(joined);
}

std::string injectBeginnerBandLevels(const std::string& answer, const float* avgBandDb, const float* peakBandDb)
{
    // A first average at or below -190 dB counts as no capture; an answer that already holds the
    // line is returned as is, so calling this twice adds nothing.
    if (avgBandDb[0] <= -190.0f || answer.find("Band levels:") != std::string::npos)
        return answer;

    static const std::string heading = "SPECTRAL BAL";
    std::size_t found = std::string::npos;
    // Case-insensitive search for the first occurrence; the heading only has to begin with
    // "SPECTRAL BAL", so "Spectral balance:" matches.
    for (std::size_t i = 0; i + heading.size() <= answer.size() && found == std::string::npos; ++i)
        if (prompt::asciiLower(answer.substr(i, heading.size())) == prompt::asciiLower(heading))
            found = i;
    if (found == std::string::npos)
        return answer;
    const std::size_t lineEnd = answer.find('\n', found);
    // Without a newline after the heading there is nothing to insert before, so the answer stays
    // unchanged.
    if (lineEnd == std::string::npos)
        return answer;

    static const char* const names[7] = { "Sub", "Mud", "Box", "Mid", "Presence", "Harsh", "Air" };
    std::string bands = "Band levels: ";
    // Reads seven entries from each array, index 0 Sub through 6 Air, so both arrays must hold at
    // least seven values.
    for (int b = 0; b < 7; ++b)
        bands += std::string(b > 0 ? "; " : "") + names[b] + ": avg " + prompt::fixed(avgBandDb[b], 1) + ", peak "
                 + prompt::fixed(peakBandDb[b], 1) + " dBFS";
    bands += ".\n";
    return answer.substr(0, lineEnd + 1) + bands + answer.substr(lineEnd + 1);
}

} // namespace nemro::chat

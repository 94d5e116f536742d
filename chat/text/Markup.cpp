#include "chat/text/Markup.h"

#include "chat/text/CharClass.h"

#include <algorithm>
#include <array>

namespace nemro::chat
{
namespace
{
constexpr char32_t kMarker = 0x01;

bool startsWith(const Text& text, std::u32string_view prefix)
{
    return text.size() >= prefix.size() && std::u32string_view(text).substr(0, prefix.size()) == prefix;
}

bool endsWithIgnoringCase(const Text& text, std::u32string_view ending)
{
    if (text.size() < ending.size())
        return false;
    const std::size_t start = text.size() - ending.size();
    for (std::size_t i = 0; i < ending.size(); ++i)
        if (upperCase(text[start + i]) != upperCase(ending[i]))
            return false;
    return true;
}

bool equalsIgnoringCase(const Text& text, std::u32string_view other)
{
    return text.size() == other.size() && endsWithIgnoringCase(text, other);
}

bool hasAsciiDigit(const Text& text)
{
    return std::any_of(text.begin(), text.end(), isAsciiDigit);
}

/** Replaces every occurrence of `from` by `to` in one left-to-right pass. */
Text replaceAll(const Text& text, std::u32string_view from, std::u32string_view to)
{
    Text out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        if (text.compare(i, from.size(), from) == 0)
        {
            out.append(to);
            i += from.size();
        }
        else
            out.push_back(text[i++]);
    }
    return out;
}

Text withoutTrailing(Text text, std::u32string_view characters)
{
    while (!text.empty() && characters.find(text.back()) != std::u32string_view::npos)
        text.pop_back();
    return text;
}

Text leftTrimmed(const Text& text)
{
    std::size_t start = 0;
    while (start < text.size() && isWhitespace(text[start]))
        ++start;
    return text.substr(start);
}

Text rightTrimmed(Text text)
{
    while (!text.empty() && isWhitespace(text.back()))
        text.pop_back();
    return text;
}

/** At least one letter and none that upper-casing changes. */
bool isCapitalText(const Text& text, std::size_t from, std::size_t to)
{
    bool letter = false;
    for (std::size_t i = from; i < to; ++i)
    {
        if (changedByUpperCase(text[i]))
            return false;
        letter = letter || isLetter(text[i]);
    }
    return letter;
}

constexpr std::array<std::u32string_view, 8> kUnitWords { U"LUFS", U"dBFS", U"dBTP", U"dB", U"Hz", U"kHz", U"ms", U"%" };
constexpr std::array<std::u32string_view, 9> kUnitEndings { U"LUFS", U"dBFS", U"dBTP", U"dB", U"Hz", U"kHz", U"ms", U"%", U"s" };
constexpr std::array<std::u32string_view, 2> kInRangeWords { U"IN_SPEC", U"HEALTHY" };
constexpr std::array<std::u32string_view, 12> kOutOfRangeWords {
    U"OUT_HIGH", U"OUT_LOW", U"OUT_OF_SPEC", U"BUILDUP", U"EXCESSIVE", U"HARSH",
    U"THIN", U"WEAK", U"SEVERE", U"CRITICAL", U"CLIPPING", U"ACTIONABLE"
};
constexpr std::array<std::u32string_view, 12> kTeachingLabels {
    U"HOW TO HEAR IT", U"WHAT TO DO", U"HOW TO SET IT UP", U"DETECTED", U"HEARD", U"EFFECT",
    U"FIX", U"SETTINGS", U"OBSERVATION", U"ISSUE", U"VERIFY", U"RE-CHECK"
};

template <std::size_t N>
bool isOneOf(const Text& text, const std::array<std::u32string_view, N>& words)
{
    return std::find(words.begin(), words.end(), std::u32string_view(text)) != words.end();
}

bool isUnitWord(const Text& token)
{
    return std::any_of(kUnitWords.begin(), kUnitWords.end(),
                       [&](std::u32string_view unit) { return equalsIgnoringCase(token, unit); });
}

/** Splits all segments at spaces, keeping the words with a visible character. */
std::vector<Text> visibleWords(const std::vector<Segment>& segments)
{
    std::vector<Text> words;
    for (const Segment& segment : segments)
        for (Text& word : splitAtSpaces(segment.text))
            if (std::any_of(word.begin(), word.end(), [](char32_t c) { return !isWhitespace(c); }))
                words.push_back(std::move(word));
    return words;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        c = 0xfffd;
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else if (c < 0x800)
    {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
    else if (c < 0x10000)
    {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
    else
    {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}
} // namespace

Text toUtf32(std::string_view utf8)
{
    Text out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
    {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80)
        {
            length = 1;
            c = lead;
        }
        else if (lead >= 0xc2 && lead <= 0xdf)
        {
            length = 2;
            c = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            c = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            c = lead & 0x07u;
        }
        bool valid = length > 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xc0u) == 0x80u;
            c = (c << 6) | (next & 0x3fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are refused as well.
        valid = valid && !(length == 3 && c < 0x800) && !(length == 4 && (c < 0x10000 || c > 0x10ffff))
                && !(c >= 0xd800 && c <= 0xdfff);
        if (valid)
        {
            out.push_back(c);
            i += length;
        }
        else
        {
            out.push_back(0xfffd);
            ++i;
        }
    }
    return out;
}

std::string toUtf8(const Text& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text)
        appendUtf8(out, c);
    return out;
}

Text trimmed(const Text& text)
{
    return rightTrimmed(leftTrimmed(text));
}

std::vector<Text> splitAtSpaces(const Text& text)
{
    std::vector<Text> pieces;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t space = text.find(U' ', start);
        if (space == Text::npos)
        {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, space - start));
        start = space + 1;
    }
}

std::vector<Text> splitLines(const Text& text)
{
    std::vector<Text> lines;
    if (text.empty())
        return lines;   // an empty message has no lines
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find(U'\n', start);
        if (end == Text::npos)
        {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// --- inline segments ------------------------------------------------------------------

bool isValueToken(const Text& token)
{
    if (!hasAsciiDigit(token))
        return false;
    for (const std::u32string_view ending : kUnitEndings)
        if (endsWithIgnoringCase(token, ending))
            return true;
    std::size_t start = 0;
    while (start < token.size() && (token[start] == U'+' || token[start] == U'-'))
        ++start;
    if (start == token.size())
        return false;
    int points = 0;
    for (std::size_t i = start; i < token.size(); ++i)
    {
        if (token[i] == U'.')
            ++points;
        else if (!isAsciiDigit(token[i]))
            return false;
    }
    return points <= 1;
}

std::vector<Segment> parse(const Text& line)
{
    const std::vector<Text> tokens = splitAtSpaces(line);
    std::vector<Segment> segments;
    Text pending;
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const Text& token = tokens[i];
        Text value;
        bool isValue = true;
        if (i + 1 < tokens.size() && isUnitWord(tokens[i + 1]) && isValueToken(token))
        {
            value = token + U' ' + tokens[i + 1];
            ++i;
        }
        else if (isValueToken(token))
            value = token;
        else if (const Text bare = withoutTrailing(token, U",;:."); bare != token && isValueToken(bare))
            value = token;
        else
            isValue = false;

        if (!isValue)
        {
            if (!pending.empty())
                pending.push_back(U' ');
            pending += token;
            continue;
        }
        if (!pending.empty())
        {
            segments.push_back({ std::move(pending), false });
            pending.clear();
        }
        segments.push_back({ std::move(value), true });
    }
    if (!pending.empty())
        segments.push_back({ std::move(pending), false });
    return segments;
}

LineVerdict findVerdict(const std::vector<Segment>& segments)
{
    LineVerdict result;

    const std::vector<Text> words = visibleWords(segments);
    const std::size_t n = words.size();
    if (n < 2)
        return result;
    std::size_t verdictIndex = n - 1;
    bool taste = false;
    if (words[n - 1] == U"(squeezed)" || words[n - 1] == U"(taste)")
    {
        if (n == 2)
            return result;
        verdictIndex = n - 2;
        taste = words[n - 1] == U"(taste)";
    }
    if (words[verdictIndex - 1] != U"->")
        return result;
    const Text word = withoutTrailing(words[verdictIndex], U".,;:)");
    if (isOneOf(word, kInRangeWords))
        result.verdict = Verdict::InRange;
    else if (isOneOf(word, kOutOfRangeWords))
        result.verdict = taste ? Verdict::OutOfRangeTaste : Verdict::OutOfRange;
    else
        return result;

    // The values before the first plain run that says "healthy" share the verdict;
    // without one, only the line's last value does.
    std::size_t healthyRun = segments.size();
    for (std::size_t i = 0; i < segments.size() && healthyRun == segments.size(); ++i)
        if (!segments[i].isValue)
            for (const Text& piece : splitAtSpaces(segments[i].text))
                if (piece == U"healthy" || piece == U"healthy,")
                {
                    healthyRun = i;
                    break;
                }
    if (healthyRun < segments.size())
    {
        for (std::size_t i = 0; i < healthyRun; ++i)
            if (segments[i].isValue)
                result.coloured.push_back(i);
    }
    else
    {
        for (std::size_t i = segments.size(); i-- > 0;)
            if (segments[i].isValue)
            {
                result.coloured.push_back(i);
                break;
            }
    }
    return result;
}

// --- dashes -------------------------------------------------------------------------

Text stripEmDashes(const Text& text)
{
    const std::u32string_view marker(&kMarker, 1);
    const Text marked = replaceAll(replaceAll(replaceAll(text, U"\u2014", marker), U"\u2013", marker), U"--", marker);
    const auto length = static_cast<long>(marked.size());
    const auto at = [&](long index) { return marked[static_cast<std::size_t>(index)]; };

    Text result;
    result.reserve(marked.size() + 8);
    long i = 0;
    while (i < length)
    {
        if (at(i) != kMarker)
        {
            result.push_back(at(i++));
            continue;
        }
        const long p = (i > 0 && at(i - 1) == U' ') ? i - 2 : i - 1;
        const long q = (i + 1 < length && at(i + 1) == U' ') ? i + 2 : i + 1;
        while (!result.empty() && result.back() == U' ')
            result.pop_back();

        // Between two figures ("200–400", "5dB—8dB") the dash reads as "to".
        bool range = false;
        if (p >= 0)
        {
            for (long k = p; k >= p - std::min(p, 3L); --k)
            {
                if (isLetter(at(k)))
                    continue;
                range = isAsciiDigit(at(k)) && q < length && isAsciiDigit(at(q));
                break;
            }
        }
        if (range)
            result += U" to ";
        else if (!result.empty() && result.back() != U'\n' && q < length && at(q) != U'\n')
            result += U", ";
        i = q;
    }
    return replaceAll(replaceAll(result, U" ,", U","), U",,", U",");
}

// --- line tests -----------------------------------------------------------------------

Text withoutMarkers(const Text& t)
{
    Text u = replaceAll(t, U"**", U"");
    if (startsWith(u, U"## "))
        u.erase(0, 3);
    if (startsWith(u, U"# "))
        u.erase(0, 2);
    return u;
}

int bracketSectionLen(const Text& line)
{
    if (!startsWith(line, U"["))
        return 0;
    const std::size_t close = line.find(U']');
    if (close == Text::npos)
        return 0;
    const std::size_t innerLength = close - 1;
    if (innerLength < 3 || innerLength > 40 || !isLetter(line[1]))
        return 0;
    for (std::size_t i = 1; i < close; ++i)
        if (isAsciiDigit(line[i]) || changedByUpperCase(line[i]))
            return 0;
    return static_cast<int>(close + 1);
}

bool isTeachingLabel(const Text& line)
{
    Text label = trimmed(replaceAll(trimmed(line), U"**", U""));
    while (!label.empty() && (label.front() == U',' || label.front() == U'-' || label.front() == U' '))
        label = trimmed(label.substr(1));
    if (!label.empty() && label.back() == U':')
    {
        label.pop_back();
        label = trimmed(label);
    }
    return std::any_of(kTeachingLabels.begin(), kTeachingLabels.end(),
                       [&](std::u32string_view known) { return equalsIgnoringCase(label, known); });
}

bool numberedSectionHeading(const Text& line)
{
    const Text t = trimmed(line);
    if (t.empty() || t.back() != U':')
        return false;
    std::size_t digits = 0;
    while (digits < t.size() && isAsciiDigit(t[digits]))
        ++digits;
    if (digits == 0 || digits >= t.size() || t[digits] != U'.')
        return false;
    Text rest = trimmed(t.substr(digits + 1));
    if (!rest.empty() && rest.back() == U':')
        rest = trimmed(rest.substr(0, rest.size() - 1));
    if (rest.size() < 3 || rest.size() > 40 || !isLetter(rest.front()))
        return false;
    return std::all_of(rest.begin(), rest.end(), [](char32_t c) {
        return isLetter(c) || c == U' ' || c == U'&' || c == U'-' || c == U'/';
    });
}

bool isRule(const Text& u)
{
    if (rightTrimmed(u) == U"---")
        return true;
    return u.size() >= 4 && std::all_of(u.begin(), u.end(), [](char32_t c) { return c == U'=' || c == U'-'; });
}

bool isSectionHeader(const Text& t, const Text& u, bool inSectionSplit)
{
    if (inSectionSplit && (startsWith(t, U"-- ") || startsWith(t, U"- ") || startsWith(t, U"\u2022")))
        return false;
    if (isRule(u) || isTeachingLabel(u))
        return false;
    if (bracketSectionLen(u) > 0 || numberedSectionHeading(u))
        return true;
    return u.size() >= 3 && u.size() <= 42 && isCapitalText(u, 0, u.size());
}

std::size_t keyLength(const Text& k)
{
    const std::size_t colon = k.find(U':');
    if (colon == Text::npos || colon < 1 || colon > 22)
        return 0;
    if (colon + 1 < k.size() && k[colon + 1] != U' ')
        return 0;
    if (!isCapitalText(k, 0, colon))
        return 0;
    return colon + 1 < k.size() ? colon + 2 : colon + 1;
}

bool isShortTitle(const Text& u)
{
    if (u.size() < 2 || u.size() > 22)
        return false;
    bool letter = false;
    std::size_t spaces = 0;
    for (const char32_t c : u)
    {
        if (c == U' ')
            ++spaces;
        else if (isLetter(c))
            letter = true;
        else
            return false;
    }
    return letter && spaces + 1 < 4;
}

// --- blocks ---------------------------------------------------------------------------

namespace
{
/** The key (up to `keyEnd`) as the head, the rest parsed as the body. */
void setKeyed(MarkupLine& line, const Text& text, std::size_t keyEnd)
{
    line.head = text.substr(0, keyEnd);
    line.body = parse(text.substr(keyEnd));
}

std::size_t dashKeyEnd(const Text& s)
{
    const std::size_t separator = s.size() > 1 ? s.find(U": ", 1) : Text::npos;
    return separator == Text::npos ? 0 : separator + 2;
}
} // namespace

std::vector<MarkupLine> classifyLines(const Text& text, bool isUser)
{
    const std::vector<Text> lines = splitLines(text);
    std::vector<MarkupLine> out;
    out.reserve(lines.size());
    bool first = true;
    for (std::size_t index = 0; index < lines.size(); ++index)
    {
        const Text t = trimmed(lines[index]);
        const Text u = withoutMarkers(t);
        MarkupLine line;
        if (t.empty())
            line.kind = LineKind::Blank;
        else if (isRule(u))
            line.kind = LineKind::Rule;
        else if (startsWith(t, U"-- "))
        {
            line.kind = LineKind::DashLine;
            const Text s = t.substr(3);
            if (const std::size_t keyEnd = dashKeyEnd(s); keyEnd > 0)
                setKeyed(line, s, keyEnd);
            else
            {
                line.body = parse(s);
                line.mutedWords = true;
            }
        }
        else if (startsWith(t, U"- ") || startsWith(t, U"\u2022"))
        {
            line.kind = LineKind::Bullet;
            line.gapAbove = index > 0;
            Text item;
            if (startsWith(t, U"- "))
                item = t.substr(2);
            else
            {
                std::size_t start = 0;
                while (start < t.size() && (t[start] == U'\u2022' || t[start] == U' ' || t[start] == U'\t'))
                    ++start;
                item = t.substr(start);
            }
            if (const std::size_t keyEnd = keyLength(item); keyEnd > 0)
                setKeyed(line, item, keyEnd);
            else
                line.body = parse(item);
        }
        else if (!isUser && (first || isSectionHeader(t, u, false)))
        {
            line.kind = LineKind::SectionHeader;
            line.gapAbove = !first;
            if (const int n = bracketSectionLen(u); n > 0)
            {
                const auto labelEnd = static_cast<std::size_t>(n);
                line.head = rightTrimmed(u.substr(0, labelEnd));
                if (const Text rest = leftTrimmed(u.substr(labelEnd)); !rest.empty())
                    line.body = parse(rest);
            }
            else
                line.head = u;
        }
        else if (!isUser && isShortTitle(u))
        {
            line.kind = LineKind::ShortTitle;
            line.head = u;
        }
        else if (const std::size_t keyEnd = keyLength(u); keyEnd > 0)
        {
            line.kind = LineKind::KeyLine;
            setKeyed(line, u, keyEnd);
        }
        else
        {
            line.kind = LineKind::Paragraph;
            line.body = parse(u);
        }
        if (line.kind != LineKind::Blank && line.kind != LineKind::Rule)
            first = false;
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<Text> splitSections(const Text& text)
{
    const std::vector<Text> lines = splitLines(text);
    std::vector<std::size_t> breaks;
    bool seen = false;
    bool pending = false;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const Text t = trimmed(lines[i]);
        if (t.empty())
            continue;
        const bool header = isSectionHeader(t, withoutMarkers(t), true);
        if (seen && header && pending)
        {
            breaks.push_back(i);
            pending = false;
        }
        else
            pending = pending || !header;
        seen = true;
    }
    if (breaks.empty())
        return {};

    breaks.push_back(lines.size());
    std::vector<Text> sections;
    std::size_t start = 0;
    for (const std::size_t end : breaks)
    {
        std::size_t from = start;
        std::size_t to = end;
        while (from < to && trimmed(lines[from]).empty())
            ++from;
        while (to > from && trimmed(lines[to - 1]).empty())
            --to;
        if (from < to)
        {
            Text section = lines[from];
            for (std::size_t i = from + 1; i < to; ++i)
                section += U'\n' + lines[i];
            sections.push_back(std::move(section));
        }
        start = end;
    }
    return sections;
}

} // namespace nemro::chat

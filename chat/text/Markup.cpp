/*
 * Converts chat text between UTF-8 and UTF-32 and turns messages into classified lines and bubbles
 * for display. `messageBubbles` is the entry point: `lineTexts` trims each line and strips
 * bold/heading markers, and `sectionRanges` splits an answer at section headers. `classifyRange`
 * then classifies each line, with `parse` cutting the line bodies into plain runs and value
 * segments (numbers with units). `findVerdict` picks which value segments take a line's "->
 * VERDICT" colour, and `stripEmDashes` rewrites dashes as "to" or commas. The header, title and
 * key tests are shared between section splitting and line classification, so changing one moves
 * both.
 */
#include "chat/text/Markup.h"

#include "chat/text/CharClass.h"
#include "engine/platform/Utf8.h"

#include <algorithm>
#include <array>

namespace nemro::chat
{
namespace
{
using View = std::u32string_view;

// Placeholder for a dash inside `stripEmDashes`; a dash that is already a marker cannot pair with
// the next hyphen.
constexpr char32_t kMarker = 0x01;

bool startsWith(View text, View prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWithIgnoringCase(View text, View ending)
{
    // Suffix comparison after `upperCase` on both sides, one character at a time.
    if (text.size() < ending.size())
        return false;
    const std::size_t start = text.size() - ending.size();
    for (std::size_t i = 0; i < ending.size(); ++i)
        if (upperCase(text[start + i]) != upperCase(ending[i]))
            return false;
    return true;
}

bool equalsIgnoringCase(View text, View other)
{
    // Equal length plus a full-length suffix match makes a whole-string case-insensitive
    // comparison.
    return text.size() == other.size() && endsWithIgnoringCase(text, other);
}

bool hasAsciiDigit(View text)
{
    return std::any_of(text.begin(), text.end(), isAsciiDigit);
}

/** Replaces every occurrence of `from` by `to` in one left-to-right pass. */
Text replaceAll(View text, View from, View to)
{
    // Without a match the text is returned as a copy, so no output buffer is built.
    std::size_t found = text.find(from);
    if (found == View::npos)
        return Text(text);
    Text out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (found != View::npos)
    {
        out.append(text.substr(start, found - start));
        out.append(to);
        // The search resumes past the replaced match, so replaced text is never rescanned.
        // Replacing "aa" by "b" in "aaa" gives "ba".
        start = found + from.size();
        found = text.find(from, start);
    }
    out.append(text.substr(start));
    return out;
}

View withoutTrailing(View text, View characters)
{
    while (!text.empty() && characters.find(text.back()) != View::npos)
        text.remove_suffix(1);
    return text;
}

View leftTrimmed(View text)
{
    while (!text.empty() && isWhitespace(text.front()))
        text.remove_prefix(1);
    return text;
}

View rightTrimmed(View text)
{
    while (!text.empty() && isWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

/** At least one letter and none that upper-casing changes. */
bool isCapitalText(View text)
{
    // Digits and punctuation pass without being letters, so "5 %" is false and "LOW-END:" is true,
    // while "dB" fails on the lower-case d.
    bool letter = false;
    for (const char32_t c : text)
    {
        if (changedByUpperCase(c))
            return false;
        letter = letter || isLetter(c);
    }
    return letter;
}

// The endings list adds "s", so "2s" is a value token, but "5 s" is not joined as a unit pair.
// Both lists are compared case-insensitively, whereas the verdict word lists use exact case.
constexpr std::array<View, 8> kUnitWords { U"LUFS", U"dBFS", U"dBTP", U"dB", U"Hz", U"kHz", U"ms", U"%" };
constexpr std::array<View, 9> kUnitEndings { U"LUFS", U"dBFS", U"dBTP", U"dB", U"Hz", U"kHz", U"ms", U"%", U"s" };
constexpr std::array<View, 2> kInRangeWords { U"IN_SPEC", U"HEALTHY" };
constexpr std::array<View, 12> kOutOfRangeWords {
    U"OUT_HIGH", U"OUT_LOW", U"OUT_OF_SPEC", U"BUILDUP", U"EXCESSIVE", U"HARSH",
    U"THIN", U"WEAK", U"SEVERE", U"CRITICAL", U"CLIPPING", U"ACTIONABLE"
};
constexpr std::array<View, 12> kTeachingLabels {
    U"HOW TO HEAR IT", U"WHAT TO DO", U"HOW TO SET IT UP", U"DETECTED", U"HEARD", U"EFFECT",
    U"FIX", U"SETTINGS", U"OBSERVATION", U"ISSUE", U"VERIFY", U"RE-CHECK"
};

template <std::size_t N>
bool isOneOf(View text, const std::array<View, N>& words)
{
    return std::find(words.begin(), words.end(), text) != words.end();
}

bool isUnitWord(View token)
{
    return std::any_of(kUnitWords.begin(), kUnitWords.end(),
                       [&](View unit) { return equalsIgnoringCase(token, unit); });
}

/** Calls `f` with every piece of `text` between single spaces (empty pieces included). */
template <typename F>
void forEachSpacePiece(View text, F&& f)
{
    // Splits at each single space: "a  b" yields "a", "" and "b", and an empty text yields one
    // empty piece.
    for (;;)
    {
        const std::size_t space = text.find(U' ');
        f(text.substr(0, space));
        if (space == View::npos)
            return;
        text.remove_prefix(space + 1);
    }
}

/** Calls `f` with every line of `text` (split at "\n"; none for an empty text). */
template <typename F>
void forEachLine(View text, F&& f)
{
    // A trailing "\n" yields a final empty line, but an empty text yields no line at all.
    if (text.empty())
        return;
    for (;;)
    {
        const std::size_t end = text.find(U'\n');
        f(text.substr(0, end));
        if (end == View::npos)
            return;
        text.remove_prefix(end + 1);
    }
}
} // namespace

Text toUtf32(std::string_view utf8)
{
    Text out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();)
    {
        // A byte that starts no strict character is one U+FFFD, and the next byte is read anew.
        char32_t c = 0xfffd;
        const std::size_t length = nemro::platform::strictUtf8Length(utf8.substr(i), c);
        out.push_back(c);
        // Advancing one byte on a failed decode means each stray byte becomes its own U+FFFD.
        i += length > 0 ? length : 1;
    }
    return out;
}

std::string toUtf8(const Text& text)
{
    std::string out;
    // Reserves one byte per code point as a lower bound; longer characters grow the string.
    out.reserve(text.size());
    for (const char32_t c : text)
        nemro::platform::appendUtf8(out, c);
    return out;
}

std::u32string_view trimmed(std::u32string_view text)
{
    return rightTrimmed(leftTrimmed(text));
}

std::vector<Text> splitAtSpaces(const Text& text)
{
    std::vector<Text> pieces;
    forEachSpacePiece(text, [&](View piece) { pieces.emplace_back(piece); });
    return pieces;
}

std::vector<Text> splitLines(const Text& text)
{
    std::vector<Text> lines;
    forEachLine(text, [&](View line) { lines.emplace_back(line); });
    return lines;
}

// --- inline segments ------------------------------------------------------------------

bool isValueToken(std::u32string_view token)
{
    // A token with a digit and any unit ending is accepted at once, even "abc1s". Otherwise it
    // must be any number of leading signs, then digits with at most one point: "+-1.5" passes,
    // "1.2.3" fails and a sign alone fails.
    if (!hasAsciiDigit(token))
        return false;
    for (const View ending : kUnitEndings)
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

std::vector<Segment> parse(std::u32string_view line)
{
    std::vector<View> tokens;
    // Tokens split at single spaces, so a double space gives an empty token. That token joins the
    // plain run as one extra space, and only when the run already has text.
    forEachSpacePiece(line, [&](View token) { tokens.push_back(token); });

    std::vector<Segment> segments;
    Text pending;
    // A value flushes the pending plain run first, so segments stay in line order.
    const auto emitValue = [&](Text value) {
        if (!pending.empty())
        {
            segments.push_back({ std::move(pending), false });
            pending.clear();
        }
        segments.push_back({ std::move(value), true });
    };
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const View token = tokens[i];
        // The unit pairing is tried first, so "-3 dB" becomes one value segment. "dB," after a
        // number does not pair because the unit must match exactly apart from case; in "Level -3.2
        // dB, fine" the value is "-3.2" and "dB, fine" stays plain.
        if (i + 1 < tokens.size() && isUnitWord(tokens[i + 1]) && isValueToken(token))
        {
            Text value(token);
            value.push_back(U' ');
            value.append(tokens[i + 1]);
            emitValue(std::move(value));
            ++i;
        }
        else if (isValueToken(token))
            emitValue(Text(token));
        else if (const View bare = withoutTrailing(token, U",;:."); bare.size() != token.size() && isValueToken(bare))
            emitValue(Text(token));
        else
        {
            if (!pending.empty())
                pending.push_back(U' ');
            pending.append(token);
        }
    }
    if (!pending.empty())
        segments.push_back({ std::move(pending), false });
    return segments;
}

// A verdict is only found when the last visible word, or the one before a trailing "(squeezed)" or
// "(taste)", follows "->". For example, "Low end 3.1 dB -> OUT_HIGH (taste)" gives
// `OutOfRangeTaste`.
LineVerdict findVerdict(const std::vector<Segment>& segments)
{
    LineVerdict result;

    std::vector<View> words;   // the words with a visible character
    for (const Segment& segment : segments)
        forEachSpacePiece(segment.text, [&](View word) {
            if (std::any_of(word.begin(), word.end(), [](char32_t c) { return !isWhitespace(c); }))
                words.push_back(word);
        });
    const std::size_t n = words.size();
    // At least the arrow and the verdict word are needed.
    if (n < 2)
        return result;
    std::size_t verdictIndex = n - 1;
    bool taste = false;
    if (words[n - 1] == U"(squeezed)" || words[n - 1] == U"(taste)")
    {
        // With only two words, `verdictIndex` would be 0 and the arrow index below it would wrap,
        // so this returns first.
        if (n == 2)
            return result;
        verdictIndex = n - 2;
        taste = words[n - 1] == U"(taste)";
    }
    if (words[verdictIndex - 1] != U"->")
        return result;
    // Trailing ".,;:)" is dropped so "HEALTHY." or "OUT_LOW)" still match; the comparison is
    // case-sensitive.
    const View word = withoutTrailing(words[verdictIndex], U".,;:)");
    if (isOneOf(word, kInRangeWords))
        result.verdict = Verdict::InRange;
    else if (isOneOf(word, kOutOfRangeWords))
        result.verdict = taste ? Verdict::OutOfRangeTaste : Verdict::OutOfRange;
    else
        return result;

    // The values before the first plain run that says "healthy" share the verdict;
    // without one, only the line's last value does.
    std::size_t healthyRun = segments.size();
    // Finds the first plain segment holding the exact piece "healthy" or "healthy,". The outer
    // condition stops at that segment, and the inner one keeps the earliest match within it.
    for (std::size_t i = 0; i < segments.size() && healthyRun == segments.size(); ++i)
        if (!segments[i].isValue)
            forEachSpacePiece(segments[i].text, [&](View piece) {
                if (healthyRun == segments.size() && (piece == U"healthy" || piece == U"healthy,"))
                    healthyRun = i;
            });
    if (healthyRun < segments.size())
    {
        for (std::size_t i = 0; i < healthyRun; ++i)
            if (segments[i].isValue)
                result.coloured.push_back(i);
    }
    else
    {
        // Reverse scan for the last value segment; `i-- > 0` avoids unsigned wrap at index 0.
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
    // A text with no dash is only tidied of " ," and ",,", or returned as a copy when it has
    // neither.
    const bool dashes = text.find_first_of(U"\u2014\u2013") != Text::npos || text.find(U"--") != Text::npos;
    if (!dashes)
        return text.find(U" ,") == Text::npos && text.find(U",,") == Text::npos
                   ? text
                   : replaceAll(replaceAll(text, U" ,", U","), U",,", U",");
    // Every em dash, then every en dash, then every pair of hyphens (left to right) becomes
    // one marker; one pass does all three, since a marker never forms a new pair.
    Text marked;
    marked.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k)
    {
        // A run of three hyphens becomes one marker followed by a plain "-", because pairs are
        // taken from the left.
        if (text[k] == U'\u2014' || text[k] == U'\u2013')
            marked.push_back(kMarker);
        else if (text[k] == U'-' && k + 1 < text.size() && text[k + 1] == U'-')
        {
            marked.push_back(kMarker);
            ++k;
        }
        else
            marked.push_back(text[k]);
    }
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
        // `p` is the character before the dash and `q` the one after it, each skipping at most one
        // space. Both index `marked`, not the rebuilt `result`.
        const long p = (i > 0 && at(i - 1) == U' ') ? i - 2 : i - 1;
        const long q = (i + 1 < length && at(i + 1) == U' ') ? i + 2 : i + 1;
        // Spaces already written before the dash are dropped, so the joiner is not doubled.
        while (!result.empty() && result.back() == U' ')
            result.pop_back();

        // Between two figures ("200–400", "5dB—8dB") the dash reads as "to".
        bool range = false;
        if (p >= 0)
        {
            // Looks back from `p` over at most three more characters (never below index 0),
            // skipping letters, to the first non-letter. In "5dB—8dB" it skips "B" and "d", finds
            // "5", sees "8" after the dash, and writes "5dB to 8dB". If all four characters are
            // letters, it is no range.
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
    // The joiner can produce " ," or ",," next to existing commas; these are collapsed once each.
    return replaceAll(replaceAll(result, U" ,", U","), U",,", U",");
}

// --- line tests -----------------------------------------------------------------------

Text withoutMarkers(std::u32string_view t)
{
    // All "**" are removed, then one "## " prefix and then one "# " prefix. A line starting "### "
    // is left as it is.
    Text u = t.find(U"**") == View::npos ? Text(t) : replaceAll(t, U"**", U"");
    if (startsWith(u, U"## "))
        u.erase(0, 3);
    if (startsWith(u, U"# "))
        u.erase(0, 2);
    return u;
}

// Returns the length through the closing bracket, so "[LOW END] notes" gives 9. The inner text
// must be 3 to 40 characters, start with a letter, and hold no digit or character that
// upper-casing changes.
int bracketSectionLen(std::u32string_view line)
{
    if (!startsWith(line, U"["))
        return 0;
    const std::size_t close = line.find(U']');
    if (close == View::npos)
        return 0;
    const std::size_t innerLength = close - 1;
    if (innerLength < 3 || innerLength > 40 || !isLetter(line[1]))
        return 0;
    for (std::size_t i = 1; i < close; ++i)
        if (isAsciiDigit(line[i]) || changedByUpperCase(line[i]))
            return 0;
    return static_cast<int>(close + 1);
}

bool isTeachingLabel(std::u32string_view line)
{
    View label = trimmed(line);
    Text withoutStars;
    if (label.find(U"**") != View::npos)
    {
        withoutStars = replaceAll(label, U"**", U"");
        label = withoutStars;
    }
    label = trimmed(label);
    // Leading commas, dashes and spaces and one trailing colon are dropped, so "- **What to do:**"
    // matches WHAT TO DO.
    while (!label.empty() && (label.front() == U',' || label.front() == U'-' || label.front() == U' '))
        label = trimmed(label.substr(1));
    if (!label.empty() && label.back() == U':')
        label = trimmed(label.substr(0, label.size() - 1));
    return std::any_of(kTeachingLabels.begin(), kTeachingLabels.end(),
                       [&](View known) { return equalsIgnoringCase(label, known); });
}

bool numberedSectionHeading(std::u32string_view line)
{
    const View t = trimmed(line);
    // The heading must end with a colon: "2. Low End:" passes and "2. Low End" fails.
    if (t.empty() || t.back() != U':')
        return false;
    std::size_t digits = 0;
    while (digits < t.size() && isAsciiDigit(t[digits]))
        ++digits;
    if (digits == 0 || digits >= t.size() || t[digits] != U'.')
        return false;
    View rest = trimmed(t.substr(digits + 1));
    // The rest still carries the final colon checked above, so it is removed before the length and
    // character tests.
    if (!rest.empty() && rest.back() == U':')
        rest = trimmed(rest.substr(0, rest.size() - 1));
    if (rest.size() < 3 || rest.size() > 40 || !isLetter(rest.front()))
        return false;
    return std::all_of(rest.begin(), rest.end(), [](char32_t c) {
        return isLetter(c) || c == U' ' || c == U'&' || c == U'-' || c == U'/';
    });
}

bool isRule(std::u32string_view u)
{
    if (rightTrimmed(u) == U"---")
        return true;
    // A line of at least four characters made only of '=' and '-' is a rule, so "===" is not one
    // but "---" is, by the check above.
    return u.size() >= 4 && std::all_of(u.begin(), u.end(), [](char32_t c) { return c == U'=' || c == U'-'; });
}

bool isSectionHeader(std::u32string_view t, std::u32string_view u, bool inSectionSplit)
{
    // During section splitting, bullet and dash lines never start a section.
    if (inSectionSplit && (startsWith(t, U"-- ") || startsWith(t, U"- ") || startsWith(t, U"\u2022")))
        return false;
    // Teaching labels are excluded before the capital-text test, because "WHAT TO DO" would
    // otherwise pass it.
    if (isRule(u) || isTeachingLabel(u))
        return false;
    if (bracketSectionLen(u) > 0 || numberedSectionHeading(u))
        return true;
    // Any 3 to 42 character line in capitals with at least one letter counts, such as "LOW END" or
    // "MIX NOTES:".
    return u.size() >= 3 && u.size() <= 42 && isCapitalText(u);
}

std::size_t keyLength(std::u32string_view k)
{
    const std::size_t colon = k.find(U':');
    // The colon must sit at index 1 to 22 and be followed by a space or the line end. "Time 12:30"
    // fails on the "3", and "Note: x" fails the capital test.
    if (colon == View::npos || colon < 1 || colon > 22)
        return 0;
    if (colon + 1 < k.size() && k[colon + 1] != U' ')
        return 0;
    if (!isCapitalText(k.substr(0, colon)))
        return 0;
    // The returned length includes the space after the colon: "LUFS: -9" gives 6.
    return colon + 1 < k.size() ? colon + 2 : colon + 1;
}

bool isShortTitle(std::u32string_view u)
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
    // Only letters and spaces, with at most two spaces, so one to three words such as "Low End".
    return letter && spaces + 1 < 4;
}

// --- blocks ---------------------------------------------------------------------------

namespace
{
/** One line of a message: `t` trimmed, `u` without markers. */
struct LineText
{
    // A view into the caller's text, so it is only valid while that text lives; `u` is an owned
    // copy.
    View t;
    Text u;
};

std::vector<LineText> lineTexts(View text)
{
    std::vector<LineText> lines;
    forEachLine(text, [&](View line) {
        const View t = trimmed(line);
        lines.push_back({ t, withoutMarkers(t) });
    });
    return lines;
}

/** The key (up to `keyEnd`) as the head, the rest parsed as the body. */
void setKeyed(MarkupLine& line, View text, std::size_t keyEnd)
{
    line.head = Text(text.substr(0, keyEnd));
    line.body = parse(text.substr(keyEnd));
}

std::size_t dashKeyEnd(View s)
{
    // The search starts at index 1, so the key has at least one character. "Kick: -8 dB" gives 6.
    const std::size_t separator = s.size() > 1 ? s.find(U": ", 1) : View::npos;
    return separator == View::npos ? 0 : separator + 2;
}

MarkupLine classify(const LineText& text, std::size_t index, bool isUser, bool first)
{
    const View t = text.t;
    const View u = text.u;
    MarkupLine line;
    // The order of tests decides the kind. Rules are tested on `u` before dash lines, so "----" is
    // a rule and not a dash line. "-- " is tested before "- ", and dash and bullet prefixes are
    // tested on `t` with the markers still in place.
    if (t.empty())
        line.kind = LineKind::Blank;
    else if (isRule(u))
        line.kind = LineKind::Rule;
    else if (startsWith(t, U"-- "))
    {
        line.kind = LineKind::DashLine;
        const View s = t.substr(3);
        if (const std::size_t keyEnd = dashKeyEnd(s); keyEnd > 0)
            setKeyed(line, s, keyEnd);
        else
        {
            line.body = parse(s);
            // A dash line without a key keeps its whole text as the body and is flagged muted.
            line.mutedWords = true;
        }
    }
    else if (startsWith(t, U"- ") || startsWith(t, U"\u2022"))
    {
        line.kind = LineKind::Bullet;
        // `index` is relative to the bubble, so a bullet that opens a bubble gets no gap.
        line.gapAbove = index > 0;
        View item = t;
        if (startsWith(t, U"- "))
            item.remove_prefix(2);
        else
            while (!item.empty() && (item.front() == U'\u2022' || item.front() == U' ' || item.front() == U'\t'))
                item.remove_prefix(1);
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
            // A bracket label is the head, and any text after it is parsed as the body.
            line.head = Text(rightTrimmed(u.substr(0, labelEnd)));
            if (const View rest = leftTrimmed(u.substr(labelEnd)); !rest.empty())
                line.body = parse(rest);
        }
        else
            line.head = text.u;
    }
    else if (!isUser && isShortTitle(u))
    {
        line.kind = LineKind::ShortTitle;
        line.head = text.u;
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
    return line;
}

/** Lines [from, to) laid out as one bubble. */
std::vector<MarkupLine> classifyRange(const std::vector<LineText>& lines, std::size_t from, std::size_t to, bool isUser)
{
    std::vector<MarkupLine> out;
    out.reserve(to - from);
    bool first = true;
    for (std::size_t i = from; i < to; ++i)
    {
        out.push_back(classify(lines[i], i - from, isUser, first));
        // `first` stays true across leading blank lines and rules, so the first real line still
        // becomes the header.
        if (out.back().kind != LineKind::Blank && out.back().kind != LineKind::Rule)
            first = false;
    }
    return out;
}

/** The line ranges of an answer's sections, blank lines at both ends dropped, empty
    sections left out; empty when the answer has no section break. */
std::vector<std::pair<std::size_t, std::size_t>> sectionRanges(const std::vector<LineText>& lines)
{
    std::vector<std::size_t> breaks;
    bool seen = false;
    bool pending = false;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].t.empty())
            continue;
        const bool header = isSectionHeader(lines[i].t, lines[i].u, true);
        // A header breaks only after some earlier non-blank line and after at least one non-header
        // line since the last break. Consecutive headers stay in one section, and the opening
        // header never breaks. For example, "SUMMARY", "text", "LOW END", "text" breaks at index
        // 2.
        if (seen && header && pending)
        {
            breaks.push_back(i);
            pending = false;
        }
        else
            pending = pending || !header;
        seen = true;
    }
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (breaks.empty())
        return ranges;

    // The end sentinel closes the last section.
    breaks.push_back(lines.size());
    std::size_t start = 0;
    for (const std::size_t end : breaks)
    {
        std::size_t from = start;
        std::size_t to = end;
        // Blank lines at both edges of a section are dropped, and a range with nothing left is
        // skipped.
        while (from < to && lines[from].t.empty())
            ++from;
        while (to > from && lines[to - 1].t.empty())
            --to;
        if (from < to)
            ranges.emplace_back(from, to);
        start = end;
    }
    return ranges;
}
} // namespace

std::vector<MarkupLine> classifyLines(const Text& text, bool isUser)
{
    const std::vector<LineText> lines = lineTexts(text);
    return classifyRange(lines, 0, lines.size(), isUser);
}

std::vector<Text> splitSections(const Text& text)
{
    std::vector<View> raw;
    // Raw lines keep their indentation and markers, and they split exactly like `lineTexts`, so
    // the range indices line up.
    forEachLine(text, [&](View line) { raw.push_back(line); });
    std::vector<Text> sections;
    for (const auto& [from, to] : sectionRanges(lineTexts(text)))
    {
        Text section(raw[from]);
        for (std::size_t i = from + 1; i < to; ++i)
        {
            section.push_back(U'\n');
            section.append(raw[i]);
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

Bubbles messageBubbles(const Text& text, bool isUser, bool isSection)
{
    const std::vector<LineText> lines = lineTexts(text);
    Bubbles bubbles;
    // Only assistant messages that are not already sections are split. Each section is classified
    // as a separate bubble, so each one gets its own leading header.
    if (!isUser && !isSection)
        for (const auto& [from, to] : sectionRanges(lines))
            bubbles.push_back(classifyRange(lines, from, to, false));
    // User messages, sections, and answers without a break come back as one bubble of all lines.
    if (bubbles.empty())
        bubbles.push_back(classifyRange(lines, 0, lines.size(), isUser));
    return bubbles;
}

} // namespace nemro::chat

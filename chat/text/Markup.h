#pragma once

// The light markup of chat messages, without any drawing: the clean-up of dashes in
// assistant text, the inline segments of a line (value tokens such as "-14.2 LUFS" and the
// verdict that colours them), the line tests (section headers, bracketed labels, numbered
// headings, teaching labels, key lines, short titles, rules), the kind of every line of a
// message and the split of an answer into sections. The chat transcript lays these out
// with fonts and draws them; everything here is plain text work on code points.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nemro::chat
{

using Text = std::u32string;

/** UTF-8 to code points (a malformed byte becomes U+FFFD) and back. */
Text toUtf32(std::string_view utf8);
std::string toUtf8(const Text& text);

/** `text` without leading and trailing whitespace. */
std::u32string_view trimmed(std::u32string_view text);

/** Splits at every single space; two spaces in a row give an empty piece between them. */
std::vector<Text> splitAtSpaces(const Text& text);

/** Splits at every "\n"; empty lines are kept. An empty text has no lines. */
std::vector<Text> splitLines(const Text& text);

// --- inline segments ------------------------------------------------------------------

/** One run of a line: plain words, or one value token (with its unit and any trailing
    punctuation it carried). */
struct Segment
{
    Text text;
    bool isValue = false;

    bool operator==(const Segment& other) const { return text == other.text && isValue == other.isValue; }
};

/** A number, optionally with a unit ending ("-6dB", "50%", "250ms", "4s", "-.5"). */
bool isValueToken(std::u32string_view token);

/** Cuts a line into plain runs and value tokens, in line order; a number followed by a
    unit word ("-14.2 LUFS") is one value. */
std::vector<Segment> parse(std::u32string_view line);

enum class Verdict
{
    None,
    InRange,          // green
    OutOfRange,       // the accent colour
    OutOfRangeTaste   // amber: an out-of-range word on a line ending in "(taste)"
};

/** The verdict a line ends in ("... -> IN_SPEC") and the indices of the value segments
    that take its colour (none without a verdict). */
struct LineVerdict
{
    Verdict verdict = Verdict::None;
    std::vector<std::size_t> coloured;
};

LineVerdict findVerdict(const std::vector<Segment>& segments);

// --- dashes -------------------------------------------------------------------------

/** The house style for dashes in assistant text: em dashes, en dashes and double hyphens
    become " to " between two figures (200–400 Hz, 5dB—8dB), ", " between words, and
    vanish at the start or end of a line. */
Text stripEmDashes(const Text& text);

// --- line tests -----------------------------------------------------------------------

/** `t` (a trimmed line) without "**" markers and one leading "## " and then "# ". */
Text withoutMarkers(std::u32string_view t);

/** Length of a leading bracketed capital label such as "[LOW END]", brackets included;
    0 when there is none. */
int bracketSectionLen(std::u32string_view line);

/** One of the twelve teaching labels ("WHAT TO DO", "FIX", ...), in any case, with
    markers, leading commas, hyphens and spaces and one trailing colon ignored. */
bool isTeachingLabel(std::u32string_view line);

/** "2. Low End:" style headings. */
bool numberedSectionHeading(std::u32string_view line);

/** "---", or four or more characters of "=" and "-" only (`u` as from withoutMarkers). */
bool isRule(std::u32string_view u);

/** The section header test on a line (`t` trimmed, `u` = withoutMarkers(t)). Inside the
    split of an answer into sections, bullets and dash lines never count. */
bool isSectionHeader(std::u32string_view t, std::u32string_view u, bool inSectionSplit);

/** Length of the key of a key line ("Integrated: " or "LOW END:"), the space after the
    colon included; 0 when `k` is no key line. */
std::size_t keyLength(std::u32string_view k);

/** Two or three words of letters. */
bool isShortTitle(std::u32string_view u);

// --- blocks ---------------------------------------------------------------------------

enum class LineKind
{
    Blank,
    Rule,
    DashLine,
    Bullet,
    SectionHeader,
    ShortTitle,
    KeyLine,
    Paragraph
};

/** One line of a message as it is laid out. */
struct MarkupLine
{
    LineKind kind = LineKind::Blank;
    /** Bullet: a gap of 3 pixels above (not on the message's first line). Section header:
        a gap of 8 pixels above (not for the first header). */
    bool gapAbove = false;
    /** The key of a key line, bullet or dash line (empty when there is none), the title of
        a header, the text of a short title. */
    Text head;
    /** The rest, laid out as inline segments: the value after a key, the item of a bullet,
        the text of a paragraph or dash line, the words after a bracketed label. */
    std::vector<Segment> body;
    /** A dash line without a key draws its plain words in the secondary colour. */
    bool mutedWords = false;

    bool operator==(const MarkupLine& other) const
    {
        return kind == other.kind && gapAbove == other.gapAbove && head == other.head && body == other.body
               && mutedWords == other.mutedWords;
    }
};

/** The kind of every line of `text` (split at "\n"), as one bubble shows them. Headers and
    short titles exist in assistant messages only. */
std::vector<MarkupLine> classifyLines(const Text& text, bool isUser);

/** An assistant answer that holds several sections, as the texts of its section bubbles
    (blank lines at both ends of each dropped). Empty when the answer has no section break
    and is shown as one bubble. */
std::vector<Text> splitSections(const Text& text);

/** What the renderer lays out for a message: its bubbles, each as its lines. An assistant
    answer with several sections gives one bubble per section; any other message (and an
    answer already cut into a section, `isSection`) gives one. Equals classifyLines of
    every text of splitSections, or of the whole text, computed in one pass. */
using Bubbles = std::vector<std::vector<MarkupLine>>;
Bubbles messageBubbles(const Text& text, bool isUser, bool isSection);

} // namespace nemro::chat

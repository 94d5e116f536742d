// The chat markup without drawing: value tokens, segments, verdicts, the dash clean-up,
// the line tests, line kinds and the split of answers into sections.

#include "chat/text/Markup.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>

namespace nemro::chat
{
// Readable failure messages.
void PrintTo(const Segment& segment, std::ostream* os)
{
    *os << (segment.isValue ? "value\"" : "plain\"") << toUtf8(segment.text) << '"';
}
} // namespace nemro::chat

using namespace nemro::chat;

namespace
{
// Converts a Text to a narrow UTF-8 string so it can be streamed after a failed EXPECT and
// compared as readable bytes.
std::string utf8(const Text& text)
{
    return toUtf8(text);
}

// Builds a Segment as { text, isValue }, in the field order PrintTo relies on; plain runs have
// isValue false.
Segment plain(const char32_t* text)
{
    return { text, false };
}

// The same brace order with isValue true, for the numeric runs that parse marks as values.
Segment value(const char32_t* text)
{
    return { text, true };
}
} // namespace

// The accepted tokens show an optional sign (even "+-"), a leading decimal point, one dot at most,
// and an optional unit glued on in any case ("HZ", "3S", "1980s"). The rejected ones show that
// ordinals, thousands commas, clock times, several dots, a trailing period, a bare unit or sign, a
// leading letter and the Unicode minus (U+2212) are not values.
TEST(Markup, ValueTokens)
{
    // "+-3" passes while "+-" alone fails, so at least one digit must follow the signs.
    const char32_t* values[] = { U"-.5", U"+3", U"50%", U"-6dB", U"250ms", U"4s", U"14", U"-14.2",
                                 U"2.5kHz", U"-1.0dBTP", U"120HZ", U"-9LUFS", U"+-3", U"1980s", U"3S" };
    for (const char32_t* token : values)
        EXPECT_TRUE(isValueToken(token)) << utf8(token);
    // "12s." fails here but becomes a value segment in the parse test, so parse handles trailing
    // punctuation before or apart from this check.
    const char32_t* words[] = { U"3rd", U"1,000", U"12:30", U"1.2.3", U"12s.", U"", U"dB", U"-",
                                U"+-", U"abc", U"-14,", U"x2", U"\u22123" /* minus sign */ };
    for (const char32_t* token : words)
        EXPECT_FALSE(isValueToken(token)) << utf8(token);
}

// A number absorbs the next word only when that word is a bare unit: "-14.2 LUFS" joins, but in
// "-14 LUFS," the comma stops the join and "LUFS, fine" stays plain. Trailing punctuation stays on
// a value ("3,", "4."). Plain words merge into one run with their inner spaces kept ("a  b"),
// leading spaces are dropped, a unit never joins a number after it ("LUFS 3"), and an empty line
// gives no segments.
TEST(Markup, ParseJoinsUnitsKeepsPunctuationAndSpaces)
{
    struct Case
    {
        const char32_t* line;
        std::vector<Segment> segments;
    };
    const Case cases[] = {
        { U"Integrated: -14.2 LUFS -> IN_SPEC",
          { plain(U"Integrated:"), value(U"-14.2 LUFS"), plain(U"-> IN_SPEC") } },
        { U"took 12s. then 3rd pass", { plain(U"took"), value(U"12s."), plain(U"then 3rd pass") } },
        { U"at -14 LUFS, fine", { plain(U"at"), value(U"-14"), plain(U"LUFS, fine") } },
        { U"peak -1.0 dBTP", { plain(U"peak"), value(U"-1.0 dBTP") } },
        { U"cut 3 db at 250 hz", { plain(U"cut"), value(U"3 db"), plain(U"at"), value(U"250 hz") } },
        { U"width 50 % now", { plain(U"width"), value(U"50 %"), plain(U"now") } },
        { U"a  b 3", { plain(U"a  b"), value(U"3") } },
        { U"  lead", { plain(U"lead") } },
        { U"1 2", { value(U"1"), value(U"2") } },
        { U"values: 3, 4.", { plain(U"values:"), value(U"3,"), value(U"4.") } },
        { U"LUFS 3", { plain(U"LUFS"), value(U"3") } },
        { U"", {} },
    };
    // Each case compares the whole segment vector, so both the text and the value flag of every
    // run must match.
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.line), c.segments) << utf8(c.line);
}

// A verdict needs "->" followed by an upper-case word from a known set. "=>" does not count, and
// neither do lower case or unknown words such as MAYBE. "(taste)" softens OUT_HIGH to
// OutOfRangeTaste but leaves IN_SPEC as InRange, "(squeezed)" changes nothing, and a trailing "."
// or ")" is tolerated. The numbers in coloured are indexes into parse's segments, not words.
TEST(Markup, VerdictsAndWhichValuesTheyColour)
{
    struct Case
    {
        const char32_t* line;
        Verdict verdict;
        std::vector<std::size_t> coloured;
    };
    // Trace of the BUILDUP case: the segments are plain "Low"(0), value "3"(1), plain "dB,
    // mid"(2), value "4"(3), plain "dB, high"(4), value "5 dB"(5) and plain "-> BUILDUP"(6), so
    // only 5 is coloured. With lower-case "healthy", every value before that word is coloured
    // instead, giving {1} or {1, 3}. Capitalised "Healthy" does not count, so the last value, 3,
    // is chosen.
    const Case cases[] = {
        { U"Integrated: -14.2 LUFS -> IN_SPEC", Verdict::InRange, { 1 } },
        { U"Integrated: -14.2 LUFS -> OUT_HIGH", Verdict::OutOfRange, { 1 } },
        { U"Integrated: -14.2 LUFS -> OUT_HIGH (taste)", Verdict::OutOfRangeTaste, { 1 } },
        { U"Integrated: -14.2 LUFS -> IN_SPEC (taste)", Verdict::InRange, { 1 } },
        { U"Integrated: -14.2 LUFS -> OUT_HIGH (squeezed)", Verdict::OutOfRange, { 1 } },
        { U"Peak -1 dBTP -> CLIPPING.", Verdict::OutOfRange, { 1 } },
        { U"Side 40% -> HEALTHY)", Verdict::InRange, { 1 } },
        { U"Peak -1 dBTP -> clipping", Verdict::None, {} },
        { U"Peak -1 dBTP => CLIPPING", Verdict::None, {} },
        { U"Peak -1 dBTP -> MAYBE", Verdict::None, {} },
        { U"-> (taste)", Verdict::None, {} },
        // Several values: only the last without "healthy"; those before "healthy," with it.
        { U"Low 3 dB, mid 4 dB, high 5 dB -> BUILDUP", Verdict::OutOfRange, { 5 } },
        { U"Low 3 dB healthy, mid 4 dB -> HEALTHY", Verdict::InRange, { 1 } },
        { U"Low 3 dB, 2 dB healthy mid 4 dB -> HEALTHY", Verdict::InRange, { 1, 3 } },
        { U"Low 3 dB Healthy mid 4 dB -> HEALTHY", Verdict::InRange, { 3 } },
        { U"  ", Verdict::None, {} },
    };
    for (const Case& c : cases)
    {
        // findVerdict works on parsed segments, so any change to how parse splits a line moves the
        // indexes this test expects.
        const LineVerdict verdict = findVerdict(parse(c.line));
        EXPECT_EQ(verdict.verdict, c.verdict) << utf8(c.line);
        EXPECT_EQ(verdict.coloured, c.coloured) << utf8(c.line);
    }
}

// An en or em dash between two numbers becomes " to ". A dash that is not such a range becomes ",
// " with the spaces around it absorbed, and one at the start or end of a line is dropped. The
// cases show that a unit of four letters ("dBFS") or a spaced unit before the dash ("8 dB–10 dB")
// blocks the range, while "12 – 14" and "5kHz—8kHz" keep it.
TEST(Markup, StripEmDashes)
{
    struct Case
    {
        const char32_t* in;
        const char32_t* out;
    };
    // The hyphen cases trace the rules: "--" counts as a dash, "---" leaves one hyphen, "----"
    // leaves nothing and "a---b" gives "a, -b". Space before a comma is removed, and a run of
    // three commas shrinks by one.
    const Case cases[] = {
        { U"cut 200\u2013400 Hz", U"cut 200 to 400 Hz" },
        { U"boost 5dB\u20148dB", U"boost 5dB to 8dB" },
        { U"raise 5kHz\u20148kHz", U"raise 5kHz to 8kHz" },
        { U"peak 5dBFS\u20148dBFS", U"peak 5dBFS, 8dBFS" },  // four letters: no range
        { U"from 8 dB\u201310 dB", U"from 8 dB, 10 dB" },
        { U"muddy \u2014 cut", U"muddy, cut" },
        { U"muddy\u2014cut", U"muddy, cut" },
        { U"muddy -- cut", U"muddy, cut" },
        { U"\u2014 start here", U"start here" },
        { U"ends here \u2014", U"ends here" },
        { U"one\n\u2014 two \u2014\nthree", U"one\ntwo\nthree" },
        { U"---", U"-" },
        { U"----", U"" },
        { U"a---b", U"a, -b" },
        { U"x , y", U"x, y" },
        { U"a,,,b", U"a,,b" },
        { U"12 \u2013 14 LUFS", U"12 to 14 LUFS" },
        { U"\u00e9t\u00e9\u2014hiver", U"\u00e9t\u00e9, hiver" },
        { U"no dashes at all", U"no dashes at all" },
        { U"", U"" },
    };
    // Results are compared as UTF-8 strings so that a failure prints readable text instead of code
    // points.
    for (const Case& c : cases)
        EXPECT_EQ(utf8(stripEmDashes(c.in)), utf8(c.out)) << utf8(c.in);

    // Two hyphens never survive, however many there were.
    for (int n = 2; n < 9; ++n)
        EXPECT_EQ(stripEmDashes(Text(static_cast<std::size_t>(n), U'-')).find(U"--"), Text::npos) << n;
}

// bracketSectionLen returns the bracket's length in code points, brackets included: "[LOW END]" is
// 9, and "[ÜBERBLICK]" is 11 because Ü counts once. It returns 0 for lower case, two letters,
// digits, inner leading space or hyphen, a missing bracket, or a label of 41 letters.
TEST(Markup, LineTests)
{
    EXPECT_EQ(bracketSectionLen(U"[LOW END] the kick"), 9);
    EXPECT_EQ(bracketSectionLen(U"[ÜBERBLICK]"), 11);
    for (const char32_t* no : { U"[Low End] x", U"[LO]", U"[3 BANDS]", U"[ LOW]", U"LOW END]", U"[LOW END",
                                U"[-LOW]", U"[ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNO]" })
        EXPECT_EQ(bracketSectionLen(no), 0) << utf8(no);

    // Teaching labels match without regard to case, with or without a colon, "**" markers, leading
    // "- ," or surrounding spaces. Extra words, text glued after the colon, or a plural make them
    // fail.
    for (const char32_t* yes : { U"WHAT TO DO", U"what to do:", U"**Fix:**", U"- , How to hear it :",
                                 U"RE-CHECK", U"  settings  " })
        EXPECT_TRUE(isTeachingLabel(yes)) << utf8(yes);
    for (const char32_t* no : { U"WHAT TO DO NEXT", U"FIX:IT", U"FIXES" })
        EXPECT_FALSE(isTeachingLabel(no)) << utf8(no);

    // A numbered heading needs digits, a dot, words of at least three letters and a closing colon;
    // extra spaces are allowed. No colon, no dot, a two-letter word, an ordinal or a comma each
    // reject it.
    for (const char32_t* yes : { U"1. Low End:", U"12. Bass & Kick / Sub-Bass:", U" 3.  Mids :" })
        EXPECT_TRUE(numberedSectionHeading(yes)) << utf8(yes);
    for (const char32_t* no : { U"1. Low End", U"1 Low End:", U"1. Lo:", U"1. 2nd pass:", U"1. Low, End:", U". Low End:" })
        EXPECT_FALSE(numberedSectionHeading(no)) << utf8(no);

    // keyLength counts the key, its colon and one following space: "LUFS: " is 6. "TRUE PEAK:" at
    // the end of the line is 10, and "ÜBERSICHT: " is 11 code points.
    EXPECT_EQ(keyLength(U"LUFS: -14"), 6u);
    EXPECT_EQ(keyLength(U"TRUE PEAK:"), 10u);
    EXPECT_EQ(keyLength(U"ÜBERSICHT: gut"), 11u);
    // A zero result comes from mixed case, an empty key, digits, no space after the colon, or a
    // key of 26 characters.
    for (const char32_t* no : { U"Integrated: -14", U": x", U"12: 30", U"TIME:12", U"A VERY LONG KEY NAME OF IT: x" })
        EXPECT_EQ(keyLength(no), 0u) << utf8(no);

    // A short title takes one to three words: "a b c" passes but "a b c d" fails, and a lone
    // single letter fails. Digits, emoji, blank lines and four-word phrases are rejected.
    for (const char32_t* yes : { U"Next steps", U"N\u00e4chste Schritte", U"Mix", U"a b c" })
        EXPECT_TRUE(isShortTitle(yes)) << utf8(yes);
    for (const char32_t* no : { U"a", U"Five plain words in it", U"a b c d", U"Step 2", U"Next steps \U0001F680",
                                U"   ", U"Ein sehr langer Titelsatz" })
        EXPECT_FALSE(isShortTitle(no)) << utf8(no);

    // A rule needs "-" or "=" characters without inner spaces, and a trailing space is fine. The
    // cases show "---" and "-=-=" accepted but "===" and "--" rejected.
    for (const char32_t* yes : { U"---", U"--- ", U"====", U"-=-=", U"-----" })
        EXPECT_TRUE(isRule(yes)) << utf8(yes);
    for (const char32_t* no : { U"--", U"===", U"-- -", U"== =" })
        EXPECT_FALSE(isRule(no)) << utf8(no);

    // withoutMarkers strips a "## " heading prefix (also a following "# ") and "**" emphasis, but
    // leaves a "### " line untouched.
    EXPECT_EQ(utf8(withoutMarkers(U"## **Low** end")), "Low end");
    EXPECT_EQ(utf8(withoutMarkers(U"## # x")), "x");
    EXPECT_EQ(utf8(withoutMarkers(U"### x")), "### x");
}

// The trailing newline yields a final Blank line, so twelve text lines give thirteen kinds. The
// first line is a header only because it is first, and "WHAT TO DO:" with text after it becomes a
// KeyLine, not a label.
TEST(Markup, LineKindsOfAnAssistantAnswerAndOfTheSameUserText)
{
    const Text text = U"Your mix is close\n"           // first line: header
                      U"\n"
                      U"LOW END\n"                     // capitals: header
                      U"- KICK: -8 dB -> OUT_HIGH\n"   // bullet with key
                      U"\u2022 tame the sub\n"         // bullet
                      U"Next steps\n"                  // short title
                      U"WHAT TO DO: lower the bass\n"  // teaching label as a key line
                      U"====\n"
                      U"-- Note: check mono\n"         // dash line with key
                      U"-- **keep** it\n"              // dash line, markers kept
                      U"[LOW END] the kick is boomy\n" // header with rest
                      U"Five plain words in it\n";     // paragraph
    // false classifies as the assistant; the same text with true below is classified as a user
    // message.
    const std::vector<MarkupLine> lines = classifyLines(text, false);
    const LineKind expected[] = { LineKind::SectionHeader, LineKind::Blank, LineKind::SectionHeader,
                                  LineKind::Bullet, LineKind::Bullet, LineKind::ShortTitle, LineKind::KeyLine,
                                  LineKind::Rule, LineKind::DashLine, LineKind::DashLine, LineKind::SectionHeader,
                                  LineKind::Paragraph, LineKind::Blank };
    // ASSERT stops the test before indexing if the count differs, so the fixed indexes below are
    // never out of range.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].kind, expected[i]) << i;

    EXPECT_FALSE(lines[0].gapAbove);
    EXPECT_TRUE(lines[2].gapAbove);
    // head keeps the key with its trailing space, and body holds the parsed rest, so "-8 dB" is
    // still a value segment.
    EXPECT_EQ(utf8(lines[3].head), "KICK: ");
    EXPECT_EQ(lines[3].body, (std::vector<Segment> { value(U"-8 dB"), plain(U"-> OUT_HIGH") }));
    EXPECT_TRUE(lines[3].gapAbove);
    EXPECT_EQ(lines[4].body, std::vector<Segment> { plain(U"tame the sub") });
    EXPECT_EQ(utf8(lines[6].head), "WHAT TO DO: ");
    EXPECT_EQ(utf8(lines[8].head), "Note: ");
    // A dash line with a key is not muted. One without a key keeps its "**" markers in the body
    // and is marked mutedWords.
    EXPECT_FALSE(lines[8].mutedWords);
    EXPECT_EQ(lines[9].body, std::vector<Segment> { plain(U"**keep** it") });
    EXPECT_TRUE(lines[9].mutedWords);
    EXPECT_EQ(utf8(lines[10].head), "[LOW END]");
    EXPECT_EQ(lines[10].body, std::vector<Segment> { plain(U"the kick is boomy") });

    // A user never gets headers or short titles; the rest follows the same rules.
    const std::vector<MarkupLine> user = classifyLines(text, true);
    ASSERT_EQ(user.size(), lines.size());
    EXPECT_EQ(user[0].kind, LineKind::Paragraph);
    EXPECT_EQ(user[2].kind, LineKind::Paragraph);
    EXPECT_EQ(user[5].kind, LineKind::Paragraph);
    EXPECT_EQ(user[6].kind, LineKind::KeyLine);
    EXPECT_EQ(user[10].kind, LineKind::Paragraph);
    for (std::size_t i : { 3u, 4u, 7u, 8u, 9u })
        EXPECT_EQ(user[i].kind, lines[i].kind) << i;

    // A bullet on the very first line gets no gap; a rule or blank line keeps `first`.
    const std::vector<MarkupLine> bulletFirst = classifyLines(U"- one\n---\na plain sentence here.", false);
    EXPECT_FALSE(bulletFirst[0].gapAbove);
    EXPECT_EQ(bulletFirst[2].kind, LineKind::Paragraph);
    // "====" at the top leaves the next line counted as first, so the plain sentence becomes a
    // header without a gap.
    const std::vector<MarkupLine> ruleFirst = classifyLines(U"====\nplain sentence here", false);
    EXPECT_EQ(ruleFirst[1].kind, LineKind::SectionHeader);
    EXPECT_FALSE(ruleFirst[1].gapAbove);
}

// A section starts at a bracket label with words or at a numbered heading with a colon. Blank
// lines at the end of each section are trimmed, and splitting yields nothing unless at least two
// sections result.
TEST(Markup, SectionSplit)
{
    // Capitals, a sentence, a bracketed label with words, a sentence: two bubbles.
    const std::vector<Text> two = splitSections(U"OVERVIEW\nThe mix is fine.\n\n[LOW END] the kick is boomy\nCut 60 Hz.\n");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(utf8(two[0]), "OVERVIEW\nThe mix is fine.");
    EXPECT_EQ(utf8(two[1]), "[LOW END] the kick is boomy\nCut 60 Hz.");

    // The first header and a header right after a header start no bubble; neither do
    // teaching labels, bullets or numbered lines without a colon.
    EXPECT_TRUE(splitSections(U"OVERVIEW\nLOW END\nfine\nWHAT TO DO\n- LOUD\n1. Low End\nok").empty());
    EXPECT_TRUE(splitSections(U"Just one sentence.").empty());
    EXPECT_TRUE(splitSections(U"").empty());

    // Text before the first numbered heading is its own section, so this gives three, and the
    // three trailing newlines are cut from "2. Mids:".
    const std::vector<Text> three = splitSections(U"intro words\n1. Low End:\nbass\n2. Mids:\nmids\n\n\n");
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(utf8(three[2]), "2. Mids:\nmids");
}

// What the renderer lays out is the section split and the line kinds, in one pass.
TEST(Markup, MessageBubblesAreTheSectionsClassified)
{
    // The first answer splits into three sections; the other two do not split, so each becomes a
    // single bubble.
    const Text answers[] = {
        U"OVERVIEW\nThe mix is fine.\n\n[LOW END] the kick is boomy\n- Cut 60 Hz.\n\n2. Mids:\n- KEY: 3 dB\n",
        U"Just one sentence.\n- a bullet",
        U"",
    };
    // The expected bubbles mirror the rule under test: classify each section, or the whole answer
    // when the split is empty.
    for (const Text& answer : answers)
    {
        Bubbles expected;
        for (const Text& section : splitSections(answer))
            expected.push_back(classifyLines(section, false));
        if (expected.empty())
            expected.push_back(classifyLines(answer, false));
        // The second argument marks a user message and the third a text that is already one
        // section; either one turns off the split.
        EXPECT_EQ(messageBubbles(answer, false, false), expected) << utf8(answer);
        // A section or a user message is one bubble, whatever its headers.
        EXPECT_EQ(messageBubbles(answer, false, true), Bubbles { classifyLines(answer, false) }) << utf8(answer);
        EXPECT_EQ(messageBubbles(answer, true, false), Bubbles { classifyLines(answer, true) }) << utf8(answer);
    }
    // Three bubbles: up to the blank line, the "[LOW END]" block, and the "2. Mids:" block.
    EXPECT_EQ(messageBubbles(answers[0], false, false).size(), 3u);
}

// Answers in the other answer languages, with arrows, dashes and emoji: the character
// classes hold for every code point (the sanitizer builds run this), and accented capitals
// behave like plain ones.
TEST(Markup, GermanSpanishAndDutchAnswers)
{
    // Each answer mixes en and em dashes, "--", arrows and emoji, and has exactly one bracket
    // label to split at.
    const char* answers[] = {
        u8"ÜBERSICHT\nDein Mix ist fast fertig \U0001F3A7 – nur der Bass dröhnt.\n\n"
        u8"[TIEFEN] Kick und Bass überlagern sich\n- LAUTHEIT: -9.1 LUFS → zu laut \U0001F525\n"
        u8"- Größe: 200–400 Hz absenken\nNächste Schritte\nÄNDERUNG: -3 dB -> OUT_HIGH\n",
        u8"RESUMEN DEL MÁSTER\nLa mezcla suena bien 👍 — pero los medios están cargados.\n"
        u8"ÉNFASIS: 2–4 kHz → reducir\n[GRAVES] el bombo retumba\nSiguientes pasos\nPico -0.3 dBTP -> CLIPPING.\n",
        u8"OVERZICHT\nDe mix klinkt goed ✅ -- maar de lage tonen zijn te vol.\n"
        u8"[LAAG] kick en bas botsen\n• Breedte: 45% ⇒ smal\nVolgende stappen\nKORREL: 3 dB (taste) 🙂\n",
    };
    for (const char* answer : answers)
    {
        // Dashes are removed before splitting, as in the renderer path that this test follows.
        const Text clean = stripEmDashes(toUtf32(answer));
        EXPECT_EQ(clean.find(U'\u2014'), Text::npos);
        EXPECT_EQ(clean.find(U'\u2013'), Text::npos);
        EXPECT_EQ(clean.find(U"--"), Text::npos);
        // The cleaned text must survive a UTF-8 round trip, so the replacements produce no invalid
        // code points.
        EXPECT_EQ(toUtf32(toUtf8(clean)), clean);

        const std::vector<Text> sections = splitSections(clean);
        // Two sections: a capital-word overview, then the part from the bracket label on.
        ASSERT_EQ(sections.size(), 2u) << answer;
        const std::vector<MarkupLine> first = classifyLines(sections[0], false);
        EXPECT_EQ(first[0].kind, LineKind::SectionHeader);
        const std::vector<MarkupLine> second = classifyLines(sections[1], false);
        EXPECT_EQ(second[0].kind, LineKind::SectionHeader);
        // The bracket line carries text after its label, so its body must not be empty.
        EXPECT_FALSE(second[0].body.empty());
        // Every line of the second section is also run through findVerdict, only to exercise it on
        // every character class; its result is ignored.
        int shortTitles = 0;
        for (const MarkupLine& line : second)
        {
            shortTitles += line.kind == LineKind::ShortTitle ? 1 : 0;
            (void) findVerdict(line.body);
        }
        EXPECT_EQ(shortTitles, 1) << answer;
    }

    // "200–400 Hz" has numbers on both sides of the en dash, so it becomes a range with "to".
    const Text german = stripEmDashes(toUtf32(answers[0]));
    EXPECT_NE(german.find(U"200 to 400 Hz"), Text::npos);
    // Indexes in the second section: 0 "[TIEFEN]", 1 LAUTHEIT, 2 Größe, 3 the short title, 4
    // ÄNDERUNG.
    const std::vector<MarkupLine> lines = classifyLines(splitSections(german)[1], false);
    EXPECT_EQ(utf8(lines[1].head), u8"LAUTHEIT: ");          // capital umlaut key
    EXPECT_EQ(lines[2].head, Text());                        // "Größe" has lower case: no key
    EXPECT_EQ(lines[4].kind, LineKind::KeyLine);
    EXPECT_EQ(findVerdict(lines[4].body).verdict, Verdict::OutOfRange);

    // "2–4 kHz" becomes a range, while the em dash after the emoji is not between numbers, so it
    // becomes ", ".
    const Text spanish = stripEmDashes(toUtf32(answers[1]));
    EXPECT_NE(spanish.find(U"2 to 4 kHz"), Text::npos);
    EXPECT_NE(spanish.find(U"bien 👍, pero"), Text::npos);
}

// Malformed UTF-8 decodes to U+FFFD, one per byte that fails: a bad lead byte, a cut sequence, an
// overlong form and an encoded surrogate. A code point above U+10FFFF encodes as U+FFFD.
TEST(Markup, Utf8RoundTripAndMalformedInput)
{
    const std::string text = u8"Größe → 🎚 ñ";
    EXPECT_EQ(toUtf8(toUtf32(text)), text);
    EXPECT_EQ(toUtf32("a\xff" "b"), Text(U"a\uFFFDb"));
    EXPECT_EQ(toUtf32("\xe2\x82"), Text(U"\uFFFD\uFFFD"));           // cut short
    EXPECT_EQ(toUtf32("\xc0\xaf"), Text(U"\uFFFD\uFFFD"));           // overlong
    EXPECT_EQ(toUtf32("\xed\xa0\x80"), Text(U"\uFFFD\uFFFD\uFFFD")); // surrogate
    EXPECT_EQ(toUtf8(Text(1, static_cast<char32_t>(0x110000))), u8"\uFFFD");
}

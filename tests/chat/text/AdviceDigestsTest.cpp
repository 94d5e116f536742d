// The cross-tab summary and the advice bullets: item kinds, cut rules counted in
// code points, the order of the bullet tests and the message window.

#include "chat/text/AdviceDigests.h"

#include <gtest/gtest.h>

namespace
{
using namespace nemro::prompt;

std::string repeat(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

TEST(AnswerDigest, ItemsLeadSentenceAndCuts)
{
    // A lead sentence counts as item one but never ends the digest by itself.
    EXPECT_EQ(answerDigest("The low end is crowded.\n- Cut the bass at 200 Hz\n- Sidechain\n- c\n- d\n- e", 2),
              "The low end is crowded. | Cut the bass at 200 Hz");
    EXPECT_EQ(answerDigest("\n  [Kick: -6 dB]  \n\n-- Tighten the attack\nplain text after items\n- third", 4),
              "[Kick: -6 dB] | Tighten the attack | third");
    EXPECT_EQ(answerDigest("[a] x\n[b]\n[c]", 2), "[a] x | [b]");
    EXPECT_EQ(answerDigest("-x\n[broken", 3), "-x");   // neither a bullet nor a bracket item: the lead
    EXPECT_EQ(answerDigest("", 2), "");

    // 120 code points stay whole; 121 become 117 and "...". Multi-byte characters count once.
    const auto exact = repeat("\xC3\xA9", 120);   // 120 times U+00E9
    EXPECT_EQ(answerDigest("- " + exact, 2), exact);
    EXPECT_EQ(answerDigest("- " + exact + "x", 2), repeat("\xC3\xA9", 117) + "...");
}

TEST(CrossTabSummary, StemsAndFullMixParts)
{
    EXPECT_EQ(buildCrossTabSummary({}, ""), "");

    const std::string stemsHead = "WHAT WAS ALREADY ADDRESSED IN THE STEMS TAB THIS SESSION:\n(Do not repeat these as "
                                  "new issues. Reference them as 'already handled upstream' if they are still audible "
                                  "in the full mix or on the master bus.)\n";
    const std::string fullMixHead = "WHAT WAS ALREADY ADDRESSED IN THE FULL MIX TAB THIS SESSION:\n(Do not repeat these "
                                    "as new issues. Reference them as 'already handled at mix stage' if they are still "
                                    "present on the master bus.)\n";

    // Sections without a name or text are skipped; digests that come out empty leave the heading alone.
    EXPECT_EQ(buildCrossTabSummary({ { "", "- hidden" }, { "Bass", "" }, { "Pad", "\n \n" } }, ""), stemsHead);

    EXPECT_EQ(buildCrossTabSummary({ { "Kick", "Punchy.\n- Cut 300 Hz\n- Raise 60 Hz" }, { "Bass", "- Sidechain" } },
                                   "Mix is balanced.\n[Low end: tidy]\n- one\n- two\n- three\n- four"),
              stemsHead + "Kick: Punchy. | Cut 300 Hz\nBass: Sidechain\n\n" + fullMixHead
                  + "Mix is balanced. | [Low end: tidy] | one | two\n");

    EXPECT_EQ(buildCrossTabSummary({}, "\n"), fullMixHead);
}

TEST(AdviceBullets, LineTestsInOrder)
{
    const std::vector<TranscriptMessage> t = {
        { "How is my kick?", true },
        { "Kick summary:\n- keep it -> it works\n[Sub: -12 dB] fine\n-- Lower the pad\n- Add air\nplain closing", false },
    };
    // The arrow test comes first, so that bullet keeps its own dash.
    EXPECT_EQ(buildAdviceBullets(t, -1),
              "- - keep it -> it works\n- [Sub: -12 dB] fine\n- Lower the pad\n- Add air\n");

    const std::string arrowLong = repeat("a", 139) + "\xE2\x86\x92" + "b";   // 141 code points
    EXPECT_EQ(buildAdviceBullets({ { arrowLong, false } }, 0), "- " + repeat("a", 137) + "...\n");
    EXPECT_EQ(buildAdviceBullets({ { "- " + repeat("d", 121), false } }, 0), "- " + repeat("d", 117) + "...\n");
    EXPECT_EQ(buildAdviceBullets({ { "[no colon]", false } }, 0), "- [no colon]\n");   // lead rule, no period
}

TEST(AdviceBullets, MessageWithoutBulletsGivesItsLead)
{
    const std::pair<std::string, std::string> cases[] = {
        { "The kick is fine. The bass needs room.\nMore text.", "- The kick is fine.\n" },
        { ".5 dB is nothing to worry about", "- .5 dB is nothing to worry about\n" },
        { repeat("w", 101), "- " + repeat("w", 97) + "...\n" },
        { repeat("w", 119) + ". next", "- " + repeat("w", 119) + ".\n" },   // period at position 120
        { repeat("w", 120) + ". next", "- " + repeat("w", 97) + "...\n" },  // period at 121: cut at 100
        { "\nsecond line only", "" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(buildAdviceBullets({ { text, false } }, -1), expected) << text;
}

TEST(AdviceBullets, WindowFromTheAnalysisStart)
{
    std::vector<TranscriptMessage> t;
    t.push_back({ "- before the analysis", false });
    t.push_back({ "Analyze", true });
    for (int i = 0; i < 20; ++i)
        t.push_back({ "- advice " + std::to_string(i), false });

    std::string twelve;
    for (int i = 0; i < 12; ++i)
        twelve += "- advice " + std::to_string(i) + "\n";
    EXPECT_EQ(buildAdviceBullets(t, 1), twelve);
    EXPECT_EQ(buildAdviceBullets(t, 0).rfind("- before the analysis\n- advice 0\n", 0), 0u);   // whole transcript
    EXPECT_EQ(buildAdviceBullets(t, -1), buildAdviceBullets(t, 0));
    EXPECT_EQ(buildAdviceBullets(t, 22), "");
    EXPECT_EQ(buildAdviceBullets({}, -1), "");

    // An empty assistant message still counts towards the twelve.
    std::vector<TranscriptMessage> empties(12, { "", false });
    empties.push_back({ "- late", false });
    EXPECT_EQ(buildAdviceBullets(empties, 0), "");
}
} // namespace

// The clean-up of a model answer (markdown, glyphs, scripts, digit spacing, empty-line runs)
// and the Beginner band line under the spectral-balance heading.

#include "chat/text/AnswerCleanup.h"

#include <gtest/gtest.h>

#include <string>

using namespace nemro::chat;

TEST(StripMarkdown, RewritesEachLine)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        { "### Low End Check", "Low End Check" },
        { "#Kick", "Kick" },
        { "---", "" },
        { "* * *", "" },
        { "- cut 2 dB at 300 Hz", "- cut 2 dB at 300 Hz" },
        { "**Bold** and `code`", "Bold and code" },
        { "a *word* here", "a word here" },   // an asterisk next to a blank becomes a blank
        { "2*3 stays", "2*3 stays" },         // between two non-blanks it stays
        { "\xE2\x9C\x85 ok \xE2\x80\x94 fine \xE2\x86\x92 next", " ok -- fine -> next" },   // U+2705 has no entry: removed, its blank stays
        { "\xE2\x9C\x93 done \xE2\x80\x9Cquoted\xE2\x80\x9D it\xE2\x80\x99s", "ok done \"quoted\" it's" },
        { "\xF0\x9F\x94\xA5 Hot take: the snare is too loud", "the snare is too loud" },
        { "\xF0\x9F\x94\xA5 no colon here", "" },
        { "K\xC3\xBChl \xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\xAD fine", "K\xC3\xBChl   fine" },   // Latin-1 stays; Cyrillic, CJK go
        { "Sub60 B2 mp3 ->6", "Sub 60 B2 mp 3 -> 6" },
        { "12ab", "12ab" },   // the first two code points have no predecessors
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripMarkdown(c.in), c.out) << c.in;
}

TEST(StripMarkdown, LabelsStartLinesAndEmptyRunsCollapse)
{
    EXPECT_EQ(stripMarkdown("Cut the mud. WHAT TO DO: dip 250 Hz; HOW TO HEAR IT: solo it"),
              "Cut the mud.\nWHAT TO DO: dip 250 Hz;\nHOW TO HEAR IT: solo it");
    EXPECT_EQ(stripMarkdown("one\n\n\n\ntwo\n\n\n"), "one\n\ntwo");
    EXPECT_EQ(stripMarkdown("## \n---\nthree"), "\nthree");   // two empty lines in a row keep one
}

TEST(InjectBeginnerBandLevels, AfterTheHeadingLineOnce)
{
    const float avg[7] = { -18.25f, -20.0f, -25.5f, -28.0f, -31.0f, -35.0f, -40.04f };
    const float peak[7] = { -12.0f, -14.0f, -19.0f, -22.0f, -25.0f, -29.0f, -33.0f };
    const std::string answer = "KICK\nSpectral Balance:\nThe sub is strong.";
    const std::string expected =
        "KICK\nSpectral Balance:\nBand levels: Sub: avg -18.2, peak -12.0 dBFS; Mud: avg -20.0, peak -14.0 dBFS; "
        "Box: avg -25.5, peak -19.0 dBFS; Mid: avg -28.0, peak -22.0 dBFS; Presence: avg -31.0, peak -25.0 dBFS; "
        "Harsh: avg -35.0, peak -29.0 dBFS; Air: avg -40.0, peak -33.0 dBFS.\nThe sub is strong.";
    const std::string once = injectBeginnerBandLevels(answer, avg, peak);
    EXPECT_EQ(once, expected);
    EXPECT_EQ(injectBeginnerBandLevels(once, avg, peak), once);

    EXPECT_EQ(injectBeginnerBandLevels("Intro\nSPECTRAL BALANCE", avg, peak), "Intro\nSPECTRAL BALANCE");   // no line end
    EXPECT_EQ(injectBeginnerBandLevels("No heading here\n", avg, peak), "No heading here\n");
    const float none[7] = { -200.0f, -200.0f, -200.0f, -200.0f, -200.0f, -200.0f, -200.0f };
    EXPECT_EQ(injectBeginnerBandLevels(answer, none, none), answer);
}

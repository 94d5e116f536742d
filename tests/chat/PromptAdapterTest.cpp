// The JUCE side of the prompt builders: the tolerance adapter over a real document
// (shown genre, profile blocks) and UTF-8 texts passing through both ways.

#include "chat/PromptBuilders.h"
#include "chat/PromptToleranceAdapter.h"
#include "tests/chat/PromptFixtures.h"

#include <gtest/gtest.h>

namespace
{
class PromptAdapter : public ::testing::Test
{
protected:
    GenreTolerances tables { GenreTolerances::embeddedDocument() };
};

TEST_F(PromptAdapter, UnlistedGenreShowsTheDefaultGenre)
{
    const PromptToleranceAdapter adapter(tables);
    EXPECT_EQ(adapter.shownGenre("Tech House"), "Tech House");
    EXPECT_EQ(adapter.shownGenre("Polka"), "Pop");
    EXPECT_TRUE(followupGenreToleranceBlock("Polka", true, tables)
                    .startsWith("GENRE TOLERANCES (Pop / master bus) -- AUTHORITATIVE"));

    // A document that names no genre and no default: "Pop" in the heading, or nothing to show.
    auto* root = new juce::DynamicObject();
    GenreTolerances empty { juce::var(root) };
    EXPECT_EQ(PromptToleranceAdapter(empty).shownGenre("Polka"), "Pop");
    EXPECT_EQ(followupGenreToleranceBlock("Polka", true, empty),
              "GENRE TOLERANCES: NOT_AVAILABLE for the selected genre. Do not invent genre-specific numeric targets; "
              "disclose that calibrated data is unavailable.\n");

    std::string lines;
    EXPECT_TRUE(PromptToleranceAdapter(tables).profileBlockLines("Tech House", "master", lines));
    EXPECT_EQ(lines.rfind("  lufs_integrated ", 0), 0u) << lines;
    EXPECT_FALSE(PromptToleranceAdapter(empty).profileBlockLines("Tech House", "master", lines));
}

TEST_F(PromptAdapter, TextsKeepTheirCharacters)
{
    // A channel name outside ASCII reaches the text and comes back as the same characters.
    auto channel = nemro::prompt_fixture::kickChannel();
    channel.bandDb[0] = -17.5f;   // no kick rules
    channel.transientIndexDb = 8.0f;
    channel.thdPercent = 1.0f;
    const auto name = juce::String::fromUTF8("Lead S\xC3\xA4ngerin \xE2\x86\x92 Bus");
    const auto text = detectAntiPatterns(channel, name, "Tech House", tables);
    EXPECT_NE(text.indexOf("Lead source lacks harmonic interest on " + name + " -- "), -1) << text;

    auto master = nemro::prompt_fixture::master();
    master.genre = juce::String::fromUTF8("Caf\xC3\xA9 Jazz");
    master.skillLevel = "Expert";
    EXPECT_TRUE(buildAnalysisSummary(master, tables).endsWith(juce::String::fromUTF8("  Genre: Caf\xC3\xA9 Jazz  |  Skill: Expert")));

    const auto bullets = buildAdviceBullets({ { juce::String::fromUTF8("- \xC3\xBC" "ber 200 Hz"), false } }, -1);
    EXPECT_EQ(bullets, juce::String::fromUTF8("- \xC3\xBC" "ber 200 Hz\n"));
}
} // namespace

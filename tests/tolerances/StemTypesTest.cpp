#include "tests/tolerances/TestSupport.h"
#include "tolerances/GenreTolerances.h"

#include <vector>

using nemro::tests::parseJson;

namespace
{
juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }
} // namespace

TEST(StemTypes, LongestWholeWordAliasWins)
{
    // Member order deliberately puts the longer and the alphabetically later keys first.
    GenreTolerances tolerances { parseJson(R"({"stem_type_aliases": {
        "low_end": ["sub bass"], "kick": ["kick", "bd"], "bass": ["bass", "sub"], "_comment": "not a list"}})") };

    struct Case
    {
        const char* name;
        const char* expected;
    };
    const std::vector<Case> cases = {
        { "Kick 2", "kick" },          // followed by a space
        { "Kicks", "" },               // followed by a letter
        { "BD_Main", "kick" },         // "_" is not a letter
        { "Kick2", "kick" },           // a digit is not a letter
        { "Subkick", "" },             // letters on both sides
        { "808 Sub Bass", "low_end" }, // the longest alias wins
        { "Kick Bass", "bass" },       // equally long: the smaller key wins
        { "kick", "kick" },
        { "", "" },
        { "b", "" },                   // shorter than every alias
        { "Grüne Kick", "kick" },      // non-ASCII neighbours of other words
        { "Bass Ä", "bass" },
        { "Bässe", "" },
        { "Kické", "" },               // a Latin-1 letter right after the alias
        { "Kick\xe2\x80\x94Main", "kick" }, // an em dash is not a letter
        { "日本 bass", "bass" },
    };

    for (const auto& c : cases)
        EXPECT_EQ(tolerances.resolveStemType(utf8(c.name)), utf8(c.expected)) << c.name;
}

TEST(StemTypes, OverridesWinAndCanBeRemoved)
{
    GenreTolerances tolerances { parseJson(R"({"stem_type_aliases": {"kick": ["kick"], "lead_vocal": ["vox"]}})") };

    EXPECT_EQ(tolerances.resolveStemType("Lead Vox"), "lead_vocal");
    tolerances.setStemTypeOverrideForName("LEAD VOX", "Backing_Vocal");
    EXPECT_EQ(tolerances.resolveStemType("Lead Vox"), "Backing_Vocal"); // returned exactly as set
    EXPECT_EQ(tolerances.resolveStemType("lead vox"), "Backing_Vocal");
    EXPECT_EQ(tolerances.resolveStemType("Lead Vox 2"), "lead_vocal");  // overrides match the whole name only

    tolerances.setStemTypeOverrideForName(utf8("Grüne Spur"), "fx");
    EXPECT_EQ(tolerances.resolveStemType(utf8("Grüne Spur")), "fx");

    tolerances.setStemTypeOverrideForName("lead vox", "");
    EXPECT_EQ(tolerances.resolveStemType("Lead Vox"), "lead_vocal");
    tolerances.setStemTypeOverrideForName("never set", ""); // removing a missing override is harmless
    EXPECT_EQ(tolerances.resolveStemType("never set"), "");
}

TEST(StemTypes, WithoutAnAliasTableOnlyOverridesAnswer)
{
    GenreTolerances tolerances { parseJson(R"({"stem_type_aliases": ["kick"]})") };
    EXPECT_EQ(tolerances.resolveStemType("kick"), "");
    tolerances.setStemTypeOverrideForName("kick", "kick");
    EXPECT_EQ(tolerances.resolveStemType("Kick"), "kick");
    EXPECT_TRUE(tolerances.knownStemTypes().isEmpty());
}

TEST(StemTypes, KnownTypesSkipNotesAndAnnotationsAndSortIgnoringCase)
{
    GenreTolerances tolerances { parseJson(R"({"stem_type_aliases": {
        "kick": ["kick"], "_comment": ["x"], "notes": ["y"], "Footnote_keys": ["z"], "Bass": ["bass"], "pad": "not a list"}})") };
    EXPECT_EQ(tolerances.knownStemTypes(), juce::StringArray({ "Bass", "kick" }));
}

TEST(StemTypes, DisplayNamesAndBuiltInGroups)
{
    struct Case
    {
        const char* key;
        const char* shown;
    };
    for (const auto& c : std::vector<Case> { { "french_horn", "French Horn" }, { "backing_vocal", "Backing Vocal" },
                                             { "hihat", "Hihat" }, { "lead vocal", "Lead vocal" },
                                             { "_x", " X" }, { "", "" }, { "ÉCHO_x", "ÉCHO X" } })
        EXPECT_EQ(GenreTolerances::displayStemType(utf8(c.key)), utf8(c.shown)) << c.key;

    const auto groups = GenreTolerances::extendedInstrumentGroups();
    ASSERT_EQ(groups.size(), 8u);
    EXPECT_EQ(groups[0].first, "Percussion");
    EXPECT_EQ(groups[0].second.size(), 16);
    EXPECT_EQ(groups[3].first, "Strings");
    EXPECT_EQ(groups[7].first, "FX & Transitions");
    EXPECT_EQ(groups[7].second, juce::StringArray({ "noise", "riser", "downlifter", "impact", "foley" }));
}

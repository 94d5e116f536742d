/*
 * Tests of how a parsed tolerance document is read and resolved. They cover the triple rule for
 * min, max and ideal, the check for family blocks that hold data, and the fallback chain that
 * resolveStem walks from exact genre through neighbours and family to the default genre. They also
 * check that family ranges are widened while exact ranges are not, and cover hierarchy targets,
 * anti-pattern thresholds, measured keys and the built-in neighbour lists. Most tests read one
 * shared fixture built from kDoc, so its genres, neighbour lists and families are chosen to reach
 * each step of the chain.
 */
#include "tests/tolerances/TestSupport.h"
#include "tolerances/GenreTolerances.h"

#include <vector>

using nemro::tests::parseJson;

namespace
{
// Each genre here reaches a different step of the fallback chain. Club's own neighbour list names
// itself and the default genre Pop before Afro House. Jazz's list is empty. The gong family has
// only annotations, and the vocals family has a mud triple whose max lies below its min.
const char* const kDoc = R"({
  "default_genre": "Pop",
  "_genre_neighbours": {"Club": ["Club", "Pop", "Afro House"], "Jazz": []},
  "_stem_family": {"vocal2": "vocals", "flute": "winds", "gong": "empty_family"},
  "families": {
    "vocals": {"_display": "Vocals family", "_confidence": 0.5, "_critical_warning": "warn", "_evidence_emphasis": "emph",
               "lra": [-14, -8, -11], "band_db_below_rms": {"sub": [-14, -8, -11], "mud": [-8, -14, -11]}},
    "winds": {"lra": [4, 9, 6]},
    "empty_family": {"_display": "Nothing", "_confidence": 0.9}
  },
  "anti_pattern_thresholds": {"text": "4", "int": 4, "real": 4.5, "flag": true, "huge": 10000000000},
  "genres": {
    "Techno": {"bass": {"lra": [4, 9, 6]}, "vocal": {"lra": [-14, -8, -11], "band_db_below_rms": {"sub": [-14, -8, -11]}},
               "mixing_rules": {"stem_hierarchy_db": {"kick": [-3, 0, -1.5], "bad": [1]}}},
    "Tech House": {"kick": {}},
    "Club": {},
    "Afro House": {"perc": {"lra": [1, 2, 1]}},
    "Jazz": {},
    "Classical": {},
    "Pop": {"gong": {"lra": [2, 3, 2.5]}, "perc": {"lra": [3, 4, 3]}, "vocal": {"lra": [5, 6, 5.5]}}
  }
})";

// Built once on first use and shared by every test that calls it; the tests only query it, so
// their order does not matter.
GenreTolerances& fixture()
{
    static GenreTolerances tolerances { parseJson(kDoc) };
    return tolerances;
}
} // namespace

TEST(TripleIsSane, FollowsTheTripleRule)
{
    struct Case
    {
        const char* json;
        bool sane;
        // The outputs start at 7 so each case shows whether the method wrote them before it
        // answered.
        float min, max, ideal; // expected outputs (starting from 7, 7, 7)
    };
    // Up to three numeric elements are needed: short arrays, text, null and nested arrays leave
    // the outputs untouched. Extra elements are ignored, true counts as 1, and 1e400 parses as
    // infinity and is rejected. When max is below min the outputs are already written, yet the
    // answer is false. The ideal is not required to lie between min and max.
    const std::vector<Case> cases = {
        { "[-14, -8, -11]", true, -14, -8, -11 },
        { "[-8, -14, -11]", false, -8, -14, -11 }, // max below min: outputs already written
        { "[-14, -8]", false, 7, 7, 7 },
        { "[-14, \"x\", -11]", false, 7, 7, 7 },
        { "[-14, null, -11]", false, 7, 7, 7 },
        { "[-14, [1], -11]", false, 7, 7, 7 },
        { "[1, 1, 5]", true, 1, 1, 5 }, // the ideal may lie outside the range
        { "[-14, -8, -11, 99]", true, -14, -8, -11 },
        { "[true, 2, 1]", true, 1, 2, 1 },
        { "[1e400, 2, 1]", false, 7, 7, 7 }, // not finite
    };

    for (const auto& c : cases)
    {
        const auto value = parseJson(c.json);
        float min = 7, max = 7, ideal = 7;
        EXPECT_EQ(GenreTolerances::tripleIsSane(value.getArray(), min, max, ideal), c.sane) << c.json;
        EXPECT_FLOAT_EQ(min, c.min) << c.json;
        EXPECT_FLOAT_EQ(max, c.max) << c.json;
        EXPECT_FLOAT_EQ(ideal, c.ideal) << c.json;
    }

    float a = 0, b = 0, c = 0;
    // A null array pointer is rejected rather than dereferenced.
    EXPECT_FALSE(GenreTolerances::tripleIsSane(nullptr, a, b, c));
}

TEST(FamilyBlockHasData, CountsOnlyNonAnnotationMembers)
{
    // Members whose names start with an underscore are annotations, so a block holding only them
    // counts as empty. An empty object, an array and a void var also count as empty.
    EXPECT_FALSE(GenreTolerances::familyBlockHasData(parseJson(R"({"_display": "Bass", "_confidence": 0.5})")));
    EXPECT_TRUE(GenreTolerances::familyBlockHasData(parseJson(R"({"_display": "Bass", "lra": [4, 9, 6]})")));
    EXPECT_FALSE(GenreTolerances::familyBlockHasData(parseJson("{}")));
    EXPECT_FALSE(GenreTolerances::familyBlockHasData(parseJson("[1, 2]")));
    EXPECT_FALSE(GenreTolerances::familyBlockHasData(juce::var()));
}

TEST(Resolution, WalksTheFallbackChain)
{
    struct Case
    {
        const char* genre;
        const char* stem;
        GenreTolerances::ProfileSource source;
        const char* genreUsed;
        float confidence;
        const char* display;
    };
    // Confidence follows the step that answered: 1.0 for exact, 0.8 for a neighbour, 0.4 for the
    // default genre, and the family's _confidence or 0.6 without it. In the Club case, the Club
    // list is tried in order: Club is itself and Pop is the default, so both are skipped even
    // though Pop has perc. Afro House answers. Without the skip, Pop would answer.
    const std::vector<Case> cases = {
        { "Techno", "bass", GenreTolerances::EXACT, "Techno", 1.0f, "" },
        { "Tech House", "kick", GenreTolerances::EXACT, "Tech House", 1.0f, "" },      // an empty block still counts
        { "Tech House", "vocal", GenreTolerances::NEIGHBOUR, "Techno", 0.8f, "" },     // built-in list
        { "Club", "perc", GenreTolerances::NEIGHBOUR, "Afro House", 0.8f, "" },        // own list; self and default skipped
        { "Jazz", "vocal", GenreTolerances::DEFAULT_GENRE, "Pop", 0.4f, "" },          // empty list -> built-in list
        { "Unknown", "vocal", GenreTolerances::EXACT, "Pop", 1.0f, "" },               // default genre stands in
        { "Classical", "vocal2", GenreTolerances::FAMILY, "vocals", 0.5f, "Vocals family" },
        { "Classical", "flute", GenreTolerances::FAMILY, "winds", 0.6f, "winds" },     // no _display, no _confidence
        { "Classical", "gong", GenreTolerances::DEFAULT_GENRE, "Pop", 0.4f, "" },      // annotation-only family skipped
        { "Classical", "nothing", GenreTolerances::NONE, "", 0.0f, "" },
    };

    for (const auto& c : cases)
    {
        const auto r = fixture().resolveStem(c.genre, c.stem);
        const auto label = juce::String(c.genre) + " / " + c.stem;
        EXPECT_EQ(r.source, c.source) << label;
        EXPECT_EQ(r.genreUsed, juce::String(c.genreUsed)) << label;
        EXPECT_FLOAT_EQ(r.confidence, c.confidence) << label;
        EXPECT_EQ(r.display, juce::String(c.display)) << label;
        // A void block and the NONE source must always go together, and lookupStem must agree with
        // resolveStem on whether anything was found.
        EXPECT_EQ(r.source == GenreTolerances::NONE, r.block.isVoid()) << label;
        EXPECT_EQ(fixture().lookupStem(c.genre, c.stem).isVoid(), r.source == GenreTolerances::NONE) << label;
    }

    // The family's warning and emphasis annotations are carried into the result, while an exact
    // genre block has none.
    const auto family = fixture().resolveStem("Classical", "vocal2");
    EXPECT_EQ(family.criticalWarning, "warn");
    EXPECT_EQ(family.evidenceEmphasis, "emph");
    EXPECT_TRUE(fixture().resolveStem("Techno", "bass").criticalWarning.isEmpty());
}

TEST(Resolution, MissingDefaultGenreAndMissingGenreGiveNone)
{
    // The default genre names a genre that is absent. An unknown genre therefore gets NONE even
    // though a family with data exists for bass.
    GenreTolerances tolerances { parseJson(R"({"default_genre": "Gone", "genres": {"Techno": {"bass": {}}},
                                              "_stem_family": {"bass": "b"}, "families": {"b": {"lra": [1, 2, 1]}}})") };
    EXPECT_EQ(tolerances.resolveStem("Unknown", "bass").source, GenreTolerances::NONE);
    EXPECT_EQ(tolerances.resolveStem("Techno", "bass").source, GenreTolerances::EXACT);

    GenreTolerances noGenres { parseJson(R"({"default_genre": "Pop"})") };
    EXPECT_EQ(noGenres.resolveStem("Pop", "bass").source, GenreTolerances::NONE);

    // A document that is not an object resolves nothing, yet still reports Pop as its default
    // genre.
    GenreTolerances notAnObject { parseJson("[1, 2]") };
    EXPECT_EQ(notAnObject.resolveStem("Pop", "bass").source, GenreTolerances::NONE);
    EXPECT_EQ(notAnObject.defaultGenre(), "Pop");
}

TEST(Resolution, FamilyRangesAreWidenedAndKeepTheirIdeal)
{
    // A family range is widened by one eighth of its width on each side while its ideal stays put.
    // For [-14, -8, -11] the width is 6, so each end moves out by 0.75, giving -14.75 and -7.25
    // with the ideal still at -11.
    const auto family = fixture().getTripleResolved("Classical", "vocal2", "lra");
    ASSERT_TRUE(family.triple.valid);
    EXPECT_EQ(family.source, GenreTolerances::FAMILY);
    EXPECT_FLOAT_EQ(family.triple.min, -14.75f);
    EXPECT_FLOAT_EQ(family.triple.max, -7.25f);
    EXPECT_FLOAT_EQ(family.triple.ideal, -11.0f);

    const auto exact = fixture().getTripleResolved("Techno", "vocal", "lra");
    EXPECT_FLOAT_EQ(exact.triple.min, -14.0f);
    EXPECT_FLOAT_EQ(exact.triple.max, -8.0f);

    const auto bands = fixture().getBandTargets("Classical", "vocal2");
    EXPECT_EQ(bands.source, GenreTolerances::FAMILY);
    EXPECT_EQ(bands.genreUsed, "vocals");
    ASSERT_TRUE(bands.sub.valid);
    EXPECT_FLOAT_EQ(bands.sub.min, -14.75f);
    EXPECT_FLOAT_EQ(bands.sub.max, -7.25f);
    EXPECT_FLOAT_EQ(bands.sub.ideal, -11.0f);
    // The mud triple fails the triple rule, so it comes back invalid with its raw values
    // unwidened. The air band, absent from the block, is simply invalid.
    EXPECT_FALSE(bands.mud.valid); // invalid ranges are never widened
    EXPECT_FLOAT_EQ(bands.mud.min, -8.0f);
    EXPECT_FLOAT_EQ(bands.mud.max, -14.0f);
    EXPECT_FALSE(bands.air.valid);

    const auto exactBands = fixture().getBandTargets("Techno", "vocal");
    EXPECT_FLOAT_EQ(exactBands.sub.min, -14.0f);
    EXPECT_FLOAT_EQ(exactBands.sub.max, -8.0f);

    // A key missing from a block that exists gives an invalid triple, not a fallback.
    EXPECT_FALSE(fixture().getTripleResolved("Techno", "bass", "missing").triple.valid);
}

TEST(Resolution, HierarchyThresholdsAndMeasuredKeys)
{
    const auto kick = fixture().getStemHierarchyTarget("Techno", "kick");
    EXPECT_TRUE(kick.valid);
    EXPECT_FLOAT_EQ(kick.min, -3.0f);
    EXPECT_FLOAT_EQ(kick.ideal, -1.5f);
    // A stem missing from stem_hierarchy_db and a malformed one-element entry both give an invalid
    // target with min and max left at zero.
    for (const char* stem : { "snare", "bad" })
    {
        const auto t = fixture().getStemHierarchyTarget("Techno", stem);
        EXPECT_FALSE(t.valid) << stem;
        EXPECT_EQ(t.min, 0.0f);
        EXPECT_EQ(t.max, 0.0f);
    }

    struct Case
    {
        const char* key;
        float expected;
    };
    // Only integer and real numbers are taken. Text, a boolean, a value beyond the 32-bit integer
    // range and a missing key all yield the fallback 3.5.
    for (const auto& c : std::vector<Case> { { "text", 3.5f }, { "int", 4.0f }, { "real", 4.5f }, { "flag", 3.5f },
                                             { "huge", 3.5f }, { "absent", 3.5f } })
        EXPECT_FLOAT_EQ(fixture().getAntiPatternThreshold(c.key, 3.5f), c.expected) << c.key;

    // Measured keys may be given as a plain array or as an object holding a keys array. The
    // fixture has neither, so it reports none.
    GenreTolerances asArray { parseJson(R"({"_measured_keys": ["lra", "true_peak"]})") };
    GenreTolerances asObject { parseJson(R"({"_measured_keys": {"keys": ["lra", "true_peak"]}})") };
    EXPECT_EQ(asArray.getMeasuredKeys(), juce::StringArray({ "lra", "true_peak" }));
    EXPECT_EQ(asObject.getMeasuredKeys(), asArray.getMeasuredKeys());
    EXPECT_TRUE(fixture().getMeasuredKeys().isEmpty());

    // The built-in lists are matched case-sensitively, so lower-case techno has no neighbours.
    EXPECT_EQ(GenreTolerances::builtInNeighbours("Pop"), juce::StringArray({ "Rock", "R&B" }));
    EXPECT_EQ(GenreTolerances::builtInNeighbours("Tech House"), juce::StringArray({ "Techno", "Club", "Pop" }));
    EXPECT_TRUE(GenreTolerances::builtInNeighbours("techno").isEmpty());
}

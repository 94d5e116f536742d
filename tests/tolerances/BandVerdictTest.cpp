/*
 * Checks the text that GenreTolerances produces. verdictSuffix places a value against its resolved
 * range, and classifyBand names a band level relative to its range. buildBandVerdictBlock
 * assembles the band report with notes on where the curve came from, and formatBlock and
 * shouldSkipKey print a tolerance block. All tests share one static fixture whose only profiles
 * are Techno bass, Pop master and the winds family, so lookups for the empty genres must borrow
 * from elsewhere.
 */
#include "tests/tolerances/TestSupport.h"
#include "tolerances/GenreTolerances.h"

#include <vector>

using nemro::tests::parseJson;

namespace
{
// _measured_keys lists lra, lufs_integrated and decay_ms; true_peak has a range but is not listed,
// and that is why its suffix comes out empty.
const char* const kDoc = R"({
  "default_genre": "Pop",
  "_measured_keys": ["lra", "lufs_integrated", "decay_ms"],
  "_stem_family": {"flute": "winds"},
  "families": {"winds": {"lra": [-14, -8, -11], "band_db_below_rms": {"presence": [-12, -6, -9]}}},
  "genres": {
    "Pop": {"master": {"band_db_below_rms": {"sub": [-14, -8, -11], "mud": [-14, -8, -11]}}},
    "Techno": {"bass": {"lra": [4, 9, 6], "lufs_integrated": [-14, -8, -11], "true_peak": [-2, -1, -1],
                        "decay_ms": [100, 400, 250],
                        "band_db_below_rms": {"sub": [-6, -1, -3], "mud": [-14, -8, -11], "presence": [-30, -20, -25]}}},
    "Rock": {},
    "Tech House": {}
  }
})";

GenreTolerances& fixture()
{
    static GenreTolerances tolerances { parseJson(kDoc) };
    return tolerances;
}

// Builds a valid triple with the ideal at the midpoint, so range(-14, -8) gives ideal -11.
GenreTolerances::BandTargets::Triple range(float min, float max)
{
    GenreTolerances::BandTargets::Triple t;
    t.min = min;
    t.max = max;
    t.ideal = (min + max) * 0.5f;
    t.valid = true;
    return t;
}
} // namespace

TEST(VerdictSuffix, PlacesValuesAgainstTheirRange)
{
    struct Case
    {
        const char* genre;
        const char* stem;
        const char* key;
        double value;
        int decimals;
        const char* expected;
    };
    // Worked rows: 12.34 exceeds max 9 by 3.34, printed with one decimal as 3.3, and 9.04 rounds
    // to 9.0 and counts as IN. 1234567 exceeds 400 by 1234167, printed as 1.23417e+06. Classical
    // is absent and has no flute, so the winds lra [-14, -8] is widened about -11 by 1.25 to
    // [-14.75, -7.25], printed -14.8 and -7.3. This family block has no _confidence and reports
    // 0.6. Tech House bass borrows from Techno at 0.8.
    const std::vector<Case> cases = {
        { "Techno", "bass", "lra", 12.34, 1, " | range 4.0 to 9.0, ideal 6.0 -> OUT, 3.3 above max" },
        { "Techno", "bass", "lra", 9.04, 1, " | range 4.0 to 9.0, ideal 6.0 -> IN" },  // rounds onto the edge
        { "Techno", "bass", "lra", 3.5, 1, " | range 4.0 to 9.0, ideal 6.0 -> OUT, 0.5 below min" },
        { "Techno", "bass", "lufs_integrated", -13.5, 0, " | range -14 to -8, ideal -11 -> IN" }, // half away from zero
        { "Techno", "bass", "decay_ms", 1234567.0, 0, " | range 100 to 400, ideal 250 -> OUT, 1.23417e+06 above max" },
        { "Techno", "bass", "true_peak", -0.5, 1, "" },    // range exists but the key is not measured
        { "Techno", "bass", "missing", 1.0, 1, "" },
        { "Techno", "nothing", "lra", 1.0, 1, "" },
        { "Classical", "flute", "lra", -10.0, 1,
          " | range -14.8 to -7.3, ideal -11.0 -> IN  [winds family envelope, conf 0.6 -- widened]" },
        { "Tech House", "bass", "lra", 5.0, 2, " | range 4.00 to 9.00, ideal 6.00 -> IN  [Techno profile, conf 0.8]" },
        { "Rock", "bass", "lra", 5.0, 1, "" }, // neighbours Pop (the default) and Jazz have nothing
    };

    for (const auto& c : cases)
        EXPECT_EQ(fixture().verdictSuffix(c.genre, c.stem, c.key, c.value, c.decimals), juce::String(c.expected))
            << c.genre << " " << c.stem << " " << c.key << " " << c.value;
}

TEST(ClassifyBand, WordsAndSuffixes)
{
    struct Case
    {
        float value;
        float level;
        const char* key;
        bool valid;
        const char* expected;
    };
    // Every row uses the range [-14, -8] and changes only its validity.
    const auto r = range(-14, -8);
    // The rows show the rules. A level of -95 is Silent whether or not the range is valid;
    // otherwise an invalid range gives n/a, and both edges are Healthy. Outside the range, up to
    // 0.5 dB adds the edge note, up to 2 dB inclusive is a Watch and more is a Problem, so -16.0
    // is Thin (Watch) and -16.5 is Weak (Problem). The word used above the range depends on the
    // key: 2.5 dB over reads Harsh for presence and air but Excessive for mid.
    const std::vector<Case> cases = {
        { -10.0f, -95.0f, "mid", true, "Silent" },
        { -10.0f, -95.0f, "mid", false, "Silent" },
        { -10.0f, -20.0f, "mid", false, "n/a" },
        { -14.0f, -20.0f, "mid", true, "Healthy" },
        { -8.0f, -20.0f, "mid", true, "Healthy" },
        { -5.5f, -20.0f, "presence", true, "Harsh (Problem)" },
        { -5.5f, -20.0f, "mid", true, "Excessive (Problem)" },
        { -6.5f, -20.0f, "harsh", true, "Buildup (Watch)" },
        { -14.3f, -20.0f, "air", true, "Thin (Watch -- within 0.5 dB of range edge)" },
        { -16.0f, -20.0f, "sub", true, "Thin (Watch)" },          // exactly 2 dB below
        { -7.5f, -20.0f, "sub", true, "Buildup (Watch -- within 0.5 dB of range edge)" }, // exactly 0.5 above
        { -16.5f, -20.0f, "sub", true, "Weak (Problem)" },
        { -5.0f, -20.0f, "air", true, "Harsh (Problem)" },
    };

    for (const auto& c : cases)
    {
        // A copy per row, so one row's validity does not carry into the next.
        auto t = r;
        t.valid = c.valid;
        EXPECT_EQ(GenreTolerances::classifyBand(t, c.value, c.level, c.key), juce::String(c.expected))
            << c.value << " " << c.key;
    }
}

TEST(BandVerdictBlock, ExactProfileLinesAndHeader)
{
    // The measured value is the level minus the reference -17.8 passed below. Sub -20.8 gives
    // -3.0, mud -25.0 gives -7.2 (0.8 above max -8, hence Buildup) and presence -43.0 gives -25.2,
    // while -95 stays Silent. Techno bass has no box range, so Box reads n/a.
    const float levels[7] = { -20.8f, -25.0f, -40.0f, -40.0f, -43.0f, -95.0f, -60.0f };
    const auto text = fixture().buildBandVerdictBlock("Techno", levels, -17.8f, "bass");

    EXPECT_TRUE(text.startsWith("BAND BALANCE VERDICTS (vs Techno curve, V2):\n  Technical verdicts use the exact printed"));
    EXPECT_TRUE(text.contains("  Sub       : Healthy   [range -6.0 to -1.0, measured -3.0]\n"));
    EXPECT_TRUE(text.contains("  Mud       : Buildup (Watch)   [range -14.0 to -8.0, measured -7.2]\n"));
    EXPECT_TRUE(text.contains("  Box       : n/a\n"));
    EXPECT_TRUE(text.contains("  Presence  : Healthy   [range -30.0 to -20.0, measured -25.2]\n"));
    EXPECT_TRUE(text.contains("  Harsh     : Silent\n"));
    EXPECT_TRUE(text.endsWith("\n\n"));
    // The exact Techno bass profile is used, so no source note appears.
    EXPECT_FALSE(text.contains("[NOTE"));
}

TEST(BandVerdictBlock, SourceNotesAndUnavailableCurves)
{
    // With every band at -20 and a reference of -10, each measured value is -10.
    const float levels[7] = { -20, -20, -20, -20, -20, -20, -20 };

    // Tech House has no bass, so the header NOTE names the neighbour whose profile was used.
    const auto neighbour = fixture().buildBandVerdictBlock("Tech House", levels, -10.0f, "bass");
    EXPECT_TRUE(neighbour.startsWith("BAND BALANCE VERDICTS (vs Tech House curve, V2)  [NOTE: \"Tech House\" has no "
                                     "calibrated \"bass\" profile; these use the Techno profile for that instrument."))
        << neighbour;

    // Neither Rock nor its neighbourhood has flute, so the winds family supplies the range.
    // Presence [-12, -6] widened by 1.25 about -9 is [-12.75, -5.25], printed -12.8 to -5.2, and
    // -10 falls inside it.
    const auto family = fixture().buildBandVerdictBlock("Rock", levels, -10.0f, "flute");
    EXPECT_TRUE(family.contains("  PROFILE SOURCE: winds family envelope (winds) -- no Rock flute data and none in the "
                                "Rock neighbourhood."));
    EXPECT_TRUE(family.contains("Confidence 0.60 -- widen your ranges accordingly."));
    EXPECT_TRUE(family.contains("  [RANGES WIDENED x1.25 for family-level confidence -- fewer and softer verdicts by design.]:\n"));
    EXPECT_TRUE(family.contains("  Presence  : Healthy   [range -12.8 to -5.2, measured -10.0]\n")) << family;

    // A genre the document lacks: the default genre's curve, the curve NOTE, no source note,
    // but the widening line for a family profile.
    const auto absent = fixture().buildBandVerdictBlock("Polka", levels, -10.0f, "flute");
    EXPECT_TRUE(absent.startsWith("BAND BALANCE VERDICTS (vs Pop curve, V2)  [NOTE: no calibrated curve exists for "
                                  "\"Polka\"; these verdicts use the Pop curve."));
    EXPECT_FALSE(absent.contains("PROFILE SOURCE"));
    EXPECT_TRUE(absent.contains("[RANGES WIDENED x1.25"));

    // An empty stem type and an unknown one each get the NOT_AVAILABLE block; only the unknown one
    // names the type.
    const auto none = fixture().buildBandVerdictBlock("Techno", levels, -10.0f, "");
    EXPECT_EQ(none, "BAND BALANCE VERDICTS: NOT_AVAILABLE. No calibrated band curve exists for this element. Do NOT "
                    "invent band targets or present general knowledge as this genre's curve -- say the calibrated curve "
                    "is unavailable and describe the measured balance without stamping a verdict.\n");
    EXPECT_TRUE(fixture().buildBandVerdictBlock("Techno", levels, -10.0f, "kazoo")
                    .startsWith("BAND BALANCE VERDICTS: NOT_AVAILABLE for instrument type \"kazoo\". No calibrated"));
}

TEST(FormatBlock, AlignsAndPrintsByMagnitude)
{
    // The block mixes an annotation key, three- and two-element arrays and a nested object; only
    // the three-element arrays are printed.
    const auto block = parseJson(R"({"_note": "x", "lra": [4, 9, 6], "attack_ms": [120, 12.34, 0.123],
                                     "gate_threshold": [1, 2, 3], "short": [1, 2], "sound_design": {"a": [1, 2, 3]}})");
    // formatBlock appends to whatever the string already holds.
    juce::String out = "head\n";
    GenreTolerances::formatBlock(out, block, {});
    // Keys are padded to the longest printed key, here gate_threshold. Decimals follow each
    // number's magnitude: 120 prints with none, 12.34 with one as 12.3, 0.123 with two as 0.12,
    // and 4 with one as 4.0. The third element is shown as ideal even when it lies outside the
    // first two.
    EXPECT_EQ(out, "head\n"
                   "  lra            : [4.0, 9.0]  ideal 6.0\n"
                   "  attack_ms      : [120, 12.3]  ideal 0.12\n"
                   "  gate_threshold : [1.0, 2.0]  ideal 3.0\n");

    juce::String skipped;
    // The skip prefixes remove gate_threshold and sound_design, so the column narrows to the width
    // of attack_ms.
    GenreTolerances::formatBlock(skipped, block, { "gate_", "sound" });
    EXPECT_EQ(skipped, "  lra       : [4.0, 9.0]  ideal 6.0\n"
                       "  attack_ms : [120, 12.3]  ideal 0.12\n");

    juce::String nothing;
    // An empty object and a void var each append nothing.
    GenreTolerances::formatBlock(nothing, parseJson("{}"), {});
    GenreTolerances::formatBlock(nothing, juce::var(), {});
    EXPECT_TRUE(nothing.isEmpty());
}

TEST(SkipList, DocumentKeysGoThroughThePrefixTest)
{
    // A key is skipped when it starts with one of the listed prefixes; "detune" starts with none
    // of them.
    EXPECT_TRUE(GenreTolerances::shouldSkipKey("tune_speed", { "mod_", "tune_" }));
    EXPECT_FALSE(GenreTolerances::shouldSkipKey("detune", { "tune_" }));
}

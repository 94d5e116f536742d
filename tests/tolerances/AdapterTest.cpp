/*
 * Exercises GenreTolerancesAdapter against one JSON fixture. It checks how lookup moves from the
 * exact genre to a neighbour genre, a stem family and the default genre, and what each rung
 * reports as donor, confidence and widened range. Further tests cover per-metric character
 * policies and display decimals, sound-design conventions with their notes and units, process
 * conventions, mixing rules, and stem-type resolution through UTF-8 names. Every test except the
 * last builds its adapter over the same static fixture.
 */
#include "tests/tolerances/TestSupport.h"
#include "tolerances/GenreTolerancesAdapter.h"

#include <vector>

using nemro::evidence::GenreTolerancesAdapter;
using nemro::evidence::ToleranceKey;
using nemro::measurement_v2::CharacterPolicy;
using nemro::tests::parseJson;

namespace
{
// Several entries are malformed, and each one exercises a filter: a range with max below min, a
// non-numeric element, four-element arrays, a two-element array, keys starting with an underscore,
// and a stem whose sound_design block carries only notes. Rock and Tech House are empty, so
// lookups there have to borrow from elsewhere.
const char* const kDoc = R"({
  "default_genre": "Pop",
  "_measured_keys": ["lra", "attack_ms"],
  "_field_units": {"hpf_hz": "Hz", "sidechain_db": "dB", "kick_length_ms": "ms"},
  "_stem_family": {"flute": "winds", "vocal": "vocals"},
  "families": {"winds": {"_display": "Winds", "_critical_warning": "careful", "_confidence": 0.5,
                         "lra": [4, 9, 6], "band_db_below_rms": {"presence": [-12, -6, -9]}}},
  "family_sound_design": {"Techno": {"vocals": {"_notes": ["a", "b"], "reverb_s": [1, 3, 2]}}},
  "genres": {
    "Techno": {
      "kick": {"band_db_below_rms": {"presence": [-12, -6, -9], "air": [-5, -9, -7]},
               "lra": [2, 5, 3], "thd_pct": [1, "x", 3], "attack_ms": [1, 5, 2],
               "hpf_hz": [20, 35, 28], "lra_extra": [1, 2, 3, 4], "true_peak": [-2, -1, -1], "crest_factor": [8, 12, 10],
               "_private": [1, 2, 3],
               "sound_design": {"_notes": ["", "b"], "kick_length_ms": [180, 450, 280], "four": [1, 2, 3, 4]}},
      "vocal": {"sound_design": {"_notes": "only notes"}},
      "mixing_rules": {"_notes": "x", "sidechain_db": [2, 6, 4, 9], "bad": [1, 2], "label": "text",
                       "stem_hierarchy_db": {"kick": [-3, 0, -1.5], "hat": [1]}}
    },
    "Pop": {"kick": {"lra": [6, 7, 6.5]}},
    "Rock": {},
    "Tech House": {}
  }
})";

// The document is parsed once, on the first call, and the same instance then serves every test
// that calls this.
GenreTolerances& fixture()
{
    static GenreTolerances tolerances { parseJson(kDoc) };
    return tolerances;
}
} // namespace

TEST(Adapter, LookupRungsDonorsAndWidening)
{
    GenreTolerancesAdapter adapter(fixture());

    // Each row spells out the whole expected answer; uncalibrated rows expect every number zero,
    // rung 0 and an empty donor.
    struct Case
    {
        ToleranceKey key;
        bool calibrated;
        double lo, hi, ideal;
        int rung;
        const char* donor;
        float confidence;
    };
    // Worked widening on the family rung: winds presence [-12, -6] has midpoint -9 and half-width
    // 3, and 3 times 1.25 is 3.75, giving [-12.75, -5.25]. Winds lra [4, 9] has midpoint 6.5 and
    // half-width 2.5, widened to 3.125, giving [3.375, 9.625] while ideal stays 6. So ranges widen
    // about the midpoint, not the ideal. The neighbour rung reports 0.8, the family rung its
    // _confidence of 0.5, and the default-genre rung 0.4.
    const std::vector<Case> cases = {
        { { "Techno", "kick", "presence" }, true, -12, -6, -9, 1, "Techno", 1.0f },
        { { "Rock", "flute", "presence" }, true, -12.75, -5.25, -9, 3, "winds", 0.5f },
        { { "Rock", "flute", "lra" }, true, 3.375, 9.625, 6, 3, "winds", 0.5f },
        { { "Tech House", "kick", "lra" }, true, 2, 5, 3, 2, "Techno", 0.8f },
        { { "Rock", "kick", "lra" }, true, 6, 7, 6.5, 4, "Pop", 0.4f },             // Rock's neighbours lack it
        { { "Unknown", "kick", "lra" }, true, 6, 7, 6.5, 1, "Pop", 1.0f },          // default genre stands in
        { { "Techno", "kick", "air" }, false, 0, 0, 0, 0, "", 0.0f },              // max below min
        { { "Techno", "kick", "thd_pct" }, false, 0, 0, 0, 0, "", 0.0f },          // not numbers
        { { "Techno", "kick", "mid" }, false, 0, 0, 0, 0, "", 0.0f },              // band not held
        { { "", "kick", "lra" }, false, 0, 0, 0, 0, "", 0.0f },
        { { "Techno", "", "lra" }, false, 0, 0, 0, 0, "", 0.0f },
        { { "Techno", "kick", "" }, false, 0, 0, 0, 0, "", 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto r = adapter.lookup(c.key);
        // The label is streamed after each expectation, so a failing row names its own key.
        const std::string label = c.key.genre + "/" + c.key.stem_type + "/" + c.key.metric;
        EXPECT_EQ(r.calibrated, c.calibrated) << label;
        EXPECT_DOUBLE_EQ(r.lo, c.lo) << label;
        EXPECT_DOUBLE_EQ(r.hi, c.hi) << label;
        EXPECT_DOUBLE_EQ(r.ideal, c.ideal) << label;
        EXPECT_EQ(r.rung, c.rung) << label;
        EXPECT_EQ(r.donor, c.donor) << label;
        EXPECT_FLOAT_EQ(r.confidence, c.confidence) << label;
    }

    // donor_display and guardrail come from the family's _display and _critical_warning entries;
    // an exact hit carries no display name.
    const auto family = adapter.lookup({ "Rock", "flute", "presence" });
    EXPECT_EQ(family.donor_display, "Winds");
    EXPECT_EQ(family.guardrail, "careful");
    EXPECT_TRUE(adapter.lookup({ "Techno", "kick", "lra" }).donor_display.empty());
}

TEST(Adapter, PoliciesAndDecimals)
{
    GenreTolerancesAdapter adapter(fixture());

    // Only the metric is filled in; the empty genre and stem show that these policies depend on
    // the metric name alone.
    EXPECT_EQ(adapter.characterPolicy({ "", "", "lufs_integrated" }), CharacterPolicy::TOWARD_HIGH);
    EXPECT_EQ(adapter.characterPolicy({ "", "", "true_peak" }), CharacterPolicy::ENVELOPE_ONLY);
    EXPECT_EQ(adapter.characterPolicy({ "", "", "lra" }), CharacterPolicy::ENVELOPE_ONLY);
    EXPECT_EQ(adapter.characterPolicy({ "", "", "sub" }), CharacterPolicy::ENVELOPE_ONLY);

    // The shared fixture holds no lufs_integrated range, so a one-range document checks the
    // integer policy value that lookup reports for that metric.
    GenreTolerances withLoudness { parseJson(R"({"genres": {"Pop": {"master": {"lufs_integrated": [-11, -7, -9]}}}})") };
    GenreTolerancesAdapter loudness(withLoudness);
    EXPECT_EQ(loudness.lookup({ "Pop", "master", "lufs_integrated" }).character_policy, 1);

    struct Case
    {
        const char* metric;
        int decimals;
    };
    // Decimals depend on the metric; an unknown metric gets 1.
    for (const auto& c : std::vector<Case> { { "odd_even_ratio", 2 }, { "decay_ms", 0 }, { "fundamental_hz", 0 },
                                             { "lufs_integrated", 1 }, { "air", 1 }, { "correlation_high", 2 },
                                             { "spectral_slope", 1 }, { "unknown", 1 } })
        EXPECT_EQ(adapter.displayDecimals({ "Techno", "kick", c.metric }), c.decimals) << c.metric;
}

TEST(Adapter, ConventionsExactAndFamilyRungs)
{
    GenreTolerancesAdapter adapter(fixture());

    // Rung 1 is the stem's own sound_design block in the requested genre; each item's unit is
    // taken from _field_units.
    const auto exact = adapter.conventions("Techno", "kick");
    EXPECT_EQ(exact.rung, 1);
    EXPECT_TRUE(exact.family.empty());
    EXPECT_EQ(exact.notes, "b"); // an empty first note adds no blank
    ASSERT_EQ(exact.items.size(), 1u); // the four-element array is ignored
    EXPECT_EQ(exact.items[0].key, "kick_length_ms");
    EXPECT_DOUBLE_EQ(exact.items[0].typical, 280);
    EXPECT_EQ(exact.items[0].unit, "ms");

    // Notes alone do not count: falls through to the family rung.
    const auto family = adapter.conventions("Techno", "vocal");
    // Techno vocal has no items, so _stem_family maps vocal to vocals and the Techno entry of
    // family_sound_design supplies rung 2. reverb_s has no _field_units entry, hence the empty
    // unit.
    EXPECT_EQ(family.rung, 2);
    EXPECT_EQ(family.family, "vocals");
    EXPECT_EQ(family.notes, "a b");
    ASSERT_EQ(family.items.size(), 1u);
    EXPECT_TRUE(family.items[0].unit.empty());

    // Pop's kick block has no sound_design, kick has no _stem_family entry, and an empty genre
    // never matches, so both calls report rung 0.
    EXPECT_EQ(adapter.conventions("Pop", "kick").rung, 0);
    EXPECT_EQ(adapter.conventions("", "kick").rung, 0);

    struct NotesCase
    {
        const char* json;
        const char* notes;
    };
    // Rules for joining _notes: non-empty entries are separated by one space, and a leading empty
    // entry adds nothing. An empty entry between two others leaves a double space, and a plain
    // string is taken as it is.
    for (const auto& c : std::vector<NotesCase> { { R"(["a", "b"])", "a b" }, { R"(["", "b"])", "b" },
                                                  { R"(["a", "", "b"])", "a  b" }, { R"("plain")", "plain" } })
    {
        nemro::evidence::ConventionSet set;
        // Each block pairs the notes with one valid item, because fill reports success only when
        // some item was accepted.
        const auto block = parseJson((juce::String(R"({"_notes": )") + c.json + R"(, "x": [1, 2, 3]})").toRawUTF8());
        ASSERT_TRUE(GenreTolerancesAdapter::fill(set, block, juce::var()));
        EXPECT_EQ(set.notes, c.notes) << c.json;
    }

    nemro::evidence::ConventionSet untouched;
    untouched.notes = "keep";
    // With notes but no item, fill returns false and the set's earlier notes stay as they were.
    EXPECT_FALSE(GenreTolerancesAdapter::fill(untouched, parseJson(R"({"_notes": "n"})"), juce::var()));
    EXPECT_EQ(untouched.notes, "keep");
}

TEST(Adapter, ProcessConventionsAndMixingRules)
{
    GenreTolerancesAdapter adapter(fixture());

    // For an exact hit, donor_stem_type stays empty.
    const auto profile = adapter.processConventions("Techno", "kick");
    EXPECT_EQ(profile.genre, "Techno");
    EXPECT_EQ(profile.stem_type, "kick");
    EXPECT_TRUE(profile.donor_stem_type.empty());
    std::vector<std::string> keys;
    for (const auto& v : profile.values)
        keys.push_back(v.key);
    // Measured keys (lra, attack_ms), mastering targets, annotations and bad arrays are left out;
    // a four-element array is accepted with its first three elements.
    EXPECT_EQ(keys, (std::vector<std::string> { "thd_pct", "hpf_hz", "lra_extra" }));
    // values[1] is hpf_hz, whose unit comes from _field_units. thd_pct is kept here although
    // lookup rejects the same array.
    EXPECT_EQ(profile.values[1].unit, "Hz");

    // Rock's genre block is empty, and no values are borrowed for it, yet the genre is still
    // echoed back.
    EXPECT_TRUE(adapter.processConventions("Rock", "kick").values.empty());
    EXPECT_EQ(adapter.processConventions("Rock", "kick").genre, "Rock");

    // In mixing_rules, three- and four-element numeric arrays are kept with the third element as
    // typical, so [2, 6, 4, 9] gives 4. The two-element "bad" array and the string "label" are
    // dropped, and in stem_hierarchy_db the one-element "hat" entry is dropped.
    const auto rules = adapter.mixingRules("Techno");
    EXPECT_EQ(rules.genre, "Techno");
    ASSERT_EQ(rules.relations.size(), 1u);
    EXPECT_EQ(rules.relations[0].key, "sidechain_db");
    EXPECT_DOUBLE_EQ(rules.relations[0].typical, 4);
    EXPECT_EQ(rules.relations[0].unit, "dB");
    EXPECT_EQ(rules.stem_hierarchy_unit, "dB");
    ASSERT_EQ(rules.stem_hierarchy_db.size(), 1u);
    EXPECT_EQ(rules.stem_hierarchy_db[0].stem_type, "kick");

    // For Rock, which has no mixing_rules, the hierarchy unit is empty as well.
    const auto none = adapter.mixingRules("Rock");
    EXPECT_EQ(none.genre, "Rock");
    EXPECT_TRUE(none.relations.empty());
    EXPECT_TRUE(none.stem_hierarchy_unit.empty());

    // stemBlockFor has no fallback, lookup does.
    EXPECT_TRUE(fixture().stemBlockFor("Polka", "kick").isVoid());
    // Polka is absent, yet lookup still answers calibrated because the default genre Pop holds
    // kick lra.
    EXPECT_TRUE(adapter.lookup({ "Polka", "kick", "lra" }).calibrated);
}

TEST(Adapter, ResolvesStemTypesThroughUtf8)
{
    // A separate document holding only an alias table, so the shared fixture has no part in
    // resolution.
    GenreTolerances tolerances { parseJson(R"({"stem_type_aliases": {"kick": ["kick"]}})") };
    GenreTolerancesAdapter adapter(tolerances);
    // "Grüne Kick" contains the alias in another letter case and resolves to kick; a name matching
    // nothing gives an empty string.
    EXPECT_EQ(adapter.resolveStemType("Grüne Kick"), "kick");
    EXPECT_EQ(adapter.resolveStemType("nothing"), "");
    // The override is stored under a UTF-8 name and looked up with a name that differs only in
    // ASCII case; the override is what resolves.
    tolerances.setStemTypeOverrideForName(juce::String::fromUTF8("Spür"), "fx");
    EXPECT_EQ(adapter.resolveStemType("SPüR"), "fx");
}

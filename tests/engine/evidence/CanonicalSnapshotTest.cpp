/*
 * Covers the canonical dump of a MeasurementBoxV2: dumpBox and dumpBoxSource produce RunDump and
 * SourceDump, and toJson prints them. Cases fix the exact JSON of an empty box and the order and
 * shape of members. They cover how keys such as "chip:07" select a source, readiness per source
 * kind, the order of box warnings, string escaping, and numbers that cannot be printed turning
 * into null. A seeded random sweep feeds arbitrary values and bytes into every field, and each
 * result must pass the strict_json validator. That validator is itself checked against forms JSON
 * forbids. A last case checks AnalysisSnapshotStore, which keeps eight dumps, one per generation.
 */
#include "engine/evidence/CanonicalSnapshot.h"

#include "tests/engine/evidence/StrictJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace nemro::box_v2;
using namespace nemro::canon;
namespace mv2 = nemro::measurement_v2;

namespace {

// A fully valid realtime snapshot whose values reappear verbatim in the expected texts: 48000 Hz,
// 96000 samples, a peak of -1.5, four usable attacks, clipping set and band correlations of 0.5.
mv2::RealtimeSnapshot snapshot(std::uint32_t generation)
{
    mv2::RealtimeSnapshot s;
    for (auto& b : s.validity)
        b = 1;
    s.capture_generation = generation;
    s.source_capture_id = 1234;
    s.sample_rate = 48000.0;
    s.num_channels = 2;
    s.sample_count = 96000;
    s.sample_peak_db = -1.5f;
    s.attack_usable_count = 4;
    s.attack_floor_limited_count = 0;
    s.clipping = true;
    for (auto& c : s.band_correlation)
        c = 0.5f;
    return s;
}

MeasurementBoxV2 boxWithMaster(std::uint32_t generation = 8)
{
    MeasurementBoxV2 box;
    box.setCapture(99, generation);
    MeasurementBoxV2::fillFromRealtime(box.master, snapshot(generation), MASTER_CORE_V2);
    box.master.display_name = "Master";
    box.master.age_ms = 12.345678;
    return box;
}

// Chip n is stored at index n-1 with Reader-wire provenance, a fresh lease and a valid
// capture-window ERB spectrum, and is marked ingested. Tests then break single properties to
// provoke one warning or blocker at a time.
void addChip(MeasurementBoxV2& box, int n, std::uint32_t generation)
{
    SourceBox& c = box.chips[static_cast<std::size_t>(n - 1)];
    MeasurementBoxV2::fillFromRealtime(c, snapshot(generation), READER_WIRE);
    c.chip_number = n;
    c.source_id = "chip:" + std::to_string(n);
    c.lease_fresh = true;
    c.erb_band_db.present = true;
    c.erb_band_db.producer_valid = true;
    c.erb_band_db.basis = kBasisCaptureWindow;
    box.chip_ingested[static_cast<std::size_t>(n - 1)] = true;
}

// Builds the text of n comma-separated zeros for expected arrays. For example, zeros(3) gives
// "0,0,0".
std::string zeros(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += i == 0 ? "0" : ",0";
    return out;
}

// The warning expected whenever the box has no master, as in the default-built box below.
const char* const kMasterAbsent =
    "master: NO measurement ingested. Either the capture has not run or the seqlock read could not obtain a "
    "consistent snapshot. Mastering has no ground truth and buildup has nothing to compare against -- do not "
    "proceed to a verdict";

// A default box dumps to this exact text. Completeness is true with no sources, there are 50
// scalar and 5 vector fields per source, the warnings are master-absent then not-sealed, and every
// calibration value is zero. The genre envelope prints all 34 lanes as 0 even though it is flagged
// absent.
TEST(CanonicalSnapshot, EmptyBoxDumpsExactly)
{
    const MeasurementBoxV2 box;
    const RunDump dump = dumpBox(box);
    const std::string expected =
        std::string("{\"side\":\"box\",\"payload_schema_version\":1,\"analysis_run_id\":0,\"has_analysis_run\":false,"
                    "\"box_capture_id\":0,\"completeness\":{\"complete\":true,\"source_count\":0,"
                    "\"scalar_fields_per_source\":50,\"vector_fields_per_source\":5,\"masking_event_count\":0,"
                    "\"buildup_event_count\":0,\"box_warnings\":[\"")
        + kMasterAbsent
        + "\",\"box is not sealed -- it can still be mutated\"],\"seal_violations\":[]},\"sources\":[],"
          "\"relationships\":{\"masking_present\":false,\"buildup_present\":false,\"generation\":0,"
          "\"has_generation\":false,\"masking_events\":[],\"buildup_events\":[],\"masking_calibration\":{"
          "\"spread_up_db_per_erb\":0,\"spread_down_db_per_erb\":0,\"smr_db\":0,\"salience_within_db\":0,"
          "\"target_active_within_db\":0,\"audible_floor_db\":0,\"fraction_risk\":0,\"fraction_actionable\":0,"
          "\"fraction_severe\":0,\"margin_severe_db\":0,\"margin_overlap_db\":0,\"min_active_frames\":0},"
          "\"buildup_calibration\":{\"master_active_within_db\":0,\"material_contribution_frac\":0,"
          "\"single_source_dominance_frac\":0,\"excess_threshold_db\":0,\"fraction_risk\":0,"
          "\"fraction_actionable\":0,\"fraction_critical\":0,\"critical_excess_db\":0,\"min_bands_for_broad\":0,"
          "\"transient_peak_over_median_db\":0,\"min_active_frames\":0},\"buildup_genre_upper_present\":false,"
          "\"buildup_genre_upper_db\":["
        + zeros(34) + "]}}";
    EXPECT_EQ(toJson(dump), expected);
    EXPECT_TRUE(strict_json::valid(expected));
}

TEST(CanonicalSnapshot, SourceMemberOrderAndShapes)
{
    // The master dump must keep this member order and an ownership object with its own fixed
    // order. The validity mask prints as a decimal integer.
    const MeasurementBoxV2 box = boxWithMaster();
    const SourceDump d = dumpBoxSource(box, "master");
    const std::string json = toJson(d);
    std::string err;
    ASSERT_TRUE(strict_json::valid(json, &err)) << err;
    const strict_json::Value v = strict_json::parse(json);

    EXPECT_EQ(v.keys(), (std::vector<std::string>{
                            "side", "present", "display_name", "is_master", "chip_number", "ref_number",
                            "wire_schema_version", "slot_active", "lease_fresh", "audio_fresh", "age_ms",
                            "attack_usable_count", "attack_floor_limited_count", "unmeasured_reason",
                            "attack_provenance", "ready_for_evidence", "readiness_blocker", "ownership",
                            "validity_mask", "confidence_note_derived", "confidence_reasons", "scalars", "vectors"}));
    EXPECT_EQ(v.at("ownership").keys(),
              (std::vector<std::string>{"analysis_run_id", "has_analysis_run", "source_id", "source_capture_id",
                                        "has_source_capture", "source_kind", "transport_start_sample",
                                        "transport_end_sample"}));
    EXPECT_EQ(v.at("age_ms").text, "12.3457");
    EXPECT_EQ(v.at("validity_mask").text, "1048575");

    const auto& scalars = v.at("scalars");
    // Fifty scalars from sample_rate to confidence_reason_mask, and five vectors. The absent ERB
    // spectrum still prints all 34 lanes as 0.
    ASSERT_EQ(scalars.members.size(), 50u);
    EXPECT_EQ(scalars.members.front().first, "sample_rate");
    EXPECT_EQ(scalars.members.back().first, "confidence_reason_mask");
    const auto& vectors = v.at("vectors");
    EXPECT_EQ(vectors.keys(), (std::vector<std::string>{"band_fraction", "band_db", "band_correlation",
                                                         "signal_fingerprint", "erb_band_db"}));
    EXPECT_EQ(vectors.at("erb_band_db").at("values").items.size(), 34u); // not present: all lanes 0

    // Exact member texts: a plain scalar, a gated one, narrowed ones, a
    // directly read count and a vector.
    const char* const exact[] = {
        "\"sample_peak_db\":{\"present\":true,\"type\":\"f32\",\"kind\":\"measurement\",\"value\":-1.5,"
        "\"has_producer_validity\":true,\"producer_valid\":true,\"producer_validity_bit\":\"ValidLevel\","
        "\"basis\":\"capture_window\",\"tier\":\"evidence\",\"provenance\":\"master_core_v2\","
        "\"transport_can_carry\":true}",
        "\"momentary_lufs\":{\"present\":true,\"type\":\"f32\",\"kind\":\"measurement\",\"value\":-120,"
        "\"has_producer_validity\":false,\"producer_valid\":false,\"producer_validity_bit\":\"none\","
        "\"basis\":\"instantaneous\",\"tier\":\"evidence\",\"provenance\":\"master_core_v2\","
        "\"transport_can_carry\":true,\"consumer_gate_bit\":\"ValidLoudness\",\"consumer_gate_passed\":true}",
        "\"sample_rate\":{\"present\":true,\"type\":\"f64\",\"kind\":\"bookkeeping\",\"value\":48000,"
        "\"has_producer_validity\":false,\"producer_valid\":false,\"producer_validity_bit\":\"none\","
        "\"basis\":\"capture_window\",\"tier\":\"evidence\",\"provenance\":\"master_core_v2\","
        "\"transport_can_carry\":true,\"narrowed_to_float\":true}",
        "\"clipping\":{\"present\":true,\"type\":\"bool\",\"kind\":\"flag\",\"value\":1,",
        "\"producer_validity_bit\":\"ValidLevel\",\"basis\":\"capture_window\",\"tier\":\"evidence\","
        "\"provenance\":\"master_core_v2\",\"transport_can_carry\":true,\"narrowed_to_float\":true}",
        "\"sample_count\":{\"present\":true,\"type\":\"i64\",\"kind\":\"bookkeeping\",\"value\":96000,"
        "\"has_producer_validity\":false,\"producer_valid\":false,\"producer_validity_bit\":\"none\","
        "\"basis\":\"capture_window\",\"tier\":\"evidence\",\"provenance\":\"master_core_v2\","
        "\"transport_can_carry\":true}",
        "\"band_correlation\":{\"arity\":4,\"present\":true,\"has_producer_validity\":true,\"producer_valid\":true,"
        "\"data_asserted\":true,\"canonical_surface\":true,\"basis\":\"capture_window\","
        "\"provenance\":\"master_core_v2\",\"values\":[0.5,0.5,0.5,0.5]}",
        "\"erb_band_db\":{\"arity\":34,\"present\":false,\"has_producer_validity\":false,\"producer_valid\":false,"
        "\"data_asserted\":false,\"canonical_surface\":true,\"basis\":\"unknown\",\"provenance\":\"none\","
        "\"values\":[" "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}",
    };
    for (const char* e : exact)
        EXPECT_NE(json.find(e), std::string::npos) << e;
    // An f32 field never prints narrowed_to_float.
    EXPECT_EQ(scalars.at("sample_peak_db").get("narrowed_to_float"), nullptr);
}

TEST(CanonicalSnapshot, AttackProvenanceCases)
{
    // A negative count in either field means the count is not carried. Zero usable with zero
    // floor-limited means no events. Zero usable with some floor-limited means all are
    // floor-limited. Usable events with the attack validity bit cleared give
    // below_estimator_floor. Both kinds of event give the mixed value.
    const struct {
        int usable;
        int floorLimited;
        bool validAttack;
        const char* expected;
    } cases[] = {
        {-1, 5, true, "not_carried"},
        {3, -1, true, "not_carried"},
        {0, 0, true, "no_events_detected"},
        {0, 3, true, "all_events_floor_limited"},
        {4, 0, true, "usable_only"},
        {4, 0, false, "below_estimator_floor"},
        {4, 2, true, "mixed_usable_and_floor_limited"},
    };
    for (const auto& c : cases) {
        MeasurementBoxV2 box = boxWithMaster();
        box.master.attack_usable_count = c.usable;
        box.master.attack_floor_limited_count = c.floorLimited;
        // The case without a valid attack clears one bit of the master's validity mask, and only
        // that bit.
        if (!c.validAttack)
            box.master.validity_mask &= ~0x2000ull;
        const SourceDump d = dumpBoxSource(box, "master");
        EXPECT_EQ(d.attack_provenance, c.expected) << c.usable << "/" << c.floorLimited;
        const auto v = strict_json::parse(toJson(d));
        const auto& usable = v.at("scalars").at("attack_usable_count");
        // attack_usable_count is present only when not negative. Its value prints as integer text,
        // negative values included, and it never carries the narrowing flag.
        EXPECT_EQ(usable.at("present").boolean, c.usable >= 0);
        EXPECT_EQ(usable.at("value").text, std::to_string(c.usable));
        EXPECT_EQ(usable.get("narrowed_to_float"), nullptr);
    }
}

TEST(CanonicalSnapshot, KeySelection)
{
    // Chip 7 is ingested, reference slot 1 is loaded and measured, and slot 2 is loaded only.
    MeasurementBoxV2 box = boxWithMaster();
    addChip(box, 7, 8);
    box.references[0].loaded = true;
    box.references[0].measured = true;
    box.references[0].source.ref_number = 1;
    box.references[0].source.provenance = REFERENCE_FILE_V2;
    box.references[1].loaded = true; // loaded, not measured

    // Leading digits pick the chip, so "chip:07" and "chip:7x" both select chip 7. Chip 0, chip
    // 33, no digits, a number too large to read, chip 8 (not ingested), ref 2 (unmeasured), ref 4,
    // "Master" with a capital and the empty key all dump as absent.
    const struct {
        const char* key;
        bool present;
        int chip;
    } cases[] = {
        {"master", true, 0},  {"chip:7", true, 7},   {"chip:07", true, 7},  {"chip:7x", true, 7},
        {"ref:1", true, 0},   {"chip:0", false, 0},  {"chip:33", false, 0}, {"chip:x", false, 0},
        {"chip:", false, 0},  {"chip:8", false, 0},  {"ref:2", false, 0},   {"ref:4", false, 0},
        {"Master", false, 0}, {"chip:99999999999999999999", false, 0},     {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const SourceDump d = dumpBoxSource(box, c.key);
        EXPECT_EQ(d.present, c.present);
        EXPECT_EQ(d.side, "box");
        EXPECT_EQ(d.source_id, c.key);
        EXPECT_EQ(d.chip_number, c.chip);
        // An absent source still dumps in the same shape. Its side is "box", it echoes the key, it
        // has chip 0, it is not ready, it has no blocker text, its scalars are not present, its
        // vectors have arity 0, and its JSON is valid.
        if (!c.present) {
            EXPECT_FALSE(d.ready_for_evidence);
            EXPECT_TRUE(d.readiness_blocker.empty());
            EXPECT_FALSE(d.scalars[5].present);
            EXPECT_EQ(d.vectors[0].arity, 0);
        }
        EXPECT_TRUE(strict_json::valid(toJson(d)));
    }
    // A chip without a display name shows its key.
    EXPECT_EQ(dumpBoxSource(box, "chip:07").display_name, "chip:07");
    EXPECT_EQ(dumpBoxSource(box, "master").display_name, "Master");

    MeasurementBoxV2 noMaster;
    EXPECT_FALSE(dumpBoxSource(noMaster, "master").present);
}

TEST(CanonicalSnapshot, ReadinessPerSourceKind)
{
    // Chips 2 and 3 are added at generations 8 and 5 against the box's 8, so only chip 3 fails
    // readiness. Reference slot index 2 holds ref_number 3.
    MeasurementBoxV2 box = boxWithMaster();
    addChip(box, 2, 8);
    addChip(box, 3, 5);
    box.chips[1].lease_fresh = true;
    box.references[2].loaded = true;
    box.references[2].measured = true;
    box.references[2].source.ref_number = 3;

    const struct {
        const char* key;
        bool ready;
        const char* blocker;
    } cases[] = {
        {"master", true, ""},
        {"chip:2", true, ""},
        {"chip:3", false, "chip 3 is absent, its ownership lease is stale, or it belongs to a different analysis run"},
        {"ref:3", true, ""},
    };
    for (const auto& c : cases) {
        const SourceDump d = dumpBoxSource(box, c.key);
        EXPECT_EQ(d.ready_for_evidence, c.ready) << c.key;
        EXPECT_EQ(d.readiness_blocker, c.blocker) << c.key;
    }
    // A master whose analysis run differs from the box's gets the master blocker.
    box.master.analysis_run_id = 4;
    EXPECT_EQ(dumpBoxSource(box, "master").readiness_blocker,
              "the master is not present, or its capture is not the one this box is answering for");
    // The reference blocker quotes the number stored in the source (0), not the one in the
    // requested key.
    box.references[2].source.ref_number = 0;
    EXPECT_EQ(dumpBoxSource(box, "ref:3").readiness_blocker, "reference 0 is not loaded and measured");
}

TEST(CanonicalSnapshot, WarningsInOrder)
{
    // Sets up one cause for each warning. The master's run id differs. Chip 2 is at generation 5.
    // Chip 9 has the wrong provenance, an invalid ERB, a stale lease and generation 4. Two
    // references are loaded but not measured, one without a reason. Relationships and the master
    // ERB are at generation 7. Buildup is flagged with no genre envelope recorded, and the box
    // holds two seal violations.
    MeasurementBoxV2 box = boxWithMaster(8);
    box.master.analysis_run_id = 6;
    addChip(box, 2, 5);
    addChip(box, 9, 4);
    box.chips[8].provenance = MASTER_CORE_V2;
    box.chips[8].erb_band_db.producer_valid = false;
    box.chips[8].lease_fresh = false;
    box.references[1].loaded = true;
    box.references[1].source.source_id = "ref:2";
    box.references[2].loaded = true;
    box.references[2].source.source_id = "ref:3";
    box.references[2].source.unmeasured_reason = "decoder failed";
    box.relationships.masking_present = true;
    box.relationships.generation = 7;
    box.relationships.has_generation = true;
    box.relationships.buildup_present = true;
    box.relationships.master_erb.present = true;
    box.relationships.master_erb_generation = 7;
    box.seal_violations = {"ingestMasking was called on a sealed box -- the write was refused",
                           "setCapture was called on a sealed box -- the write was refused"};

    MeasurementBoxV2::Report report;
    const RunDump dump = dumpBox(box, &report);
    // Warnings come master first, then chips by number, with each chip's own warnings in a fixed
    // order. References follow, then relationships, the master ERB and the two buildup checks,
    // then the seal state, then each violation with the "SEAL VIOLATION: " prefix.
    const std::vector<std::string> expected = {
        "master: the snapshot was read CONSISTENTLY but is not from capture generation 8. A seqlock read proves the "
        "bytes are coherent, not that they answer this Analyze -- do not use it for a verdict",
        "chip:2: capture generation 5 does not match the box generation 8 -- these measurements are from a different "
        "capture",
        "chip:9: provenance is not the Reader wire. Only external Readers belong in the chip table",
        "chip:9: erbValid = 0 -- no spectrum yet, so this chip contributes nothing to masking or buildup",
        "chip:9: lease not fresh -- possible zombie slot",
        "chip:9: capture generation 4 does not match the box generation 8 -- these measurements are from a different "
        "capture",
        "ref:2: LOADED but NOT MEASURED -- no reason recorded. The reference exists and the box holds none of its "
        "numbers; nothing may be compared against it",
        "ref:3: LOADED but NOT MEASURED -- decoder failed. The reference exists and the box holds none of its "
        "numbers; nothing may be compared against it",
        "relationships were computed for capture generation 7 but the box is generation 8 -- masking and buildup are "
        "refused as evidence",
        "the master ERB spectrum was measured for capture generation 7 -- it is refused as evidence",
        "buildup events are present but the master ERB spectrum is not valid -- the engine's ground-truth input was "
        "not recorded",
        "buildup events are present but the genre envelope they were measured against was not recorded -- the "
        "verdict cannot quote its own boundary",
        "box is not sealed -- it can still be mutated",
        "SEAL VIOLATION: ingestMasking was called on a sealed box -- the write was refused",
        "SEAL VIOLATION: setCapture was called on a sealed box -- the write was refused",
    };
    EXPECT_EQ(dump.box_warnings, expected);
    EXPECT_EQ(dump.seal_violations, box.seal_violations);
    // Unmeasured references are warnings only, never sources.
    EXPECT_EQ(dump.source_count, 3);
    EXPECT_TRUE(dump.complete);
    EXPECT_FALSE(report.complete);
    EXPECT_EQ(report.references.size(), 2u);
    EXPECT_EQ(report.chips.size(), 2u);
    EXPECT_EQ(report.warnings, expected);

    const auto v = strict_json::parse(toJson(dump));
    EXPECT_EQ(v.at("completeness").at("seal_violations").item(0).text, box.seal_violations[0]);
    const auto& sources = v.at("sources").items;
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].at("ownership").at("source_id").text, "master");
    // Sources are ordered master first, then chips in ascending number.
    EXPECT_EQ(sources[2].at("ownership").at("source_id").text, "chip:9");
}

TEST(CanonicalSnapshot, RelationshipObjectsInOrder)
{
    // One masking event, one buildup event with one contributor, default masking calibration, and
    // one lane of the genre envelope set to -6.5.
    MeasurementBoxV2 box = boxWithMaster();
    nemro::masking::MaskingEvent m;
    m.masker_slot = 1;
    m.target_slot = 2;
    m.state = 3;
    m.severity = 2;
    m.confidence = 0.5f;
    m.valid = true;
    box.relationships.masking_events.push_back(m);
    nemro::buildup::BuildupEvent b;
    b.start_hz = 100.0f;
    b.contributors.push_back({4, 0.75f, -3.0f, 0.5f});
    box.relationships.buildup_events.push_back(b);
    box.relationships.masking_calibration = nemro::masking::Calibration{};
    box.relationships.buildup_genre_upper_db[0] = -6.5f;

    const auto v = strict_json::parse(toJson(dumpBox(box)));
    const auto& rel = v.at("relationships");
    EXPECT_EQ(rel.keys(), (std::vector<std::string>{"masking_present", "buildup_present", "generation",
                                                     "has_generation", "masking_events", "buildup_events",
                                                     "masking_calibration", "buildup_calibration",
                                                     "buildup_genre_upper_present", "buildup_genre_upper_db"}));
    EXPECT_EQ(rel.at("masking_events").item(0).keys(),
              (std::vector<std::string>{"masker_slot", "target_slot", "band_start_hz", "band_end_hz",
                                        "target_excitation_db", "masking_threshold_db", "audibility_margin_db",
                                        "target_active_fraction", "masked_fraction", "required_reduction_db",
                                        "unfixable_fraction", "single_source_fix_possible", "state", "severity",
                                        "confidence", "valid"}));
    const auto& be = rel.at("buildup_events").item(0);
    EXPECT_EQ(be.keys(), (std::vector<std::string>{"start_hz", "end_hz", "measured_level_db", "genre_upper_db",
                                                   "excess_db", "active_fraction", "excess_fraction",
                                                   "median_excess_db", "peak_excess_db", "broad_band",
                                                   "transient_dominated", "coexist_fraction", "state", "confidence",
                                                   "valid", "contributors"}));
    EXPECT_EQ(be.at("contributors").item(0).keys(),
              (std::vector<std::string>{"slot", "contribution_fraction", "contribution_db", "active_overlap"}));
    const auto& mc = rel.at("masking_calibration");
    // The default masking calibration prints twelve members. Float values are widened to double
    // and printed at full precision, so 0.2 appears as 0.20000000298023224.
    EXPECT_EQ(mc.members.size(), 12u); // the fix headroom is not printed
    EXPECT_EQ(mc.at("spread_up_db_per_erb").text, "-10");
    EXPECT_EQ(mc.at("fraction_risk").text, "0.20000000298023224"); // float widened, full precision
    EXPECT_EQ(mc.at("min_active_frames").text, "12");
    EXPECT_EQ(rel.at("buildup_calibration").members.size(), 11u);
    EXPECT_EQ(rel.at("buildup_genre_upper_db").items.size(), 34u);
    EXPECT_EQ(rel.at("buildup_genre_upper_db").item(0).text, "-6.5");
    // The envelope's present flag stays false even with a lane set, because the flag is printed as
    // stored and not derived from the values.
    EXPECT_FALSE(rel.at("buildup_genre_upper_present").boolean);
}

TEST(CanonicalSnapshot, EscaperCoversControlBytesOnly)
{
    MeasurementBoxV2 box = boxWithMaster();
    box.master.display_name = std::string("a\tb\nc\rd\"e\\f\bg\x0ch\x01i\x7fj\xc3\xa9/");
    const std::string json = toJson(dumpBoxSource(box, "master"));
    EXPECT_NE(json.find("\"display_name\":\"a\\tb\\nc\\rd\\\"e\\\\f\\u0008g\\u000ch\\u0001i\x7fj\xc3\xa9/\""),
              std::string::npos);
    EXPECT_TRUE(strict_json::valid(json));
}

TEST(CanonicalSnapshot, NonFiniteAndUnrepresentableNumbersPrintAsNull)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MeasurementBoxV2 box = boxWithMaster();
    // NaN and infinities become null. A value outside the 32-bit integer range in an integer field
    // becomes null, and so does a NaN bool. An integer field holding -2.9 truncates toward zero to
    // "-2". The same null rule covers age_ms, vector lanes, event members and envelope lanes.
    box.master.cell(SAMPLE_PEAK_DB).value = nan;
    box.master.cell(TRUE_PEAK_DB).value = -inf;
    box.master.cell(SAMPLE_RATE).value = inf;
    box.master.cell(NUM_CHANNELS).value = 3.0e9f; // outside a 32-bit integer
    box.master.cell(CLIPPING).value = nan;
    box.master.cell(SPECTRAL_FRAMES).value = -2.9f;
    box.master.band_correlation.values[1] = inf;
    box.master.age_ms = std::nan("");
    nemro::masking::MaskingEvent m;
    m.confidence = nan;
    box.relationships.masking_events.push_back(m);
    box.relationships.buildup_genre_upper_db[5] = -inf;

    const std::string json = toJson(dumpBox(box));
    std::string err;
    ASSERT_TRUE(strict_json::valid(json, &err)) << err;
    const auto v = strict_json::parse(json);
    const auto& scalars = v.at("sources").item(0).at("scalars");
    for (const char* key : {"sample_peak_db", "true_peak_db", "sample_rate", "num_channels", "clipping"})
        EXPECT_EQ(scalars.at(key).at("value").kind, strict_json::Value::Null) << key;
    EXPECT_EQ(scalars.at("spectral_frames").at("value").text, "-2"); // truncated toward zero
    EXPECT_EQ(v.at("sources").item(0).at("age_ms").kind, strict_json::Value::Null);
    const auto& corr = v.at("sources").item(0).at("vectors").at("band_correlation").at("values");
    EXPECT_EQ(corr.item(1).kind, strict_json::Value::Null);
    EXPECT_EQ(corr.item(0).text, "0.5");
    const auto& rel = v.at("relationships");
    EXPECT_EQ(rel.at("masking_events").item(0).at("confidence").kind, strict_json::Value::Null);
    EXPECT_EQ(rel.at("buildup_genre_upper_db").item(5).kind, strict_json::Value::Null);
}

// One draw in four returns a special value. These include NaN, the infinities, the float extremes,
// denormals, signed zeros, -3e9 (beyond 32-bit integers) and 9.3e18 (beyond 64-bit integers).
// Other draws scale a mantissa in [-1, 1) by a power of ten up to 40, which overflows float, so
// this path also yields infinities.
float randomFloat(std::mt19937& rng)
{
    static const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::max(),
                                     -std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<float>::min(),
                                     -0.0f,
                                     0.0f,
                                     1e30f,
                                     -3e9f,
                                     9.3e18f};
    std::uniform_int_distribution<int> pick(0, 3);
    if (pick(rng) == 0) {
        std::uniform_int_distribution<std::size_t> which(0, sizeof(specials) / sizeof(specials[0]) - 1);
        return specials[which(rng)];
    }
    std::uniform_real_distribution<float> mag(-40.0f, 40.0f);
    std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
    return mant(rng) * std::pow(10.0f, mag(rng));
}

// Up to twelve bytes, each drawn from all 256 values, so control bytes and bytes that are not
// valid UTF-8 reach the escaper.
std::string randomText(std::mt19937& rng)
{
    std::uniform_int_distribution<int> len(0, 12);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s;
    const int n = len(rng);
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(byte(rng));
    return s;
}

TEST(CanonicalSnapshot, RandomBoxesAlwaysDumpValidJson)
{
    // A fixed seed makes every run draw the same 150 boxes, so a failure reproduces with the same
    // iteration number.
    std::mt19937 rng(20240613u);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<std::uint32_t> gen(0, 4);
    std::uniform_int_distribution<int> chipCount(0, 6);
    std::uniform_int_distribution<int> chipNumber(1, 32);
    // Counts from -3 make the not-carried attack case occur. Basis and provenance get arbitrary
    // small codes.
    std::uniform_int_distribution<int> count(-3, 5);
    std::uniform_int_distribution<int> prov(0, 7);

    // Randomises validity, generation and capture id, then overwrites every cell, vector lane and
    // text field with random values, after fillFromRealtime has set the source.
    const auto randomize = [&](SourceBox& s, Provenance p) {
        mv2::RealtimeSnapshot snap;
        for (auto& b : snap.validity)
            b = static_cast<std::uint8_t>(coin(rng));
        snap.capture_generation = gen(rng);
        snap.source_capture_id = rng();
        MeasurementBoxV2::fillFromRealtime(s, snap, p);
        for (auto& cell : s.cells) {
            cell.value = randomFloat(rng);
            cell.present = coin(rng) != 0;
            cell.basis = static_cast<std::uint8_t>(prov(rng));
            cell.tier = static_cast<std::uint8_t>(coin(rng));
        }
        for (auto& x : s.band_db.values) x = randomFloat(rng);
        for (auto& x : s.erb_band_db.values) x = randomFloat(rng);
        for (auto& x : s.signal_fingerprint.values) x = randomFloat(rng);
        s.erb_band_db.present = coin(rng) != 0;
        s.display_name = randomText(rng);
        s.confidence_note = randomText(rng);
        s.unmeasured_reason = randomText(rng);
        s.age_ms = static_cast<double>(randomFloat(rng));
        s.attack_usable_count = count(rng);
        s.attack_floor_limited_count = count(rng);
        s.confidence_reason_mask = static_cast<std::uint32_t>(rng());
        s.provenance = static_cast<std::uint8_t>(prov(rng));
    };

    for (int iteration = 0; iteration < 150; ++iteration) {
        MeasurementBoxV2 box;
        box.setCapture(rng(), gen(rng));
        if (coin(rng) != 0)
            randomize(box.master, MASTER_CORE_V2);
        const int chips = chipCount(rng);
        for (int i = 0; i < chips; ++i) {
            // Chip numbers may repeat, in which case the later draw overwrites the earlier chip in
            // the same slot.
            const int n = chipNumber(rng);
            randomize(box.chips[static_cast<std::size_t>(n - 1)], READER_WIRE);
            box.chips[static_cast<std::size_t>(n - 1)].chip_number = n;
            box.chips[static_cast<std::size_t>(n - 1)].source_id = randomText(rng);
            box.chip_ingested[static_cast<std::size_t>(n - 1)] = true;
        }
        for (auto& r : box.references) {
            r.loaded = coin(rng) != 0;
            // A reference can be measured only if it is loaded, the same rule the
            // unmeasured-reference warnings depend on.
            r.measured = r.loaded && coin(rng) != 0;
            if (r.measured)
                randomize(r.source, REFERENCE_FILE_V2);
        }
        auto& rel = box.relationships;
        rel.masking_present = coin(rng) != 0;
        rel.buildup_present = coin(rng) != 0;
        rel.generation = gen(rng);
        rel.has_generation = coin(rng) != 0;
        for (int e = 0; e < 3; ++e) {
            nemro::masking::MaskingEvent m;
            m.band_start_hz = randomFloat(rng);
            m.audibility_margin_db = randomFloat(rng);
            m.confidence = randomFloat(rng);
            rel.masking_events.push_back(m);
            nemro::buildup::BuildupEvent b;
            b.excess_db = randomFloat(rng);
            b.contributors.push_back({e, randomFloat(rng), randomFloat(rng), randomFloat(rng)});
            rel.buildup_events.push_back(b);
        }
        rel.masking_calibration.smr_db = randomFloat(rng);
        rel.buildup_calibration.critical_excess_db = randomFloat(rng);
        for (auto& x : rel.buildup_genre_upper_db)
            x = randomFloat(rng);
        box.sealed = coin(rng) != 0;
        box.seal_violations.push_back(randomText(rng));

        const RunDump dump = dumpBox(box);
        const std::string json = toJson(dump);
        std::string err;
        // Each box must give valid JSON both as a whole and source by source. source_count must
        // always equal the number of sources actually dumped.
        ASSERT_TRUE(strict_json::valid(json, &err)) << "iteration " << iteration << ": " << err;
        EXPECT_EQ(dump.source_count, static_cast<int>(dump.sources.size()));
        for (const auto& s : dump.sources)
            ASSERT_TRUE(strict_json::valid(toJson(s)));
    }
}

// Confirms that the validator the other cases rely on rejects what JSON forbids. That includes
// non-finite literals, trailing commas, leading zeros, a bare decimal point at either end, a raw
// tab in a string, an unknown escape, a missing colon, trailing text and empty input.
TEST(StrictJsonOracle, RejectsWhatJsonForbids)
{
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"{\"a\":[1,-0.5,2e-3,true,false,null,\"x\\u0041\"]}", true},
        {"[nan]", false},
        {"[NaN]", false},
        {"[inf]", false},
        {"[-inf]", false},
        {"[Infinity]", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"[01]", false},
        {"[1.]", false},
        {"[.5]", false},
        {"[\"a\tb\"]", false},
        {"[\"\\x\"]", false},
        {"{\"a\" 1}", false},
        {"[1] [2]", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strict_json::valid(c.text), c.ok) << c.text;
}

TEST(AnalysisSnapshotStoreTest, KeepsEightOnePerGeneration)
{
    // The generation key is taken from the dump's analysis_run_id. After ten keeps only the newest
    // eight remain (3 to 10), and evicted generations are no longer found.
    AnalysisSnapshotStore store;
    for (std::uint32_t g = 1; g <= 10; ++g) {
        RunDump d;
        d.analysis_run_id = g;
        store.keep(std::move(d), "json" + std::to_string(g));
    }
    ASSERT_EQ(store.entries.size(), 8u);
    EXPECT_EQ(store.entries.front().generation, 3u);
    EXPECT_EQ(store.entries.back().generation, 10u);
    EXPECT_EQ(store.find(2), nullptr);

    // A repeated generation replaces its entry in place, without eviction.
    RunDump again;
    again.analysis_run_id = 5;
    again.source_count = 4;
    store.keep(std::move(again), "json5b");
    ASSERT_EQ(store.entries.size(), 8u);
    EXPECT_EQ(store.entries[2].generation, 5u);
    EXPECT_EQ(store.entries[2].json, "json5b");
    EXPECT_EQ(store.entries[2].dump.source_count, 4);
    EXPECT_TRUE(store.entries[2].has_json);
    EXPECT_EQ(store.entries.front().generation, 3u);

    // A new generation with the store full evicts the oldest, 3, leaving 4 in front.
    RunDump next;
    next.analysis_run_id = 11;
    store.keep(std::move(next), "json11");
    EXPECT_EQ(store.entries.size(), 8u);
    EXPECT_EQ(store.entries.front().generation, 4u);
    ASSERT_NE(store.find(11), nullptr);
    EXPECT_EQ(store.find(11)->json, "json11");
}

} // namespace

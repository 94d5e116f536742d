/*
 * Tests how MeasurementBoxV2 turns stored measurements into facts, readiness verdicts and
 * per-source reports, and the exact refusal sentence each read gives when it cannot answer. The
 * helpers build one shared fixture: a box for capture generation 8 with a filled master and three
 * ingested chips, each unusable in a different way except chip 1. The blocker table reads every
 * refusal through masterFact, chipFact, the vector facts and the masking and buildup facts. The
 * remaining tests check what usable facts carry, the order of relationship events, masteringReady
 * and stemReady, and the counts in reportFor.
 */
#include "engine/evidence/MeasurementBoxV2.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace nemro::box_v2;
namespace mv2 = nemro::measurement_v2;

namespace {

// Builds a realtime snapshot for one generation; its sample rate of 48000 and LRA of 6.5 are the
// values the usable-fact test reads back from chip 1 and the master.
mv2::RealtimeSnapshot validSnapshot(std::uint32_t generation)
{
    mv2::RealtimeSnapshot s;
    // Sets every validity byte, so each source starts fully asserted and a case clears only the
    // flag it probes.
    for (auto& b : s.validity)
        b = 1;
    // Both identities carry the generation passed in; filledBox passes 3 for chip 6 to produce the
    // generation mismatch the blocker table quotes.
    s.capture_generation = generation;
    s.source_capture_id = generation;
    s.sample_rate = 48000.0;
    s.lra = 6.5f;
    return s;
}

// Chip N read over the Reader wire, lease fresh, of the given generation.
void addChip(MeasurementBoxV2& box, int n, std::uint32_t generation, bool leaseFresh = true)
{
    // Chip N lives at index N - 1 and reads from reader slot N - 1, so n must lie between 1 and
    // the number of chips.
    SourceBox& c = box.chips[static_cast<std::size_t>(n - 1)];
    // The snapshot is filled first; the chip's identity, lease and ERB vector are then set on top
    // of it.
    MeasurementBoxV2::fillFromRealtime(c, validSnapshot(generation), READER_WIRE);
    c.chip_number = n;
    c.reader_slot = n - 1;
    c.source_id = "chip:" + std::to_string(n);
    // A false lease is what makes chip 4 read as "lease is not fresh" in the blocker and readiness
    // tables.
    c.lease_fresh = leaseFresh;
    // The ERB vector is made present, asserted and of capture-window basis, so chipErbFact(1) is
    // usable and reads -30 in its first band.
    c.erb_band_db.present = true;
    c.erb_band_db.producer_valid = true;
    c.erb_band_db.basis = kBasisCaptureWindow;
    c.erb_band_db.provenance = READER_WIRE;
    c.erb_band_db.values[0] = -30.0f;
    // Only chips marked here count as in the box; chip 2 is never added, hence "chip 2 is not in
    // the box".
    box.chip_ingested[static_cast<std::size_t>(n - 1)] = true;
}

// The common fixture: capture generation 8, a master from the core, chip 1 usable, chip 4 with a
// stale lease and chip 6 from generation 3.
MeasurementBoxV2 filledBox()
{
    MeasurementBoxV2 box;
    // The second argument is the capture generation that the blocker sentences quote ("not from
    // capture generation 8").
    box.setCapture(800, 8);
    MeasurementBoxV2::fillFromRealtime(box.master, validSnapshot(8), MASTER_CORE_V2);
    addChip(box, 1, 8);
    addChip(box, 4, 8, false);
    addChip(box, 6, 3);
    return box;
}

// Slots are zero-based reader slots, so chip N is slot N - 1; maskingFactsForChip(1) later keeps
// exactly the events that name slot 0.
nemro::masking::MaskingEvent maskingEvent(int masker, int target)
{
    nemro::masking::MaskingEvent e;
    e.masker_slot = masker;
    e.target_slot = target;
    e.state = 2;
    e.severity = 1;
    e.valid = true;
    return e;
}

// Expected when masking was ingested for the right generation but its event list is empty, so
// nothing was compared anywhere in the capture.
const char* const kCaptureNotComparable =
    "NOT_COMPARABLE -- the masking engine ran for this capture but assessed no source pair. No (masker, target, "
    "band) cell reached the minimum co-active frame count, so there is no evidence for OR against masking. This "
    "is NOT a clean result and must never be reported as one. A capture in which masking WAS assessed and found "
    "nothing actionable carries SPECTRAL_OVERLAP events at severity 0; an empty list means nothing was compared. "
    "It happens when only one source ever sounded, when sources never overlapped in time for long enough, or when "
    "no spectral cell reached the engine at all.";

// Expected when events exist for the capture but none names chip 5's slot 4, which keeps this
// refusal apart from the capture-level one above.
const char* const kChip5NotComparable =
    "NOT_COMPARABLE for this chip -- masking WAS assessed for this capture, but no assessed (masker, target, band) "
    "cell involves chip 5. This chip was never co-active with another source long enough to reach the engine's "
    "minimum frame count, so nothing was compared FOR IT. This is NOT a finding that this chip is clean, and it is "
    "NOT the capture-level refusal: other chips in this same capture WERE assessed. A chip that was compared and "
    "found harmless appears in SPECTRAL_OVERLAP entries at severity 0.";

// One row of the blocker table: read builds its own box so no case sees another's changes, and an
// empty expected string means the read has no blocker.
struct BlockerCase {
    const char* name;
    std::function<std::string()> read;
    std::string expected;
};

// Each case changes one thing in a fresh box and compares the whole refusal sentence, so any
// change of wording fails here.
TEST(BoxFacts, EveryBlockerSentence)
{
    const std::vector<BlockerCase> cases = {
        {"master never ingested",
         [] { return MeasurementBoxV2().masterFact(LRA).blocker; },
         "no master measurement was ingested"},
        {"master of another generation",
         [] {
             MeasurementBoxV2 box = filledBox();
             // The master's run id of 7 against capture generation 8 is enough for masterFact to
             // refuse, with every cell still asserted.
             box.master.analysis_run_id = 7;
             return box.masterFact(LRA).blocker;
         },
         "the master snapshot is not from capture generation 8"},
        {"absent cell over the Reader wire",
         [] {
             MeasurementBoxV2 box = filledBox();
             // A default cell is absent; the sentence names the source's provenance, here the
             // reader wire.
             box.chips[0].cell(LRA) = ScalarCell{};
             return box.chipFact(1, LRA).blocker;
         },
         "lra is not carried by reader wire"},
        {"absent cell of an unmeasured reference",
         [] {
             SourceBox ref;
             // An unmeasured reference names its provenance with the note that it was not
             // measured.
             ref.provenance = REFERENCE_UNMEASURED;
             return MeasurementBoxV2::makeFact(ref, LRA, "ref:1").blocker;
         },
         "lra is not carried by reference, NOT measured"},
        {"absent cell of a source with an unknown provenance",
         [] {
             SourceBox s;
             // A provenance value outside the known ones is named "unknown".
             s.provenance = 9;
             return MeasurementBoxV2::makeFact(s, LRA, "master").blocker;
         },
         "lra is not carried by unknown"},
        {"unasserted cell",
         [] {
             MeasurementBoxV2 box = filledBox();
             // The cell is still present, so the refusal says it was transported but not asserted,
             // not that it is missing.
             box.master.cell(INTEGRATED_LUFS).producer_valid = 0;
             return box.masterFact(INTEGRATED_LUFS).blocker;
         },
         "integrated_lufs was transported but the core did not assert it"},
        {"diagnostic tier",
         [] { return filledBox().masterFact(TRANSIENT_INDEX_DB).blocker; },
         "transient_index_db is diagnostic, not evidence -- it has no validity assertion of its own"},
        {"instantaneous basis",
         [] { return filledBox().masterFact(MOMENTARY_LUFS).blocker; },
         "momentary_lufs is instantaneous, not a statistic about this capture"},
        {"unknown scope basis",
         [] {
             MeasurementBoxV2 box = filledBox();
             // An unknown-scope basis and a basis above 2 give different wording: "unknown scope"
             // here, plain "unknown" in the next case.
             box.master.cell(LRA).basis = kBasisUnknown;
             return box.masterFact(LRA).blocker;
         },
         "lra is unknown scope, not a statistic about this capture"},
        {"basis above 2",
         [] {
             MeasurementBoxV2 box = filledBox();
             box.master.cell(LRA).basis = 7;
             return box.masterFact(LRA).blocker;
         },
         "lra is unknown, not a statistic about this capture"},
        {"chip 0", [] { return filledBox().chipFact(0, LRA).blocker; }, "chip 0 is not in the box"},
        {"chip 33", [] { return filledBox().chipFact(33, LRA).blocker; }, "chip 33 is not in the box"},
        {"chip not ingested", [] { return filledBox().chipFact(2, LRA).blocker; }, "chip 2 is not in the box"},
        {"chip stale lease",
         [] { return filledBox().chipFact(4, LRA).blocker; },
         "chip 4 lease is not fresh -- possible zombie slot"},
        {"chip of another generation",
         [] { return filledBox().chipFact(6, LRA).blocker; },
         "chip 6 generation 3 does not match capture generation 8"},
        {"chip in a box without a generation",
         [] {
             MeasurementBoxV2 box = filledBox();
             // With a default identity the box generation reads as 0, and chips are still compared
             // against it instead of being let through.
             box.identity = CaptureIdentity{};
             return box.chipFact(1, LRA).blocker;
         },
         "chip 1 generation 8 does not match capture generation 0"},
        {"chip ERB stale lease",
         [] { return filledBox().chipErbFact(4).blocker; },
         "chip 4 lease is not fresh"},
        {"chip ERB not in the box", [] { return filledBox().chipErbFact(40).blocker; }, "chip 40 is not in the box"},
        {"chip ERB of another generation",
         [] { return filledBox().chipErbFact(6).blocker; },
         "chip 6 generation 3 does not match capture generation 8"},
        {"usable chip reads have no blocker",
         [] { return filledBox().chipFact(1, LRA).blocker + filledBox().chipCorrelationFact(1).blocker; },
         ""},
        {"vector absent",
         [] {
             // The vector reads follow the scalar order of checks: absent, then not asserted, then
             // basis.
             MeasurementBoxV2 box = filledBox();
             box.chips[0].erb_band_db.present = false;
             return box.chipErbFact(1).blocker;
         },
         "erbBandDb is not carried by this source"},
        {"vector not asserted",
         [] {
             MeasurementBoxV2 box = filledBox();
             box.chips[0].band_correlation.producer_valid = false;
             return box.chipCorrelationFact(1).blocker;
         },
         "bandCorrelation was transported but is not asserted valid"},
        {"vector instantaneous",
         [] {
             MeasurementBoxV2 box = filledBox();
             box.chips[0].erb_band_db.basis = kBasisInstantaneous;
             return box.chipErbFact(1).blocker;
         },
         "erbBandDb is instantaneous, not a statistic about this capture"},
        {"master ERB without generation",
         [] { return filledBox().masterErbFact().blocker; },
         "the master ERB spectrum carries no capture generation"},
        {"master ERB of another generation",
         [] {
             MeasurementBoxV2 box = filledBox();
             // With a recorded generation of 5 the master ERB is refused by mismatch; without one,
             // as in the case before, it is refused for carrying none.
             box.relationships.has_master_erb_generation = true;
             box.relationships.master_erb_generation = 5;
             return box.masterErbFact().blocker;
         },
         "the master ERB spectrum was measured for capture generation 5, not 8"},
        {"masking never ingested",
         [] { return filledBox().maskingFacts().blocker; },
         "masking events were never ingested"},
        {"masking without generation",
         [] {
             MeasurementBoxV2 box = filledBox();
             // Masking marked present but with no generation is refused before its events are
             // looked at.
             box.relationships.masking_present = true;
             return box.maskingFacts().blocker;
         },
         "masking events carry no capture generation"},
        {"box without generation",
         [] {
             MeasurementBoxV2 box = filledBox();
             // Both the box and the events lack a matching generation, and the missing box
             // generation is the one reported.
             box.identity = CaptureIdentity{};
             box.relationships.masking_present = true;
             box.relationships.has_generation = true;
             box.relationships.generation = 3;
             return box.maskingFacts().blocker;
         },
         "the box carries no capture generation"},
        {"masking of another generation",
         [] {
             MeasurementBoxV2 box;
             // A bare box with only a capture set still gets the mismatch sentence, so the masking
             // generation check needs no master or chips.
             box.setCapture(1, 4);
             box.relationships.masking_present = true;
             box.relationships.has_generation = true;
             box.relationships.generation = 3;
             return box.maskingFacts().blocker;
         },
         "masking events were computed for capture generation 3, not 4"},
        {"masking assessed nothing",
         [] {
             MeasurementBoxV2 box = filledBox();
             box.relationships.masking_present = true;
             box.relationships.has_generation = true;
             // The generation matches and no events were pushed, which is the capture-level
             // NOT_COMPARABLE case.
             box.relationships.generation = 8;
             return box.maskingFacts().blocker;
         },
         kCaptureNotComparable},
        {"masking never involved chip 5",
         [] {
             MeasurementBoxV2 box = filledBox();
             // Chip 5 is added fresh and of generation 8; the only event joins slots 0 and 1
             // (chips 1 and 2), so chip 5 has no event of its own.
             addChip(box, 5, 8);
             box.relationships.masking_present = true;
             box.relationships.has_generation = true;
             box.relationships.generation = 8;
             box.relationships.masking_events.push_back(maskingEvent(0, 1));
             return box.maskingFactsForChip(5).blocker;
         },
         kChip5NotComparable},
        {"masking for a chip that is not gated in",
         [] {
             MeasurementBoxV2 box = filledBox();
             box.relationships.masking_present = true;
             box.relationships.has_generation = true;
             box.relationships.generation = 8;
             // An event does name slot 3, chip 4, but its stale lease keeps it out of the
             // evidence, and that gating refusal is what gets reported.
             box.relationships.masking_events.push_back(maskingEvent(3, 0));
             return box.maskingFactsForChip(4).blocker;
         },
         "chip 4 is not gated in for evidence"},
        {"buildup never ingested",
         [] { return filledBox().buildupFacts().blocker; },
         "buildup events were never ingested"},
        {"buildup without envelope",
         [] {
             MeasurementBoxV2 box = filledBox();
             box.relationships.buildup_present = true;
             box.relationships.has_generation = true;
             box.relationships.generation = 8;
             // Buildup present and of the right generation, but no genre envelope was recorded, so
             // buildupFacts refuses.
             return box.buildupFacts().blocker;
         },
         "buildup events are present but the genre envelope they were measured against was not recorded -- a "
         "verdict cannot quote its own boundary"},
        {"buildup of another generation",
         [] {
             MeasurementBoxV2 box = filledBox();
             box.relationships.buildup_present = true;
             box.relationships.has_generation = true;
             // Generation 2 against the capture's 8 gives a mismatch even before any envelope is
             // considered.
             box.relationships.generation = 2;
             return box.buildupFacts().blocker;
         },
         "buildup events were computed for capture generation 2, not 8"},
    };
    // Every case runs even after a failure, each labelled with its name.
    for (const auto& c : cases)
        EXPECT_EQ(c.read(), c.expected) << c.name;
}

// A usable fact carries its value, unit, source name and provenance; a refused one still names its
// metric, unit and source but reads 0.
TEST(BoxFacts, UsableFactsCarryValueUnitAndSource)
{
    const MeasurementBoxV2 box = filledBox();
    const auto m = box.masterFact(LRA);
    EXPECT_TRUE(m.usable);
    // The 6.5 comes from validSnapshot.
    EXPECT_EQ(m.value, 6.5f);
    EXPECT_STREQ(m.unit, "LU");
    EXPECT_EQ(m.source, "master");
    EXPECT_EQ(m.provenance, MASTER_CORE_V2);
    EXPECT_TRUE(m.blocker.empty());

    const auto c = box.chipFact(1, SAMPLE_RATE);
    EXPECT_TRUE(c.usable);
    // The 48000 sample rate from the snapshot comes back as a float fact of chip 1.
    EXPECT_EQ(c.value, 48000.0f);
    EXPECT_EQ(c.source, "chip:1");

    // Chip 4 is refused for its stale lease; the refused fact still says which metric, unit and
    // source it was about.
    const auto refused = box.chipFact(4, LRA);
    EXPECT_FALSE(refused.usable);
    EXPECT_EQ(refused.value, 0.0f);
    EXPECT_EQ(refused.metric, LRA);
    EXPECT_STREQ(refused.unit, "LU");
    EXPECT_EQ(refused.source, "chip:4");

    const auto erb = box.chipErbFact(1);
    EXPECT_TRUE(erb.usable);
    EXPECT_EQ(erb.values[0], -30.0f);
    EXPECT_EQ(erb.name, "erbBandDb");
    EXPECT_STREQ(erb.unit, "dB");
    // addChip wrote -30 into chip 4's first ERB band, yet the refused fact reads 0, so a refused
    // vector carries no values.
    const auto staleErb = box.chipErbFact(4);
    EXPECT_FALSE(staleErb.usable);
    EXPECT_EQ(staleErb.values[0], 0.0f);
}

// Relationship facts hand back pointers into the box's own event list, in stored order, and the
// per-chip read keeps only the events that name the chip's slot.
TEST(BoxFacts, RelationshipFactsListEventsInOrder)
{
    MeasurementBoxV2 box = filledBox();
    auto& rel = box.relationships;
    rel.masking_present = true;
    rel.buildup_present = true;
    rel.has_generation = true;
    rel.generation = 8;
    rel.masking_events = {maskingEvent(0, 3), maskingEvent(5, 6), maskingEvent(2, 0)};
    rel.masking_calibration.smr_db = 4.0f;

    const auto all = box.maskingFacts();
    ASSERT_TRUE(all.usable);
    ASSERT_EQ(all.events.size(), 3u);
    // The fact points at the stored event itself, not at a copy.
    EXPECT_EQ(all.events[1], &rel.masking_events[1]);
    EXPECT_EQ(all.calibration.smr_db, 4.0f);

    const auto chip1 = box.maskingFactsForChip(1);
    ASSERT_TRUE(chip1.usable);
    // Chip 1 is slot 0: events (0, 3) and (2, 0) name it and (5, 6) does not, so two remain, in
    // their stored order.
    ASSERT_EQ(chip1.events.size(), 2u);
    EXPECT_EQ(chip1.events[0], &rel.masking_events[0]);
    EXPECT_EQ(chip1.events[1], &rel.masking_events[2]);

    // An envelope and no events: usable with an empty list.
    rel.buildup_genre_upper_present = true;
    rel.buildup_genre_upper_db[3] = -12.0f;
    const auto b = box.buildupFacts();
    EXPECT_TRUE(b.usable);
    EXPECT_TRUE(b.events.empty());
    EXPECT_EQ(b.genre_upper_db[3], -12.0f);
}

// masteringReady lists every blocker in a fixed order; ready is true exactly when the list is
// empty.
TEST(Readiness, MasteringReadyRules)
{
    const struct {
        const char* name;
        std::function<void(MeasurementBoxV2&)> change;
        std::vector<std::string> blockers;
    } cases[] = {
        {"ready", [](MeasurementBoxV2&) {}, {}},
        {"no master", [](MeasurementBoxV2& b) { b.master = MeasurementBoxV2().master; },
         {"no master measurement was ingested"}},
        {"master generation 7 in box 8",
         [](MeasurementBoxV2& b) {
             // With the wrong run id and every cell unasserted, only the generation blocker is
             // listed, not the missing-measurement one as well.
             b.master.analysis_run_id = 7;
             for (auto& cell : b.master.cells)
                 cell.producer_valid = 0;
         },
         {"the master snapshot is not from capture generation 8"}},
        {"bookkeeping only",
         [](MeasurementBoxV2& b) {
             // Leaves asserted only ids 41 to 46 and 49, which this test treats as bookkeeping, so
             // the master has nothing capture-final that counts as a measurement.
             for (int id = 0; id < kMetricCount; ++id) {
                 const bool bookkeeping = (id >= 41 && id <= 46) || id == 49;
                 if (!bookkeeping)
                     b.master.cells[static_cast<std::size_t>(id)].producer_valid = 0;
             }
         },
         {"the master carries no capture-final MEASUREMENT (bookkeeping such as sample rate does not count)"}},
    };
    for (const auto& c : cases) {
        MeasurementBoxV2 box = filledBox();
        c.change(box);
        const auto r = box.masteringReady();
        EXPECT_EQ(r.blockers, c.blockers) << c.name;
        EXPECT_EQ(r.ready, c.blockers.empty()) << c.name;
    }

    // The bookkeeping-only master still counts its bookkeeping cells as capture-final.
    MeasurementBoxV2 box = filledBox();
    // Clears ids 0 to 40 and 47, 48 and 50, leaving the same seven bookkeeping ids asserted as in
    // the table above.
    for (int id = 0; id < 41; ++id)
        box.master.cells[static_cast<std::size_t>(id)].producer_valid = 0;
    for (int id : {47, 48, 50})
        box.master.cells[static_cast<std::size_t>(id)].producer_valid = 0;
    EXPECT_FALSE(box.masteringReady().ready);
    // Of those seven ids, reportFor counts six as capture-final, and the master is still not ready
    // for mastering.
    EXPECT_EQ(MeasurementBoxV2::reportFor(box.master, 8, true).capture_final_count, 6);
}

// stemReady reports why one chip cannot be used as a stem; a chip absent from the box gets a
// single blocker and no further checks.
TEST(Readiness, StemReadyRules)
{
    // Marks every non-bookkeeping cell absent rather than unasserted, leaving the chip with
    // bookkeeping only.
    const auto stripMeasurements = [](SourceBox& s) {
        for (int id = 0; id < kMetricCount; ++id) {
            const bool bookkeeping = (id >= 41 && id <= 46) || id == 49;
            if (!bookkeeping)
                s.cells[static_cast<std::size_t>(id)].present = false;
        }
    };
    // The no-measurement blocker quotes the chip's own generation and the capture's, here 8
    // against 8.
    const std::string noFinal4 = "chip 4 carries no capture-final MEASUREMENT (bookkeeping such as sample rate does "
                                 "not count); its generation is 8 against a capture generation of 8";
    const struct {
        const char* name;
        int chip;
        std::function<void(MeasurementBoxV2&)> change;
        std::vector<std::string> blockers;
    } cases[] = {
        {"ready", 1, [](MeasurementBoxV2&) {}, {}},
        {"chip 0", 0, [](MeasurementBoxV2&) {}, {"chip 0 is not in the box"}},
        {"chip 33", 33, [](MeasurementBoxV2&) {}, {"chip 33 is not in the box"}},
        {"not ingested", 2, [](MeasurementBoxV2&) {}, {"chip 2 is not in the box"}},
        {"stale lease, measured", 4, [](MeasurementBoxV2&) {}, {"chip 4 lease is not fresh"}},
        {"stale lease and no measurement", 4,
         [&](MeasurementBoxV2& b) { stripMeasurements(b.chips[3]); },
         {"chip 4 lease is not fresh", noFinal4}},
        {"stale lease of another generation never says not gated in", 4,
         [](MeasurementBoxV2& b) { b.chips[3].analysis_run_id = 2; },
         {"chip 4 lease is not fresh"}},
        {"other generation", 6, [](MeasurementBoxV2&) {}, {"chip 6 is not gated in for evidence"}},
        {"other generation and no measurement", 6,
         [&](MeasurementBoxV2& b) { stripMeasurements(b.chips[5]); },
         {"chip 6 is not gated in for evidence",
          "chip 6 carries no capture-final MEASUREMENT (bookkeeping such as sample rate does not count); its "
          "generation is 3 against a capture generation of 8"}},
    };
    for (const auto& c : cases) {
        MeasurementBoxV2 box = filledBox();
        c.change(box);
        const auto r = box.stemReady(c.chip);
        EXPECT_EQ(r.blockers, c.blockers) << c.name;
        EXPECT_EQ(r.ready, c.blockers.empty()) << c.name;
    }
    // activeChips lists every ingested chip in ascending order, including the stale chip 4 and the
    // mismatched chip 6.
    EXPECT_EQ(filledBox().activeChips(), (std::vector<int>{1, 4, 6}));
}

// Counts for one core-filled source: present 48 of 51; less the unasserted LRA and the diagnostic
// transient index gives 46 valid; less momentary and short-term gives 44 capture-final.
TEST(SourceReportTest, CountsGenerationsAndCategories)
{
    SourceBox s;
    MeasurementBoxV2::fillFromRealtime(s, validSnapshot(8), MASTER_CORE_V2);
    s.cell(LRA).producer_valid = 0;
    // An asserted fingerprint with one value set is enough to make fingerprint_usable true.
    s.signal_fingerprint.values[2] = 0.5f;
    s.signal_fingerprint.producer_valid = true;

    const auto r = MeasurementBoxV2::reportFor(s, 8, true);
    // A source with no id is reported as "(unnamed)".
    EXPECT_EQ(r.source_id, "(unnamed)");
    EXPECT_EQ(r.present_count, 48);           // 51 less delay_time_ms, delay_wet_dry, seconds_accumulated
    EXPECT_EQ(r.absent_count, 3);
    EXPECT_EQ(r.absent_metrics, (std::vector<Metric>{DELAY_TIME_MS, DELAY_WET_DRY, SECONDS_ACCUMULATED}));
    EXPECT_EQ(r.unasserted_count, 1);         // lra
    EXPECT_EQ(r.diagnostic_count, 1);         // transient_index_db
    EXPECT_EQ(r.valid_evidence_count, 46);
    EXPECT_EQ(r.capture_final_count, 44);     // less momentary and short-term
    EXPECT_TRUE(r.fingerprint_usable);
    EXPECT_TRUE(r.generation_checked);
    EXPECT_TRUE(r.generation_consistent);

    // Categories are indexed by their own enum; LEVEL has 11 metrics, all present, 9 of them
    // capture-final.
    const auto& level = r.categories[LEVEL];
    EXPECT_EQ(level.category, LEVEL);
    EXPECT_EQ(level.total, 11);
    EXPECT_EQ(level.present, 11);
    EXPECT_EQ(level.capture_final, 9);
    const auto& dyn = r.categories[DYNAMICS];
    EXPECT_EQ(dyn.total, 4);
    EXPECT_EQ(dyn.valid_evidence, 3);

    // The generation check runs only when the box has a generation, the source has a run and is
    // not offline; an unchecked source counts as consistent.
    const struct {
        const char* name;
        unsigned gen;
        bool boxHasGen;
        bool offline;
        bool sourceHasRun;
        bool checked;
        bool consistent;
    } gens[] = {
        {"mismatch", 9, true, false, true, true, false},
        {"box without generation", 9, false, false, true, false, true},
        {"offline reference", 9, true, true, true, false, true},
        {"source without generation", 9, true, false, false, false, true},
    };
    for (const auto& g : gens) {
        // Each row starts from a copy of s, whose generation is 8, so a box generation of 9 is a
        // mismatch only in the first row.
        SourceBox t = s;
        t.source_id = "ref:1";
        t.offline_source = g.offline;
        t.has_analysis_run = g.sourceHasRun;
        const auto rep = MeasurementBoxV2::reportFor(t, g.gen, g.boxHasGen);
        EXPECT_EQ(rep.source_id, "ref:1");
        EXPECT_EQ(rep.generation_checked, g.checked) << g.name;
        EXPECT_EQ(rep.generation_consistent, g.consistent) << g.name;
    }
}

} // namespace

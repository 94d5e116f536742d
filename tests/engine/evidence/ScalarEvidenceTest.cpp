/*
 * Exercises EvidenceBuilder's scalar path over one fixed box: a master, chip 2 named Kick,
 * measured reference 1, unmeasured reference 3 and an unloaded reference 2. The judge is a
 * FakeProvider with calibrated ranges only for the integrated-loudness, true-peak and attack
 * product keys. ScalarFixture builds that box and offers helpers that make a Subject and find a
 * measurement or refusal by metric. The tests drive collectScalars, addSubject and
 * resolveStemType, along with the free helpers refuseUncalibrated, refuseMetric,
 * attackProvenanceLabel and subjectKeyFor. They check that every metric ends in one outcome, that
 * verdicts and refusal sentences are exact, and that diagnostic metrics appear only when requested
 * for a chip.
 */
#include "EvidenceTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace evidence_test;

namespace
{
// Every NOT_CALIBRATED reason ends with this sentence, so each expected reason below is built as
// its lead-in plus kTail.
const std::string kTail = " -- verdict NONE. The value WAS measured and is included.";

struct ScalarFixture : ::testing::Test
{
    MeasurementBoxV2 box;
    FakeProvider provider;
    // The builder holds pointers to box and provider, so it is declared after them and sees every
    // later change a test makes to the box.
    EvidenceBuilder builder{ &box, &provider };

    ScalarFixture()
    {
        // Capture 77 at generation 5, and every source below is filled at generation 5 as well.
        box.setCapture(77, 5);
        addMaster(box, 5);
        addChip(box, 2, "Kick", 5);
        addMeasuredReference(box, 1, "/home/alice/Music/ref one.wav");
        addUnmeasuredReference(box, 3, "/home/alice/Music/broken.mp3", "the file could not be decoded");
        // Maps the chip's display name to the stem type kick, so chip 2 can resolve its stem type
        // from its name.
        provider.stemTypes["Kick"] = "kick";
        // Ranges are keyed by product keys, which differ from metric keys: integrated_lufs is
        // looked up as lufs_integrated. Integrated loudness gets [-10, -7] with ideal -8.5, and
        // true peak gets [-3, -0.5].
        provider.set("lufs_integrated", -10.0, -7.0, -8.5);
        provider.set("true_peak", -3.0, -0.5);
        provider.set("attack_ms", 5.0, 20.0);
    }

    EvidenceBuilder::Subject subject(std::uint8_t kind, int n, const std::string& stem) const
    {
        // Kind 0 is the master, 1 a chip and 2 a reference. chip is filled only for kind 1 and ref
        // only for kind 2, so a master subject carries neither number.
        EvidenceBuilder::Subject s;
        s.kind = kind;
        s.chip = kind == 1 ? n : 0;
        s.ref = kind == 2 ? n : 0;
        s.stem_type = stem;
        return s;
    }

    static const MeasurementEvidence* measurement(const EvidencePackage& p, const std::string& metric)
    {
        // Returns the first measurement with this metric key, or null; the outcome test checks
        // separately that no metric appears twice.
        for (const auto& m : p.measurements)
            if (m.metric == metric)
                return &m;
        return nullptr;
    }

    static const EvidencePackage::MetricRefusal* refusal(const EvidencePackage& p, const std::string& metric,
                                                         std::uint8_t kind)
    {
        for (const auto& r : p.refusals)
            if (r.metric == metric && r.kind == kind)
                return &r;
        return nullptr;
    }
};

bool isDiagnostic(int id)
{
    // These are the three metrics that collectScalars leaves out unless diagnostics are requested
    // for a chip.
    return id == TRANSIENT_INDEX_DB || id == DELAY_TIME_MS || id == DELAY_WET_DRY;
}
} // namespace

// Every metric of the registry ends, per subject, as exactly one of: a measurement, a
// NOT_SUPPLIED refusal, or (diagnostic metrics only) nothing.
TEST_F(ScalarFixture, EveryMetricEndsAsExactlyOneOutcome)
{
    struct Case
    {
        const char* name;
        std::uint8_t kind;
        int n;
        std::string stem;
        bool diagnostics;
        int expectedMeasurements; // -1: do not check the number
    };
    // Chip 9 has no data, and references 2 and 3 have nothing measured, so those cases expect zero
    // measurements. With diagnostics on, the absent chip must refuse the diagnostic metrics rather
    // than skip them.
    const Case cases[] = {
        { "master", 0, 0, "master", false, -1 },
        { "master with diagnostics", 0, 0, "master", true, -1 },
        { "chip", 1, 2, "kick", false, -1 },
        { "chip with diagnostics", 1, 2, "kick", true, -1 },
        { "absent chip", 1, 9, "", true, 0 },
        { "measured reference", 2, 1, "master", false, -1 },
        { "unmeasured reference", 2, 3, "master", false, 0 },
        { "unloaded reference", 2, 2, "master", false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EvidencePackage p;
        p.genre = "Techno";
        EvidenceRequest request;
        request.include_diagnostics = c.diagnostics;
        const auto s = subject(c.kind, c.n, c.stem);
        builder.collectScalars(p, s, request);

        std::set<std::string> measured;
        for (const auto& m : p.measurements)
        {
            EXPECT_TRUE(measured.insert(m.metric).second) << m.metric << " measured twice";
            // Measurements and refusals alike are tagged with the subject's key, such as chip:2 or
            // ref:1.
            EXPECT_EQ(m.source, subjectKeyFor(s));
        }
        std::set<std::string> notSupplied;
        for (const auto& r : p.refusals)
        {
            EXPECT_EQ(r.source, subjectKeyFor(s));
            if (r.kind == EvidencePackage::NOT_SUPPLIED)
            {
                EXPECT_TRUE(notSupplied.insert(r.metric).second) << r.metric << " refused twice";
            }
            else
            {
                // A NOT_CALIBRATED refusal goes with a value that was still measured, so its
                // metric must already be in the measured set.
                EXPECT_EQ(measured.count(r.metric), 1u) << r.metric << " NOT_CALIBRATED without its measurement";
            }
        }

        for (int id = 0; id < kMetricCount; ++id)
        {
            const std::string key = metricRow(static_cast<Metric>(id)).key;
            const int outcomes = static_cast<int>(measured.count(key) + notSupplied.count(key));
            // A diagnostic metric has zero outcomes unless diagnostics are requested and the
            // subject is a chip; every other metric must be measured or refused NOT_SUPPLIED
            // exactly once.
            const bool diagnosticSkipped = isDiagnostic(id) && (!c.diagnostics || c.kind != 1);
            EXPECT_EQ(outcomes, diagnosticSkipped ? 0 : 1) << key;
        }
        if (c.expectedMeasurements >= 0)
        {
            EXPECT_EQ(static_cast<int>(p.measurements.size()), c.expectedMeasurements);
        }
        // Every refusal also wrote one blocker line.
        EXPECT_EQ(p.blockers.size(), p.refusals.size());
    }
}

TEST_F(ScalarFixture, MasterValuesAreJudgedUnderTheirProductKeys)
{
    EvidencePackage p;
    p.genre = "Techno";
    builder.collectScalars(p, subject(0, 0, "master"), EvidenceRequest{});

    const auto* lufs = measurement(p, "integrated_lufs");
    ASSERT_NE(lufs, nullptr);
    EXPECT_TRUE(lufs->has_verdict);
    EXPECT_TRUE(lufs->in_spec);
    EXPECT_FALSE(lufs->out_of_spec);
    EXPECT_TRUE(lufs->capture_final);
    EXPECT_EQ(lufs->basis, kBasisCaptureWindow);
    EXPECT_EQ(lufs->unit, "LUFS");
    EXPECT_EQ(lufs->verdict.metric, "integrated_lufs");
    EXPECT_EQ(lufs->verdict.decimals, 1);
    // The master's -9 LUFS inside [-10, -7] sits (-9 - -10) / 3 = 1/3 of the way up the range.
    EXPECT_NEAR(lufs->range_position, (-9.0 + 10.0) / 3.0, 1e-9);

    // The lookup log shows that the metric was translated to its product key and sent with the
    // package genre and the master stem type.
    bool askedLufs = false;
    for (const auto& k : provider.lookups)
        if (k.metric == "lufs_integrated" && k.genre == "Techno" && k.stem_type == "master")
            askedLufs = true;
    EXPECT_TRUE(askedLufs);

    // Above the true-peak range's upper edge: out of range with its distance.
    box.master.cell(TRUE_PEAK_DB).value = 0.4f;
    EvidencePackage hot;
    hot.genre = "Techno";
    builder.collectScalars(hot, subject(0, 0, "master"), EvidenceRequest{});
    const auto* peak = measurement(hot, "true_peak_db");
    ASSERT_NE(peak, nullptr);
    EXPECT_TRUE(peak->out_of_spec);
    EXPECT_EQ(peak->verdict.status, mv2::VerdictStatus::OUT_HIGH);
    // 0.4 against the upper edge of -0.5 gives a distance of 0.9.
    EXPECT_NEAR(peak->distance_to_range, 0.9, 1e-9);
}

TEST_F(ScalarFixture, UncalibratedRefusalReasonsAreExact)
{
    struct Case
    {
        const char* name;
        std::uint8_t kind;
        int n;
        std::string stem;
        std::string genre;
        std::string metric;
        std::string reason;
    };
    // The reason depends on why no range was found. A metric may have no product key on this kind
    // of source, with separate wording for the master. There may be no genre or no stem type. Or
    // the provider may have no range for an existing key, and that sentence names the genre, stem
    // type and key.
    const Case cases[] = {
        { "key on a chip", 1, 2, "kick", "Techno", "integrated_lufs",
          "no calibrated tolerance key exists for this metric on this source" + kTail },
        { "key on master", 0, 0, "master", "Techno", "attack_time_ms",
          "no calibrated tolerance key exists for this metric on master" + kTail },
        { "key on a reference", 2, 1, "master", "Techno", "attack_time_ms",
          "no calibrated tolerance key exists for this metric on this source" + kTail },
        { "no genre", 0, 0, "master", "", "integrated_lufs", "no calibrated range: no genre selected" + kTail },
        { "stem type unresolved", 1, 2, "", "Techno", "attack_time_ms",
          "no calibrated range: stem type unresolved" + kTail },
        { "no range in the document", 1, 2, "kick", "Techno", "decay_time_ms",
          "no calibrated range for genre 'Techno', stem type 'kick', key 'decay_ms'" + kTail },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EvidencePackage p;
        p.genre = c.genre;
        // With an empty subject stem type, collectScalars reports the stem unresolved, even though
        // resolveStemType would find kick from the chip's name.
        builder.collectScalars(p, subject(c.kind, c.n, c.stem), EvidenceRequest{});

        const auto* m = measurement(p, c.metric);
        ASSERT_NE(m, nullptr) << "the value must still travel";
        EXPECT_FALSE(m->has_verdict);
        EXPECT_FALSE(m->in_spec);
        EXPECT_FALSE(m->out_of_spec);
        EXPECT_FALSE(m->tolerance.calibrated);
        EXPECT_EQ(m->verdict.status, mv2::VerdictStatus::NOT_CALIBRATED);
        // With no verdict, the display still uses one decimal.
        EXPECT_EQ(m->verdict.decimals, 1);

        const auto* r = refusal(p, c.metric, EvidencePackage::NOT_CALIBRATED);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->reason, c.reason);
        // The refusal repeats the measured value and unit, and exactly one blocker line of the
        // form metric: reason is written.
        EXPECT_TRUE(r->has_value);
        EXPECT_EQ(r->unit, m->unit);
        EXPECT_DOUBLE_EQ(r->value, static_cast<double>(m->value));
        EXPECT_EQ(countOf(p.blockers, c.metric + ": " + c.reason), 1);
    }
}

TEST(ScalarEvidence, RefusalDisplayUsesTheProductKeyDecimals)
{
    struct Case
    {
        std::string metric;
        double value;
        const char* display;
    };
    const Case cases[] = {
        { "stereo_width", 1.234, "1.23" },       // product key, 2 decimals
        { "integrated_lufs", -9.87, "-9.9" },    // not a product key: 1 decimal
        { "lra", 6.04, "6.0" },
        { "odd_even_ratio", 0.5, "0.50" },
    };
    for (const auto& c : cases)
    {
        EvidencePackage p;
        // The display precision follows the metric key with a fallback of 1, and trailing zeros
        // are kept, as lra 6.04 showing 6.0 proves.
        refuseUncalibrated(p, "master", c.metric, "why", c.value, "u");
        ASSERT_EQ(p.refusals.size(), 1u);
        EXPECT_EQ(p.refusals[0].display, c.display) << c.metric;
        EXPECT_EQ(p.refusals[0].kind, EvidencePackage::NOT_CALIBRATED);
        EXPECT_EQ(p.blockers, std::vector<std::string>{ c.metric + ": why" });
    }

    EvidencePackage p;
    // refuseMetric records NOT_SUPPLIED with no value, so display and unit stay empty, but it
    // still writes its metric: reason blocker line.
    refuseMetric(p, "chip:3", "lra", "not there");
    ASSERT_EQ(p.refusals.size(), 1u);
    EXPECT_EQ(p.refusals[0].kind, EvidencePackage::NOT_SUPPLIED);
    EXPECT_FALSE(p.refusals[0].has_value);
    EXPECT_TRUE(p.refusals[0].display.empty());
    EXPECT_TRUE(p.refusals[0].unit.empty());
    EXPECT_EQ(p.blockers, std::vector<std::string>{ "lra: not there" });
}

TEST_F(ScalarFixture, DiagnosticMetricsOnlyOnRequestAndOnlyForChips)
{
    EvidenceRequest request;
    EvidencePackage off;
    off.genre = "Techno";
    builder.collectScalars(off, subject(1, 2, "kick"), request);
    // Without include_diagnostics, the transient index is neither measured nor refused.
    EXPECT_EQ(measurement(off, "transient_index_db"), nullptr);
    EXPECT_EQ(refusal(off, "transient_index_db", EvidencePackage::NOT_SUPPLIED), nullptr);

    request.include_diagnostics = true;
    EvidencePackage on;
    on.genre = "Techno";
    builder.collectScalars(on, subject(1, 2, "kick"), request);
    const auto* ti = measurement(on, "transient_index_db");
    ASSERT_NE(ti, nullptr);
    // Requested on a chip, it travels as diagnostic-only, unjudged and not capture-final, carrying
    // the 9.0 from validSnapshot.
    EXPECT_TRUE(ti->diagnostic_only);
    EXPECT_FALSE(ti->has_verdict);
    EXPECT_FALSE(ti->capture_final); // diagnostic tier
    EXPECT_FLOAT_EQ(ti->value, 9.0f);
    for (const auto& r : on.refusals)
        EXPECT_NE(r.metric, "transient_index_db");
    // delay time and wet/dry are not carried by a Reader: refused, not skipped.
    EXPECT_NE(refusal(on, "delay_time_ms", EvidencePackage::NOT_SUPPLIED), nullptr);

    // A chip whose lease is not fresh gets no diagnostic value through the side door.
    box.chips[1].lease_fresh = false;
    EvidencePackage stale;
    // This package has no genre, which does not matter here because only the transient index
    // outcome is checked.
    builder.collectScalars(stale, subject(1, 2, "kick"), request);
    EXPECT_EQ(measurement(stale, "transient_index_db"), nullptr);
    // The stale chip's transient index becomes a NOT_SUPPLIED refusal, so the metric still has
    // exactly one outcome.
    EXPECT_NE(refusal(stale, "transient_index_db", EvidencePackage::NOT_SUPPLIED), nullptr);
}

TEST_F(ScalarFixture, SubjectRecords)
{
    EvidencePackage p;
    // The third argument sets the record's supporting flag; only the chip is added as supporting.
    builder.addSubject(p, subject(0, 0, "master"), false);
    builder.addSubject(p, subject(1, 2, "kick"), true);
    builder.addSubject(p, subject(1, 9, ""), false);
    builder.addSubject(p, subject(2, 3, "master"), false);
    builder.addSubject(p, subject(2, 2, "master"), false);
    ASSERT_EQ(p.subjects.size(), 5u);

    const auto& master = p.subjects[0];
    EXPECT_EQ(master.key, "master");
    EXPECT_TRUE(master.is_master);
    EXPECT_EQ(master.display_name, "Master");
    EXPECT_EQ(master.provenance, MASTER_CORE_V2);
    EXPECT_TRUE(master.readiness.ready);
    // The master's snapshot has three usable and no floor-limited attacks, which gives
    // usable_only.
    EXPECT_EQ(master.attack_provenance, "usable_only");

    const auto& chip = p.subjects[1];
    EXPECT_EQ(chip.key, "chip:2");
    EXPECT_EQ(chip.display_name, "Kick");
    EXPECT_EQ(chip.chip, 2);
    EXPECT_TRUE(chip.supporting);
    EXPECT_FALSE(chip.is_master);
    EXPECT_EQ(chip.attack_events_usable, 3);
    EXPECT_EQ(chip.attack_events_floor_limited, 0);

    const auto& absent = p.subjects[2];
    // An absent chip gets an empty key and name, a blocker naming its number, and -1 attack
    // counts, so its attack provenance is not_carried.
    EXPECT_TRUE(absent.key.empty());
    EXPECT_TRUE(absent.display_name.empty());
    EXPECT_EQ(absent.readiness.blockers, std::vector<std::string>{ "chip 9 is not in the box" });
    EXPECT_EQ(absent.attack_provenance, "not_carried");
    EXPECT_EQ(absent.attack_events_usable, -1);

    const auto& unmeasured = p.subjects[3];
    EXPECT_EQ(unmeasured.key, "ref:3");
    // An unmeasured reference is named by its file's base name, not by Reference 3.
    EXPECT_EQ(unmeasured.display_name, "broken.mp3");
    EXPECT_FALSE(unmeasured.readiness.ready);
    EXPECT_EQ(unmeasured.readiness.blockers,
              std::vector<std::string>{ "reference 3 is loaded but not measured: the file could not be decoded" });

    // Reference 2 was never added, so it is reported as not loaded.
    EXPECT_EQ(p.subjects[4].readiness.blockers, std::vector<std::string>{ "reference 2 is not loaded" });
}

TEST_F(ScalarFixture, AbsentChipAndUnmeasuredReferenceRefuseEveryMetricWithTheirSentence)
{
    struct Case
    {
        std::uint8_t kind;
        int n;
        std::string source;
        std::string reason;
    };
    const Case cases[] = {
        { 1, 9, "chip:9", "chip 9 is not in the box" },
        { 2, 3, "ref:3", "reference 3 is loaded but not measured: the file could not be decoded" },
        { 2, 2, "ref:2", "reference 2 is not loaded" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.source);
        EvidencePackage p;
        builder.collectScalars(p, subject(c.kind, c.n, ""), EvidenceRequest{});
        EXPECT_TRUE(p.measurements.empty());
        // Every registry metric except the three diagnostic ones is refused, because the default
        // request has diagnostics off.
        ASSERT_EQ(p.refusals.size(), static_cast<std::size_t>(kMetricCount - 3));
        for (const auto& r : p.refusals)
        {
            EXPECT_EQ(r.source, c.source);
            // All refusals share the subject's single blocker sentence.
            EXPECT_EQ(r.reason, c.reason);
            EXPECT_EQ(r.kind, EvidencePackage::NOT_SUPPLIED);
        }
    }
}

TEST(ScalarEvidence, AttackProvenanceLabels)
{
    const std::uint64_t attack = static_cast<std::uint64_t>(mv2::ValidAttack);
    struct Case
    {
        int usable;
        int floorLimited;
        std::uint64_t mask;
        const char* label;
    };
    // A -1 in either count means the counts were not carried. A mask without ValidAttack gives
    // below_estimator_floor even with usable events. Otherwise the label follows which counts are
    // zero: both, only the usable count, neither, or only the floor-limited count.
    const Case cases[] = {
        { -1, -1, attack, "not_carried" },
        { 3, -1, attack, "not_carried" },
        { 0, 0, attack, "no_events_detected" },
        { 0, 2, attack, "all_events_floor_limited" },
        { 3, 0, 0, "below_estimator_floor" },
        { 3, 2, attack, "mixed_usable_and_floor_limited" },
        { 3, 0, attack, "usable_only" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(attackProvenanceLabel(c.usable, c.floorLimited, c.mask), c.label) << c.usable << "," << c.floorLimited;
}

TEST_F(ScalarFixture, StemTypeResolution)
{
    EvidenceRequest request;
    // The master always resolves to master, even when the request names another stem type.
    EXPECT_EQ(builder.resolveStemType(subject(0, 0, ""), request), "master");
    EXPECT_EQ(builder.resolveStemType(subject(1, 2, ""), request), "kick");
    // Chip 9 is not in the box, so there is no name to look up and the result is empty.
    EXPECT_EQ(builder.resolveStemType(subject(1, 9, ""), request), "");
    request.stem_type = "bass";
    // For a chip, the request's stem type takes precedence over the name table.
    EXPECT_EQ(builder.resolveStemType(subject(1, 2, ""), request), "bass");
    EXPECT_EQ(builder.resolveStemType(subject(0, 0, ""), request), "master");

    EvidenceBuilder::Subject odd;
    odd.kind = 3;
    // A kind other than master, chip or reference has no subject key.
    EXPECT_EQ(subjectKeyFor(odd), "");
    EXPECT_EQ(subjectKeyFor(subject(2, 3, "")), "ref:3");
}

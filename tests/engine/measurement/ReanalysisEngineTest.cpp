/*
 * Table-driven tests of the two ReanalysisEngine comparisons. compareMetric classifies how one
 * metric's verdict moved between two analyses. compareCaptures decides whether two measurement
 * snapshots share a source and a section before it judges any change in the audio. The helpers
 * verdict and capture build inputs that differ only in the fields a case names, and the
 * audio-change test shifts one field of a fixed capture at a time to probe each threshold.
 */
#include "engine/measurement/VerdictEngine.h"

#include <gtest/gtest.h>

#include <string>

using namespace nemro::measurement_v2;

namespace {

// By default the verdict is measured, lies inside its range with distance 0, and belongs to the
// true-peak metric. Cases override the status and value, and pass a distance only for out-of-range
// verdicts.
MetricVerdict verdict(VerdictStatus status, double value, double distance = 0.0, bool measured = true,
                      const char* metric = "true_peak_db")
{
    MetricVerdict v;
    v.metric = metric;
    v.measured = measured;
    v.status = status;
    v.value = value;
    v.distance_to_range = distance;
    return v;
}

// The RMS, the stereo width and the fingerprint are fixed, so any two captures match in content.
// The tables therefore test only id, kind, rate and section. A start and end of -1 mark a capture
// without transport positions.
MeasurementSnapshot capture(const char* id, SourceKind kind, double rate, std::int64_t start, std::int64_t end,
                            float duration)
{
    MeasurementSnapshot s;
    s.sourceId = id;
    s.sourceKind = kind;
    s.sample_rate = rate;
    s.transportStartSample = start;
    s.transportEndSample = end;
    s.duration_sec = duration;
    s.active_rms_db = -14.0f;
    s.stereo_width = 0.5f;
    // Each of the 16 bands holds 1/16, so the fingerprint sums to 1.
    for (int i = 0; i < 16; ++i)
        s.signal_fingerprint[i] = 1.0f / 16.0f;
    return s;
}

} // namespace

TEST(ReanalysisEngine, CompareMetricTable)
{
    using S = VerdictStatus;
    using C = ChangeClass;
    struct Case
    {
        const char* label;
        MetricVerdict before;
        MetricVerdict after;
        double tolerance;
        C expected;
    };
    // A status change outranks the value tolerance: going from 1 to 1.1 is within 0.2, but it
    // enters OUT_HIGH and so is DEGRADED. When both verdicts are out on the same side, only
    // distance_to_range counts. A move from 3 to 1 is IMPROVED_STILL_OUT, while a value step of
    // 0.5 whose distance moves under 1e-9 stays UNCHANGED. NOT_CALIBRATED values are judged
    // against the tolerance alone, and moving in either direction between calibrated and
    // uncalibrated is DEGRADED.
    const Case cases[] = {
        { "before unmeasured", verdict(S::IN_SPEC, 1, 0, false), verdict(S::IN_SPEC, 1), 0, C::NOT_COMPARABLE },
        { "after unmeasured", verdict(S::IN_SPEC, 1), verdict(S::IN_SPEC, 1, 0, false), 0, C::NOT_COMPARABLE },
        { "same value, same status", verdict(S::IN_SPEC, 1), verdict(S::IN_SPEC, 1), 0, C::UNCHANGED },
        { "within tolerance", verdict(S::IN_SPEC, 1), verdict(S::IN_SPEC, 1.2), 0.2 + 1e-12, C::UNCHANGED },
        { "beyond tolerance in range", verdict(S::IN_SPEC, 1), verdict(S::IN_SPEC, 1.3), 0.2, C::CHANGED_IN_SPEC },
        { "within tolerance but status moved", verdict(S::IN_SPEC, 1), verdict(S::OUT_HIGH, 1.1, 0.1), 0.2,
          C::DEGRADED },
        { "low to high", verdict(S::OUT_LOW, 1, 2), verdict(S::OUT_HIGH, 9, 1), 0, C::OVERSHOT },
        { "high to low", verdict(S::OUT_HIGH, 9, 1), verdict(S::OUT_LOW, 1, 2), 0, C::OVERSHOT },
        { "low resolved", verdict(S::OUT_LOW, 1, 2), verdict(S::IN_SPEC, 4), 0, C::RESOLVED },
        { "high resolved", verdict(S::OUT_HIGH, 9, 1), verdict(S::IN_SPEC, 6), 0, C::RESOLVED },
        { "in range to low", verdict(S::IN_SPEC, 4), verdict(S::OUT_LOW, 1, 2), 0, C::DEGRADED },
        { "in range to high", verdict(S::IN_SPEC, 6), verdict(S::OUT_HIGH, 9, 1), 0, C::DEGRADED },
        { "high closer", verdict(S::OUT_HIGH, 13, 3), verdict(S::OUT_HIGH, 11, 1), 0, C::IMPROVED_STILL_OUT },
        { "high further", verdict(S::OUT_HIGH, 11, 1), verdict(S::OUT_HIGH, 13, 3), 0, C::DEGRADED },
        { "low closer", verdict(S::OUT_LOW, 1, 4), verdict(S::OUT_LOW, 3, 2), 0, C::IMPROVED_STILL_OUT },
        { "distance within 1e-9", verdict(S::OUT_HIGH, 13, 3), verdict(S::OUT_HIGH, 13.5, 3 + 5e-10), 0,
          C::UNCHANGED },
        { "unranged beyond tolerance", verdict(S::NOT_CALIBRATED, 1), verdict(S::NOT_CALIBRATED, 2), 0.5,
          C::DEGRADED },
        { "unranged within tolerance", verdict(S::NOT_CALIBRATED, 1), verdict(S::NOT_CALIBRATED, 1.4), 0.5,
          C::UNCHANGED },
        { "in range to unranged", verdict(S::IN_SPEC, 1), verdict(S::NOT_CALIBRATED, 1), 0, C::DEGRADED },
        { "unranged to in range", verdict(S::NOT_CALIBRATED, 1), verdict(S::IN_SPEC, 1), 0, C::DEGRADED },
    };
    // Whatever the class, delta must be after.value minus before.value, and the metric name must
    // come from the later verdict.
    for (const Case& c : cases)
    {
        const MetricChange change = ReanalysisEngine::compareMetric(c.before, c.after, c.tolerance, true);
        EXPECT_EQ(change.change, c.expected) << c.label << ": got " << changeClassName(change.change);
        EXPECT_DOUBLE_EQ(change.delta, c.after.value - c.before.value) << c.label;
        EXPECT_EQ(change.metric, c.after.metric) << c.label;
    }
    // The metric key comes from the later verdict.
    const MetricChange renamed = ReanalysisEngine::compareMetric(verdict(S::IN_SPEC, 1, 0, true, "a"),
                                                                 verdict(S::IN_SPEC, 1, 0, true, "b"), 0, false);
    EXPECT_EQ(renamed.metric, "b");
}

TEST(ReanalysisEngine, CompareCapturesRefusalTable)
{
    using K = SourceKind;
    struct Case
    {
        const char* label;
        MeasurementSnapshot before;
        MeasurementSnapshot after;
        bool comparable;
        bool sameSource;
        bool sameSection;
        const char* reason;
    };
    // Refusals are checked in this order. First the source: a different id, a different kind, or
    // an empty id (even one shared by both) clears same_source and same_section. Next the rate: a
    // 1 Hz gap passes and 1.5 Hz refuses, but same_source stays set. Last the section, which needs
    // 90% overlap: 0..1000 against 100..1100 shares 900 samples and passes, while 101..1101 shares
    // 899 and fails. A section nested in a longer one passes, so the 90% is not taken of the
    // longer section. Zero-length sections fail. When either side lacks positions, durations may
    // differ by 0.4 s but not by 0.6 s.
    const Case cases[] = {
        { "empty id", capture("", K::Master, 48000, 0, 1000, 1), capture("", K::Master, 48000, 0, 1000, 1), false,
          false, false, "different source" },
        { "other id", capture("master", K::Master, 48000, 0, 1000, 1), capture("ref:1", K::Master, 48000, 0, 1000, 1),
          false, false, false, "different source" },
        { "kinds 3 and 4", capture("ref:1", K::Master, 48000, -1, -1, 10),
          capture("ref:1", K::Reference, 48000, -1, -1, 10), false, false, false, "different source" },
        { "rates 44.1 and 48 kHz", capture("master", K::Master, 44100, 0, 1000, 1),
          capture("master", K::Master, 48000, 0, 1000, 1), false, true, false, "different sample rate" },
        { "rates 1 Hz apart", capture("master", K::Master, 48000, 0, 1000, 1),
          capture("master", K::Master, 48001, 0, 1000, 1), true, true, true, "" },
        { "rates 1.5 Hz apart", capture("master", K::Master, 48000, 0, 1000, 1),
          capture("master", K::Master, 48001.5, 0, 1000, 1), false, true, false, "different sample rate" },
        { "half overlap", capture("master", K::Master, 48000, 0, 1000, 1),
          capture("master", K::Master, 48000, 500, 1500, 1), false, true, false, "different capture section" },
        { "90 % overlap", capture("master", K::Master, 48000, 0, 1000, 1),
          capture("master", K::Master, 48000, 100, 1100, 1), true, true, true, "" },
        { "89.9 % overlap", capture("master", K::Master, 48000, 0, 1000, 1),
          capture("master", K::Master, 48000, 101, 1101, 1), false, true, false, "different capture section" },
        { "shorter one inside the longer", capture("master", K::Master, 48000, 0, 10000, 1),
          capture("master", K::Master, 48000, 2000, 3000, 1), true, true, true, "" },
        { "disjoint", capture("master", K::Master, 48000, 0, 1000, 1),
          capture("master", K::Master, 48000, 2000, 3000, 1), false, true, false, "different capture section" },
        { "one-sample sections, same place", capture("master", K::Master, 48000, 5, 6, 1),
          capture("master", K::Master, 48000, 5, 6, 1), true, true, true, "" },
        { "empty sections, same place", capture("master", K::Master, 48000, 5, 5, 0),
          capture("master", K::Master, 48000, 5, 5, 0), false, true, false, "different capture section" },
        { "durations 10.0 and 10.4 s", capture("ref:2", K::Reference, 44100, -1, -1, 10.0f),
          capture("ref:2", K::Reference, 44100, -1, -1, 10.4f), true, true, true, "" },
        { "durations 10.0 and 10.6 s", capture("ref:2", K::Reference, 44100, -1, -1, 10.0f),
          capture("ref:2", K::Reference, 44100, -1, -1, 10.6f), false, true, false, "different capture section" },
        { "one start missing", capture("ref:2", K::Reference, 44100, 0, 441000, 10.0f),
          capture("ref:2", K::Reference, 44100, -1, -1, 10.2f), true, true, true, "" },
        { "both durations 0", capture("ref:2", K::Reference, 44100, -1, -1, 0.0f),
          capture("ref:2", K::Reference, 44100, -1, -1, 0.0f), true, true, true, "" },
    };
    for (const Case& c : cases)
    {
        const CaptureComparison r = ReanalysisEngine::compareCaptures(c.before, c.after);
        EXPECT_EQ(r.comparable, c.comparable) << c.label;
        EXPECT_EQ(r.same_source, c.sameSource) << c.label;
        EXPECT_EQ(r.same_section, c.sameSection) << c.label;
        EXPECT_EQ(r.reason, c.reason) << c.label;
        // A refused comparison leaves the audio result neutral: no change and a fingerprint
        // distance of 0.
        if (!c.comparable)
        {
            EXPECT_FALSE(r.audio_changed) << c.label;
            EXPECT_EQ(r.fingerprint_distance, 0.0f) << c.label;
        }
    }
}

TEST(ReanalysisEngine, AudioChangeRules)
{
    const auto base = capture("master", SourceKind::Master, 48000, 0, 48000, 1);
    struct Case
    {
        const char* label;
        float fingerprintShift; // moved from band 0 to band 1
        float rmsDelta;
        float widthDelta;
        bool changed;
        float distance;
    };
    // A fingerprint shift of 0.04 counts as no change and 0.045 counts as change. The reported
    // distance equals the amount moved, not the sum of both bands' moves. An RMS shift over 0.5 dB
    // and a width shift of 0.06 count as change whatever their sign.
    const Case cases[] = {
        { "identical", 0.0f, 0.0f, 0.0f, false, 0.0f },
        { "fingerprint 0.04", 0.04f, 0.0f, 0.0f, false, 0.04f },
        { "fingerprint 0.045", 0.045f, 0.0f, 0.0f, true, 0.045f },
        { "rms 0.5 dB", 0.0f, 0.5f, 0.0f, false, 0.0f },
        { "rms 0.51 dB", 0.0f, -0.51f, 0.0f, true, 0.0f },
        { "width 0.05", 0.0f, 0.0f, 0.0498f, false, 0.0f },
        { "width 0.06", 0.0f, 0.0f, -0.06f, true, 0.0f },
    };
    for (const Case& c : cases)
    {
        // Each case starts from a copy of base. Moving weight from band 0 to band 1 keeps the
        // fingerprint sum at 1.
        MeasurementSnapshot after = base;
        after.signal_fingerprint[0] -= c.fingerprintShift;
        after.signal_fingerprint[1] += c.fingerprintShift;
        after.active_rms_db += c.rmsDelta;
        after.stereo_width += c.widthDelta;
        const CaptureComparison r = ReanalysisEngine::compareCaptures(base, after);
        // The comparison must be accepted, or the change fields below would only hold their
        // neutral values.
        ASSERT_TRUE(r.comparable) << c.label;
        EXPECT_TRUE(r.reason.empty()) << c.label;
        EXPECT_EQ(r.audio_changed, c.changed) << c.label;
        EXPECT_NEAR(r.fingerprint_distance, c.distance, 1e-6f) << c.label;
    }
}

// The master analysis summary, the master metric verdict and the master capture record.

#include "chat/text/MasterSummary.h"

#include "tests/chat/text/FakeTolerances.h"
#include "tests/chat/text/PromptTestRecords.h"

#include <gtest/gtest.h>

namespace
{
using nemro::prompt::buildAnalysisSummary;
using nemro::test::FakeTolerances;
using nemro::test::lineStarting;
using nemro::test::measuredSource;
using nemro::test::range;
using namespace nemro::measurement_v2;

// When measurementUnavailable is set, the summary is only the fixed notice; no readings, verdicts
// or genre line follow.
TEST(MasterSummary, UnavailableMeasurementGivesOnlyItsNotice)
{
    auto s = measuredSource();
    s.figures.measurementUnavailable = true;
    EXPECT_EQ(buildAnalysisSummary(s, FakeTolerances()),
              "MASTER MEASUREMENT UNAVAILABLE.\nThe master-bus measurement could not be read consistently for this "
              "capture, so there are no master numbers to report. Do not describe the master bus, do not estimate its "
              "level or balance, and do not infer them from the stems. Say the measurement was not available and ask "
              "the engineer to run Analyze again.\n");
}

// With a validity mask of 0, every reading prints NOT_MEASURED. No verdict line appears even
// though lufs_integrated has a range, and the transport samples of -1 print unchanged.
TEST(MasterSummary, EmptyMaskGivesNotMeasuredLinesAndNoVerdicts)
{
    auto s = measuredSource(0);
    s.figures.transportStartSample = -1;
    s.figures.transportEndSample = -1;
    FakeTolerances t;
    t.ranges["lufs_integrated"] = range(-10.0, -6.0, -8.0);   // no line without its validity bit
    EXPECT_EQ(buildAnalysisSummary(s, t),
              "Master bus readings (Measurement Core V2):\n"
              "  EVIDENCE CONTRACT: a numeric value is evidence ONLY when its V2 validity bit is present. "
              "NOT_MEASURED means the analyzer did not produce trustworthy evidence for this capture; never replace it "
              "with 0, infer a number, or make a numeric claim from it.\n"
              "  LUFS momentary (400 ms): NOT_MEASURED\n"
              "  LUFS integrated: NOT_MEASURED\n"
              "  Peak: NOT_MEASURED\n"
              "  RMS: NOT_MEASURED\n"
              "  True peak: NOT_MEASURED\n"
              "  Spectral bands: NOT_MEASURED\n"
              "  Spectral centroid: NOT_MEASURED\n"
              "  Dynamic range / crest: NOT_MEASURED\n"
              "  Crest factor: NOT_MEASURED\n"
              "  Transient index: NOT_MEASURED\n"
              "  Stereo correlation: NOT_MEASURED\n"
              "  Stereo width: NOT_MEASURED\n"
              "  L/R imbalance: NOT_MEASURED\n"
              "  Mono fold loss: NOT_MEASURED\n"
              "  DC offset: NOT_MEASURED\n"
              "  Per-band correlation: NOT_MEASURED\n"
              "  LRA: NOT_MEASURED\n"
              "  LUFS short max/min: NOT_MEASURED\n"
              "  Spectral slope: NOT_MEASURED\n"
              "  Spectral flatness: NOT_MEASURED\n"
              "\nMASTER V2 TECHNICAL / CREATIVE VERDICTS:\n"
              "  Technical compliance and creative potential are separate. IN_SPEC is not a defect. Creative "
              "opportunity is optional, genre-aware headroom, never permission to assume 'more is better'.\n"
              "  Capture generation: 7 | transport samples: -1 to -1\n"
              "  Genre: Tech House  |  Skill: Expert");
}

// The clipping and true-peak flags append "[!]" warnings. Band shares use the percent form that
// switches at ten: 0.095 gives "9.5%", while 0.105 and 0.125 give "10%" and "12%".
TEST(MasterSummary, MeasuredLinesBandsAndCentroid)
{
    auto s = measuredSource();
    s.figures.clipping = true;
    s.figures.truePeakClip = true;
    s.figures.bandShare[0] = 0.095f;
    s.figures.bandShare[1] = 0.105f;
    s.figures.bandShare[2] = 0.125f;
    const auto r = buildAnalysisSummary(s, FakeTolerances());
    const std::pair<const char*, const char*> lines[] = {
        { "  LUFS momentary", "  LUFS momentary (400 ms): -8.4 LUFS\n" },
        { "  LUFS integrated", "  LUFS integrated:         -9.6 LUFS\n" },
        { "  Peak:", "  Peak:                    -0.3 dBFS  [!] SAMPLE CLIPPING\n" },
        { "  True peak:", "  True peak:               0.4 dBTP  [!] TRUE-PEAK LIMIT EXCEEDED\n" },
        { "    Sub", "    Sub   (20-80 Hz):     9.5% (-14.1 dBFS)\n" },
        { "    Mud", "    Mud   (80-300 Hz):    10% (-13.0 dBFS)\n" },
        { "    Box", "    Box   (300-600 Hz):   12% (-19.5 dBFS)\n" },
        { "    Air", "    Air   (8-20 kHz):     6.0% (-25.0 dBFS)\n" },
        { "  Stereo corr:", "  Stereo corr:             0.82 <Tech House/master stereo_correlation 0.82>\n" },
        { "  DC offset:", "  DC offset:               0.020%\n" },
        { "    High", "    High 0.61 <Tech House/master correlation_high 0.61>\n" },
        { "  LUFS short min:", "  LUFS short min:          -12.6 LUFS\n" },
        { "  Spectral flatness:", "  Spectral flatness:       0.214\n" },
        { "  Capture generation:", "  Capture generation: 7 | transport samples: 96000 to 816000\n" },
    };
    for (const auto& [prefix, line] : lines)
        EXPECT_EQ(lineStarting(r, prefix), line) << prefix;
    // The band verdict block follows the bands after an empty line, then the centroid.
    EXPECT_NE(r.find("(-25.0 dBFS)\n\nBAND BLOCK\n  Spectral centroid (DERIVED from valid bands): "), std::string::npos);

    // Centroid: single-precision weighted mean of the band centres, truncated.
    auto mid = measuredSource();
    // With all weight split evenly between bands 3 and 4, the centroid is their mean centre,
    // printed as the whole number 2400.
    for (auto& share : mid.figures.bandShare)
        share = 0.0f;
    mid.figures.bandShare[3] = 0.5f;
    mid.figures.bandShare[4] = 0.5f;
    EXPECT_EQ(lineStarting(buildAnalysisSummary(mid, FakeTolerances()), "  Spectral centroid"),
              "  Spectral centroid (DERIVED from valid bands): 2400 Hz\n");

    // All shares zero: no centroid line at all; no level bit: no band verdict block.
    auto silent = measuredSource(nemro::test::kAllValid & ~std::uint64_t(ValidLevel));
    for (auto& share : silent.figures.bandShare)
        share = 0.0f;
    const auto quiet = buildAnalysisSummary(silent, FakeTolerances());
    EXPECT_EQ(quiet.find("centroid"), std::string::npos);
    EXPECT_EQ(quiet.find("BAND BLOCK"), std::string::npos);
}

// Loss up to 3.0 gives no warning, above 3.0 up to 6.0 gives "significant side content", and above
// 6.0 gives the widening warning. The width verdict offers a creative opportunity only when loss
// is at most 3.0.
TEST(MasterSummary, MonoFoldWarningsAndTheWidthPolicy)
{
    FakeTolerances t;
    t.ranges["stereo_width"] = range(0.2, 1.0, 0.6);   // 0.46 sits at 0.325: creative under TOWARD_HIGH
    const std::pair<float, const char*> cases[] = {
        { 6.0f, "  Mono fold loss:          6.0 dB  [!] significant side content\n" },
        { 6.1f, "  Mono fold loss:          6.1 dB  [!] heavy phase-based widening -- may collapse badly on mono\n" },
        { 3.0f, "  Mono fold loss:          3.0 dB\n" },
        { 3.5f, "  Mono fold loss:          3.5 dB  [!] significant side content\n" },
    };
    for (const auto& [loss, line] : cases)
    {
        auto s = measuredSource();
        s.figures.monoFoldLossDb = loss;
        const auto r = buildAnalysisSummary(s, t);
        EXPECT_EQ(lineStarting(r, "  Mono fold loss:"), line);
        // The IN_SPEC prefix is the same in every case; only the creative suffix depends on the
        // fold loss.
        const std::string width = "  Stereo width: IN_SPEC | range 0.20 to 1.00 | shown 0.46 | zone CONSERVATIVE";
        EXPECT_EQ(lineStarting(r, "  Stereo width: IN_SPEC"),
                  loss <= 3.0f ? width + " | CREATIVE_OPPORTUNITY: technically healthy but room remains to push this "
                                         "metric toward a stronger genre character if desired\n"
                               : width + "\n");
    }
}

// Verdict lines appear in this order: integrated loudness, true peak, LRA, then the capture line.
// The shown value of -9.04 is -9.0, the range's upper bound, so the zone is UPPER_EDGE and
// STOP_PUSHING replaces the creative note. Values outside the range get OUT_HIGH or OUT_LOW with
// no zone.
TEST(MasterSummary, VerdictLinesInAndOutOfRange)
{
    FakeTolerances t;
    t.ranges["lufs_integrated"] = range(-10.0, -9.0, -9.5);   // -9.6 at 0.4: centre, creative
    t.ranges["true_peak"] = range(-3.0, -1.0, -1.5);          // 0.4 above
    t.ranges["lra"] = range(6.0, 10.0, 8.0);                  // 5.2 below
    auto s = measuredSource();
    s.figures.lufsIntegrated = -9.04f;                        // shown -9.0: upper edge, stop pushing
    const auto r = buildAnalysisSummary(s, t);
    EXPECT_NE(r.find("  Integrated LUFS: IN_SPEC | range -10.0 to -9.0 | shown -9.0 | zone UPPER_EDGE | STOP_PUSHING: "
                     "already near the character/edge region; do not push further just for a number\n"
                     "  True peak: OUT_HIGH | range -3.0 to -1.0 | shown 0.4\n"
                     "  LRA: OUT_LOW | range 6.0 to 10.0 | shown 5.2\n"
                     "  Capture generation:"),
              std::string::npos);
    // The summary ends with the genre and skill line and no trailing newline.
    const std::string last = "  Genre: Tech House  |  Skill: Expert";
    EXPECT_EQ(r.substr(r.size() - last.size()), last);
}

// The verdict's value is rounded to the given decimals: -7.04 becomes -7.0. A validity bit that is
// missing from the mask makes the verdict not measured and NOT_CALIBRATED. So does a metric with
// no range, even when it was measured.
TEST(MasterSummary, MetricVerdictAndCaptureRecord)
{
    FakeTolerances t;
    t.ranges["lufs_integrated"] = range(-10.0, -6.0, -8.0);
    auto s = measuredSource(ValidLoudness | ValidStereo);
    auto v = nemro::prompt::makeMasterMetricVerdict(s.figures, "Tech House", "lufs_integrated", -7.04, ValidLoudness,
                                                    1, CharacterPolicy::TOWARD_HIGH, t);
    EXPECT_EQ(v.status, VerdictStatus::IN_SPEC);
    EXPECT_DOUBLE_EQ(v.value, -7.0);
    EXPECT_TRUE(v.measured);
    v = nemro::prompt::makeMasterMetricVerdict(s.figures, "Tech House", "lufs_integrated", -7.0, ValidTruePeak, 1,
                                               CharacterPolicy::TOWARD_HIGH, t);
    EXPECT_FALSE(v.measured);
    EXPECT_EQ(v.status, VerdictStatus::NOT_CALIBRATED);
    v = nemro::prompt::makeMasterMetricVerdict(s.figures, "Tech House", "lra", 5.0, ValidLoudness, 1,
                                               CharacterPolicy::ENVELOPE_ONLY, t);
    EXPECT_EQ(v.status, VerdictStatus::NOT_CALIBRATED);   // no range
    EXPECT_EQ(v.metric, "lra");

    // The snapshot copies identity, transport, duration, levels, width and fingerprint from the
    // figures. Its validity mask equals the source mask, and integrated_lufs keeps the
    // MeasurementSnapshot default.
    s.figures.captureId = 42;
    s.figures.fingerprint[15] = 0.5f;
    const auto snap = nemro::prompt::toV2MasterSnapshot(s.figures);
    EXPECT_EQ(snap.captureId, 42u);
    EXPECT_EQ(snap.captureGeneration, 7u);
    EXPECT_EQ(snap.sourceKind, SourceKind::Master);
    EXPECT_EQ(snap.sourceId, "master-bus");
    EXPECT_EQ(snap.transportStartSample, 96000);
    EXPECT_EQ(snap.transportEndSample, 816000);
    EXPECT_FLOAT_EQ(snap.duration_sec, 15.0f);
    EXPECT_FLOAT_EQ(snap.active_rms_db, -11.2f);
    EXPECT_FLOAT_EQ(snap.stereo_width, 0.46f);
    EXPECT_FLOAT_EQ(snap.signal_fingerprint[15], 0.5f);
    EXPECT_EQ(validityMask(snap), std::uint64_t(ValidLoudness | ValidStereo));
    EXPECT_FLOAT_EQ(snap.integrated_lufs, MeasurementSnapshot().integrated_lufs);   // left at its default
}
} // namespace

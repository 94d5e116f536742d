// The live record: gated loudness and loudness range against the EBU test
// signals and libebur128, the noise floor rule, validity flags and the
// reasons for low confidence, the live meters past the series caps, and the
// running statistics against a full recomputation.

#include "engine/measurement/StreamingAnalyzer.h"
#include "tests/engine/measurement/AnalyzerTestSupport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

using namespace nemro::measurement_v2;
using namespace nemro::measurement_v2::testing_support;

namespace {

// Shorthand for the many checks that read one bit from the snapshot's validity mask through
// hasValidity.
bool flag(const MeasurementSnapshot& s, MetricValidityBit bit)
{
    return hasValidity(s.validity, bit);
}

// Phase-continuous tone through level segments (per-channel peak dBFS).
std::vector<float> toneSegments(double fs, double hz, const std::vector<std::pair<double, double>>& segments)
{
    // n keeps counting across segments, so the sine stays phase-continuous at each level change
    // and the joins add no clicks. The segment lengths are summed first so that the vector is
    // reserved once.
    std::vector<float> out;
    std::size_t total = 0;
    for (const auto& segment : segments)
        total += static_cast<std::size_t>(std::llround(segment.second * fs));
    out.reserve(total);
    std::size_t n = 0;
    for (const auto& [levelDb, seconds] : segments)
    {
        const auto count = static_cast<std::size_t>(std::llround(seconds * fs));
        // Any level at or below -200 dB gives a gain of exactly zero, so the -300 entries used
        // elsewhere produce digital silence rather than a vanishingly quiet tone.
        const double gain = levelDb <= -200.0 ? 0.0 : dbToGain(levelDb);
        for (std::size_t i = 0; i < count; ++i, ++n)
            out.push_back(static_cast<float>(gain * std::sin(2.0 * kTestPi * hz * static_cast<double>(n) / fs)));
    }
    return out;
}

// Each call runs a freshly prepared analyzer over the whole signal and returns a copy of its live
// record. The default block of 4800 samples is 100 ms at the default 48 kHz.
MeasurementSnapshot analyse(const std::vector<float>& left, const std::vector<float>& right,
                            const AnalyzerConfig& config = AnalyzerConfig(), double fs = 48000.0,
                            std::size_t block = 4800)
{
    StreamingAnalyzer a;
    a.prepare(fs, 2, config);
    feedStereo(a, left, right, block);
    return a.liveSnapshot;
}

// The libebur128 reference. The library takes interleaved frames, so L and R are packed as LRLR.
// The rate is fixed at 48000 whatever the caller's signal was made at. The loudness range goes out
// through lra and the gated integrated loudness is returned.
double ebur128Integrated(const std::vector<float>& left, const std::vector<float>& right, double* lra)
{
    ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_LRA);
    std::vector<float> interleaved(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    ebur128_add_frames_float(st, interleaved.data(), left.size());
    double out = 0.0;
    ebur128_loudness_global(st, &out);
    ebur128_loudness_range(st, lra);
    ebur128_destroy(&st);
    return out;
}

// sample_rate is tested on its own at the end. Each fixed-size array of the record is walked
// element by element, so a NaN anywhere in the bands, the band correlations or the fingerprint
// also counts.
bool hasNaN(const MeasurementSnapshot& s)
{
    // Every float of the record from sample_peak_db on, read field by field.
    const float singles[] = {s.duration_sec, s.sample_peak_db, s.true_peak_db, s.active_rms_db, s.whole_rms_db,
                             s.momentary_lufs, s.short_term_lufs, s.integrated_lufs, s.lra,
                             s.short_term_level_range, s.loudest_short_term_lufs, s.quietest_short_term_lufs,
                             s.crest_factor_db, s.dynamic_range_variance, s.transient_index_db,
                             s.transient_hold_db, s.attack_time_ms, s.decay_time_ms, s.last_attack_ms,
                             s.last_decay_ms, s.spectral_slope_db_per_oct, s.spectral_flatness,
                             s.sibilance_ratio, s.noise_floor_db, s.silence_ratio, s.stereo_correlation,
                             s.stereo_width, s.lr_imbalance_db, s.mono_fold_loss_db, s.dc_offset, s.pitch_hz,
                             s.pitch_confidence, s.pitch_stability_cents, s.pitch_coverage, s.thd_percent,
                             s.odd_even_ratio, s.resonance1_hz, s.resonance1_db, s.resonance1_q,
                             s.resonance2_hz, s.resonance2_db, s.resonance2_q, s.wetness_tail_db};
    for (const float v : singles)
        if (std::isnan(v))
            return true;
    for (const float v : s.band_fraction)
        if (std::isnan(v))
            return true;
    for (const float v : s.band_db)
        if (std::isnan(v))
            return true;
    for (const float v : s.band_correlation)
        if (std::isnan(v))
            return true;
    for (const float v : s.signal_fingerprint)
        if (std::isnan(v))
            return true;
    return std::isnan(s.sample_rate);
}

// ---------------------------------------------------------------------------
// Full recomputation of the gated statistics, written straight from the
// rules, to check the running sums and histograms against.
// ---------------------------------------------------------------------------

struct Reference
{
    // Each flag mirrors one validity bit of the snapshot, and the value next to it is compared
    // only when that flag is set.
    bool loudnessValid = false;
    double integrated = 0.0;
    bool lraValid = false;
    double lra = 0.0, range = 0.0, loudest = 0.0, quietest = 0.0;
    // The number of short-term values that pass both gates; expectMatchesReference compares it
    // with 58 to predict the lraPartial reason.
    std::uint32_t lraCount = 0;
    bool floorValid = false;
    double floor = 0.0;
    // Stays 0 when fewer than two crest values exist.
    double crestSpread = 0.0;
};

int nearest(double x)
{
    // std::round rounds halves away from zero, so a value exactly between two 0.1 dB bins goes to
    // the bin farther from zero.
    return static_cast<int>(std::round(x));
}

// Percentile from a histogram of 0.1 dB bins. The rank is ceil(fraction × count), at least 1, and
// the result is the lower edge of the first bin whose running total reaches that rank. For
// example, with 28 values the 10th percentile is rank ceil(2.8) = 3 and the 95th is rank
// ceil(26.6) = 27. missing is returned only when the bins hold fewer values than the rank.
double histogramValue(const std::vector<std::uint32_t>& hist, double rankFraction, std::uint32_t count,
                      double base, double missing)
{
    const double r = std::ceil(rankFraction * static_cast<double>(count));
    const std::uint32_t rank = r < 1.0 ? 1u : static_cast<std::uint32_t>(r);
    std::uint32_t running = 0;
    for (std::size_t b = 0; b < hist.size(); ++b)
    {
        running += hist[b];
        if (running >= rank)
            return base + 0.1 * static_cast<double>(b);
    }
    return missing;
}

// Straight recomputation from the analyzer's stored series, with no running state, so any drift in
// the incremental sums shows up as a mismatch.
Reference recompute(const StreamingAnalyzer& a)
{
    Reference ref;
    // Integrated loudness.
    double sum = 0.0;
    int count = 0;
    // Absolute gate: only momentary values strictly above -70 count. The +0.691 turns each value
    // back into mean-square energy before averaging.
    for (const float v : a.momentarySeries)
        if (v > -70.0f)
        {
            sum += std::pow(10.0, (static_cast<double>(v) + 0.691) / 10.0);
            ++count;
        }
    if (count > 0)
    {
        const double mean = sum / count;
        // The ungated mean sets the relative gate 10 dB below it. If nothing passes the second
        // gate, the first-stage level is kept.
        const double l1 = mean > 1e-20 ? 10.0 * std::log10(mean) - 0.691 : -120.0;
        double sum2 = 0.0;
        int count2 = 0;
        for (const float v : a.momentarySeries)
            if (v > -70.0f && static_cast<double>(v) > l1 - 10.0)
            {
                sum2 += std::pow(10.0, (static_cast<double>(v) + 0.691) / 10.0);
                ++count2;
            }
        ref.loudnessValid = true;
        ref.integrated = count2 > 0 ? (sum2 / count2 > 1e-20 ? 10.0 * std::log10(sum2 / count2) - 0.691 : -120.0) : l1;
    }
    // Loudness range.
    if (a.shortTermSeries.size() >= 4)
    {
        double e = 0.0;
        int n = 0;
        // Unlike the integrated loudness, this gate is inclusive (>= -70). The relative gate is
        // the energy mean less 20 dB, with no 0.691 offset on either side.
        for (const float v : a.shortTermSeries)
            if (v >= -70.0f)
            {
                e += std::pow(10.0, static_cast<double>(v) / 10.0);
                ++n;
            }
        if (n >= 4)
        {
            const double gate = 10.0 * std::log10(e / n) - 20.0;
            // 701 bins of 0.1 dB span -70 to 0. Values outside that range are clamped into the end
            // bins.
            std::vector<std::uint32_t> hist(701, 0);
            std::uint32_t c = 0;
            double lo = 1e9, hi = -1e9;
            for (const float v : a.shortTermSeries)
                if (v >= -70.0f && static_cast<double>(v) >= gate)
                {
                    ++hist[static_cast<std::size_t>(std::clamp(nearest((static_cast<double>(v) + 70.0) * 10.0), 0, 700))];
                    ++c;
                    lo = std::min(lo, static_cast<double>(v));
                    hi = std::max(hi, static_cast<double>(v));
                }
            ref.lraCount = c;
            // Below 28 gated values the range is left invalid. Both spreads are floored at 0.
            if (c >= 28)
            {
                const double p10 = histogramValue(hist, 0.10, c, -70.0, 0.0);
                ref.lraValid = true;
                ref.lra = std::max(0.0, histogramValue(hist, 0.95, c, -70.0, 0.0) - p10);
                ref.range = std::max(0.0, histogramValue(hist, 0.90, c, -70.0, 0.0) - p10);
                ref.loudest = hi;
                ref.quietest = lo;
            }
        }
    }
    // Noise floor.
    if (a.blockPower.size() >= 10)
    {
        // 1201 bins of 0.1 dB from -120 to 0. A zero or tiny block power is counted at -120, so
        // digital silence takes part in the percentiles.
        std::vector<std::uint32_t> hist(1201, 0);
        for (const double p : a.blockPower)
        {
            const float level = p > 0.0 ? static_cast<float>(std::max(10.0 * std::log10(p), -120.0)) : -120.0f;
            ++hist[static_cast<std::size_t>(std::clamp(nearest((static_cast<double>(level) + 120.0) * 10.0), 0, 1200))];
        }
        const auto c = static_cast<std::uint32_t>(a.blockPower.size());
        const double p10 = histogramValue(hist, 0.1, c, -120.0, -120.0);
        const double median = histogramValue(hist, 0.5, c, -120.0, -120.0);
        const double p90 = histogramValue(hist, 0.9, c, -120.0, -120.0);
        // Compared in whole bins, as 0.1 dB steps.
        const int b10 = nearest((p10 + 120.0) * 10.0);
        const int b50 = nearest((median + 120.0) * 10.0);
        const int b90 = nearest((p90 + 120.0) * 10.0);
        // Valid when the 10th to 90th percentile spread is at least 12 dB (120 bins) and the 10th
        // percentile lies at least 6 dB (60 bins) below the median.
        ref.floorValid = b90 - b10 >= 120 && b10 <= b50 - 60;
        ref.floor = p10;
    }
    // Crest spread (population standard deviation).
    if (a.crestSeries.size() >= 2)
    {
        double m = 0.0;
        for (const float v : a.crestSeries)
            m += static_cast<double>(v);
        m /= static_cast<double>(a.crestSeries.size());
        double var = 0.0;
        for (const float v : a.crestSeries)
            var += (static_cast<double>(v) - m) * (static_cast<double>(v) - m);
        // Divides by n, not n - 1: the population form that dynamic_range_variance is checked
        // against.
        ref.crestSpread = std::sqrt(var / static_cast<double>(a.crestSeries.size()));
    }
    return ref;
}

// The flag comparisons are ASSERTs, so a validity mismatch stops the check before values that may
// be meaningless are compared. Tolerances of 1e-4 allow only float-versus-double rounding.
void expectMatchesReference(const StreamingAnalyzer& a)
{
    const Reference ref = recompute(a);
    const MeasurementSnapshot& s = a.liveSnapshot;
    ASSERT_EQ(flag(s, ValidLoudness), ref.loudnessValid);
    if (ref.loudnessValid)
    {
        EXPECT_NEAR(s.integrated_lufs, ref.integrated, 1e-4);
    }
    ASSERT_EQ(flag(s, ValidLra), ref.lraValid);
    if (ref.lraValid)
    {
        EXPECT_NEAR(s.lra, ref.lra, 1e-4);
        EXPECT_NEAR(s.short_term_level_range, ref.range, 1e-4);
        EXPECT_FLOAT_EQ(s.loudest_short_term_lufs, static_cast<float>(ref.loudest));
        EXPECT_FLOAT_EQ(s.quietest_short_term_lufs, static_cast<float>(ref.quietest));
        // lraPartial must be set exactly while fewer than 58 short-term values pass the gates.
        EXPECT_EQ((s.confidenceReasonMask & ConfidenceReason::lraPartial) != 0, ref.lraCount < 58);
    }
    ASSERT_EQ(flag(s, ValidNoiseFloor), ref.floorValid);
    if (ref.floorValid)
    {
        EXPECT_NEAR(s.noise_floor_db, ref.floor, 1e-4);
    }
    EXPECT_NEAR(s.dynamic_range_variance, ref.crestSpread, 1e-4);
}

} // namespace

// ---------------------------------------------------------------------------

TEST(LiveSnapshot, EbuTech3341IntegratedLoudness)
{
    // Each case feeds the same 1 kHz tone to both channels; levels are per-channel sine peaks in
    // dBFS, with durations in seconds.
    struct Case
    {
        int number;
        std::vector<std::pair<double, double>> segments;
        double expected;
    };
    const Case cases[] = {
        {1, {{-23.0, 20.0}}, -23.0},
        {2, {{-33.0, 20.0}}, -33.0},
        {3, {{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}}, -23.0},
        {4, {{-72.0, 10.0}, {-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}, {-72.0, 10.0}}, -23.0},
        {5, {{-26.0, 20.0}, {-20.0, 20.1}, {-26.0, 20.0}}, -23.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "Tech 3341 case " << c.number);
        const std::vector<float> x = toneSegments(48000.0, 1000.0, c.segments);
        const MeasurementSnapshot s = analyse(x, x);
        ASSERT_TRUE(flag(s, ValidLoudness));
        EXPECT_NEAR(s.integrated_lufs, c.expected, 0.1);
    }
}

// The loudness range test signals: 1 kHz tone steps of 20 s each, checked to within 1 LU of the
// expected range.
TEST(LiveSnapshot, EbuTech3342LoudnessRange)
{
    struct Case
    {
        int number;
        std::vector<double> levels; // 20 s each
        double expected;
    };
    const Case cases[] = {
        {1, {-20.0, -30.0}, 10.0},
        {2, {-20.0, -15.0}, 5.0},
        {3, {-40.0, -20.0}, 20.0},
        {4, {-50.0, -35.0, -20.0, -35.0, -50.0}, 15.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "Tech 3342 case " << c.number);
        std::vector<std::pair<double, double>> segments;
        for (const double level : c.levels)
            segments.emplace_back(level, 20.0);
        const std::vector<float> x = toneSegments(48000.0, 1000.0, segments);
        const MeasurementSnapshot s = analyse(x, x);
        ASSERT_TRUE(flag(s, ValidLra));
        EXPECT_NEAR(s.lra, c.expected, 1.0);
    }
}

// Blocks of 512 samples do not divide the 100 ms loudness step, so this also checks that results
// do not depend on block boundaries.
TEST(LiveSnapshot, IntegratedLoudnessAgreesWithLibebur128)
{
    const double fs = 48000.0;
    struct Case
    {
        const char* name;
        std::vector<float> left, right;
    };
    std::vector<Case> cases;
    {
        // Noise bursts: 0.4 s of noise, 0.6 s of digital silence, 20 times.
        std::vector<float> l = noise(static_cast<std::size_t>(fs * 20), dbToGain(-18.0), 1);
        // The two channels use different seeds and levels, so the stereo sum is not just one
        // channel doubled.
        std::vector<float> r = noise(l.size(), dbToGain(-22.0), 2);
        for (std::size_t i = 0; i < l.size(); ++i)
            if (std::fmod(static_cast<double>(i) / fs, 1.0) >= 0.4)
                l[i] = r[i] = 0.0f;
        cases.push_back({"noise bursts", l, r});
    }
    {
        // A level step: 10 s of noise at -35 dBFS, then 10 s at -14 dBFS.
        std::vector<float> l = noise(static_cast<std::size_t>(fs * 20), 1.0, 3);
        std::vector<float> r = noise(l.size(), 1.0, 4);
        for (std::size_t i = 0; i < l.size(); ++i)
        {
            // The first half of the samples is scaled to -35 dBFS and the second half to -14 dBFS.
            const float g = static_cast<float>(dbToGain(i < l.size() / 2 ? -35.0 : -14.0));
            l[i] *= g;
            r[i] *= g;
        }
        cases.push_back({"level step", l, r});
    }
    {
        // A chord, a silent gap, the chord 12 dB quieter.
        const std::size_t n = static_cast<std::size_t>(fs * 20);
        std::vector<float> l(n, 0.0f), r(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(i) / fs;
            // Samples from 8 s up to 12 s stay at zero, the silent gap.
            if (t >= 8.0 && t < 12.0)
                continue;
            // 0.025 is a quarter of 0.1, the 12 dB drop.
            const double g = t < 8.0 ? 0.1 : 0.025;
            l[i] = static_cast<float>(g * (std::sin(2 * kTestPi * 261.63 * t) + std::sin(2 * kTestPi * 329.63 * t)));
            r[i] = static_cast<float>(g * (std::sin(2 * kTestPi * 392.0 * t) + std::sin(2 * kTestPi * 523.25 * t)));
        }
        cases.push_back({"chord with a silent gap", l, r});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double lraOracle = 0.0;
        const double oracle = ebur128Integrated(c.left, c.right, &lraOracle);
        const MeasurementSnapshot s = analyse(c.left, c.right, AnalyzerConfig(), fs, 512);
        ASSERT_TRUE(flag(s, ValidLoudness));
        EXPECT_NEAR(s.integrated_lufs, oracle, 0.1);
    }
}

TEST(LiveSnapshot, DigitalSilenceForOneSecond)
{
    // One second of zeros at 48 kHz on both channels.
    const std::vector<float> x(48000, 0.0f);
    StreamingAnalyzer a;
    a.prepare(48000.0, 2, AnalyzerConfig());
    feedStereo(a, x, x);
    const MeasurementSnapshot& s = a.liveSnapshot;
    // Levels, true peak, the counted 10 ms steps and the second channel; no
    // loudness, no spectral feature.
    EXPECT_EQ(validityMask(s), ValidLevel | ValidTruePeak | ValidTransient | ValidStereo);
    EXPECT_EQ(s.sample_peak_db, -120.0f);
    EXPECT_EQ(s.true_peak_db, -120.0f);
    EXPECT_EQ(s.whole_rms_db, -120.0f);
    EXPECT_EQ(s.active_rms_db, -120.0f);
    EXPECT_EQ(s.momentary_lufs, -120.0f);
    EXPECT_EQ(s.integrated_lufs, -120.0f);
    EXPECT_EQ(s.crest_factor_db, 0.0f);
    EXPECT_EQ(s.silence_ratio, 1.0f);
    EXPECT_EQ(s.spectral_frames, 0u);
    // 28 is 4 + 8 + 16, the same mask the ConfidenceReasonMask table expects for one second of
    // silence.
    EXPECT_EQ(s.confidenceReasonMask, 28u);
    EXPECT_TRUE(s.low_confidence);
    EXPECT_FALSE(hasNaN(s));
}

TEST(LiveSnapshot, ConfidenceReasonMask)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<double, double>> segments; // 1 kHz tone; -300 = silence
        int maxSeconds;
        std::uint32_t expected;
    };
    // Each expected mask is a sum of single reason bits. Comparing the cases shows which bit a
    // condition adds, for example 16 with a tone too short for a first frame, and 1 when the 30 s
    // history is exceeded.
    const Case cases[] = {
        {"silence, 1 s", {{-300.0, 1.0}}, 1200, 4u + 8u + 16u},
        {"tone, 1 s", {{-20.0, 1.0}}, 1200, 4u},
        {"tone, 0.1 s (no frame yet)", {{-20.0, 0.1}}, 1200, 4u + 16u},
        {"0.5 s tone then 4.5 s silence", {{-20.0, 0.5}, {-300.0, 4.5}}, 1200, 8u},
        {"tone past the caps, 40 s of a 30 s history", {{-20.0, 40.0}}, 30, 1u + 2u},
        {"tone, 40 s: loudness range still partial", {{-20.0, 40.0}}, 1200, 2u},
        {"tone, 65 s", {{-20.0, 65.0}}, 1200, 0u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnalyzerConfig config;
        config.maxSeconds = c.maxSeconds;
        const std::vector<float> x = toneSegments(48000.0, 1000.0, c.segments);
        const MeasurementSnapshot s = analyse(x, x, config);
        EXPECT_EQ(s.confidenceReasonMask, c.expected);
        EXPECT_EQ(s.low_confidence, c.expected != 0u);
        EXPECT_FALSE(hasNaN(s));
    }
}

TEST(LiveSnapshot, ValidityFlagsOfTypicalSignals)
{
    // A stereo harmonic tone with a noise bed, mono noise, and a quiet tone.
    const double fs = 48000.0;
    // 4 s of a 220 Hz tone at -12 dBFS with a -50 dBFS noise bed on the left; independent -30 dBFS
    // noise on the right.
    std::vector<float> tone = toneSegments(fs, 220.0, {{-12.0, 4.0}});
    const std::vector<float> bed = noise(tone.size(), dbToGain(-50.0), 9);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] += bed[i];
    const std::vector<float> other = noise(tone.size(), dbToGain(-30.0), 10);

    StreamingAnalyzer stereo;
    stereo.prepare(fs, 2, AnalyzerConfig());
    feedStereo(stereo, tone, other);
    const std::uint64_t m = validityMask(stereo.liveSnapshot);
    for (const MetricValidityBit bit : {ValidLevel, ValidTruePeak, ValidLoudness, ValidBands, ValidDynamics,
                                        ValidStereo, ValidSpectralFlatness, ValidSibilance, ValidPitch, ValidThd,
                                        ValidPerBandCorrelation})
        EXPECT_NE(m & bit, 0u) << validityBitName(validityBitIndex(bit));
    EXPECT_EQ(m & ValidLra, 0u);            // 4 s: too few short-term values
    EXPECT_EQ(m & ValidSpectralSlope, 0u);  // one 1/6-octave band holds over 85 % of the energy

    StreamingAnalyzer mono;
    mono.prepare(fs, 1, AnalyzerConfig());
    // One channel and a null second pointer. With no second channel, the correlations are expected
    // to read 1 and the stereo and pitch bits to stay clear.
    feed(mono, other, nullptr, 1, 512);
    const MeasurementSnapshot& s = mono.liveSnapshot;
    EXPECT_FALSE(flag(s, ValidStereo));
    EXPECT_FALSE(flag(s, ValidPitch));
    EXPECT_EQ(s.stereo_correlation, 1.0f);
    for (const float c : s.band_correlation)
        EXPECT_EQ(c, 1.0f);
}

TEST(LiveSnapshot, ClippingThresholds)
{
    struct Case
    {
        double peakDb;
        bool clipping;
        bool truePeakClip;
    };
    // The cases bracket both thresholds: sample clipping switches on between -0.31 and -0.29 dBFS,
    // and true-peak clipping between -1.1 and -0.9 dBFS.
    const Case cases[] = {{-0.31, false, true}, {-0.29, true, true}, {-1.1, false, false}, {-0.9, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.peakDb);
        // A constant level: sample peak and true peak agree.
        const std::vector<float> x(9600, static_cast<float>(dbToGain(c.peakDb)));
        const MeasurementSnapshot s = analyse(x, x);
        EXPECT_NEAR(s.sample_peak_db, c.peakDb, 1e-4);
        EXPECT_GE(s.true_peak_db, s.sample_peak_db);
        EXPECT_EQ(s.clipping, c.clipping);
        EXPECT_EQ(s.true_peak_clip, c.truePeakClip);
    }
}

TEST(LiveSnapshot, NoiseFloorRule)
{
    // Ten or more 100 ms blocks of constant level: the 10th percentile is the
    // floor when the levels spread at least 12 dB and the 10th percentile lies
    // at least 6 dB below the median.
    struct Case
    {
        const char* name;
        std::vector<double> levels; // one 100 ms block each
        bool valid;
        double floor;
    };
    // Traced through the rule: in "exactly 6 dB" the ranks 1, 5 and 9 of ten blocks give -50, -44
    // and -30, so the spread is 20 and the gap is 6, which is valid. In "spread 11.9 dB", rank 9
    // is -38.1, 0.1 dB short of 12.
    const Case cases[] = {
        {"exactly 6 dB below the median", {-50, -50, -44, -44, -44, -40, -30, -30, -30, -30}, true, -50.0},
        {"5.9 dB below the median", {-50, -50, -44.1, -44.1, -44.1, -40, -30, -30, -30, -30}, false, 0.0},
        {"10 dB below the median", {-60, -60, -50, -50, -50, -45, -30, -30, -30, -30}, true, -60.0},
        {"spread 11.9 dB", {-50, -50, -44, -44, -44, -44, -40, -40, -38.1, -38.1}, false, 0.0},
        {"spread 12 dB", {-50, -50, -44, -44, -44, -44, -40, -40, -38, -38}, true, -50.0},
        {"nine blocks", {-50, -50, -44, -44, -44, -40, -30, -30, -30}, false, 0.0},
        {"steady level", {-30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30}, false, 0.0},
        {"silence counts at -120", {-120, -120, -40, -40, -40, -40, -40, -30, -30, -30}, true, -120.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<float> x;
        for (const double level : c.levels)
            x.insert(x.end(), 4800, level <= -120.0 ? 0.0f : static_cast<float>(dbToGain(level)));
        const MeasurementSnapshot s = analyse(x, x);
        EXPECT_EQ(flag(s, ValidNoiseFloor), c.valid);
        if (c.valid)
        {
            EXPECT_NEAR(s.noise_floor_db, c.floor, 1e-4);
        }
        else
        {
            // When the rule fails, the floor reads -120, not the 10th percentile.
            EXPECT_EQ(s.noise_floor_db, -120.0f);
        }
    }
}

TEST(LiveSnapshot, LiveMetersFollowTheAudioPastTheSeriesCaps)
{
    // The history holds 30 s (plus 3.2 s); after 40 s of a steady tone the
    // level steps up 10 dB. The statistics keep describing the stored part
    // (and say so with the truncated reason) while the live momentary and
    // short-term values follow the step.
    AnalyzerConfig config;
    // A 30 s cap is used so that the test passes the cap quickly, instead of running through the
    // 20-minute default.
    config.maxSeconds = 30;
    StreamingAnalyzer a;
    a.prepare(48000.0, 2, config);
    const std::vector<float> before = toneSegments(48000.0, 1000.0, {{-23.0, 40.0}});
    feedStereo(a, before, before, 512);
    EXPECT_NEAR(a.liveSnapshot.momentary_lufs, -23.0, 0.05);
    EXPECT_NEAR(a.liveSnapshot.short_term_lufs, -23.0, 0.05);
    // After 40 s the momentary series is full at blockCap and stops growing.
    EXPECT_EQ(a.momentarySeries.size(), a.blockCap);
    EXPECT_NE(a.liveSnapshot.confidenceReasonMask & ConfidenceReason::truncated, 0u);

    const std::vector<float> after = toneSegments(48000.0, 1000.0, {{-13.0, 1.0}});
    feedStereo(a, after, after, 512);
    EXPECT_NEAR(a.liveSnapshot.momentary_lufs, -13.0, 0.05);
    // 2 s at -23 and 1 s at -13 average in energy to about -17 LUFS, well above the -22 bound.
    EXPECT_GT(a.liveSnapshot.short_term_lufs, -23.0 + 1.0); // one second into the 3 s window
    const std::vector<float> more = toneSegments(48000.0, 1000.0, {{-13.0, 3.0}});
    feedStereo(a, more, more, 512);
    EXPECT_NEAR(a.liveSnapshot.momentary_lufs, -13.0, 0.05);
    EXPECT_NEAR(a.liveSnapshot.short_term_lufs, -13.0, 0.05);
    // The integrated value stays at -23 although the last 4 s are 10 dB louder, because the stored
    // series hold only the earlier audio.
    EXPECT_NEAR(a.liveSnapshot.integrated_lufs, -23.0, 0.1);
    EXPECT_NE(a.liveSnapshot.confidenceReasonMask & ConfidenceReason::truncated, 0u);
}

TEST(LiveSnapshot, TwentyFiveMinutesThenALevelStep)
{
    // The default 20-minute history at a low rate (fast to run): 25 minutes of
    // a steady tone, then 10 dB more.
    const double fs = 4000.0;
    StreamingAnalyzer a;
    a.prepare(fs, 1, AnalyzerConfig());
    const std::vector<float> minute = toneSegments(fs, 500.0, {{-30.0, 60.0}});
    for (int i = 0; i < 25; ++i)
        feed(a, minute, nullptr, 1, 4000);
    const float steady = a.liveSnapshot.momentary_lufs;
    EXPECT_NEAR(a.liveSnapshot.short_term_lufs, steady, 0.05);
    EXPECT_NE(a.liveSnapshot.confidenceReasonMask & ConfidenceReason::truncated, 0u);

    const std::vector<float> louder = toneSegments(fs, 500.0, {{-20.0, 4.0}});
    feed(a, louder, nullptr, 1, 4000);
    // The live meters track the 10 dB step even after 25 minutes, past the truncation of the
    // history.
    EXPECT_NEAR(a.liveSnapshot.momentary_lufs, static_cast<double>(steady) + 10.0, 0.1);
    EXPECT_NEAR(a.liveSnapshot.short_term_lufs, static_cast<double>(steady) + 10.0, 0.1);
}

TEST(LiveSnapshot, RunningStatisticsEqualAFullRecomputation)
{
    // Noise whose level jumps every 0.7 s between -75 and -5 dBFS, checked
    // after every second of input against a full pass over the series.
    const double fs = 48000.0;
    StreamingAnalyzer a;
    a.prepare(fs, 2, AnalyzerConfig());
    Noise levels(1234);
    const std::size_t second = static_cast<std::size_t>(fs);
    std::vector<float> l = noise(second * 90, 1.0, 5);
    std::vector<float> r = noise(l.size(), 1.0, 6);
    float gain = 0.1f;
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        // 33600 samples is 0.7 s at 48 kHz. The gain in dB is -40 plus 35 times the generator's
        // next value.
        if (i % 33600 == 0)
            gain = static_cast<float>(dbToGain(-40.0 + 35.0 * static_cast<double>(levels.next())));
        l[i] *= gain;
        r[i] *= gain;
    }
    for (std::size_t pos = 0; pos < l.size(); pos += second)
    {
        const std::vector<float> cl(l.begin() + static_cast<std::ptrdiff_t>(pos),
                                    l.begin() + static_cast<std::ptrdiff_t>(pos + second));
        const std::vector<float> cr(r.begin() + static_cast<std::ptrdiff_t>(pos),
                                    r.begin() + static_cast<std::ptrdiff_t>(pos + second));
        // One second at a time in 1024-sample blocks, with the full recomputation checked after
        // each second.
        feedStereo(a, cl, cr, 1024);
        SCOPED_TRACE(testing::Message() << "after " << (pos / second + 1) << " s");
        expectMatchesReference(a);
    }
    EXPECT_TRUE(flag(a.liveSnapshot, ValidLra));
    EXPECT_TRUE(flag(a.liveSnapshot, ValidNoiseFloor));
}

TEST(LiveSnapshot, RunningStatisticsWhereTheGatesSplitABin)
{
    // Series written directly: dense values around both relative gates, so
    // the gate's own histogram bin holds values on both sides of it. Appended
    // in steps with a refresh after each, then once more after a reset.
    StreamingAnalyzer a;
    a.prepare(48000.0, 2, AnalyzerConfig());
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "first capture" : "after reset");
        Noise g(77u + static_cast<std::uint64_t>(round));
        for (int step = 0; step < 10; ++step)
        {
            for (int i = 0; i < 1000; ++i)
            {
                // The series are written directly, bypassing process. Momentary values are spread
                // over 15 dB around -30 and short-term values over 12 dB around -25, so many
                // values fall near each relative gate.
                a.momentarySeries.push_back(static_cast<float>(-30.0 + 15.0 * static_cast<double>(g.next())));
                a.blockPower.push_back(std::pow(10.0, (-50.0 + 30.0 * static_cast<double>(g.next())) / 10.0));
                a.crestSeries.push_back(static_cast<float>(8.0 + 3.0 * static_cast<double>(g.next())));
            }
            for (int i = 0; i < 100; ++i)
                a.shortTermSeries.push_back(static_cast<float>(-25.0 + 12.0 * static_cast<double>(g.next())));
            // Counts 1000 blocks of 4800 samples, matching the 1000 values appended to each
            // per-block series.
            a.samplesFed += 4800 * 1000;
            a.refreshLiveSnapshot();
            expectMatchesReference(a);
        }
        // The second round uses a new seed after reset; it passes only if reset also clears the
        // running sums and histograms behind the series.
        a.reset(CaptureMetadata{});
    }
}

TEST(LiveSnapshot, ResetStartsTheRecordAfresh)
{
    // Two captures on one analyzer give the same record as a fresh analyzer
    // fed only the second capture.
    const double fs = 48000.0;
    const std::vector<float> first = toneSegments(fs, 440.0, {{-10.0, 12.0}});
    std::vector<float> second = noise(static_cast<std::size_t>(fs * 35), dbToGain(-25.0), 3);
    const std::vector<float> tone = toneSegments(fs, 300.0, {{-30.0, 35.0}});
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] += tone[i];

    StreamingAnalyzer reused;
    reused.prepare(fs, 2, AnalyzerConfig());
    feedStereo(reused, first, first);
    CaptureMetadata meta;
    // The metadata passed to reset is what the record must carry afterwards, not anything left
    // over from the first capture.
    meta.sourceId = "reader-slot-3";
    meta.sourceKind = SourceKind::ReaderChannel;
    meta.transportStartSample = 1000;
    reused.reset(meta);
    feedStereo(reused, second, second);

    StreamingAnalyzer fresh;
    fresh.prepare(fs, 2, AnalyzerConfig());
    fresh.reset(meta);
    feedStereo(fresh, second, second);

    const MeasurementSnapshot& x = reused.liveSnapshot;
    const MeasurementSnapshot& y = fresh.liveSnapshot;
    EXPECT_EQ(validityMask(x), validityMask(y));
    EXPECT_EQ(x.sourceId, "reader-slot-3");
    // The end sample is the start given in reset plus the samples fed since, so the 12 s of the
    // first capture do not count.
    EXPECT_EQ(x.transportEndSample, 1000 + static_cast<std::int64_t>(second.size()));
    EXPECT_EQ(x.integrated_lufs, y.integrated_lufs);
    EXPECT_EQ(x.lra, y.lra);
    EXPECT_EQ(x.noise_floor_db, y.noise_floor_db);
    EXPECT_EQ(x.momentary_lufs, y.momentary_lufs);
    EXPECT_EQ(x.short_term_lufs, y.short_term_lufs);
    EXPECT_EQ(x.dynamic_range_variance, y.dynamic_range_variance);
    EXPECT_EQ(x.pitch_hz, y.pitch_hz);
    EXPECT_EQ(x.resonance1_hz, y.resonance1_hz);
    EXPECT_EQ(x.spectral_slope_db_per_oct, y.spectral_slope_db_per_oct);
    for (int i = 0; i < kNumBands; ++i)
    {
        EXPECT_EQ(x.band_fraction[i], y.band_fraction[i]);
        EXPECT_EQ(x.band_db[i], y.band_db[i]);
    }
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(x.signal_fingerprint[i], y.signal_fingerprint[i]);
    EXPECT_EQ(x.confidenceReasonMask, y.confidenceReasonMask);
}

TEST(LiveSnapshot, FlatSpectrumWithARaisedBinGivesTheResonance)
{
    // The live record passes the analyzer's own spectrum through
    // selectResonances: a flat average spectrum written directly with bin 171
    // 10 dB up reports it; 7 dB up reports none.
    for (const double db : {10.0, 7.0})
    {
        SCOPED_TRACE(db);
        StreamingAnalyzer a;
        a.prepare(48000.0, 2, AnalyzerConfig());
        // A flat spectrum with every bin at the same value. The raised bin is multiplied by
        // 10^(dB/10), so 10 dB makes it ten times its neighbours.
        std::fill(a.spectrumSum.begin(), a.spectrumSum.end(), 2.0);
        a.spectrumSum[171] = 2.0 * std::pow(10.0, db / 10.0);
        // Two frames and 16384 samples are set by hand so that refreshLiveSnapshot treats the
        // spectrum sums as real analysis.
        a.frameCount = 2;
        a.samplesFed = 16384;
        a.refreshLiveSnapshot();
        const MeasurementSnapshot& s = a.liveSnapshot;
        EXPECT_EQ(flag(s, ValidResonance), db > 8.0);
        EXPECT_FALSE(flag(s, ValidResonance2));
        if (db > 8.0)
        {
            // 1001.953125 equals 171 × 48000 / 8192, and the expected Q of 85.5 is half of 171.
            EXPECT_NEAR(s.resonance1_hz, 1001.953125, 1e-3);
            EXPECT_NEAR(s.resonance1_db, 10.0, 1e-4);
            EXPECT_NEAR(s.resonance1_q, 85.5, 1e-3);
        }
        else
        {
            EXPECT_EQ(s.resonance1_hz, 0.0f);
        }
    }
}

TEST(LiveSnapshot, LoudnessRangeFromThe28thAndWholeFromThe58thShortTermValue)
{
    // One short-term value per second from 3 s on: the 28th arrives at 30 s,
    // the 58th at 60 s (block ends at exact multiples of 100 ms).
    StreamingAnalyzer a;
    a.prepare(48000.0, 2, AnalyzerConfig());
    const std::vector<float> x = toneSegments(48000.0, 1000.0, {{-20.0, 60.0}});
    // Feeds from pos up to the sample at the given time in one process call, so the counts can be
    // checked exactly at 100 ms block ends.
    const auto feedUntil = [&](double seconds, std::size_t& pos) {
        const auto end = static_cast<std::size_t>(std::llround(seconds * 48000.0));
        const float* ch[2] = {x.data() + pos, x.data() + pos};
        a.process(ch, 2, static_cast<int>(end - pos));
        pos = end;
    };
    std::size_t pos = 0;
    // With the first short-term value at 3 s and one each second after, 29.95 s holds 27 values,
    // and the value at 30 s is the 28th (30 - 3 + 1).
    feedUntil(29.95, pos);
    EXPECT_EQ(a.shortTermSeries.size(), 27u);
    EXPECT_FALSE(hasValidity(a.liveSnapshot.validity, ValidLra));
    feedUntil(30.0, pos);
    EXPECT_TRUE(hasValidity(a.liveSnapshot.validity, ValidLra));
    EXPECT_NE(a.liveSnapshot.confidenceReasonMask & ConfidenceReason::lraPartial, 0u);
    feedUntil(59.95, pos);
    EXPECT_NE(a.liveSnapshot.confidenceReasonMask & ConfidenceReason::lraPartial, 0u);
    feedUntil(60.0, pos);
    EXPECT_EQ(a.shortTermSeries.size(), 58u);
    EXPECT_EQ(a.liveSnapshot.confidenceReasonMask & ConfidenceReason::lraPartial, 0u);
    // A steady tone gives nearly equal short-term values, so the range is close to 0.
    EXPECT_NEAR(a.liveSnapshot.lra, 0.0, 0.1);
}

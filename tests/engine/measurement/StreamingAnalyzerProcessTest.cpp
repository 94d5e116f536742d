/*
 * Checks the analyzer's per-sample processing from several sides: chunk size must not change any
 * result, non-finite or subnormal input must not poison state, invalid `process` calls must be
 * ignored, null channel pointers follow fixed rules, and whole-capture sums must match worked
 * values. `makeProgramme` builds stereo material with bursts, a tone and a silent gap. `record`
 * copies the live snapshot into a zeroed `RealtimeSnapshot` so that two records can be compared
 * byte for byte. `allFinite` and `isSubnormal` inspect the copied record and the analyzer's
 * internal filter and envelope state.
 */
#include "engine/measurement/StreamingAnalyzer.h"
#include "tests/engine/measurement/AnalyzerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace nemro::measurement_v2;
using namespace nemro::measurement_v2::testing_support;

namespace {

// A few seconds of varied stereo material: noise bursts with decays, a
// tone, silence and a loud passage.
void makeProgramme(double fs, double seconds, std::vector<float>& left, std::vector<float>& right)
{
    // The vectors are assigned, not appended to, so calling this again with filled vectors gives
    // the same length and content.
    const auto n = static_cast<std::size_t>(seconds * fs);
    left.assign(n, 0.0f);
    right.assign(n, 0.0f);
    Noise g(7);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / fs;
        // `beat` is the position inside a 0.5 s cycle. The envelope ramps linearly over 5 ms, then
        // decays with an 80 ms constant: at beat 0.0025 env is 0.5, and at beat 0.085 it is
        // exp(-1), about 0.37.
        const double beat = std::fmod(t, 0.5);
        const double env = beat < 0.005 ? beat / 0.005 : std::exp(-(beat - 0.005) / 0.08);
        const double tone = 0.2 * std::sin(2.0 * kTestPi * 220.0 * t);
        // Zeroes both channels between 1.6 s and 2.1 s, giving a silent stretch in the middle of
        // the programme.
        const double quiet = (t > 1.6 && t < 2.1) ? 0.0 : 1.0;
        // Left and right each take their own noise draw from the one generator, and the tone
        // enters right at -0.5 times its left value, so the channels are only partly correlated.
        left[i] = static_cast<float>(quiet * (0.6 * env * static_cast<double>(g.next()) + tone));
        right[i] = static_cast<float>(quiet * (0.4 * env * static_cast<double>(g.next()) - 0.5 * tone));
    }
}

RealtimeSnapshot record(const StreamingAnalyzer& a)
{
    RealtimeSnapshot r;
    // Zeroing the whole object first makes the padding bytes identical in every record, which the
    // `memcmp` comparisons depend on.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    copyToRealtime(a.liveSnapshot, r);
    return r;
}

// Returns false at the first non-finite value found in the listed floats, then in each array;
// `sample_rate` is checked last.
bool allFinite(const RealtimeSnapshot& r)
{
    // every float field of the record, checked by name
    const float values[] = {r.duration_sec, r.sample_peak_db, r.true_peak_db, r.active_rms_db, r.whole_rms_db,
                            r.momentary_lufs, r.short_term_lufs, r.integrated_lufs, r.lra,
                            r.short_term_level_range, r.loudest_short_term_lufs, r.quietest_short_term_lufs,
                            r.crest_factor_db, r.dynamic_range_variance, r.transient_index_db, r.attack_time_ms,
                            r.decay_time_ms, r.last_attack_ms, r.last_decay_ms, r.transient_hold_db,
                            r.spectral_slope_db_per_oct, r.spectral_flatness, r.sibilance_ratio,
                            r.noise_floor_db, r.silence_ratio, r.stereo_correlation, r.stereo_width,
                            r.lr_imbalance_db, r.mono_fold_loss_db, r.dc_offset, r.pitch_hz,
                            r.pitch_confidence, r.pitch_stability_cents, r.pitch_coverage, r.thd_percent,
                            r.odd_even_ratio, r.resonance1_hz, r.resonance1_db, r.resonance1_q,
                            r.resonance2_hz, r.resonance2_db, r.resonance2_q, r.wetness_tail_db};
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    for (float v : r.band_fraction)
        if (!std::isfinite(v))
            return false;
    for (float v : r.band_db)
        if (!std::isfinite(v))
            return false;
    for (float v : r.band_correlation)
        if (!std::isfinite(v))
            return false;
    for (float v : r.signal_fingerprint)
        if (!std::isfinite(v))
            return false;
    return std::isfinite(r.sample_rate);
}

bool isSubnormal(double v)
{
    // Zero and normal values both return false; only values in the subnormal range return true.
    return std::fpclassify(v) == FP_SUBNORMAL;
}

} // namespace

// Positions are counted in samples since reset, so the host's block size
// cannot change any record or accumulator.
TEST(StreamingAnalyzerProcess, BlockSizeDoesNotChangeTheRecords)
{
    const double fs = 48000.0;
    std::vector<float> left, right;
    makeProgramme(fs, 3.3, left, right);

    StreamingAnalyzer reference;
    reference.prepare(fs, 2, AnalyzerConfig());
    // The reference takes the whole programme as one chunk (`left.size()`). At 3.3 s it passes the
    // 30th 100 ms block, so the short-term series asserted next is not empty.
    feedStereo(reference, left, right, left.size());
    const RealtimeSnapshot expected = record(reference);
    ASSERT_GT(reference.attackCount, 0);
    ASSERT_FALSE(reference.shortTermSeries.empty());

    // 4801 does not divide the 4800-sample block, so chunk edges fall at a different point inside
    // each block; 1 feeds sample by sample.
    for (std::size_t block : {std::size_t{1}, std::size_t{64}, std::size_t{512}, std::size_t{4801}})
    {
        StreamingAnalyzer a;
        a.prepare(fs, 2, AnalyzerConfig());
        feedStereo(a, left, right, block);
        const RealtimeSnapshot got = record(a);
        // `memcmp` demands bit-identical records, not just close values.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "block " << block;
        EXPECT_EQ(a.momentarySeries, reference.momentarySeries) << "block " << block;
        EXPECT_EQ(a.shortTermSeries, reference.shortTermSeries) << "block " << block;
        EXPECT_EQ(a.transientSeries, reference.transientSeries) << "block " << block;
        EXPECT_EQ(a.attackSeries, reference.attackSeries) << "block " << block;
        EXPECT_EQ(a.decaySeries, reference.decaySeries) << "block " << block;
        EXPECT_EQ(a.spectrumSum, reference.spectrumSum) << "block " << block;
        EXPECT_EQ(a.truePeak, reference.truePeak) << "block " << block;
        EXPECT_EQ(a.sumLR, reference.sumLR) << "block " << block;
    }
}

// NaN, infinities and denormals never reach a record as NaN; the analyzer
// keeps measuring the good audio that follows, and its decaying state never
// turns subnormal (which would make it slow).
TEST(StreamingAnalyzerProcess, NonFiniteAndDenormalInputIsHarmless)
{
    const double fs = 48000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // `denorm_min` times 7 is still subnormal.
    const float denormal = std::numeric_limits<float>::denorm_min() * 7.0f;

    struct Case
    {
        const char* name;
        float bad;
    };
    // 3.0e38 is finite but lies near the float maximum.
    const Case cases[] = {{"nan", nan}, {"+inf", inf}, {"-inf", -inf}, {"denormal", denormal}, {"huge", 3.0e38f}};
    for (const Case& c : cases)
    {
        StreamingAnalyzer a;
        a.prepare(fs, 2, AnalyzerConfig());
        std::vector<float> left = sine(fs, 997.0, dbToGain(-23.0), 5.0);
        std::vector<float> right = left;
        // a burst of bad samples in the first second, on one or both channels
        for (std::size_t i = 4000; i < 4400; ++i)
        {
            left[i] = c.bad;
            if (i % 2 == 0)
                right[i] = c.bad;
        }
        feedStereo(a, left, right, 256);
        const RealtimeSnapshot r = record(a);
        EXPECT_TRUE(allFinite(r)) << c.name;
        // Checks internal state as well as the record: the power sum and one state of each filter
        // set must stay finite after the burst.
        EXPECT_TRUE(std::isfinite(a.powerSum) && std::isfinite(a.kShelf[0].z1) && std::isfinite(a.kHighPass[1].z2))
            << c.name;
        // four seconds after the burst the loudness reads the tone again
        EXPECT_NEAR(r.momentary_lufs, -23.0, 0.05) << c.name;
        EXPECT_NEAR(r.short_term_lufs, -23.0, 0.05) << c.name;
    }

    // denormal-only input followed by a long silence: no state is subnormal
    StreamingAnalyzer a;
    a.prepare(fs, 2, AnalyzerConfig());
    // Half a second of a loud 100 Hz tone first fills the envelopes and filter states, so the test
    // sees them decay.
    const std::vector<float> loud = sine(fs, 100.0, 0.9, 0.5);
    feedStereo(a, loud, loud);
    // Twenty seconds of input at the size of a subnormal, with alternating sign, keeps the input
    // from ever being exactly zero.
    std::vector<float> tiny(static_cast<std::size_t>(fs * 20), denormal);
    for (std::size_t i = 0; i < tiny.size(); i += 2)
        tiny[i] = -denormal;
    feedStereo(a, tiny, tiny);
    for (const auto* f : {&a.kShelf[0], &a.kShelf[1], &a.kHighPass[0], &a.kHighPass[1]})
    {
        EXPECT_FALSE(isSubnormal(f->z1));
        EXPECT_FALSE(isSubnormal(f->z2));
    }
    // The envelope, floor and tail states decay too and are checked the same way as the filter
    // states.
    for (double v : {a.fastEnvelope, a.slowEnvelope, a.holdEnvelope, a.fastFloor, a.holdFloor, a.tailLevel})
        EXPECT_FALSE(isSubnormal(v));
    EXPECT_TRUE(allFinite(record(a)));
}

TEST(StreamingAnalyzerProcess, ZeroLengthAndEmptyCallsChangeNothing)
{
    StreamingAnalyzer a;
    a.prepare(48000.0, 2, AnalyzerConfig());
    const std::vector<float> tone = sine(48000.0, 440.0, 0.5, 0.5);
    feedStereo(a, tone, tone);
    const RealtimeSnapshot before = record(a);
    // Stored so the test can show that rejected calls do not advance the sample position.
    const std::int64_t fed = a.samplesFed;

    const float* ptrs[2] = {tone.data(), tone.data()};
    // A zero count, a negative count, zero channels and a null pointer array are each expected to
    // leave the analyzer untouched.
    a.process(ptrs, 2, 0);
    a.process(ptrs, 2, -5);
    a.process(ptrs, 0, 64);
    a.process(nullptr, 2, 64);
    EXPECT_EQ(a.samplesFed, fed);
    const RealtimeSnapshot after = record(a);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    // an unprepared analyzer ignores audio
    StreamingAnalyzer idle;
    // This analyzer was never prepared, so `process` is expected to do nothing.
    idle.process(ptrs, 2, 64);
    EXPECT_EQ(idle.samplesFed, 0);
    EXPECT_FALSE(idle.isPrepared());
}

// A null second channel repeats the first: no stereo flag, but both filter
// sets run, so the level is that of the channel doubled. A null first channel
// reads as silence.
TEST(StreamingAnalyzerProcess, NullChannelPointers)
{
    const double fs = 48000.0;
    const std::vector<float> tone = sine(fs, 997.0, dbToGain(-23.0), 1.0);

    StreamingAnalyzer nullSecond;
    nullSecond.prepare(fs, 2, AnalyzerConfig());
    // Prepared for two channels, but fed with a null right pointer.
    feed(nullSecond, tone, nullptr, 2, 512);
    EXPECT_FALSE(nullSecond.secondChannelSeen);
    EXPECT_EQ(nullSecond.liveSnapshot.num_channels, 2);
    EXPECT_NEAR(nullSecond.liveSnapshot.momentary_lufs, -23.0, 0.05);
    // Exact equality holds because the null right channel is read as a copy of left.
    EXPECT_DOUBLE_EQ(nullSecond.sumLR, nullSecond.sumLL);

    StreamingAnalyzer stereo;
    stereo.prepare(fs, 2, AnalyzerConfig());
    feedStereo(stereo, tone, tone);
    EXPECT_TRUE(stereo.secondChannelSeen);
    // Exact float equality: a null second channel gives the same loudness as a real duplicate of
    // the first.
    EXPECT_EQ(stereo.liveSnapshot.momentary_lufs, nullSecond.liveSnapshot.momentary_lufs);

    StreamingAnalyzer mono;
    mono.prepare(fs, 1, AnalyzerConfig());
    feed(mono, tone, nullptr, 1, 512);
    EXPECT_FALSE(mono.secondChannelSeen);
    EXPECT_EQ(mono.liveSnapshot.num_channels, 1);
    EXPECT_NEAR(mono.liveSnapshot.momentary_lufs, -26.01, 0.05);
    EXPECT_DOUBLE_EQ(mono.sumLR, mono.sumLL); // R reads as L
    EXPECT_FALSE(hasValidity(mono.liveSnapshot.validity, ValidStereo));
    EXPECT_TRUE(hasValidity(stereo.liveSnapshot.validity, ValidStereo));

    StreamingAnalyzer nullFirst;
    nullFirst.prepare(fs, 2, AnalyzerConfig());
    const std::vector<float> silence(tone.size(), 0.0f);
    // 48000 samples in 512-sample chunks: 93 full chunks, then a last chunk of 384.
    for (std::size_t pos = 0; pos < tone.size(); pos += 512)
    {
        const float* ptrs[2] = {nullptr, tone.data() + pos};
        nullFirst.process(ptrs, 2, static_cast<int>(std::min<std::size_t>(512, tone.size() - pos)));
    }
    // Right was non-null, so the second channel counts as seen. Left reads as silence, so `sumLL`
    // stays zero and the level matches the mono reading.
    EXPECT_TRUE(nullFirst.secondChannelSeen);
    EXPECT_EQ(nullFirst.sumLL, 0.0);
    EXPECT_NEAR(nullFirst.liveSnapshot.momentary_lufs, -26.01, 0.05);

    // more than two channels: only the first two are measured
    StreamingAnalyzer many;
    many.prepare(fs, 2, AnalyzerConfig());
    for (std::size_t pos = 0; pos < tone.size(); pos += 512)
    {
        // Four pointers for an analyzer prepared with two channels; the extra two are null.
        const float* ptrs[4] = {tone.data() + pos, tone.data() + pos, nullptr, nullptr};
        many.process(ptrs, 4, static_cast<int>(std::min<std::size_t>(512, tone.size() - pos)));
    }
    EXPECT_EQ(many.liveSnapshot.momentary_lufs, stereo.liveSnapshot.momentary_lufs);
    EXPECT_EQ(many.liveSnapshot.num_channels, 2);
}

TEST(StreamingAnalyzerProcess, WholeCaptureSumsAndBlocks)
{
    const double fs = 48000.0;
    StreamingAnalyzer a;
    a.prepare(fs, 2, AnalyzerConfig());
    // 1000-sample chunks do not line up with the 4800-sample blocks, yet exactly 10 blocks result.
    std::vector<float> left(48000, 0.5f), right(48000, -0.25f);
    feedStereo(a, left, right, 1000);
    EXPECT_EQ(a.samplesFed, 48000);
    EXPECT_EQ(a.liveSnapshot.sample_count, 48000);
    EXPECT_FLOAT_EQ(a.liveSnapshot.duration_sec, 1.0f);
    EXPECT_NEAR(a.sumL / 48000.0, 0.5, 1e-12);
    EXPECT_NEAR(a.sumR / 48000.0, -0.25, 1e-12);
    // Per sample, L·R = 0.5 × -0.25 = -0.125, mid (L+R)/2 = 0.125 and side (L-R)/2 = 0.375.
    // `powerSum` averages the two channel squares: (0.25 + 0.0625)/2 = 0.15625.
    EXPECT_NEAR(a.sumLR / 48000.0, -0.125, 1e-12);
    EXPECT_NEAR(a.sumMid2 / 48000.0, 0.125 * 0.125, 1e-12);
    EXPECT_NEAR(a.sumSide2 / 48000.0, 0.375 * 0.375, 1e-12);
    EXPECT_NEAR(a.powerSum / 48000.0, (0.25 + 0.0625) / 2.0, 1e-12);
    EXPECT_FLOAT_EQ(a.samplePeak, 0.5f);
    // 48000 samples / 4800 per block = 10 blocks.
    EXPECT_EQ(a.blockPowerK.size(), 10u);
    EXPECT_EQ(a.activeBlocks, 10);
    EXPECT_EQ(a.inactiveBlocks, 0);
    // a constant signal has a block crest of 20 log10(0.5) - 10 log10(0.15625) = 2.04 dB
    ASSERT_EQ(a.crestSeries.size(), 10u);
    EXPECT_NEAR(a.crestSeries[0], 20.0 * std::log10(0.5) - 10.0 * std::log10(0.15625), 1e-4);

    // blocks below the gate count as inactive and add no crest value
    a.reset(CaptureMetadata());
    std::vector<float> quiet(48000, 0.0005f); // -66 dBFS
    feedStereo(a, quiet, quiet, 4096);
    EXPECT_EQ(a.activeBlocks, 0);
    EXPECT_EQ(a.inactiveBlocks, 10);
    EXPECT_TRUE(a.crestSeries.empty());
}

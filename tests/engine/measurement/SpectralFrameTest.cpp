// Spectral frames: the transform, the per-frame ERB hand-off, the gate, the
// long-term band shares, slope and correlations, and the pitch search.

#include "engine/measurement/StreamingAnalyzer.h"
#include "tests/engine/measurement/AnalyzerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

using namespace nemro::measurement_v2;
using namespace nemro::measurement_v2::testing_support;

namespace {

// Records each ERB sink call: the call count, the frame index and sample position per call, the
// levels of the most recent frame, and the per-band total of power across calls.
struct SinkLog
{
    int calls = 0;
    std::vector<int> frameIndex;
    std::vector<std::int64_t> position;
    std::vector<float> last = std::vector<float>(kNumErbBands, 0.0f);
    std::vector<double> meanPower = std::vector<double>(kNumErbBands, 0.0); // summed linear power
};

// Fits the analyzer's erbSink signature, where context is the SinkLog set as erbSinkContext. The
// loop stops at count or at kNumErbBands, whichever is smaller, so a levels array of any length
// cannot write past the log's vectors.
void logSink(void* context, const float* levels, int count, int frameIndex, std::int64_t position)
{
    auto* log = static_cast<SinkLog*>(context);
    ++log->calls;
    log->frameIndex.push_back(frameIndex);
    log->position.push_back(position);
    for (int b = 0; b < count && b < kNumErbBands; ++b)
    {
        log->last[static_cast<std::size_t>(b)] = levels[b];
        // Turns a dB power level back into linear power: -10 dB adds 0.1.
        log->meanPower[static_cast<std::size_t>(b)] += std::pow(10.0, static_cast<double>(levels[b]) / 10.0);
    }
}

// Starts from the default AnalyzerConfig and changes only the frame length and the hop. The
// analyzer may adjust these values, so tests read back a.fftSize and a.hopSize.
AnalyzerConfig configWith(int fftSize, int hopSize)
{
    AnalyzerConfig c;
    c.fftSize = fftSize;
    c.hopSize = hopSize;
    return c;
}

bool flag(const StreamingAnalyzer& a, MetricValidityBit bit)
{
    return hasValidity(a.liveSnapshot.validity, bit);
}

// Pink noise (Paul Kellet's filter over white noise), about -3 dB per octave.
std::vector<float> pinkNoise(std::size_t n, double gain, std::uint64_t seed)
{
    // b0..b5 are first-order recursive filters on the white input. b6 is assigned after the sum,
    // so each sum holds the previous sample's scaled white value. Equal seeds give equal output.
    Noise white(seed);
    std::vector<float> out(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& v : out)
    {
        const double w = static_cast<double>(white.next());
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        v = static_cast<float>(gain * pink * 0.11);
    }
    return out;
}

} // namespace

TEST(SpectralFrame, TransformIsTheUnscaledForwardDftOfTheWindowedChannels)
{
    // One frame of N = 1024 with two different channels, compared with a
    // direct double-precision DFT of the windowed samples.
    const int n = 1024;
    StreamingAnalyzer a;
    // A hop equal to N means exactly N samples give one frame.
    a.prepare(48000.0, 2, configWith(n, n));
    std::vector<float> left = noise(static_cast<std::size_t>(n), 0.5, 11);
    std::vector<float> right = sine(48000.0, 1500.0, 0.4, static_cast<double>(n) / 48000.0);
    // A block of 100 samples does not divide 1024, so the frame must be assembled across blocks.
    feedStereo(a, left, right, 100);
    ASSERT_EQ(a.frameCount, 1);

    double worst = 0.0;
    double largest = 0.0;
    for (int k = 0; k <= n / 2; ++k)
    {
        std::complex<double> xl, xr;
        for (int i = 0; i < n; ++i)
        {
            // Symmetric Hann window: dividing by n - 1 makes both end samples zero.
            const double w = 0.5 - 0.5 * std::cos(2.0 * kTestPi * i / (n - 1));
            const std::complex<double> e = std::polar(1.0, -2.0 * kTestPi * k * i / n);
            xl += static_cast<double>(left[static_cast<std::size_t>(i)]) * w * e;
            xr += static_cast<double>(right[static_cast<std::size_t>(i)]) * w * e;
        }
        // The error is taken against the largest bin magnitude, so the bound does not depend on
        // the signal level.
        worst = std::max({worst, std::abs(xl - a.spectrumL[static_cast<std::size_t>(k)]),
                          std::abs(xr - a.spectrumR[static_cast<std::size_t>(k)])});
        largest = std::max({largest, std::abs(xl), std::abs(xr)});
        // The long-term sums after one frame hold this frame's powers.
        EXPECT_NEAR(a.channel1PowerSum[static_cast<std::size_t>(k)], std::norm(xl), 1e-3 * largest * largest);
        EXPECT_NEAR(a.spectrumSum[static_cast<std::size_t>(k)], (std::norm(xl) + std::norm(xr)) / 2.0,
                    1e-3 * largest * largest);
    }
    EXPECT_GT(largest, 100.0); // unscaled: a 0.4 sine peaks near 0.4 * N / 4
    EXPECT_LT(worst, 1e-4 * largest);
}

TEST(SpectralFrame, SinkCallsCarryFrameIndexAndSamplePosition)
{
    struct Case
    {
        int fftSize, hopSize;
        std::size_t samples, block;
    };
    const Case cases[] = {
        {8192, 4096, 48000, 512},  // the plug-ins' setting
        {1024, 1024, 10000, 333},  // no overlap
        {1024, 300, 5000, 1},      // short hop, sample by sample
        {2048, 5000, 9000, 4096},  // hop above N is N
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "N " << c.fftSize << " hop " << c.hopSize);
        StreamingAnalyzer a;
        SinkLog log;
        a.erbSink = logSink;
        a.erbSinkContext = &log;
        a.prepare(48000.0, 2, configWith(c.fftSize, c.hopSize));
        const std::vector<float> x = noise(c.samples, 0.3, 5);
        feedStereo(a, x, x, c.block);

        const int n = a.fftSize;
        const int hop = a.hopSize;
        // The first frame needs N samples, and each later frame needs another hop. For example,
        // 48000 samples with N 8192 and hop 4096 give 39808 / 4096 = 9 (integer division) + 1 = 10
        // frames. With 9000 samples and the hop cut to 2048, the count is 6952 / 2048 = 3 + 1 = 4.
        const int expected = static_cast<int>((static_cast<int>(c.samples) - n) / hop) + 1;
        ASSERT_EQ(log.calls, expected);
        EXPECT_EQ(a.frameCount, expected);
        EXPECT_EQ(a.liveSnapshot.spectral_frames, static_cast<std::uint32_t>(expected));
        for (int i = 0; i < log.calls; ++i)
        {
            EXPECT_EQ(log.frameIndex[static_cast<std::size_t>(i)], i + 1);
            // Frame indices count from 1, and the position is the sample count at the end of the
            // frame: N for the first frame, then N + hop, and so on.
            EXPECT_EQ(log.position[static_cast<std::size_t>(i)], static_cast<std::int64_t>(n) + i * hop);
        }
    }
}

TEST(SpectralFrame, SinkSurvivesResetAndStartsCountingAgain)
{
    StreamingAnalyzer a;
    SinkLog log;
    a.erbSink = logSink;
    a.erbSinkContext = &log;
    a.prepare(48000.0, 2, AnalyzerConfig());
    const std::vector<float> x = noise(20000, 0.3, 9);
    feedStereo(a, x, x);
    a.reset(CaptureMetadata{});
    // Clearing the log keeps only the calls made after reset.
    log = SinkLog{};
    feedStereo(a, x, x);
    // After reset the first call again reports frame 1 at position 8192, so reset clears the frame
    // and sample counters but keeps erbSink and its context.
    ASSERT_EQ(log.calls, 3);
    EXPECT_EQ(log.frameIndex.front(), 1);
    EXPECT_EQ(log.position.front(), 8192);
}

TEST(SpectralFrame, GateAdmitsAFrameAtTheGateLevelOnly)
{
    // A constant signal of amplitude g has a ring level of 20 log10(g) dB.
    struct Case
    {
        double levelDb;
        int frames;
    };
    // -60 dB passes and -60.01 dB fails, so the gate is inclusive at -60 dB. A gated frame is not
    // counted, not sent to the sink, and not used for per-band correlation.
    const Case cases[] = {{-60.0, 1}, {-60.01, 0}, {-20.0, 1}, {-120.0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.levelDb);
        StreamingAnalyzer a;
        SinkLog log;
        a.erbSink = logSink;
        a.erbSinkContext = &log;
        a.prepare(48000.0, 2, configWith(1024, 1024));
        // A constant signal makes the ring level equal to the level of each sample.
        const std::vector<float> x(1024, static_cast<float>(dbToGain(c.levelDb)));
        feedStereo(a, x, x);
        EXPECT_EQ(a.frameCount, c.frames);
        EXPECT_EQ(log.calls, c.frames);
        EXPECT_EQ(flag(a, ValidPerBandCorrelation), c.frames > 0);
    }
}

TEST(SpectralFrame, SineLandsInItsErbBand)
{
    for (const int band : {0, 1, 5, 16, 25, 33})
    {
        // The band centre is half a step past the band's lower edge on the ERB-rate scale,
        // converted back to Hz.
        const double centre = hzFromErbRate(kErbRateStart + (band + 0.5) * kErbRateStep);
        SCOPED_TRACE(testing::Message() << "band " << band << " at " << centre << " Hz");
        StreamingAnalyzer a;
        SinkLog log;
        a.erbSink = logSink;
        a.erbSinkContext = &log;
        a.prepare(48000.0, 2, AnalyzerConfig());
        const std::vector<float> x = sine(48000.0, centre, 0.5, 0.2);
        feedStereo(a, x, x);
        // 0.2 s at 48 kHz is 9600 samples, which allows only one default-size frame.
        ASSERT_EQ(log.calls, 1);
        const auto loudest = std::max_element(log.last.begin(), log.last.end()) - log.last.begin();
        EXPECT_EQ(loudest, band);
        // Neighbours two bands away hold only window leakage.
        if (band >= 2)
        {
            EXPECT_LT(log.last[static_cast<std::size_t>(band - 2)], log.last[static_cast<std::size_t>(band)] - 30.0f);
        }
        if (band <= 31)
        {
            EXPECT_LT(log.last[static_cast<std::size_t>(band + 2)], log.last[static_cast<std::size_t>(band)] - 30.0f);
        }
    }
}

TEST(SpectralFrame, BandSharesOfTones)
{
    // A tone in the middle of each named band puts nearly all of the total
    // there; band_db is the share in dB on top of the active RMS.
    const double tones[kNumBands] = {45.0, 170.0, 440.0, 1100.0, 3100.0, 6300.0, 12500.0};
    for (int band = 0; band < kNumBands; ++band)
    {
        SCOPED_TRACE(kBands[band].name);
        StreamingAnalyzer a;
        a.prepare(48000.0, 2, AnalyzerConfig());
        const std::vector<float> x = sine(48000.0, tones[band], 0.25, 1.0);
        feedStereo(a, x, x);
        ASSERT_TRUE(flag(a, ValidBands));
        // A share of 0.999 is about -0.004 dB, which fits inside the 0.01 dB tolerance below.
        EXPECT_GT(a.liveSnapshot.band_fraction[band], 0.999f);
        EXPECT_NEAR(a.liveSnapshot.band_db[band], a.liveSnapshot.active_rms_db, 0.01f);
        float sum = 0.0f;
        for (const float f : a.liveSnapshot.band_fraction)
            sum += f;
        // The band shares split the total, so they must add up to 1.
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
}

TEST(SpectralFrame, PinkNoiseSharesFollowTheBandWidthsInOctaves)
{
    StreamingAnalyzer a;
    a.prepare(48000.0, 2, AnalyzerConfig());
    const std::vector<float> l = pinkNoise(48000 * 6, 1.0, 3);
    const std::vector<float> r = pinkNoise(l.size(), 1.0, 4);
    // Different seeds make the two channels independent, which the correlation checks below rely
    // on.
    feedStereo(a, l, r, 4096);

    double octaves[kNumBands];
    double total = 0.0;
    // Pink noise carries equal power per octave, so each band's expected share is its width in
    // octaves over the total width. Each tolerance is 20% of that share.
    for (int i = 0; i < kNumBands; ++i)
        total += (octaves[i] = std::log2(kBands[i].hiHz / kBands[i].loHz));
    for (int i = 0; i < kNumBands; ++i)
    {
        SCOPED_TRACE(kBands[i].name);
        EXPECT_NEAR(a.liveSnapshot.band_fraction[i], octaves[i] / total, 0.2 * octaves[i] / total);
    }
    ASSERT_TRUE(flag(a, ValidSpectralSlope));
    EXPECT_NEAR(a.liveSnapshot.spectral_slope_db_per_oct, -3.0f, 0.5f);
    // Independent channels: the band correlations sit near 0.
    ASSERT_TRUE(flag(a, ValidPerBandCorrelation));
    for (const float c : a.liveSnapshot.band_correlation)
        EXPECT_NEAR(c, 0.0f, 0.15f);
}

TEST(SpectralFrame, WhiteNoiseIsFlatAndGivesNoPitch)
{
    StreamingAnalyzer a;
    a.prepare(48000.0, 2, AnalyzerConfig());
    const std::vector<float> x = noise(48000 * 3, 0.5, 21);
    // Both channels get the same noise, which the check that every correlation is exactly 1 relies
    // on.
    feedStereo(a, x, x);
    ASSERT_GT(a.frameCount, 20);
    EXPECT_NEAR(a.liveSnapshot.spectral_slope_db_per_oct, 0.0f, 0.3f);
    ASSERT_TRUE(flag(a, ValidSpectralFlatness));
    EXPECT_GT(a.liveSnapshot.spectral_flatness, 0.9f);
    EXPECT_EQ(a.pitchCount, 0);
    EXPECT_EQ(a.liveSnapshot.pitch_confidence, 0.0f);
    EXPECT_FALSE(flag(a, ValidPitch));
    // Identical channels: every band correlation is exactly 1.
    for (const float c : a.liveSnapshot.band_correlation)
        EXPECT_FLOAT_EQ(c, 1.0f);
}

TEST(SpectralFrame, AntiPhaseChannelsCorrelateMinusOne)
{
    StreamingAnalyzer a;
    a.prepare(48000.0, 2, AnalyzerConfig());
    std::vector<float> l = noise(48000, 0.3, 8);
    std::vector<float> r(l.size());
    // The right channel is the negated left, so every band correlation must come out at -1.
    std::transform(l.begin(), l.end(), r.begin(), [](float v) { return -v; });
    feedStereo(a, l, r);
    for (const float c : a.liveSnapshot.band_correlation)
        EXPECT_NEAR(c, -1.0f, 1e-5f);
}

TEST(SpectralFrame, PitchOfTonesAndNoise)
{
    struct Case
    {
        const char* name;
        double fundamental;
        int harmonics;       // 0: white noise
        bool expectPitch;
        double expectedThd;  // percent, -1: not checked
    };
    // Harmonic k at amplitude 1/k: THD = 100 sqrt(sum over k = 2..5 of 1/k^2).
    const double thd5 = 100.0 * std::sqrt(1.0 / 4 + 1.0 / 9 + 1.0 / 16 + 1.0 / 25);
    // thd5 is about 68.1%. The tolerance of 5% plus 0.5 points gives about ±3.9 there, and ±0.5
    // for the pure 440 Hz sine. With the default settings, the 2100 Hz sine is expected to report
    // no pitch.
    const Case cases[] = {
        {"440 Hz sine", 440.0, 1, true, 0.0},
        {"220 Hz with five harmonics", 220.0, 5, true, thd5},
        {"110 Hz with five harmonics", 110.0, 5, true, thd5},
        {"2100 Hz sine", 2100.0, 1, false, -1.0},
        {"white noise", 0.0, 0, false, -1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamingAnalyzer a;
        a.prepare(48000.0, 2, AnalyzerConfig());
        std::vector<float> x(48000 * 2, 0.0f);
        if (c.harmonics == 0)
            x = noise(x.size(), 0.3, 77);
        for (int h = 1; h <= c.harmonics; ++h)
        {
            // Harmonic h has amplitude 0.3 / h, which follows the 1/k law used for thd5.
            const std::vector<float> part = sine(48000.0, c.fundamental * h, 0.3 / h, 2.0, 0.3 * h);
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] += part[i];
        }
        feedStereo(a, x, x);
        const MeasurementSnapshot& s = a.liveSnapshot;
        ASSERT_GT(a.frameCount, 10);
        if (c.expectPitch)
        {
            ASSERT_TRUE(flag(a, ValidPitch));
            EXPECT_NEAR(s.pitch_hz, c.fundamental, 1.0);
            EXPECT_GE(s.pitch_confidence, 0.6f);
            EXPECT_LE(s.pitch_confidence, 1.0f);
            EXPECT_FLOAT_EQ(s.pitch_coverage, 1.0f);
            EXPECT_LT(s.pitch_stability_cents, 5.0f);
            ASSERT_TRUE(flag(a, ValidThd));
            EXPECT_NEAR(s.thd_percent, c.expectedThd, 0.05 * c.expectedThd + 0.5);
        }
        else
        {
            EXPECT_EQ(a.pitchCount, 0);
            EXPECT_TRUE(a.pitchSeries.empty());
            EXPECT_TRUE(a.thdSeries.empty());
            EXPECT_FALSE(flag(a, ValidPitch));
            EXPECT_FALSE(flag(a, ValidThd));
            EXPECT_EQ(s.pitch_hz, 0.0f);
            EXPECT_EQ(s.pitch_confidence, 0.0f);
        }
    }
}

TEST(SpectralFrame, OddEvenRatioOfAHarmonicTone)
{
    // Odd harmonics only (a square-like tone): the even energy is window
    // leakage, so the ratio hits its ceiling of 20; equal odd and even
    // harmonics give about 1.
    struct Case
    {
        std::vector<double> amplitudes; // harmonics 1..5
        double expected;
        double tolerance;
    };
    const Case cases[] = {
        {{1.0, 0.0, 1.0 / 3, 0.0, 1.0 / 5}, 20.0, 0.01},
        {{1.0, 0.3, 0.3, 0.3, 0.3}, 1.0, 0.05},
    };
    for (const Case& c : cases)
    {
        StreamingAnalyzer a;
        a.prepare(48000.0, 1, AnalyzerConfig());
        std::vector<float> x(48000, 0.0f);
        for (std::size_t h = 0; h < c.amplitudes.size(); ++h)
        {
            // Index h holds harmonic h + 1 of 330 Hz, scaled by 0.2.
            const std::vector<float> part = sine(48000.0, 330.0 * static_cast<double>(h + 1), 0.2 * c.amplitudes[h], 1.0);
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] += part[i];
        }
        // The analyzer was prepared with one channel, so no second channel is passed.
        feed(a, x, nullptr, 1, 512);
        ASSERT_TRUE(flag(a, ValidThd));
        EXPECT_NEAR(a.liveSnapshot.odd_even_ratio, c.expected, c.tolerance);
    }
}

TEST(SpectralFrame, PitchSettingsOutsideTheSpectrumAreHarmless)
{
    struct Case
    {
        float minHz, maxHz;
    };
    // The cases are a range above the Nyquist frequency, a maximum far above it, NaN limits, and
    // an inverted range with min above max.
    const Case cases[] = {{1e9f, 2e9f}, {45.0f, 1e12f}, {std::nanf(""), std::nanf("")}, {3000.0f, 100.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.minHz << " .. " << c.maxHz);
        AnalyzerConfig config;
        config.pitchMinHz = c.minHz;
        config.pitchMaxHz = c.maxHz;
        StreamingAnalyzer a;
        a.prepare(48000.0, 2, config);
        const std::vector<float> x = sine(48000.0, 440.0, 0.3, 0.5);
        feedStereo(a, x, x);
        EXPECT_GT(a.frameCount, 0);
        // Frames still run, and pitch_hz must come out as a number, not NaN.
        EXPECT_FALSE(std::isnan(a.liveSnapshot.pitch_hz));
        // c.minHz == c.minHz is false only for NaN, so this test covers NaN limits as well as any
        // minimum above the 440 Hz tone.
        if (c.minHz > 440.0f || !(c.minHz == c.minHz))
        {
            EXPECT_EQ(a.pitchCount, 0);
        }
    }
}

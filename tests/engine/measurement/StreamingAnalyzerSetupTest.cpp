/*
 * Tests the setup half of StreamingAnalyzer. designKWeighting is checked against an exact
 * coefficient table and against a frequency response computed by responseDb, and
 * designKWeightingBilinear is checked against that table at 48 kHz. prepare is checked for how it
 * normalises rate, channel count, FFT size and hop size, and for how it pre-sizes its series,
 * windows and tables. reset is checked for emptying state while keeping capacity, the ERB sink and
 * the capture metadata. The tests read and write the analyzer's public fields directly.
 */
#include "engine/measurement/StreamingAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace nemro::measurement_v2;

namespace {

// Evaluates H(z) on the unit circle with z1 = e^{-jω}, taking a0 as 1, and returns the magnitude
// in dB. At hz = fs/4, z1 = -j and z2 = -1.
double responseDb(const StreamingAnalyzer::Biquad& f, double hz, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * 3.14159265358979323846 * hz / fs);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

// The two stages are in cascade, so their gains multiply and their dB values add.
double kGainDb(double hz, double fs)
{
    StreamingAnalyzer::Biquad shelf, highPass;
    StreamingAnalyzer::designKWeighting(fs, shelf, highPass);
    return responseDb(shelf, hz, fs) + responseDb(highPass, hz, fs);
}

} // namespace

TEST(StreamingAnalyzerSetup, FortyEightKilohertzUsesTheStandardTableExactly)
{
    // Rates of 47999.5 and 48000.9 get the same table as 48000, so designKWeighting treats these
    // near-48k rates as exactly 48 kHz.
    for (double fs : {48000.0, 47999.5, 48000.9})
    {
        StreamingAnalyzer::Biquad shelf, highPass;
        StreamingAnalyzer::designKWeighting(fs, shelf, highPass);
        // The comparison is exact, so the values must be copied from the table rather than
        // computed.
        EXPECT_EQ(shelf.b0, 1.53512485958697) << fs;
        EXPECT_EQ(shelf.b1, -2.69169618940638);
        EXPECT_EQ(shelf.b2, 1.19839281085285);
        EXPECT_EQ(shelf.a1, -1.69065929318241);
        EXPECT_EQ(shelf.a2, 0.73248077421585);
        EXPECT_EQ(highPass.b0, 1.0);
        EXPECT_EQ(highPass.b1, -2.0);
        EXPECT_EQ(highPass.b2, 1.0);
        EXPECT_EQ(highPass.a1, -1.99004745483398);
        EXPECT_EQ(highPass.a2, 0.99007225036621);
    }
}

TEST(StreamingAnalyzerSetup, BilinearDesignReproducesTheStandardTableAt48k)
{
    // In both arrays, index 0 is the shelf and index 1 is the high-pass.
    StreamingAnalyzer::Biquad table[2], bilinear[2];
    StreamingAnalyzer::designKWeighting(48000.0, table[0], table[1]);
    StreamingAnalyzer::designKWeightingBilinear(48000.0, bilinear[0], bilinear[1]);
    for (int s = 0; s < 2; ++s)
    {
        EXPECT_NEAR(bilinear[s].b0, table[s].b0, 1e-6) << "stage " << s;
        EXPECT_NEAR(bilinear[s].b1, table[s].b1, 1e-6) << "stage " << s;
        EXPECT_NEAR(bilinear[s].b2, table[s].b2, 1e-6) << "stage " << s;
        EXPECT_NEAR(bilinear[s].a1, table[s].a1, 1e-6) << "stage " << s;
        EXPECT_NEAR(bilinear[s].a2, table[s].a2, 1e-6) << "stage " << s;
    }
}

// The K-weighting gain at other rates matches the standard's 48 kHz response
// (the published gain table) across the audio band.
TEST(StreamingAnalyzerSetup, KWeightingResponseIsTheSameAtEveryRate)
{
    struct Point
    {
        double hz;
        double gainDb;
    };
    const Point table[] = {{25, -10.393}, {50, -3.934},  {100, -1.133},  {200, -0.265},
                           {500, 0.042},  {997, 0.691},  {1000, 0.698},  {2000, 3.071},
                           {5000, 4.013}, {10000, 4.042}, {16000, 4.043}};
    // Each rate, 48 kHz included, must land within 0.02 dB of every table point.
    for (double fs : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
        for (const Point& p : table)
            EXPECT_NEAR(kGainDb(p.hz, fs), p.gainDb, 0.02) << p.hz << " Hz at " << fs;
}

// Away from 48 kHz the shelf still reaches +4.0 dB at the Nyquist frequency and
// the high-pass stands at -6.0 dB at its corner.
TEST(StreamingAnalyzerSetup, StageResponsesAt44100)
{
    StreamingAnalyzer::Biquad shelf, highPass;
    StreamingAnalyzer::designKWeighting(44100.0, shelf, highPass);
    // At the Nyquist frequency z1 = -1.
    EXPECT_NEAR(responseDb(shelf, 22050.0, 44100.0), 4.0, 0.01);
    EXPECT_NEAR(responseDb(highPass, 38.135, 44100.0), -6.0, 0.05);
}

TEST(StreamingAnalyzerSetup, PrepareNormalisesSettings)
{
    struct Case
    {
        double rate;
        int channels;
        int fftSize;
        int hopSize;
        double expectRate;
        int expectChannels;
        int expectN;
        int expectHop;
    };
    // Worked rules from these cases: rate 0 or 1000 becomes 48000, and 0 channels become 1 while 5
    // become 2. FFT sizes round up to a power of two, so 1000 becomes 1024 and 3000 becomes 4096.
    // A hop of 0 or below becomes 1, and a hop of 5000 with N = 1024 is clamped to 1024.
    const Case cases[] = {
        {0.0, 0, 8192, 4096, 48000.0, 1, 8192, 4096},
        {44100.0, 2, 1000, 512, 44100.0, 2, 1024, 512},
        {96000.0, 5, 3000, 0, 96000.0, 2, 4096, 1},
        {1000.0, 1, 2048, -7, 48000.0, 1, 2048, 1},
        {48000.0, 2, 1024, 5000, 48000.0, 2, 1024, 1024},
    };
    for (const Case& c : cases)
    {
        AnalyzerConfig config;
        config.fftSize = c.fftSize;
        config.hopSize = c.hopSize;
        StreamingAnalyzer a;
        a.prepare(c.rate, c.channels, config);
        EXPECT_TRUE(a.isPrepared());
        EXPECT_EQ(a.fs, c.expectRate);
        EXPECT_EQ(a.preparedChannels, c.expectChannels);
        EXPECT_EQ(a.fftSize, c.expectN);
        EXPECT_EQ(a.hopSize, c.expectHop);
        EXPECT_EQ(a.liveSnapshot.sample_rate, c.expectRate);
        EXPECT_EQ(a.liveSnapshot.num_channels, c.expectChannels);
        EXPECT_EQ(a.window.size(), static_cast<std::size_t>(c.expectN));
        // A real FFT of N points has N/2+1 bins, so N = 1024 gives 513.
        EXPECT_EQ(a.spectrumSum.size(), static_cast<std::size_t>(c.expectN / 2 + 1));
    }
}

TEST(StreamingAnalyzerSetup, PrepareSizesBlocksTablesAndSeries)
{
    StreamingAnalyzer a;
    a.prepare(44100.0, 2, AnalyzerConfig());
    // At 44100 Hz, 4410 samples are 100 ms, 441 are 10 ms and 11025 are 0.25 s.
    EXPECT_EQ(a.blockLength, 4410);
    EXPECT_EQ(a.stepLength, 441);
    EXPECT_EQ(a.warmupLength, 11025);
    EXPECT_EQ(a.blockCap, 12032u);
    EXPECT_EQ(a.shortTermCap, 1232u);
    EXPECT_EQ(a.transientCap, 120064u);
    EXPECT_EQ(a.eventCap, 4864u);
    EXPECT_EQ(a.wetnessCap, 9664u);
    EXPECT_EQ(a.pitchCap, 36064u);
    // Each capacity covers its cap, so appending up to the cap does not reallocate. The realtime
    // test depends on this.
    EXPECT_GE(a.blockPowerK.capacity(), a.blockCap);
    EXPECT_GE(a.momentarySeries.capacity(), a.blockCap);
    EXPECT_GE(a.shortTermSeries.capacity(), a.shortTermCap);
    EXPECT_GE(a.transientSeries.capacity(), a.transientCap);
    EXPECT_GE(a.attackSeries.capacity(), a.eventCap);
    EXPECT_GE(a.wetnessSeries.capacity(), a.wetnessCap);
    EXPECT_GE(a.thdSeries.capacity(), a.pitchCap);

    // bit reversal of 8192 points and the symmetric Hann window
    EXPECT_EQ(a.bitReverse[1], 4096);
    EXPECT_EQ(a.bitReverse[3], 6144);
    EXPECT_FLOAT_EQ(a.window[0], 0.0f);
    EXPECT_NEAR(a.window[8191], 0.0f, 1e-6f);
    // Index 2048 is a quarter of 8192, an angle of -π/2, so cos is 0 and sin is -1.
    EXPECT_NEAR(a.twiddleCos[2048], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(a.twiddleSin[2048], -1.0f);
}

TEST(StreamingAnalyzerSetup, ResetKeepsCapacityAndSinkAndStartsEmpty)
{
    StreamingAnalyzer a;
    int calls = 0;
    a.erbSinkContext = &calls;
    a.erbSink = [](void* ctx, const float*, int, int, std::int64_t) { ++*static_cast<int*>(ctx); };
    a.prepare(48000.0, 2, AnalyzerConfig());
    // The capacity is recorded before any audio so the check after reset can show that storage was
    // neither freed nor shrunk.
    const std::size_t capacity = a.momentarySeries.capacity();

    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
    const float* ptrs[2] = {tone.data(), tone.data()};
    // This feeds one second of the same tone on both channels.
    a.process(ptrs, 2, static_cast<int>(tone.size()));
    EXPECT_FALSE(a.momentarySeries.empty());

    CaptureMetadata m;
    m.captureId = 9;
    m.captureGeneration = 4;
    m.sourceKind = SourceKind::Master;
    m.sourceId = "master";
    m.transportStartSample = 4800;
    a.reset(m);

    EXPECT_TRUE(a.momentarySeries.empty());
    EXPECT_EQ(a.momentarySeries.capacity(), capacity);
    EXPECT_EQ(a.samplesFed, 0);
    EXPECT_EQ(a.samplePeak, 0.0f);
    EXPECT_TRUE(a.armed);
    EXPECT_EQ(a.tailLevel, -1.0);
    EXPECT_EQ(a.frameCount, 0);
    EXPECT_NE(a.erbSink, nullptr);
    EXPECT_EQ(a.erbSinkContext, &calls);

    const MeasurementSnapshot& s = a.liveSnapshot;
    EXPECT_EQ(s.captureId, 9u);
    EXPECT_EQ(s.captureGeneration, 4u);
    EXPECT_EQ(s.sourceKind, SourceKind::Master);
    EXPECT_EQ(s.sourceId, "master");
    EXPECT_EQ(s.transportStartSample, 4800);
    // The end position stays -1 until audio arrives after the reset.
    EXPECT_EQ(s.transportEndSample, -1);
    EXPECT_EQ(s.sample_rate, 48000.0);
    EXPECT_EQ(s.num_channels, 2);
    EXPECT_EQ(s.sample_count, 0);
    // An empty capture has no valid measurements yet; the levels and ratios hold their floor or
    // neutral values.
    EXPECT_EQ(validityMask(s), 0u);
    EXPECT_FLOAT_EQ(s.momentary_lufs, -120.0f);
    EXPECT_FLOAT_EQ(s.silence_ratio, 1.0f);
    EXPECT_FLOAT_EQ(s.odd_even_ratio, 1.0f);
    EXPECT_FLOAT_EQ(s.band_correlation[0], 1.0f);

    // the end position follows start + samples once audio arrives
    a.process(ptrs, 2, 480);
    // 4800 + 480 = 5280.
    EXPECT_EQ(a.liveSnapshot.transportEndSample, 4800 + 480);
}

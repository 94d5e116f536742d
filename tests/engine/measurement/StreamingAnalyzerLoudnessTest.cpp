#include "engine/measurement/StreamingAnalyzer.h"
#include "tests/engine/measurement/AnalyzerTestSupport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <memory>

using namespace nemro::measurement_v2;
using namespace nemro::measurement_v2::testing_support;

namespace {

const double kRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 192000.0};

struct Reading
{
    float momentary;
    float shortTerm;
};

Reading measure(double fs, const std::vector<float>& left, const std::vector<float>* right, int numChannels)
{
    StreamingAnalyzer a;
    a.prepare(fs, numChannels, AnalyzerConfig());
    feed(a, left, right, numChannels, 1024);
    return {a.liveSnapshot.momentary_lufs, a.liveSnapshot.short_term_lufs};
}

} // namespace

// A stereo in-phase 997 Hz sine at -23 dBFS per channel reads -23.0 LUFS; one
// channel alone reads 3.01 LU lower, whether it is fed as mono or as a stereo
// pair with a silent partner.
TEST(StreamingAnalyzerLoudness, Sine997ReadsItsLevelAtEveryRate)
{
    for (double fs : kRates)
    {
        const std::vector<float> tone = sine(fs, 997.0, dbToGain(-23.0), 3.2);
        const std::vector<float> silence(tone.size(), 0.0f);

        const Reading both = measure(fs, tone, &tone, 2);
        EXPECT_NEAR(both.momentary, -23.0, 0.05) << fs;
        EXPECT_NEAR(both.shortTerm, -23.0, 0.05) << fs;

        const Reading mono = measure(fs, tone, nullptr, 1);
        EXPECT_NEAR(mono.momentary, -26.01, 0.05) << fs;
        EXPECT_NEAR(mono.shortTerm, -26.01, 0.05) << fs;

        const Reading leftOnly = measure(fs, tone, &silence, 2);
        EXPECT_NEAR(leftOnly.momentary, -26.01, 0.05) << fs;
        EXPECT_NEAR(both.momentary - leftOnly.momentary, 3.01, 0.01) << fs;
    }
}

// Sines whose per-channel peak BS.1770's response says reads -23.0 LUFS.
TEST(StreamingAnalyzerLoudness, SineTableAcrossTheBand)
{
    struct Point
    {
        double hz;
        double peakDb;
    };
    const Point table[] = {{25, -11.916},  {50, -18.375},   {100, -21.176},  {200, -22.044},
                           {500, -22.351}, {997, -23.000},  {1000, -23.007}, {2000, -25.380},
                           {5000, -26.322}, {10000, -26.351}, {16000, -26.352}};
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (const Point& p : table)
        {
            const std::vector<float> tone = sine(fs, p.hz, dbToGain(p.peakDb), 3.2);
            const Reading r = measure(fs, tone, &tone, 2);
            EXPECT_NEAR(r.momentary, -23.0, 0.1) << p.hz << " Hz at " << fs;
            EXPECT_NEAR(r.shortTerm, -23.0, 0.1) << p.hz << " Hz at " << fs;
        }
}

TEST(StreamingAnalyzerLoudness, FullScaleSineReadsAboutZero)
{
    const std::vector<float> tone = sine(48000.0, 997.0, 1.0, 0.5);
    Reading r = measure(48000.0, tone, &tone, 2);
    EXPECT_NEAR(r.momentary, 0.0, 0.05);
    r = measure(48000.0, tone, nullptr, 1);
    EXPECT_NEAR(r.momentary, -3.01, 0.05);
}

// libebur128 as an independent meter: momentary and short-term loudness of
// stereo noise agree at every rate and for one channel. Away from 48 kHz
// libebur128 keeps the high-pass numerator at 1, -2, 1, which moves its pass
// band by 20 log10(a0(48 kHz) / a0(fs)) (+0.03 dB at 192 kHz); the
// comparison takes that known difference out.
TEST(StreamingAnalyzerLoudness, AgreesWithLibebur128OnNoise)
{
    for (double fs : kRates)
        for (int channels : {1, 2})
        {
            const auto rate = static_cast<unsigned long>(fs);
            const std::size_t n = static_cast<std::size_t>(fs) / 10 * 32; // 3.2 s, a whole number of 100 ms blocks
            const std::vector<float> left = noise(n, 0.3, 11);
            const std::vector<float> right = noise(n, 0.1, 12);

            StreamingAnalyzer a;
            a.prepare(fs, channels, AnalyzerConfig());
            feed(a, left, &right, channels, 777);

            std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
                ebur128_init(static_cast<unsigned>(channels), rate, EBUR128_MODE_M | EBUR128_MODE_S),
                [](ebur128_state* s) { ebur128_destroy(&s); });
            ASSERT_NE(st, nullptr);
            std::vector<float> interleaved(n * static_cast<std::size_t>(channels));
            for (std::size_t i = 0; i < n; ++i)
            {
                interleaved[i * static_cast<std::size_t>(channels)] = left[i];
                if (channels == 2)
                    interleaved[i * 2 + 1] = right[i];
            }
            ASSERT_EQ(ebur128_add_frames_float(st.get(), interleaved.data(), n), EBUR128_SUCCESS);
            double momentary = 0.0, shortTerm = 0.0;
            ASSERT_EQ(ebur128_loudness_momentary(st.get(), &momentary), EBUR128_SUCCESS);
            ASSERT_EQ(ebur128_loudness_shortterm(st.get(), &shortTerm), EBUR128_SUCCESS);

            const auto a0 = [](double r) {
                const double k = std::tan(3.14159265358979323846 * 38.13547087602444 / r);
                return 1.0 + k / 0.5003270373253953 + k * k;
            };
            const double offset = 20.0 * std::log10(a0(48000.0) / a0(fs));
            momentary += offset;
            shortTerm += offset;
            EXPECT_NEAR(a.liveSnapshot.momentary_lufs, momentary, 0.01) << fs << " Hz, " << channels << " ch";
            EXPECT_NEAR(a.liveSnapshot.short_term_lufs, shortTerm, 0.01) << fs << " Hz, " << channels << " ch";
        }
}

// The first momentary value comes at the end of the 4th block, the first
// short-term value at the 30th; the short-term series gains one value per
// second of input.
TEST(StreamingAnalyzerLoudness, SeriesTiming)
{
    StreamingAnalyzer a;
    a.prepare(48000.0, 2, AnalyzerConfig());
    const std::vector<float> tone = sine(48000.0, 997.0, 0.25, 4.0);
    const float* ptrs[2] = {tone.data(), tone.data()};
    const std::size_t block = 4800;
    auto feedBlocks = [&](std::size_t count, std::size_t& offset) {
        for (std::size_t b = 0; b < count; ++b, offset += block)
        {
            const float* p[2] = {ptrs[0] + offset, ptrs[1] + offset};
            a.process(p, 2, static_cast<int>(block));
        }
    };
    std::size_t offset = 0;
    feedBlocks(3, offset);
    EXPECT_TRUE(a.momentarySeries.empty());
    EXPECT_FLOAT_EQ(a.liveSnapshot.momentary_lufs, -120.0f);
    feedBlocks(1, offset);
    EXPECT_EQ(a.momentarySeries.size(), 1u);
    EXPECT_GT(a.liveSnapshot.momentary_lufs, -20.0f);
    feedBlocks(25, offset);
    EXPECT_TRUE(a.shortTermSeries.empty());
    EXPECT_FLOAT_EQ(a.liveSnapshot.short_term_lufs, -120.0f);
    feedBlocks(1, offset); // block 30
    EXPECT_EQ(a.shortTermSeries.size(), 1u);
    feedBlocks(9, offset); // block 39
    EXPECT_EQ(a.shortTermSeries.size(), 1u);
    feedBlocks(1, offset); // block 40
    EXPECT_EQ(a.shortTermSeries.size(), 2u);
    EXPECT_EQ(a.blockPowerK.size(), 40u);
    EXPECT_EQ(a.momentarySeries.size(), 37u);
}

// Once the block series is full, later blocks add nothing; the momentary
// series, three blocks behind, fills up and then marks the capture truncated.
TEST(StreamingAnalyzerLoudness, SeriesCapsAndTruncation)
{
    AnalyzerConfig config;
    config.maxSeconds = 1; // block cap 42
    StreamingAnalyzer a;
    a.prepare(48000.0, 1, config);
    ASSERT_EQ(a.blockCap, 42u);
    const std::vector<float> tone = sine(48000.0, 440.0, 0.5, 0.1);
    const float* ptrs[1] = {tone.data()};
    for (int block = 1; block <= 46; ++block)
    {
        a.process(ptrs, 1, static_cast<int>(tone.size()));
        EXPECT_EQ(a.blockPowerK.size(), static_cast<std::size_t>(std::min(block, 42))) << block;
        if (block <= 45)
        {
            EXPECT_FALSE(a.truncated) << block;
        }
    }
    EXPECT_EQ(a.momentarySeries.size(), 42u);
    EXPECT_TRUE(a.truncated);
}

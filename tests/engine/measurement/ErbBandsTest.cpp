// StreamingAnalyzer::fillErbBands: the capture-average spectrum on the ERB grid.

#include "engine/measurement/StreamingAnalyzer.h"
#include "tests/engine/measurement/AnalyzerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace nemro::measurement_v2;
using namespace nemro::measurement_v2::testing_support;

namespace {

struct FrameLevels
{
    std::vector<std::vector<float>> frames;
};

void keepLevels(void* context, const float* levels, int count, int, std::int64_t)
{
    static_cast<FrameLevels*>(context)->frames.emplace_back(levels, levels + count);
}

std::vector<float> mixed(std::size_t n)
{
    // A chord and some noise so that every band holds energy.
    std::vector<float> x = noise(n, 0.05, 17);
    for (const double hz : {80.0, 440.0, 1900.0, 7000.0})
    {
        const std::vector<float> s = sine(48000.0, hz, 0.1, static_cast<double>(n) / 48000.0);
        for (std::size_t i = 0; i < n; ++i)
            x[i] += s[i];
    }
    return x;
}

} // namespace

TEST(ErbBands, OneFrameEqualsWhatTheSinkReceived)
{
    StreamingAnalyzer a;
    FrameLevels log;
    a.erbSink = keepLevels;
    a.erbSinkContext = &log;
    a.prepare(48000.0, 2, AnalyzerConfig());
    const std::vector<float> l = mixed(10000);
    const std::vector<float> r = noise(l.size(), 0.2, 3);
    feedStereo(a, l, r);
    ASSERT_EQ(log.frames.size(), 1u);

    float out[kNumErbBands];
    ASSERT_TRUE(a.fillErbBands(out, kNumErbBands));
    for (int b = 0; b < kNumErbBands; ++b)
        EXPECT_EQ(out[b], log.frames[0][static_cast<std::size_t>(b)]) << "band " << b;
}

TEST(ErbBands, ManyFramesGiveThePowerMeanOfTheFrames)
{
    StreamingAnalyzer a;
    FrameLevels log;
    a.erbSink = keepLevels;
    a.erbSinkContext = &log;
    a.prepare(48000.0, 2, AnalyzerConfig());
    std::vector<float> x = mixed(48000);
    for (std::size_t i = 24000; i < x.size(); ++i)
        x[i] *= 0.1f; // a level change between frames
    feedStereo(a, x, x);
    ASSERT_GT(log.frames.size(), 5u);

    float out[kNumErbBands];
    ASSERT_TRUE(a.fillErbBands(out, kNumErbBands));
    for (int b = 0; b < kNumErbBands; ++b)
    {
        double mean = 0.0;
        for (const auto& frame : log.frames)
            mean += std::pow(10.0, static_cast<double>(frame[static_cast<std::size_t>(b)]) / 10.0);
        mean /= static_cast<double>(log.frames.size());
        EXPECT_NEAR(out[b], 10.0 * std::log10(mean), 1e-3) << "band " << b;
    }
}

TEST(ErbBands, FalseWithoutAFrameAndOutputUntouched)
{
    StreamingAnalyzer a;
    float out[kNumErbBands];
    for (float& v : out)
        v = 7.0f;

    // Unprepared, freshly prepared, quiet input below the gate.
    EXPECT_FALSE(a.fillErbBands(out, kNumErbBands));
    a.prepare(48000.0, 2, AnalyzerConfig());
    EXPECT_FALSE(a.fillErbBands(out, kNumErbBands));
    const std::vector<float> quiet = noise(48000, dbToGain(-70.0), 4);
    feedStereo(a, quiet, quiet);
    EXPECT_EQ(a.frameCount, 0);
    EXPECT_FALSE(a.fillErbBands(out, kNumErbBands));
    for (const float v : out)
        EXPECT_EQ(v, 7.0f);

    // After frames: true (a count of 0 or 1 still writes 34 values); null out: false.
    const std::vector<float> loud = mixed(20000);
    feedStereo(a, loud, loud);
    ASSERT_GT(a.frameCount, 0);
    EXPECT_FALSE(a.fillErbBands(nullptr, kNumErbBands));
    EXPECT_TRUE(a.fillErbBands(out, 0));
    for (const float v : out)
        EXPECT_NE(v, 7.0f);
    for (float& v : out)
        v = 7.0f;
    EXPECT_TRUE(a.fillErbBands(out, 1));
    EXPECT_NE(out[kNumErbBands - 1], 7.0f);

    // A reset ends it until the next frame passes the gate.
    a.reset(CaptureMetadata{});
    EXPECT_FALSE(a.fillErbBands(out, kNumErbBands));
    feedStereo(a, loud, loud);
    EXPECT_TRUE(a.fillErbBands(out, kNumErbBands));
}

TEST(ErbBands, SilentBandsFloorAtMinus300Db)
{
    // A single tone: bands far from it hold only leakage or nothing at all,
    // and nothing is below 10 log10(1e-30).
    StreamingAnalyzer a;
    a.prepare(48000.0, 1, AnalyzerConfig());
    const std::vector<float> x = sine(48000.0, 1000.0, 0.5, 0.5);
    feed(a, x, nullptr, 1, 512);
    float out[kNumErbBands];
    ASSERT_TRUE(a.fillErbBands(out, kNumErbBands));
    for (const float v : out)
    {
        EXPECT_GE(v, -300.0f);
        EXPECT_FALSE(std::isnan(v));
    }
}

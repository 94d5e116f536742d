#include "engine/measurement/GatedLoudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

using nemro::measurement_v2::GatedLoudness;

namespace {

double meanSquareOf(double lufs)
{
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

// The gated loudness of a whole programme's blocks at once, straight from
// the definition: absolute gate -70 LUFS, relative gate 10 LU under the mean
// of the blocks above it.
double integratedAtOnce(const std::vector<double>& blocks)
{
    double sum = 0.0;
    int count = 0;
    for (double lufs : blocks)
        if (lufs > -70.0)
        {
            sum += meanSquareOf(lufs);
            ++count;
        }
    const double gate = -0.691 + 10.0 * std::log10(sum / count) - 10.0;
    double relative = 0.0;
    int relativeCount = 0;
    for (double lufs : blocks)
        if (lufs > -70.0 && lufs > gate)
        {
            relative += meanSquareOf(lufs);
            ++relativeCount;
        }
    return -0.691 + 10.0 * std::log10(relative / relativeCount);
}

} // namespace

// Programmes of random block levels (quiet stretches, loud ones, silence)
// read as the whole-programme definition does, after every block: earlier
// blocks are gated again as the programme grows.
TEST(GatedLoudness, EveryPrefixMatchesTheWholeProgrammeDefinition)
{
    auto meter = std::make_unique<GatedLoudness>();
    std::uint32_t state = 99u;
    const auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state) / 4294967296.0;
    };
    for (int programme = 0; programme < 4; ++programme)
    {
        meter->reset();
        std::vector<double> blocks;
        double level = -30.0 - 10.0 * programme;
        for (int i = 0; i < 3000; ++i)
        {
            if (i % 300 == 0)
                level = -75.0 + 70.0 * uniform(); // a new section, sometimes below the absolute gate
            const double lufs = level + 4.0 * (uniform() - 0.5);
            blocks.push_back(lufs);
            meter->addBlock(meanSquareOf(lufs));
            if (!meter->hasValue())
                continue;
            if (i % 50 == 49)
            {
                ASSERT_NEAR(meter->integratedLufs(), integratedAtOnce(blocks), 0.01)
                    << "programme " << programme << " after " << i + 1 << " blocks";
            }
        }
    }
}

// A quiet intro counts until the body makes it fall under the relative gate.
TEST(GatedLoudness, QuietIntroIsGatedAgainOnceTheBodyArrives)
{
    GatedLoudness meter;
    for (int i = 0; i < 100; ++i)
        meter.addBlock(meanSquareOf(-36.0));
    EXPECT_NEAR(meter.integratedLufs(), -36.0, 0.01);
    for (int i = 0; i < 100; ++i)
        meter.addBlock(meanSquareOf(-20.0));
    EXPECT_NEAR(meter.integratedLufs(), -20.0, 0.01);
}

TEST(GatedLoudness, IgnoresBlocksAtOrBelowTheAbsoluteGateAndUnusableValues)
{
    GatedLoudness meter;
    EXPECT_FALSE(meter.hasValue());
    EXPECT_EQ(meter.integratedLufs(), -70.0);
    for (const double value : { 0.0, -1.0, meanSquareOf(-70.0), meanSquareOf(-90.0),
                                std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        meter.addBlock(value);
    EXPECT_FALSE(meter.hasValue());
    EXPECT_EQ(meter.integratedLufs(), -70.0);

    // Beyond the top bin the energy is still exact.
    meter.addBlock(meanSquareOf(12.0));
    meter.addBlock(meanSquareOf(14.0));
    EXPECT_NEAR(meter.integratedLufs(), 10.0 * std::log10((std::pow(10.0, 1.2) + std::pow(10.0, 1.4)) / 2.0), 1e-9);

    meter.reset();
    EXPECT_FALSE(meter.hasValue());
    meter.addBlock(meanSquareOf(-23.0));
    EXPECT_NEAR(meter.integratedLufs(), -23.0, 1e-9);
}

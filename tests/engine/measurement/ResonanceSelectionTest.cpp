// selectResonances on synthetic average spectra.

#include "engine/measurement/StreamingAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace nemro::measurement_v2;

namespace {

constexpr int kN = 8192;
constexpr int kBins = kN / 2 + 1;
constexpr double kFs = 48000.0;
constexpr double kBinHz = kFs / kN; // 5.859375

struct Peak
{
    int bin;
    double db;       // height above the flat level
    int halfWidth;   // extra bins each side at 3/4 of the height (0: single bin)
};

// Flat spectrum (summed over `frames` frames) with raised peaks.
std::vector<double> spectrum(const std::vector<Peak>& peaks, int frames = 3, double flat = 1e-4)
{
    std::vector<double> sums(kBins, flat * frames);
    for (const Peak& p : peaks)
    {
        const double top = flat * std::pow(10.0, p.db / 10.0);
        sums[static_cast<std::size_t>(p.bin)] = top * frames;
        for (int d = 1; d <= p.halfWidth; ++d)
        {
            sums[static_cast<std::size_t>(p.bin - d)] = 0.75 * top * frames;
            sums[static_cast<std::size_t>(p.bin + d)] = 0.75 * top * frames;
        }
    }
    return sums;
}

ResonanceSelection select(const std::vector<double>& sums, int frames = 3, double floor = 0.0,
                          double top = 20000.0)
{
    return selectResonances(sums.data(), frames, kBins, kN, kFs, top, floor);
}

} // namespace

TEST(ResonanceSelection, TableOfSpectra)
{
    struct Case
    {
        const char* name;
        std::vector<Peak> peaks;
        bool firstValid;
        double firstHz, firstDb, firstQ;
        bool secondValid;
        double secondHz, secondDb;
    };
    const Case cases[] = {
        {"one bin 10 dB up", {{171, 10.0, 0}}, true, 171 * kBinHz, 10.0, 171 * kBinHz / (2 * kBinHz), false, 0, 0},
        {"one bin 7 dB up", {{171, 7.0, 0}}, false, 0, 0, 0, false, 0, 0},
        {"exactly 8 dB", {{300, 8.0, 0}}, true, 300 * kBinHz, 8.0, 300 * kBinHz / (2 * kBinHz), false, 0, 0},
        {"two peaks, stronger second in frequency", {{200, 9.0, 0}, {500, 14.0, 0}}, true, 500 * kBinHz, 14.0,
         500.0 / 2.0, true, 200 * kBinHz, 9.0},
        {"three peaks keep the two strongest", {{100, 12.0, 0}, {300, 9.0, 0}, {600, 11.0, 0}}, true,
         100 * kBinHz, 12.0, 50.0, true, 600 * kBinHz, 11.0},
        {"equal prominence: lower frequency first", {{250, 10.0, 0}, {400, 10.0, 0}}, true, 250 * kBinHz, 10.0,
         125.0, true, 400 * kBinHz, 10.0},
        {"below 150 Hz ignored", {{20, 15.0, 0}}, false, 0, 0, 0, false, 0, 0},
        {"above 4 kHz ignored", {{700, 15.0, 0}}, false, 0, 0, 0, false, 0, 0},
        // Three raised bins each side: half-power edges at +-4 bins, Q = 400 / 8.
        {"wider peak, lower Q", {{400, 12.0, 3}}, true, 400 * kBinHz, 0.0, 400.0 / 8.0, false, 0, 0},
        // Shoulders reaching into the surroundings pull the prominence below 8 dB.
        {"shoulders in the surroundings", {{40, 12.0, 3}}, false, 0, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ResonanceSelection r = select(spectrum(c.peaks));
        ASSERT_EQ(r.firstValid, c.firstValid);
        ASSERT_EQ(r.secondValid, c.secondValid);
        if (c.firstValid)
        {
            EXPECT_NEAR(r.firstHz, c.firstHz, 1e-3);
            EXPECT_NEAR(r.firstQ, c.firstQ, 1e-3);
        }
        else
        {
            EXPECT_EQ(r.firstHz, 0.0f);
            EXPECT_EQ(r.firstDb, 0.0f);
            EXPECT_EQ(r.firstQ, 0.0f);
        }
        if (c.secondValid)
        {
            EXPECT_NEAR(r.secondHz, c.secondHz, 1e-3);
        }
        else
        {
            EXPECT_EQ(r.secondHz, 0.0f);
        }
        // Prominence against the surroundings: with wide peaks part of the
        // raised shoulder is in the surroundings, so compare only single bins.
        if (c.firstValid && c.peaks.size() >= 1 && c.peaks[0].halfWidth == 0)
        {
            EXPECT_NEAR(r.firstDb, c.firstDb, 0.2);
        }
        if (c.secondValid)
        {
            EXPECT_NEAR(r.secondDb, c.secondDb, 0.2);
        }
    }
}

TEST(ResonanceSelection, SpecExampleBin171)
{
    // Bin 171 (1001.95 Hz) 10 dB above a flat spectrum: prominence 10, Q 85.5.
    const ResonanceSelection r = select(spectrum({{171, 10.0, 0}}));
    ASSERT_TRUE(r.firstValid);
    EXPECT_NEAR(r.firstHz, 1001.953125, 1e-3);
    EXPECT_NEAR(r.firstDb, 10.0, 1e-4);
    EXPECT_NEAR(r.firstQ, 85.5, 1e-3);
}

TEST(ResonanceSelection, BroadPeakBelowQ2IsDropped)
{
    // N = 1024 at 48 kHz: the search starts at bin 4. A peak at bin 5 with
    // raised shoulders at 3, 4, 6 and 7 has its edges at 4 (the search start)
    // and 8: Q = 5 / 4 < 2. Without shoulders the edges are 4 and 6: Q 2.5.
    const int n = 1024;
    const int bins = n / 2 + 1;
    std::vector<double> sums(bins, 1e-4);
    sums[5] = 1e-3;
    ResonanceSelection r = selectResonances(sums.data(), 1, bins, n, kFs, 20000.0, 0.0);
    ASSERT_TRUE(r.firstValid);
    EXPECT_NEAR(r.firstQ, 2.5, 1e-4);
    for (const int b : {3, 4, 6, 7})
        sums[static_cast<std::size_t>(b)] = 0.75e-3;
    r = selectResonances(sums.data(), 1, bins, n, kFs, 20000.0, 0.0);
    EXPECT_FALSE(r.firstValid);
}

TEST(ResonanceSelection, FloorTopAndDegenerateInputs)
{
    const std::vector<double> sums = spectrum({{171, 10.0, 0}});
    // A floor above the peak's mean power drops it.
    EXPECT_FALSE(select(sums, 3, 1e-2).firstValid);
    EXPECT_TRUE(select(sums, 3, 1e-3).firstValid);
    // A top below the peak's frequency ends the search before it.
    EXPECT_FALSE(select(sums, 3, 0.0, 900.0).firstValid);
    // Silence, no frames, no data.
    const std::vector<double> silent(kBins, 0.0);
    EXPECT_FALSE(select(silent).firstValid);
    EXPECT_FALSE(select(sums, 0).firstValid);
    EXPECT_FALSE(selectResonances(nullptr, 3, kBins, kN, kFs, 20000.0, 0.0).firstValid);
    // Too few bins for the 150 Hz .. 4 kHz range.
    EXPECT_FALSE(selectResonances(sums.data(), 3, 20, kN, kFs, 20000.0, 0.0).firstValid);
}

TEST(ResonanceSelection, LiveRecordReportsAResonantTone)
{
    // A tone over white noise stands well out of its surroundings; the live
    // record carries it with ValidResonance.
    StreamingAnalyzer a;
    a.prepare(kFs, 1, AnalyzerConfig());
    std::vector<float> x(48000 * 2);
    std::uint64_t state = 99;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double w = static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
        x[i] = static_cast<float>(0.05 * w + 0.05 * std::sin(2.0 * 3.14159265358979323846 * 171 * kBinHz
                                                              * static_cast<double>(i) / kFs));
    }
    const float* ch[1] = {x.data()};
    a.process(ch, 1, static_cast<int>(x.size()));
    const MeasurementSnapshot& s = a.liveSnapshot;
    ASSERT_TRUE(hasValidity(s.validity, ValidResonance));
    EXPECT_NEAR(s.resonance1_hz, 171 * kBinHz, kBinHz);
    EXPECT_GT(s.resonance1_db, 8.0f);
    EXPECT_GE(s.resonance1_q, 2.0f);
}

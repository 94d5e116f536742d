// True peak against the EBU Tech 3341 true-peak test signals (cases 15 to
// 23), synthesised here.

#include "engine/measurement/StreamingAnalyzer.h"
#include "tests/engine/measurement/AnalyzerTestSupport.h"

#include <gtest/gtest.h>

using namespace nemro::measurement_v2;
using namespace nemro::measurement_v2::testing_support;

namespace {

// Cases 15 to 19: a sine with 100 ms linear fades in and out, 3.2 s.
std::vector<float> fadedSine(double fs, double hz, double amplitude, double phaseDeg)
{
    const auto n = static_cast<std::size_t>(std::llround(3.2 * fs));
    const auto fade = static_cast<std::size_t>(std::llround(0.1 * fs));
    std::vector<float> out(n);
    const double phase = phaseDeg * kTestPi / 180.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        double gain = 1.0;
        if (i < fade)
            gain = static_cast<double>(i) / static_cast<double>(fade);
        else if (i >= n - fade)
            gain = static_cast<double>(n - 1 - i) / static_cast<double>(fade);
        out[i] = static_cast<float>(gain * amplitude * std::sin(2.0 * kTestPi * hz * static_cast<double>(i) / fs + phase));
    }
    return out;
}

// Cases 20 to 23: at 4 fs a sine at fs/6 (amplitude 0.5) with one full cycle
// at fs/4 (amplitude 1.0) inserted at a zero crossing, low-passed at
// 0.95 fs/2 and decimated by 4 starting at `offset`.
std::vector<float> burstCase(double fs, int offset)
{
    const std::size_t n4 = static_cast<std::size_t>(std::llround(0.5 * fs)) * 4;
    const std::size_t start = 24 * 2000;
    std::vector<double> x(n4);
    for (std::size_t i = 0; i < n4; ++i)
    {
        double v;
        if (i < start)
            v = 0.5 * std::sin(2.0 * kTestPi * static_cast<double>(i) / 24.0);
        else if (i < start + 16)
            v = std::sin(2.0 * kTestPi * static_cast<double>(i - start) / 16.0);
        else
            v = 0.5 * std::sin(2.0 * kTestPi + 2.0 * kTestPi * static_cast<double>(i - start - 16) / 24.0);
        x[i] = v;
    }
    // 257-tap Blackman-windowed sinc, cut-off 0.95 fs/2 at 4 fs, DC gain 1
    const int taps = 257;
    const int centre = taps / 2;
    const double fc = 0.95 / 8.0; // cycles per sample at 4 fs
    std::vector<double> h(taps);
    double sum = 0.0;
    for (int j = 0; j < taps; ++j)
    {
        const double t = static_cast<double>(j - centre);
        const double sinc = t == 0.0 ? 2.0 * fc : std::sin(2.0 * kTestPi * fc * t) / (kTestPi * t);
        const double w = 0.42 - 0.5 * std::cos(2.0 * kTestPi * j / (taps - 1)) +
                         0.08 * std::cos(4.0 * kTestPi * j / (taps - 1));
        h[static_cast<std::size_t>(j)] = sinc * w;
        sum += sinc * w;
    }
    for (double& v : h)
        v /= sum;
    std::vector<float> out;
    for (std::size_t i = static_cast<std::size_t>(offset); i < n4; i += 4)
    {
        double acc = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            const long k = static_cast<long>(i) + centre - j;
            if (k >= 0 && k < static_cast<long>(n4))
                acc += h[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(k)];
        }
        out.push_back(static_cast<float>(acc));
    }
    return out;
}

struct PeakReading
{
    double truePeakDb;
    double samplePeakDb;
    float snapshotTruePeakDb;
};

PeakReading measurePeak(double fs, const std::vector<float>& signal)
{
    StreamingAnalyzer a;
    a.prepare(fs, 2, AnalyzerConfig());
    feedStereo(a, signal, signal, 512);
    const double tp = linearToDb(static_cast<double>(std::max(a.truePeak, a.samplePeak)));
    return {tp, linearToDb(static_cast<double>(a.samplePeak)), a.liveSnapshot.true_peak_db};
}

} // namespace

TEST(StreamingAnalyzerTruePeak, EbuTech3341Cases)
{
    struct Case
    {
        const char* name;
        double fs;
        std::vector<float> signal;
        double expectedDb;
    };
    const double fs = 48000.0;
    const Case cases[] = {
        {"case 15", fs, fadedSine(fs, fs / 4, 0.50119, 0.0), -6.0},
        {"case 16", fs, fadedSine(fs, fs / 4, 0.50119, 45.0), -6.0},
        {"case 17", fs, fadedSine(fs, fs / 6, 0.50119, 60.0), -6.0},
        {"case 18", fs, fadedSine(fs, fs / 8, 0.50119, 67.5), -6.0},
        {"case 19", fs, fadedSine(fs, fs / 4, 1.4141, 45.0), 3.0},
        {"case 20", fs, burstCase(fs, 0), 0.0},
        {"case 21", fs, burstCase(fs, 1), 0.0},
        {"case 22", fs, burstCase(fs, 2), 0.0},
        {"case 23", fs, burstCase(fs, 3), 0.0},
        {"case 21 at 96 kHz", 96000.0, burstCase(96000.0, 1), 0.0},
    };
    for (const Case& c : cases)
    {
        const PeakReading r = measurePeak(c.fs, c.signal);
        EXPECT_LE(r.truePeakDb, c.expectedDb + 0.2) << c.name;
        EXPECT_GE(r.truePeakDb, c.expectedDb - 0.4) << c.name;
        // the live record carries the same reading, never below the sample peak
        EXPECT_NEAR(static_cast<double>(r.snapshotTruePeakDb), r.truePeakDb, 1e-3) << c.name;
        EXPECT_GE(r.truePeakDb, r.samplePeakDb) << c.name;
    }
}

TEST(StreamingAnalyzerTruePeak, SignalsThatFoolASamplePeakMeter)
{
    // case 16: the samples sit 3 dB below the waveform's peak
    const PeakReading r16 = measurePeak(48000.0, fadedSine(48000.0, 12000.0, 0.50119, 45.0));
    EXPECT_NEAR(r16.samplePeakDb, -9.01, 0.05);
    EXPECT_GT(r16.truePeakDb - r16.samplePeakDb, 2.5);

    // case 22: sample peak about -2.5 dBFS, true peak about 0
    const PeakReading r22 = measurePeak(48000.0, burstCase(48000.0, 2));
    EXPECT_LT(r22.samplePeakDb, -2.0);
    EXPECT_GT(r22.truePeakDb, -0.4);
}

// Inter-sample overs above 0 dBFS are reported as they are, not clamped.
TEST(StreamingAnalyzerTruePeak, OversAboveFullScaleAreReported)
{
    const PeakReading r = measurePeak(48000.0, fadedSine(48000.0, 12000.0, 1.4141, 45.0));
    EXPECT_LE(r.samplePeakDb, 0.01);
    EXPECT_GT(r.truePeakDb, 2.6);
    EXPECT_GT(r.snapshotTruePeakDb, 2.6f);
}

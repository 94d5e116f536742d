#include "engine/measurement/TempoDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using nemro::measurement_v2::detectTempo;
using nemro::measurement_v2::TempoEstimate;

namespace {

constexpr double kPi = 3.14159265358979323846;

// White noise at about -50 dBFS RMS with a fixed seed.
std::vector<float> noiseFloor(std::size_t samples, unsigned seed, double rmsDb = -50.0)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, static_cast<float>(std::pow(10.0, rmsDb / 20.0)));
    std::vector<float> out(samples);
    for (float& x : out)
        x = gauss(rng);
    return out;
}

// A click track: 2 kHz bursts with a 15 ms exponential decay on every beat,
// every `accentEvery`-th beat twice as loud, over a -50 dBFS noise floor.
std::vector<float> clickTrack(double bpm, double seconds, double fs, int accentEvery = 0, unsigned seed = 7)
{
    const auto samples = static_cast<std::size_t>(seconds * fs);
    std::vector<float> out = noiseFloor(samples, seed);
    const double beat = 60.0 / bpm * fs;
    const auto clickLength = static_cast<std::size_t>(0.04 * fs);
    for (int k = 0;; ++k)
    {
        const auto start = static_cast<std::size_t>(std::llround(k * beat));
        if (start >= samples)
            break;
        const double gain = (accentEvery > 0 && k % accentEvery == 0) ? 0.8 : 0.4;
        for (std::size_t n = 0; n < clickLength && start + n < samples; ++n)
        {
            const double t = static_cast<double>(n) / fs;
            out[start + n] += static_cast<float>(gain * std::exp(-t / 0.015) * std::sin(2.0 * kPi * 2000.0 * t));
        }
    }
    return out;
}

TempoEstimate mono(const std::vector<float>& x, double fs)
{
    const float* channels[] = { x.data() };
    return detectTempo(channels, 1, static_cast<int>(x.size()), fs);
}

enum class Reading { Right, HalfOrDouble, Wrong, Invalid };

Reading classify(const TempoEstimate& e, double nominal)
{
    if (!e.valid)
        return Reading::Invalid;
    const double bpm = static_cast<double>(e.bpm);
    if (std::fabs(bpm - nominal) <= 0.5)
        return Reading::Right;
    if (std::fabs(bpm - 2.0 * nominal) <= 1.0 || std::fabs(bpm - 0.5 * nominal) <= 0.5)
        return Reading::HalfOrDouble;
    return Reading::Wrong;
}

const char* name(Reading r)
{
    switch (r)
    {
    case Reading::Right: return "right";
    case Reading::HalfOrDouble: return "half or double tempo";
    case Reading::Wrong: return "wrong tempo";
    case Reading::Invalid: return "no estimate";
    }
    return "?";
}

} // namespace

TEST(TempoDetector, ClickTracksOverNoiseFloorReadWithinHalfBpm)
{
    struct Case
    {
        double bpm;
        double fs;
    };
    const Case cases[] = { { 72, 48000 }, { 90, 48000 }, { 120, 48000 }, { 128, 48000 }, { 140, 48000 },
                           { 150, 48000 }, { 60, 48000 }, { 70, 48000 }, { 160, 48000 }, { 72, 44100 }, { 128, 44100 },
                           { 150, 44100 } };
    int halfOrDouble = 0;
    for (const Case& c : cases)
    {
        const auto track = clickTrack(c.bpm, 12.0, c.fs);
        const TempoEstimate e = mono(track, c.fs);
        const Reading r = classify(e, c.bpm);
        if (r == Reading::HalfOrDouble)
            ++halfOrDouble;
        EXPECT_EQ(r, Reading::Right) << c.bpm << " BPM at " << c.fs << " Hz read as " << e.bpm << " (" << name(r)
                                     << ")";
        EXPECT_GT(e.confidence, 0.5f) << c.bpm << " BPM";
    }
    EXPECT_EQ(halfOrDouble, 0) << "half or double tempo readings (octave errors)";
}

TEST(TempoDetector, StereoClicksAndAccentedBarsKeepTheBeat)
{
    const double fs = 48000;
    const auto left = clickTrack(124, 10.0, fs, 0, 1);
    const auto right = clickTrack(124, 10.0, fs, 0, 2);
    const float* stereo[] = { left.data(), right.data() };
    const TempoEstimate e = detectTempo(stereo, 2, static_cast<int>(left.size()), fs);
    EXPECT_EQ(classify(e, 124), Reading::Right) << e.bpm;

    // Every other beat accented: the beat period, not the bar, is reported.
    const auto accented = clickTrack(140, 12.0, fs, 2);
    const TempoEstimate a = mono(accented, fs);
    EXPECT_EQ(classify(a, 140), Reading::Right) << a.bpm;
}

TEST(TempoDetector, RefusesTooShortSilentAndUncorrelatedInput)
{
    const double fs = 48000;
    // 47 999 samples are 199 hops of 240 samples: refused; 48 000 are 200 hops.
    const auto clicks = clickTrack(150, 1.0, fs);
    const float* channels[] = { clicks.data() };
    EXPECT_FALSE(detectTempo(channels, 1, 47999, fs).valid);
    const TempoEstimate oneSecond = detectTempo(channels, 1, 48000, fs);
    EXPECT_TRUE(oneSecond.valid);
    EXPECT_GE(oneSecond.bpm, 50.0f);
    EXPECT_LE(oneSecond.bpm, 220.0f);

    // Digital silence has no onset energy.
    const std::vector<float> silence(static_cast<std::size_t>(fs * 5), 0.0f);
    const TempoEstimate s = mono(silence, fs);
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.bpm, 0.0f);
    EXPECT_EQ(s.confidence, 0.0f);

    // Steady white noise has onsets but no periodicity.
    const auto noise = noiseFloor(static_cast<std::size_t>(fs * 30), 11, -20.0);
    EXPECT_FALSE(mono(noise, fs).valid);

    // Unusable arguments.
    EXPECT_FALSE(detectTempo(channels, 0, 48000, fs).valid);
    EXPECT_FALSE(detectTempo(channels, 1, 48000, 0.0).valid);
    EXPECT_FALSE(detectTempo(channels, 1, 48000, -44100.0).valid);
    EXPECT_FALSE(detectTempo(channels, 1, 0, fs).valid);
    EXPECT_FALSE(detectTempo(channels, 1, -5, fs).valid);
}

TEST(TempoDetector, ChannelPointerRules)
{
    const double fs = 48000;
    const auto clicks = clickTrack(128, 8.0, fs);
    const auto other = clickTrack(97, 8.0, fs, 0, 3);
    const int n = static_cast<int>(clicks.size());

    const float* alone[] = { clicks.data() };
    const TempoEstimate reference = detectTempo(alone, 1, n, fs);
    ASSERT_TRUE(reference.valid);

    // A mono call ignores the second pointer.
    const float* withOther[] = { clicks.data(), other.data() };
    const TempoEstimate monoCall = detectTempo(withOther, 1, n, fs);
    EXPECT_EQ(monoCall.bpm, reference.bpm);
    EXPECT_EQ(monoCall.confidence, reference.confidence);

    // A null second pointer leaves channel 1 alone.
    const float* nullSecond[] = { clicks.data(), nullptr };
    const TempoEstimate stereoNull = detectTempo(nullSecond, 2, n, fs);
    EXPECT_EQ(stereoNull.bpm, reference.bpm);

    // A null first pointer is silence.
    const float* nullFirst[] = { nullptr };
    EXPECT_FALSE(detectTempo(nullFirst, 1, n, fs).valid);
}

TEST(TempoDetector, NonFiniteSamplesDoNotBreakTheEstimate)
{
    const double fs = 48000;
    auto clicks = clickTrack(120, 8.0, fs);
    clicks[1000] = std::numeric_limits<float>::quiet_NaN();
    clicks[90000] = std::numeric_limits<float>::infinity();
    clicks[200000] = -std::numeric_limits<float>::infinity();
    const TempoEstimate e = mono(clicks, fs);
    EXPECT_EQ(classify(e, 120), Reading::Right) << e.bpm;
    EXPECT_TRUE(std::isfinite(e.confidence));

    std::vector<float> allNan(static_cast<std::size_t>(fs * 3), std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(mono(allNan, fs).valid);
}

#include "engine/measurement/TempoDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

using nemro::measurement_v2::detectTempo;
using nemro::measurement_v2::TempoEstimate;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Uniform white noise of unit RMS (xorshift32: cheap enough that building
// the test signals does not dominate the sanitizer builds' run time).
class Noise
{
public:
    explicit Noise(unsigned seed) : state(seed * 2654435761u + 1u) {}

    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (static_cast<double>(state) / 2147483648.0 - 1.0) * 1.7320508075688772;
    }

private:
    std::uint32_t state;
};

// White noise at about -50 dBFS RMS with a fixed seed.
std::vector<float> noiseFloor(std::size_t samples, unsigned seed, double rmsDb = -50.0)
{
    Noise noise(seed);
    const double gain = std::pow(10.0, rmsDb / 20.0);
    std::vector<float> out(samples);
    for (float& x : out)
        x = static_cast<float>(gain * noise.next());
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

enum class Pattern { Click, StraightKit, SwungKit };

const char* name(Pattern p)
{
    switch (p)
    {
    case Pattern::Click: return "click";
    case Pattern::StraightKit: return "straight kit";
    case Pattern::SwungKit: return "swung kit";
    }
    return "?";
}

// Adds `seconds` of f(t) at sample `at` (rounded), clipped to the buffer.
template <typename F>
void addEvent(std::vector<float>& out, double at, double seconds, double fs, F&& f)
{
    const auto start = static_cast<std::size_t>(std::llround(at));
    const auto length = static_cast<std::size_t>(seconds * fs);
    for (std::size_t n = 0; n < length && start + n < out.size(); ++n)
        out[start + n] += static_cast<float>(f(static_cast<double>(n) / fs));
}

// A drum pattern over a -50 dBFS noise floor. Click: the click track above.
// Kits: a kick (a falling 130 -> 50 Hz sine) on beats 1 and 3, a snare (noise
// over a 185 Hz tone, 3 dB under the kick) on 2 and 4 and a closed hi-hat
// (high-passed noise, 14 dB under the kick) on every eighth note; the swung
// kit plays the off-beat eighths two thirds into the beat.
std::vector<float> drumPattern(Pattern pattern, double bpm, double seconds, double fs, unsigned seed)
{
    if (pattern == Pattern::Click)
        return clickTrack(bpm, seconds, fs, 0, seed);
    std::vector<float> out = noiseFloor(static_cast<std::size_t>(seconds * fs), seed);
    Noise noise(seed + 1000);
    const double beat = 60.0 / bpm * fs;
    const double offBeat = (pattern == Pattern::SwungKit ? 2.0 / 3.0 : 0.5) * beat;
    for (int k = 0; k * beat < static_cast<double>(out.size()); ++k)
    {
        const double at = k * beat;
        if (k % 2 == 0)
            addEvent(out, at, 0.35, fs, [](double t) {
                return 0.6 * std::exp(-t / 0.12) * std::sin(2.0 * kPi * (50.0 * t + 2.4 * (1.0 - std::exp(-t / 0.03))));
            });
        else
            addEvent(out, at, 0.25, fs, [&](double t) {
                return std::exp(-t / 0.07) * (0.25 * noise.next() + 0.2 * std::sin(2.0 * kPi * 185.0 * t));
            });
        for (const double hat : { at, at + offBeat })
        {
            double previous = 0.0;
            addEvent(out, hat, 0.08, fs, [&](double t) {
                const double w = noise.next();
                const double highPassed = 0.5 * (w - previous);
                previous = w;
                return 0.12 * std::exp(-t / 0.02) * highPassed;
            });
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

// Click tracks and drum kits (a kick on 1 and 3, a snare on 2 and 4, straight
// or swung eighths) across 60-180 BPM at both common rates: every case within
// 0.5 BPM. A kit's strongest periodicity is two beats and a click track's may
// be two or three, so the beat must be chosen among the octaves; half, double
// or other readings are counted apart.
TEST(TempoDetector, DrumPatternsReadTheBeatWithinHalfBpm)
{
    const double tempos[] = { 70, 75, 80, 87, 90, 96, 100, 104, 110, 115, 120, 124, 128, 135, 140, 146, 150, 158,
                              165, 170, 174, 180 };
    int cases = 0;
    int right = 0;
    int halfOrDouble = 0;
    int other = 0;
    for (const Pattern pattern : { Pattern::Click, Pattern::StraightKit, Pattern::SwungKit })
    {
        for (const double bpm : tempos)
        {
            const double fs = (cases % 2 == 0) ? 44100.0 : 48000.0;
            const auto audio = drumPattern(pattern, bpm, 8.0, fs, static_cast<unsigned>(cases + 1));
            const TempoEstimate e = mono(audio, fs);
            const Reading r = classify(e, bpm);
            ++cases;
            right += r == Reading::Right ? 1 : 0;
            halfOrDouble += r == Reading::HalfOrDouble ? 1 : 0;
            other += (r == Reading::Wrong || r == Reading::Invalid) ? 1 : 0;
            EXPECT_EQ(r, Reading::Right) << name(pattern) << " at " << bpm << " BPM, " << fs << " Hz, read as "
                                         << e.bpm << " (" << name(r) << ")";
            if (pattern == Pattern::Click)
            {
                EXPECT_GT(e.confidence, 0.5f) << "click at " << bpm << " BPM";
            }
        }
    }
    // A slow click track keeps its tempo too.
    const auto slow = clickTrack(60, 12.0, 48000.0);
    EXPECT_EQ(classify(mono(slow, 48000.0), 60), Reading::Right) << mono(slow, 48000.0).bpm;

    std::cout << "[ tempo    ] " << cases << " patterns: " << right << " within 0.5 BPM\n"
              << "[ tempo    ] half or double tempo: " << halfOrDouble << "\n"
              << "[ tempo    ] other wrong or no estimate: " << other << std::endl;
    EXPECT_EQ(halfOrDouble, 0) << "half or double tempo readings (octave errors)";
    EXPECT_EQ(other, 0);
}

// A sustained bass line (a sine per bar, 41 to 62 Hz) under a kit: a steady
// low tone must not read as a stream of onsets.
TEST(TempoDetector, SustainedBassLineKeepsTheBeat)
{
    const double notes[] = { 41.2, 55.0, 49.0, 61.7 };
    int index = 0;
    for (const double bpm : { 84.0, 124.0, 172.0 })
    {
        const double fs = 44100.0;
        auto audio = drumPattern(Pattern::StraightKit, bpm, 12.0, fs, static_cast<unsigned>(40 + index++));
        const double bar = 4.0 * 60.0 / bpm;
        double phase = 0.0;
        for (std::size_t n = 0; n < audio.size(); ++n)
        {
            const double t = static_cast<double>(n) / fs;
            phase += 2.0 * kPi * notes[static_cast<int>(t / bar) % 4] / fs;
            audio[n] += static_cast<float>(0.2 * std::sin(phase));
        }
        const TempoEstimate e = mono(audio, fs);
        EXPECT_EQ(classify(e, bpm), Reading::Right) << bpm << " BPM with a bass line read as " << e.bpm;
    }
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

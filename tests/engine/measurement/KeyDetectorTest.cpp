#include "engine/measurement/KeyDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

using nemro::measurement_v2::Chroma;
using nemro::measurement_v2::computeChroma;
using nemro::measurement_v2::detectKey;
using nemro::measurement_v2::keyCandidateScores;
using nemro::measurement_v2::keyFromChroma;

namespace {

constexpr double kPi = 3.14159265358979323846;
const char* const kNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

double midiToHz(int midi)
{
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// A harmonic tone (6 harmonics at 1/k amplitude, those below 0.45 x rate)
// with 10 ms fades: the fundamental's phasor by rotation, the harmonics by the
// Chebyshev recurrence.
std::vector<float> harmonicTone(double f, std::size_t length, double fs)
{
    std::vector<float> tone(length);
    const auto fade = static_cast<std::size_t>(0.01 * fs);
    const double step = 2.0 * kPi * f / fs;
    const double stepCos = std::cos(step), stepSin = std::sin(step);
    double re = 1.0, im = 0.0;
    for (std::size_t n = 0; n < length; ++n)
    {
        double env = 1.0;
        if (n < fade)
            env = static_cast<double>(n) / static_cast<double>(fade);
        else if (length - n < fade)
            env = static_cast<double>(length - n) / static_cast<double>(fade);
        double previous = 0.0, current = im, x = 0.0;
        for (int k = 1; k <= 6 && k * f < 0.45 * fs; ++k)
        {
            x += current / k;
            const double next = 2.0 * re * current - previous;
            previous = current;
            current = next;
        }
        tone[n] = static_cast<float>(env * x);
        const double nextRe = re * stepCos - im * stepSin;
        im = re * stepSin + im * stepCos;
        re = nextRe;
    }
    return tone;
}

// Adds a harmonic tone to out[start, start + length).
void addTone(std::vector<float>& out, std::size_t start, std::size_t length, int midi, double gain, double fs)
{
    const auto tone = harmonicTone(midiToHz(midi), length, fs);
    for (std::size_t n = 0; n < length; ++n)
        out[start + n] += static_cast<float>(gain * static_cast<double>(tone[n]));
}

// One chord per second: chord tones (semitones above the key's tonic) in
// octave 4 over a quieter chord root in octave 3 (the probes weight low notes
// up, so an equally loud bass would dominate the chroma).
std::vector<float> progression(int tonic, const std::vector<std::vector<int>>& chords, double fs)
{
    const auto second = static_cast<std::size_t>(fs);
    std::vector<float> out(second * chords.size(), 0.0f);
    for (std::size_t c = 0; c < chords.size(); ++c)
    {
        const auto& chord = chords[c];
        addTone(out, c * second, second, 48 + ((tonic + chord[0]) % 12), 0.06, fs);
        for (int interval : chord)
            addTone(out, c * second, second, 60 + tonic + interval, 0.08, fs);
    }
    return out;
}

std::string keyName(int root, bool minor)
{
    return std::string(kNames[root % 12]) + (minor ? " minor" : " major");
}

bool relativeOrParallel(const std::string& got, int root, bool minor)
{
    const std::string parallel = keyName(root, !minor);
    const std::string relative = minor ? keyName(root + 3, false) : keyName(root + 9, true);
    return got == parallel || got == relative;
}

std::string detectMono(const std::vector<float>& x, double fs)
{
    const float* channels[] = { x.data() };
    return detectKey(channels, 1, static_cast<int>(x.size()), fs);
}

struct ProgressionSet
{
    const char* label;
    std::vector<std::vector<int>> major;
    std::vector<std::vector<int>> minor;
};

// One second of each note a progression uses, at one rate and one tuning,
// built once and mixed, so the 48 files of a table cost little to make.
class ToneBank
{
public:
    ToneBank(double rate, double a4) : fs(rate), tuning(a4) {}

    const std::vector<float>& note(int midi, std::size_t length)
    {
        std::vector<float>& tone = tones[midi];
        if (tone.empty())
            tone = harmonicTone(tuning * std::pow(2.0, (midi - 69) / 12.0), length, fs);
        return tone;
    }

private:
    double fs;
    double tuning;
    std::map<int, std::vector<float>> tones;
};

// The four progressions of the table: I-IV-V7-I and I-vi-IV-V in major,
// i-iv-V7-i and i-VI-III-V in minor, chords as semitones above the tonic.
struct Progression
{
    const char* label;
    bool minor;
    std::vector<std::vector<int>> chords;
};

const Progression kProgressions[] = {
    { "I-IV-V7-I", false, { { 0, 4, 7 }, { 5, 9, 12 }, { 7, 11, 14, 17 }, { 0, 4, 7 } } },
    { "I-vi-IV-V", false, { { 0, 4, 7 }, { 9, 12, 16 }, { 5, 9, 12 }, { 7, 11, 14 } } },
    { "i-iv-V7-i", true, { { 0, 3, 7 }, { 5, 8, 12 }, { 7, 11, 14, 17 }, { 0, 3, 7 } } },
    { "i-VI-III-V", true, { { 0, 3, 7 }, { 8, 12, 15 }, { 3, 7, 10 }, { 7, 11, 14 } } },
};

// One chord per second in octave 4 over the chord's root in octave 2, the
// bass 3.5 dB louder than each chord tone.
std::vector<float> progressionWithBass(ToneBank& bank, int tonic, const Progression& progression, double fs)
{
    const auto second = static_cast<std::size_t>(fs);
    std::vector<float> out(second * progression.chords.size(), 0.0f);
    const auto mix = [&](std::size_t at, const std::vector<float>& tone, float gain) {
        for (std::size_t n = 0; n < second; ++n)
            out[at + n] += gain * tone[n];
    };
    for (std::size_t c = 0; c < progression.chords.size(); ++c)
    {
        const auto& chord = progression.chords[c];
        mix(c * second, bank.note(36 + (tonic + chord[0]) % 12, second), 0.12f);
        for (int interval : chord)
            mix(c * second, bank.note(60 + tonic + interval, second), 0.08f);
    }
    return out;
}

struct TableCase
{
    double rate;
    double a4;
    int atLeastRight; // of 48
};

class KeyTable : public ::testing::TestWithParam<TableCase>
{
};

} // namespace

TEST(KeyDetector, NamesTheKeysOfSyntheticChordProgressions)
{
    // A low rate keeps the test fast; every probe (up to B6) stays below 0.47 x rate.
    const double fs = 11025.0;
    const ProgressionSet sets[] = {
        { "I-IV-V7-I / i-iv-V7-i",
          { { 0, 4, 7 }, { 5, 9, 12 }, { 7, 11, 14, 17 }, { 0, 4, 7 } },
          { { 0, 3, 7 }, { 5, 8, 12 }, { 7, 11, 14, 17 }, { 0, 3, 7 } } },
        { "I-vi-IV-V / i-VI-III-V",
          { { 0, 4, 7 }, { 9, 12, 16 }, { 5, 9, 12 }, { 7, 11, 14 } },
          { { 0, 3, 7 }, { 8, 12, 15 }, { 3, 7, 10 }, { 7, 11, 14 } } },
    };
    for (const ProgressionSet& set : sets)
    {
        int right = 0;
        for (int root = 0; root < 12; ++root)
        {
            for (bool minor : { false, true })
            {
                const auto audio = progression(root, minor ? set.minor : set.major, fs);
                const std::string expected = keyName(root, minor);
                const std::string got = detectMono(audio, fs);
                if (got == expected)
                {
                    ++right;
                    continue;
                }
                EXPECT_TRUE(relativeOrParallel(got, root, minor))
                    << set.label << ": " << expected << " read as " << got << " (not the relative or parallel key)";
            }
        }
        EXPECT_GE(right, 22) << set.label << ": keys named right out of 24";
    }
}

TEST(KeyDetector, StereoMixAndSustainedTriad)
{
    const double fs = 44100.0;
    std::vector<float> left(static_cast<std::size_t>(fs * 2), 0.0f);
    std::vector<float> right(left.size(), 0.0f);
    addTone(left, 0, left.size(), 60, 0.2, fs);  // C
    addTone(left, 0, left.size(), 67, 0.2, fs);  // G
    addTone(right, 0, right.size(), 64, 0.2, fs); // E
    addTone(right, 0, right.size(), 48, 0.2, fs); // C
    const float* stereo[] = { left.data(), right.data() };
    EXPECT_EQ(detectKey(stereo, 2, static_cast<int>(left.size()), fs), "C major");

    // Six channels: only the first two count.
    std::vector<float> loud(left.size(), 0.0f);
    addTone(loud, 0, loud.size(), 66, 0.9, fs); // F#
    const float* six[] = { left.data(), right.data(), loud.data(), loud.data(), loud.data(), loud.data() };
    EXPECT_EQ(detectKey(six, 6, static_cast<int>(left.size()), fs), "C major");
}

TEST(KeyDetector, ProfileScoresOfAnEqualCMajorTriad)
{
    Chroma chroma{};
    chroma[0] = chroma[4] = chroma[7] = 1.0 / 3.0;
    const auto scores = keyCandidateScores(chroma);
    EXPECT_NEAR(scores[0], 0.834, 0.0005);      // C major
    EXPECT_NEAR(scores[2 * 4 + 1], 0.760, 0.0005); // E minor
    EXPECT_NEAR(scores[2 * 7], 0.556, 0.0005);  // G major
    EXPECT_EQ(keyFromChroma(chroma), "C major");

    // Unnormalised chroma is normalised first; an empty or flat one is Unknown.
    Chroma scaled{};
    scaled[9] = 5.0;
    scaled[0] = 5.0;
    scaled[4] = 5.0;
    EXPECT_EQ(keyFromChroma(scaled), "A minor");
    EXPECT_EQ(keyFromChroma(Chroma{}), "Unknown");
    Chroma flat{};
    flat.fill(1.0);
    EXPECT_EQ(keyFromChroma(flat), "Unknown");
}

TEST(KeyDetector, RefusesShortSilentAndUnusableBuffers)
{
    const double fs = 48000.0;
    std::vector<float> triad(4096, 0.0f);
    addTone(triad, 0, triad.size(), 57, 0.3, fs);
    addTone(triad, 0, triad.size(), 60, 0.3, fs);
    addTone(triad, 0, triad.size(), 64, 0.3, fs);
    const float* channels[] = { triad.data() };
    EXPECT_EQ(detectKey(channels, 1, 4095, fs), "Unknown");
    EXPECT_NE(detectKey(channels, 1, 4096, fs), "Unknown"); // one frame at position 0
    EXPECT_EQ(detectKey(channels, 0, 4096, fs), "Unknown");
    EXPECT_EQ(detectKey(channels, 1, 4096, 0.0), "Unknown");
    EXPECT_EQ(detectKey(nullptr, 1, 4096, fs), "Unknown");

    const std::vector<float> silence(48000, 0.0f);
    EXPECT_EQ(detectMono(silence, fs), "Unknown");

    std::vector<float> nan(48000, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(detectMono(nan, fs), "Unknown");
}

TEST(KeyDetector, ProbesStopBelowTheRateLimit)
{
    // At 4000 Hz the probes stop below 0.47 x 4000 = 1880 Hz: A#6 (1864.7 Hz)
    // is probed, B6 (1975.5 Hz) is not.
    const double fs = 4000.0;
    auto sine = [fs](int midi) {
        std::vector<float> x(static_cast<std::size_t>(fs * 2));
        for (std::size_t n = 0; n < x.size(); ++n)
            x[n] = static_cast<float>(0.5 * std::sin(2.0 * kPi * midiToHz(midi) * static_cast<double>(n) / fs));
        return x;
    };
    const auto aSharp6 = sine(94);
    const auto b6 = sine(95);
    Chroma probed{};
    Chroma skipped{};
    const float* a[] = { aSharp6.data() };
    const float* b[] = { b6.data() };
    ASSERT_TRUE(computeChroma(a, 1, static_cast<int>(aSharp6.size()), fs, probed));
    ASSERT_TRUE(computeChroma(b, 1, static_cast<int>(b6.size()), fs, skipped));
    EXPECT_GT(probed[10], 0.0);
    EXPECT_LT(skipped[11], 1e-3 * probed[10]);
}

// Major and minor progressions over an octave-2 bass, 12 tonics each: a
// single 4096-sample frame smears the bass over its neighbouring semitones
// and a bass at full weight outweighs the chords' thirds, so minor keys read
// as their parallel major. Detuned by a fifth of a semitone either way the
// probes still find every note. Any miss must be the relative or parallel key.
TEST_P(KeyTable, NamesProgressionsOverABass)
{
    const TableCase table = GetParam();
    ToneBank bank(table.rate, table.a4);
    int right = 0;
    int relativeOrParallelKey = 0;
    int other = 0;
    for (const Progression& progression : kProgressions)
    {
        for (int tonic = 0; tonic < 12; ++tonic)
        {
            const auto audio = progressionWithBass(bank, tonic, progression, table.rate);
            const std::string expected = keyName(tonic, progression.minor);
            const std::string got = detectMono(audio, table.rate);
            if (got == expected)
                ++right;
            else if (relativeOrParallel(got, tonic, progression.minor))
                ++relativeOrParallelKey;
            else
                ++other;
            EXPECT_TRUE(got == expected || relativeOrParallel(got, tonic, progression.minor))
                << progression.label << " in " << expected << " read as " << got;
        }
    }
    std::cout << "[ key      ] " << table.rate << " Hz, A = " << table.a4 << " Hz: " << right
              << " of 48 right, " << relativeOrParallelKey << " relative or parallel, " << other << " other"
              << std::endl;
    EXPECT_GE(right, table.atLeastRight) << table.rate << " Hz, A = " << table.a4 << " Hz";
}

INSTANTIATE_TEST_SUITE_P(RatesAndTunings, KeyTable,
                         ::testing::Values(TableCase{ 44100.0, 440.0, 46 }, TableCase{ 44100.0, 435.0, 44 },
                                           TableCase{ 44100.0, 445.0, 44 }, TableCase{ 48000.0, 440.0, 46 },
                                           TableCase{ 48000.0, 435.0, 44 }, TableCase{ 48000.0, 445.0, 44 }),
                         [](const ::testing::TestParamInfo<TableCase>& table) {
                             return std::to_string(static_cast<int>(table.param.rate)) + "Hz_A"
                                    + std::to_string(static_cast<int>(table.param.a4));
                         });

// A bass note in octave 2 (semitones 4-7 Hz apart) stays in its own pitch
// class, in tune and a fifth of a semitone off: with a 4096-sample frame at
// the full rate three quarters of it leaked into its neighbours. (The worst
// case is B2 tuned sharp: its upper neighbour C3 counts ten times as much as
// the bass octave, so its small leak there weighs about a quarter.)
TEST(KeyDetector, OctaveTwoNotesStayInTheirPitchClass)
{
    const double fs = 44100.0;
    for (int midi = 36; midi <= 47; ++midi)
    {
        for (const double a4 : { 440.0, 435.0, 445.0 })
        {
            const double f = a4 * std::pow(2.0, (midi - 69) / 12.0);
            std::vector<float> x(static_cast<std::size_t>(1.5 * fs));
            for (std::size_t n = 0; n < x.size(); ++n)
                x[n] = static_cast<float>(0.3 * std::sin(2.0 * kPi * f * static_cast<double>(n) / fs));
            const float* channels[] = { x.data() };
            Chroma chroma{};
            ASSERT_TRUE(computeChroma(channels, 1, static_cast<int>(x.size()), fs, chroma));
            double total = 0.0;
            for (double v : chroma)
                total += v;
            EXPECT_GT(chroma[static_cast<std::size_t>(midi % 12)] / total, midi == 47 ? 0.7 : 0.9)
                << kNames[midi % 12] << " (MIDI " << midi << ") at A = " << a4 << " Hz";
        }
    }
}

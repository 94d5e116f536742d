#include "engine/measurement/KeyDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace nemro::measurement_v2 {

namespace {

// Krumhansl-Kessler key profiles (C. L. Krumhansl and E. J. Kessler, 1982,
// "Tracing the dynamic changes in perceived tonal organization in a spatial
// representation of musical keys"), probe-tone ratings from the tonic upwards.
constexpr std::array<double, 12> kMajorProfile{ 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr std::array<double, 12> kMinorProfile{ 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

constexpr std::array<const char*, 12> kNoteNames{ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

constexpr int kFrameLength = 4096;
constexpr int kFrameStride = 2048;
constexpr int kMaxFrameIndex = 127;
constexpr double kPi = 3.14159265358979323846;
constexpr double kC3 = 130.81278265;

// Each probe runs on the signal halved in rate as often as keeps it at or
// below a fifth of the rate (at most 8 times), over a Hann window of
// kSemitoneZeros periods: 2 bins / (2^(1/12) - 1), which puts the
// neighbouring semitones on the window's first zeros in every octave.
constexpr int kMaxLevel = 8;
constexpr double kRateMargin = 5.0;
constexpr double kSemitoneZeros = 33.635;

// The bass octave (C2..B2) counts a tenth: a bass line names the roots of
// its chords and the mode is in the chords above it; at full weight a bass a
// little louder than each chord tone outweighs their thirds, and a minor
// progression reads as its parallel major.
constexpr double kBassOctaveWeight = 0.1;

double roundHalfAwayFromZero(double x)
{
    return x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
}

double pearson(const Chroma& chroma, const std::array<double, 12>& profile, int root)
{
    std::array<double, 12> rotated{};
    for (int p = 0; p < 12; ++p)
        rotated[static_cast<std::size_t>(p)] = profile[static_cast<std::size_t>(((p - root) % 12 + 12) % 12)];

    double meanX = 0.0, meanY = 0.0;
    for (std::size_t i = 0; i < 12; ++i)
    {
        meanX += chroma[i];
        meanY += rotated[i];
    }
    meanX /= 12.0;
    meanY /= 12.0;

    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (std::size_t i = 0; i < 12; ++i)
    {
        const double dx = chroma[i] - meanX;
        const double dy = rotated[i] - meanY;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    if (sxx <= 1e-20 || syy <= 1e-20)
        return 0.0;
    return sxy / std::sqrt(sxx * syy);
}

struct Probe
{
    std::size_t pitchClass = 0;
    int level = 0;               // runs at sampleRate / 2^level
    std::size_t length = 0;      // window length at that rate
    double coefficient = 0.0;    // Goertzel 2 cos(2 pi f / rate)
    double scale = 0.0;          // weight / (window gain^2 x the rate filters' power gain at f)
    std::vector<double> window;
};

// One step down the rate pyramid: [1 4 6 4 1] / 16 centred on every other
// sample, fed one sample at a time (the signal's start padded with zeros, its
// end flushed with them). Its gain is cos^4(pi f / rate); at a fifth of the new rate
// that is 0.82, and everything that folds onto the band below it (from 0.4 of
// the old rate up) is 41 dB down or more.
class RateHalver
{
public:
    // Takes input sample i; true when output i / 2 - 1 (centred on input
    // i - 2) is due, written to `out`.
    bool push(double x, double& out)
    {
        const bool due = count >= 2 && (count % 2) == 0;
        if (due)
            out = (history[0] + 4.0 * history[1] + 6.0 * history[2] + 4.0 * history[3] + x) * 0.0625;
        history[0] = history[1];
        history[1] = history[2];
        history[2] = history[3];
        history[3] = x;
        ++count;
        return due;
    }

private:
    double history[4] = { 0.0, 0.0, 0.0, 0.0 };
    long long count = 0;
};

} // namespace

std::array<double, 24> keyCandidateScores(const Chroma& chroma)
{
    std::array<double, 24> scores{};
    for (int root = 0; root < 12; ++root)
    {
        scores[static_cast<std::size_t>(2 * root)] = pearson(chroma, kMajorProfile, root);
        scores[static_cast<std::size_t>(2 * root + 1)] = pearson(chroma, kMinorProfile, root);
    }
    return scores;
}

std::string keyFromChroma(const Chroma& chroma)
{
    double total = 0.0;
    for (double v : chroma)
        total += v;
    if (!(total > 1e-12) || !std::isfinite(total))
        return "Unknown";

    Chroma normalised{};
    for (std::size_t i = 0; i < 12; ++i)
        normalised[i] = chroma[i] / total;

    const auto scores = keyCandidateScores(normalised);
    double best = -2.0;
    std::size_t bestIndex = 0;
    for (std::size_t i = 0; i < scores.size(); ++i)
    {
        if (scores[i] > best)
        {
            best = scores[i];
            bestIndex = i;
        }
    }
    if (!(best >= 0.15))
        return "Unknown";
    return std::string(kNoteNames[bestIndex / 2]) + ((bestIndex % 2) == 0 ? " major" : " minor");
}

bool computeChroma(const float* const* channels, int numChannels, int numSamples, double sampleRate, Chroma& chroma)
{
    chroma.fill(0.0);
    if (channels == nullptr || numChannels < 1 || !(sampleRate > 0.0) || !std::isfinite(sampleRate)
        || numSamples < kFrameLength)
        return false;

    const float* first = channels[0];
    const float* second = numChannels >= 2 ? channels[1] : nullptr;
    if (first == nullptr)
        return true; // reads as silence: an empty chroma

    // Probes C2..B6 below 0.47 x rate, weighted down above C3 and in the bass
    // octave; each on its level of the rate pyramid with a window of the
    // same resolution in semitones (a 4096-sample frame at the full rate
    // cannot tell octave-2 semitones, 4-7 Hz apart, from each other).
    std::vector<Probe> probes;
    probes.reserve(60);
    int deepest = 0;
    for (int midi = 36; midi <= 95; ++midi)
    {
        const double f = 440.0 * std::pow(2.0, static_cast<double>(midi - 69) / 12.0);
        if (!(f < 0.47 * sampleRate))
            continue;
        Probe probe;
        while (probe.level < kMaxLevel && f * kRateMargin <= sampleRate / std::ldexp(1.0, probe.level + 1))
            ++probe.level;
        double filterPower = 1.0;
        for (int k = 0; k < probe.level; ++k)
            filterPower *= std::pow(std::cos(kPi * f / (sampleRate / std::ldexp(1.0, k))), 8.0);
        const double rate = sampleRate / std::ldexp(1.0, probe.level);
        probe.pitchClass = static_cast<std::size_t>(midi % 12);
        probe.length = static_cast<std::size_t>(std::ceil(kSemitoneZeros * rate / f));
        probe.coefficient = 2.0 * std::cos(2.0 * kPi * f / rate);
        probe.scale = (midi < 48 ? kBassOctaveWeight : 1.0) / std::sqrt(std::max(f / kC3, 1.0)) / filterPower;
        deepest = std::max(deepest, probe.level);
        probes.push_back(std::move(probe));
    }

    if (probes.empty())
        return true; // a rate too low for any probe: an empty chroma

    // The rate pyramid, streamed from the mix of the first two channels:
    // level k holds ceil(n / 2^k) samples; only the levels a probe reads are kept.
    const auto n = static_cast<std::size_t>(numSamples);
    int shallowest = deepest;
    for (const Probe& probe : probes)
        shallowest = std::min(shallowest, probe.level);
    std::vector<std::vector<float>> levels(static_cast<std::size_t>(deepest + 1));
    std::vector<std::size_t> sizes(static_cast<std::size_t>(deepest + 1));
    for (int k = shallowest; k <= deepest; ++k)
    {
        sizes[static_cast<std::size_t>(k)] = (n + (std::size_t{ 1 } << k) - 1) >> k;
        levels[static_cast<std::size_t>(k)].reserve(sizes[static_cast<std::size_t>(k)]);
    }
    std::vector<RateHalver> halvers(static_cast<std::size_t>(deepest));
    const auto feed = [&](double x) {
        double value = x;
        for (int k = 0;; ++k)
        {
            if (k >= shallowest)
            {
                auto& level = levels[static_cast<std::size_t>(k)];
                if (level.size() < sizes[static_cast<std::size_t>(k)])
                    level.push_back(static_cast<float>(value));
            }
            double halved = 0.0;
            if (k == deepest || !halvers[static_cast<std::size_t>(k)].push(value, halved))
                return;
            value = halved;
        }
    };
    for (std::size_t i = 0; i < n; ++i)
    {
        float x = std::isfinite(first[i]) ? first[i] : 0.0f;
        if (second != nullptr)
            x = (x + (std::isfinite(second[i]) ? second[i] : 0.0f)) * 0.5f;
        feed(static_cast<double>(x));
    }
    // Trailing zeros flush the halvers until the deepest level is complete.
    while (levels[static_cast<std::size_t>(deepest)].size() < sizes[static_cast<std::size_t>(deepest)])
        feed(0.0);

    for (Probe& probe : probes)
    {
        const std::size_t available = levels[static_cast<std::size_t>(probe.level)].size();
        probe.length = std::clamp<std::size_t>(probe.length, 2, std::max<std::size_t>(available, 2));
        probe.window.resize(probe.length);
        double gain = 0.0;
        for (std::size_t i = 0; i < probe.length; ++i)
        {
            probe.window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i)
                                                   / static_cast<double>(probe.length - 1));
            gain += probe.window[i];
        }
        probe.scale /= gain * gain;
    }

    // Up to 128 frames spread evenly; every probe's window is centred on the
    // frame's centre (moved inside the signal where it would overhang).
    const long long spare = static_cast<long long>(numSamples) - kFrameLength;
    const long long lastFrame = std::min(spare / kFrameStride, static_cast<long long>(kMaxFrameIndex));
    for (long long k = 0; k <= lastFrame; ++k)
    {
        long long start = 0;
        if (lastFrame > 0)
            start = static_cast<long long>(roundHalfAwayFromZero(static_cast<double>(spare) * static_cast<double>(k)
                                                                 / static_cast<double>(lastFrame)));
        const double centre = static_cast<double>(start) + 0.5 * kFrameLength;
        for (const Probe& probe : probes)
        {
            const std::vector<float>& signal = levels[static_cast<std::size_t>(probe.level)];
            const auto length = static_cast<long long>(probe.length);
            const auto size = static_cast<long long>(signal.size());
            const double here = centre / std::ldexp(1.0, probe.level) - 0.5 * static_cast<double>(length);
            const long long from
                = std::max(0LL, std::min(static_cast<long long>(roundHalfAwayFromZero(here)), size - length));
            const float* x = signal.data() + from;
            double s1 = 0.0, s2 = 0.0;
            for (std::size_t i = 0; i < probe.length; ++i)
            {
                const double s = probe.window[i] * static_cast<double>(x[i]) + probe.coefficient * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            const double power = std::max(s1 * s1 + s2 * s2 - probe.coefficient * s1 * s2, 0.0);
            chroma[probe.pitchClass] += power * probe.scale;
        }
    }
    return true;
}

std::string detectKey(const float* const* channels, int numChannels, int numSamples, double sampleRate)
{
    Chroma chroma{};
    if (!computeChroma(channels, numChannels, numSamples, sampleRate, chroma))
        return "Unknown";
    return keyFromChroma(chroma);
}

} // namespace nemro::measurement_v2

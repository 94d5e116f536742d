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

    const auto n = static_cast<std::size_t>(numSamples);
    std::vector<float> signal(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        float x = std::isfinite(first[i]) ? first[i] : 0.0f;
        if (second != nullptr)
            x = (x + (std::isfinite(second[i]) ? second[i] : 0.0f)) * 0.5f;
        signal[i] = x;
    }

    std::vector<double> window(static_cast<std::size_t>(kFrameLength));
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(kFrameLength - 1));

    // Probe frequencies C2..B6 below 0.47 x rate, weighted down above C3.
    struct Probe
    {
        std::size_t pitchClass;
        double coefficient;
        double weight;
    };
    std::vector<Probe> probes;
    probes.reserve(60);
    for (int midi = 36; midi <= 95; ++midi)
    {
        const double f = 440.0 * std::pow(2.0, static_cast<double>(midi - 69) / 12.0);
        if (!(f < 0.47 * sampleRate))
            continue;
        probes.push_back({ static_cast<std::size_t>(midi % 12), 2.0 * std::cos(2.0 * kPi * f / sampleRate),
                           1.0 / std::sqrt(std::max(f / 130.81278265, 1.0)) });
    }

    const long long spare = static_cast<long long>(numSamples) - kFrameLength;
    const long long lastFrame = std::min(spare / kFrameStride, static_cast<long long>(kMaxFrameIndex));
    for (long long k = 0; k <= lastFrame; ++k)
    {
        long long start = 0;
        if (lastFrame > 0)
            start = static_cast<long long>(roundHalfAwayFromZero(static_cast<double>(spare) * static_cast<double>(k)
                                                                 / static_cast<double>(lastFrame)));
        const float* x = signal.data() + start;
        for (const Probe& probe : probes)
        {
            double s1 = 0.0, s2 = 0.0;
            for (std::size_t i = 0; i < window.size(); ++i)
            {
                const double s = window[i] * static_cast<double>(x[i]) + probe.coefficient * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            const double power = std::max(s1 * s1 + s2 * s2 - probe.coefficient * s1 * s2, 0.0);
            chroma[probe.pitchClass] += power * probe.weight;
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

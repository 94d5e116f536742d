#include "engine/measurement/TempoDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace nemro::measurement_v2 {

namespace {

double roundHalfAwayFromZero(double x)
{
    return x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
}

float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

// Normalised autocorrelation of s at one lag; 0 when either energy vanishes.
double normalisedCorrelation(const std::vector<double>& s, std::size_t lag)
{
    const std::size_t count = s.size();
    if (lag >= count)
        return 0.0;
    double cross = 0.0, energyA = 0.0, energyB = 0.0;
    for (std::size_t j = 0; j + lag < count; ++j)
    {
        const double a = s[j];
        const double b = s[j + lag];
        cross += a * b;
        energyA += a * a;
        energyB += b * b;
    }
    if (energyA <= 1e-20 || energyB <= 1e-20)
        return 0.0;
    return cross / std::sqrt(energyA * energyB);
}

} // namespace

TempoEstimate detectTempo(const float* const* channels, int numChannels, int numSamples, double sampleRate)
{
    const TempoEstimate invalid{};
    if (numChannels < 1 || !(sampleRate > 0.0) || !std::isfinite(sampleRate) || numSamples <= 0)
        return invalid;

    const double hopExact = roundHalfAwayFromZero(0.005 * sampleRate);
    if (hopExact > static_cast<double>(numSamples))
        return invalid;
    const int hop = std::max(static_cast<int>(hopExact), 1);
    const int hops = numSamples / hop;
    if (hops < 200)
        return invalid;

    const float* left = channels != nullptr ? channels[0] : nullptr;
    const float* right = (channels != nullptr && numChannels != 1) ? channels[1] : nullptr;

    const auto H = static_cast<std::size_t>(hops);
    const auto h = static_cast<std::size_t>(hop);

    // 1. Log-compressed RMS envelope per 5 ms hop.
    std::vector<double> env(H, 0.0);
    if (left != nullptr)
    {
        for (std::size_t i = 0; i < H; ++i)
        {
            double sum = 0.0;
            const std::size_t start = i * h;
            for (std::size_t n = start; n < start + h; ++n)
            {
                float x = finiteOrZero(left[n]);
                if (right != nullptr)
                    x = (x + finiteOrZero(right[n])) * 0.5f;
                const double xd = static_cast<double>(x);
                sum += xd * xd;
            }
            env[i] = std::log1p(1000.0 * std::sqrt(sum / static_cast<double>(h)));
        }
    }

    // 2. Half-wave rectified onset strength.
    std::vector<double> onset(H, 0.0);
    for (std::size_t i = 1; i < H; ++i)
        onset[i] = std::max(env[i] - env[i - 1], 0.0);

    // 3. [1 2 1] / 4 smoothing; the two end values pass through.
    std::vector<double> s(H, 0.0);
    s[0] = onset[0];
    s[H - 1] = onset[H - 1];
    for (std::size_t i = 1; i + 1 < H; ++i)
        s[i] = (onset[i - 1] + 2.0 * onset[i] + onset[i + 1]) * 0.25;

    // 4. Remove the mean.
    double mean = 0.0;
    for (double v : s)
        mean += v;
    mean /= static_cast<double>(H);
    double energy = 0.0;
    for (double& v : s)
    {
        v -= mean;
        energy += v * v;
    }
    if (!(energy >= 1e-10))
        return invalid;

    // 5. Lag range covering 220 down to 50 BPM.
    const double hopSeconds = static_cast<double>(hop) / sampleRate;
    int lagMin = static_cast<int>(std::floor(60.0 / (220.0 * hopSeconds)));
    if (lagMin < 3)
        lagMin = 2;
    const double lagMaxExact = std::ceil(60.0 / (50.0 * hopSeconds));
    const int lagMax = static_cast<int>(std::min(lagMaxExact, static_cast<double>(hops / 2)));
    if (!(lagMax > lagMin + 2))
        return invalid;

    // 6. Autocorrelation over the lag range; the first maximum wins.
    std::vector<double> r(static_cast<std::size_t>(lagMax + 1), 0.0);
    int bestLag = 0;
    double rMax = 0.0;
    for (int lag = lagMin; lag <= lagMax; ++lag)
    {
        const double value = normalisedCorrelation(s, static_cast<std::size_t>(lag));
        r[static_cast<std::size_t>(lag)] = value;
        if (bestLag == 0 || value > rMax)
        {
            bestLag = lag;
            rMax = value;
        }
    }
    if (bestLag == 0 || !(rMax >= 0.08))
        return invalid;

    // 7. Parabolic refinement of the peak lag.
    double lagRefined = static_cast<double>(bestLag);
    if (bestLag > lagMin && bestLag < lagMax)
    {
        const double a = r[static_cast<std::size_t>(bestLag - 1)];
        const double b = r[static_cast<std::size_t>(bestLag)];
        const double c = r[static_cast<std::size_t>(bestLag + 1)];
        const double d = a - 2.0 * b + c;
        if (std::fabs(d) > 1e-12)
            lagRefined += std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
    }

    double bpm = 60.0 / (hopSeconds * lagRefined);

    // 8. Slow readings whose half lag correlates nearly as well count double.
    if (bpm >= 58.0 && bpm <= 78.0)
    {
        const double halfLag = roundHalfAwayFromZero(lagRefined / 2.0);
        if (halfLag >= static_cast<double>(lagMin) && halfLag <= static_cast<double>(lagMax))
        {
            const auto half = static_cast<std::size_t>(halfLag);
            if (r[half] >= 0.72 * rMax)
                bpm *= 2.0;
        }
    }

    TempoEstimate result;
    result.valid = true;
    result.bpm = static_cast<float>(std::clamp(bpm, 50.0, 220.0));
    result.confidence = static_cast<float>(std::clamp((rMax - 0.08) / 0.55, 0.0, 1.0));
    return result;
}

} // namespace nemro::measurement_v2

#include "engine/measurement/TempoDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace nemro::measurement_v2 {

namespace {

constexpr double kPi = 3.14159265358979323846;

double roundHalfAwayFromZero(double x)
{
    return x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
}

float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

// Sum of squares of a hop, summed in double over four lanes; non-finite
// samples read as silence. The stereo form mixes the two channels at half
// gain in single precision first.
double hopEnergy(const float* x, std::size_t count)
{
    double lanes[4] = { 0.0, 0.0, 0.0, 0.0 };
    std::size_t n = 0;
    for (; n + 4 <= count; n += 4)
        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto v = static_cast<double>(finiteOrZero(x[n + k]));
            lanes[k] += v * v;
        }
    for (; n < count; ++n)
    {
        const auto v = static_cast<double>(finiteOrZero(x[n]));
        lanes[0] += v * v;
    }
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

double hopEnergy(const float* a, const float* b, std::size_t count)
{
    double lanes[4] = { 0.0, 0.0, 0.0, 0.0 };
    std::size_t n = 0;
    for (; n + 4 <= count; n += 4)
        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto v = static_cast<double>((finiteOrZero(a[n + k]) + finiteOrZero(b[n + k])) * 0.5f);
            lanes[k] += v * v;
        }
    for (; n < count; ++n)
    {
        const auto v = static_cast<double>((finiteOrZero(a[n]) + finiteOrZero(b[n])) * 0.5f);
        lanes[0] += v * v;
    }
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Normalised autocorrelation of s at one lag; 0 when either energy vanishes.
double normalisedCorrelation(const std::vector<double>& s, std::size_t lag)
{
    const std::size_t count = s.size();
    if (lag >= count)
        return 0.0;
    const std::size_t pairs = count - lag;
    const double* a = s.data();
    const double* b = s.data() + lag;
    double cross[4] = { 0.0, 0.0, 0.0, 0.0 };
    double energyA[4] = { 0.0, 0.0, 0.0, 0.0 };
    double energyB[4] = { 0.0, 0.0, 0.0, 0.0 };
    std::size_t j = 0;
    for (; j + 4 <= pairs; j += 4)
        for (std::size_t k = 0; k < 4; ++k)
        {
            cross[k] += a[j + k] * b[j + k];
            energyA[k] += a[j + k] * a[j + k];
            energyB[k] += b[j + k] * b[j + k];
        }
    for (; j < pairs; ++j)
    {
        cross[0] += a[j] * b[j];
        energyA[0] += a[j] * a[j];
        energyB[0] += b[j] * b[j];
    }
    const double c = (cross[0] + cross[1]) + (cross[2] + cross[3]);
    const double ea = (energyA[0] + energyA[1]) + (energyA[2] + energyA[3]);
    const double eb = (energyB[0] + energyB[1]) + (energyB[2] + energyB[3]);
    if (ea <= 1e-20 || eb <= 1e-20)
        return 0.0;
    return c / std::sqrt(ea * eb);
}

// Accent profile of one metrical level: the linear onset strength folded at
// the level's period, in Hann-weighted segments of eight periods that overlap
// by half (so a drifting tempo or a lag a little off stays in phase within a
// segment). Each segment is aligned on its own strongest pulse; the strengths
// at the pulse, half-way and at the thirds between pulses are summed over the
// segments.
struct Accents
{
    double pulse = 0.0;
    double half = 0.0;
    double firstThird = 0.0;
    double secondThird = 0.0;
};

Accents accentsAtPeriod(const std::vector<double>& strength, double period, std::vector<double>& profile,
                        std::vector<double>& smoothed)
{
    Accents total;
    const auto hops = static_cast<double>(strength.size());
    const int bins = std::max(static_cast<int>(roundHalfAwayFromZero(period)), 3);
    profile.assign(static_cast<std::size_t>(bins), 0.0);
    smoothed.assign(static_cast<std::size_t>(bins), 0.0);
    const double segment = std::min(8.0 * period, hops);
    const double step = 0.5 * segment;
    // Strengths are summed over +-2 hops (25 ms), the spread of one onset.
    constexpr int kReach = 2;

    const auto at = [&](double position) {
        const auto centre = static_cast<long>(std::floor(position));
        double best = 0.0;
        for (long d = -kReach; d <= kReach; ++d)
            best = std::max(best, smoothed[static_cast<std::size_t>(((centre + d) % bins + bins) % bins)]);
        return best;
    };

    for (double start = 0.0; start + segment <= hops + 0.5; start += step)
    {
        std::fill(profile.begin(), profile.end(), 0.0);
        const auto first = static_cast<std::size_t>(std::ceil(start));
        const auto end = std::min(static_cast<std::size_t>(start + segment), strength.size());
        // Hann weight sin^2 by a rotating phasor, the fold position by steps.
        const double offset0 = static_cast<double>(first) - start;
        const double w = kPi / segment;
        const double stepCos = std::cos(w);
        const double stepSin = std::sin(w);
        double re = std::cos(w * offset0);
        double im = std::sin(w * offset0);
        double phase = std::fmod(offset0, period);
        const double binsPerHop = bins / period;
        for (std::size_t j = first; j < end; ++j)
        {
            const auto bin = std::min(static_cast<int>(phase * binsPerHop), bins - 1);
            profile[static_cast<std::size_t>(bin)] += im * im * strength[j];
            const double nextRe = re * stepCos - im * stepSin;
            im = re * stepSin + im * stepCos;
            re = nextRe;
            phase += 1.0;
            if (phase >= period)
                phase -= period;
        }
        for (int b = 0; b < bins; ++b)
        {
            double sum = 0.0;
            for (int d = -kReach; d <= kReach; ++d)
                sum += profile[static_cast<std::size_t>(((b + d) % bins + bins) % bins)];
            smoothed[static_cast<std::size_t>(b)] = sum;
        }
        const auto peak = std::max_element(smoothed.begin(), smoothed.end());
        const double floor = *std::min_element(smoothed.begin(), smoothed.end());
        for (double& v : smoothed)
            v -= floor;
        const auto phi = static_cast<double>(peak - smoothed.begin());
        total.pulse += *peak;
        total.half += at(phi + bins / 2.0);
        total.firstThird += at(phi + bins / 3.0);
        total.secondThird += at(phi + 2.0 * bins / 3.0);
        if (segment >= hops)
            break;
    }
    return total;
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

    // 1. Energy per 5 ms hop.
    std::vector<double> hopEnergies(H, 0.0);
    if (left != nullptr)
        for (std::size_t i = 0; i < H; ++i)
            hopEnergies[i] = right != nullptr ? hopEnergy(left + i * h, right + i * h, h) : hopEnergy(left + i * h, h);

    // 2. Per hop: the RMS over a Hann window of 9 hops centred on it (about
    //    45 ms: the mean square of a steady tone above about 25 Hz, a bass note,
    //    hardly ripples at that length, while over a single 5 ms hop it swings
    //    by half and reads as a stream of onsets), its log-compressed envelope, and
    //    their half-wave rectified rises: of the log envelope for the
    //    periodicity, of the linear RMS for the accents (how loud each onset is).
    std::vector<double> s(H, 0.0);
    std::vector<double> accent(H, 0.0);
    {
        constexpr int kHalfWidth = 4;
        double weights[2 * kHalfWidth + 1];
        double weightSum = 0.0;
        for (int k = -kHalfWidth; k <= kHalfWidth; ++k)
        {
            const double c = std::cos(0.5 * kPi * static_cast<double>(k) / static_cast<double>(kHalfWidth + 1));
            weights[k + kHalfWidth] = c * c;
            weightSum += c * c;
        }
        double previousRms = 0.0;
        double previousEnv = 0.0;
        for (std::size_t i = 0; i < H; ++i)
        {
            double sum = 0.0;
            for (int k = -kHalfWidth; k <= kHalfWidth; ++k)
            {
                const auto j = static_cast<long>(i) + k;
                if (j >= 0 && j < static_cast<long>(H))
                    sum += weights[k + kHalfWidth] * hopEnergies[static_cast<std::size_t>(j)];
            }
            const double rms = std::sqrt(sum / (weightSum * static_cast<double>(h)));
            const double env = std::log1p(1000.0 * rms);
            if (i > 0)
            {
                s[i] = std::max(env - previousEnv, 0.0);
                accent[i] = std::max(rms - previousRms, 0.0);
            }
            previousRms = rms;
            previousEnv = env;
        }
    }

    // 3. [1 2 1] / 4 smoothing in place; the two end values pass through.
    double before = s[0];
    for (std::size_t i = 1; i + 1 < H; ++i)
    {
        const double current = s[i];
        s[i] = (before + 2.0 * current + s[i + 1]) * 0.25;
        before = current;
    }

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

    // 8. Octave choice. The strongest periodicity may be the bar, half the bar
    //    or a beat (a kick on 1 and 3 under a snare on 2 and 4 repeats every two
    //    beats, and a click track correlates as well at two or three beats as at
    //    one). Start from its slowest multiple in range and move to a faster
    //    level while the onsets half-way (or at both thirds) between its pulses
    //    are accented nearly as strongly as the pulses themselves (within about
    //    9 dB in linear onset strength): those are beats too. Subdivisions
    //    (hi-hats between kick and snare, well below them) and empty
    //    midpoints (a plain click track) stop the descent.
    double level = lagRefined;
    while (2.0 * level <= static_cast<double>(lagMax))
        level *= 2.0;
    std::vector<double> profile;
    std::vector<double> smoothed;
    constexpr double kBeatAccent = 0.35;
    for (int step = 0; step < 8; ++step)
    {
        const Accents a = accentsAtPeriod(accent, level, profile, smoothed);
        if (!(a.pulse > 1e-12))
            break;
        const double half = a.half / a.pulse;
        const double thirds = std::min(a.firstThird, a.secondThird) / a.pulse;
        if (half >= kBeatAccent && half >= thirds && level / 2.0 >= static_cast<double>(lagMin))
            level /= 2.0;
        else if (thirds >= kBeatAccent && level / 3.0 >= static_cast<double>(lagMin))
            level /= 3.0;
        else
            break;
    }

    // 9. The period from the correlation peaks at the level's first multiples
    //    up to half the buffer (each found within +-2 hops of where the fit so
    //    far puts it and refined like step 7), fitted through the origin: a
    //    peak shifted by the shape of the onsets is shifted alike at every
    //    multiple, so the fit divides that shift.
    {
        constexpr int kMultiples = 8;
        double weighted = 0.0;
        double norm = 0.0;
        for (int k = 1; k <= kMultiples; ++k)
        {
            const double period = norm > 0.0 ? weighted / norm : level;
            const auto middle = static_cast<long>(roundHalfAwayFromZero(static_cast<double>(k) * period));
            if (middle - 3 < 2 || middle + 3 > static_cast<long>(H / 2))
                break;
            double around[7];
            for (long d = -3; d <= 3; ++d)
                around[d + 3] = normalisedCorrelation(s, static_cast<std::size_t>(middle + d));
            int best = 1;
            for (int d = 2; d <= 5; ++d)
                if (around[d] > around[best])
                    best = d;
            double peak = static_cast<double>(middle + best - 3);
            const double a = around[best - 1];
            const double b = around[best];
            const double c = around[best + 1];
            const double curvature = a - 2.0 * b + c;
            if (std::fabs(curvature) > 1e-12)
                peak += std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
            weighted += static_cast<double>(k) * peak;
            norm += static_cast<double>(k * k);
        }
        if (norm > 0.0)
            level = weighted / norm;
    }

    const double bpm = 60.0 / (hopSeconds * level);

    TempoEstimate result;
    result.valid = true;
    result.bpm = static_cast<float>(std::clamp(bpm, 50.0, 220.0));
    result.confidence = static_cast<float>(std::clamp((rMax - 0.08) / 0.55, 0.0, 1.0));
    return result;
}

} // namespace nemro::measurement_v2

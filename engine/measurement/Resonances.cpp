// Resonance selection: the two most prominent narrow peaks of an average
// spectrum between 150 Hz and 4 kHz.

#include "engine/measurement/StreamingAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace nemro {
namespace measurement_v2 {

// Returns the two most prominent narrow peaks of the average spectrum sums[i] / frames. A slot
// that finds no peak is zeroed and marked not valid. sums must hold at least `bins` entries.
ResonanceSelection selectResonances(const double* sums, int frames, int bins, int fftSize,
                                    double fs, double top, double floor)
{
    ResonanceSelection result;
    if (sums == nullptr || frames <= 0 || bins < 4 || fftSize <= 0 || !(fs > 0.0))
        return result;

    const double n = static_cast<double>(fftSize);
    // For example, with fftSize 8192, fs 48000 and top 20000, hiEdge is floor(682.67) = 682 and
    // loEdge is ceil(25.6) = 26.
    const double hiEdge = std::floor(std::min(top, 4000.0) * n / fs);
    const double loEdge = std::ceil(150.0 * n / fs);
    // x == x is false only for NaN, as when top or fs is NaN.
    if (!(hiEdge == hiEdge) || !(loEdge == loEdge))
        return result;
    // Capping hi at bins - 2 and raising lo to at least 2 keeps g(i - 1) and g(i + 1) within bins
    // 1..bins - 1.
    const int hi = static_cast<int>(std::min(static_cast<double>(bins - 2), hiEdge));
    const int lo = static_cast<int>(std::max(2.0, std::min(loEdge, static_cast<double>(bins))));
    if (hi < lo)
        return result;

    const double frameCount = static_cast<double>(frames);
    const auto g = [&](int i) noexcept { return sums[static_cast<std::size_t>(i)] / frameCount; };

    float firstProminence = 0.0f;
    float secondProminence = 0.0f;
    for (int i = lo; i <= hi; ++i)
    {
        const double gi = g(i);
        // A peak must be strictly above its left neighbour but only at least its right one, so on
        // a flat top only the leftmost bin counts.
        if (!(gi > g(i - 1) && gi >= g(i + 1) && gi >= floor && gi > 1e-30))
            continue;

        // Mean of the surroundings, leaving out the peak and its two neighbours
        // on each side.
        const int k = std::max(4, static_cast<int>(std::round(0.04 * static_cast<double>(i))));
        double sum = 0.0;
        int count = 0;
        for (int j = std::max(1, i - k); j <= std::min(i + k, bins - 1); ++j)
        {
            if (j >= i - 2 && j <= i + 2)
                continue;
            sum += g(j);
            ++count;
        }
        if (count == 0)
            continue;
        const double mean = sum / static_cast<double>(count);
        if (!(mean > 1e-30))
            continue;
        const float prominence = static_cast<float>(10.0 * std::log10(gi / mean));
        // A prominence of 8 dB means the peak holds at least about 6.3 times the mean power.
        if (!(prominence >= 8.0f))
            continue;

        // Half-power edges.
        const double halfPower = 0.5 * gi;
        // Each edge is the first bin, scanning outward, at or below half power. If none is found,
        // the edge stays at lo or hi.
        int left = lo;
        for (int j = i; j > lo; --j)
            if (g(j) <= halfPower)
            {
                left = j;
                break;
            }
        int right = hi;
        for (int j = i; j < hi; ++j)
            if (g(j) <= halfPower)
            {
                right = j;
                break;
            }
        if (i == lo)
            left = i;
        if (i == hi)
            right = i;
        // At 48000 / 8192 ≈ 5.86 Hz per bin, bin 500 is about 2930 Hz. Edges 10 bins apart give
        // 58.6 Hz, so Q ≈ 50. A zero width gives q = 0, which is rejected.
        const double bandwidth = static_cast<double>(right - left) * fs / n;
        const double centre = static_cast<double>(i) * fs / n;
        const double q = bandwidth > 0.0 ? centre / bandwidth : 0.0;
        if (q < 2.0)
            continue;

        // Ranking: strictly more prominent wins, so among equals the lower
        // frequency keeps its place.
        if (prominence > firstProminence)
        {
            // The previous leader is demoted to second place before the new one takes first.
            secondProminence = firstProminence;
            result.secondHz = result.firstHz;
            result.secondDb = result.firstDb;
            result.secondQ = result.firstQ;
            firstProminence = prominence;
            result.firstHz = static_cast<float>(centre);
            result.firstDb = prominence;
            result.firstQ = static_cast<float>(q);
        }
        else if (prominence > secondProminence)
        {
            secondProminence = prominence;
            result.secondHz = static_cast<float>(centre);
            result.secondDb = prominence;
            result.secondQ = static_cast<float>(q);
        }
    }
    // Accepted prominences are at least 8, so a slot is valid exactly when some peak was ranked
    // into it.
    result.firstValid = firstProminence > 0.0f;
    result.secondValid = secondProminence > 0.0f;
    if (!result.firstValid)
        result.firstHz = result.firstDb = result.firstQ = 0.0f;
    if (!result.secondValid)
        result.secondHz = result.secondDb = result.secondQ = 0.0f;
    return result;
}

} // namespace measurement_v2
} // namespace nemro

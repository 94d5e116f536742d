#pragma once

#include <algorithm>
#include <cmath>

namespace nemro::measurement_v2
{
// Spectral slope in dB per octave: a least-squares line through the mean power of
// 1/6-octave bands from 50 Hz up to `top`, over the bands whose mean power exceeds 1e-10 of
// the strongest bin. Valid only with at least 3 such bands and no single band holding 85 %
// or more of their energy; the result is clamped to -20..10. Shared by the live record and
// the whole-capture record so both read a spectrum the same way.
// `power(k)` is the average power of FFT bin k (1..half), `peakPower` its largest value.
template <typename PowerOfBin>
bool spectralSlopeDbPerOctave(const PowerOfBin& power, int fftSize, int half, double sampleRate, double top,
                              double peakPower, double& slopeOut)
{
    if (!(top > 100.0))
        return false;
    const int bands = std::max(3, static_cast<int>(std::floor(6.0 * std::log2(top / 50.0))));
    const double threshold = std::max(1e-10 * peakPower, 1e-30);
    const double bins = static_cast<double>(fftSize);
    const double binHz = sampleRate / bins;
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    int points = 0;
    double bandTotal = 0.0;
    double largest = 0.0;
    for (int i = 0; i < bands; ++i)
    {
        const double lo = 50.0 * std::pow(2.0, static_cast<double>(i) / 6.0);
        const double hi = 50.0 * std::pow(2.0, static_cast<double>(i + 1) / 6.0);
        const int first = std::max(1, static_cast<int>(std::ceil(lo * bins / sampleRate)));
        const int last = std::min(static_cast<int>(std::floor(hi * bins / sampleRate)), half);
        if (last < first)
            continue;
        double sum = 0.0;
        for (int k = first; k <= last; ++k)
            sum += power(k);
        const double mean = sum / static_cast<double>(last - first + 1);
        if (!(mean > threshold))
            continue;
        const double x = std::log2(std::sqrt(lo * hi));
        const double y = 10.0 * std::log10(mean / binHz);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        ++points;
        bandTotal += sum;
        largest = std::max(largest, sum);
    }
    const double pn = static_cast<double>(points);
    const double denominator = pn * sxx - sx * sx;
    if (points < 3 || !(bandTotal > 0.0) || !(largest < 0.85 * bandTotal) || !(std::fabs(denominator) > 1e-20))
        return false;
    slopeOut = std::clamp((pn * sxy - sx * sy) / denominator, -20.0, 10.0);
    return true;
}
} // namespace nemro::measurement_v2

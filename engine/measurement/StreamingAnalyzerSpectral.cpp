// Spectral frames of the streaming analyzer: every hop, once the sample ring
// is full, the last N samples of both channels go through one complex FFT
// (channel 1 real, channel 2 imaginary), the two real spectra are split
// apart and feed the long-term spectrum sums, the per-frame ERB levels, the
// pitch search and the harmonic analysis. Also the capture-average ERB bands.

#include "engine/measurement/LogProductSum.h"
#include "engine/measurement/StreamingAnalyzer.h"
#include "engine/measurement/RadixTwoFft.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace nemro {
namespace measurement_v2 {

namespace {

// Weights of harmonics 1 to 5 in the pitch score.
constexpr double kPitchWeights[5] = {1.0, 0.55, 0.35, 0.25, 0.18};

// Rounds to the nearest integer, halves away from zero, clamped to int range.
int nearestInt(double x) noexcept
{
    if (!(x == x))
        return 0;
    const double r = std::round(x);
    if (r >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// x as a bin number, held to 0..maxBin (NaN reads as 0).
int binInRange(double x, int maxBin) noexcept
{
    if (!(x > 0.0))
        return 0;
    return x >= static_cast<double>(maxBin) ? maxBin : static_cast<int>(x);
}

inline std::size_t idx(int i) noexcept
{
    return static_cast<std::size_t>(i);
}

} // namespace

void StreamingAnalyzer::buildErbTable() noexcept
{
    const int n = fftSize;
    const int half = n / 2;
    const double nd = static_cast<double>(n);
    for (int b = 0; b < kNumErbBands; ++b)
    {
        const double lo = erbBandLowHz(b);
        const double hi = erbBandHighHz(b);
        erbFirstBin[b] = std::max(1, static_cast<int>(std::ceil(lo * nd / fs)));
        erbLastBin[b] = std::min(static_cast<int>(std::floor(hi * nd / fs)), half);
        erbCentreBin[b] = std::clamp(nearestInt((lo + hi) / 2.0 * nd / fs), 1, half);
    }
    erbTableSize = n;
    erbTableRate = fs;
}

void StreamingAnalyzer::processSpectralFrame()
{
    const int n = fftSize;
    const int half = n / 2;
    if (n < 4 || ring1.size() < idx(n) || ring2.size() < idx(n) || window.size() < idx(n)
        || fftRe.size() < idx(n) || fftIm.size() < idx(n) || bitReverse.size() < idx(n)
        || twiddleCos.size() < idx(half) || twiddleSin.size() < idx(half)
        || spectrumL.size() < idx(half + 1) || spectrumR.size() < idx(half + 1)
        || spectrumSum.size() < idx(half + 1) || channel1PowerSum.size() < idx(half + 1)
        || channel2PowerSum.size() < idx(half + 1) || crossPowerSum.size() < idx(half + 1))
        return;

    // 1. Gate on the unwindowed mean power of the ring.
    double energy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double l = static_cast<double>(ring1[idx(i)]);
        const double r = static_cast<double>(ring2[idx(i)]);
        energy += (l * l + r * r) / 2.0;
    }
    const double level = 10.0 * std::log10(energy / static_cast<double>(n) + 1e-30);
    if (static_cast<double>(config.gateDb) > level || !std::isfinite(level))
        return;

    // 2. Window (oldest sample first) and transform x = ch1 + i ch2 in place.
    float* re = fftRe.data();
    float* im = fftIm.data();
    {
        const int p = ringWritePos;
        for (int i = 0; i < n; ++i)
        {
            int k = p + i;
            if (k >= n)
                k -= n;
            re[i] = ring1[idx(k)] * window[idx(i)];
            im[i] = ring2[idx(k)] * window[idx(i)];
        }
    }
    fftRadix2InPlace(re, im, n, bitReverse.data(), twiddleCos.data(), twiddleSin.data());

    // 3. Split the two real spectra (double).
    double totalPower = 0.0;
    for (int k = 0; k <= half; ++k)
    {
        const int kk = (n - k) & (n - 1);
        const double rk = static_cast<double>(re[k]);
        const double ik = static_cast<double>(im[k]);
        const double rkk = static_cast<double>(re[kk]);
        const double ikk = static_cast<double>(im[kk]);
        const std::complex<double> xl((rk + rkk) / 2.0, (ik - ikk) / 2.0);
        const std::complex<double> xr((ik + ikk) / 2.0, -(rk - rkk) / 2.0);
        spectrumL[idx(k)] = xl;
        spectrumR[idx(k)] = xr;
        totalPower += xl.real() * xl.real() + xl.imag() * xl.imag() + xr.real() * xr.real()
                      + xr.imag() * xr.imag();
    }
    // A transform that overflowed (absurd sample values) cannot be used: the
    // frame is dropped like a gated one instead of poisoning the whole capture.
    if (!std::isfinite(totalPower))
        return;

    const auto power = [this](int k) noexcept {
        const std::complex<double>& xl = spectrumL[idx(k)];
        const std::complex<double>& xr = spectrumR[idx(k)];
        const double pl = xl.real() * xl.real() + xl.imag() * xl.imag();
        const double pr = xr.real() * xr.real() + xr.imag() * xr.imag();
        return (pl + pr) / 2.0;
    };

    // 4. Accumulate the long-term sums; frame maximum and frame flatness.
    const double binHz = fs / static_cast<double>(n);
    const double flatTop = std::min(0.49 * fs, 16000.0);
    double pMax = 0.0;
    LogProductSum flatLogSum;
    double flatPowerSum = 0.0;
    int flatCount = 0;
    for (int k = 0; k <= half; ++k)
    {
        const std::complex<double>& xl = spectrumL[idx(k)];
        const std::complex<double>& xr = spectrumR[idx(k)];
        const double pl = xl.real() * xl.real() + xl.imag() * xl.imag();
        const double pr = xr.real() * xr.real() + xr.imag() * xr.imag();
        const double p = (pl + pr) / 2.0;
        spectrumSum[idx(k)] += p;
        channel1PowerSum[idx(k)] += pl;
        channel2PowerSum[idx(k)] += pr;
        crossPowerSum[idx(k)] += xl.real() * xr.real() + xl.imag() * xr.imag();
        if (p > pMax)
            pMax = p;
        const double f = static_cast<double>(k) * binHz;
        if (f >= 50.0 && f <= flatTop)
        {
            flatLogSum.add(p + 1e-30);
            flatPowerSum += p;
            ++flatCount;
        }
    }

    // 5. Count the frame.
    ++frameCount;
    ++frameSerial;

    // 6. ERB band levels for the sink.
    if (erbTableSize != n || erbTableRate != fs)
        buildErbTable();
    if (erbSink != nullptr)
    {
        for (int b = 0; b < kNumErbBands; ++b)
        {
            double bandPower = 0.0;
            if (erbLastBin[b] < erbFirstBin[b])
                bandPower = power(erbCentreBin[b]);
            else
                for (int k = erbFirstBin[b]; k <= erbLastBin[b]; ++k)
                    bandPower += power(k);
            erbLevels[b] = static_cast<float>(10.0 * std::log10(std::max(1e-30, bandPower)));
        }
        erbSink(erbSinkContext, erbLevels, kNumErbBands, frameCount, samplesFed);
    }

    // 7. Pitch candidates: the strongest bin and the best harmonic score.
    const double pitchMin = static_cast<double>(config.pitchMinHz);
    const double pitchMax = static_cast<double>(config.pitchMaxHz);
    // Settings outside the spectrum (or not numbers) are held to its bins.
    const int kLo = std::max(1, binInRange(std::floor(pitchMin / binHz), half));
    const int kHi = std::min(binInRange(std::ceil(pitchMax / binHz), half), half - 5);
    double meanPower = 0.0;
    int kPeak = kLo;
    int kHarmonic = kLo;
    if (kLo <= kHi)
    {
        double sum = 0.0;
        double best = -1.0;
        for (int k = kLo; k <= kHi; ++k)
        {
            const double p = power(k);
            sum += p;
            if (p > best)
            {
                best = p;
                kPeak = k;
            }
        }
        meanPower = sum / static_cast<double>(kHi - kLo + 1);

        // Score of candidate k: sum over h of weight(h) x ln(max(floor, Q(h k)) + 1e-30)
        // plus 0.4 x ln(max(floor, P(k)) + 1e-30), Q(j) the largest power of bins
        // j - 1, j, j + 1. The logarithm is monotonic, so ln of the largest of
        // three is the largest of their three logs: one log per bin, memoised.
        const double floorPower = 1e-12 * pMax;
        const int lastBin = std::min(half, 5 * kHi + 1);
        double* const memo =
            spectralScratch.size() >= idx(half + 1) ? spectralScratch.data() : nullptr;
        const double logFloor = std::log(floorPower + 1e-30);
        const auto logPower = [&](int j) noexcept {
            const double p = power(j);
            return p > floorPower ? std::log(p + 1e-30) : logFloor;
        };
        if (memo != nullptr)
            for (int j = 1; j <= lastBin; ++j)
                memo[j] = logPower(j);
        const auto logAt = [&](int j) noexcept { return memo != nullptr ? memo[j] : logPower(j); };
        const auto logNeighbourhood = [&](int j) noexcept {
            const double a = logAt(std::max(1, std::min(j - 1, half)));
            const double b = logAt(std::max(1, j));
            const double c = logAt(std::max(1, std::min(j + 1, half)));
            return std::max(a, std::max(b, c));
        };
        double bestScore = -std::numeric_limits<double>::infinity();
        for (int k = kLo; k <= kHi; ++k)
        {
            double score = 0.4 * logAt(k);
            for (int h = 1; h <= 5 && h * k <= half; ++h)
                score += kPitchWeights[h - 1] * logNeighbourhood(h * k);
            if (score > bestScore)
            {
                bestScore = score;
                kHarmonic = k;
            }
        }
    }

    // 8. Choice, refinement and confidence.
    const int kStar = (power(kPeak) > 8.0 * power(kHarmonic)) ? kPeak : kHarmonic;
    double kf = static_cast<double>(kStar);
    if (kStar >= 2 && kStar < half - 1)
    {
        const double a = std::log(power(kStar - 1) + 1e-30);
        const double b = std::log(power(kStar) + 1e-30);
        const double c = std::log(power(kStar + 1) + 1e-30);
        const double d = a - 2.0 * b + c;
        if (std::fabs(d) > 1e-12)
            kf = static_cast<double>(kStar) + std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
    }
    const double ratio = meanPower > 1e-30 ? power(kStar) / meanPower : 0.0;
    double flatness = 1.0;
    if (flatCount > 0 && flatPowerSum > 0.0)
        flatness = std::exp(flatLogSum.value() / static_cast<double>(flatCount))
                   / (flatPowerSum / static_cast<double>(flatCount));
    double confidence = std::clamp((10.0 * std::log10(std::max(ratio, 1.0)) - 8.0) / 20.0, 0.0, 1.0);
    if (flatness > 0.25)
        confidence *= std::clamp((0.45 - flatness) / 0.2, 0.0, 1.0);

    // 9. Acceptance.
    const float pitch = static_cast<float>(kf * binHz);
    if (confidence >= 0.25 && pitch >= config.pitchMinHz && pitch <= config.pitchMaxHz)
    {
        if (pitchSeries.size() < pitchCap)
        {
            pitchSeries.push_back(pitch);
            pitchConfidenceSeries.push_back(static_cast<float>(confidence));
            const double pf = static_cast<double>(pitch);
            pitchSum += pf;
            pitchSquareSum += pf * pf;
            pitchConfidenceSum += confidence;
            ++pitchCount;
        }

        // 10. Harmonics of the accepted pitch.
        if (confidence >= 0.6)
        {
            const auto harmonicEnergy = [&](int h) noexcept {
                const int c = nearestInt(static_cast<double>(h) * kf);
                if (c <= 0 || c > half)
                    return 0.0;
                double e = 0.0;
                for (int j = std::max(1, c - 2); j <= std::min(c + 2, half); ++j)
                    e += power(j);
                return e;
            };
            const double e1 = harmonicEnergy(1);
            if (e1 > 1e-24)
            {
                const double e2 = harmonicEnergy(2);
                const double e3 = harmonicEnergy(3);
                const double e4 = harmonicEnergy(4);
                const double e5 = harmonicEnergy(5);
                const double thd = 100.0 * std::sqrt((e2 + e3 + e4 + e5) / e1);
                const double even = e2 + e4;
                const double oddEven = even > 1e-24 ? std::min(20.0, std::sqrt((e3 + e5) / even)) : 1.0;
                if (thdSeries.size() < pitchCap)
                {
                    const double thdClamped = std::clamp(thd, 0.0, 200.0);
                    thdSeries.push_back(static_cast<float>(thdClamped));
                    oddEvenSeries.push_back(static_cast<float>(oddEven));
                    thdSum += thdClamped;
                    oddEvenSum += oddEven;
                    ++harmonicCount;
                }
            }
        }
    }

    // 11. Live record.
    refreshLiveSnapshot();
}

bool StreamingAnalyzer::fillErbBands(float* out, int count) const
{
    (void)count; // callers always provide room for 34
    if (out == nullptr || frameCount <= 0 || spectrumSum.size() < 4)
        return false;
    const int half = fftSize / 2;
    if (erbTableSize != fftSize || erbTableRate != fs || spectrumSum.size() < idx(half + 1))
        return false;

    if (erbAverageSerial != frameSerial)
    {
        const double frames = static_cast<double>(frameCount);
        for (int b = 0; b < kNumErbBands; ++b)
        {
            double bandPower = 0.0;
            if (erbLastBin[b] < erbFirstBin[b])
                bandPower = spectrumSum[idx(erbCentreBin[b])] / frames;
            else
                for (int k = erbFirstBin[b]; k <= erbLastBin[b]; ++k)
                    bandPower += spectrumSum[idx(k)] / frames;
            erbAverage[b] = static_cast<float>(10.0 * std::log10(std::max(1e-30, bandPower)));
        }
        erbAverageSerial = frameSerial;
    }
    for (int b = 0; b < kNumErbBands; ++b)
        out[b] = erbAverage[b];
    return true;
}

} // namespace measurement_v2
} // namespace nemro

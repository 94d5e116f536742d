// The live record: refreshLiveSnapshot turns the analyzer's sums, series and
// histograms into liveSnapshot after every 100 ms block and every analysed
// spectral frame.
//
// The gated loudness, the loudness range, the noise floor and the crest
// spread are kept as running sums and histograms that consume only the
// series entries added since the previous refresh, so a refresh costs the
// same after one minute as after twenty. The spectral features change only
// when a frame was added and are rebuilt only then.

#include "engine/measurement/LogProductSum.h"
#include "engine/measurement/SpectralSlope.h"
#include "engine/measurement/StreamingAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace nemro {
namespace measurement_v2 {

namespace {

using Stats = StreamingAnalyzer::LiveStatistics;

// Histogram bin of x: round (halves away from zero) or floor of x, clamped to
// 0..maxBin in double first, so any input (also NaN or infinity) is safe.
int roundedBin(double x, int maxBin) noexcept
{
    // NaN is the only value that compares unequal to itself, so it lands in bin 0. Infinities pass
    // this test: +inf rounds to +inf and takes maxBin below, -inf takes bin 0.
    if (!(x == x))
        return 0;
    const double r = std::round(x);
    if (r <= 0.0)
        return 0;
    // Both bounds are checked on the double before the cast, so the conversion to int only ever
    // sees a whole number between 1 and maxBin - 1. For example, x = 1e300 returns maxBin rather
    // than converting an out-of-range value.
    if (r >= static_cast<double>(maxBin))
        return maxBin;
    return static_cast<int>(r);
}

// Same clamping as roundedBin, but it floors. For example, 469.99 goes to bin 469, where
// roundedBin would give 470.
int flooredBin(double x, int maxBin) noexcept
{
    if (!(x == x))
        return 0;
    const double r = std::floor(x);
    if (r <= 0.0)
        return 0;
    if (r >= static_cast<double>(maxBin))
        return maxBin;
    return static_cast<int>(r);
}

// Momentary values above -70 LUFS in 0.1 LU bins (floor). Non-decreasing in
// v, so bin(v) > bin(gate) implies v > gate and bin(v) < bin(gate) implies
// v < gate: only the gate's own bin can hold values on both sides.
int momentaryBin(double v) noexcept
{
    // For example, -23.0 LUFS gives (47.0) x 10 = 470, so bin 470, and -23.05 gives 469.5, floored
    // to 469. Anything above the top bin's range is clamped into the last bin, so that bin can
    // hold any loud value.
    return flooredBin((v + 70.0) * 10.0, Stats::kMomentaryBins - 1);
}

// Short-term values at or above -70 LUFS in the 701 bins of 0.1 LU.
int shortTermBin(double v) noexcept
{
    // Rounding centres bin b on -70 + 0.1 b, which is the value section 6 reports for it. For
    // example, -23.04 gives 469.6, which rounds to 470, i.e. -23.0. Rounding is non-decreasing
    // too, so only the gate's own bin can straddle a gate.
    return roundedBin((v + 70.0) * 10.0, Stats::kShortTermBins - 1);
}

double momentaryEnergy(float v) noexcept
{
    // Inverts L = 10 log10(e) - 0.691, the form section 5 uses to turn a mean energy back into
    // LUFS. For example, -0.691 LUFS gives energy 1.0.
    return std::pow(10.0, (static_cast<double>(v) + 0.691) / 10.0);
}

double shortTermEnergy(float v) noexcept
{
    // No 0.691 offset: the power mean of these values maps straight back to LUFS through 10 log10
    // alone, which is how section 6 forms its gate.
    return std::pow(10.0, static_cast<double>(v) / 10.0);
}

// Rank max(1, ceil(p x count)) of a percentile.
std::uint32_t percentileRank(double p, std::uint32_t count) noexcept
{
    // For example, p = 0.1 and count = 28 give ceil(2.8) = 3. A count of 0 gives 0, which is
    // raised to rank 1.
    const double r = std::ceil(p * static_cast<double>(count));
    return r < 1.0 ? 1u : static_cast<std::uint32_t>(r);
}

float dbPower(double p) noexcept
{
    // Power in dB with a floor of -120. Zero, negative and NaN input all fail p > 0 and read as
    // -120. A value of 1e-13 gives -130, which is raised to -120.
    return p > 0.0 ? static_cast<float>(std::max(10.0 * std::log10(p), -120.0)) : -120.0f;
}

float dbAmplitude(float a) noexcept
{
    // Amplitude in dB (20 log10) with the same -120 floor. For example, 0.5 gives about -6.02 dB.
    return a > 0.0f ? static_cast<float>(std::max(20.0 * std::log10(static_cast<double>(a)), -120.0))
                    : -120.0f;
}

void scrub(float& value, float fallback) noexcept
{
    // Replaces only NaN. Infinite values stay as they are.
    if (value != value)
        value = fallback;
}

// Last line of defence: no record field ever carries NaN (absurd input can
// make sums infinite, and infinity minus infinity is NaN).
void scrubRecord(MeasurementSnapshot& s) noexcept
{
    // Each fallback is the field's neutral reading: -120 for levels in dB, 0 for ranges and times,
    // and 1 for correlations, odd/even ratio and silence ratio.
    scrub(s.duration_sec, 0.0f);
    scrub(s.sample_peak_db, -120.0f);
    scrub(s.true_peak_db, -120.0f);
    scrub(s.active_rms_db, -120.0f);
    scrub(s.whole_rms_db, -120.0f);
    scrub(s.momentary_lufs, -120.0f);
    scrub(s.short_term_lufs, -120.0f);
    scrub(s.integrated_lufs, -120.0f);
    scrub(s.lra, 0.0f);
    scrub(s.short_term_level_range, 0.0f);
    scrub(s.loudest_short_term_lufs, -120.0f);
    scrub(s.quietest_short_term_lufs, -120.0f);
    scrub(s.crest_factor_db, 0.0f);
    scrub(s.dynamic_range_variance, 0.0f);
    scrub(s.transient_index_db, 0.0f);
    scrub(s.transient_hold_db, 0.0f);
    scrub(s.attack_time_ms, 0.0f);
    scrub(s.decay_time_ms, 0.0f);
    scrub(s.last_attack_ms, 0.0f);
    scrub(s.last_decay_ms, 0.0f);
    for (float& v : s.band_fraction)
        scrub(v, 0.0f);
    for (float& v : s.band_db)
        scrub(v, -120.0f);
    scrub(s.spectral_slope_db_per_oct, 0.0f);
    scrub(s.spectral_flatness, 0.0f);
    scrub(s.sibilance_ratio, 0.0f);
    scrub(s.noise_floor_db, -120.0f);
    scrub(s.silence_ratio, 1.0f);
    scrub(s.stereo_correlation, 1.0f);
    scrub(s.stereo_width, 0.0f);
    scrub(s.lr_imbalance_db, 0.0f);
    scrub(s.mono_fold_loss_db, 0.0f);
    scrub(s.dc_offset, 0.0f);
    for (float& v : s.band_correlation)
        scrub(v, 1.0f);
    scrub(s.pitch_hz, 0.0f);
    scrub(s.pitch_confidence, 0.0f);
    scrub(s.pitch_stability_cents, 0.0f);
    scrub(s.pitch_coverage, 0.0f);
    scrub(s.thd_percent, 0.0f);
    scrub(s.odd_even_ratio, 1.0f);
    scrub(s.resonance1_hz, 0.0f);
    scrub(s.resonance1_db, 0.0f);
    scrub(s.resonance1_q, 0.0f);
    scrub(s.resonance2_hz, 0.0f);
    scrub(s.resonance2_db, 0.0f);
    scrub(s.resonance2_q, 0.0f);
    scrub(s.wetness_tail_db, 0.0f);
    for (float& v : s.signal_fingerprint)
        scrub(v, 0.0f);
}

inline std::size_t at(int i) noexcept
{
    // Only converts the sign. Callers pass non-negative bin numbers; there is no range check.
    return static_cast<std::size_t>(i);
}

} // namespace

// ---------------------------------------------------------------------------
// Live momentary and short-term loudness
// ---------------------------------------------------------------------------

void StreamingAnalyzer::noteBlockLoudness(double blockMeanK) noexcept
{
    // Block numbers count from 1: the first block stored gives block 1, and a call before any
    // block is counted is ignored.
    const int block = activeBlocks + inactiveBlocks;
    if (block <= 0)
        return;
    // Ring of the last 30 blocks, indexed by block number modulo 30. For example, block 30 goes
    // into slot 0 and block 31 into slot 1.
    recentBlockK[block % 30] = blockMeanK;
    // refreshLiveSnapshot reads the ring only while notedBlock equals the current block count,
    // i.e. while every block has been noted.
    notedBlock = block;
    // Short-term loudness is recomputed at blocks 30, 40, 50 and so on. That is every tenth block,
    // once 30 blocks exist to fill the window.
    if (block >= 30 && (block - 30) % 10 == 0)
    {
        double sum = 0.0;
        // Sums exactly the 30 newest blocks. At block 40 this is blocks 11..40, i.e. slots 11..29
        // and then 0..10.
        for (int t = block - 29; t <= block; ++t)
            sum += recentBlockK[t % 30];
        const double mean = sum / 30.0;
        // A mean of 1e-20 or less, including digital silence, reads as -120 rather than taking the
        // log of zero.
        notedShortTermLufs = mean > 1e-20 ? static_cast<float>(10.0 * std::log10(mean) - 0.691) : -120.0f;
        notedShortTermBlock = block;
    }
}

// ---------------------------------------------------------------------------
// Running statistics
// ---------------------------------------------------------------------------

void StreamingAnalyzer::clearLiveStatistics() noexcept
{
    // Rewinding the four cursors to 0 makes the next update re-read every series from its start.
    // momentaryMin/Max and shortTermMin/Max are not cleared because they are only read where the
    // bin count is non-zero, and the first value in a bin overwrites both.
    LiveStatistics& st = liveStats;
    st.momentaryUsed = 0;
    st.momentaryEnergy = 0.0;
    st.momentaryGated = 0;
    std::memset(st.momentaryCount, 0, sizeof(st.momentaryCount));
    std::memset(st.momentaryBinEnergy, 0, sizeof(st.momentaryBinEnergy));
    st.shortTermUsed = 0;
    st.shortTermEnergy = 0.0;
    st.shortTermGated = 0;
    std::memset(st.shortTermCount, 0, sizeof(st.shortTermCount));
    st.blockPowerUsed = 0;
    std::memset(st.levelCount, 0, sizeof(st.levelCount));
    st.crestUsed = 0;
    st.crestMean = 0.0;
    st.crestM2 = 0.0;
    // refreshLiveSnapshot only rebuilds spectral features when frames > 0 and this differs, so -1
    // forces a rebuild at the first frame.
    st.spectralFrames = -1;
    st.spectralValidity = 0;
    for (double& v : st.bandShare)
        v = 0.0;
}

void StreamingAnalyzer::updateLoudnessStatistics() noexcept
{
    LiveStatistics& st = liveStats;

    // Each cursor resumes where the previous refresh stopped, so only entries appended since then
    // are processed.
    for (; st.momentaryUsed < momentarySeries.size(); ++st.momentaryUsed)
    {
        const float v = momentarySeries[st.momentaryUsed];
        // Absolute gate for integrated loudness: strictly above -70 LUFS. NaN fails the comparison
        // and is skipped.
        if (!(v > -70.0f))
            continue;
        const double e = momentaryEnergy(v);
        st.momentaryEnergy += e;
        ++st.momentaryGated;
        const int b = momentaryBin(static_cast<double>(v));
        // The first value to enter a bin sets both its minimum and its maximum. This is what lets
        // clearLiveStatistics leave the extremes untouched.
        if (st.momentaryCount[b] == 0)
            st.momentaryMin[b] = st.momentaryMax[b] = v;
        else
        {
            st.momentaryMin[b] = std::min(st.momentaryMin[b], v);
            st.momentaryMax[b] = std::max(st.momentaryMax[b], v);
        }
        ++st.momentaryCount[b];
        st.momentaryBinEnergy[b] += e;
    }

    for (; st.shortTermUsed < shortTermSeries.size(); ++st.shortTermUsed)
    {
        const float v = shortTermSeries[st.shortTermUsed];
        // The short-term absolute gate includes -70 itself, unlike the momentary gate above.
        if (!(v >= -70.0f))
            continue;
        st.shortTermEnergy += shortTermEnergy(v);
        ++st.shortTermGated;
        const int b = shortTermBin(static_cast<double>(v));
        if (st.shortTermCount[b] == 0)
            st.shortTermMin[b] = st.shortTermMax[b] = v;
        else
        {
            st.shortTermMin[b] = std::min(st.shortTermMin[b], v);
            st.shortTermMax[b] = std::max(st.shortTermMax[b], v);
        }
        ++st.shortTermCount[b];
    }

    for (; st.blockPowerUsed < blockPower.size(); ++st.blockPowerUsed)
    {
        // dbPower never returns less than -120, so the bin index (level + 120) x 10 starts at 0.
        // For example, -60 dB falls in bin 600.
        const float level = dbPower(blockPower[st.blockPowerUsed]);
        ++st.levelCount[roundedBin((static_cast<double>(level) + 120.0) * 10.0, Stats::kLevelBins - 1)];
    }

    // Welford's running mean and sum of squared deviations: count is the sample's 1-based
    // position, and crestM2 / n later gives the population variance.
    for (; st.crestUsed < crestSeries.size(); ++st.crestUsed)
    {
        const double x = static_cast<double>(crestSeries[st.crestUsed]);
        const double count = static_cast<double>(st.crestUsed + 1);
        const double delta = x - st.crestMean;
        st.crestMean += delta / count;
        st.crestM2 += delta * (x - st.crestMean);
    }
}

// ---------------------------------------------------------------------------
// Spectral features of the average spectrum
// ---------------------------------------------------------------------------

void StreamingAnalyzer::refreshSpectralFeatures(int frames) noexcept
{
    MeasurementSnapshot& s = liveSnapshot;
    LiveStatistics& st = liveStats;
    // The frame count is recorded before the early return. Inputs that are too short are therefore
    // not retried until the frame count changes, and validity stays 0.
    st.spectralFrames = frames;
    st.spectralValidity = 0;

    const int n = fftSize;
    const int half = n / 2;
    // Every sum array must reach bin half (Nyquist). If any is short, all spectral fields keep
    // their previous values and no spectral bit is set.
    if (frames <= 0 || n < 4 || spectrumSum.size() < at(half + 1) || channel1PowerSum.size() < at(half + 1)
        || channel2PowerSum.size() < at(half + 1) || crossPowerSum.size() < at(half + 1))
        return;
    // This flag depends only on the sums being present; the loop below supplies a correlation of 1
    // for any range without power.
    st.spectralValidity |= ValidPerBandCorrelation;

    const double nd = static_cast<double>(n);
    const double f0 = static_cast<double>(frames);
    // The analysis stops at Nyquist or at the configured limit, whichever is lower.
    const double top = std::min(fs / 2.0, static_cast<double>(config.maxAnalysisHz));
    const double binHz = fs / nd;
    // Flatness and the slope fit both stop at 16 kHz, or at the top if it is lower.
    const double flatTop = std::min(top, 16000.0);

    double band[kNumBands] = {};
    double total = 0.0;
    double sibilant = 0.0;
    double upper = 0.0;
    LogProductSum flatLog;
    double flatSum = 0.0;
    int flatCount = 0;
    double gMax = 0.0;
    double corr1[kNumCorrelationRanges] = {};
    double corr2[kNumCorrelationRanges] = {};
    double corrX[kNumCorrelationRanges] = {};

    // Every feature sums over a run of bins [first, end): the first bin whose
    // frequency k x binHz reaches an edge is found once per edge instead of
    // testing every bin against every range. Only bins up to the top count.
    const auto firstBinFrom = [&](double hz, bool inclusive) noexcept {
        // Starts from ceil(hz / binHz) clamped to 1..half+1, then steps down and up to absorb
        // rounding in the division. It returns half + 1 when no bin up to half reaches hz.
        const double guess = std::ceil(hz / binHz);
        int k = guess < 1.0 ? 1 : (guess > static_cast<double>(half + 1) ? half + 1 : static_cast<int>(guess));
        const auto reaches = [&](int bin) noexcept {
            const double f = static_cast<double>(bin) * binHz;
            return inclusive ? f >= hz : f > hz;
        };
        while (k > 1 && reaches(k - 1))
            --k;
        while (k <= half && !reaches(k))
            ++k;
        return k;
    };
    // For example, with fs = 48000 and n = 4096, binHz is 11.71875. Bin 2048 sits exactly at 24000
    // Hz and is not above it, so endTop is 2049 and the Nyquist bin still counts.
    const int endTop = firstBinFrom(top, false); // bins below it lie at or under the top

    // G(k) = spectrumSum[k] / F, formed once per bin into the spectral scratch
    // when it is there (the pitch search's per-frame use of it is over).
    double* const gBuffer = spectralScratch.size() >= at(half + 1) ? spectralScratch.data() : nullptr;
    // Bin 0 (DC) is skipped here and in every sum below, since each range begins at bin 1 or
    // later.
    for (int k = 1; k <= half; ++k)
    {
        const double g = spectrumSum[at(k)] / f0;
        if (gBuffer != nullptr)
            gBuffer[k] = g;
        gMax = std::max(gMax, g);
    }
    // Without the scratch buffer, G divides on each call and yields the same values.
    const auto G = [&](int k) noexcept { return gBuffer != nullptr ? gBuffer[k] : spectrumSum[at(k)] / f0; };
    const auto sumG = [&](int first, int end) noexcept {
        double sum = 0.0;
        // Clipping the end at endTop keeps bins above the top out of every band.
        for (int k = first; k < std::min(end, endTop); ++k)
            sum += G(k);
        return sum;
    };


    for (int i = 0; i < kNumBands; ++i)
    {
        // Band edges are half-open [lo, hi). The lower edge is raised to 20 Hz, and the upper edge
        // is capped just above the top so that a bin lying exactly on the top is still counted.
        band[i] = sumG(firstBinFrom(std::max(20.0, kBands[i].loHz), true),
                       firstBinFrom(std::min(kBands[i].hiHz, top + 1e-9), true));
        total += band[i];
    }
    // Sibilance compares 6-10 kHz against everything from 4 kHz up to the top.
    sibilant = sumG(firstBinFrom(6000.0, true), firstBinFrom(10000.0, true));
    upper = sumG(firstBinFrom(4000.0, true), endTop);
    {
        // The flatness bins run from 50 Hz to below flatTop and never past endTop.
        const int end = std::min(firstBinFrom(flatTop, false), endTop);
        for (int k = firstBinFrom(50.0, true); k < end; ++k)
        {
            const double g = G(k);
            // The 1e-30 keeps an empty bin from adding the log of zero to the product.
            flatLog.add(g + 1e-30);
            flatSum += g;
            ++flatCount;
        }
    }
    for (int r = 0; r < kNumCorrelationRanges; ++r)
    {
        const int end = std::min(firstBinFrom(std::min(kCorrelationRanges[r].hiHz, top + 1e-9), true), endTop);
        for (int k = firstBinFrom(kCorrelationRanges[r].loHz, true); k < end; ++k)
        {
            // The raw sums are used without dividing by frames, because the frame count cancels in
            // the ratio corrX / sqrt(corr1 x corr2).
            corr1[r] += channel1PowerSum[at(k)];
            corr2[r] += channel2PowerSum[at(k)];
            corrX[r] += crossPowerSum[at(k)];
        }
    }

    // Seven bands.
    if (total > 1e-30)
    {
        for (int i = 0; i < kNumBands; ++i)
        {
            st.bandShare[i] = band[i] / total;
            s.band_fraction[i] = static_cast<float>(st.bandShare[i]);
        }
        st.spectralValidity |= ValidBands;
    }

    // Sibilance.
    if (upper > std::max(1e-8 * total, 1e-30))
    {
        // The ratio needs the upper band above 1e-8 of the total, so a nearly empty top end yields
        // no reading at all.
        s.sibilance_ratio = static_cast<float>(std::clamp(sibilant / upper, 0.0, 1.0));
        st.spectralValidity |= ValidSibilance;
    }

    // Flatness.
    if (flatCount > 0 && flatSum > 0.0)
    {
        const double count = static_cast<double>(flatCount);
        // The geometric mean (via LogProductSum) over the arithmetic mean of the same bins,
        // clamped to 0..1. A flat spectrum reads near 1, and a few strong peaks read near 0.
        s.spectral_flatness =
            static_cast<float>(std::clamp(std::exp(flatLog.value() / count) / (flatSum / count), 0.0, 1.0));
        st.spectralValidity |= ValidSpectralFlatness;
    }

    // Slope over 1/6-octave bands from 50 Hz (least squares, dB per octave).
    if (double slope = 0.0; spectralSlopeDbPerOctave(G, n, half, fs, flatTop, gMax, slope))
    {
        s.spectral_slope_db_per_oct = static_cast<float>(slope);
        st.spectralValidity |= ValidSpectralSlope;
    }

    // Band correlations.
    for (int r = 0; r < kNumCorrelationRanges; ++r)
    {
        const double d = std::sqrt(std::max(0.0, corr1[r] * corr2[r]));
        // A range where either channel carries no power, such as mono or silence, reads as fully
        // correlated (1).
        s.band_correlation[r] = d > 1e-20 ? static_cast<float>(std::clamp(corrX[r] / d, -1.0, 1.0)) : 1.0f;
    }

    // Fingerprint: 16 log-spaced bands from 20 Hz to the top.
    if (top > 20.0)
    {
        // Edges are geometric between 20 Hz and the top. For example, top = 20480 gives ratio
        // 1024, so each band spans 10/16 of an octave.
        const double ratio = top / 20.0;
        double edges[17];
        for (int i = 0; i <= 16; ++i)
            edges[i] = 20.0 * std::pow(ratio, static_cast<double>(i) / 16.0);
        double energy[16] = {};
        int b = 0;
        for (int k = 1; k <= half; ++k)
        {
            const double f = static_cast<double>(k) * binHz;
            if (f < edges[0])
                continue;
            // A bin at or beyond the last edge pushes b to 16 and ends the scan. A bin lying
            // exactly on the top therefore falls outside all 16 bands.
            while (b < 16 && f >= edges[b + 1])
                ++b;
            if (b >= 16)
                break;
            energy[b] += spectrumSum[at(k)];
        }
        double sum = 0.0;
        for (double e : energy)
            sum += e;
        // The shares sum to 1. With no energy the raw, near-zero sums are stored instead. When the
        // top is 20 Hz or less, the fingerprint keeps its previous values.
        for (int i = 0; i < 16; ++i)
            s.signal_fingerprint[i] = static_cast<float>(sum > 1e-30 ? energy[i] / sum : energy[i]);
    }

    // Resonances.
    s.resonance1_hz = s.resonance1_db = s.resonance1_q = 0.0f;
    // Both resonances are zeroed before selection, so a slot that selectResonances does not fill
    // reads as zeros rather than as an earlier rebuild's values.
    s.resonance2_hz = s.resonance2_db = s.resonance2_q = 0.0f;
    // Peaks weaker than 1e-10 of the strongest averaged bin are passed as the selection floor.
    const ResonanceSelection res = selectResonances(spectrumSum.data(), frames, half + 1, n, fs, top, 1e-10 * gMax);
    if (res.firstValid)
    {
        s.resonance1_hz = res.firstHz;
        s.resonance1_db = res.firstDb;
        s.resonance1_q = res.firstQ;
        st.spectralValidity |= ValidResonance;
    }
    if (res.secondValid)
    {
        s.resonance2_hz = res.secondHz;
        s.resonance2_db = res.secondDb;
        s.resonance2_q = res.secondQ;
        st.spectralValidity |= ValidResonance2;
    }
}

// ---------------------------------------------------------------------------
// The live record
// ---------------------------------------------------------------------------

void StreamingAnalyzer::refreshLiveSnapshot()
{
    MeasurementSnapshot& s = liveSnapshot;
    LiveStatistics& st = liveStats;

    // reset() clears every validity flag and only this function sets them
    // (ValidLevel whenever samples were fed), so a clear ValidLevel means the
    // running statistics belong to an earlier capture.
    if (!hasValidity(s.validity, ValidLevel) || momentarySeries.size() < st.momentaryUsed
        || shortTermSeries.size() < st.shortTermUsed || blockPower.size() < st.blockPowerUsed
        || crestSeries.size() < st.crestUsed)
        clearLiveStatistics();

    // The counts are read once, so every section below works from the same totals.
    const std::int64_t n = samplesFed;
    const int frames = frameCount;
    const int blocks = activeBlocks + inactiveBlocks;

    // 1. Identity and counts.
    std::memset(s.validity, 0, sizeof(s.validity));
    // The validity bits were cleared just above, and every section re-sets only the bits its data
    // supports on this refresh.
    s.captureId = metadata.captureId;
    s.captureGeneration = metadata.captureGeneration;
    s.sourceKind = metadata.sourceKind;
    if (s.sourceId != metadata.sourceId)
        s.sourceId = metadata.sourceId;
    s.transportStartSample = metadata.transportStartSample;
    // When a transport start is known (0 or more), the end follows from the samples fed. Otherwise
    // the metadata's own end is kept.
    s.transportEndSample =
        metadata.transportStartSample >= 0 ? metadata.transportStartSample + n : metadata.transportEndSample;
    s.sample_rate = fs;
    s.sample_count = n;
    // A non-positive sample rate reads as zero duration rather than dividing by it.
    s.duration_sec = fs > 0.0 ? static_cast<float>(static_cast<double>(n) / fs) : 0.0f;
    setValidity(s.validity, ValidLevel, n > 0);
    setValidity(s.validity, ValidTruePeak, n > 0);

    // 2. Peaks.
    s.sample_peak_db = dbAmplitude(samplePeak);
    // The reported true peak is never below the sample peak.
    s.true_peak_db = dbAmplitude(std::max(samplePeak, truePeak));
    // Clipping is flagged above -0.3 dBFS sample peak, and true-peak clipping above -1.0 dB true
    // peak.
    s.clipping = s.sample_peak_db > -0.3f;
    s.true_peak_clip = s.true_peak_db > -1.0f;

    // 3. Momentary and short-term loudness. While endBlock notes every block,
    // they come from the ring of the last 30 blocks and keep following the
    // audio after the series stop at their caps; below the caps they equal the
    // series' last entries.
    if (blocks > 0 && notedBlock == blocks)
    {
        // Momentary loudness is the mean of the 4 newest blocks. For example, at blocks = 7 these
        // are slots 4..7. With fewer than 4 blocks the previous value stays.
        if (blocks >= 4)
        {
            double sum = 0.0;
            for (int t = blocks - 3; t <= blocks; ++t)
                sum += recentBlockK[t % 30];
            const double mean = sum / 4.0;
            s.momentary_lufs = mean > 1e-20 ? static_cast<float>(10.0 * std::log10(mean) - 0.691) : -120.0f;
        }
        // The noted short-term value is only copied while it is the latest, fewer than 10 blocks
        // old. A value older than that, or from a later block than the current count, leaves the
        // previous one in place.
        if (blocks >= 30 && notedShortTermBlock <= blocks && blocks - notedShortTermBlock < 10)
            s.short_term_lufs = notedShortTermLufs;
    }
    else
    {
        // When the ring is not current, the last series entries stand in for it.
        if (!momentarySeries.empty())
            s.momentary_lufs = momentarySeries.back();
        if (!shortTermSeries.empty())
            s.short_term_lufs = shortTermSeries.back();
    }
    s.spectral_frames = static_cast<std::uint32_t>(std::max(0, frames));

    // The running statistics must be brought up to date before sections 4-7 read them.
    updateLoudnessStatistics();

    // 4. Levels, dynamics and stereo.
    if (n > 0)
    {
        const double nd = static_cast<double>(n);
        s.whole_rms_db = dbPower(powerSum / nd);
        // Active RMS averages the per-block powers of active blocks only. With no active block it
        // falls back to the whole-signal RMS.
        s.active_rms_db = activeBlocks > 0 ? dbPower(activePowerSum / static_cast<double>(activeBlocks))
                                           : s.whole_rms_db;
        // Crest factor is sample peak over active RMS, floored at 0 dB.
        s.crest_factor_db = std::max(0.0f, s.sample_peak_db - s.active_rms_db);
        // The population standard deviation of the crest series; it stays 0 until there are two
        // values.
        s.dynamic_range_variance =
            st.crestUsed >= 2
                ? static_cast<float>(std::sqrt(std::max(0.0, st.crestM2 / static_cast<double>(st.crestUsed))))
                : 0.0f;
        setValidity(s.validity, ValidDynamics, activeBlocks > 0);
        // The share of inactive blocks among all blocks. With no block at all the capture counts
        // as fully silent.
        s.silence_ratio =
            blocks > 0 ? static_cast<float>(static_cast<double>(inactiveBlocks) / static_cast<double>(blocks)) : 1.0f;

        const double d = std::sqrt(std::max(0.0, sumLL * sumRR));
        s.stereo_correlation = d > 1e-20 ? static_cast<float>(std::clamp(sumLR / d, -1.0, 1.0)) : 1.0f;
        const auto rootMean = [nd](double sum) noexcept {
            const double m = sum / nd;
            return m > 0.0 ? std::sqrt(m) : 0.0;
        };
        // Width is side RMS over mid RMS, capped at 2. A silent mid with a live side reads as 2,
        // and both silent read as 0.
        const double rmsMid = rootMean(sumMid2);
        const double rmsSide = rootMean(sumSide2);
        if (rmsMid > 1e-12)
            s.stereo_width = static_cast<float>(std::min(2.0, rmsSide / rmsMid));
        else
            s.stereo_width = rmsSide > 1e-12 ? 2.0f : 0.0f;
        const double rmsL = rootMean(sumLL);
        const double rmsR = rootMean(sumRR);
        // Positive when the left channel is louder. If either channel is below 1e-12 RMS, the
        // result is 0.
        s.lr_imbalance_db =
            (rmsL > 1e-12 && rmsR > 1e-12) ? static_cast<float>(20.0 * std::log10(rmsL / rmsR)) : 0.0f;
        const double q = (sumLL + sumRR) / 2.0 / nd;
        // Mean channel power over mid power in dB, clamped to 0..60. A mid at or near zero is
        // floored at 1e-20, so heavy cancellation reaches the 60 dB cap.
        s.mono_fold_loss_db =
            q > 1e-20 ? static_cast<float>(std::clamp(10.0 * std::log10(q / std::max(1e-20, sumMid2 / nd)), 0.0, 60.0))
                      : 0.0f;
        // Whichever channel's mean lies further from zero.
        s.dc_offset = static_cast<float>(std::max(std::fabs(sumL / nd), std::fabs(sumR / nd)));
        // Stereo fields are filled for mono input too but are flagged valid only once a second
        // channel was seen.
        setValidity(s.validity, ValidStereo, secondChannelSeen);
    }

    // 5. Integrated loudness: absolute gate -70 LUFS, relative gate -10 LU.
    if (!momentarySeries.empty() && st.momentaryGated > 0)
    {
        // The mean energy of every block above the absolute gate gives l1. The relative gate is 10
        // LU below it; for example, l1 = -20 LUFS puts the gate at -30, in bin 400.
        const double meanAbs = st.momentaryEnergy / static_cast<double>(st.momentaryGated);
        const double l1 = meanAbs > 1e-20 ? 10.0 * std::log10(meanAbs) - 0.691 : -120.0;
        const double gate = l1 - 10.0;
        const int gateBin = momentaryBin(gate);
        double relEnergy = 0.0;
        std::uint32_t relCount = 0;
        // Every bin above the gate's bin holds only values above the gate, so these bins are added
        // whole.
        for (int b = gateBin + 1; b < Stats::kMomentaryBins; ++b)
        {
            relEnergy += st.momentaryBinEnergy[b];
            relCount += st.momentaryCount[b];
        }
        if (st.momentaryCount[gateBin] > 0)
        {
            // If even the bin's lowest value is above the gate, the whole bin counts. If only its
            // highest is, the series is rescanned. If neither, the bin adds nothing.
            if (static_cast<double>(st.momentaryMin[gateBin]) > gate)
            {
                relEnergy += st.momentaryBinEnergy[gateBin];
                relCount += st.momentaryCount[gateBin];
            }
            else if (static_cast<double>(st.momentaryMax[gateBin]) > gate)
            {
                // The gate falls inside this bin's values: decide them one by one.
                for (std::size_t i = 0; i < st.momentaryUsed; ++i)
                {
                    const float v = momentarySeries[i];
                    if (v > -70.0f && static_cast<double>(v) > gate && momentaryBin(static_cast<double>(v)) == gateBin)
                    {
                        relEnergy += momentaryEnergy(v);
                        ++relCount;
                    }
                }
            }
        }
        // With nothing below the relative gate the running sum in series order
        // is the exact mean a full pass would form.
        if (relCount == st.momentaryGated)
            relEnergy = st.momentaryEnergy;
        if (relCount > 0)
        {
            const double mean = relEnergy / static_cast<double>(relCount);
            s.integrated_lufs = mean > 1e-20 ? static_cast<float>(10.0 * std::log10(mean) - 0.691) : -120.0f;
        }
        else
            s.integrated_lufs = static_cast<float>(l1);
        setValidity(s.validity, ValidLoudness, true);
    }

    // 6. Loudness range over the short-term values: absolute gate -70 LUFS,
    // relative gate -20 LU, 10th to 95th percentile.
    std::uint32_t lraCount = 0;
    if (shortTermSeries.size() >= 4 && st.shortTermGated >= 4)
    {
        // The gate is the power mean of the gated short-term values in LUFS, less 20 LU.
        // shortTermGated of at least 4 keeps the division and the log defined.
        const double gate = 10.0 * std::log10(st.shortTermEnergy / static_cast<double>(st.shortTermGated)) - 20.0;
        // Bins below gateBin are excluded, bins above fully included; the gate's
        // own bin may be split.
        int gateBin = -1;
        std::uint32_t gateBinIncluded = 0;
        float gateBinMin = 0.0f;
        // A gate at or below -70 leaves gateBin at -1, so every bin counts in full; those values
        // already passed -70.
        if (gate > -70.0)
        {
            gateBin = shortTermBin(gate);
            const std::uint32_t count = st.shortTermCount[gateBin];
            if (count > 0)
            {
                // Values at or above the gate count, matching the inclusive absolute gate. The
                // rescan also finds the lowest included value, which the bin's minimum no longer
                // gives.
                if (static_cast<double>(st.shortTermMin[gateBin]) >= gate)
                {
                    gateBinIncluded = count;
                    gateBinMin = st.shortTermMin[gateBin];
                }
                else if (static_cast<double>(st.shortTermMax[gateBin]) >= gate)
                {
                    bool any = false;
                    for (std::size_t i = 0; i < st.shortTermUsed; ++i)
                    {
                        const float v = shortTermSeries[i];
                        if (v >= -70.0f && static_cast<double>(v) >= gate
                            && shortTermBin(static_cast<double>(v)) == gateBin)
                        {
                            ++gateBinIncluded;
                            gateBinMin = any ? std::min(gateBinMin, v) : v;
                            any = true;
                        }
                    }
                }
            }
        }
        // Bins below the gate count nothing, the gate's bin counts only its included values, and
        // higher bins count in full.
        const auto included = [&](int b) noexcept -> std::uint32_t {
            if (b < gateBin)
                return 0u;
            if (b == gateBin)
                return gateBinIncluded;
            return st.shortTermCount[b];
        };

        float lowest = 0.0f;
        float highest = 0.0f;
        bool haveLowest = false;
        for (int b = std::max(0, gateBin); b < Stats::kShortTermBins; ++b)
        {
            const std::uint32_t c = included(b);
            if (c == 0)
                continue;
            lraCount += c;
            if (!haveLowest)
            {
                // The lowest included value comes from the first bin that has any. The highest
                // comes from the maximum of the last such bin, which holds the loudest value
                // overall.
                lowest = (b == gateBin) ? gateBinMin : st.shortTermMin[b];
                haveLowest = true;
            }
            highest = st.shortTermMax[b];
        }

        // At least 28 included values are needed before a range is published.
        if (lraCount >= 28)
        {
            const std::uint32_t rank10 = percentileRank(0.10, lraCount);
            const std::uint32_t rank90 = percentileRank(0.90, lraCount);
            const std::uint32_t rank95 = percentileRank(0.95, lraCount);
            double p10 = 0.0, p90 = 0.0, p95 = 0.0;
            bool have10 = false, have90 = false, have95 = false;
            std::uint32_t running = 0;
            // The ranks never decrease from 10th to 95th percentile, so stopping once p95 is found
            // has already found the other two.
            for (int b = std::max(0, gateBin); b < Stats::kShortTermBins && !have95; ++b)
            {
                running += included(b);
                // Percentiles are bin centres, so they are quantised to 0.1 LU. For example, with
                // 100 values rank10 = 10 and rank95 = 95, and p10 is the centre of the bin where
                // the running count reaches 10.
                const double value = -70.0 + 0.1 * static_cast<double>(b);
                if (!have10 && running >= rank10)
                {
                    p10 = value;
                    have10 = true;
                }
                if (!have90 && running >= rank90)
                {
                    p90 = value;
                    have90 = true;
                }
                if (!have95 && running >= rank95)
                {
                    p95 = value;
                    have95 = true;
                }
            }
            // LRA spans the 10th to 95th percentile. The level range uses the 90th instead. Both
            // are floored at 0.
            s.lra = static_cast<float>(std::max(0.0, p95 - p10));
            s.short_term_level_range = static_cast<float>(std::max(0.0, p90 - p10));
            s.loudest_short_term_lufs = highest;
            s.quietest_short_term_lufs = lowest;
            setValidity(s.validity, ValidLra, true);
        }
    }

    // 7. Noise floor: the 10th percentile of the block levels, when the levels
    // spread at least 12 dB (10th to 90th) and the 10th lies at least 6 dB
    // below the median. Compared in whole 0.1 dB bins.
    if (st.blockPowerUsed >= 10)
    {
        const std::uint32_t count = static_cast<std::uint32_t>(st.blockPowerUsed);
        // For example, 100 blocks give ranks 10, 50 and 90.
        const std::uint32_t rank10 = percentileRank(0.1, count);
        const std::uint32_t rank50 = percentileRank(0.5, count);
        const std::uint32_t rank90 = percentileRank(0.9, count);
        int bin10 = -1, bin50 = -1, bin90 = -1;
        std::uint32_t running = 0;
        for (int b = 0; b < Stats::kLevelBins && bin90 < 0; ++b)
        {
            running += st.levelCount[b];
            if (bin10 < 0 && running >= rank10)
                bin10 = b;
            if (bin50 < 0 && running >= rank50)
                bin50 = b;
            if (bin90 < 0 && running >= rank90)
                bin90 = b;
        }
        // In 0.1 dB bins, 120 bins is the required 12 dB spread and 60 bins the 6 dB gap below the
        // median. Without both, no floor is reported.
        if (bin10 >= 0 && bin50 >= 0 && bin90 >= 0 && bin90 - bin10 >= 120 && bin10 <= bin50 - 60)
        {
            // Bin 0 stands for -120 dB, so bin 600 reads as -60 dB.
            s.noise_floor_db = static_cast<float>(-120.0 + 0.1 * static_cast<double>(bin10));
            setValidity(s.validity, ValidNoiseFloor, true);
        }
    }

    // 8. Spectral features (rebuilt only when a frame was added).
    if (frames > 0)
    {
        // A rebuild happens only when the frame count changed. Otherwise the values
        // refreshSpectralFeatures wrote into the record stay in place, and their validity bits are
        // restored from the cache.
        if (st.spectralFrames != frames)
            refreshSpectralFeatures(frames);
        const std::uint64_t spectral = st.spectralValidity;
        for (const MetricValidityBit bit : {ValidBands, ValidSibilance, ValidSpectralFlatness, ValidSpectralSlope,
                                            ValidPerBandCorrelation, ValidResonance, ValidResonance2})
            if ((spectral & bit) != 0)
                setValidity(s.validity, bit, true);
        // Each band's share of the total is placed against the active RMS. For example, a share of
        // 0.25 is about -6.02 dB, so with an active RMS of -20 dB the band reads -26.02. A share
        // of 1e-12 or less reads as -120.
        if ((spectral & ValidBands) != 0)
            for (int i = 0; i < kNumBands; ++i)
                s.band_db[i] = st.bandShare[i] > 1e-12
                                   ? static_cast<float>(10.0 * std::log10(st.bandShare[i])
                                                        + static_cast<double>(s.active_rms_db))
                                   : -120.0f;
    }

    // 9. Pitch and harmonics.
    if (pitchCount > 0)
    {
        const double a = static_cast<double>(pitchCount);
        const double mean = pitchSum / a;
        const double confidence = pitchConfidenceSum / a;
        // Coverage is pitched frames over all spectral frames, capped at 1. It is 0 before any
        // spectral frame.
        const double coverage = frames > 0 ? std::min(1.0, a / static_cast<double>(frames)) : 0.0;
        // The pitch's standard deviation in Hz, scaled relative to its mean. A mean of 1e-9 Hz or
        // less gives 0.
        const double stability =
            mean > 1e-9 ? std::sqrt(std::max(0.0, pitchSquareSum / a - mean * mean)) * 1731.2340490667561 / mean
                        : 0.0;
        s.pitch_hz = static_cast<float>(mean);
        s.pitch_confidence = static_cast<float>(confidence);
        s.pitch_coverage = static_cast<float>(coverage);
        s.pitch_stability_cents = static_cast<float>(stability);
        // Pitch is flagged valid only when at least 20% of frames are pitched, the mean confidence
        // is at least 0.35 and stability is within 50.
        const bool pitchValid = coverage >= 0.2 && confidence >= 0.35 && stability <= 50.0;
        setValidity(s.validity, ValidPitch, pitchValid);
        // Harmonic figures also need half the frames pitched and at least 3 harmonic measurements.
        if (pitchValid && coverage >= 0.5 && harmonicCount >= 3)
        {
            const double h = static_cast<double>(harmonicCount);
            s.thd_percent = static_cast<float>(thdSum / h);
            s.odd_even_ratio = static_cast<float>(oddEvenSum / h);
            setValidity(s.validity, ValidThd, true);
        }
    }

    // 10. Transient index: the 95th percentile of the 10 ms ratios (0.5 dB bins).
    {
        std::uint64_t total = 0;
        for (const std::uint32_t c : transientHistogram)
            total += c;
        if (total > 0)
        {
            // The rank is ceil(0.95 x total); for example, 200 ratios give rank 190. Bin b stands
            // for 0.5 b dB, so the 81 bins cover 0 to 40 dB.
            const double rankValue = std::ceil(0.95 * static_cast<double>(total));
            const std::uint64_t rank = rankValue < 1.0 ? 1u : static_cast<std::uint64_t>(rankValue);
            std::uint64_t running = 0;
            int bin = 80;
            for (int b = 0; b < 81; ++b)
            {
                running += transientHistogram[b];
                if (running >= rank)
                {
                    bin = b;
                    break;
                }
            }
            s.transient_index_db = 0.5f * static_cast<float>(bin);
            setValidity(s.validity, ValidTransient, true);
        }
        // The held transient is copied whether or not any ratio was counted.
        s.transient_hold_db = heldTransient;
    }

    // 11. Attack, decay and tail.
    s.attack_usable_count = usableAttackCount;
    s.attack_floor_limited_count = floorLimitedCount;
    if (attackCount > 0 || usableAttackCount > 0)
    {
        // The mean of the usable attacks is preferred and is flagged valid only at 5 ms or more.
        // Without usable attacks, the mean of all attacks is shown but never flagged valid.
        if (usableAttackCount > 0)
        {
            const double mean = usableAttackSum / static_cast<double>(usableAttackCount);
            s.attack_time_ms = static_cast<float>(mean);
            setValidity(s.validity, ValidAttack, mean >= 5.0);
        }
        else if (attackCount > 0)
            s.attack_time_ms = static_cast<float>(attackSum / static_cast<double>(attackCount));
        s.last_attack_ms = static_cast<float>(lastUsableAttackMs);
    }
    if (decayCount > 0)
    {
        const double mean = decaySum / static_cast<double>(decayCount);
        s.decay_time_ms = static_cast<float>(mean);
        // The decay mean is always reported, but it is flagged valid only above this threshold.
        setValidity(s.validity, ValidDecay, mean > 69.07755);
        s.last_decay_ms = static_cast<float>(lastDecayMs);
    }
    // The wetness tail needs at least 3 tail measurements.
    if (tailCount >= 3)
    {
        s.wetness_tail_db = static_cast<float>(tailSum / static_cast<double>(tailCount));
        setValidity(s.validity, ValidWetness, true);
    }

    // 12. Reasons for low confidence.
    std::uint32_t mask = 0;
    if (truncated)
        mask |= ConfidenceReason::truncated;
    // A range published from between 28 and 57 included values is marked partial.
    if (hasValidity(s.validity, ValidLra) && lraCount < 58)
        mask |= ConfidenceReason::lraPartial;
    if (s.duration_sec < 2.0f)
        mask |= ConfidenceReason::under2s;
    if (s.silence_ratio > 0.8f)
        mask |= ConfidenceReason::mostlySilent;
    if (frames < 4)
        mask |= ConfidenceReason::fewFrames;
    s.confidenceReasonMask = mask;
    // Any reason at all marks the record as low confidence.
    s.low_confidence = mask != 0;

    // Scrubbing runs last, so no path above can leave a NaN in the record.
    scrubRecord(s);
}

} // namespace measurement_v2
} // namespace nemro

/*
 * Turns the accumulators of a StreamingAnalyzer into a finished MeasurementSnapshot, and runs
 * whole buffers through a fresh analyzer to get one. analyzeBufferOffline picks a span with
 * offlineWindow, sizes the analyzer with offlineAnalyzerConfig, feeds the span in 1024-sample
 * blocks, then calls finaliseCapture. finaliseCapture copies the identity fields, runs the level,
 * loudness, stereo, spectrum and pitch/transient/event finalisers in that order, and builds the
 * confidence mask from their results. The order matters: band levels in dB are offset by
 * active_rms_db from finaliseLevels, and the partial-LRA reason needs the ValidLra bit set by
 * finaliseLoudness.
 */
#include "engine/measurement/OfflineAnalysis.h"

#include "engine/measurement/SpectralSlope.h"
#include "engine/measurement/StreamingAnalyzer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace nemro {
namespace measurement_v2 {

namespace {

// Samples per process() call and also the length of each channel's scratch block, so the two
// always match.
constexpr int kFeedBlock = 1024;

// Indexed by bit number of ConfidenceReason (truncated is bit 0, fewFrames bit 4);
// confidenceNoteFor joins the texts of set bits in this order, so the order must match those bits.
const char* const kConfidenceTexts[5] = {
    "capture exceeded the analyser's stored-event limit, so distribution metrics describe only the earlier part of it",
    "loudness range measured over a partial capture; it describes this excerpt, not the whole programme",
    "capture under 2 seconds",
    "capture mostly silent",
    "too few spectral frames",
};

// 10 log10 of a power, floored at -120; a power that is not above 0 gives -120.
double powerDb(double power)
{
    // The negated test also catches NaN, which would fail a plain power <= 0 check.
    if (!(power > 0.0))
        return -120.0;
    return std::max(10.0 * std::log10(power), -120.0);
}

// Same as powerDb but for an amplitude, using 20 log10: 0.5 gives about -6.02 dB, and zero,
// negative or NaN give -120.
double amplitudeDb(double amplitude)
{
    if (!(amplitude > 0.0))
        return -120.0;
    return std::max(20.0 * std::log10(amplitude), -120.0);
}

// Histogram bin of x = (level - origin) x 10, rounded to the nearest integer
// and clamped to 0..top (NaN goes to 0).
std::size_t histogramBin(double scaled, std::size_t top)
{
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= static_cast<double>(top))
        return top;
    // Example: a level of -63.47 with origin -120 gives scaled 565.3 and bin 565, which callers
    // read back as -120 + 56.5 = -63.5 dB.
    return static_cast<std::size_t>(std::lround(scaled));
}

// Index of the first bin whose running count reaches the rank of quantile q
// (rank = max(ceil(q x count), 1)); -1 when no bin reaches it.
template <std::size_t Bins>
long rankBin(const std::array<std::uint32_t, Bins>& histogram, std::uint64_t count, double q)
{
    // The floor of 1 makes a tiny q pick the first non-empty bin. Example: count 10 and q 0.9 give
    // rank 9, the bin holding the ninth smallest value. -1 happens only when the bins hold fewer
    // entries than the rank.
    const auto rank = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count))), 1);
    std::uint64_t running = 0;
    for (std::size_t b = 0; b < Bins; ++b)
    {
        running += histogram[b];
        if (running >= rank)
            return static_cast<long>(b);
    }
    return -1;
}

float toFloat(double x)
{
    return static_cast<float>(x);
}

void finaliseLevels(const StreamingAnalyzer& a, MeasurementSnapshot& s)
{
    const double n = static_cast<double>(a.samplesFed);
    // With no samples fed the snapshot keeps its defaults and every validity flag set here stays
    // clear.
    if (a.samplesFed <= 0)
        return;
    setValidity(s.validity, ValidLevel, true);
    setValidity(s.validity, ValidTruePeak, true);
    // powerSum is divided by the sample count, so it is treated as a per-sample sum and the result
    // is the mean power of the whole capture.
    s.whole_rms_db = toFloat(powerDb(a.powerSum / n));
    s.sample_peak_db = toFloat(amplitudeDb(static_cast<double>(a.samplePeak)));
    // The true peak never reads below the sample peak, because the larger of the two amplitudes is
    // used.
    s.true_peak_db = toFloat(amplitudeDb(static_cast<double>(std::max(a.samplePeak, a.truePeak))));
    // Fixed clipping thresholds: sample peak above -0.3 dB, true peak above -1.0 dB.
    s.clipping = s.sample_peak_db > -0.3f;
    s.true_peak_clip = s.true_peak_db > -1.0f;

    // Active level from the 100 ms block series against the gate.
    const double gate = static_cast<double>(a.config.gateDb);
    double activeSum = 0.0;
    std::size_t active = 0;
    // Blocks at or above the gate count as active; their powers, not their dB values, are
    // averaged.
    for (double p : a.blockPower)
    {
        if (powerDb(p) >= gate)
        {
            activeSum += p;
            ++active;
        }
    }
    // With no active block the active level falls back to the whole-capture level and
    // ValidDynamics stays clear.
    if (active > 0)
    {
        s.active_rms_db = toFloat(powerDb(activeSum / static_cast<double>(active)));
        setValidity(s.validity, ValidDynamics, true);
    }
    else
        s.active_rms_db = s.whole_rms_db;
    // Share of blocks below the gate; with no blocks at all the capture counts as fully silent.
    // Example: 50 blocks with 10 active give 0.8.
    s.silence_ratio = a.blockPower.empty()
                          ? 1.0f
                          : toFloat(static_cast<double>(a.blockPower.size() - active)
                                    / static_cast<double>(a.blockPower.size()));
    // Clamped so the crest factor is never negative.
    s.crest_factor_db = std::max(s.sample_peak_db - s.active_rms_db, 0.0f);

    // Noise floor: percentiles of the block levels.
    if (a.blockPower.size() >= 10)
    {
        // 1201 bins of 0.1 dB cover -120..0 dB; the top bin also takes any block above 0 dB, and
        // zero-power blocks go to bin 0.
        std::array<std::uint32_t, 1201> histogram{};
        for (double p : a.blockPower)
        {
            const std::size_t bin = (p > 0.0) ? histogramBin((powerDb(p) + 120.0) * 10.0, 1200) : 0;
            ++histogram[bin];
        }
        const auto count = static_cast<std::uint64_t>(a.blockPower.size());
        const long b10 = rankBin(histogram, count, 0.1);
        const long b50 = rankBin(histogram, count, 0.5);
        const long b90 = rankBin(histogram, count, 0.9);
        const double p10 = b10 >= 0 ? -120.0 + 0.1 * static_cast<double>(b10) : -120.0;
        const double medianMinus6 = b50 >= 0 ? -120.0 + 0.1 * static_cast<double>(b50) - 6.0 : -126.0;
        const double p90 = b90 >= 0 ? -120.0 + 0.1 * static_cast<double>(b90) : -120.0;
        // The floor is reported only when the low and high deciles are at least 12 dB apart and
        // the low decile is at least 6 dB under the median. Example: p10 -70, median -40, p90 -20
        // pass; a steady tone with all three near -20 fails.
        if (p90 - p10 >= 12.0 && p10 <= medianMinus6)
        {
            s.noise_floor_db = toFloat(p10);
            setValidity(s.validity, ValidNoiseFloor, true);
        }
    }
}

// Energy-domain mean of loudness values above both -70 and `above`; 0.691 is added before
// converting to energy and removed after. Returns NaN when no value passes, which lets the caller
// tell an empty gate from a real level.
double gatedLoudness(const std::vector<float>& values, double above)
{
    double energy = 0.0;
    std::size_t count = 0;
    for (float v : values)
    {
        const double x = static_cast<double>(v);
        if (x > -70.0 && x > above)
        {
            energy += std::pow(10.0, (x + 0.691) / 10.0);
            ++count;
        }
    }
    if (count == 0)
        return std::nan("");
    const double mean = energy / static_cast<double>(count);
    return mean > 1e-20 ? 10.0 * std::log10(mean) - 0.691 : -120.0;
}

// Returns true when the loudness range is measured over a partial capture.
bool finaliseLoudness(const StreamingAnalyzer& a, MeasurementSnapshot& s)
{
    const auto& momentary = a.momentarySeries;
    if (!momentary.empty())
    {
        // The momentary loudness reported is the maximum of the series, not its last value.
        s.momentary_lufs = *std::max_element(momentary.begin(), momentary.end());
        // Two gating passes: first the -70 gate alone (a threshold of -1e300 excludes nothing),
        // then a gate 10 below that result. Example: a first result of -20 keeps only values above
        // -30. If the second pass keeps nothing, the first result stands.
        const double l1 = gatedLoudness(momentary, -1e300);
        if (!std::isnan(l1))
        {
            const double relative = gatedLoudness(momentary, l1 - 10.0);
            s.integrated_lufs = toFloat(std::isnan(relative) ? l1 : relative);
            setValidity(s.validity, ValidLoudness, true);
        }
    }

    const auto& shortTerm = a.shortTermSeries;
    if (!shortTerm.empty())
        s.short_term_lufs = shortTerm.back();
    // With fewer than 4 values, or 3 or fewer above -70 below, no range is computed and false (not
    // partial) is returned.
    if (shortTerm.size() < 4)
        return false;

    double energy = 0.0;
    std::size_t gated = 0;
    for (float v : shortTerm)
    {
        if (static_cast<double>(v) >= -70.0)
        {
            energy += std::pow(10.0, static_cast<double>(v) / 10.0);
            ++gated;
        }
    }
    if (gated <= 3)
        return false;
    // Relative gate for the range: 20 below the energy mean of the values above -70, computed
    // without the 0.691 offset.
    const double threshold = 10.0 * std::log10(energy / static_cast<double>(gated)) - 20.0;

    // 701 bins of 0.1 dB span -70..0; any value above 0 goes to the top bin.
    std::array<std::uint32_t, 701> histogram{};
    std::uint64_t included = 0;
    float smallest = 0.0f, largest = 0.0f;
    for (float v : shortTerm)
    {
        const double x = static_cast<double>(v);
        if (!(x >= -70.0 && x >= threshold))
            continue;
        ++histogram[histogramBin((x + 70.0) * 10.0, 700)];
        // The first included value seeds both extremes, so the 0.0 initial values are never
        // reported.
        smallest = included == 0 ? v : std::min(smallest, v);
        largest = included == 0 ? v : std::max(largest, v);
        ++included;
    }
    // At least 28 gated values are needed before any range is reported.
    if (included < 28)
        return false;
    const auto level = [&](double q) {
        const long b = rankBin(histogram, included, q);
        return b >= 0 ? -70.0 + 0.1 * static_cast<double>(b) : -70.0;
    };
    // LRA spans the 10th to 95th percentile and short_term_level_range the 10th to 90th; both are
    // clamped at 0.
    s.lra = toFloat(std::max(level(0.95) - level(0.10), 0.0));
    s.short_term_level_range = toFloat(std::max(level(0.90) - level(0.10), 0.0));
    s.loudest_short_term_lufs = largest;
    s.quietest_short_term_lufs = smallest;
    setValidity(s.validity, ValidLra, true);
    // From 28 to 57 included values the range is valid but flagged partial; 58 or more counts as
    // full.
    return included < 58;
}

void finaliseStereo(const StreamingAnalyzer& a, MeasurementSnapshot& s)
{
    if (a.samplesFed <= 0)
        return;
    const double n = static_cast<double>(a.samplesFed);
    const double d = std::sqrt(std::max(a.sumLL * a.sumRR, 0.0));
    // sumLL, sumRR and sumLR are used as sums of squares and cross products, so this is a
    // correlation without mean removal; if either channel has no energy it reads 1.
    s.stereo_correlation = d > 1e-20 ? toFloat(std::clamp(a.sumLR / d, -1.0, 1.0)) : 1.0f;

    const auto rms = [n](double sum) { return sum > 0.0 ? std::sqrt(sum / n) : 0.0; };
    const double rmsMid = rms(a.sumMid2);
    const double rmsSide = rms(a.sumSide2);
    // Width is side RMS over mid RMS, capped at 2; side with no mid reads 2, and silence reads 0.
    if (rmsMid > 1e-12)
        s.stereo_width = toFloat(std::min(rmsSide / rmsMid, 2.0));
    else
        s.stereo_width = rmsSide > 1e-12 ? 2.0f : 0.0f;

    const double rmsL = rms(a.sumLL);
    const double rmsR = rms(a.sumRR);
    // Positive when the left channel is louder, 0 if either channel is silent. Example: left RMS
    // twice the right gives about +6.02 dB.
    s.lr_imbalance_db = (rmsL > 1e-12 && rmsR > 1e-12) ? toFloat(20.0 * std::log10(rmsL / rmsR)) : 0.0f;

    // q is the mean of the two channel powers; the loss compares it with the mid power, floored at
    // 1e-20 so a silent mid cannot divide by zero, and is clamped to 0..60 dB.
    const double q = (a.sumLL + a.sumRR) / 2.0 / n;
    s.mono_fold_loss_db
        = q > 1e-20 ? toFloat(std::clamp(10.0 * std::log10(q / std::max(a.sumMid2 / n, 1e-20)), 0.0, 60.0)) : 0.0f;
    // DC offset is the larger of the two absolute channel means.
    s.dc_offset = toFloat(std::max(std::fabs(a.sumL / n), std::fabs(a.sumR / n)));
    // The stereo fields are written for any capture, while the flag follows secondChannelSeen
    // alone.
    setValidity(s.validity, ValidStereo, a.secondChannelSeen);
}

void finaliseSpectrum(const StreamingAnalyzer& a, MeasurementSnapshot& s)
{
    const int frames = a.frameCount;
    const int fftSize = a.fftSize;
    const int half = fftSize / 2;
    // Needs at least one frame and a summed spectrum covering bins 0..N/2.
    if (frames <= 0 || fftSize < 2 || a.spectrumSum.size() < static_cast<std::size_t>(half + 1))
        return;

    const double fs = a.fs;
    const double binHz = fs / static_cast<double>(fftSize);
    const double top = std::min(fs / 2.0, static_cast<double>(a.config.maxAnalysisHz));
    const double flatTop = std::min(top, 16000.0);
    const double framesD = static_cast<double>(frames);
    // p(j) is the mean power of bin j over all frames.
    const auto p = [&](int j) { return a.spectrumSum[static_cast<std::size_t>(j)] / framesD; };

    double bands[kNumBands] = {};
    double total = 0.0, hf = 0.0, sib = 0.0;
    double flatLogSum = 0.0, flatSum = 0.0;
    int flatCount = 0;
    // Bin 0 is skipped and the loop stops at the first bin above the top. Example: 48 kHz and N
    // 8192 give 5.859 Hz per bin and a top of 20000 Hz, so bins 1..3413 are used.
    for (int j = 1; j <= half; ++j)
    {
        const double f = static_cast<double>(j) * binHz;
        if (f > top)
            break;
        const double pj = p(j);
        if (f >= 20.0)
        {
            for (int b = 0; b < kNumBands; ++b)
            {
                // A bin joins the first band whose range holds it; capping the upper edge just
                // above the top keeps a bin exactly at the top in the last band. Bins below 20 Hz
                // join no band and stay out of total.
                const double hi = std::min(kBands[b].hiHz, top + 1e-9);
                if (f >= kBands[b].loHz && f < hi)
                {
                    bands[b] += pj;
                    total += pj;
                    break;
                }
            }
        }
        // hf and sib skip the 20 Hz test: the sibilance ratio is 6..10 kHz power over all power
        // from 4 kHz up.
        if (f >= 4000.0)
            hf += pj;
        if (f >= 6000.0 && f < 10000.0)
            sib += pj;
        // Flatness uses 50 Hz up to min(top, 16 kHz); adding 1e-30 keeps the log of a zero bin
        // finite.
        if (f >= 50.0 && f <= flatTop)
        {
            flatLogSum += std::log(pj + 1e-30);
            flatSum += pj;
            ++flatCount;
        }
    }
    // pMax scans every bin up to N/2, including any above the top, and sets the slope and
    // resonance floors.
    double pMax = 0.0;
    for (int j = 1; j <= half; ++j)
        pMax = std::max(pMax, p(j));

    if (total > 1e-30)
    {
        for (int b = 0; b < kNumBands; ++b)
        {
            const double fraction = bands[b] / total;
            s.band_fraction[b] = toFloat(fraction);
            // Band levels split the active level by power share: a band holding 25% of the power
            // reads active_rms_db - 6.02 dB.
            s.band_db[b] = fraction > 1e-12
                               ? toFloat(10.0 * std::log10(fraction) + static_cast<double>(s.active_rms_db))
                               : -120.0f;
        }
        setValidity(s.validity, ValidBands, true);
    }
    // Sibilance needs high-frequency power above 1e-8 of the band total, or above 1e-30 when the
    // total is tiny.
    if (hf > std::max(1e-8 * total, 1e-30))
    {
        s.sibilance_ratio = toFloat(std::clamp(sib / hf, 0.0, 1.0));
        setValidity(s.validity, ValidSibilance, true);
    }
    if (flatCount > 0 && flatSum > 0.0)
    {
        const double meanLog = flatLogSum / flatCount;
        const double meanP = flatSum / flatCount;
        // Geometric over arithmetic mean: 1 for a flat spectrum, falling toward 0 for a peaky one;
        // capped at 1 against rounding.
        s.spectral_flatness = toFloat(std::min(std::exp(meanLog) / meanP, 1.0));
        setValidity(s.validity, ValidSpectralFlatness, true);
    }

    // Slope over 1/6-octave bands from 50 Hz.
    if (double slope = 0.0; spectralSlopeDbPerOctave(p, fftSize, half, fs, flatTop, pMax, slope))
    {
        s.spectral_slope_db_per_oct = toFloat(slope);
        setValidity(s.validity, ValidSpectralSlope, true);
    }

    // L/R correlation per range.
    if (a.channel1PowerSum.size() >= static_cast<std::size_t>(half + 1)
        && a.channel2PowerSum.size() >= static_cast<std::size_t>(half + 1)
        && a.crossPowerSum.size() >= static_cast<std::size_t>(half + 1))
    {
        // Runs only when all three per-bin L/R sums cover bins 0..N/2; each range sums raw bin
        // powers and cross power, and an empty or silent range reads 1.
        for (int r = 0; r < kNumCorrelationRanges; ++r)
        {
            const double lo = kCorrelationRanges[r].loHz;
            const double hi = std::min(kCorrelationRanges[r].hiHz, top + 1e-9);
            double p1 = 0.0, p2 = 0.0, cross = 0.0;
            for (int j = 1; j <= half; ++j)
            {
                const double f = static_cast<double>(j) * binHz;
                if (f < lo || f >= hi)
                    continue;
                const auto k = static_cast<std::size_t>(j);
                p1 += a.channel1PowerSum[k];
                p2 += a.channel2PowerSum[k];
                cross += a.crossPowerSum[k];
            }
            const double root = std::sqrt(std::max(p1 * p2, 0.0));
            s.band_correlation[r] = root > 1e-20 ? toFloat(std::clamp(cross / root, -1.0, 1.0)) : 1.0f;
        }
        setValidity(s.validity, ValidPerBandCorrelation, true);
    }

    // Passes the raw summed spectrum with the frame count, bins 0..N/2, and a floor of 1e-10 times
    // the largest mean bin power.
    const ResonanceSelection resonances
        = selectResonances(a.spectrumSum.data(), frames, half + 1, fftSize, fs, top, pMax * 1e-10);
    if (resonances.firstValid)
    {
        s.resonance1_hz = resonances.firstHz;
        s.resonance1_db = resonances.firstDb;
        s.resonance1_q = resonances.firstQ;
        setValidity(s.validity, ValidResonance, true);
    }
    if (resonances.secondValid)
    {
        s.resonance2_hz = resonances.secondHz;
        s.resonance2_db = resonances.secondDb;
        s.resonance2_q = resonances.secondQ;
        setValidity(s.validity, ValidResonance2, true);
    }

    // Fingerprint: 16 log-spaced bands from 20 Hz to the top.
    double energies[16] = {};
    double energySum = 0.0;
    for (int i = 0; i < 16; ++i)
    {
        // Edges step geometrically by (top/20)^(1/16) and band i covers [lo, hi). Example: a top
        // of 20000 gives a ratio of about 1.54, so band 0 is 20..30.8 Hz.
        const double lo = 20.0 * std::pow(top / 20.0, i / 16.0);
        const double hi = 20.0 * std::pow(top / 20.0, (i + 1) / 16.0);
        for (int j = 1; j <= half; ++j)
        {
            const double f = static_cast<double>(j) * binHz;
            if (f >= lo && f < hi)
                energies[i] += a.spectrumSum[static_cast<std::size_t>(j)];
        }
        energySum += energies[i];
    }
    // Energies are normalised to sum to 1; when the total is negligible the raw sums are kept.
    for (int i = 0; i < 16; ++i)
        s.signal_fingerprint[i] = toFloat(energySum > 1e-30 ? energies[i] / energySum : energies[i]);
}

void finalisePitchTransientsEvents(const StreamingAnalyzer& a, MeasurementSnapshot& s)
{
    const int frames = a.frameCount;
    // Coverage is the share of spectral frames that produced a pitch estimate.
    s.pitch_coverage = frames > 0 ? toFloat(std::clamp(static_cast<double>(a.pitchCount) / frames, 0.0, 1.0)) : 0.0f;
    if (a.pitchCount > 0)
    {
        const double k = static_cast<double>(a.pitchCount);
        const double pitch = a.pitchSum / k;
        const double confidence = a.pitchConfidenceSum / k;
        // Stability is the standard deviation of the per-frame pitches, divided by the mean pitch
        // and multiplied by the fixed factor.
        const double stability = pitch > 1e-9
                                     ? std::sqrt(std::max(a.pitchSquareSum / k - pitch * pitch, 0.0))
                                           * 1731.2340490667561 / pitch
                                     : 0.0;
        const double coverage = frames > 0 ? std::clamp(k / frames, 0.0, 1.0) : 0.0;
        s.pitch_hz = toFloat(pitch);
        s.pitch_confidence = toFloat(confidence);
        s.pitch_stability_cents = toFloat(stability);
        // Pitch is valid only with coverage at least 0.2, mean confidence at least 0.35 and
        // stability within 50 cents; THD also needs coverage 0.5 and at least 3 harmonic frames.
        const bool validPitch = coverage >= 0.2 && confidence >= 0.35 && stability <= 50.0;
        setValidity(s.validity, ValidPitch, validPitch);
        if (validPitch && coverage >= 0.5 && a.harmonicCount >= 3)
        {
            s.thd_percent = toFloat(a.thdSum / a.harmonicCount);
            s.odd_even_ratio = toFloat(a.oddEvenSum / a.harmonicCount);
            setValidity(s.validity, ValidThd, true);
        }
    }

    std::uint64_t histogramTotal = 0;
    for (std::uint32_t c : a.transientHistogram)
        histogramTotal += c;
    if (histogramTotal > 0)
    {
        // 95th-percentile bin of the 81-bin transient histogram, read at 0.5 dB per bin (0..40
        // dB). Example: 100 entries give rank 95.
        const auto rank = static_cast<std::uint64_t>(std::ceil(0.95 * static_cast<double>(histogramTotal)));
        std::uint64_t running = 0;
        std::size_t bin = 0;
        for (std::size_t b = 0; b < 81; ++b)
        {
            running += a.transientHistogram[b];
            bin = b;
            if (running >= rank)
                break;
        }
        s.transient_index_db = toFloat(0.5 * static_cast<double>(bin));

        const auto& crest = a.crestSeries;
        if (crest.size() >= 2)
        {
            // Population standard deviation of the crest series; fewer than 2 values give 0.
            double mean = 0.0;
            for (float c : crest)
                mean += static_cast<double>(c);
            mean /= static_cast<double>(crest.size());
            double variance = 0.0;
            for (float c : crest)
                variance += (static_cast<double>(c) - mean) * (static_cast<double>(c) - mean);
            s.dynamic_range_variance = toFloat(std::sqrt(variance / static_cast<double>(crest.size())));
        }
        else
            s.dynamic_range_variance = 0.0f;
        s.transient_hold_db = a.heldTransient;
        setValidity(s.validity, ValidTransient, true);
    }

    s.attack_usable_count = a.usableAttackCount;
    s.attack_floor_limited_count = a.floorLimitedCount;
    // With no usable attack the mean of all attacks is shown but ValidAttack stays clear; with
    // usable attacks it is set only when their mean is at least 5 ms.
    if (a.attackCount > 0)
    {
        if (a.usableAttackCount > 0)
        {
            const double mean = a.usableAttackSum / a.usableAttackCount;
            s.attack_time_ms = toFloat(mean);
            setValidity(s.validity, ValidAttack, mean >= 5.0);
        }
        else
            s.attack_time_ms = toFloat(a.attackSum / a.attackCount);
        s.last_attack_ms = toFloat(a.lastUsableAttackMs);
    }
    if (a.decayCount > 0)
    {
        const double mean = a.decaySum / a.decayCount;
        s.decay_time_ms = toFloat(mean);
        // Decay is flagged valid only when its mean exceeds the fixed 69.07755 ms bound.
        setValidity(s.validity, ValidDecay, mean > 69.07755);
        s.last_decay_ms = toFloat(a.lastDecayMs);
    }
    // Wetness needs at least 3 tails.
    if (a.tailCount >= 3)
    {
        s.wetness_tail_db = toFloat(a.tailSum / a.tailCount);
        setValidity(s.validity, ValidWetness, true);
    }
}

} // namespace

// Chooses the span to analyse. A negative start means the whole buffer. Otherwise the span starts
// at startSample, clamped to the last sample, and lasts at most 30 s rounded to whole samples.
// Example: 48 kHz, 2,000,000 samples and start 1,900,000 give offset 1,900,000 and length 100,000,
// since 1,440,000 exceeds what remains.
OfflineWindow offlineWindow(std::int64_t numSamples, double sampleRate, std::int64_t startSample)
{
    OfflineWindow window;
    if (numSamples < 1)
        return window;
    if (startSample < 0)
    {
        window.length = numSamples;
        return window;
    }
    double limit = std::nearbyint(30.0 * sampleRate); // the default rounding mode: halves to even
    // A limit below 2 samples, or NaN from a bad rate, becomes a one-sample span.
    if (!(limit >= 2.0))
        limit = 1.0;
    window.offset = std::min(startSample, numSamples - 1);
    const std::int64_t remaining = numSamples - window.offset;
    window.length = limit >= static_cast<double>(remaining) ? remaining : static_cast<std::int64_t>(limit);
    return window;
}

AnalyzerConfig offlineAnalyzerConfig(std::int64_t length, double sampleRate)
{
    AnalyzerConfig config;
    config.fftSize = 8192;
    config.hopSize = 4096;
    config.gateDb = -60.0f;
    config.maxAnalysisHz = 20000.0f;
    config.pitchMinHz = 45.0f;
    config.pitchMaxHz = 2000.0f;
    // Capture seconds at the rate the analyzer will run at (rates of 1000 Hz
    // or less are analysed at 48000 Hz), so a nonsensical rate cannot size
    // the series beyond the audio actually fed.
    const double analysisRate = sampleRate > 1000.0 ? sampleRate : 48000.0;
    const double seconds = std::ceil(static_cast<double>(std::max<std::int64_t>(length, 0)) / analysisRate);
    // Whole seconds, at least 55 and at most 1e6, plus 5 spare. Example: 90.2 s gives 91 + 5 = 96;
    // a 10 s buffer gives 60.
    config.maxSeconds = static_cast<int>(std::min(std::max(seconds, 55.0), 1.0e6)) + 5;
    return config;
}

// Joins the texts of set bits 0..4 with "; "; higher bits are ignored and an empty mask gives an
// empty string.
std::string confidenceNoteFor(std::uint32_t mask)
{
    std::string note;
    for (std::uint32_t bit = 0; bit < 5; ++bit)
    {
        if ((mask & (1u << bit)) == 0)
            continue;
        if (!note.empty())
            note += "; ";
        note += kConfidenceTexts[bit];
    }
    return note;
}

void finaliseCapture(const StreamingAnalyzer& a, MeasurementSnapshot& out)
{
    // Built in a local and moved into out at the end, so out is written only once.
    MeasurementSnapshot s;
    s.captureId = a.metadata.captureId;
    s.captureGeneration = a.metadata.captureGeneration;
    s.sourceKind = a.metadata.sourceKind;
    s.sourceId = a.metadata.sourceId;
    s.transportStartSample = a.metadata.transportStartSample;
    // The end sample is the start plus the samples fed, not the metadata's own end field; no start
    // means no end.
    s.transportEndSample = a.metadata.transportStartSample >= 0 ? a.metadata.transportStartSample + a.samplesFed : -1;
    s.sample_rate = a.fs;
    s.num_channels = a.lastNumChannels;
    s.sample_count = a.samplesFed;
    s.duration_sec = a.fs > 0.0 ? toFloat(static_cast<double>(a.samplesFed) / a.fs) : 0.0f;

    finaliseLevels(a, s);
    const bool lraPartial = finaliseLoudness(a, s);
    finaliseStereo(a, s);
    finaliseSpectrum(a, s);
    s.spectral_frames = a.frameCount > 0 ? static_cast<std::uint32_t>(a.frameCount) : 0u;
    finalisePitchTransientsEvents(a, s);

    std::uint32_t mask = 0;
    if (a.truncated)
        mask |= ConfidenceReason::truncated;
    // A partial range counts only when a range was actually produced.
    if (hasValidity(s.validity, ValidLra) && lraPartial)
        mask |= ConfidenceReason::lraPartial;
    // Any one reason (truncation, partial range, under 2 s, over 80% silent blocks, fewer than 4
    // frames) marks the record low confidence.
    if (s.duration_sec < 2.0f)
        mask |= ConfidenceReason::under2s;
    if (s.silence_ratio > 0.8f)
        mask |= ConfidenceReason::mostlySilent;
    if (a.frameCount < 4)
        mask |= ConfidenceReason::fewFrames;
    s.confidenceReasonMask = mask;
    s.low_confidence = mask != 0;
    s.confidenceNote = confidenceNoteFor(mask);

    out = std::move(s);
}

bool analyzeBufferOffline(const float* const* channels, int numChannels, int numSamples, double sampleRate,
                          SourceKind kind, const std::string& sourceId, std::int64_t startSample,
                          MeasurementSnapshot& out)
{
    // out is cleared first, so a false return leaves a default record.
    out = MeasurementSnapshot{};
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || numSamples < 1 || numChannels < 1
        || channels == nullptr)
        return false;

    // Only the first two channels are analysed; any further channels are ignored.
    const int channelCount = std::min(numChannels, 2);
    const OfflineWindow window = offlineWindow(numSamples, sampleRate, startSample);

    CaptureMetadata metadata;
    metadata.captureId = 0;
    metadata.captureGeneration = 0;
    metadata.sourceKind = kind;
    metadata.sourceId = sourceId;
    // The transport start is the window's clamped offset, which differs from startSample when that
    // lay past the end.
    metadata.transportStartSample = startSample >= 0 ? window.offset : -1;
    metadata.transportEndSample = -1;

    MeasurementSnapshot result;
    {
        // The analyzer carries large histograms: keep it off the caller's stack.
        const auto owned = std::make_unique<StreamingAnalyzer>();
        StreamingAnalyzer& analyzer = *owned;
        // prepare runs before reset, and the config is sized from the window length rather than
        // the whole buffer.
        analyzer.prepare(sampleRate, channelCount, offlineAnalyzerConfig(window.length, sampleRate));
        analyzer.reset(metadata);

        // Non-finite samples are fed as silence so that one bad sample cannot
        // turn every level of the record into NaN or infinity.
        std::vector<float> scratch(static_cast<std::size_t>(kFeedBlock) * 2);
        float* blocks[2] = { scratch.data(), scratch.data() + kFeedBlock };
        const float* feed[2] = { nullptr, nullptr };
        for (std::int64_t j = 0; j < window.length; j += kFeedBlock)
        {
            const auto count = static_cast<int>(std::min<std::int64_t>(kFeedBlock, window.length - j));
            const auto base = static_cast<std::size_t>(window.offset + j);
            for (int c = 0; c < channelCount; ++c)
            {
                const float* source = channels[c];
                // A null channel pointer is passed on as null for that block.
                if (source == nullptr)
                {
                    feed[c] = nullptr;
                    continue;
                }
                float* block = blocks[c];
                for (int i = 0; i < count; ++i)
                {
                    const float x = source[base + static_cast<std::size_t>(i)];
                    block[i] = std::isfinite(x) ? x : 0.0f;
                }
                feed[c] = block;
            }
            // The last block can be shorter than 1024 samples.
            analyzer.process(feed, channelCount, count);
        }
        finaliseCapture(analyzer, result);
    }
    out = std::move(result);
    return true;
}

} // namespace measurement_v2
} // namespace nemro

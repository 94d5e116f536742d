// The audio thread's own fast analysis of the master bus, after the meters:
// the per-block source record, the seven-band frame every 2048 samples with
// the master's channel record ("Master Bus"), and the display spectrum.

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace {

// Seven bands between eight edges. The top band is widened to the last bin when energies are
// summed.
constexpr double kBandEdgesHz[8] = { 20.0, 80.0, 300.0, 600.0, 2000.0, 5000.0, 8000.0, 20000.0 };
// The band centres are used only as x positions, in octaves, for the spectral slope fit.
constexpr double kBandCentresHz[7] = { 45.0, 190.0, 450.0, 1300.0, 3500.0, 6500.0, 14000.0 };

// Requires `used` ≥ 1; zero would divide by zero.
inline float monoSample(const float* const* input, int used, int i) noexcept
{
    float sum = 0.0f;
    for (int c = 0; c < used; ++c)
        sum += input[c][i];
    return sum / static_cast<float>(used);
}

} // namespace

// Fills the analysis record that is not currently published, starting from the default values,
// then flips the index with release ordering. A reader that loads the index with acquire ordering
// therefore sees a completed record.
void NemroAudioProcessor::publishSourceAnalysis(const juce::AudioBuffer<float>& buffer, int used, int n) noexcept
{
    const float* input[2] = { buffer.getReadPointer(0), used > 1 ? buffer.getReadPointer(1) : nullptr };
    const int target = 1 - publishedAnalysisIndex.load(std::memory_order_relaxed);
    AudioAnalysis& a = publishedAnalysis[target];
    a.copyValuesFrom(defaultAnalysisRecord);

    a.lufsMomentary = meterMomentaryLufs.load(std::memory_order_relaxed);
    a.lufsIntegrated = meterIntegratedLufs.load(std::memory_order_relaxed);
    a.peakDb = meterSamplePeakDb.load(std::memory_order_relaxed);

    // RMS over the active 64-sample chunks.
    double activeSum = 0.0;
    int activeChunks = 0;
    // 64-sample chunks, with the last one shorter: a 100-sample block gives chunks of 64 and 36
    // samples.
    for (int start = 0; start < n; start += 64)
    {
        const int length = std::min(64, n - start);
        double squares = 0.0;
        for (int c = 0; c < used; ++c)
            for (int i = start; i < start + length; ++i)
                squares += static_cast<double>(input[c][i]) * input[c][i];
        const double meanSquare = squares / (static_cast<double>(length) * used);
        // A mean square below 1e-6 (-60 dBFS) counts as silence and is left out, so pauses do not
        // pull the RMS down.
        if (meanSquare >= 1e-6)
        {
            activeSum += meanSquare;
            ++activeChunks;
        }
    }
    const double rms = activeChunks > 0 ? std::sqrt(activeSum / activeChunks) : 0.0;
    // The RMS is converted to dB with a floor of -70. A block with no active chunk reports -70.
    a.rmsDb = (activeChunks > 0 && rms > 0.0) ? std::max(static_cast<float>(20.0 * std::log10(rms)), -70.0f) : -70.0f;
    a.dynamicRangeDb = std::max(0.0f, a.peakDb - a.rmsDb);

    // True peak: four-point cubic interpolation at 1/8 steps within the block.
    float truePeak = 0.0f;
    for (int c = 0; c < used; ++c)
    {
        const float* x = input[c];
        for (int i = 0; i < n; ++i)
            truePeak = std::max(truePeak, std::abs(x[i]));
        // Cubic interpolation between x1 and x2 at seven points. Blocks shorter than four samples
        // contribute only their sample peaks.
        for (int i = 0; i + 3 < n; ++i)
        {
            const float x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
            const float ca = (-x0 + 3.0f * x1 - 3.0f * x2 + x3) * 0.5f;
            const float cb = (2.0f * x0 - 5.0f * x1 + 4.0f * x2 - x3) * 0.5f;
            const float cc = (x2 - x0) * 0.5f;
            for (int k = 1; k < 8; ++k)
            {
                const float t = static_cast<float>(k) / 8.0f;
                const float v = ((ca * t + cb) * t + cc) * t + x1;
                truePeak = std::max(truePeak, std::abs(v));
            }
        }
    }
    float held = truePeakHold.load(std::memory_order_relaxed);
    // The shared hold only ever rises. A failed exchange reloads `held`, and the loop retries
    // while the new peak is still higher.
    while (truePeak > held && !truePeakHold.compare_exchange_weak(held, truePeak, std::memory_order_relaxed))
    {
    }
    held = std::max(held, truePeak);
    a.truePeakDb = held > 0.0f ? std::max(20.0f * std::log10(held), -70.0f) : -70.0f;
    // Flags raise above -1 dB true peak and -0.3 dB sample peak.
    a.truePeakClip = a.truePeakDb > -1.0f;
    a.clipping = a.peakDb > -0.3f;

    // Transient ratio: the start of the block against a 100 ms envelope.
    const int headLength = std::min(n, std::max(1, static_cast<int>(0.005 * fs)));
    float p5 = 0.0f;
    for (int c = 0; c < used; ++c)
        for (int i = 0; i < headLength; ++i)
            p5 = std::max(p5, std::abs(input[c][i]));
    // The envelope decays with a 100 ms time constant. A 512-sample block at 48 kHz multiplies it
    // by about 0.90 before the new head peak can replace it.
    transientEnvelope = std::max(transientEnvelope * static_cast<float>(std::exp(-n / (0.1 * fs))), p5);
    // Head peak over active RMS, clamped to 0..30 dB. Silence gives 0.
    a.transientRatio = rms > 1e-6
                           ? static_cast<float>(std::clamp(20.0 * std::log10(transientEnvelope / rms), 0.0, 30.0))
                           : 0.0f;

    // Stereo figures, mono fold-down and DC.
    double dcSum = 0.0;
    for (int c = 0; c < used; ++c)
        for (int i = 0; i < n; ++i)
            dcSum += input[c][i];
    // The absolute mean over all samples of the used channels.
    a.dcOffset = static_cast<float>(std::abs(dcSum) / (static_cast<double>(used) * n));
    if (used >= 2)
    {
        double ll = 0.0, rr = 0.0, lr = 0.0, mm = 0.0, ss = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double l = input[0][i], r = input[1][i];
            ll += l * l;
            rr += r * r;
            lr += l * r;
            const double m = (l + r) * 0.5, s = (l - r) * 0.5;
            mm += m * m;
            ss += s * s;
        }
        const double midRms = std::sqrt(mm / n), sideRms = std::sqrt(ss / n);
        const double norm = std::sqrt(ll * rr);
        // Normalised cross-correlation, which is 1 when either channel is silent.
        a.stereoCorrelation = norm > 1e-6 ? static_cast<float>(std::clamp(lr / norm, -1.0, 1.0)) : 1.0f;
        // Side over mid RMS, clamped to 0..2. Pure side signal gives 2 and silence gives 0.
        a.stereoWidth = midRms > 1e-6 ? static_cast<float>(std::clamp(sideRms / midRms, 0.0, 2.0))
                                      : (sideRms > 1e-6 ? 2.0f : 0.0f);
        const double leftRms = std::sqrt(ll / n), rightRms = std::sqrt(rr / n);
        a.lrImbalanceDb = (leftRms > 1e-10 && rightRms > 1e-10)
                              ? static_cast<float>(std::clamp(20.0 * std::log10(leftRms / rightRms), -24.0, 24.0))
                              : 0.0f;
        meterMidRms.store(static_cast<float>(midRms), std::memory_order_relaxed);
        meterSideRms.store(static_cast<float>(sideRms), std::memory_order_relaxed);
        meterCorrelation.store(a.stereoCorrelation, std::memory_order_relaxed);

        const double energy = ll + rr;
        // For identical channels, twice the mid energy equals the left-plus-right energy, giving 0
        // dB. For opposite channels the mid is zero and the loss stays at its default.
        const double folded = 2.0 * mm;
        if (energy > 1e-20 && folded > 1e-20)
            a.monoFoldLossDb = static_cast<float>(std::clamp(10.0 * std::log10(energy / folded), 0.0, 12.0));
    }
    else
    {
        a.stereoCorrelation = 1.0f;
        a.stereoWidth = 0.0f;
        a.lrImbalanceDb = 0.0f;
    }

    // Bands from the last completed band frame, and the slope across them.
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    int slopeBands = 0;
    for (int b = 0; b < 7; ++b)
    {
        a.bandShare[b] = bandFractions[b];
        // Bands at -65 dB or below are left out of the fit.
        if (bandLevels[b] > -65.0f)
        {
            const double x = std::log2(kBandCentresHz[b]);
            const double y = bandLevels[b];
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            ++slopeBands;
        }
    }
    // A least-squares line of dB against log2 of frequency, so the slope is in dB per octave. It
    // needs three bands and is clamped to -20..10.
    const double denominator = slopeBands * sxx - sx * sx;
    if (slopeBands >= 3 && std::abs(denominator) > 1e-10)
        a.spectralSlope = static_cast<float>(std::clamp((slopeBands * sxy - sx * sy) / denominator, -20.0, 10.0));

    // Loudest and quietest momentary loudness since the last meter reset.
    const float momentary = a.lufsMomentary;
    if (momentary > -70.0f)
    {
        loudestMomentary = std::max(loudestMomentary, momentary);
        // Zero marks "no value yet", so the first momentary reading above -70 sets the minimum.
        if (quietestMomentary == 0.0f || quietestMomentary > momentary)
            quietestMomentary = momentary;
    }
    a.lufsShortMax = loudestMomentary;
    a.lufsShortMin = quietestMomentary == 0.0f ? -70.0f : quietestMomentary;

    // Genre and skill: the pair the message thread handed over (no lock; the
    // pair outlives every record that shares its texts).
    if (const AudioTexts* texts = audioTexts.load(std::memory_order_acquire))
    {
        a.genre = texts->genre;
        a.skillLevel = texts->skillLevel;
    }

    publishedAnalysisIndex.store(target, std::memory_order_release);
}

void NemroAudioProcessor::runBandFrame(const juce::AudioBuffer<float>& buffer, int used, int n) noexcept
{
    const float* input[2] = { buffer.getReadPointer(0), used > 1 ? buffer.getReadPointer(1) : nullptr };
    bool completed = false;
    // The FIFO wraps every kSpectrumSize samples. A block that wraps it twice still triggers only
    // one frame.
    for (int i = 0; i < n; ++i)
    {
        bandFifo[static_cast<std::size_t>(bandFifoIndex)] = monoSample(input, used, i);
        if (++bandFifoIndex >= kSpectrumSize)
        {
            bandFifoIndex = 0;
            completed = true;
        }
    }
    if (completed)
        computeBandFrame(used, n, buffer);
}

void NemroAudioProcessor::computeBandFrame(int used, int n, const juce::AudioBuffer<float>& buffer) noexcept
{
    // Windowed FIFO in storage order, zero-padded, real forward transform.
    std::fill(bandFftBuffer.begin(), bandFftBuffer.end(), 0.0f);
    for (std::size_t k = 0; k < static_cast<std::size_t>(kSpectrumSize); ++k)
        bandFftBuffer[k] = bandFifo[k] * hannWindow[k];
    spectrumFft.performRealOnlyForwardTransform(bandFftBuffer.data(), true);
    auto power = [this](int k) noexcept {
        const double re = bandFftBuffer[static_cast<std::size_t>(2 * k)];
        const double im = bandFftBuffer[static_cast<std::size_t>(2 * k + 1)];
        return re * re + im * im;
    };

    // At 48 kHz with a 2048-point frame, each bin spans about 23.4 Hz, so 20 Hz maps to bin 0 and
    // 80 Hz to bin 3.
    const double binHz = fs / kSpectrumSize;
    auto binOf = [binHz](double hz) noexcept {
        return std::clamp(static_cast<int>(hz / binHz), 0, kSpectrumBins - 1);
    };
    double energy[7] = {};
    double total = 0.0;
    for (int b = 0; b < 7; ++b)
    {
        const int lo = binOf(kBandEdgesHz[b]);
        const int hi = b == 6 ? kSpectrumBins : binOf(kBandEdgesHz[b + 1]);
        for (int k = lo; k < hi; ++k)
            energy[b] += power(k);
        total += energy[b];
    }
    // The tiny addition keeps the fractions finite when every band is silent.
    total += 1e-30;

    // A smoothing factor per frame with a 3 s time constant. With 2048 samples at 48 kHz it is
    // about 0.014.
    const double smoothing = 1.0 - std::exp(-static_cast<double>(kSpectrumSize) / (3.0 * fs));
    for (int b = 0; b < 7; ++b)
    {
        const double fraction = energy[b] / total;
        if (!smoothedBandsInitialised)
            smoothedBandFractions[b] = fraction;
        else
            smoothedBandFractions[b] += smoothing * (fraction - smoothedBandFractions[b]);
        bandFractions[b] = static_cast<float>(smoothedBandFractions[b]);
    }
    smoothedBandsInitialised = true;

    // The record published by the last publishSourceAnalysis call. Its RMS scales the band
    // energies so their powers add up to that RMS squared.
    const AudioAnalysis& published = publishedAnalysis[publishedAnalysisIndex.load(std::memory_order_relaxed)];
    const double r = std::pow(10.0, published.rmsDb / 20.0);
    // total equals exactly 1e-30 only when all energy is zero; then every band reads -70.
    const double scale = total > 1e-30 ? r * r / total : 0.0;
    for (int b = 0; b < 7; ++b)
    {
        const double amplitude = std::sqrt(energy[b] * scale);
        bandLevels[b] = amplitude > 1e-10 ? static_cast<float>(20.0 * std::log10(amplitude)) : -70.0f;
    }

    // Spread of the per-block RMS values (population standard deviation).
    rmsHistory[rmsHistoryIndex] = published.rmsDb;
    rmsHistoryIndex = (rmsHistoryIndex + 1) % kRmsHistory;
    rmsHistoryCount = std::min(rmsHistoryCount + 1, kRmsHistory);
    double spread = 0.0;
    // The spread stays 0 until four frames have been recorded.
    if (rmsHistoryCount >= 4)
    {
        double mean = 0.0;
        for (int i = 0; i < rmsHistoryCount; ++i)
            mean += rmsHistory[i];
        mean /= rmsHistoryCount;
        double variance = 0.0;
        for (int i = 0; i < rmsHistoryCount; ++i)
            variance += (rmsHistory[i] - mean) * (rmsHistory[i] - mean);
        spread = std::sqrt(variance / rmsHistoryCount);
    }

    // Spectral flatness over bins 1..1023.
    double logSum = 0.0, magnitudeSum = 0.0;
    for (int k = 1; k < kSpectrumBins; ++k)
    {
        // The small offset keeps the logarithm finite on empty bins.
        const double g = std::sqrt(power(k)) + 1e-10;
        logSum += std::log(g);
        magnitudeSum += g;
    }
    const double bins = kSpectrumBins - 1;
    // Geometric over arithmetic mean of the magnitudes: near 1 for noise, near 0 for a pure tone.
    const double flatness = magnitudeSum > 1e-10
                                ? std::min(1.0, std::exp(logSum / bins) / (magnitudeSum / bins))
                                : 0.0;

    // Transient duration: fast and slow envelopes of this block's mono mix.
    const float* input[2] = { buffer.getReadPointer(0), used > 1 ? buffer.getReadPointer(1) : nullptr };
    // The fast envelope rises in 2 ms and falls in 20 ms; the slow one rises in 50 ms and falls in
    // 400 ms.
    const double fastRise = std::exp(-1.0 / (0.002 * fs)), fastFall = std::exp(-1.0 / (0.02 * fs));
    const double slowRise = std::exp(-1.0 / (0.05 * fs)), slowFall = std::exp(-1.0 / (0.4 * fs));
    const auto limit = static_cast<std::int64_t>(2.0 * fs);
    for (int i = 0; i < n; ++i)
    {
        const double level = std::abs(monoSample(input, used, i));
        const double fastCoeff = durationFastEnvelope < level ? fastRise : fastFall;
        durationFastEnvelope += (1.0 - fastCoeff) * (level - durationFastEnvelope);
        const double slowCoeff = durationSlowEnvelope < level ? slowRise : slowFall;
        durationSlowEnvelope += (1.0 - slowCoeff) * (level - durationSlowEnvelope);
        if (!onsetOpen)
        {
            // An onset opens when the fast envelope exceeds the slow one by 20%.
            if (durationFastEnvelope > 1.2 * durationSlowEnvelope)
            {
                onsetOpen = true;
                onsetCounter = 0;
            }
            continue;
        }
        const std::int64_t before = onsetCounter;
        onsetCounter += 1;
        // The onset closes when the slow envelope catches up, or after 2 s of samples.
        if (durationSlowEnvelope >= durationFastEnvelope || before >= limit)
        {
            onsetOpen = false;
            // A running average that moves 10% toward each new duration. A 4800-sample onset at 48
            // kHz counts as 100 ms.
            transientDurationMs = 0.9f * transientDurationMs
                                  + 0.10000002f * static_cast<float>(static_cast<double>(onsetCounter) * 1000.0 / fs);
        }
    }

    // The master's channel record.
    MasterChannelRecord& record = masterChannelScratch;
    // Starts from a default record so no figure from the previous frame carries over.
    record = MasterChannelRecord();
    record.valid = true;
    record.named = true;
    ReaderFigures& f = record.figures;
    const float integrated = meterIntegratedLufs.load(std::memory_order_relaxed);
    const float momentary = meterMomentaryLufs.load(std::memory_order_relaxed);
    // Integrated loudness is shown once it rises above -69; before that, the momentary value is
    // shown.
    f.displayLufs = integrated > -69.0f ? integrated : momentary;
    f.momentaryLufs = momentary;
    f.integratedLufs = -70.0f;
    f.shortTermLufs = -70.0f;
    f.samplePeakDb = meterSamplePeakDb.load(std::memory_order_relaxed);
    f.activeRmsDb = published.rmsDb;
    f.crestFactorDb = std::max(0.0f, f.samplePeakDb - f.activeRmsDb);
    for (int b = 0; b < 7; ++b)
    {
        f.bandFraction[b] = bandFractions[b];
        f.bandDb[b] = bandLevels[b];
    }
    f.stereoWidth = published.stereoWidth;
    f.stereoCorrelation = published.stereoCorrelation;
    f.transientIndexDb = std::clamp(published.transientRatio, 0.0f, 30.0f);
    f.decayTimeMs = std::clamp(transientDurationMs, 0.0f, 2000.0f);
    // Flatness 0 gives 0.6 and flatness 1 gives 0.
    f.pitchConfidence = static_cast<float>(std::clamp(0.6 * (1.0 - flatness), 0.0, 0.8));
    f.dynamicRangeVariance = static_cast<float>(spread);
    f.spectralFlatness = static_cast<float>(flatness);
    const float lraMeter = committedLraMeter.load(std::memory_order_relaxed);
    f.lra = lraMeter >= 0.0f ? lraMeter : 0.0f;
    // Each loudness step counts as 0.4 s.
    f.secondsAccumulated = 0.4f * static_cast<float>(loudnessSteps);
    f.clipping = published.clipping;
    masterChannelSnapshot.publish(record);
}

// Each time the FIFO fills, it windows and transforms the frame and publishes magnitudes divided
// by kSpectrumSize. A long block can publish several spectra.
void NemroAudioProcessor::runDisplaySpectrum(const juce::AudioBuffer<float>& buffer, int used, int n) noexcept
{
    const float* input[2] = { buffer.getReadPointer(0), used > 1 ? buffer.getReadPointer(1) : nullptr };
    for (int i = 0; i < n; ++i)
    {
        displayFifo[static_cast<std::size_t>(displayFifoIndex)] = monoSample(input, used, i);
        if (++displayFifoIndex < kSpectrumSize)
            continue;
        displayFifoIndex = 0;
        std::fill(displayFftBuffer.begin(), displayFftBuffer.end(), 0.0f);
        for (std::size_t k = 0; k < static_cast<std::size_t>(kSpectrumSize); ++k)
            displayFftBuffer[k] = displayFifo[k] * hannWindow[k];
        spectrumFft.performFrequencyOnlyForwardTransform(displayFftBuffer.data(), true);
        for (std::size_t k = 0; k < static_cast<std::size_t>(kSpectrumBins); ++k)
            displayScratch[k] = displayFftBuffer[k] / static_cast<float>(kSpectrumSize);
        displaySpectrum.publish(displayScratch);
    }
}

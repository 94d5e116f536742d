// StreamingAnalyzer: set-up, reset and the K-weighting design.

#include "engine/measurement/StreamingAnalyzer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nemro {
namespace measurement_v2 {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds to the nearest integer, halves away from zero.
int nearestInt(double x)
{
    return static_cast<int>(std::lround(x));
}

double smoothingCoefficient(double seconds, double fs)
{
    return 1.0 - std::exp(-1.0 / (seconds * fs));
}

// Limits that keep absurd settings from overflowing sizes: the FFT length is
// at most 2^20 and the history series are sized for at most 24 hours.
constexpr int kMaxFftSize = 1 << 20;
constexpr int kMaxSeconds = 24 * 3600;

} // namespace

void StreamingAnalyzer::designKWeighting(double sampleRate, Biquad& shelf, Biquad& highPass)
{
    shelf = Biquad();
    highPass = Biquad();

    if (std::fabs(sampleRate - 48000.0) < 1.0)
    {
        // ITU-R BS.1770-4, K-weighting filter coefficients at 48 kHz:
        // stage 1 pre-filter (high shelf) and stage 2 RLB weighting (high-pass).
        shelf.b0 = 1.53512485958697;
        shelf.b1 = -2.69169618940638;
        shelf.b2 = 1.19839281085285;
        shelf.a1 = -1.69065929318241;
        shelf.a2 = 0.73248077421585;

        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = -1.99004745483398;
        highPass.a2 = 0.99007225036621;
        return;
    }
    designKWeightingBilinear(sampleRate, shelf, highPass);
}

void StreamingAnalyzer::designKWeightingBilinear(double sampleRate, Biquad& shelf, Biquad& highPass)
{
    shelf = Biquad();
    highPass = Biquad();
    // Other rates: the bilinear transform of the analogue prototypes behind
    // the BS.1770 filters, pre-warped at each stage's corner frequency. At
    // 48 kHz this reproduces the standard's table to within 1e-6, so the
    // response (and a meter's reading) is the same at every rate.
    //
    // High shelf: H(s) = (Vh s^2 + Vb (w0 / Q) s + w0^2) / (s^2 + (w0 / Q) s + w0^2).
    {
        const double f0 = 1681.974450955533;
        const double gainDb = 3.999843853973347;
        const double q = 0.7071752369554196;
        const double k = std::tan(kPi * f0 / sampleRate);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    // RLB high-pass: H(s) = g s^2 / (s^2 + (w0 / Q) s + w0^2). The standard's
    // table keeps the numerator at 1, -2, 1 rather than dividing it by a0, so
    // its pass band sits a0(48 kHz) above unity (about +0.04 dB). The gain g
    // keeps that pass band at every rate: numerator a0(48 kHz) / a0(fs) x
    // (1, -2, 1), exactly 1, -2, 1 at 48 kHz.
    {
        const double f0 = 38.13547087602444;
        const double q = 0.5003270373253953;
        const auto denominator = [f0, q](double rate) {
            const double k = std::tan(kPi * f0 / rate);
            return std::array<double, 3>{1.0 + k / q + k * k, 2.0 * (k * k - 1.0), 1.0 - k / q + k * k};
        };
        const std::array<double, 3> d = denominator(sampleRate);
        const double gain = denominator(48000.0)[0] / d[0];
        highPass.b0 = gain;
        highPass.b1 = -2.0 * gain;
        highPass.b2 = gain;
        highPass.a1 = d[1] / d[0];
        highPass.a2 = d[2] / d[0];
    }
}

void StreamingAnalyzer::prepare(double sampleRate, int numChannels, const AnalyzerConfig& newConfig)
{
    // 1. settings
    config = newConfig;

    // 2. rate and channels
    fs = (sampleRate > 1000.0 && std::isfinite(sampleRate)) ? sampleRate : 48000.0;
    preparedChannels = numChannels >= 2 ? 2 : 1;

    // 3. FFT length, hop, block and step lengths
    const int requested = std::min(std::max(config.fftSize, 1024), kMaxFftSize);
    int n = 1024;
    while (n < requested)
        n *= 2;
    fftSize = n;
    hopSize = std::max(1, std::min(config.hopSize, fftSize));
    blockLength = std::max(1, nearestInt(0.1 * fs));
    stepLength = std::max(1, nearestInt(0.01 * fs));
    holdFallCoeff = 1.0 - std::exp(-static_cast<double>(stepLength) / fs);

    // 4. rings, window, spectra, tables
    const auto N = static_cast<std::size_t>(fftSize);
    const std::size_t half = N / 2;
    ring1.assign(N, 0.0f);
    ring2.assign(N, 0.0f);
    window.resize(N);
    for (std::size_t i = 0; i < N; ++i)
    {
        const double arg = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(N - 1);
        window[i] = 0.5f - 0.5f * std::cos(static_cast<float>(arg));
    }
    spectrumL.assign(N, std::complex<double>(0.0, 0.0));
    spectrumR.assign(N, std::complex<double>(0.0, 0.0));
    spectrumSum.assign(half + 1, 0.0);
    channel1PowerSum.assign(half + 1, 0.0);
    channel2PowerSum.assign(half + 1, 0.0);
    crossPowerSum.assign(half + 1, 0.0);
    spectralScratch.assign(half + 1, 0.0);
    fftRe.assign(N, 0.0f);
    fftIm.assign(N, 0.0f);
    bitReverse.resize(N);
    int bits = 0;
    while ((std::size_t{1} << bits) < N)
        ++bits;
    for (std::size_t i = 0; i < N; ++i)
    {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b)
            if ((i >> b) & 1u)
                r |= std::size_t{1} << (bits - 1 - b);
        bitReverse[i] = static_cast<int>(r);
    }
    twiddleCos.resize(half);
    twiddleSin.resize(half);
    for (std::size_t k = 0; k < half; ++k)
    {
        const double angle = -2.0 * kPi * static_cast<double>(k) / static_cast<double>(N);
        twiddleCos[k] = static_cast<float>(std::cos(angle));
        twiddleSin[k] = static_cast<float>(std::sin(angle));
    }

    // 5. series capacities and caps
    const auto seconds = static_cast<std::size_t>(std::min(std::max(config.maxSeconds, 0), kMaxSeconds));
    blockCap = 10 * seconds + 32;
    shortTermCap = seconds + 32;
    transientCap = 100 * seconds + 64;
    eventCap = 4 * seconds + 64;
    wetnessCap = 8 * seconds + 64;
    pitchCap = 30 * seconds + 64;
    blockPowerK.reserve(10 * seconds + 64);
    blockPower.reserve(10 * seconds + 64);
    crestSeries.reserve(10 * seconds + 64);
    momentarySeries.reserve(10 * seconds + 64);
    shortTermSeries.reserve(seconds + 64);
    transientSeries.reserve(100 * seconds + 640);
    attackSeries.reserve(10 * seconds + 64);
    decaySeries.reserve(10 * seconds + 64);
    wetnessSeries.reserve(10 * seconds + 64);
    pitchSeries.reserve(30 * seconds + 64);
    pitchConfidenceSeries.reserve(30 * seconds + 64);
    thdSeries.reserve(30 * seconds + 64);
    oddEvenSeries.reserve(30 * seconds + 64);

    // 6. K-weighting, the same coefficients for both channels
    designKWeighting(fs, kShelf[0], kHighPass[0]);
    kShelf[1] = kShelf[0];
    kHighPass[1] = kHighPass[0];

    // 7. envelope and floor coefficients, warm-up length
    coef1ms = smoothingCoefficient(0.001, fs);
    coef20ms = smoothingCoefficient(0.020, fs);
    coef50ms = smoothingCoefficient(0.050, fs);
    coef400ms = smoothingCoefficient(0.400, fs);
    coefFloorFall = smoothingCoefficient(0.050, fs);
    coefFloorRise = smoothingCoefficient(2.000, fs);
    warmupLength = std::max<std::int64_t>(1, std::llround(0.25 * fs));

    // 8. prepared, 9. start an empty capture
    prepared = true;
    reset(CaptureMetadata());
}

void StreamingAnalyzer::reset(const CaptureMetadata& newMetadata)
{
    // 1. identity (string assignment reuses the existing storage)
    metadata.captureId = newMetadata.captureId;
    metadata.captureGeneration = newMetadata.captureGeneration;
    metadata.sourceKind = newMetadata.sourceKind;
    metadata.sourceId.assign(newMetadata.sourceId);
    metadata.transportStartSample = newMetadata.transportStartSample;
    metadata.transportEndSample = newMetadata.transportEndSample;

    // 2. sums, peaks, flags, true-peak history, filter states, block, step,
    //    event detector
    samplesFed = 0;
    powerSum = sumL = sumR = sumLL = sumRR = sumLR = sumMid2 = sumSide2 = 0.0;
    samplePeak = 0.0f;
    truePeak = 0.0f;
    secondChannelSeen = false;
    truncated = false;
    lastNumChannels = preparedChannels;
    std::fill(&tpRing[0][0], &tpRing[0][0] + 2 * 24, 0.0f);
    tpFill = 0;
    for (int c = 0; c < 2; ++c)
    {
        kShelf[c].z1 = kShelf[c].z2 = 0.0;
        kHighPass[c].z1 = kHighPass[c].z2 = 0.0;
    }
    blockCount = 0;
    blockKSum = 0.0;
    blockPowerSum = 0.0;
    blockPeak = 0.0f;
    activePowerSum = 0.0;
    activeBlocks = 0;
    inactiveBlocks = 0;
    stepCount = 0;
    stepMaxRatio = 1.0;
    heldTransient = 0.0f;
    std::fill(std::begin(transientHistogram), std::end(transientHistogram), 0u);

    fastEnvelope = slowEnvelope = holdEnvelope = 0.0;
    fastFloor = holdFloor = 0.0;
    armed = true;
    inAttack = false;
    inDecay = false;
    warmedUp = false;
    floorsInitialised = false;
    warmupCount = 0;
    armPosition = attackStart = peakPosition = fastPeakPosition = 0;
    samplesSincePeak = 0;
    eventSampleCount = 0;
    attackPeak = fastPeak = decayPeak = 0.0;
    previousEventPeak = 0.0;
    tailLevel = -1.0;
    attackSum = usableAttackSum = decaySum = tailSum = 0.0;
    attackCount = usableAttackCount = floorLimitedCount = decayCount = tailCount = 0;
    lastUsableAttackMs = 0.0;
    lastDecayMs = 0.0;

    // 3. series (capacity kept)
    blockPowerK.clear();
    blockPower.clear();
    crestSeries.clear();
    momentarySeries.clear();
    shortTermSeries.clear();
    transientSeries.clear();
    attackSeries.clear();
    decaySeries.clear();
    wetnessSeries.clear();
    pitchSeries.clear();
    pitchConfidenceSeries.clear();
    thdSeries.clear();
    oddEvenSeries.clear();

    // 4. spectral rings and sums
    std::fill(ring1.begin(), ring1.end(), 0.0f);
    std::fill(ring2.begin(), ring2.end(), 0.0f);
    ringWritePos = 0;
    ringFill = 0;
    hopCounter = 0;
    std::fill(spectrumSum.begin(), spectrumSum.end(), 0.0);
    std::fill(channel1PowerSum.begin(), channel1PowerSum.end(), 0.0);
    std::fill(channel2PowerSum.begin(), channel2PowerSum.end(), 0.0);
    std::fill(crossPowerSum.begin(), crossPowerSum.end(), 0.0);
    frameCount = 0;
    pitchSum = pitchSquareSum = pitchConfidenceSum = 0.0;
    pitchCount = 0;
    thdSum = oddEvenSum = 0.0;
    harmonicCount = 0;

    // 5. the live record: identity from the metadata, everything else at its
    //    reset value. The two texts keep their storage.
    std::string id;
    std::string note;
    id.swap(liveSnapshot.sourceId);
    note.swap(liveSnapshot.confidenceNote);
    liveSnapshot = MeasurementSnapshot();
    id.assign(metadata.sourceId);
    note.clear();
    liveSnapshot.sourceId.swap(id);
    liveSnapshot.confidenceNote.swap(note);
    liveSnapshot.captureId = metadata.captureId;
    liveSnapshot.captureGeneration = metadata.captureGeneration;
    liveSnapshot.sourceKind = metadata.sourceKind;
    liveSnapshot.transportStartSample = metadata.transportStartSample;
    liveSnapshot.transportEndSample = metadata.transportEndSample;
    liveSnapshot.sample_rate = fs;
    liveSnapshot.num_channels = preparedChannels;
    liveSnapshot.sample_count = 0;
}

} // namespace measurement_v2
} // namespace nemro

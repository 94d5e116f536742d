// processBlock: the main plug-in's only audio-thread code. It reads the block
// (never modifies it), tracks the host transport, takes new-capture requests,
// feeds the master analyzer and publishes its live record, and runs the fast
// loudness and peak meters. Nothing here locks, waits or allocates.

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace {

using Biquad = nemro::measurement_v2::StreamingAnalyzer::Biquad;

inline double runBiquad(Biquad& f, double x) noexcept
{
    const double y = f.b0 * x + f.z1;
    f.z1 = f.b1 * x - f.a1 * y + f.z2;
    f.z2 = f.b2 * x - f.a2 * y;
    return y;
}

inline float clampMeter(double v) noexcept
{
    return static_cast<float>(std::clamp(v, -70.0, 0.0));
}

} // namespace

void NemroAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // 1. Denormals flushed for this call only.
    const juce::ScopedNoDenormals noDenormals;

    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const int used = std::min(channels, 2);

    // 2. Transport. No play head, no position, or the Standalone app (which has
    //    no transport): playing, position unchanged.
    bool playing = true;
    if (wrapperType != wrapperType_Standalone)
    {
        if (auto* head = getPlayHead())
        {
            if (const auto position = head->getPosition())
            {
                const auto samples = position->getTimeInSamples();
                timeInSamples.store(samples.hasValue() ? *samples : 0, std::memory_order_relaxed);
                playing = position->getIsPlaying();
            }
        }
    }
    const std::int64_t position = timeInSamples.load(std::memory_order_relaxed);
    if (playing && !isPlaying.load(std::memory_order_relaxed)
        && position < static_cast<std::int64_t>(2.0 * fs))
        resetMeters();
    isPlaying.store(playing, std::memory_order_release);

    // 3. A new master capture requested by the message thread.
    if (resetMasterAnalyzer.exchange(false, std::memory_order_acq_rel))
        startRequestedCapture();

    // 4. Arm the ERB tap for this block.
    erbTransport.arm(masterErbTap, masterErbRing, position, playing, n, masterAnalyzer.metadata.captureId,
                     captureGeneration.load(std::memory_order_acquire), masterAnalyzer.samplesFed);

    // 5. Feed the analyzer while playing.
    if (playing && used > 0 && n > 0)
    {
        const float* input[2] = { buffer.getReadPointer(0), used > 1 ? buffer.getReadPointer(1) : nullptr };
        masterAnalyzer.process(input, used, n);
    }

    // 6. Publish the live record and the capture-average ERB bands, playing or not (the bands
    //    are formed at most once per spectral frame).
    nemro::measurement_v2::copyToRealtime(masterAnalyzer.liveSnapshot, liveScratch);
    liveSnapshots.publish(liveScratch);
    masterErbScratch.computed = masterAnalyzer.fillErbBands(masterErbScratch.bandDb.data(),
                                                            nemro::measurement_v2::kNumErbBands);
    masterErbBands.publish(masterErbScratch);

    // 7. Sample peak of the block.
    float peakDb = -70.0f;
    if (channels > 0 && !buffer.hasBeenCleared())
    {
        float peak = 0.0f;
        for (int c = 0; c < used; ++c)
            peak = std::max(peak, buffer.getMagnitude(c, 0, n));
        if (peak > 0.0f)
            peakDb = std::max(20.0f * std::log10(peak), -70.0f);
    }
    meterSamplePeakDb.store(peakDb, std::memory_order_relaxed);

    // 8-10. Momentary, steps and integrated loudness.
    updateLoudnessMeters(buffer, used, n);

    // 11-13. Source record, band frame with the master channel record, display spectrum.
    if (channels > 0 && n > 0)
    {
        publishSourceAnalysis(buffer, used, n);
        runBandFrame(buffer, used, n);
        runDisplaySpectrum(buffer, used, n);
    }
}

void NemroAudioProcessor::updateLoudnessMeters(const juce::AudioBuffer<float>& buffer, int used, int n) noexcept
{
    const float* input[2] = { used > 0 ? buffer.getReadPointer(0) : nullptr,
                              used > 1 ? buffer.getReadPointer(1) : nullptr };
    // Gating blocks every 100 ms of audio once the 400 ms window has filled,
    // wherever the host's blocks begin and end.
    const int gatingStep = std::max(1, static_cast<int>(std::lround(0.1 * fs)));
    bool gatingBlockAdded = false;
    for (int i = 0; i < n; ++i)
    {
        double q = 0.0;
        for (int c = 0; c < used; ++c)
        {
            const double y = runBiquad(kHighPass[c], runBiquad(kShelf[c], static_cast<double>(input[c][i])));
            q += y * y;
        }
        auto& slot = loudnessWindow[static_cast<std::size_t>(windowIndex)];
        windowSum -= slot;
        slot = q;
        windowSum += q;
        if (++windowIndex >= windowLength)
        {
            windowIndex = 0;
            // Once per window: the exact sum, so rounding never accumulates.
            double exact = 0.0;
            for (const double v : loudnessWindow)
                exact += v;
            windowSum = exact;
        }
        if (--gatingCountdown <= 0)
        {
            integratedGate.addBlock(std::max(0.0, windowSum) / static_cast<double>(windowLength));
            gatingCountdown = gatingStep;
            gatingBlockAdded = true;
        }
    }

    const double ms = std::max(0.0, windowSum) / static_cast<double>(windowLength);
    const double loudness = ms > 1e-10 ? -0.691 + 10.0 * std::log10(ms) : -70.0;
    meterMomentaryLufs.store(clampMeter(loudness), std::memory_order_relaxed);

    // Completed 400 ms steps (at most 1200).
    loudnessStepSamples += n;
    const std::int64_t period = std::max<std::int64_t>(1, static_cast<std::int64_t>(0.4 * fs));
    while (loudnessStepSamples >= period)
    {
        loudnessSteps = std::min(loudnessSteps + 1, 1200);
        loudnessStepSamples -= period;
    }

    // Integrated loudness over the gating blocks since the last meter reset,
    // every block re-gated against the relative gate of all of them. Before
    // the first block above -70 LUFS the meter keeps its value.
    if (gatingBlockAdded && integratedGate.hasValue())
        meterIntegratedLufs.store(clampMeter(integratedGate.integratedLufs()), std::memory_order_relaxed);
}

void NemroAudioProcessor::resetMeters() noexcept
{
    std::fill(loudnessWindow.begin(), loudnessWindow.end(), 0.0);
    windowIndex = 0;
    windowSum = 0.0;
    integratedGate.reset();
    gatingCountdown = windowLength;
    transientEnvelope = 0.0f;
    truePeakHold.store(0.0f, std::memory_order_relaxed);
    meterMomentaryLufs.store(-70.0f, std::memory_order_relaxed);
    meterIntegratedLufs.store(-70.0f, std::memory_order_relaxed);
    meterSamplePeakDb.store(-70.0f, std::memory_order_relaxed);
    for (int c = 0; c < 2; ++c)
    {
        kShelf[c].z1 = kShelf[c].z2 = 0.0;
        kHighPass[c].z1 = kHighPass[c].z2 = 0.0;
    }
    std::fill(displayFifo.begin(), displayFifo.end(), 0.0f);
    displayFifoIndex = 0;
    std::fill(bandFifo.begin(), bandFifo.end(), 0.0f);
    bandFifoIndex = 0;
    for (int b = 0; b < 7; ++b)
    {
        smoothedBandFractions[b] = 0.0;
        bandFractions[b] = 0.0f;
        bandLevels[b] = -70.0f;
    }
    smoothedBandsInitialised = false;
    loudnessSteps = 0;
    loudnessStepSamples = 0;
    committedLra.exchange(-1.0f);
    committedLraMeter.exchange(-1.0f);

    // Default records: values copied, texts shared with the processor's default
    // record (reference counts only, nothing is allocated or freed here).
    for (auto& record : publishedAnalysis)
    {
        record.copyValuesFrom(defaultAnalysisRecord);
        record.validityNotes = defaultAnalysisRecord.validityNotes;
        record.genre = defaultAnalysisRecord.genre;
        record.skillLevel = defaultAnalysisRecord.skillLevel;
    }
    publishedAnalysisIndex.store(0, std::memory_order_release);
    masterChannelSnapshot.resetAll(MasterChannelRecord());

    rmsHistoryIndex = 0;
    rmsHistoryCount = 0;
    durationFastEnvelope = 0.0;
    durationSlowEnvelope = 0.0;
    onsetOpen = false;
    onsetCounter = 0;
    transientDurationMs = 0.0f;
    loudestMomentary = -70.0f;
    quietestMomentary = 0.0f;
}

void NemroAudioProcessor::startRequestedCapture() noexcept
{
    const std::uint32_t generation = pendingCaptureGeneration.load(std::memory_order_acquire);
    nemro::measurement_v2::CaptureMetadata metadata;
    metadata.captureId = generation;
    metadata.captureGeneration = generation;
    metadata.sourceKind = nemro::measurement_v2::SourceKind::Master;
    metadata.sourceId = "master";   // short enough to stay inside the string object
    metadata.transportStartSample = pendingTransportStart.load(std::memory_order_acquire);
    metadata.transportEndSample = -1;
    masterAnalyzer.reset(metadata);
    erbTransport.captureStarted(masterErbRing, masterAnalyzer.metadata.captureId, generation);
    liveSnapshots.resetAll(nemro::measurement_v2::RealtimeSnapshot());
    masterErbBands.resetAll(MasterErbBands());
}

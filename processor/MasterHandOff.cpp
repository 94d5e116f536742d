// The message-thread side of the live master measurement: a consistent copy of
// the audio thread's live record as an AudioAnalysis, the two saved baselines
// and the committed loudness range.

#include "processor/PluginProcessor.h"

AudioAnalysis NemroAudioProcessor::getMasterAnalysisV2() const
{
    nemro::measurement_v2::RealtimeSnapshot live;
    if (!liveSnapshots.read(live, 4))
    {
        // The audio thread rewrote the record during every try: report the
        // measurement as unavailable instead of numbers.
        masterReadFailCount.fetch_add(1);
        AudioAnalysis unavailable;
        unavailable.measurementUnavailable = true;
        unavailable.validityMask = 0;
        return unavailable;
    }

    juce::String genreCopy, skillCopy;
    {
        const juce::ScopedLock sl(genreLock);
        genreCopy = genre;
    }
    {
        const juce::ScopedLock sl(genreLock);
        skillCopy = skillLevel;
    }
    AudioAnalysis a = analysisFromCapture(live);
    a.genre = genreCopy;
    a.skillLevel = skillCopy;
    return a;
}

void NemroAudioProcessor::saveMasterSnapshot()
{
    const juce::ScopedLock sl(snapshotLock);
    masterSnapshot = getMasterAnalysisV2();
    hasMasterSnapshot = true;
}

void NemroAudioProcessor::saveFullMixSnapshot()
{
    const juce::ScopedLock sl(snapshotLock);
    fullMixSnapshot = getMasterAnalysisV2();
    hasFullMixSnapshot = true;
}

void NemroAudioProcessor::commitRealtimeLra()
{
    const AudioAnalysis a = getMasterAnalysisV2();
    const float value = a.lra > 0.0f ? a.lra : -1.0f;
    committedLra.store(value);
    committedLraMeter.store(value);
}

ReaderSnapshot NemroAudioProcessor::getMasterChannelSnapshot() const
{
    MasterChannelRecord record;
    if (!masterChannelSnapshot.read(record))
        return {};
    return record.toReaderSnapshot();
}

bool NemroAudioProcessor::readDisplaySpectrum(float* out1024) const noexcept
{
    if (out1024 == nullptr)
        return false;
    std::array<float, kSpectrumBins> copy;
    if (!displaySpectrum.read(copy))
        return false;
    std::copy(copy.begin(), copy.end(), out1024);
    return true;
}

// Whole-buffer measurement for loaded references, stem files and the chat's pending analysis.
// The work itself is the engine's offline analysis; the processor adds only its genre and
// skill texts, read under genreLock.

#include "processor/PluginProcessor.h"

#include "engine/measurement/KeyDetector.h"
#include "engine/measurement/OfflineAnalysis.h"

// Resets `out`, runs the engine's offline analysis on the buffer's read pointers, then builds the
// record from the filled snapshot. The caller gets the full snapshot back through `out`, beside
// the AudioAnalysis.
AudioAnalysis NemroAudioProcessor::analyzeBufferV2 (const juce::AudioBuffer<float>& buffer,
                                                    double sampleRate,
                                                    nemro::measurement_v2::MeasurementSnapshot& out,
                                                    nemro::measurement_v2::SourceKind kind,
                                                    const juce::String& sourceId,
                                                    juce::int64 startSample)
{
    // Clearing `out` first means a failed analysis leaves a default snapshot in it, never figures
    // from an earlier call.
    out = nemro::measurement_v2::MeasurementSnapshot {};
    const bool measured = nemro::measurement_v2::analyzeBufferOffline (buffer.getArrayOfReadPointers(),
                                                                        buffer.getNumChannels(),
                                                                        buffer.getNumSamples(),
                                                                        sampleRate,
                                                                        kind,
                                                                        sourceId.toStdString(),
                                                                        startSample,
                                                                        out);
    // On failure the result is the default record: levels at -70, validityMask 0, genre "Unknown"
    // and skill "Beginner", not the processor's current texts.
    if (! measured)
        return {};

    auto analysis = analysisFromCapture (out);
    analysis.validityNotes = juce::String::fromUTF8 (out.confidenceNote.c_str());
    {
        // setGenre and setSkillLevel write these strings under genreLock, so each copy is taken
        // while holding it.
        const juce::ScopedLock sl (genreLock);
        analysis.genre = genre;
    }
    {
        const juce::ScopedLock sl (genreLock);
        analysis.skillLevel = skillLevel;
    }
    return analysis;
}

// The shorthand for callers that need only the record: an unspecified source kind, an empty source
// id, and a snapshot that is dropped.
AudioAnalysis NemroAudioProcessor::analyzeBuffer (const juce::AudioBuffer<float>& buffer,
                                                  double sampleRate,
                                                  juce::int64 startSample)
{
    nemro::measurement_v2::MeasurementSnapshot discarded;
    return analyzeBufferV2 (buffer, sampleRate, discarded, nemro::measurement_v2::SourceKind::Unspecified, {}, startSample);
}

// Runs the engine's key detection over every channel of the buffer and returns its answer as a
// juce::String.
juce::String NemroAudioProcessor::detectKey (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return juce::String (nemro::measurement_v2::detectKey (buffer.getArrayOfReadPointers(),
                                                           buffer.getNumChannels(),
                                                           buffer.getNumSamples(),
                                                           sampleRate));
}

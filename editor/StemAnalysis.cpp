/*
 * Measures each loaded stem on a copy the processor hands out: tempo from at most two channels,
 * key, and an analysis window chosen by stemWindowStart. The result is stored under the copy's
 * token, and the formatted report is appended.
 */
#include "editor/StemAnalysis.h"

#include "engine/measurement/TempoDetector.h"
#include "processor/PluginProcessor.h"
#include "tolerances/GenreTolerances.h"

namespace nemro::editor
{

juce::int64 stemWindowStart(juce::int64 playPosition, int numSamples)
{
    // With a 48000-sample stem, position 60000 gives 0, while position 1000 stays 1000.
    if (playPosition >= 0 && playPosition >= static_cast<juce::int64>(numSamples))
        return 0;
    return playPosition;
}

juce::String measureLoadedStems(NemroAudioProcessor& processor, juce::int64 playPosition,
                                const std::atomic<bool>& cancelled)
{
    juce::String text = "STEMS ANALYSIS\n==============\n\n";
    for (int slot = 0; slot < NemroAudioProcessor::kNumStems && !cancelled.load(); ++slot)
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
        juce::String name;
        std::uint64_t token = 0;
        if (!processor.copyStemAudio(slot, audio, sampleRate, name, token))
            continue;

        float bpm = 0.0f;
        const int channels = audio.getNumChannels();
        if (channels > 0 && audio.getNumSamples() > 0 && sampleRate > 0.0)
        {
            // A mono stem points both entries at channel 0, but the count passed below is then 1.
            const float* pointers[2] = { audio.getReadPointer(0), audio.getReadPointer(channels > 1 ? 1 : 0) };
            const auto tempo = nemro::measurement_v2::detectTempo(pointers, std::min(channels, 2), audio.getNumSamples(),
                                                                  sampleRate);
            // 0 marks an unknown tempo: no audio, no sample rate, or a result the detector flagged
            // invalid.
            bpm = tempo.valid ? tempo.bpm : 0.0f;
        }
        const juce::String key = processor.detectKey(audio, sampleRate);
        const AudioAnalysis analysis =
            processor.analyzeBuffer(audio, sampleRate, stemWindowStart(playPosition, audio.getNumSamples()));
        if (!processor.storeStemAnalysis(slot, token, analysis))
            continue;
        const juce::String type = GenreTolerances::get().resolveStemType(name);
        text << NemroAudioProcessor::formatAnalysis(analysis, name, bpm, key, type) << "\n\n";
    }
    return text;
}

} // namespace nemro::editor

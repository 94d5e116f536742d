#pragma once

// The "FULL MIX ANALYSIS" text of the stem files loaded into the plug-in, which the legacy
// mastering request carries: the loaded stems summed at the highest of their sample rates
// (linear interpolation, no gain change), measured as a whole from its first sample (tempo,
// key, the source report) and followed by the cross-stem masking report. Any thread but the
// audio thread; the stem slots are locked only while one stem's audio is copied.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class NemroAudioProcessor;

/** The mixdown: two channels at `sampleRate`; no samples when no stem qualifies. */
struct StemMix
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

/** The stems that are loaded with a sample rate above 0, mixed down. `cancelled`, when
    given, is looked at between stems; a cancelled mix may be incomplete. */
StemMix mixDownLoadedStems(const NemroAudioProcessor& processor, const std::atomic<bool>* cancelled = nullptr);

/** True when some stem slot holds audio to mix (loaded, a rate above 0, a channel and a
    sample). */
bool hasMixableStems(const NemroAudioProcessor& processor);

/** The text; the one-line note "No stems loaded." when no stem qualifies. */
juce::String stemMixAnalysisText(NemroAudioProcessor& processor, const std::atomic<bool>* cancelled = nullptr);

/** stemMixAnalysisText on a thread of its own. `onDone` gets the text on the message thread,
    unless the job was destroyed (cancelled and joined) before. Build and destroy it on the
    message thread. */
class StemMixdownJob
{
public:
    StemMixdownJob(NemroAudioProcessor& processor, std::function<void(const juce::String&)> onDone);
    ~StemMixdownJob();

    StemMixdownJob(const StemMixdownJob&) = delete;
    StemMixdownJob& operator=(const StemMixdownJob&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::thread worker;
};

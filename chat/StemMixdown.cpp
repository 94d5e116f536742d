/*
 * Sums the loaded stem slots into one stereo buffer at the highest of their sample rates and turns
 * that mix into the full-mix analysis text. chooseStems picks the slots and the output length
 * under the stem lock; mixDownLoadedStems then copies each chosen stem through copyStemAudio and
 * adds it resampled, looking at the cancel flag between stems. stemMixAnalysisText measures the
 * mix and appends the masking report, and StemMixdownJob runs it on a worker thread and posts the
 * text to the message thread.
 */
#include "chat/StemMixdown.h"

#include "chat/text/CaptureTexts.h"
#include "engine/measurement/TempoDetector.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace
{
// Returned in place of the analysis when any step throws std::bad_alloc.
const char* const kStemMixFailed =
    "The loaded stems could not be mixed down (not enough memory), so no mix of the stems is reported.";

struct Chosen
{
    int slot;
    double rate;
    // The length at selection time; the stem is copied again later, and addResampled caps what it
    // writes at the mix length.
    int samples;
};

// The slots with audio to mix, and the output rate and length.
std::vector<Chosen> chooseStems(const NemroAudioProcessor& processor, double& rate, juce::int64& length)
{
    std::vector<Chosen> chosen;
    rate = 0.0;
    length = 0;
    const juce::ScopedLock sl(processor.refStemLock);
    for (int slot = 0; slot < NemroAudioProcessor::kNumStems; ++slot)
    {
        const StemData& stem = processor.stems[slot];
        if (stem.loaded && stem.sampleRate > 0.0)
        {
            chosen.push_back({ slot, stem.sampleRate, stem.buffer.getNumSamples() });
            rate = std::max(rate, stem.sampleRate);
        }
    }
    // No slot was loaded with a positive rate.
    if (rate <= 0.0)
        return {};
    for (const Chosen& c : chosen)
        length = std::max(length, static_cast<juce::int64>(std::ceil(static_cast<double>(c.samples) * rate / c.rate)));
    return chosen;
}

// Adds `stem` (at `stemRate`) into `mix` (at `rate`), resampled by linear interpolation.
void addResampled(const juce::AudioBuffer<float>& stem, double stemRate, juce::AudioBuffer<float>& mix, double rate)
{
    const int n = stem.getNumSamples();
    if (stem.getNumChannels() < 1 || n < 1 || stemRate <= 0.0)
        return;
    const auto wanted = static_cast<juce::int64>(std::ceil(static_cast<double>(n) * rate / stemRate));
    // Writes stop at the mix's end even if the copied stem is longer than when it was chosen.
    const int count = static_cast<int>(std::min<juce::int64>(wanted, mix.getNumSamples()));
    // A mono stem feeds both mix channels from its channel 0; channels past the second are not
    // read.
    const float* sources[2] = { stem.getReadPointer(0), stem.getReadPointer(stem.getNumChannels() > 1 ? 1 : 0) };
    for (int channel = 0; channel < 2; ++channel)
    {
        const float* x = sources[channel];
        float* out = mix.getWritePointer(channel);
        for (int k = 0; k < count; ++k)
        {
            // For 44100 Hz into 48000 Hz, k = 1 gives pos 0.91875: i = 0, j = 1, f = 0.91875. At
            // the end j is held at n - 1, so the last sample repeats.
            const double pos = static_cast<double>(k) * stemRate / rate;
            const int i = std::clamp(static_cast<int>(std::floor(pos)), 0, n - 1);
            const int j = std::min(i + 1, n - 1);
            const double f = pos - i;
            out[k] += static_cast<float>(x[i] + (x[j] - x[i]) * f);
        }
    }
}
} // namespace

// Stricter than chooseStems: a slot also needs a channel and a sample here.
bool hasMixableStems(const NemroAudioProcessor& processor)
{
    const juce::ScopedLock sl(processor.refStemLock);
    for (const StemData& stem : processor.stems)
        if (stem.loaded && stem.sampleRate > 0.0 && stem.buffer.getNumChannels() > 0 && stem.buffer.getNumSamples() > 0)
            return true;
    return false;
}

StemMix mixDownLoadedStems(const NemroAudioProcessor& processor, const std::atomic<bool>* cancelled)
{
    StemMix mix;
    double rate = 0.0;
    juce::int64 length = 0;
    const std::vector<Chosen> chosen = chooseStems(processor, rate, length);
    // AudioBuffer sizes are int, so a longer mix is not built and an empty mix is returned.
    if (chosen.empty() || length < 1 || length > std::numeric_limits<int>::max())
        return mix;
    mix.sampleRate = rate;
    mix.audio.setSize(2, static_cast<int>(length));
    // addResampled adds with +=, so the buffer must start at silence.
    mix.audio.clear();

    juce::AudioBuffer<float> copy;
    for (const Chosen& c : chosen)
    {
        if (cancelled != nullptr && cancelled->load())
            break;
        double stemRate = 0.0;
        juce::String name;
        std::uint64_t token = 0;
        // A copy under the slot lock, mixed unlocked: the lock is held only for the copy.
        if (processor.copyStemAudio(c.slot, copy, stemRate, name, token))
            addResampled(copy, stemRate, mix.audio, rate);
    }
    return mix;
}

juce::String stemMixAnalysisText(NemroAudioProcessor& processor, const std::atomic<bool>* cancelled)
{
    try
    {
        const StemMix mix = mixDownLoadedStems(processor, cancelled);
        const int length = mix.audio.getNumSamples();
        // A mix cancelled part way is reported as no stems rather than measured incomplete.
        if (length < 1 || (cancelled != nullptr && cancelled->load()))
            return nemro::chat::kNoStemsLoaded;

        const auto tempo = nemro::measurement_v2::detectTempo(mix.audio.getArrayOfReadPointers(), 2, length,
                                                              mix.sampleRate);
        const float bpm = tempo.valid ? tempo.bpm : 0.0f;
        const juce::String key = processor.detectKey(mix.audio, mix.sampleRate);
        // The whole mix, from its first sample.
        const AudioAnalysis analysis = processor.analyzeBuffer(mix.audio, mix.sampleRate, -1);
        return juce::String(nemro::chat::kFullMixAnalysisHeading)
               + NemroAudioProcessor::formatAnalysis(analysis, "Full Mix", bpm, key, "master") + "\n"
               + processor.buildStemMaskingReport();
    }
    catch (const std::bad_alloc&)
    {
        return kStemMixFailed;
    }
}

StemMixdownJob::StemMixdownJob(NemroAudioProcessor& processor, std::function<void(const juce::String&)> onDone)
{
    // The worker holds the processor by reference, so the job must be destroyed before the
    // processor; the destructor's join ensures the worker has finished by then. The flag is a copy
    // of the shared pointer, so it outlives the job for the posted callback.
    worker = std::thread([&processor, done = std::move(onDone), flag = cancelled] {
        const juce::String text = stemMixAnalysisText(processor, flag.get());
        if (flag->load())
            return;
        // The flag is read again on the message thread because the job may be destroyed after the
        // post and before the call runs; both happen on that thread, so this check decides.
        juce::MessageManager::callAsync([done, flag, text] {
            if (!flag->load())
                done(text);
        });
    });
}

StemMixdownJob::~StemMixdownJob()
{
    // Set before the join so the worker stops at the next stem instead of finishing the whole mix.
    cancelled->store(true);
    if (worker.joinable())
        worker.join();
}

// The prompt reports the processor builds over its own state: the source report,
// the stem masking report over the stem slots, the reference blocks (each
// reference measured on first use and kept in its slot) and the live masking and
// buildup report over the relationship engines. The texts are built by the plain
// builders in chat/text; this file copies what they read out of the slots and
// engines, under the slot and engine locks, and measures unlocked on copies.

#include "processor/PluginProcessor.h"

#include "chat/JuceText.h"
#include "chat/PromptBuilders.h"
#include "chat/PromptToleranceAdapter.h"
#include "chat/text/LiveMaskingReport.h"
#include "chat/text/ReferenceText.h"
#include "chat/text/SourceReport.h"
#include "chat/text/StemMaskingReport.h"
#include "engine/measurement/TempoDetector.h"

#include <cmath>
#include <vector>

namespace
{
namespace prompt = nemro::prompt;
using nemro::chat::fromUtf8;
using nemro::measurement_v2::MeasurementSnapshot;

// What a report of one reference needs, taken from its slot (measured first when
// the slot had not been).
struct ReferenceUse
{
    AudioAnalysis analysis;
    juce::String note;
    juce::String key;
    float bpm = 0.0f;
    bool analysedOnEntry = false;
    std::uint64_t loadToken = 0;
    juce::AudioBuffer<float> audio;   // the copy that was measured, when one was
    double sampleRate = 0.0;
    bool haveAudio = false;
};

// Measures reference `slot` on first use and stores the results in the slot, unless the
// slot was given other audio meanwhile (then the new audio is measured, at most three
// times in all). False when the slot holds no audio.
bool useReference(NemroAudioProcessor& p, int slot, ReferenceUse& use)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        {
            const juce::ScopedLock sl(p.refStemLock);
            const auto& r = p.references[slot];
            if (! r.loaded)
                return false;
            use.note = r.note;
            use.loadToken = r.loadToken;
            if (r.analyzed)
            {
                use.analysis = r.analysis;
                use.bpm = r.bpm;
                use.key = r.key;
                use.analysedOnEntry = attempt == 0;
                return true;
            }
            use.audio.makeCopyOf(r.buffer);
            use.sampleRate = r.sampleRate;
            use.haveAudio = true;
        }

        const auto& audio = use.audio;
        float bpm = 0.0f;
        if (audio.getNumChannels() > 0 && audio.getNumSamples() > 0 && use.sampleRate > 0.0)
        {
            const auto tempo = nemro::measurement_v2::detectTempo(audio.getArrayOfReadPointers(),
                                                                  juce::jmin(2, audio.getNumChannels()),
                                                                  audio.getNumSamples(), use.sampleRate);
            bpm = tempo.valid ? tempo.bpm : 0.0f;
        }
        const auto key = p.detectKey(audio, use.sampleRate);
        MeasurementSnapshot snapshot;
        const auto analysis = p.analyzeBufferV2(audio, use.sampleRate, snapshot,
                                                nemro::measurement_v2::SourceKind::Reference,
                                                "ref:" + juce::String(slot + 1), -1);

        const juce::ScopedLock sl(p.refStemLock);
        auto& r = p.references[slot];
        if (r.loaded && r.loadToken == use.loadToken)
        {
            r.analysis = analysis;
            r.analyzed = true;
            r.bpm = bpm;
            r.key = key;
            r.snapshot = snapshot;
            r.hasSnapshot = true;
            use.analysis = analysis;
            use.bpm = bpm;
            use.key = key;
            return true;
        }
        // The slot was given other audio while this measured the earlier one.
    }
    return false;
}

// The averaged magnitude spectrum of a reference: the mono sum, Hann windows of 2048
// samples (denominator 2047) every 1024 samples, |X(k)| / 2048 of a real FFT averaged
// over the frames. False under 2048 samples.
bool referenceSpectrum(const juce::AudioBuffer<float>& audio, float* spectrum)
{
    constexpr int size = NemroAudioProcessor::kSpectrumSize;
    constexpr int bins = NemroAudioProcessor::kSpectrumBins;
    const int channels = audio.getNumChannels();
    const int length = audio.getNumSamples();
    if (channels <= 0 || length < size)
        return false;

    std::vector<float> mono(static_cast<size_t>(length), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const float* data = audio.getReadPointer(c);
        for (int i = 0; i < length; ++i)
            mono[static_cast<size_t>(i)] += data[i];
    }
    if (channels > 1)
        for (auto& v : mono)
            v /= static_cast<float>(channels);

    std::vector<float> window(static_cast<size_t>(size));
    for (int n = 0; n < size; ++n)
        window[static_cast<size_t>(n)] =
            0.5f * (1.0f - std::cos(2.0f * juce::MathConstants<float>::pi * static_cast<float>(n) / 2047.0f));

    juce::dsp::FFT fft(NemroAudioProcessor::kSpectrumOrder);
    std::vector<float> work(static_cast<size_t>(2 * size));
    std::vector<double> sum(static_cast<size_t>(bins), 0.0);
    int frames = 0;
    for (int start = 0; start + size <= length; start += size / 2)
    {
        std::fill(work.begin(), work.end(), 0.0f);
        for (int n = 0; n < size; ++n)
            work[static_cast<size_t>(n)] = mono[static_cast<size_t>(start + n)] * window[static_cast<size_t>(n)];
        fft.performRealOnlyForwardTransform(work.data());
        for (int k = 0; k < bins; ++k)
            sum[static_cast<size_t>(k)] += static_cast<double>(
                std::hypot(work[static_cast<size_t>(2 * k)], work[static_cast<size_t>(2 * k + 1)]) / 2048.0f);
        ++frames;
    }
    for (int k = 0; k < bins; ++k)
        spectrum[k] = static_cast<float>(sum[static_cast<size_t>(k)] / frames);
    return true;
}
} // namespace

juce::String NemroAudioProcessor::formatAnalysis(const AudioAnalysis& analysis, const juce::String& name, float bpm,
                                                 const juce::String& key, const juce::String& stemType)
{
    return formatAnalysis(analysis, name, bpm, key, stemType, GenreTolerances::get());
}

juce::String NemroAudioProcessor::formatAnalysis(const AudioAnalysis& analysis, const juce::String& name, float bpm,
                                                 const juce::String& key, const juce::String& stemType,
                                                 const GenreTolerances& tolerances)
{
    return fromUtf8(prompt::formatAnalysis(toPromptRecord(analysis), name.toStdString(), bpm, key.toStdString(),
                                           stemType.toStdString(), PromptToleranceAdapter(tolerances)));
}

juce::String NemroAudioProcessor::buildStemMaskingReport() const
{
    std::vector<prompt::StemBands> taking;
    {
        const juce::ScopedLock sl(refStemLock);
        for (const auto& s : stems)
        {
            if (! s.loaded || ! s.analyzed
                || ! prompt::measured(s.analysis.validityMask, nemro::measurement_v2::ValidBands))
                continue;
            prompt::StemBands bands;
            bands.name = s.name.toStdString();
            std::copy(std::begin(s.analysis.bandDb), std::end(s.analysis.bandDb), bands.bandDb);
            taking.push_back(std::move(bands));
        }
    }
    return fromUtf8(prompt::buildStemMaskingReport(taking));
}

juce::String NemroAudioProcessor::buildReferenceBlock(float anchorLufs)
{
    const PromptToleranceAdapter tolerances;
    std::string body;
    for (int i = 0; i < kNumReferences; ++i)
    {
        ReferenceUse use;
        if (! useReference(*this, i, use))
            continue;
        auto record = toPromptRecord(use.analysis);
        prompt::applyLoudnessAnchor(record.figures, anchorLufs);
        body += prompt::formatAnalysis(record, prompt::referenceTitle(i, use.note.toStdString()), use.bpm,
                                       use.key.toStdString(), "master", tolerances)
                + "\n\n";
    }
    return fromUtf8(prompt::referenceBlock(body, anchorLufs));
}

juce::String NemroAudioProcessor::buildSingleRefBlock(int slot)
{
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kNumReferences))
        return {};
    ReferenceUse use;
    if (! useReference(*this, slot, use))
        return {};

    bool ready = false;
    {
        const juce::ScopedLock sl(refStemLock);
        const auto& r = references[slot];
        if (r.loadToken != use.loadToken)
            return {};   // another file took the slot: its own load reports it
        ready = r.hasSpectrum;
        if (use.analysedOnEntry && ! ready)
        {
            use.audio.makeCopyOf(r.buffer);
            use.sampleRate = r.sampleRate;
        }
    }

    if (! (use.analysedOnEntry && ready))
    {
        std::vector<float> spectrum(static_cast<size_t>(kSpectrumBins));
        if (referenceSpectrum(use.audio, spectrum.data()))
        {
            float shares[7];
            prompt::referenceBandShares(spectrum.data(), use.sampleRate, shares);
            const juce::ScopedLock sl(refStemLock);
            auto& r = references[slot];
            if (! r.loaded || r.loadToken != use.loadToken)
                return {};
            std::copy(spectrum.begin(), spectrum.end(), r.spectrum);
            r.hasSpectrum = true;
            std::copy(std::begin(shares), std::end(shares), r.analysis.bandShare);
        }
    }

    AudioAnalysis analysis;
    {
        const juce::ScopedLock sl(refStemLock);
        const auto& r = references[slot];
        if (! r.loaded || ! r.analyzed || r.loadToken != use.loadToken)
            return {};
        analysis = r.analysis;
    }
    return formatAnalysis(analysis, fromUtf8(prompt::referenceTitle(slot, use.note.toStdString())), use.bpm, use.key,
                          "master");
}

juce::String NemroAudioProcessor::buildMaskingReport() const
{
    std::vector<nemro::masking::MaskingEvent> masking;
    {
        const juce::ScopedLock sl(engineLock);
        masking = captureMaskingEvents;
    }
    const auto buildup = buildupEvents();
    return fromUtf8(prompt::buildMaskingReport(masking, buildup,
                                               [this](int slot) { return slotName(slot).toStdString(); }));
}

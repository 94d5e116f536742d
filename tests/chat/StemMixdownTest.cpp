// The mastering request's mixdown of the loaded stem files: stems at 44.1 and 48 kHz summed
// at 48 kHz over the right length, a mono stem on both sides, and the whole mix measured
// from its first sample (libebur128 on the same mix is the oracle), also after a capture
// that left the play head past the song's end; the master's committed loudness range is
// never replaced by the mix's.

#include "chat/StemMixdown.h"
#include "chat/text/CaptureTexts.h"
#include "tests/chat/ChatPaneSupport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace nemro::chat::test;

namespace
{
void putStem(NemroAudioProcessor& p, int slot, double rate, int channels, int samples, float hz, float amplitude)
{
    const juce::ScopedLock sl(p.refStemLock);
    StemData& stem = p.stems[slot];
    stem.loaded = true;
    stem.sampleRate = rate;
    stem.name = "Stem " + juce::String(slot + 1);
    stem.buffer.setSize(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            stem.buffer.setSample(c, i, amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi
                                                                               * hz * i / rate)));
}

double integratedOf(const StemMix& mix)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(mix.sampleRate), EBUR128_MODE_I);
    std::vector<float> interleaved(static_cast<std::size_t>(mix.audio.getNumSamples()) * 2);
    for (int i = 0; i < mix.audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[static_cast<std::size_t>(i) * 2 + static_cast<std::size_t>(c)] = mix.audio.getSample(c, i);
    ebur128_add_frames_float(st, interleaved.data(), static_cast<std::size_t>(mix.audio.getNumSamples()));
    double lufs = 0.0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}
} // namespace

TEST(StemMixdown, StemsOfTwoRatesAtTheHigherOneOverTheLongerLength)
{
    ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::reader::test::ScopedSegmentName segment;
    NemroAudioProcessor processor(segment.get());
    EXPECT_FALSE(hasMixableStems(processor));
    EXPECT_EQ(stemMixAnalysisText(processor), nemro::chat::kNoStemsLoaded);

    putStem(processor, 3, 44100.0, 1, 44100, 0.0f, 0.0f);   // 1 s, mono
    {
        const juce::ScopedLock sl(processor.refStemLock);
        processor.stems[3].buffer.clear();
        for (int i = 0; i < 44100; ++i)
            processor.stems[3].buffer.setSample(0, i, 0.25f);
    }
    putStem(processor, 7, 48000.0, 2, 24000, 0.0f, 0.0f);   // 0.5 s, stereo
    {
        const juce::ScopedLock sl(processor.refStemLock);
        for (int i = 0; i < 24000; ++i)
            processor.stems[7].buffer.setSample(1, i, 0.5f);
        processor.stems[9].loaded = true;   // a slot with no rate is left out
        processor.stems[9].sampleRate = 0.0;
    }
    ASSERT_TRUE(hasMixableStems(processor));

    const StemMix mix = mixDownLoadedStems(processor);
    EXPECT_EQ(mix.sampleRate, 48000.0);
    EXPECT_EQ(mix.audio.getNumChannels(), 2);
    EXPECT_EQ(mix.audio.getNumSamples(), static_cast<int>(std::ceil(44100.0 * 48000.0 / 44100.0)));
    EXPECT_FLOAT_EQ(mix.audio.getSample(0, 100), 0.25f);   // the mono stem on both sides
    EXPECT_FLOAT_EQ(mix.audio.getSample(1, 100), 0.75f);   // plus the stereo stem's right side
    EXPECT_FLOAT_EQ(mix.audio.getSample(1, 23999), 0.75f);
    EXPECT_FLOAT_EQ(mix.audio.getSample(1, 24000), 0.25f);
    EXPECT_FLOAT_EQ(mix.audio.getSample(0, 47999), 0.25f);

    std::atomic<bool> cancelled { true };
    EXPECT_EQ(stemMixAnalysisText(processor, &cancelled), nemro::chat::kNoStemsLoaded);
}

TEST(StemMixdown, TheWholeMixIsMeasuredFromItsStartAndTheMastersRangeStays)
{
    ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::reader::test::ScopedSegmentName segment;
    NemroAudioProcessor processor(segment.get());
    putStem(processor, 0, 48000.0, 2, 48000 * 12, 220.0f, 0.2f);
    putStem(processor, 1, 44100.0, 1, 44100 * 8, 1000.0f, 0.1f);
    // A whole-song capture leaves the play head far past the end of the stems.
    processor.timeInSamples.store(48000LL * 600);
    processor.committedLra.store(6.5f);

    const double oracle = integratedOf(mixDownLoadedStems(processor));
    const juce::String text = stemMixAnalysisText(processor);
    ASSERT_TRUE(text.startsWith("FULL MIX ANALYSIS\n=================\n\n")) << text.substring(0, 200);
    const juce::String line = text.fromFirstOccurrenceOf("  LUFS integrated: ", false, false).upToFirstOccurrenceOf("\n", false, false);
    ASSERT_TRUE(line.endsWith(" LUFS")) << line;
    EXPECT_NEAR(line.getDoubleValue(), oracle, 0.15) << line;
    EXPECT_EQ(processor.committedLra.load(), 6.5f);
}

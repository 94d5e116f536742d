// The processor's prompt reports over its slots and engines: references measured on
// first use and kept in their slots, the spectrum-based band shares, the level-matched
// block, the stem masking report's participants, and the load token that keeps a
// measurement of earlier audio out of a slot that was given other audio meanwhile.

#include "tests/processor/SlotTestSupport.h"

#include "chat/PromptBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
using nemro::slot_test::TempFolder;
using nemro::slot_test::TestProcessor;
using namespace nemro::measurement_v2;

// A WAV file of a sine of `hz` at half scale on every channel.
juce::File sineWav(const TempFolder& tmp, const juce::String& name, int channels, int frames, double hz,
                   double rate = 48000.0)
{
    auto f = tmp.file(name);
    f.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(f), rate, static_cast<unsigned int>(channels), 24, {}, 0));
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, 0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return f;
}

class PromptReports : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    TempFolder tmp;
    TestProcessor p;

    ReferenceData reference(int slot)
    {
        const juce::ScopedLock sl(p->refStemLock);
        ReferenceData copy;
        const auto& r = p->references[slot];
        copy.loaded = r.loaded;
        copy.analyzed = r.analyzed;
        copy.analysis = r.analysis;
        copy.hasSpectrum = r.hasSpectrum;
        copy.hasSnapshot = r.hasSnapshot;
        copy.snapshot = r.snapshot;
        copy.bpm = r.bpm;
        copy.key = r.key;
        copy.loadToken = r.loadToken;
        std::copy(std::begin(r.spectrum), std::end(r.spectrum), copy.spectrum);
        return copy;
    }
};

TEST_F(PromptReports, SingleReferenceIsMeasuredOnceAndTakesSpectrumShares)
{
    EXPECT_EQ(p->buildSingleRefBlock(0), "");   // empty slot
    EXPECT_EQ(p->buildSingleRefBlock(3), "");
    EXPECT_EQ(p->buildSingleRefBlock(-1), "");

    ASSERT_TRUE(p->loadRefFile(1, sineWav(tmp, "ref.wav", 2, 48000 * 6, 1000.0)));
    {
        const juce::ScopedLock sl(p->refStemLock);
        p->references[1].note = "Club master";
    }
    const auto text = p->buildSingleRefBlock(1);
    EXPECT_TRUE(text.startsWith("=== Ref 2 (Club master) ===\nBPM: ")) << text;

    const auto r = reference(1);
    ASSERT_TRUE(r.analyzed);
    EXPECT_TRUE(r.hasSnapshot);
    EXPECT_EQ(r.snapshot.sourceKind, SourceKind::Reference);
    EXPECT_EQ(r.snapshot.sourceId, "ref:2");
    EXPECT_NEAR(r.analysis.analysisDurationSec, 6.0f, 0.05f);
    EXPECT_TRUE(r.key.endsWith(" major") || r.key.endsWith(" minor")) << r.key;
    EXPECT_NE(text.indexOf("  |  Key: " + r.key + "\n"), -1);
    ASSERT_TRUE(r.hasSpectrum);
    // 1 kHz at 23.4 Hz bins: bin 42.7, all of it in the Mid band (bins 25..85).
    EXPECT_GT(r.spectrum[43], 0.05f);
    EXPECT_GT(r.analysis.bandShare[3], 0.999f);
    float sum = 0.0f;
    for (const float share : r.analysis.bandShare)
        sum += share;
    EXPECT_NEAR(sum, 1.0f, 1e-4f);
    EXPECT_NE(text.indexOf("  Mid (600-2 kHz)     : 100%"), -1) << text;

    // A second call reuses the stored measurements and gives the same text.
    EXPECT_EQ(p->buildSingleRefBlock(1), text);
    EXPECT_EQ(reference(1).loadToken, r.loadToken);
}

TEST_F(PromptReports, ShortMonoReferenceHasNoSpectrum)
{
    ASSERT_TRUE(p->loadRefFile(0, sineWav(tmp, "short.wav", 1, 2047, 440.0)));
    const auto text = p->buildSingleRefBlock(0);
    // Under 2 s the report carries the analysis' quality warning before the title.
    EXPECT_TRUE(text.startsWith("[ANALYSIS QUALITY WARNING] capture under 2 seconds")) << text;
    EXPECT_NE(text.indexOf("\n\n=== Ref 1 ===\n"), -1) << text;
    const auto r = reference(0);
    EXPECT_TRUE(r.analyzed);
    EXPECT_FALSE(r.hasSpectrum);
    // The shares stay the offline analysis' own.
    nemro::measurement_v2::MeasurementSnapshot snapshot;
    juce::AudioBuffer<float> audio;
    {
        const juce::ScopedLock sl(p->refStemLock);
        audio.makeCopyOf(p->references[0].buffer);
    }
    const auto direct = p->analyzeBufferV2(audio, 48000.0, snapshot, SourceKind::Reference, "ref:1", -1);
    for (int b = 0; b < 7; ++b)
        EXPECT_EQ(r.analysis.bandShare[b], direct.bandShare[b]) << b;
}

TEST_F(PromptReports, ReferenceBlockAnchors)
{
    EXPECT_EQ(p->buildReferenceBlock(-10.0f), "");
    EXPECT_EQ(p->buildReferenceBlock(0.0f), "");

    ASSERT_TRUE(p->loadRefFile(2, sineWav(tmp, "ref3.wav", 2, 48000 * 4, 200.0)));
    const auto real = p->buildReferenceBlock(0.0f);
    EXPECT_TRUE(real.startsWith("REFERENCE TRACKS\n================\n\n[MASTERING REFERENCE NOTICE")) << real;
    EXPECT_TRUE(real.endsWith("\n\n"));
    const float integrated = reference(2).analysis.lufsIntegrated;
    ASSERT_GT(integrated, -69.0f);
    EXPECT_NE(real.indexOf("=== Ref 3 ===\n"), -1);
    EXPECT_NE(real.indexOf("  LUFS integrated: " + juce::String(integrated, 1) + " LUFS\n"), -1) << real;

    const auto shifted = p->buildReferenceBlock(-10.0f);
    EXPECT_NE(shifted.indexOf("(-10.0 LUFS) for apples-to-apples"), -1);
    EXPECT_NE(shifted.indexOf("  LUFS integrated: -10.0 LUFS\n"), -1) << shifted;
    EXPECT_EQ(reference(2).analysis.lufsIntegrated, integrated);   // the slot keeps its real loudness

    // The level-matched block: a silent master and no saved analysis anchor at -14 LUFS,
    // a saved master analysis at its own loudness.
    EXPECT_NE(buildLevelMatchedRefBlock(*p).indexOf("(-14.0 LUFS)"), -1);
    {
        const juce::ScopedLock sl(p->snapshotLock);
        p->masterSnapshot.lufsIntegrated = -9.5f;
        p->hasMasterSnapshot = true;
    }
    EXPECT_NE(buildLevelMatchedRefBlock(*p).indexOf("(-9.5 LUFS)"), -1);
}

TEST_F(PromptReports, StemMaskingReportTakesAnalysedStemsWithBands)
{
    const auto stem = [](float sub) {
        AudioAnalysis a;
        a.validityMask = ValidBands;
        a.bandDb[0] = sub;
        return a;
    };
    {
        const juce::ScopedLock sl(p->refStemLock);
        const std::tuple<bool, bool, std::uint64_t> states[] = {
            { true, true, ValidBands }, { true, true, ValidBands },  // these two compete
            { false, true, ValidBands }, { true, false, ValidBands }, { true, true, ValidLevel } };
        for (int i = 0; i < 5; ++i)
        {
            auto& s = p->stems[i];
            s.name = "S" + juce::String(i + 1);
            std::tie(s.loaded, s.analyzed, std::ignore) = states[i];
            s.analysis = stem(-12.0f - static_cast<float>(i) * 0.5f);
            s.analysis.validityMask = std::get<2>(states[i]);
        }
    }
    const auto report = p->buildStemMaskingReport();
    EXPECT_NE(report.indexOf("  1. S1 <-> S2:  1 band competing [Sub]  -- 1 severe\n"), -1) << report;
    for (const char* absent : { "S3", "S4", "S5" })
        EXPECT_EQ(report.indexOf(absent), -1) << absent;
}

TEST_F(PromptReports, StemMeasurementOfEarlierAudioIsNotStored)
{
    ASSERT_TRUE(p->loadStemFile(4, sineWav(tmp, "a.wav", 2, 4800, 100.0)));
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    juce::String name;
    std::uint64_t token = 0;
    ASSERT_TRUE(p->copyStemAudio(4, audio, rate, name, token));
    EXPECT_EQ(name, "Stem 5");
    const auto analysis = p->analyzeBuffer(audio, rate, -1);

    // Another file took the slot while the copy was being measured.
    ASSERT_TRUE(p->loadStemFile(4, sineWav(tmp, "b.wav", 2, 9600, 100.0)));
    EXPECT_FALSE(p->storeStemAnalysis(4, token, analysis));
    {
        const juce::ScopedLock sl(p->refStemLock);
        EXPECT_FALSE(p->stems[4].analyzed);
    }

    // A restored state also replaces what the slot stands for.
    ASSERT_TRUE(p->copyStemAudio(4, audio, rate, name, token));
    juce::MemoryBlock state;
    p->getStateInformation(state);
    p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_FALSE(p->storeStemAnalysis(4, token, analysis));
    ASSERT_TRUE(nemro::slot_test::waitForReload(*p));

    // A measurement of the audio the slot still holds is stored.
    ASSERT_TRUE(p->copyStemAudio(4, audio, rate, name, token));
    EXPECT_TRUE(p->storeStemAnalysis(4, token, p->analyzeBuffer(audio, rate, -1)));
    {
        const juce::ScopedLock sl(p->refStemLock);
        EXPECT_TRUE(p->stems[4].analyzed);
        EXPECT_NEAR(p->stems[4].analysis.analysisDurationSec, 0.2f, 0.01f);
    }
    EXPECT_FALSE(p->storeStemAnalysis(32, token, analysis));
    EXPECT_FALSE(p->copyStemAudio(31, audio, rate, name, token));   // no audio there
}

// References measured on worker threads while the message thread keeps loading other
// files into their slots: whatever the interleaving, a slot's stored measurement is the
// measurement of the audio it holds.
TEST_F(PromptReports, ReferenceMeasurementsFollowTheAudioTheSlotHolds)
{
    const auto longFile = sineWav(tmp, "long.wav", 2, 48000 * 20, 300.0);
    const auto shortFile = sineWav(tmp, "short.wav", 2, 48000 * 2, 300.0);
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE(p->loadRefFile(0, longFile));
        ASSERT_TRUE(p->loadRefFile(1, longFile));
        std::thread single([this] { p->buildSingleRefBlock(0); });
        std::thread block([this] { p->buildReferenceBlock(-12.0f); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * round));
        ASSERT_TRUE(p->loadRefFile(0, shortFile));
        ASSERT_TRUE(p->loadRefFile(1, shortFile));
        single.join();
        block.join();

        for (int slot = 0; slot < 2; ++slot)
        {
            const auto r = reference(slot);
            int samples = 0;
            {
                const juce::ScopedLock sl(p->refStemLock);
                samples = p->references[slot].buffer.getNumSamples();
            }
            if (r.analyzed)
            {
                EXPECT_NEAR(r.analysis.analysisDurationSec, static_cast<float>(samples) / 48000.0f, 0.05f)
                    << "round " << round;
            }
        }
    }
    // Measured now, both hold the short file's figures.
    EXPECT_NE(p->buildReferenceBlock(0.0f).indexOf("=== Ref 2 ===\n"), -1);
    EXPECT_NEAR(reference(0).analysis.analysisDurationSec, 2.0f, 0.05f);
    EXPECT_NEAR(reference(1).analysis.analysisDurationSec, 2.0f, 0.05f);
}
} // namespace

#pragma once

// Helpers for the slot, state and reload tests: a processor on a private
// channel-segment name, a temporary folder with real audio files written by
// JUCE's WAV writer, a message pump, and a measured record with a distinct
// value in every saved field.

#include "processor/PluginProcessor.h"
#include "tests/Sanitizers.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace nemro::slot_test
{

struct TestProcessor
{
    nemro::reader::test::ScopedSegmentName segment;
    std::unique_ptr<NemroAudioProcessor> processor = std::make_unique<NemroAudioProcessor>(segment.get());

    NemroAudioProcessor* operator->() { return processor.get(); }
    NemroAudioProcessor& operator*() { return *processor; }
};

// A folder of its own under the test's temporary directory, removed afterwards.
class TempFolder
{
public:
    TempFolder()
        : dir(juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getNonexistentChildFile("nemro_slots", "", false))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }

    // A WAV file of `frames` frames; channel c holds the value (c + 1) / 16 at
    // every sample, so each channel can be told apart after decoding.
    juce::File wav(const juce::String& name, int channels, juce::int64 frames, double rate = 48000.0,
                   int bits = 24) const
    {
        auto f = file(name);
        f.deleteFile();
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            new juce::FileOutputStream(f), rate, static_cast<unsigned int>(channels), bits, {}, 0));
        if (writer == nullptr)
            return {};
        const int block = 65536;
        juce::AudioBuffer<float> buffer(channels, block);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), static_cast<float>(c + 1) / 16.0f, block);
        for (juce::int64 done = 0; done < frames; done += block)
            writer->writeFromAudioSampleBuffer(buffer, 0, static_cast<int>(std::min<juce::int64>(block, frames - done)));
        return f;
    }

    juce::File text(const juce::String& name, const juce::String& content) const
    {
        auto f = file(name);
        f.replaceWithText(content);
        return f;
    }

    juce::File dir;
};

// Runs the message loop until the processor's background reload has been
// delivered (or `timeoutMs` passed). True when it finished.
inline bool waitForReload(NemroAudioProcessor& p, int timeoutMs = 60000)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounterHiRes() + nemro::test::waitLimitMs(timeoutMs);
    while (p.isReloadingSlots() && juce::Time::getMillisecondCounterHiRes() < end)
        mm->runDispatchLoopUntil(2);
    mm->runDispatchLoopUntil(5);
    return !p.isReloadingSlots();
}

inline void pumpMessages(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// Every value the state carries set to a distinct number (`base`, -50..30, shifts them), each
// inside the limits of its quantity: quantities that cannot be negative are lifted by 100.
inline AudioAnalysis measuredRecord(float base)
{
    AudioAnalysis a;
    float v = base;
    auto next = [&v] { v += 1.25f; return v; };
    auto positive = [&next] { return next() + 100.0f; };
    a.lufsMomentary = next();
    a.lufsIntegrated = next();
    a.lufsShortMax = next();
    a.lufsShortMin = next();
    a.peakDb = next();
    a.truePeakDb = next();
    a.rmsDb = next();
    a.lra = positive();
    a.dynamicRangeDb = positive();
    a.crestFactorDb = positive();
    a.transientRatio = next();
    a.stereoCorrelation = 0.3f;
    a.stereoWidth = positive() / 100.0f;
    a.lrImbalanceDb = next();
    a.monoFoldLossDb = next();
    a.dcOffset = 0.001f;
    a.spectralSlope = -4.5f;
    for (auto& c : a.bandCorrelation)
        c = next() / 100.0f;
    a.thdPercent = positive();
    a.oddEvenRatio = positive();
    a.sibilanceRatio = 0.123456789f;
    a.noiseFloorDb = -88.8f;
    a.resonance1Hz = 440.1f;
    a.resonance1Db = next();
    a.resonance2Hz = 1234.5f;
    a.resonance2Db = next();
    a.shortTermRange = positive();
    a.pitchHz = 110.25f;
    a.pitchStabilityCents = positive();
    for (auto& s : a.bandShare)
        s = positive() / 1000.0f;
    for (auto& d : a.bandDb)
        d = -next();
    a.analysisDurationSec = 12.75f;
    a.spectralFrames = 321;
    a.validityMask = 0x8000000000F0F0F1ull;
    return a;
}

// The values the state carries, compared field by field.
inline void expectSavedValuesEqual(const AudioAnalysis& a, const AudioAnalysis& b)
{
    EXPECT_EQ(a.lufsMomentary, b.lufsMomentary);
    EXPECT_EQ(a.lufsIntegrated, b.lufsIntegrated);
    EXPECT_EQ(a.lufsShortMax, b.lufsShortMax);
    EXPECT_EQ(a.lufsShortMin, b.lufsShortMin);
    EXPECT_EQ(a.peakDb, b.peakDb);
    EXPECT_EQ(a.truePeakDb, b.truePeakDb);
    EXPECT_EQ(a.rmsDb, b.rmsDb);
    EXPECT_EQ(a.lra, b.lra);
    EXPECT_EQ(a.dynamicRangeDb, b.dynamicRangeDb);
    EXPECT_EQ(a.crestFactorDb, b.crestFactorDb);
    EXPECT_EQ(a.transientRatio, b.transientRatio);
    EXPECT_EQ(a.stereoCorrelation, b.stereoCorrelation);
    EXPECT_EQ(a.stereoWidth, b.stereoWidth);
    EXPECT_EQ(a.lrImbalanceDb, b.lrImbalanceDb);
    EXPECT_EQ(a.monoFoldLossDb, b.monoFoldLossDb);
    EXPECT_EQ(a.dcOffset, b.dcOffset);
    EXPECT_EQ(a.spectralSlope, b.spectralSlope);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.bandCorrelation[i], b.bandCorrelation[i]) << "band correlation " << i;
    EXPECT_EQ(a.thdPercent, b.thdPercent);
    EXPECT_EQ(a.oddEvenRatio, b.oddEvenRatio);
    EXPECT_EQ(a.sibilanceRatio, b.sibilanceRatio);
    EXPECT_EQ(a.noiseFloorDb, b.noiseFloorDb);
    EXPECT_EQ(a.resonance1Hz, b.resonance1Hz);
    EXPECT_EQ(a.resonance1Db, b.resonance1Db);
    EXPECT_EQ(a.resonance2Hz, b.resonance2Hz);
    EXPECT_EQ(a.resonance2Db, b.resonance2Db);
    EXPECT_EQ(a.shortTermRange, b.shortTermRange);
    EXPECT_EQ(a.pitchHz, b.pitchHz);
    EXPECT_EQ(a.pitchStabilityCents, b.pitchStabilityCents);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(a.bandShare[i], b.bandShare[i]) << "band share " << i;
        EXPECT_EQ(a.bandDb[i], b.bandDb[i]) << "band level " << i;
    }
    EXPECT_EQ(a.analysisDurationSec, b.analysisDurationSec);
    EXPECT_EQ(a.spectralFrames, b.spectralFrames);
    EXPECT_EQ(a.validityMask, b.validityMask);
}

// A state blob from an element, as the host would hand it back.
inline juce::MemoryBlock stateOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

inline void restore(NemroAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

inline std::unique_ptr<juce::XmlElement> savedXml(NemroAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

} // namespace nemro::slot_test

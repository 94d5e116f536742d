// The processor's whole-buffer entry points: the engine's offline analysis, plus the
// processor's genre and skill and the capture's confidence note.

#include "processor/PluginProcessor.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Both channels get the same sample, so the left-right pair is a mono sine. The length is rounded
// to whole samples: 10 s at 44100 Hz gives 441000 samples, and 1.5 s at 48000 Hz gives 72000.
juce::AudioBuffer<float> stereoSine (double hz, double seconds, double rate, float amplitude)
{
    const int n = static_cast<int> (std::lround (seconds * rate));
    juce::AudioBuffer<float> buffer (2, n);
    for (int i = 0; i < n; ++i)
    {
        const auto v = amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    return buffer;
}

// The JUCE initialiser is declared before the processor, so it is built first and torn down last.
// The processor is built on the private segment name held by segment.
class BufferAnalysis : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::reader::test::ScopedSegmentName segment;
    NemroAudioProcessor processor { segment.get() };
};
} // namespace

TEST_F (BufferAnalysis, MeasuresAWholeBufferWithTheProcessorsGenreAndSkill)
{
    processor.setGenre ("Techno");
    processor.setSkillLevel ("Expert");
    // Each rate gets its own capture. A full-scale 997 Hz sine is expected to read 0 LUFS
    // integrated within 0.05 at both rates.
    for (const double rate : { 44100.0, 48000.0 })
    {
        nemro::measurement_v2::MeasurementSnapshot capture;
        const auto analysis = processor.analyzeBufferV2 (stereoSine (997.0, 10.0, rate, 1.0f), rate, capture,
                                                         nemro::measurement_v2::SourceKind::Reference, "ref:1", -1);
        EXPECT_NEAR (analysis.lufsIntegrated, 0.0f, 0.05f) << rate;
        EXPECT_EQ (capture.sourceId, "ref:1");
        EXPECT_EQ (capture.transportStartSample, -1);
        EXPECT_EQ (analysis.genre, "Techno");
        EXPECT_EQ (analysis.skillLevel, "Expert");
        // The record's validity notes must carry the same text as the capture's confidence note.
        EXPECT_EQ (analysis.validityNotes, juce::String (capture.confidenceNote));
    }

    // A 1.5 s buffer through the legacy entry carries the under-2-seconds note.
    const auto shortOne = processor.analyzeBuffer (stereoSine (997.0, 1.5, 48000.0, 0.5f), 48000.0, 0);
    EXPECT_TRUE (shortOne.validityNotes.contains ("capture under 2 seconds"));
    EXPECT_EQ (shortOne.transportStartSample, 0);
}

TEST_F (BufferAnalysis, RefusedBuffersGiveTheDefaultRecord)
{
    processor.setGenre ("Techno");
    // This buffer has two channels but no samples, so it is refused. The record keeps its
    // defaults: genre "Unknown" despite the setGenre above, and a validity mask of zero. The
    // capture is cleared too, which drops the stale sourceId.
    const juce::AudioBuffer<float> empty (2, 0);
    nemro::measurement_v2::MeasurementSnapshot capture;
    capture.sourceId = "stale";
    const auto analysis = processor.analyzeBufferV2 (empty, 48000.0, capture,
                                                     nemro::measurement_v2::SourceKind::Reference, "ref:2", -1);
    EXPECT_EQ (analysis.genre, "Unknown");
    EXPECT_EQ (analysis.validityMask, 0u);
    EXPECT_TRUE (capture.sourceId.empty());
    // A sample rate of 0 is refused the same way, even with a valid one-second buffer, and gives
    // genre "Unknown".
    EXPECT_EQ (processor.analyzeBuffer (stereoSine (997.0, 1.0, 48000.0, 0.5f), 0.0, -1).genre, "Unknown");
}

TEST_F (BufferAnalysis, KeyOfAShortOrEmptyBufferIsUnknown)
{
    // A buffer of 4095 samples is expected to be too short to name a key, so it reads "Unknown"
    // just as an empty buffer does.
    EXPECT_EQ (processor.detectKey (stereoSine (440.0, 4095.0 / 48000.0, 48000.0, 0.5f), 48000.0), "Unknown");
    EXPECT_EQ (processor.detectKey (juce::AudioBuffer<float> (2, 0), 48000.0), "Unknown");
    // A plain A: some key is named, in the processor's text form.
    const auto key = processor.detectKey (stereoSine (220.0, 2.0, 48000.0, 0.5f), 48000.0);
    EXPECT_TRUE (key.endsWith (" major") || key.endsWith (" minor")) << key;
}

// Construction, preparation and destruction of the main processor, with and
// without a channel segment, and its fixed answers to the host.

#include "tests/processor/ProcessorTestSupport.h"

#include "reader/NemroSharedMemory.h"

#include <gtest/gtest.h>

namespace {

using nemro::processor_test::TestHost;
using nemro::processor_test::sine;

// Everything checked here is fixed at construction, so no prepareToPlay call is made before the
// assertions.
TEST(ProcessorLifecycle, FixedAnswersBusesAndSlots)
{
    // Each test takes its own segment name, so the processor it builds looks for a segment that no
    // other test or running instance uses.
    nemro::reader::test::ScopedSegmentName name;
    NemroAudioProcessor p(name.get());
    EXPECT_EQ(p.getName(), "NEMRO");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    // With a single program the request for program 3 is not honoured, and the current program
    // stays at 0.
    p.setCurrentProgram(3);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default"); // hosts list the one program (an LV2 preset) by this name

    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    // Both stem names and reference numbers count from one, so index 0 holds "Stem 1" or number 1,
    // and index 31 holds "Stem 32".
    EXPECT_EQ(p.stems[0].name, "Stem 1");
    EXPECT_EQ(p.stems[31].name, "Stem 32");
    EXPECT_EQ(p.references[0].number, 1);
    EXPECT_EQ(p.references[2].number, 3);
    EXPECT_NE(p.formatManager.findFormatForFileExtension("wav"), nullptr);
    EXPECT_NE(p.formatManager.findFormatForFileExtension("aiff"), nullptr);
    EXPECT_NE(p.formatManager.findFormatForFileExtension("flac"), nullptr);
    EXPECT_NE(p.formatManager.findFormatForFileExtension("mp3"), nullptr);
    EXPECT_EQ(p.formatManager.getDefaultFormat()->getFormatName(), "WAV file");

    // These are the starting values before any audio: momentary loudness sits at the -70 LUFS
    // floor, correlation at 1, and the committed LRA at -1.
    EXPECT_EQ(p.meterMomentaryLufs.load(), -70.0f);
    EXPECT_EQ(p.meterCorrelation.load(), 1.0f);
    EXPECT_EQ(p.committedLra.load(), -1.0f);
    EXPECT_EQ(p.genre, "Unknown");
    EXPECT_EQ(p.skillLevel, "Beginner");
    // The spectral timer runs from construction, before prepareToPlay; 66 ms is about 15 ticks per
    // second.
    EXPECT_TRUE(p.spectralClock.isTimerRunning());
    EXPECT_EQ(p.spectralClock.getTimerInterval(), 66);
}

TEST(ProcessorLifecycle, PrepareSetsCellLengthsWindowsAndKWeighting)
{
    struct Case
    {
        double rate;
        std::int64_t cell;
        int window;
    };
    // The cell length is the rate divided by 15 (48000 / 15 = 3200, 44100 / 15 = 2940) and the
    // loudness window is 0.4 s of samples (48000 × 0.4 = 19200), while the FFT and hop sizes do
    // not change with the rate.
    for (const Case c : { Case { 48000.0, 3200, 19200 }, Case { 44100.0, 2940, 17640 }, Case { 96000.0, 6400, 38400 } })
    {
        nemro::reader::test::ScopedSegmentName name;
        NemroAudioProcessor p(name.get());
        p.prepareToPlay(c.rate, 512);
        EXPECT_EQ(p.erbConsumer.cellSamples, c.cell) << c.rate;
        EXPECT_EQ(p.erbConsumer.fftSize, 8192);
        EXPECT_EQ(p.erbConsumer.hopSize, 4096);
        EXPECT_EQ(p.windowLength, c.window) << c.rate;
        EXPECT_EQ(static_cast<int>(p.loudnessWindow.size()), c.window);
        EXPECT_TRUE(p.masterAnalyzer.isPrepared());
        EXPECT_EQ(p.masterAnalyzer.preparedChannels, 2);
        EXPECT_EQ(p.masterAnalyzer.metadata.sourceKind, nemro::measurement_v2::SourceKind::Master);
        EXPECT_EQ(p.masterAnalyzer.metadata.sourceId, "master");
        // prepareToPlay wires the tap to the processor's own ring and installs a sink in the
        // analyzer, so ERB frames from the master reach the ring.
        EXPECT_EQ(p.masterErbTap.ring, &p.masterErbRing);
        EXPECT_NE(p.masterAnalyzer.erbSink, nullptr);

        // Hann window of 2048 points, zero at both ends, one in the middle.
        EXPECT_FLOAT_EQ(p.hannWindow[0], 0.0f);
        EXPECT_FLOAT_EQ(p.hannWindow[2047], 0.0f);
        // For 2048 points the exact centre falls at 1023.5, so index 1023 is only near 1.0, which
        // the tolerance allows.
        EXPECT_NEAR(p.hannWindow[1023], 1.0f, 1e-5f);

        // The meters' K-weighting is the analyzer's.
        nemro::measurement_v2::StreamingAnalyzer::Biquad shelf, highPass;
        // The reference filters are designed separately at the same rate, and one coefficient from
        // each stage is compared with the processor's arrays.
        nemro::measurement_v2::StreamingAnalyzer::designKWeighting(c.rate, shelf, highPass);
        EXPECT_DOUBLE_EQ(p.kShelf[1].b0, shelf.b0);
        EXPECT_DOUBLE_EQ(p.kHighPass[0].a1, highPass.a1);
    }
}

TEST(ProcessorLifecycle, WorksWithoutAndWithAChannelSegment)
{
    {
        // No segment is created under the host's name, so the processor runs unmapped and must
        // still meter: a 0.5-amplitude sine reads well above -30 LUFS.
        TestHost host(48000.0, 512);
        EXPECT_FALSE(host.p().sharedMemory.isMapped());
        host.run(0.5, sine(440.0, 0.5, 48000.0));
        EXPECT_GT(host.p().meterMomentaryLufs.load(), -30.0f);
    }
    {
        nemro::reader::test::ScopedSegmentName name;
        // The creator opens the segment read-write before the processor is built, so the processor
        // finds it already there and maps it without write access.
        nemro::reader::NemroSharedMemory creator(name.get());
        creator.openReadWrite();
        ASSERT_TRUE(creator.isMapped());
        auto p = std::make_unique<NemroAudioProcessor>(name.get());
        EXPECT_TRUE(p->sharedMemory.isMapped());
        EXPECT_FALSE(p->sharedMemory.isWritable());
        p->prepareToPlay(44100.0, 256);
        juce::AudioBuffer<float> buffer(2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        for (int i = 0; i < 20; ++i)
            p->processBlock(buffer, midi);
        // Destroying the processor after it has mapped the segment and run twenty silent blocks
        // must leave the segment in place.
        p.reset();
        EXPECT_TRUE(name.exists()); // nobody removes the segment
    }
}

TEST(ProcessorLifecycle, CreatesAnEditor)
{
    nemro::reader::test::ScopedSegmentName name;
    NemroAudioProcessor p(name.get());
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
    ASSERT_NE(editor, nullptr);
    // The editor is bound to the processor that created it.
    EXPECT_EQ(&editor->processor, &p);
    editor.reset();
}

TEST(ProcessorLifecycle, ProbeStartsOnlyForExactlyOne)
{
    const auto temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const auto probe = temp.getChildFile("nemro_v14_probe_main.txt");
    // Any probe file left by an earlier run is removed, so the existence checks reflect only this
    // test.
    probe.deleteFile();
    nemro::reader::test::ScopedSegmentName name;
    NemroAudioProcessor p(name.get());

    // Only the exact value "1" enables the probe; "true" and "01" leave it off and no file is
    // written.
    for (const char* value : { "true", "01" })
    {
        ::setenv("NEMRO_V14_PROBE", value, 1);
        p.prepareToPlay(48000.0, 512);
        EXPECT_FALSE(p.probeEnabled) << value;
    }
    EXPECT_FALSE(probe.exists());
    ::setenv("NEMRO_V14_PROBE", "1", 1);
    p.prepareToPlay(48000.0, 512);
    ::unsetenv("NEMRO_V14_PROBE");
    EXPECT_TRUE(p.probeEnabled);
    ASSERT_TRUE(probe.existsAsFile());
    juce::StringArray lines;
    probe.readLines(lines);
    // The written file is checked at two header lines with fixed positions.
    EXPECT_EQ(lines[0], "# NEMRO V14 RUNTIME PROBE -- MAIN.  Read-only; changes no behaviour.");
    EXPECT_EQ(lines[26], "#   stale large                    -> identity mismatch, records rejected");
    probe.deleteFile();
}

} // namespace

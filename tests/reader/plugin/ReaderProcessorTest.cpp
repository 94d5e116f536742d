/*
 * Exercises ReaderAudioProcessor through its fixed answers, its audio pass-through and what it
 * writes into a shared segment, which the tests read back through RawMapping. Each fixture
 * processor shares one ScopedSegmentName, the fake clock and a test-controlled play head, so the
 * tests move the play head position and slot timestamps by hand. Slots follow construction order,
 * so the second processor made holds slot 1 before it processes anything. The pass-through test
 * requires output that is bitwise identical to the input in every slot situation. The other tests
 * process blocks and then check slot fields against numbers derived from block counts and sizes.
 */
#include "reader/SegmentAccess.h"
#include "tests/reader/plugin/ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace nemro::reader;
using namespace nemro::reader::test;

namespace
{
// Tests advance this clock by hand so that lastWriteMs and heartbeatMs can be compared exactly.
// Being static, it keeps its value from test to test, so checks are made against its current
// value, never its starting one.
std::atomic<double> fakeNowMs { 7.0e6 };
double fakeClock()
{
    return fakeNowMs.load();
}

class ReaderProcessorTest : public ::testing::Test
{
protected:
    // Each call claims a further slot in the fixture's segment, which is why a second call yields
    // slot 1.
    std::unique_ptr<ReaderAudioProcessor> makeProcessor()
    {
        auto options = optionsFor (name);
        options.clock = &fakeClock;
        auto processor = std::make_unique<ReaderAudioProcessor> (options);
        processor->setPlayHead (&playHead);
        return processor;
    }

    // Declared first, so JUCE is initialised before the segment name and play head and torn down
    // after them.
    juce::ScopedJuceInitialiser_GUI juce;
    ScopedSegmentName name;
    TestPlayHead playHead;
};

/** A buffer holding every awkward kind of float: denormals, infinities, NaN, signed zero. */
juce::AudioBuffer<float> awkwardBuffer (int frames)
{
    // Only the first six left samples are overwritten, so frames must be at least 6; the remaining
    // samples stay ordinary sine values.
    juce::AudioBuffer<float> buffer = makeStereoSignal (frames);
    float* left = buffer.getWritePointer (0);
    left[0] = std::numeric_limits<float>::denorm_min();
    left[1] = -std::numeric_limits<float>::denorm_min() * 3.0f;
    left[2] = std::numeric_limits<float>::quiet_NaN();
    left[3] = std::numeric_limits<float>::infinity();
    left[4] = -0.0f;
    left[5] = 1.0e-39f;
    return buffer;
}

// Raw bytes are compared rather than float values: a value comparison would fail on an unchanged
// NaN and could not tell -0.0f from 0.0f.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<std::size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}
} // namespace

TEST_F (ReaderProcessorTest, ReportsItsFixedAnswersAndStereoBuses)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getName(), "NEMRO Reader");
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "Default");   // hosts list the one program (an LV2 preset) by this name
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getSlotIndex(), 0);
    EXPECT_EQ (processor->getChannelName(), "Channel 1");
    // No audio has been processed yet, so the meter reports its floor of -70.
    EXPECT_EQ (processor->getMeterLoudness(), -70.0f);
}

TEST_F (ReaderProcessorTest, PassesAudioThroughBitForBitWithOrWithoutASlot)
{
    struct Case
    {
        const char* label;
        bool segment;
        bool slotsFull;
        bool playing;
    };
    const Case cases[] = {
        { "own slot, playing", true, false, true },
        { "own slot, stopped", true, false, false },
        { "every slot taken", true, true, true },
        { "no usable segment", false, false, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.label);
        ScopedSegmentName caseName;
        // Creating a raw segment under the name before any processor exists is what makes this the
        // "no usable segment" case.
        if (! c.segment)
        {
            ASSERT_TRUE (createRawSegment (caseName.get(), kSegmentSize, 17));
        }
        std::vector<std::unique_ptr<ReaderAudioProcessor>> others;
        // kNumSlots other processors claim every slot first, so the processor under test is left
        // without one.
        if (c.slotsFull)
            for (int i = 0; i < kNumSlots; ++i)
                others.push_back (std::make_unique<ReaderAudioProcessor> (optionsFor (caseName)));

        ReaderAudioProcessor processor (optionsFor (caseName));
        TestPlayHead head;
        head.playing = c.playing;
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, 512);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
        // The same MIDI buffer is passed to every block, and the final event count shows that
        // processBlock neither clears nor adds events.
        for (int block = 0; block < 40; ++block)
        {
            juce::AudioBuffer<float> buffer = awkwardBuffer (512);
            // The copy is taken before processing so that the output can be compared against it
            // bit for bit.
            const juce::AudioBuffer<float> original (buffer);
            processor.processBlock (buffer, midi);
            ASSERT_TRUE (sameBits (buffer, original)) << "block " << block;
            head.position += 512;
        }
        EXPECT_EQ (midi.getNumEvents(), 1);
    }
}

TEST_F (ReaderProcessorTest, PublishesTheChannelIntoItsSlotWhilePlaying)
{
    auto processor = makeProcessor();
    auto second = makeProcessor();
    ASSERT_EQ (second->getSlotIndex(), 1);
    EXPECT_EQ (second->getChannelName(), "Channel 2");

    second->prepareToPlay (44100.0, 512);
    playHead.position = 1000;
    // Each block moves the play head by 512 samples and the clock by 11 ms, so 100 blocks give
    // writeCounter 100 and sample_count 51200.
    for (int block = 0; block < 100; ++block)
    {
        juce::AudioBuffer<float> buffer = makeStereoSignal (512, block * 512);
        juce::MidiBuffer midi;
        second->processBlock (buffer, midi);
        playHead.position += 512;
        fakeNowMs = fakeNowMs + 11.0;
    }
    // The last block stamped its time before its own 11 ms increment, hence the subtraction.
    const double lastBlockMs = fakeNowMs.load() - 11.0;

    RawMapping raw (name.get());
    ASSERT_TRUE (raw.ok());
    const ChannelSlot& slot = raw.slot (1);
    EXPECT_EQ (slot.ownerId, second->getOwnerId());
    EXPECT_EQ (slot.activeFlag, 1u);
    EXPECT_EQ (slot.writeCounter, 100u);
    EXPECT_EQ (slot.lastWriteMs, static_cast<std::uint64_t> (lastBlockMs));
    EXPECT_EQ (slot.sampleRate, 44100u);
    EXPECT_STREQ (slot.name, "Channel 2");
    EXPECT_EQ (slot.sample_count, 100u * 512u);
    // This is the play head position at the first written block (1000), not any later one.
    EXPECT_EQ (slot.transport_start_sample, 1000);
    EXPECT_EQ (slot.num_channels, 2u);
    // The louder left sine has amplitude 0.5, so its peak is 20·log10(0.5) ≈ -6.02 dB; the
    // tolerance allows for sampled peaks that fall just short of the crest.
    EXPECT_NEAR (slot.sample_peak_db, 20.0f * std::log10 (0.5f), 0.05f);
    EXPECT_GT (slot.erbHead, 0u);
    EXPECT_EQ (slot.era, 0u);
    EXPECT_NEAR (second->getMeterPeak(), slot.sample_peak_db, 1e-6f);
    EXPECT_EQ (raw.slot (0).activeFlag, 0u) << "the first instance never processed";

    // The timer renews the lease.
    fakeNowMs = fakeNowMs + 500.0;
    // The slot reference points into the live mapping, so the heartbeat stamped from the clock is
    // visible without remapping.
    second->timerCallback();
    EXPECT_EQ (slot.heartbeatMs, static_cast<std::uint64_t> (fakeNowMs.load()));

    // Destruction gives the slot back.
    second.reset();
    EXPECT_EQ (raw.slot (1).ownerId, 0u);
    EXPECT_EQ (raw.slot (1).activeFlag, 0u);
    EXPECT_EQ (raw.slot (1).heartbeatMs, 0u);
}

TEST_F (ReaderProcessorTest, StandaloneAppCountsAsAlwaysPlaying)
{
    // The wrapper type is taken when the processor is constructed, so it is reset right afterwards
    // to keep later processors from being Standalone.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = makeProcessor();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);

    playHead.playing = false;   // what the Standalone wrapper's play head says
    processor->prepareToPlay (48000.0, 256);
    for (int block = 0; block < 10; ++block)
    {
        juce::AudioBuffer<float> buffer = makeStereoSignal (256, block * 256);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }
    RawMapping raw (name.get());
    ASSERT_TRUE (raw.ok());
    // Even though the play head says stopped, all ten 256-sample blocks are written: 10 writes and
    // 2560 samples.
    EXPECT_EQ (raw.slot (0).writeCounter, 10u);
    EXPECT_EQ (raw.slot (0).sample_count, 2560u);
}

TEST_F (ReaderProcessorTest, CaptureGenerationBumpResetsTheCaptureAtTheNextBlock)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    const auto play = [&] (int blocks) {
        for (int block = 0; block < blocks; ++block)
        {
            juce::AudioBuffer<float> buffer = makeStereoSignal (512);
            juce::MidiBuffer midi;
            processor->processBlock (buffer, midi);
            playHead.position += 512;
        }
    };
    // Fifty blocks of 512 samples leave the play head at 25600.
    play (50);
    RawMapping raw (name.get());
    ASSERT_TRUE (raw.ok());
    EXPECT_EQ (raw.slot (0).sample_count, 50u * 512u);

    seg::increment (raw.layout().header.captureGeneration);   // what NEMRO does on Analyze
    play (1);
    // One block after the bump, the slot takes on generation 1, its sample count restarts at just
    // this block's 512, and its start becomes 25600, the position at that block.
    EXPECT_EQ (raw.slot (0).captureGeneration, 1u);
    EXPECT_EQ (raw.slot (0).sample_count, 512u);
    EXPECT_EQ (raw.slot (0).transport_start_sample, 50 * 512);
    EXPECT_EQ (processor->getChannel().getAnalyzer().liveSnapshot.sourceId, "reader-slot-0");
}

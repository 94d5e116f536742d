/*
 * Tests how the reader plug-in saves and restores its slot number and channel name through JUCE's
 * state calls. Readers in one test share the segment named by `name`, and `raw` maps that segment
 * so a test can read slots or plant other owners directly. Readers run on `fakeClock`, so a test
 * can predict heartbeat values or move them by setting `fakeNowMs`. Saved states are built with
 * JUCE's XML-to-binary call in `savedState`, or by hand with `stateBlock` to shape the wrapper
 * bytes. The tests cover moving into a free saved slot, name limits, host track names, which
 * threads may move a slot, and blocks that must be ignored.
 */
#include "reader/SegmentAccess.h"
#include "tests/reader/PrivateTmpDir.h"
#include "tests/reader/plugin/ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <thread>

using namespace nemro::reader;
using namespace nemro::reader::test;

namespace
{
// Shared by every reader's clock and by `occupy`, so planted heartbeats count as current; atomic
// because the audio-thread test reads it from another thread.
std::atomic<double> fakeNowMs { 3.0e6 };
double fakeClock()
{
    return fakeNowMs.load();
}

/** A wrapper block around raw bytes, as JUCE would lay it out. */
juce::MemoryBlock stateBlock (const std::string& xml)
{
    juce::MemoryBlock block;
    const auto* text = xml.data();
    // The wrapper is four magic bytes, a 32-bit length stored little-endian, the text, and one
    // zero byte: 9 bytes more than the text.
    const auto n = static_cast<juce::uint32> (xml.size());
    block.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian (n);
    block.append (&length, 4);
    block.append (text, n);
    block.append ("", 1);
    return block;
}

// Builds the state the reader writes itself, with both attributes as strings so tests can pass
// values that are not numbers.
juce::MemoryBlock savedState (const juce::String& slot, const juce::String& name)
{
    juce::XmlElement state ("NEMROReaderState");
    state.setAttribute ("slot", slot);
    state.setAttribute ("name", name);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

class StateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If the segment does not exist yet this mapping is not usable, and `makeReader` opens it
        // again.
        raw = std::make_unique<RawMapping> (name.get());   // opened once the first Reader created it
    }

    std::unique_ptr<ReaderAudioProcessor> makeReader()
    {
        auto options = optionsFor (name);
        options.clock = &fakeClock;
        auto reader = std::make_unique<ReaderAudioProcessor> (options);
        // Reopened only after constructing the reader, which creates the segment on first use.
        if (! raw->ok())
            raw = std::make_unique<RawMapping> (name.get());
        return reader;
    }

    /** Marks slot `i` as owned by some other live Reader. */
    void occupy (int i, std::uint64_t owner)
    {
        seg::store (raw->slot (i).ownerId, owner);
        // A current heartbeat makes the planted owner look alive, so readers will neither reclaim
        // the slot nor move into it.
        seg::store (raw->slot (i).heartbeatMs, static_cast<std::uint64_t> (fakeClock()));
    }

    static void restore (ReaderAudioProcessor& reader, const juce::MemoryBlock& block)
    {
        reader.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    static std::string publishedName (ReaderAudioProcessor& reader)
    {
        // The slot's name field is written on the audio path, so one prepared block must run
        // before it can be read.
        reader.prepareToPlay (48000.0, 512);
        auto buffer = makeStereoSignal (512);
        juce::MidiBuffer midi;
        reader.processBlock (buffer, midi);
        const auto& slot = reader.getChannel().getSharedMemory().slot (reader.getSlotIndex());
        return std::string (slot.name);
    }

    // Declared first so JUCE is initialised before the segment and mapping exist and shut down
    // after them.
    juce::ScopedJuceInitialiser_GUI juce;
    ScopedSegmentName name;
    std::unique_ptr<RawMapping> raw;
};
} // namespace

TEST_F (StateTest, SavesSlotAndNameInJucesBinaryXmlWrapper)
{
    auto reader = makeReader();
    reader->updateTrackProperties ({ "Kick & \"Snare\"", {} });
    juce::MemoryBlock block;
    // Old content shows `getStateInformation` replaces the block rather than appending to it.
    block.append ("old content", 11);
    reader->getStateInformation (block);

    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
                            "<NEMROReaderState slot=\"0\" name=\"Kick &amp; &quot;Snare&quot;\"/>";
    // 4 magic bytes, 4 length bytes and the trailing zero give the 9.
    ASSERT_EQ (block.getSize(), 9 + xml.size());
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), xml.size());
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes + 8), xml.size()), xml);
    EXPECT_EQ (bytes[8 + xml.size()], 0);

    // The block restores the name it saved; without a slot the slot reads -1.
    auto other = makeReader();
    restore (*other, block);
    EXPECT_EQ (other->getChannelName(), "Kick & \"Snare\"");

    // Slot 0 belongs to `reader` and slot 1 to `other`; every other slot is planted as live so no
    // free slot remains.
    for (int i = 2; i < kNumSlots; ++i)
        occupy (i, 1000u + static_cast<std::uint64_t> (i));
    seg::store (raw->slot (0).ownerId, std::uint64_t { 77 });   // taken over: the tick drops it
    reader->timerCallback();
    // The first tick drops the slot whose owner changed; the second looks for a free one and, with
    // all taken, leaves the index at -1.
    reader->timerCallback();   // and finds no free slot
    ASSERT_EQ (reader->getSlotIndex(), -1);
    reader->getStateInformation (block);
    EXPECT_TRUE (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8).contains ("slot=\"-1\""));
}

TEST_F (StateTest, RestoreMovesIntoTheSavedSlotOnlyWhenItIsFree)
{
    auto first = makeReader();
    occupy (1, 4242);
    auto reader = makeReader();
    // Slot 0 is held by `first` and slot 1 is planted, so the next free one is 2.
    ASSERT_EQ (reader->getSlotIndex(), 2);
    reader->prepareToPlay (48000.0, 512);
    auto& two = raw->slot (2);
    seg::store (two.activeFlag, 1u);
    seg::store (two.writeCounter, 9u);
    seg::store (two.lastWriteMs, std::uint64_t { 5 });

    // 3.5e6 ms becomes the heartbeat written into the new slot, checked as 3500000 below.
    fakeNowMs = 3.5e6;
    restore (*reader, savedState ("5", "Lead Vox"));
    EXPECT_EQ (reader->getSlotIndex(), 5);
    EXPECT_EQ (seg::load (raw->slot (5).ownerId), reader->getOwnerId());
    EXPECT_EQ (seg::load (raw->slot (5).heartbeatMs), 3500000u);
    // Leaving a slot clears its owner, activity, counter and times, so the abandoned slot reads as
    // free.
    EXPECT_EQ (seg::load (two.ownerId), 0u);
    EXPECT_EQ (seg::load (two.activeFlag), 0u);
    EXPECT_EQ (seg::load (two.writeCounter), 0u);
    EXPECT_EQ (seg::load (two.lastWriteMs), 0u);
    EXPECT_EQ (seg::load (two.heartbeatMs), 0u);
    EXPECT_EQ (reader->getChannelName(), "Lead Vox");

    // The audio thread starts the new capture, labelled with the new slot.
    auto buffer = makeStereoSignal (512);
    juce::MidiBuffer midi;
    reader->processBlock (buffer, midi);
    EXPECT_EQ (reader->getChannel().getAnalyzer().metadata.sourceId, "reader-slot-5");

    // Saved slot taken by someone else: the instance stays, but the name comes back.
    occupy (7, 999);
    restore (*reader, savedState ("7", "Pad"));
    EXPECT_EQ (reader->getSlotIndex(), 5);
    EXPECT_EQ (seg::load (raw->slot (7).ownerId), 999u);
    EXPECT_EQ (reader->getChannelName(), "Pad");
}

TEST_F (StateTest, SlotValuesReadAsAtoiAndOutOfRangeMovesNothing)
{
    auto first = makeReader();   // slot 0
    auto reader = makeReader();  // slot 1
    ASSERT_EQ (reader->getSlotIndex(), 1);

    struct Case
    {
        const char* slot;
        int expected;
    };
    // Slot values are read like atoi: "-2", "40" and "32" fall outside the slots and keep slot 1,
    // "1" is already held, "abc" gives 0, held by `first`, " +3xyz" gives 3, and the overlong
    // number leaves the current slot 3.
    const Case cases[] = {
        { "-2", 1 }, { "40", 1 }, { "32", 1 }, { "1", 1 },
        { "abc", 1 },            // no digits: slot 0 is tried, and it is taken
        { " +3xyz", 3 },         // leading blank, sign, digits up to the first letter
        { "99999999999999999999", 3 },
    };
    for (const auto& c : cases)
    {
        restore (*reader, savedState (c.slot, "N"));
        EXPECT_EQ (reader->getSlotIndex(), c.expected) << c.slot;
    }

    // From the thread that runs the audio blocks: the slot stays, the name is still restored.
    std::thread audio ([&] {
        reader->prepareToPlay (48000.0, 512);
        auto buffer = makeStereoSignal (512);
        juce::MidiBuffer midi;
        reader->processBlock (buffer, midi);
        // The thread that ran `processBlock` counts as the audio thread; a restore from it applies
        // the name but does not move the slot.
        restore (*reader, savedState ("6", "From the audio thread"));
    });
    audio.join();
    EXPECT_EQ (reader->getSlotIndex(), 3);
    EXPECT_EQ (reader->getChannelName(), "From the audio thread");

    // Another thread (a host's own main thread beside JUCE's message thread) may move it.
    auto buffer = makeStereoSignal (512);
    juce::MidiBuffer midi;
    // Running a block here makes the test thread the audio thread, so the worker is not, and its
    // restore may move the reader.
    reader->processBlock (buffer, midi);   // blocks now come from this thread
    std::thread worker ([&] { restore (*reader, savedState ("6", "From a worker")); });
    worker.join();
    EXPECT_EQ (reader->getSlotIndex(), 6);
}

TEST_F (StateTest, NamesAreCutToSixtyThreeCharactersAndBytes)
{
    auto reader = makeReader();
    const juce::String seventy = juce::String::repeatedString ("abcdefghij", 7);
    restore (*reader, savedState ("0", seventy));
    // 70 characters keep the first 63.
    EXPECT_EQ (reader->getChannelName(), seventy.substring (0, 63));

    // 40 two-byte characters: whole in the name, cut at a character boundary for the slot.
    const juce::String umlauts = juce::String::repeatedString (juce::String::fromUTF8 ("\xC3\xA4"), 40);
    restore (*reader, savedState ("0", umlauts));
    EXPECT_EQ (reader->getChannelName(), umlauts);
    // 40 characters of two bytes each are 80 bytes; the slot keeps 62 bytes, 31 whole characters,
    // since 63 would split one.
    EXPECT_EQ (publishedName (*reader), std::string (umlauts.toRawUTF8()).substr (0, 62));

    juce::XmlElement noName ("nemroreaderstate");   // tag case is ignored
    noName.setAttribute ("slot", 0);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (noName, block);
    restore (*reader, block);
    // Without a name attribute the name is "Channel" plus the slot index plus one, here slot 0
    // giving "Channel 1".
    EXPECT_EQ (reader->getChannelName(), "Channel 1");
    restore (*reader, savedState ("0", ""));
    // An empty name attribute gives just "Channel", with no number.
    EXPECT_EQ (reader->getChannelName(), "Channel");

    reader->updateTrackProperties ({ seventy + "xyz", {} });
    EXPECT_EQ (reader->getChannelName(), seventy.substring (0, 63));
}

TEST_F (StateTest, TrackNameFromTheHostEndsAllAutomaticRenaming)
{
    auto reader = makeReader();
    // An empty host name neither renames nor stops restores from renaming.
    reader->updateTrackProperties ({ "", {} });   // no name: nothing changes, no flag
    restore (*reader, savedState ("0", "Saved"));
    EXPECT_EQ (reader->getChannelName(), "Saved");

    reader->updateTrackProperties ({ "Kick", {} });
    EXPECT_EQ (reader->getChannelName(), "Kick");
    // Once the host has named the track, restores still move the slot but keep the host's name.
    restore (*reader, savedState ("3", "Saved"));
    EXPECT_EQ (reader->getChannelName(), "Kick");
    EXPECT_EQ (reader->getSlotIndex(), 3);   // the slot still moves

    // A lost slot re-claimed on the first pass keeps the host's name.
    seg::store (raw->slot (3).ownerId, std::uint64_t { 55 });
    reader->timerCallback();   // notices the loss
    // Slot 0 is free again, so the second tick claims it.
    reader->timerCallback();   // claims slot 0 again
    EXPECT_EQ (reader->getSlotIndex(), 0);
    EXPECT_EQ (reader->getChannelName(), "Kick");

    reader->updateTrackProperties ({ "Kick 2", {} });
    EXPECT_EQ (reader->getChannelName(), "Kick 2");
}

TEST_F (StateTest, UnreadableBlocksChangeNothing)
{
    auto first = makeReader();
    auto reader = makeReader();
    reader->updateTrackProperties ({ "Keep", {} });
    const auto good = savedState ("5", "Other");
    const auto* goodBytes = static_cast<const char*> (good.getData());

    std::vector<juce::MemoryBlock> blocks;
    blocks.emplace_back();                                          // empty
    // With a step of 7 and n below 9 this adds only 1- and 8-byte blocks, both shorter than the
    // wrapper's header.
    for (size_t n = 1; n < good.getSize(); n += 7)                  // truncated: some still read, see below
        if (n < 9)
            blocks.emplace_back (goodBytes, n);
    blocks.push_back (stateBlock ("<NEMROState slot=\"5\" name=\"Foreign\"/>"));   // main plug-in's tag
    blocks.push_back (stateBlock ("not xml at all"));
    blocks.push_back (stateBlock ("<NEMROReaderState slot=\"5\" name=\"x\""));    // unterminated
    {
        auto block = stateBlock ("<NEMROReaderState slot=\"5\" name=\"x\"/>");
        static_cast<char*> (block.getData())[0] = 'X';                            // another magic
        blocks.push_back (block);
        auto zero = stateBlock ("<NEMROReaderState slot=\"5\" name=\"x\"/>");
        std::memset (static_cast<char*> (zero.getData()) + 4, 0, 4);             // length 0
        blocks.push_back (zero);
        auto negative = stateBlock ("<NEMROReaderState slot=\"5\" name=\"x\"/>");
        // All four bytes 0xff read as 32-bit -1, or as a length far beyond the block.
        std::memset (static_cast<char*> (negative.getData()) + 4, 0xff, 4);      // length -1
        blocks.push_back (negative);
    }
    blocks.push_back (stateBlock ("<NEMROReaderState slot=\"5\" name=\"\xC3\x28\"/>"));   // invalid UTF-8
    {
        // Nested deeply enough to exhaust JUCE's recursive parser on an 8 MB stack.
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += "<NEMROReaderState slot=\"5\">";
        blocks.push_back (stateBlock (deep));
    }
    juce::MemoryBlock garbage (4096);
    std::mt19937 random (7);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        static_cast<unsigned char*> (garbage.getData())[i] = static_cast<unsigned char> (random());
    blocks.push_back (garbage);

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        // Each block must leave slot 1 untouched; the name check holds too because the host name
        // "Keep" was set.
        reader->setStateInformation (blocks[i].getData(), static_cast<int> (blocks[i].getSize()));
        EXPECT_EQ (reader->getSlotIndex(), 1) << "block " << i;
        EXPECT_EQ (reader->getChannelName(), "Keep") << "block " << i;
    }
    // A null pointer with a size, and a negative size with real data, must both be ignored.
    reader->setStateInformation (nullptr, 100);
    reader->setStateInformation (good.getData(), -5);
    EXPECT_EQ (reader->getSlotIndex(), 1);

    // Cut anywhere inside its text, a block is not read (JUCE alone would accept
    // an element cut behind its last attribute).
    for (size_t keep = 9; keep + 1 < good.getSize(); ++keep)
    {
        // Each cut from the end of the header up to just before the last byte must be rejected.
        reader->setStateInformation (goodBytes, static_cast<int> (keep));
        ASSERT_EQ (reader->getSlotIndex(), 1) << keep;
    }
    // Cutting 20 bytes removes the zero terminator and the end of the text.
    const auto cut = juce::MemoryBlock (goodBytes, good.getSize() - 20);
    reader->setStateInformation (cut.getData(), static_cast<int> (cut.getSize()));
    EXPECT_EQ (reader->getSlotIndex(), 1);
}

TEST_F (StateTest, RandomBlocksNeverCrashAndLeaveOneSlotAndAShortName)
{
    auto reader = makeReader();
    const auto good = savedState ("9", "Seed");
    std::mt19937 random (20240611u);
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock block (good);
        auto* bytes = static_cast<unsigned char*> (block.getData());
        // Each round applies one to eight changes to a fresh copy of the good block.
        const int mutations = 1 + static_cast<int> (random() % 8);
        for (int m = 0; m < mutations; ++m)
        {
            const auto where = random() % block.getSize();
            switch (random() % 4)
            {
                case 0: bytes[where] = static_cast<unsigned char> (random()); break;
                case 1: bytes[where] ^= static_cast<unsigned char> (1u << (random() % 8)); break;
                // Shrinks to between 1 and the current size; the pointer is fetched again because
                // resizing may move the data.
                case 2: block.setSize (1 + random() % block.getSize()); bytes = static_cast<unsigned char*> (block.getData()); break;
                default:
                    // Writes into the text area, offsets 8 to size minus 2; the index runs to 9,
                    // so the literal's terminating zero can be written too.
                    if (block.getSize() > 9)
                        bytes[8 + random() % (block.getSize() - 9)] = static_cast<unsigned char> ("<>\"&/= \xC3\xFF"[random() % 10]);
                    break;
            }
            if (block.getSize() == 0)
                break;
        }
        reader->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        // Whatever is accepted, the name never exceeds 63 characters.
        ASSERT_LE (reader->getChannelName().length(), 63);
    }
    int owned = 0;
    // After all rounds the reader must own exactly one slot, none lost and none doubled by moves.
    for (int i = 0; i < kNumSlots; ++i)
        owned += seg::load (raw->slot (i).ownerId) == reader->getOwnerId() ? 1 : 0;
    EXPECT_EQ (owned, 1);
}

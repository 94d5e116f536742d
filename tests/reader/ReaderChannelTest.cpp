/*
 * Runs ReaderChannel against a real named shared segment. Blocks go in through analyzeAndWrite
 * with a host transport, and each test reads the published slot back in one of three ways: through
 * the ChannelSlot struct, through the raw bytes of a second mapping, or through the
 * sequence-locked readers. The fixture builds one channel per test, requires it to take slot 0,
 * prepares it at 48 kHz and resets the fake clock. play() then moves that clock 10 ms per block,
 * so the time of the last write changes. The tests cover byte layout, era counting, a stopped
 * transport, writer-lock handling, name publication, the ERB ring and channels without a rate or a
 * usable segment.
 */
#include "reader/ReaderChannel.h"
#include "reader/SegmentAccess.h"
#include "reader/SlotSnapshot.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace nemro::reader;
using nemro::reader::test::createRawSegment;
using nemro::reader::test::RawMapping;
using nemro::reader::test::ScopedSegmentName;

namespace
{
// SetUp resets it to 5e6 so each test starts from the same time.
std::atomic<double> fakeNowMs { 5.0e6 };
double fakeClock()
{
    return fakeNowMs.load();
}

/** A stereo block of a sine (left) and the same sine at half level (right). */
struct StereoBlock
{
    // The default amplitude of 0.5 gives a left sample peak of 20·log10(0.5) ≈ -6.02 dB. The right
    // channel stays below it at half level.
    explicit StereoBlock(int frames, float amplitude = 0.5f, double hz = 440.0)
        : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames))
    {
        for (int i = 0; i < frames; ++i)
        {
            const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / 48000.0;
            left[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(phase));
            right[static_cast<std::size_t>(i)] = 0.5f * left[static_cast<std::size_t>(i)];
        }
        planes[0] = left.data();
        planes[1] = right.data();
    }
    int frames() const { return static_cast<int>(left.size()); }
    std::vector<float> left, right;
    const float* planes[2] {};
};

TransportState playingAt(std::int64_t position)
{
    TransportState t;
    t.positionReported = true;
    t.isPlaying = true;
    t.hasTimeInSamples = true;
    t.timeInSamples = position;
    return t;
}

TransportState stoppedAt(std::int64_t position)
{
    TransportState t = playingAt(position);
    t.isPlaying = false;
    return t;
}

// memcpy reads a value at any offset of raw bytes without an unaligned access or a type-punned
// pointer.
template <typename T>
T readAt(const unsigned char* base, std::size_t offset)
{
    T value {};
    std::memcpy(&value, base + offset, sizeof(T));
    return value;
}

class ReaderChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fakeNowMs = 5.0e6;
        ReaderChannel::Options options;
        options.segmentName = name.get();
        options.clock = &fakeClock;
        // name is declared before channel, so the segment name exists before the channel is built
        // and is destroyed after it.
        channel = std::make_unique<ReaderChannel>(options);
        ASSERT_TRUE(channel->getSharedMemory().isMapped());
        ASSERT_EQ(channel->getSlotIndex(), 0);
        channel->prepare(48000.0);
    }

    // Slot 0 in the channel's own mapping, read without the sequence lock. The channel writes only
    // on this test thread, so no write can overlap these reads.
    ChannelSlot& slot() { return channel->getSharedMemory().slot(0); }

    /** Plays `blocks` blocks from `start`, advancing the fake clock 10 ms per block. */
    std::int64_t play(const StereoBlock& block, std::int64_t start, int blocks)
    {
        std::int64_t position = start;
        for (int b = 0; b < blocks; ++b)
        {
            fakeNowMs = fakeNowMs + 10.0;
            channel->analyzeAndWrite(block.planes, 2, block.frames(), playingAt(position));
            position += block.frames();
        }
        return position;
    }

    ScopedSegmentName name;
    std::unique_ptr<ReaderChannel> channel;
};
} // namespace

TEST_F(ReaderChannelTest, PublishedSlotHoldsTheValuesAtTheirByteOffsets)
{
    const StereoBlock block(512);
    // 200 × 512 = 102400 frames, about 2.13 s at 48 kHz. end is 198400.
    const std::int64_t end = play(block, 96000, 200);   // about 2.1 s

    RawMapping raw(name.get());
    ASSERT_TRUE(raw.ok());
    // Offsets are checked through an outside mapping, as any other process would see them.
    const unsigned char* s = raw.bytes() + 32;   // slot 0
    EXPECT_EQ(readAt<std::uint32_t>(raw.bytes(), 0), 18u);
    // An even sequence word means no write is in progress.
    EXPECT_EQ(readAt<std::uint32_t>(s, 0) % 2u, 0u);
    EXPECT_EQ(readAt<std::uint64_t>(s, 8), channel->getOwnerId());
    EXPECT_EQ(readAt<std::uint64_t>(s, 24), 0u) << "writer lock released";
    EXPECT_STREQ(reinterpret_cast<const char*>(s + 32), "Channel 1");
    // nameIndex picks which of the two 64-byte name buffers starting at offset 360 is current.
    const std::uint32_t nameIndex = readAt<std::uint32_t>(s, 488);
    EXPECT_LE(nameIndex, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(s + 360 + 64 * nameIndex), "Channel 1");

    EXPECT_EQ(readAt<std::uint32_t>(s, 160), 1u);     // activeFlag
    EXPECT_EQ(readAt<std::uint32_t>(s, 164), 200u);   // writeCounter
    EXPECT_EQ(readAt<std::uint32_t>(s, 168), 48000u); // sampleRate
    // play advanced the clock 200 × 10 ms, so the last write was stamped 5,002,000.
    EXPECT_EQ(readAt<std::uint64_t>(s, 352), static_cast<std::uint64_t>(fakeNowMs.load()));   // lastWriteMs

    const std::uint64_t mask = readAt<std::uint64_t>(s, 176);
    EXPECT_NE(mask & 0x1u, 0u);   // ValidLevel
    EXPECT_NE(mask & 0x4u, 0u);   // ValidLoudness
    EXPECT_NE(mask & 0x80u, 0u);  // ValidStereo
    // No validity bit above bit 19 may be set.
    EXPECT_EQ(mask >> 20, 0u);

    EXPECT_EQ(readAt<std::int64_t>(s, 192), 96000);   // transport_start_sample
    // 200 × 512 = 102400 samples, and 102400 / 48000 ≈ 2.1333 s.
    EXPECT_EQ(readAt<std::uint64_t>(s, 752), 200u * 512u);   // sample_count
    EXPECT_EQ(readAt<std::int64_t>(s, 200), end) << "transport_end_sample = start + samples analysed";
    EXPECT_NEAR(readAt<float>(s, 760), 200.0 * 512.0 / 48000.0, 1e-4);   // duration_sec
    EXPECT_FLOAT_EQ(readAt<float>(s, 348), readAt<float>(s, 760));       // seconds_accumulated
    EXPECT_EQ(readAt<std::uint32_t>(s, 740), 2u);                          // num_channels
    EXPECT_NEAR(readAt<float>(s, 108), 20.0f * std::log10(0.5f), 0.05);   // sample_peak_db
    EXPECT_GT(readAt<float>(s, 664) + 0.01f, readAt<float>(s, 108));      // true peak >= sample peak
    EXPECT_GT(readAt<float>(s, 100), -30.0f);                              // integrated_lufs
    // The right channel is the left one scaled, so the correlation sits near 1.
    EXPECT_GT(readAt<float>(s, 148), 0.99f);                               // stereo_correlation
    EXPECT_EQ(readAt<float>(s, 336), 0.0f);                                // delay_time_ms

    // The capture-average ERB spectrum peaks in the band around 440 Hz.
    EXPECT_EQ(readAt<std::uint32_t>(s, 660), 1u);
    int loudestBand = 0;
    // Finds the loudest of the 34 capture-average bands, stored as floats from offset 524.
    for (int b = 1; b < 34; ++b)
        if (readAt<float>(s, 524 + 4 * static_cast<std::size_t>(b)) > readAt<float>(s, 524 + 4 * static_cast<std::size_t>(loudestBand)))
            loudestBand = b;
    EXPECT_EQ(loudestBand, 7);

    // ERB ring: one record per spectral frame, record r at 792 + (r mod 256) * 176.
    const std::uint64_t head = readAt<std::uint64_t>(s, 784);
    // One ring record is written per analyzer frame, so the head equals the analyzer's frame
    // count.
    EXPECT_EQ(head, static_cast<std::uint64_t>(channel->getAnalyzer().frameCount));
    ASSERT_GE(head, 20u);
    const unsigned char* record = s + 792;
    EXPECT_EQ(readAt<std::uint32_t>(record, 0) % 2u, 0u);
    EXPECT_EQ(readAt<std::int32_t>(record, 4), 1);                         // frameIndex
    // The first record is placed 8192 samples past the capture's start position.
    EXPECT_EQ(readAt<std::int64_t>(record, 8), 96000 + 8192);              // samplePosition
    EXPECT_EQ(readAt<std::uint64_t>(record, 16), channel->getOwnerId());
    EXPECT_EQ(readAt<std::uint64_t>(record, 24), 0u);                      // captureId
    EXPECT_EQ(readAt<std::uint32_t>(record, 32), 0u);                      // captureGeneration
    EXPECT_EQ(readAt<std::uint32_t>(record, 36), 0u);                      // era
    // In the first record, band 7 lies at least 20 dB above band 30.
    EXPECT_GT(readAt<float>(record, 40 + 4 * 7), readAt<float>(record, 40 + 4 * 30) + 20.0f);
}

TEST_F(ReaderChannelTest, EraCountsTransportJumpsMeasuredAgainstThePreviousBlock)
{
    struct Step
    {
        // The block's host position, its length, whether the transport plays, and the era expected
        // after the block.
        std::int64_t position;
        int frames;
        bool playing;
        std::uint32_t era;
    };
    // The block sizes vary as some hosts do; only real jumps count.
    const Step steps[] = {
        { 488, 512, true, 0 },
        { 1000, 256, true, 0 },    // 488 + 512
        { 1256, 1024, true, 0 },   // 1000 + 256: compared with the previous block's length
        { 2280, 64, true, 0 },
        { 2344 + 100, 1024, true, 0 },   // within the tolerance
        { 3468, 64, true, 0 },        // a long block followed by a short one
        { 4000, 64, true, 1 },        // a jump
        { 4064, 512, false, 1 },      // stop
        { 4064, 512, false, 1 },      // stopped: the position stands
        { 4064 + 200, 512, false, 2 },   // moved while stopped
        { 100, 512, true, 3 },           // back to the start
    };
    // Each block is compared with where the previous block ended. 2344 arriving as 2444 (off by
    // 100) is tolerated, and 2444 + 1024 = 3468 matches exactly. 4000 instead of 3532 is a jump,
    // so era 1. While stopped, the position may stand still; moving it by 200 gives era 2, and
    // going back to 100 gives era 3.
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.position);
        const StereoBlock block(step.frames);
        channel->analyzeAndWrite(block.planes, 2, block.frames(),
                                 step.playing ? playingAt(step.position) : stoppedAt(step.position));
        EXPECT_EQ(channel->getEra(), step.era);
        EXPECT_EQ(slot().era, step.era);
    }

    // A negative host position: no test, and no ERB frame is armed.
    const StereoBlock block(512);
    // A negative host position leaves the era alone and disarms the ERB publisher.
    channel->analyzeAndWrite(block.planes, 2, block.frames(), playingAt(-512));
    EXPECT_EQ(channel->getEra(), 3u);
    EXPECT_FALSE(channel->getErbPublisher().armed);
}

TEST_F(ReaderChannelTest, StoppedTransportRewritesTheSlotButFreezesCountersAndRing)
{
    const StereoBlock block(1024);
    // 60 blocks of 1024 from position 0 give a writeCounter of 60.
    std::int64_t position = play(block, 0, 60);
    const std::uint32_t counter = slot().writeCounter;
    const std::uint64_t lastWrite = slot().lastWriteMs;
    const std::uint64_t head = slot().erbHead;
    const std::uint64_t samples = slot().sample_count;
    ASSERT_EQ(counter, 60u);
    ASSERT_GT(head, 0u);

    for (int b = 0; b < 50; ++b)
    {
        const std::uint32_t seqBefore = slot().seq;
        fakeNowMs = fakeNowMs + 10.0;
        channel->analyzeAndWrite(block.planes, 2, block.frames(), stoppedAt(position));
        // Each write bumps seq twice, odd at its start and even at its end, so +2 per block.
        EXPECT_EQ(slot().seq, seqBefore + 2u) << "the slot is still rewritten";
    }
    EXPECT_EQ(slot().writeCounter, counter);
    EXPECT_EQ(slot().lastWriteMs, lastWrite);
    EXPECT_EQ(slot().erbHead, head);
    EXPECT_EQ(slot().sample_count, samples);
    EXPECT_EQ(slot().activeFlag, 1u);

    // A new capture generation while stopped: the capture restarts empty and
    // the counters read 0.
    seg::increment(channel->getSharedMemory().header().captureGeneration);
    channel->analyzeAndWrite(block.planes, 2, block.frames(), stoppedAt(position));
    EXPECT_EQ(slot().captureGeneration, 1u);
    EXPECT_EQ(slot().sample_count, 0u);
    EXPECT_EQ(slot().writeCounter, 0u);
    EXPECT_EQ(slot().lastWriteMs, 0u);
    EXPECT_EQ(slot().transport_start_sample, -1);

    position = play(block, position, 3);
    // The 0 read under the new generation is not the instance's count: 60 earlier blocks + 3 = 63.
    EXPECT_EQ(slot().writeCounter, 63u) << "the instance's counter runs on since prepare";
    EXPECT_EQ(slot().sample_count, 3u * 1024u);
    EXPECT_EQ(slot().captureGeneration, 1u);
    // The live snapshot's source id carries the slot index.
    EXPECT_EQ(channel->getAnalyzer().liveSnapshot.sourceId, "reader-slot-0");
}

TEST_F(ReaderChannelTest, HostWithoutPlayHeadCountsAsPlayingButArmsNoErbFrames)
{
    // The default TransportState reports no position. Blocks still count as written, but the start
    // stays -1 and each sink call is refused as not armed.
    const StereoBlock block(4096);
    for (int b = 0; b < 10; ++b)
        channel->analyzeAndWrite(block.planes, 2, block.frames(), TransportState {});
    EXPECT_EQ(slot().writeCounter, 10u);
    EXPECT_EQ(slot().sample_count, 10u * 4096u);
    EXPECT_EQ(slot().transport_start_sample, -1);
    EXPECT_EQ(slot().erbHead, 0u);
    EXPECT_GT(channel->getErbPublisher().refusedNotArmed, 0u);
    EXPECT_EQ(channel->getErbPublisher().published, 0u);
}

TEST_F(ReaderChannelTest, HeldWriterLockSkipsThePublication)
{
    const StereoBlock block(512);
    play(block, 0, 2);
    const std::uint32_t seqBefore = slot().seq;
    // The slot's writer lock is set as if held by someone else. Publications stop, but analysis
    // continues.
    seg::store(slot().writerLock, kLockMarker);
    play(block, 1024, 5);
    EXPECT_EQ(slot().seq, seqBefore);
    EXPECT_EQ(slot().writeCounter, 2u);
    seg::store(slot().writerLock, std::uint64_t { 0 });
    // 1024 + 5 × 512 = 3584. sample_count covers all 2 + 5 + 1 = 8 blocks, while writeCounter
    // counts only the 3 published ones.
    play(block, 3584, 1);
    EXPECT_EQ(slot().writeCounter, 3u) << "skipped blocks are not counted";
    EXPECT_EQ(slot().sample_count, 8u * 512u) << "but they were analysed";
}

TEST_F(ReaderChannelTest, AStuckLockWordIsTakenBackByTheSlotsOwner)
{
    // Whatever word holds the lock, once it has kept this instance's blocks out across a
    // whole timer tick the owner takes the lock back and publishes again.
    const StereoBlock block(512);
    // An arbitrary word, the marker and the channel's own id are all taken back in the same way.
    const std::uint64_t words[] = { 0xDEADBEEFull, kLockMarker, channel->getOwnerId() };
    std::int64_t position = 0;
    std::uint32_t recovered = 0;
    for (const std::uint64_t word : words)
    {
        SCOPED_TRACE(word);
        position = play(block, position, 1);
        const std::uint32_t written = slot().writeCounter;
        seg::store(slot().writerLock, word);

        // Recovery needs two facts: the same word seen at two ticks, and blocks kept out between
        // them. The first two ticks have no kept-out block.
        channel->heartbeatTick();           // first sight of the word
        channel->heartbeatTick();           // no block was kept out since: left alone
        EXPECT_EQ(seg::load(slot().writerLock), word);
        position = play(block, position, 3);
        EXPECT_EQ(slot().writeCounter, written) << "publishing is frozen while the word holds the lock";
        // Three blocks were kept out since the last tick while the same word stood, so this tick
        // clears the lock and counts a recovery.
        channel->heartbeatTick();
        EXPECT_EQ(seg::load(slot().writerLock), 0u);
        EXPECT_EQ(channel->getRecoveredWriterLocks(), ++recovered);

        position = play(block, position, 1);
        EXPECT_EQ(slot().writeCounter, written + 1u);
    }

    // A lock that changes hands between ticks is somebody's short write, never stuck.
    seg::store(slot().writerLock, std::uint64_t { 0x1111 });
    channel->heartbeatTick();
    position = play(block, position, 2);
    seg::store(slot().writerLock, std::uint64_t { 0x2222 });
    channel->heartbeatTick();
    EXPECT_EQ(seg::load(slot().writerLock), 0x2222ull);
    EXPECT_EQ(channel->getRecoveredWriterLocks(), recovered);
    // Cleared so the channel is not left locked out of its slot.
    seg::store(slot().writerLock, std::uint64_t { 0 });
}

TEST_F(ReaderChannelTest, AnOddSequenceWordLeftByAnotherWriterIsMadeEvenByTheNextWrite)
{
    const StereoBlock block(512);
    play(block, 0, 2);
    ChannelSnapshot copy;
    ASSERT_TRUE(readSlotConsistent(slot(), copy));
    // A single increment leaves seq odd, so readSlotConsistent refuses every copy.
    seg::increment(slot().seq);   // a writer that died between its two increments
    EXPECT_FALSE(readSlotConsistent(slot(), copy)) << "readers are kept out";
    // The next write brings seq back to even. Its counter is 3 after 2 + 1 blocks.
    play(block, 1024, 1);
    EXPECT_EQ(slot().seq & 1u, 0u);
    ASSERT_TRUE(readSlotConsistent(slot(), copy));
    EXPECT_EQ(copy.writeCounter, 3u);
}

TEST_F(ReaderChannelTest, NamesArePublishedWholeOrCutAtACharacterBoundary)
{
    const StereoBlock block(256);
    struct Case
    {
        std::string name;
        std::string published;
    };
    // 70 bytes; at most 63 are published.
    const std::string longAscii(70, 'a');
    std::string umlauts;
    for (int i = 0; i < 40; ++i)
        umlauts += "\xC3\xA4";   // ä, 2 bytes each: 80 bytes
    const Case cases[] = {
        { "Kick", "Kick" },
        { std::string(63, 'x'), std::string(63, 'x') },
        { longAscii, longAscii.substr(0, 63) },
        { umlauts, umlauts.substr(0, 62) },   // never half a character
    };
    std::uint32_t index = slot().nameIndex;
    std::int64_t position = 0;
    for (const Case& c : cases)
    {
        channel->setChannelName(c.name);
        EXPECT_EQ(channel->getChannelName(), c.name);
        position = play(block, position, 1);
        // Every write flips nameIndex, so the two name buffers alternate.
        EXPECT_NE(slot().nameIndex, index) << "every write flips the name buffer";
        index = slot().nameIndex;
        EXPECT_EQ(std::string(slot().name), c.published);
        EXPECT_EQ(std::string(slot().nameBuffers[index]), c.published);
        char viaReader[kNameCapacity];
        // readPublishedName returns the byte length of the name it copied.
        EXPECT_EQ(seg::readPublishedName(slot(), viaReader), static_cast<int>(c.published.size()));
        EXPECT_EQ(std::string(viaReader), c.published);
    }
}

// A host's track name is published as its bytes are; what reaches those who read the slot (the
// consistent copy and the published name, both ways the main plug-in reads a name) is a name of
// strict UTF-8 without a control character, or no name at all.
TEST_F(ReaderChannelTest, ANameWithAControlCharacterOrBrokenUtf8ReachesNoReaderOfTheSlot)
{
    const StereoBlock block(256);
    struct Case
    {
        const char* what;
        std::string name;
        bool kept;
    };
    // The valid cases sit at the edges of the control ranges. The rejected ones cover C0 controls,
    // DEL, C1 controls (encoded, as a lone byte, or in overlong forms), a surrogate, and a
    // truncated sequence.
    const Case cases[] = {
        { "a space, the first character after the C0 controls", "Kick 1", true },
        { "'~', the last before DEL", "Kick~", true },
        { "U+00A0, the first after the C1 controls", "Kick\xC2\xA0" "1", true },
        { "letters, a sign and an emoji of two to four bytes", "B\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x8E\xB8", true },
        { "U+0001", "Kick\x01", false },
        { "a tab", "Kick\t1", false },
        { "a line feed", "Kick\n1", false },
        { "ESC starting a terminal sequence", "\x1B[31mKick", false },
        { "U+001F, the last C0 control", "Kick\x1F", false },
        { "DEL", "Kick\x7F", false },
        { "U+0080, the first C1 control", "Kick\xC2\x80", false },
        { "U+0085, next line", "Kick\xC2\x85" "1", false },
        { "U+009B, the terminal's one-character CSI", "\xC2\x9B" "31mKick", false },
        { "U+009F, the last C1 control", "Kick\xC2\x9F", false },
        { "a C1 byte alone", "Kick\x85", false },
        { "U+0085 in a longer form", "Kick\xE0\x82\x85", false },
        { "ESC in a longer form", "\xC0\x9B" "31mKick", false },
        { "a surrogate", "Kick\xED\xA0\x80", false },
        { "a character cut short", "Kick\xE2\x82", false },
    };
    std::int64_t position = 0;
    for (const Case& c : cases)
    {
        channel->setChannelName(c.name);
        position = play(block, position, 1);
        // The raw slot name always holds the host's bytes unchanged.
        ASSERT_EQ(std::string(slot().name), c.name) << c.what << ": published as it is";
        // A rejected name reaches both readers as an empty string.
        const std::string shown = c.kept ? c.name : std::string();
        ChannelSnapshot copy;
        ASSERT_TRUE(readSlotConsistent(slot(), copy));
        EXPECT_EQ(std::string(copy.name), shown) << c.what;
        char published[kNameCapacity];
        EXPECT_EQ(readAcceptedPublishedName(slot(), published), shown.size()) << c.what;
        EXPECT_EQ(std::string(published), shown) << c.what;
    }
}

TEST_F(ReaderChannelTest, FieldsWithoutValidityCarryTheirNotValidValues)
{
    // Digital silence: levels are measured but nothing else becomes valid.
    const StereoBlock silence(4800, 0.0f);
    // 20 blocks of 4800 zero samples, 2 s of digital silence.
    play(silence, 0, 20);
    const std::uint64_t mask = slot().validityMask;
    EXPECT_NE(mask & 0x1u, 0u);
    EXPECT_EQ(mask & 0x4u, 0u);
    // -120 dB stands for "not valid" in each loudness, peak and ERB band field.
    EXPECT_EQ(slot().momentary_lufs, -120.0f);
    EXPECT_EQ(slot().integrated_lufs, -120.0f);
    EXPECT_EQ(slot().short_term_lufs, -120.0f);
    EXPECT_EQ(slot().sample_peak_db, -120.0f);
    EXPECT_EQ(slot().thd_percent, 0.0f);
    EXPECT_EQ(slot().odd_even_ratio, 1.0f);
    EXPECT_EQ(slot().pitch_hz, 0.0f);
    EXPECT_EQ(slot().lra, 0.0f);
    EXPECT_EQ(slot().wetness_valid, 0u);
    EXPECT_EQ(slot().erbValid, 0u);
    for (float level : slot().erb_band_db)
        EXPECT_EQ(level, -120.0f);
    EXPECT_EQ(slot().erbHead, 0u) << "frames below the gate are not analysed";
    EXPECT_FLOAT_EQ(channel->getMeterLoudness(), -120.0f) << "the momentary value while loudness is not valid";
}

TEST_F(ReaderChannelTest, ErbSinkFillsTheRingWhichWrapsAfter256Records)
{
    // Publisher fields are filled by hand, bypassing the channel, to feed 300 frames straight into
    // slot 0.
    nemro::v14::ErbPublisher publisher;
    publisher.segment = &channel->getSharedMemory();
    publisher.slot = 0;
    publisher.ownerId = channel->getOwnerId();
    publisher.captureGeneration = 3;
    publisher.era = 2;
    publisher.transportPosition = 10000;   // the block's host position
    publisher.samplesAnalysed = 4000;      // analyzer samples before the block
    publisher.armed = true;

    float bands[kErbBands];
    for (int frame = 1; frame <= 300; ++frame)
    {
        std::fill(std::begin(bands), std::end(bands), static_cast<float>(frame));
        // The sink maps the analyzer position to the host position as transportPosition +
        // (position - samplesAnalysed). For frame 300 that is 10000 + (34000 - 4000) = 40000.
        nemro::v14::ErbPublisher::sink(&publisher, bands, kErbBands, frame, 4000 + frame * 100);
    }
    EXPECT_EQ(publisher.published, 300u);
    const std::uint64_t head = slot().erbHead;
    ASSERT_EQ(head, 300u);

    ErbRecord record {};
    ASSERT_EQ(seg::readErbRecord(slot(), head - 1, record), seg::ErbReadResult::Ok);
    EXPECT_EQ(record.frameIndex, 300);
    EXPECT_EQ(record.samplePosition, 10000 + 300 * 100) << "host position just after the frame";
    EXPECT_EQ(record.ownerId, channel->getOwnerId());
    EXPECT_EQ(record.captureGeneration, 3u);
    EXPECT_EQ(record.era, 2u);
    EXPECT_EQ(record.bandDb[33], 300.0f);
    EXPECT_EQ(record.seq % 2u, 0u);
    // Records 0..299 hold frames 1..300 and record r sits at ring position r mod 256, so position
    // 0 holds record 256, which is frame 257.
    EXPECT_EQ(slot().erbRing[0].frameIndex, 257) << "record 256 sits at ring position 0";
    // head - 256 = 44 is the oldest record still held, head - 257 has been overwritten, and head
    // itself is not yet written.
    EXPECT_EQ(seg::readErbRecord(slot(), head - 256, record), seg::ErbReadResult::Ok);
    EXPECT_EQ(seg::readErbRecord(slot(), head - 257, record), seg::ErbReadResult::Overwritten);
    EXPECT_EQ(seg::readErbRecord(slot(), head, record), seg::ErbReadResult::NotYetWritten);

    // Refusals are counted and leave the ring alone.
    nemro::v14::ErbPublisher::sink(&publisher, bands, kErbBands - 1, 301, 0);
    publisher.slot = kNumSlots;
    nemro::v14::ErbPublisher::sink(&publisher, bands, kErbBands, 301, 0);
    publisher.slot = 0;
    nemro::v14::ErbPublisher::sink(&publisher, nullptr, kErbBands, 301, 0);
    publisher.armed = false;
    nemro::v14::ErbPublisher::sink(&publisher, bands, kErbBands, 301, 0);
    nemro::v14::ErbPublisher::sink(nullptr, bands, kErbBands, 301, 0);
    EXPECT_EQ(publisher.refusedNoSlot, 3u);
    EXPECT_EQ(publisher.refusedNotArmed, 1u);
    EXPECT_EQ(slot().erbHead, 300u);
}

TEST(ReaderChannelEdges, NothingIsAnalysedOrPublishedWithoutRateOrSegment)
{
    const StereoBlock block(512);
    {
        ScopedSegmentName name;
        ReaderChannel::Options options;
        options.segmentName = name.get();
        ReaderChannel channel(options);
        // With a rate of 0 the analyzer is still prepared, at 48000, yet the block is neither fed
        // nor published.
        channel.prepare(0.0);
        EXPECT_TRUE(channel.getAnalyzer().isPrepared());
        EXPECT_EQ(channel.getAnalyzer().fs, 48000.0);
        channel.analyzeAndWrite(block.planes, 2, block.frames(), playingAt(0));
        EXPECT_EQ(channel.getSharedMemory().slot(0).seq, 0u);
        EXPECT_EQ(channel.getAnalyzer().samplesFed, 0);
    }
    {
        ScopedSegmentName name;
        // A segment already created by the helper with this argument is not mapped by the channel.
        // The channel holds no slot, and a heartbeat does not map it later.
        ASSERT_TRUE(createRawSegment(name.get(), kSegmentSize, 17));
        ReaderChannel::Options options;
        options.segmentName = name.get();
        ReaderChannel channel(options);
        EXPECT_FALSE(channel.getSharedMemory().isMapped());
        EXPECT_EQ(channel.getSlotIndex(), -1);
        channel.prepare(48000.0);
        channel.analyzeAndWrite(block.planes, 2, block.frames(), playingAt(0));
        EXPECT_EQ(channel.getAnalyzer().samplesFed, 0);
        channel.heartbeatTick();
        EXPECT_FALSE(channel.getSharedMemory().isMapped());
    }
}

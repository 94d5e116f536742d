/*
 * Checks describeReaderStatus, which turns a ReaderStatusInput into the texts of the editor card.
 * The input covers the mapped segment, slot index, meter values, open failure and what was mended
 * while opening. Also checks countAbandonedSlots, which counts owned slots whose lease looks
 * abandoned. The tests build a zeroed SegmentLayout on the heap and set each slot's owner and
 * heartbeat through seg::store.
 */
#include "reader/ReaderStatus.h"
#include "reader/SegmentAccess.h"

#include <gtest/gtest.h>

#include <memory>

using namespace nemro::reader;

namespace
{
constexpr double kNow = 5.0e6;

// Every field starts at zero, so every slot is free and has no heartbeat until own sets one.
std::unique_ptr<SegmentLayout> emptySegment()
{
    auto segment = std::make_unique<SegmentLayout>();
    std::memset(static_cast<void*>(segment.get()), 0, sizeof(SegmentLayout));
    return segment;
}

void own(SegmentLayout& segment, int slot, std::uint64_t owner, std::uint64_t heartbeat)
{
    seg::store(segment.slots[slot].ownerId, owner);
    seg::store(segment.slots[slot].heartbeatMs, heartbeat);
}
} // namespace

TEST(EditorStatus, ConnectedCardShowsSlotMetersAndTheFirstGuidance)
{
    auto segment = emptySegment();
    ReaderStatusInput input;
    input.segment = segment.get();
    input.slotIndex = 4;
    input.channelName = "Kick";
    input.meterLoudness = -14.26f;
    input.meterPeak = -0.04f;
    const ReaderStatusTexts texts = describeReaderStatus(input);
    EXPECT_TRUE(texts.connected);
    EXPECT_EQ(texts.title, "NEMRO READER");
    EXPECT_EQ(texts.status, "Connected");
    EXPECT_EQ(texts.channel, "Kick");
    // The zero-based slot index is shown one-based, so index 4 reads as slot 5.
    EXPECT_EQ(texts.slot, "Sending on slot 5");
    // Meters print with one decimal: -14.26 becomes -14.3, and -0.04 becomes -0.0.
    EXPECT_EQ(texts.level, "-14.3 LUFS");
    EXPECT_EQ(texts.peak, "-0.0 dBFS");
    EXPECT_EQ(texts.guidance, "Leave this here. Your channel now appears in the Stems list of NEMRO on your master bus.");

    // Before the first block both meters read their floor.
    input.meterLoudness = -70.0f;
    input.meterPeak = -70.0f;
    EXPECT_EQ(describeReaderStatus(input).level, "-70.0 LUFS");
    EXPECT_EQ(describeReaderStatus(input).peak, "-70.0 dBFS");
}

TEST(EditorStatus, NotConnectedNamesOneOfThreeReasons)
{
    ReaderStatusInput input;
    input.channelName = "Channel 1";
    input.nowMs = kNow;

    // Without a segment, the card falls back to the first reason and shows no meter values.
    const ReaderStatusTexts unmapped = describeReaderStatus(input);
    EXPECT_FALSE(unmapped.connected);
    EXPECT_EQ(unmapped.status, "Not connected");
    EXPECT_EQ(unmapped.slot, "Shared memory unavailable");
    EXPECT_EQ(unmapped.level, "n/a");
    EXPECT_EQ(unmapped.peak, "n/a");
    EXPECT_EQ(unmapped.guidance, "Open NEMRO on your master bus, then reload this plugin.");

    // A slot index without a mapping is not a connection either.
    input.slotIndex = 3;
    EXPECT_FALSE(describeReaderStatus(input).connected);
    input.slotIndex = -1;

    auto segment = emptySegment();
    input.segment = segment.get();
    // Every slot is owned, with a lease only 400 ms old. None is free and none looks abandoned, so
    // the card asks to close a Reader.
    for (int i = 0; i < kNumSlots; ++i)
        own(*segment, i, 100u + static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(kNow) - 400u);
    EXPECT_EQ(describeReaderStatus(input).slot, "No free slot. Close another Reader.");

    // Three leases 10001 ms old and one of exactly 10000 ms: three look abandoned.
    for (int i = 0; i < 3; ++i)
        own(*segment, i, 1u, static_cast<std::uint64_t>(kNow) - 10001u);
    own(*segment, 3, 1u, static_cast<std::uint64_t>(kNow) - 10000u);
    EXPECT_EQ(describeReaderStatus(input).slot, "3 slot(s) look abandoned. Save, close and reopen the project.");
}

TEST(EditorStatus, AbandonedCountsOnlyOwnedSlotsWithAnOldLease)
{
    auto segment = emptySegment();
    // Slots that are free, have a heartbeat of zero, have a heartbeat up to 3000 ms ahead or have
    // a lease of exactly 10000 ms do not count. A heartbeat of 1, a lease of 20000 ms and one 3001
    // ms ahead each do, which gives 3.
    own(*segment, 0, 7u, 0u);                                                  // owned, never renewed
    own(*segment, 1, 0u, 1u);                                                  // free, old heartbeat
    own(*segment, 2, 7u, static_cast<std::uint64_t>(kNow) + 3000u);            // ahead, within the live window
    own(*segment, 3, 7u, static_cast<std::uint64_t>(kNow) - 10000u);           // exactly the limit
    EXPECT_EQ(countAbandonedSlots(*segment, kNow), 0);
    own(*segment, 4, 7u, 1u);
    own(*segment, 31, 9u, static_cast<std::uint64_t>(kNow) - 20000u);
    own(*segment, 30, 9u, static_cast<std::uint64_t>(kNow) + 3001u);           // ahead beyond it: forged
    EXPECT_EQ(countAbandonedSlots(*segment, kNow), 3);
}

TEST(EditorStatus, SaysWhyTheSegmentIsUnusableAndWhatWasMended)
{
    using Failure = NemroSharedMemory::OpenFailure;
    const std::string rejoin = "Open NEMRO on your master bus, then reload this plugin.";
    const std::string hostile = "Another program holds NEMRO's shared memory. Restarting the computer clears it.";
    struct Case
    {
        Failure failure;
        std::string slot;
        std::string guidance;
    };
    // Failures that opening NEMRO again can cure get the rejoin guidance. An owner or permissions
    // on the segment that the Reader cannot change get the restart guidance.
    const Case cases[] = {
        { Failure::OpenFailed, "Shared memory unavailable", rejoin },
        { Failure::WrongVersion, "Shared memory of another version", rejoin },
        { Failure::TooSmall, "Shared memory of another version", rejoin },
        { Failure::ForeignOwner, "Shared memory belongs to another user", hostile },
        { Failure::Untrusted, "Shared memory open to other users", hostile },
    };
    for (const Case& c : cases)
    {
        ReaderStatusInput input;
        input.openFailure = c.failure;
        const ReaderStatusTexts texts = describeReaderStatus(input);
        EXPECT_FALSE(texts.connected);
        EXPECT_EQ(texts.slot, c.slot);
        EXPECT_EQ(texts.guidance, c.guidance);
    }

    // Connected after mending something: the guidance says what was done, the lock first.
    auto segment = emptySegment();
    ReaderStatusInput input;
    input.segment = segment.get();
    input.slotIndex = 0;
    input.replacedUntrustedSegment = true;
    EXPECT_EQ(describeReaderStatus(input).guidance,
              "Shared memory that other users could write was replaced with a private one.");
    // With both mending flags set, the recovered lock is what the guidance reports.
    input.recoveredWriterLocks = 1;
    EXPECT_EQ(describeReaderStatus(input).guidance,
              "Another program had blocked this slot. The Reader took it back and sends again.");
    EXPECT_EQ(describeReaderStatus(input).status, "Connected");
}

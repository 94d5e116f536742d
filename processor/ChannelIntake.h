#pragma once

// NEMRO's reading side of the channel segment: the lazy read-only reopening,
// the live test, a channel chip's state, the count of live Readers, a
// channel's ReaderSnapshot and its display name. Works on a segment handle and
// a clock only, so it needs no processor; NemroAudioProcessor holds one on its
// own handle and forwards its channel queries to it.
//
// Nothing here writes the segment, apart from bumpSegmentCaptureGeneration,
// the one word NEMRO ever changes.

#include "processor/ReaderSnapshot.h"
#include "reader/NemroSharedMemory.h"
#include "reader/SlotSnapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <string>

using ChannelSnapshot = nemro::reader::ChannelSnapshot;

class ChannelIntake
{
public:
    /** Milliseconds of the monotonic clock the Readers stamp their heartbeats with. */
    using Clock = double (*)();

    explicit ChannelIntake(nemro::reader::NemroSharedMemory& memory);

    /** Tests replace the clock to place "now" exactly. */
    void setClock(Clock newClock) noexcept { clock = newClock != nullptr ? newClock : defaultClock(); }
    double now() const noexcept { return clock(); }
    static Clock defaultClock() noexcept;

    /** Opens the segment read-only when it is not mapped (one opener at a time). */
    void open() const;

    /** The live test: mapped, slot 0..31, activeFlag, ownerId and heartbeat set,
        0 <= now - heartbeat <= 3000 ms. Reopens while unmapped. */
    bool isReaderActive(int slot) const;

    /** 0 not in use, 1 live, 2 owner present but lease stale while it played
        within the last 30 s (or never played since its claim). */
    int getReaderSlotState(int slot) const;

    /** Live Readers, 0..32. */
    int countExternalReaders() const;

    /** The sanitised figures of a live Reader slot, for the evidence path: never
        anything but a Reader's own slot. False (out untouched) when the slot is
        not live or no consistent copy was made. */
    bool readReaderSlot(int slot, ReaderSnapshot& out, std::uint32_t* seqOut = nullptr) const;

    /** The consistent, sanitised copy of slot 0..31 that every channel read is made from,
        with the even sequence word it ended with; no live test (callers make it first).
        Reopens while unmapped. False for another slot, while unmapped or after 4 torn
        attempts (out must not be used then). */
    bool readSlotCopy(int slot, ChannelSnapshot& out, std::uint32_t* seqOut = nullptr) const;

    /** The slot's words read straight from the mapping (reopened first when lost); false
        while unmapped or for another slot. */
    bool readSlotWords(int slot, nemro::reader::SlotLiveWords& out) const;

    /** The slot's current published name as UTF-8, when acceptable (see acceptName); empty
        while unmapped, for another slot or when its active flag is clear. */
    std::string publishedName(int slot) const;

    /** readReaderSlot as a value: default (valid false, empty name) when it fails. */
    ReaderSnapshot getReaderSlotSnapshot(int slot) const;

    /** The slot's name when a consistent copy has one, whether live or not,
        else "Ch " and slot + 1. Does not reopen. */
    juce::String slotName(int slot) const;

    /** The ReaderSnapshot fields of a (sanitised) slot copy; the name is left empty. */
    static ReaderSnapshot toReaderSnapshot(const ChannelSnapshot& snapshot);

    nemro::reader::NemroSharedMemory& memory() const noexcept { return shm; }

private:
    bool liveAt(int slot, double nowMs) const;

    nemro::reader::NemroSharedMemory& shm;
    Clock clock;
    mutable std::mutex openLock;
};

/** Why a capture-generation bump did not reach the segment. */
enum class SegmentBumpResult
{
    Bumped,
    NoSegment,      // no object of that name
    NotOurs,        // another user's object, or writable by others
    TooSmall,       // not sized (yet) to the segment's size
    MapFailed,
    WrongVersion    // not a version-18 segment: left untouched
};

/** Raises the segment header's capture generation by exactly 1 through a
    short-lived read-write mapping, after the same owner, size and version
    checks every opener makes. `newValue` receives the value after the
    increment when it succeeded. */
SegmentBumpResult bumpSegmentCaptureGeneration(const std::string& segmentName, std::uint32_t* newValue = nullptr);

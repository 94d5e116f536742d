#pragma once

// What the Reader's status card says: connected or not, the slot it sends on
// or why it has none, the two meters and one line of guidance. Plain data, so
// that the card's wording is decided (and tested) apart from its drawing.

#include "reader/NemroSharedMemory.h"
#include "reader/SharedMemoryLayout.h"

#include <cstdint>
#include <string>

namespace nemro::reader
{

/** Slots of a mapped segment that look abandoned at `nowMs`: owned, with a lease
    (heartbeat not 0) that counts as stale (isLeaseStale). */
int countAbandonedSlots(const SegmentLayout& segment, double nowMs) noexcept;

struct ReaderStatusInput
{
    const SegmentLayout* segment = nullptr;   // the mapping, or null while unmapped
    int slotIndex = -1;
    std::string channelName;
    float meterLoudness = -70.0f;
    float meterPeak = -70.0f;
    double nowMs = 0.0;   // read once per repaint, only used without a slot
    // Why the last open left the segment unmapped.
    NemroSharedMemory::OpenFailure openFailure = NemroSharedMemory::OpenFailure::None;
    bool replacedUntrustedSegment = false;   // a segment others could write was replaced
    std::uint32_t recoveredWriterLocks = 0;  // times the slot's writer lock was taken back
};

struct ReaderStatusTexts
{
    bool connected = false;
    std::string title;
    std::string status;
    std::string channel;
    std::string slot;     // drawn in the warning colour when not connected
    std::string level;
    std::string peak;
    std::string guidance;  // or, after something hostile was mended, what was done
};

ReaderStatusTexts describeReaderStatus(const ReaderStatusInput& input);

} // namespace nemro::reader

/*
 * Turns one ReaderStatusInput snapshot into the status card's texts without touching the segment
 * beyond reading owner and heartbeat words. The card counts as connected only when a segment is
 * mapped and a slot index is held; then both meters are shown to one decimal and one guidance line
 * is picked by priority. Otherwise the slot line carries the reason: the open failure when nothing
 * is mapped, or a count of abandoned slots, judged by countAbandonedSlots, when mapped but
 * slotless.
 */
#include "reader/ReaderStatus.h"

#include "reader/SegmentAccess.h"
#include "reader/SlotOwnership.h"

#include <cstdio>

namespace nemro::reader
{

namespace
{
std::string oneDecimal(float value, const char* unit)
{
    // 48 bytes is ample for one float and a short unit; snprintf truncates rather than overruns.
    // Example: -14.26f with " LUFS" gives "-14.3 LUFS".
    char text[48];
    std::snprintf(text, sizeof(text), "%.1f%s", static_cast<double>(value), unit);
    return text;
}
} // namespace

int countAbandonedSlots(const SegmentLayout& segment, double nowMs) noexcept
{
    int count = 0;
    for (const ChannelSlot& slot : segment.slots)
    {
        // Acquire loads through seg::load, since other processes write these words without any
        // lock.
        const std::uint64_t owner = seg::load(slot.ownerId);
        const std::uint64_t heartbeat = seg::load(slot.heartbeatMs);
        // Owner 0 is a free slot and heartbeat 0 means no lease was ever written, so neither
        // counts, however old.
        if (owner != 0 && heartbeat != 0 && isLeaseStale(nowMs, static_cast<double>(heartbeat)))
            ++count;
    }
    return count;
}

namespace
{
std::string unmappedReason(NemroSharedMemory::OpenFailure failure)
{
    using Failure = NemroSharedMemory::OpenFailure;
    switch (failure)
    {
        case Failure::ForeignOwner: return "Shared memory belongs to another user";
        case Failure::Untrusted: return "Shared memory open to other users";
        // Both a version mismatch and a segment smaller than expected read as another version.
        case Failure::WrongVersion:
        case Failure::TooSmall: return "Shared memory of another version";
        default: return "Shared memory unavailable";
    }
}
} // namespace

ReaderStatusTexts describeReaderStatus(const ReaderStatusInput& input)
{
    ReaderStatusTexts texts;
    // A mapped segment without a slot index is still "Not connected"; that case is what the else
    // branch below explains.
    texts.connected = input.segment != nullptr && input.slotIndex >= 0;
    texts.title = "NEMRO READER";
    texts.channel = input.channelName;
    if (texts.connected)
    {
        texts.status = "Connected";
        // Slot indices are 0-based, the card shows them 1-based: index 0 reads "slot 1".
        texts.slot = "Sending on slot " + std::to_string(input.slotIndex + 1);
        texts.level = oneDecimal(input.meterLoudness, " LUFS");
        texts.peak = oneDecimal(input.meterPeak, " dBFS");
        // Recovered writer locks take priority over the replaced-segment notice, which takes
        // priority over the default line.
        if (input.recoveredWriterLocks > 0)
            texts.guidance = "Another program had blocked this slot. The Reader took it back and sends again.";
        else if (input.replacedUntrustedSegment)
            texts.guidance = "Shared memory that other users could write was replaced with a private one.";
        else
            texts.guidance = "Leave this here. Your channel now appears in the Stems list of NEMRO on your master bus.";
        return texts;
    }

    texts.status = "Not connected";
    texts.guidance = "Open NEMRO on your master bus, then reload this plugin.";
    if (input.segment == nullptr)
    {
        using Failure = NemroSharedMemory::OpenFailure;
        // With nothing mapped, the slot line holds the reason the open failed instead of a slot.
        texts.slot = unmappedReason(input.openFailure);
        if (input.openFailure == Failure::ForeignOwner || input.openFailure == Failure::Untrusted)
            texts.guidance = "Another program holds NEMRO's shared memory. Restarting the computer clears it.";
    }
    else
    {
        // nowMs is read only here, where stale leases are counted.
        const int abandoned = countAbandonedSlots(*input.segment, input.nowMs);
        texts.slot = abandoned > 0
                         ? std::to_string(abandoned) + " slot(s) look abandoned. Save, close and reopen the project."
                         : "No free slot. Close another Reader.";
    }
    // Meters mean nothing without a slot, so both show "n/a".
    texts.level = "n/a";
    texts.peak = "n/a";
    return texts;
}

} // namespace nemro::reader

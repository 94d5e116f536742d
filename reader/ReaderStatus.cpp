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
        const std::uint64_t owner = seg::load(slot.ownerId);
        const std::uint64_t heartbeat = seg::load(slot.heartbeatMs);
        if (owner != 0 && heartbeat != 0 && nowMs - static_cast<double>(heartbeat) > kStaleLeaseMs)
            ++count;
    }
    return count;
}

ReaderStatusTexts describeReaderStatus(const ReaderStatusInput& input)
{
    ReaderStatusTexts texts;
    texts.connected = input.segment != nullptr && input.slotIndex >= 0;
    texts.title = "NEMRO READER";
    texts.channel = input.channelName;
    if (texts.connected)
    {
        texts.status = "Connected";
        texts.slot = "Sending on slot " + std::to_string(input.slotIndex + 1);
        texts.level = oneDecimal(input.meterLoudness, " LUFS");
        texts.peak = oneDecimal(input.meterPeak, " dBFS");
        texts.guidance = "Leave this here. Your channel now appears in the Stems list of NEMRO on your master bus.";
        return texts;
    }

    texts.status = "Not connected";
    if (input.segment == nullptr)
    {
        texts.slot = "Shared memory unavailable";
    }
    else
    {
        const int abandoned = countAbandonedSlots(*input.segment, input.nowMs);
        texts.slot = abandoned > 0
                         ? std::to_string(abandoned) + " slot(s) look abandoned. Save, close and reopen the project."
                         : "No free slot. Close another Reader.";
    }
    texts.level = "n/a";
    texts.peak = "n/a";
    texts.guidance = "Open NEMRO on your master bus, then reload this plugin.";
    return texts;
}

} // namespace nemro::reader

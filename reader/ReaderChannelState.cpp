// The parts of a Reader instance that the host's saved state, the host's track
// name and the runtime probe reach: names from their three sources, the move
// back into a saved slot, and the probe values handed from the audio thread.

#include "reader/ChannelName.h"
#include "reader/ReaderChannel.h"
#include "reader/SegmentAccess.h"

namespace nemro::reader
{

namespace
{
constexpr std::size_t kMaxNameCharacters = 63;
}

void ReaderChannel::renameAfterClaim(const SlotOwnership::AssignResult& result)
{
    if (!result.wonOnFirstPass || result.slot < 0)
        return;
    const std::string name = "Channel " + std::to_string(result.slot + 1);
    // Checked under the lock, so a track name reported meanwhile is never overwritten.
    std::lock_guard<std::recursive_mutex> lock(nameLock);
    if (!nameFromHost.load())
        storeNameLocked(name);
}

void ReaderChannel::setHostTrackName(const std::string& name)
{
    if (name.empty())
        return;
    std::lock_guard<std::recursive_mutex> lock(nameLock);
    storeNameLocked(utf8FirstCharacters(name, kMaxNameCharacters));
    nameFromHost.store(true);
}

void ReaderChannel::restoreName(const std::string& name)
{
    const std::string restored = name.empty() ? std::string("Channel") : utf8FirstCharacters(name, kMaxNameCharacters);
    std::lock_guard<std::recursive_mutex> lock(nameLock);
    if (!nameFromHost.load())
        storeNameLocked(restored);
}

SlotOwnership::MoveResult ReaderChannel::restoreSlot(int savedSlot)
{
    const SlotOwnership::MoveResult result = ownership.moveTo(savedSlot);
    if (result.moved)
        captureResetRequested.store(true, std::memory_order_release);
    return result;
}

std::uint64_t ReaderChannel::heldErbHead() const noexcept
{
    const int slot = ownership.getSlotIndex();
    const SegmentLayout* segment = sharedMemory.segment();
    if (segment == nullptr || slot < 0 || slot >= kNumSlots)
        return 0;
    return seg::load(segment->slots[slot].erbHead);
}

ProbeSnapshot ReaderChannel::probeSnapshot()
{
    ProbeSnapshot fresh;
    if (probeHandOff.load(fresh))
        lastProbe = fresh;   // a copy that overlapped a block keeps the previous line's values
    ProbeSnapshot result = lastProbe;
    result.writeIndex = heldErbHead();
    return result;
}

} // namespace nemro::reader

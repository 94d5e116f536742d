// Moving an instance into a given slot: the state restore's way back into the
// slot a project saved, so that a channel keeps its slot number (and NEMRO's
// chip number) each time the project is opened.

#include "reader/SegmentAccess.h"
#include "reader/SlotOwnership.h"

#include <chrono>
#include <thread>

namespace nemro::reader
{

SlotOwnership::MoveResult SlotOwnership::moveTo(int target)
{
    MoveResult result;
    result.previous = slotIndex.load(std::memory_order_acquire);
    SegmentLayout* segment = memory.segment();
    if (target < 0 || target >= kNumSlots || target == result.previous || segment == nullptr || !memory.isWritable()
        || ownerId == kFreeOwner || ownerId == kLockMarker)
        return result;
    if (!tryEnterClaim())
        return result;

    result.previous = slotIndex.load(std::memory_order_acquire);
    ChannelSlot& slot = segment->slots[target];
    if (target == result.previous || !seg::compareAndSwap(slot.ownerId, kFreeOwner, ownerId))
    {
        leaveClaim();
        return result;
    }
    seg::store(slot.heartbeatMs, std::uint64_t { 0 });
    seg::store(slot.activeFlag, 0u);
    seg::store(slot.writeCounter, 0u);
    seg::store(slot.lastWriteMs, std::uint64_t { 0 });
    slotIndex.store(target, std::memory_order_release);
    const double nowMs = clock();
    if (seg::load(slot.ownerId) == ownerId)
        seg::store(slot.heartbeatMs, toSlotMs(nowMs));
    result.moved = true;
    leaveClaim();

    // The audio thread may be finishing a write into the old slot (it read the
    // slot index before the move); such a write lasts microseconds, so try again
    // briefly rather than leave the old slot to age out.
    for (int attempt = 0; attempt < 50 && result.previous >= 0 && result.previous < kNumSlots; ++attempt)
    {
        result.released = releaseIndex(result.previous);
        if (result.released || !holds(result.previous))
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Still ours after that (a preempted audio thread holds its writer lock): the next
    // heartbeat gives it up, instead of the instance holding two slots until it ages out.
    if (!result.released && holds(result.previous))
        pendingRelease.store(result.previous, std::memory_order_release);
    return result;
}

bool SlotOwnership::releaseIndex(int index) noexcept
{
    SegmentLayout* segment = memory.segment();
    if (index < 0 || index >= kNumSlots || segment == nullptr || !memory.isWritable() || ownerId == kFreeOwner)
        return false;
    ChannelSlot& slot = segment->slots[index];
    if (!seg::compareAndSwap(slot.writerLock, std::uint64_t { 0 }, kLockMarker))
        return false;   // a write holds it: the lease ages and the stale reclaim frees it
    bool released = false;
    if (seg::load(slot.ownerId) == ownerId)
    {
        seg::store(slot.activeFlag, 0u);
        seg::store(slot.writeCounter, 0u);
        seg::store(slot.lastWriteMs, std::uint64_t { 0 });
        seg::store(slot.heartbeatMs, std::uint64_t { 0 });
        released = seg::compareAndSwap(slot.ownerId, ownerId, kFreeOwner);
    }
    seg::store(slot.writerLock, std::uint64_t { 0 });
    return released;
}

} // namespace nemro::reader

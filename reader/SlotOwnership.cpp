#include "reader/SlotOwnership.h"

#include "engine/platform/MonotonicClock.h"
#include "reader/SegmentAccess.h"

#include <random>

namespace nemro::reader
{

double defaultMsClock() noexcept
{
    return platform::nowMs();
}

std::uint64_t drawOwnerId(const void* instanceAddress)
{
    thread_local std::mt19937_64 generator { [] {
        std::random_device device;
        std::seed_seq seed { device(), device(), device(), device() };
        return std::mt19937_64(seed);
    }() };
    const std::uint64_t random = generator();
    std::uint64_t id = random ^ platform::rawTicks() ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(instanceAddress));
    if (id == kFreeOwner || id == kLockMarker)
        id = 0x5EED05EED0ull;
    return id;
}

SlotOwnership::SlotOwnership(NemroSharedMemory& memoryToUse, std::uint64_t id, MsClock clockToUse)
    : memory(memoryToUse), ownerId(id), clock(clockToUse != nullptr ? clockToUse : &defaultMsClock)
{
}

bool SlotOwnership::holds(int index) const noexcept
{
    if (index < 0 || index >= kNumSlots || ownerId == kFreeOwner)
        return false;
    SegmentLayout* segment = memory.segment();
    return segment != nullptr && seg::load(segment->slots[index].ownerId) == ownerId;
}

bool SlotOwnership::tryEnterClaim() noexcept
{
    return !claimBusy.exchange(true, std::memory_order_acquire);
}

void SlotOwnership::leaveClaim() noexcept
{
    claimBusy.store(false, std::memory_order_release);
}

int SlotOwnership::claimPassLocked() noexcept
{
    SegmentLayout* segment = memory.segment();
    if (segment == nullptr || !memory.isWritable() || ownerId == kFreeOwner || ownerId == kLockMarker)
    {
        slotIndex.store(-1, std::memory_order_release);
        return -1;
    }

    for (int i = 0; i < kNumSlots; ++i)
    {
        ChannelSlot& slot = segment->slots[i];
        if (!seg::compareAndSwap(slot.ownerId, kFreeOwner, ownerId))
            continue;
        // The lease starts at once, so a slot is never owned without a heartbeat
        // for longer than these few stores.
        seg::store(slot.heartbeatMs, toSlotMs(clock()));
        seg::store(slot.activeFlag, 0u);
        seg::store(slot.writeCounter, 0u);
        seg::store(slot.lastWriteMs, std::uint64_t { 0 });
        slotIndex.store(i, std::memory_order_release);
        return i;
    }
    slotIndex.store(-1, std::memory_order_release);
    return -1;
}

int SlotOwnership::claimFromAudioThread() noexcept
{
    if (!tryEnterClaim())
        return -1;
    const int current = slotIndex.load(std::memory_order_acquire);
    const int result = holds(current) ? current : claimPassLocked();
    leaveClaim();
    return result;
}

bool SlotOwnership::reclaimStaleLocked(double nowMs) noexcept
{
    SegmentLayout* segment = memory.segment();
    if (segment == nullptr || !memory.isWritable())
        return false;

    bool reclaimed = false;
    for (int i = 0; i < kNumSlots; ++i)
    {
        ChannelSlot& slot = segment->slots[i];
        const std::uint64_t owner = seg::load(slot.ownerId);
        const std::uint64_t heartbeat = seg::load(slot.heartbeatMs);
        UnstampedOwner& seen = unstamped[i];

        if (owner == kFreeOwner)
        {
            seen = {};
            continue;
        }

        // The lease is counted from the heartbeat, or for an owner that never stamped one
        // from the time this instance first saw it.
        double stampMs = 0.0;
        if (heartbeat == 0)
        {
            if (seen.owner != owner)
            {
                seen = { owner, nowMs };
                continue;
            }
            stampMs = seen.firstSeenMs;
        }
        else
        {
            seen = {};
            stampMs = static_cast<double>(heartbeat);
        }
        if (!isLeaseStale(nowMs, stampMs))
            continue;

        if (!seg::compareAndSwap(slot.writerLock, std::uint64_t { 0 }, kLockMarker))
        {
            // A future stamp is as stale as a long-silent one.
            const double age = nowMs - stampMs;
            if (!(age > kStuckWriterMs) && !(age < -kLiveLeaseMs))
                continue;
            // The holder has been silent for so long that it is taken to be dead.
            seg::store(slot.writerLock, kLockMarker);
            if ((seg::load(slot.seq) & 1u) != 0)
                seg::increment(slot.seq);
        }

        const std::uint64_t ownerNow = seg::load(slot.ownerId);
        const std::uint64_t heartbeatNow = seg::load(slot.heartbeatMs);
        const bool stillStale = ownerNow == owner
                                && (heartbeat == 0 ? heartbeatNow == 0
                                                   : heartbeatNow != 0 && isLeaseStale(nowMs, static_cast<double>(heartbeatNow)));
        if (stillStale)
        {
            // Cleared before the owner word is given up, so that a new claimer's
            // fresh lease is never overwritten by these clears.
            seg::store(slot.activeFlag, 0u);
            seg::store(slot.writeCounter, 0u);
            seg::store(slot.lastWriteMs, std::uint64_t { 0 });
            seg::store(slot.heartbeatMs, std::uint64_t { 0 });
            if (seg::compareAndSwap(slot.ownerId, owner, kFreeOwner))
            {
                reclaimed = true;
                seen = {};
            }
        }
        seg::store(slot.writerLock, std::uint64_t { 0 });
    }
    return reclaimed;
}

SlotOwnership::AssignResult SlotOwnership::autoAssign()
{
    AssignResult result;
    if (!memory.isMapped())
        return result;
    if (!tryEnterClaim())
    {
        // The audio thread is claiming for this instance right now; the next tick looks again.
        result.slot = slotIndex.load(std::memory_order_acquire);
        return result;
    }

    const int current = slotIndex.load(std::memory_order_acquire);
    if (holds(current))
    {
        leaveClaim();
        result.slot = current;
        return result;
    }

    int won = claimPassLocked();
    if (won >= 0)
    {
        leaveClaim();
        result.slot = won;
        result.wonOnFirstPass = true;
        return result;
    }

    const double nowMs = clock();
    if (memory.isWritable() && reclaimStaleLocked(nowMs))
        won = claimPassLocked();
    leaveClaim();
    result.slot = won;
    return result;
}

SlotOwnership::AssignResult SlotOwnership::heartbeat()
{
    if (!memory.isMapped())
    {
        memory.openReadWrite();
        if (memory.isMapped())
            return autoAssign();
        return {};
    }

    // The slot a move left behind: taken, and put back while a write still holds it. Should a
    // move on another thread leave a newer one meanwhile, that one is kept and this one ages
    // out to the stale reclaim, as when two moves come before one heartbeat. It is taken before
    // the slot held is read: a move stores the slot it took before the one it left, so the
    // slot read next is the one that move took. Read first, it could be the slot the move then
    // left, which would be taken for the one held and never given back.
    const int pending = pendingRelease.exchange(-1, std::memory_order_acq_rel);
    if (heartbeatPause != nullptr)
        heartbeatPause(heartbeatPauseContext);
    int current = slotIndex.load(std::memory_order_acquire);
    if (pending >= 0 && pending != current && holds(pending) && !releaseIndex(pending))
    {
        int none = -1;
        pendingRelease.compare_exchange_strong(none, pending, std::memory_order_acq_rel);
    }
    if (current < 0 || current >= kNumSlots)
        return autoAssign();

    const double nowMs = clock();
    ChannelSlot& slot = memory.slot(current);
    if (seg::load(slot.ownerId) == ownerId)
    {
        seg::store(slot.heartbeatMs, toSlotMs(nowMs));
        if (seg::load(slot.ownerId) == ownerId)
            return { current, false };
    }
    // Lost to another instance: drop it without touching it. The drop goes
    // through the claim gate and looks again there, because the audio thread may
    // have claimed meanwhile (possibly the very same slot index).
    if (!tryEnterClaim())
        return { current, false };   // the audio thread is claiming; the next tick looks again
    current = slotIndex.load(std::memory_order_acquire);
    if (!holds(current))
    {
        slotIndex.store(-1, std::memory_order_release);
        current = -1;
    }
    leaveClaim();
    return { current, false };
}

void SlotOwnership::release()
{
    const int current = slotIndex.load(std::memory_order_acquire);
    SegmentLayout* segment = memory.segment();
    if (current < 0 || current >= kNumSlots || segment == nullptr || !memory.isWritable() || ownerId == kFreeOwner)
        return;

    ChannelSlot& slot = segment->slots[current];
    if (!seg::compareAndSwap(slot.writerLock, std::uint64_t { 0 }, kLockMarker))
        return;   // busy: the lease ages and the stale reclaim frees the slot

    if (seg::load(slot.ownerId) == ownerId)
    {
        seg::store(slot.activeFlag, 0u);
        seg::store(slot.writeCounter, 0u);
        seg::store(slot.lastWriteMs, std::uint64_t { 0 });
        seg::store(slot.heartbeatMs, std::uint64_t { 0 });
        seg::compareAndSwap(slot.ownerId, ownerId, kFreeOwner);
    }
    seg::store(slot.writerLock, std::uint64_t { 0 });
    slotIndex.store(-1, std::memory_order_release);
}

} // namespace nemro::reader

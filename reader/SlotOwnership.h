#pragma once

// Ownership of one channel slot by one Reader instance: the owner id, the
// first-free-slot claim, the stale reclaim, the heartbeat that renews the
// lease, noticing the loss of the slot, and the release.
//
// Slots are shared with other Reader instances in this and other processes;
// all coordination goes through compare-and-swap on the slot's owner word and
// writer lock. Within one instance the audio thread's claim and the message
// thread's claim pass through one claim gate, so an instance never ends up
// holding two slots.

#include "reader/NemroSharedMemory.h"
#include "reader/SharedMemoryLayout.h"

#include <atomic>
#include <cstdint>

namespace nemro::reader
{

/** Millisecond clock used for leases: the monotonic clock every process reads alike. */
using MsClock = double (*)();

/** Default clock: nemro::platform::nowMs. */
double defaultMsClock() noexcept;

/** Lease limits. */
inline constexpr double kLiveLeaseMs = 3000.0;
inline constexpr double kStaleLeaseMs = 10000.0;
inline constexpr double kStuckWriterMs = 20000.0;

/** The main plug-in's live test of a lease stamped `heartbeatMs` (not 0):
    0 <= now - heartbeat <= 3000 ms. */
inline bool isLeaseLive(double nowMs, double heartbeatMs) noexcept
{
    const double age = nowMs - heartbeatMs;
    return age >= 0.0 && age <= kLiveLeaseMs;
}

/** True when a lease stamped `heartbeatMs` counts as stale for the reclaim: silent for more
    than 10000 ms, or stamped further ahead than the live window. Every process reads the
    same monotonic clock, so no owner stamps such a time; left alone, it would keep its slot
    from ever being reclaimed. */
inline bool isLeaseStale(double nowMs, double heartbeatMs) noexcept
{
    const double age = nowMs - heartbeatMs;
    return age > kStaleLeaseMs || age < -kLiveLeaseMs;
}

/** A fresh owner id: random bits XOR the raw monotonic tick count XOR the
    instance's address. Never 0 and never the lock marker. */
std::uint64_t drawOwnerId(const void* instanceAddress);

/** Stores a millisecond time into a slot word the way every side compares it. */
inline std::uint64_t toSlotMs(double ms) noexcept
{
    return ms > 0.0 ? static_cast<std::uint64_t>(ms) : 0u;
}

class SlotOwnership
{
public:
    SlotOwnership(NemroSharedMemory& memory, std::uint64_t ownerId, MsClock clock = &defaultMsClock);

    SlotOwnership(const SlotOwnership&) = delete;
    SlotOwnership& operator=(const SlotOwnership&) = delete;

    std::uint64_t getOwnerId() const noexcept { return ownerId; }

    /** 0..31 while a slot is held, -1 otherwise. Any thread. */
    int getSlotIndex() const noexcept { return slotIndex.load(std::memory_order_acquire); }

    /** True when the segment is mapped and slot `index` carries this instance's id. */
    bool holds(int index) const noexcept;

    /** The audio thread's claim: one pass from slot 0, no stale reclaim. Never
        blocks: while the message thread is claiming for this instance it returns
        -1 at once. Returns the slot now held, or -1. */
    int claimFromAudioThread() noexcept;

    struct AssignResult
    {
        int slot = -1;                 // the slot held afterwards, or -1
        bool wonOnFirstPass = false;   // a free slot was taken without reclaiming (the caller renames)
    };

    /** Message thread: claims the first free slot; when none is free, frees
        the slots whose lease is more than 10 s old and claims again. */
    AssignResult autoAssign();

    /** The heartbeat step of the 500 ms timer: opens the segment while unmapped,
        claims while no slot is held, else renews the lease or notices that the
        slot was lost. Returns what an autoAssign during this tick did. */
    AssignResult heartbeat();

    /** Gives the slot back (destructor). Leaves it owned when its writer lock is
        busy; the stale reclaim frees it later. */
    void release();

    struct MoveResult
    {
        bool moved = false;     // slot `target` is held now
        int previous = -1;      // the slot held before the move, -1 for none
        bool released = false;  // `previous` was given back
    };

    /** Message thread (state restore): takes slot `target` when it is free and then
        gives up the slot held before. Nothing changes when `target` is out of
        range, already held, owned by anyone, the mapping is read-only or the
        audio thread is claiming for this instance right now. When a write of the
        audio thread keeps the old slot (a preempted audio thread can hold its
        writer lock for long), the next heartbeat gives it up. Any thread but the audio
        thread, also beside the heartbeat on another. */
    MoveResult moveTo(int target);

    /** The clock this instance reads. */
    double now() const noexcept { return clock(); }

    /** For tests: `pause(context)` runs inside every heartbeat, after it has taken the slot a
        move left behind and before it reads the slot held, where a move on another thread may
        complete. None (the default) runs nothing. Set before the heartbeats start. */
    void setHeartbeatPause(void (*pause)(void*), void* context) noexcept
    {
        heartbeatPause = pause;
        heartbeatPauseContext = context;
    }

private:
    int claimPassLocked() noexcept;
    bool reclaimStaleLocked(double nowMs) noexcept;
    bool tryEnterClaim() noexcept;
    void leaveClaim() noexcept;
    bool releaseIndex(int index) noexcept;

    NemroSharedMemory& memory;
    const std::uint64_t ownerId;
    const MsClock clock;
    std::atomic<int> slotIndex { -1 };
    std::atomic<bool> claimBusy { false };
    // A slot left behind by a move, still ours, or -1. Written by moveTo and taken by the
    // heartbeat, which a host may run on different threads.
    std::atomic<int> pendingRelease { -1 };
    void (*heartbeatPause)(void*) = nullptr;
    void* heartbeatPauseContext = nullptr;

    // Owners seen on a slot with no heartbeat yet (an owner that died between its
    // claim and its first heartbeat), with the time this instance first saw them;
    // the lease of such a slot is counted from that time.
    struct UnstampedOwner
    {
        std::uint64_t owner = 0;
        double firstSeenMs = 0.0;
    };
    UnstampedOwner unstamped[kNumSlots] {};
};

} // namespace nemro::reader

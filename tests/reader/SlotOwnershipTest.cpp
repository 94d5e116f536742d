/*
 * Tests how SlotOwnership and ReaderChannel claim, renew, move and give back the kNumSlots channel
 * slots of the shared segment. An owner writes its id into a slot's ownerId and stamps heartbeatMs
 * from an injected clock. The fixture drives that clock through fakeNowMs, so lease boundaries are
 * hit to the millisecond, and it reads or forges slot fields directly through its own mapping. The
 * cases cover first-free allocation and naming, reclaim after more than 10000 ms of silence,
 * breaking a writer lock only after more than 20000 ms, moves that leave a locked slot behind, and
 * races between threads and forked processes.
 */
#include "reader/ReaderChannel.h"
#include "reader/SegmentAccess.h"
#include "reader/SlotOwnership.h"
#include "tests/Sanitizers.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace nemro::reader;
using nemro::reader::test::RawMapping;
using nemro::reader::test::ScopedSegmentName;

namespace
{
// Atomic because the race tests read the clock from several threads; SetUp resets it so each test
// starts at 1,000,000 ms.
std::atomic<double> fakeNowMs { 1.0e6 };
double fakeClock()
{
    return fakeNowMs.load();
}

class SlotOwnershipTest : public ::testing::Test
{
protected:
    // Maps the segment read-write for the fixture's own inspection and forging. A failed ASSERT
    // here ends the test before any body runs.
    void SetUp() override
    {
        fakeNowMs = 1.0e6;
        memory = std::make_unique<NemroSharedMemory>(name.get());
        memory->openReadWrite();
        ASSERT_TRUE(memory->isMapped());
    }

    // Builds a bare SlotOwnership with a chosen id, whereas makeChannel goes through ReaderChannel
    // and draws its own id.
    std::unique_ptr<SlotOwnership> makeOwner(std::uint64_t id)
    {
        return std::make_unique<SlotOwnership>(*memory, id, &fakeClock);
    }

    std::unique_ptr<ReaderChannel> makeChannel()
    {
        ReaderChannel::Options options;
        options.segmentName = name.get();
        options.clock = &fakeClock;
        return std::make_unique<ReaderChannel>(options);
    }

    ChannelSlot& slot(int i) { return memory->slot(i); }

    // Counts with seg::load so the count can run while other threads write ownerId. The tests use
    // it to check that an instance never holds two slots for long.
    int countSlotsOwnedBy(std::uint64_t id)
    {
        int n = 0;
        for (int i = 0; i < kNumSlots; ++i)
            n += seg::load(slot(i).ownerId) == id ? 1 : 0;
        return n;
    }

    ScopedSegmentName name;
    std::unique_ptr<NemroSharedMemory> memory;
};
} // namespace

TEST_F(SlotOwnershipTest, InstancesTakeTheFirstFreeSlotsAndAreNamedAfterThem)
{
    auto first = makeChannel();
    auto second = makeChannel();
    EXPECT_NE(first->getOwnerId(), 0u);
    EXPECT_NE(first->getOwnerId(), second->getOwnerId());
    EXPECT_EQ(first->getSlotIndex(), 0);
    EXPECT_EQ(first->getChannelName(), "Channel 1");
    EXPECT_EQ(second->getSlotIndex(), 1);
    EXPECT_EQ(second->getChannelName(), "Channel 2");

    // The claim starts the lease and leaves the slot inactive until the first write.
    EXPECT_EQ(slot(1).ownerId, second->getOwnerId());
    // The claim stamps the current fake time, 1,000,000 ms.
    EXPECT_EQ(slot(1).heartbeatMs, 1000000u);
    EXPECT_EQ(slot(1).activeFlag, 0u);

    // Destruction gives the slot back; the next instance takes the lowest free one.
    first.reset();
    // Release clears the owner, the stamp and the lock, so the slot looks never used.
    EXPECT_EQ(slot(0).ownerId, 0u);
    EXPECT_EQ(slot(0).heartbeatMs, 0u);
    EXPECT_EQ(slot(0).writerLock, 0u);
    auto third = makeChannel();
    // Slot 1 is still held, so the lowest free slot is 0 again.
    EXPECT_EQ(third->getSlotIndex(), 0);
}

TEST_F(SlotOwnershipTest, HostNamedChannelKeepsItsNameAfterAClaim)
{
    auto channel = makeChannel();
    channel->setChannelName("Kick");
    channel->setNameFromHost();
    channel->getOwnership().release();
    seg::store(slot(0).ownerId, std::uint64_t { 42 });   // someone else takes slot 0
    // After the release slot 0 belongs to 42, so the claim lands on 1. The host-set name "Kick"
    // survives instead of becoming "Channel 2".
    channel->autoAssignSlot();
    EXPECT_EQ(channel->getSlotIndex(), 1);
    EXPECT_EQ(channel->getChannelName(), "Kick");
}

TEST_F(SlotOwnershipTest, ThirtyThirdInstanceWaitsForALeaseOlderThanTenSeconds)
{
    std::vector<std::unique_ptr<ReaderChannel>> owners;
    for (int i = 0; i < kNumSlots; ++i)
        owners.push_back(makeChannel());
    for (int i = 0; i < kNumSlots; ++i)
        ASSERT_EQ(owners[static_cast<std::size_t>(i)]->getSlotIndex(), i);

    // With every slot held, the late channel gets -1 and keeps the default name "Channel 1".
    auto late = makeChannel();
    EXPECT_EQ(late->getSlotIndex(), -1);
    EXPECT_EQ(late->getChannelName(), "Channel 1");

    // Owner 7 stops renewing; the others keep ticking every 500 ms.
    const auto tickAllBut = [&](int silent) {
        for (int i = 0; i < kNumSlots; ++i)
            if (i != silent)
                owners[static_cast<std::size_t>(i)]->heartbeatTick();
    };
    // Twenty steps of 500 ms give owner 7 exactly 10000 ms of silence. The late channel tries at
    // each step and fails every time.
    for (int step = 0; step < 20; ++step)
    {
        fakeNowMs = fakeNowMs + 500.0;
        tickAllBut(7);
        late->heartbeatTick();
    }
    // Exactly 10000 ms of silence is not stale yet.
    EXPECT_EQ(late->getSlotIndex(), -1);

    // One more millisecond makes the silence 10001 ms, more than 10000, so slot 7 is now stale.
    fakeNowMs = fakeNowMs + 1.0;
    late->heartbeatTick();
    EXPECT_EQ(late->getSlotIndex(), 7);
    EXPECT_EQ(late->getChannelName(), "Channel 1") << "a slot won by reclaiming brings no new name";
    EXPECT_EQ(slot(7).ownerId, late->getOwnerId());
    // The reclaimed slot is stamped with the current fake time, 1,010,001 ms.
    EXPECT_EQ(slot(7).heartbeatMs, static_cast<std::uint64_t>(fakeNowMs.load()));

    // The silent owner notices the loss at its next tick and leaves the slot alone.
    owners[7]->heartbeatTick();
    EXPECT_EQ(owners[7]->getSlotIndex(), -1);
    EXPECT_EQ(slot(7).ownerId, late->getOwnerId());
    EXPECT_EQ(countSlotsOwnedBy(owners[7]->getOwnerId()), 0);
}

TEST_F(SlotOwnershipTest, OneReclaimPassFreesEveryStaleSlotAndClaimsTheLowest)
{
    auto owners = std::vector<std::unique_ptr<SlotOwnership>>();
    for (int i = 0; i < kNumSlots; ++i)
    {
        owners.push_back(makeOwner(1000u + static_cast<std::uint64_t>(i)));
        ASSERT_EQ(owners.back()->autoAssign().slot, i);
    }
    // After 10001 ms every owner renews except those of slots 3, 9 and 20, which become stale.
    fakeNowMs = fakeNowMs + 10001.0;
    for (int i = 0; i < kNumSlots; ++i)
        if (i != 3 && i != 9 && i != 20)
            owners[static_cast<std::size_t>(i)]->heartbeat();

    // No clock of this machine stamps a time ahead of now: a little ahead (a stamp racing the
    // reclaim's clock read) is a live lease, further ahead than the live window is as stale
    // as a silent one, or a forged stamp would keep its slot from ever being reclaimed.
    seg::store(slot(25).heartbeatMs, static_cast<std::uint64_t>(fakeNowMs.load() + 50000.0));
    seg::store(slot(26).heartbeatMs, static_cast<std::uint64_t>(fakeNowMs.load() + 3000.0));

    // A single autoAssign frees 3, 9, 20 and 25 together and claims 3, the lowest. wonOnFirstPass
    // is false because no slot was free before the reclaim.
    auto late = makeOwner(77);
    const SlotOwnership::AssignResult result = late->autoAssign();
    EXPECT_EQ(result.slot, 3);
    EXPECT_FALSE(result.wonOnFirstPass);
    EXPECT_EQ(slot(9).ownerId, 0u);
    EXPECT_EQ(slot(20).ownerId, 0u);
    EXPECT_EQ(slot(25).ownerId, 0u);
    // Slot 26 keeps its owner, 1000 + 26, because its stamp is only 3000 ms ahead.
    EXPECT_EQ(slot(26).ownerId, 1026u);
    for (const int freed : { 9, 20, 25 })
    {
        EXPECT_EQ(slot(freed).heartbeatMs, 0u);
        EXPECT_EQ(slot(freed).activeFlag, 0u);
        EXPECT_EQ(slot(freed).writerLock, 0u);
    }
}

TEST_F(SlotOwnershipTest, OwnerThatDiedBeforeItsFirstHeartbeatIsReclaimedAfterTheLease)
{
    for (int i = 0; i < kNumSlots; ++i)
    {
        seg::store(slot(i).ownerId, 500u + static_cast<std::uint64_t>(i));
        seg::store(slot(i).heartbeatMs, static_cast<std::uint64_t>(fakeNowMs.load()));
    }
    // A zero stamp is not reclaimed at once. The claim fails at 0 and at 9000 ms and succeeds only
    // once more than 10000 ms have passed, while every other slot is renewed.
    seg::store(slot(12).heartbeatMs, std::uint64_t { 0 });   // claimed, never stamped

    auto late = makeOwner(77);
    EXPECT_EQ(late->autoAssign().slot, -1);
    fakeNowMs = fakeNowMs + 9000.0;
    for (int i = 0; i < kNumSlots; ++i)
        if (i != 12)
            seg::store(slot(i).heartbeatMs, static_cast<std::uint64_t>(fakeNowMs.load()));
    EXPECT_EQ(late->autoAssign().slot, -1);
    fakeNowMs = fakeNowMs + 1001.0;
    for (int i = 0; i < kNumSlots; ++i)
        if (i != 12)
            seg::store(slot(i).heartbeatMs, static_cast<std::uint64_t>(fakeNowMs.load()));
    EXPECT_EQ(late->autoAssign().slot, 12);
}

TEST_F(SlotOwnershipTest, HeldWriterLockIsBrokenOnlyAfterTwentySeconds)
{
    struct Case
    {
        double silenceMs;
        bool reclaimed;
    };
    // Slot 5 is silent for 15000, 20000 or 20001 ms. Even 15000 is past the 10000 ms lease, so
    // only the held lock keeps the slot.
    for (const Case c : { Case { 15000.0, false }, Case { 20000.0, false }, Case { 20001.0, true } })
    {
        SCOPED_TRACE(c.silenceMs);
        fakeNowMs = 1.0e6;
        for (int i = 0; i < kNumSlots; ++i)
        {
            seg::store(slot(i).ownerId, 500u + static_cast<std::uint64_t>(i));
            // The other slots are stamped with the time the check will run at, so slot 5 is the
            // only one that can go stale.
            seg::store(slot(i).heartbeatMs, static_cast<std::uint64_t>(fakeNowMs.load() + c.silenceMs));
            seg::store(slot(i).writerLock, std::uint64_t { 0 });
        }
        // Slot 5's owner died inside a write: lock held, sequence odd.
        seg::store(slot(5).heartbeatMs, static_cast<std::uint64_t>(fakeNowMs.load()));
        // The lock holder 505 is slot 5's own owner id (500 + 5), as if that owner died mid-write.
        seg::store(slot(5).writerLock, std::uint64_t { 505 });
        seg::store(slot(5).seq, std::uint32_t { 41 });

        fakeNowMs = fakeNowMs + c.silenceMs;
        auto late = makeOwner(77);
        const int won = late->autoAssign().slot;
        if (c.reclaimed)
        {
            EXPECT_EQ(won, 5);
            // The reclaim adds one to the odd sequence 41, making it even at 42, and frees the
            // lock before taking the slot.
            EXPECT_EQ(slot(5).seq, 42u) << "the torn write is closed";
            EXPECT_EQ(slot(5).writerLock, 0u);
        }
        else
        {
            EXPECT_EQ(won, -1);
            EXPECT_EQ(slot(5).ownerId, 505u);
            EXPECT_EQ(slot(5).writerLock, 505u);
            EXPECT_EQ(slot(5).seq, 41u);
        }
        // Gives the won slot back; the next case rewrites every slot anyway.
        late->release();
    }
}

TEST_F(SlotOwnershipTest, ReleaseWithTheLockBusyLeavesTheSlotToTheStaleReclaim)
{
    auto owner = makeOwner(11);
    ASSERT_EQ(owner->autoAssign().slot, 0);
    // A lock held by id 99 makes release leave ownerId 11 in place.
    seg::store(slot(0).writerLock, std::uint64_t { 99 });
    owner->release();
    EXPECT_EQ(slot(0).ownerId, 11u);
    seg::store(slot(0).writerLock, std::uint64_t { 0 });

    for (int i = 1; i < kNumSlots; ++i)
        seg::store(slot(i).ownerId, 500u + static_cast<std::uint64_t>(i));
    // Stamping the others 10001 ms ahead keeps them fresh at the check, while slot 0's claim stamp
    // is then exactly 10001 ms old and stale.
    for (int i = 1; i < kNumSlots; ++i)
        seg::store(slot(i).heartbeatMs, static_cast<std::uint64_t>(fakeNowMs.load() + 10001.0));
    fakeNowMs = fakeNowMs + 10001.0;
    auto late = makeOwner(77);
    EXPECT_EQ(late->autoAssign().slot, 0);
}

// A move while a write of the audio thread holds the old slot's lock (a preempted audio
// thread): the old slot stays ours only until the next heartbeat, never two slots for good.
TEST_F(SlotOwnershipTest, AMoveThatFindsTheOldSlotLockedGivesItUpAtTheNextHeartbeat)
{
    auto owner = makeOwner(12);
    ASSERT_EQ(owner->autoAssign().slot, 0);
    seg::store(slot(0).writerLock, std::uint64_t { 12 });
    // The move succeeds, but with the old slot locked it is not released: owner 12 briefly holds
    // two slots.
    const SlotOwnership::MoveResult move = owner->moveTo(5);
    EXPECT_TRUE(move.moved);
    EXPECT_FALSE(move.released);
    EXPECT_EQ(countSlotsOwnedBy(12), 2);

    // The heartbeat reports the new slot 5 and keeps slot 0 while the lock stays set; the first
    // heartbeat after the lock clears gives slot 0 up.
    EXPECT_EQ(owner->heartbeat().slot, 5);   // the write still holds the lock
    EXPECT_EQ(countSlotsOwnedBy(12), 2);
    seg::store(slot(0).writerLock, std::uint64_t { 0 });
    EXPECT_EQ(owner->heartbeat().slot, 5);
    EXPECT_EQ(countSlotsOwnedBy(12), 1);
    EXPECT_EQ(slot(0).ownerId, 0u);
    EXPECT_EQ(slot(5).ownerId, 12u);
}

// A host may restore a project (the move) on another thread than the one its message loop
// (the heartbeat) runs on: each slot a move leaves behind under a held write is given up by a
// heartbeat on the other thread once the write ends, and the instance ends with one slot. Every
// other move completes inside a heartbeat, between its look at the slot left behind and its
// look at the slot held; the others at whatever moment they come.
TEST_F(SlotOwnershipTest, MovesBesideHeartbeatsOnAnotherThreadLeaveOneSlot)
{
    auto owner = makeOwner(13);
    ASSERT_EQ(owner->autoAssign().slot, 0);
    // Arming makes exactly one heartbeat stop in the pause hook, because exchange clears armed.
    // That heartbeat spins until holding is cleared or stop is set, so a move can be placed inside
    // it.
    struct Pause
    {
        std::atomic<bool> armed { false };
        std::atomic<bool> holding { false };
        std::atomic<bool> stop { false };
    } pause;
    owner->setHeartbeatPause(
        [](void* context) {
            auto& p = *static_cast<Pause*>(context);
            if (!p.armed.exchange(false))
                return;
            p.holding = true;
            while (p.holding.load() && !p.stop.load())
                std::this_thread::yield();
        },
        &pause);
    std::atomic<int> beats { 0 };
    std::thread messageThread([&] {
        while (!pause.stop.load())
        {
            owner->heartbeat();
            beats.fetch_add(1);
        }
    });
    // The destructor stops and joins the message thread even when an ASSERT returns early, so the
    // thread never outlives owner or pause.
    struct Join
    {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } joinOnExit { pause.stop, messageThread };

    const auto waitUntil = [](const auto& done) {
        // Polls until done holds or the limit from waitLimitMs(5000) passes, then returns done's
        // final value.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(nemro::test::waitLimitMs(5000));
        while (!done() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        return done();
    };
    int held = 0;
    for (int target = 1; target < 12; ++target)
    {
        // Odd targets move inside a paused heartbeat; even targets move at whatever moment the
        // heartbeats happen to be at.
        const bool insideAHeartbeat = target % 2 == 1;
        seg::store(slot(held).writerLock, std::uint64_t { 13 });   // a write of the audio thread
        if (insideAHeartbeat)
        {
            pause.armed = true;
            ASSERT_TRUE(waitUntil([&] { return pause.holding.load(); })) << target;
        }
        const SlotOwnership::MoveResult move = owner->moveTo(target);
        pause.holding = false;
        ASSERT_TRUE(move.moved) << target;
        EXPECT_FALSE(move.released) << target;
        const int beatsBefore = beats.load();
        // Waiting for two more heartbeats guarantees at least one ran completely after the move
        // with the lock still held. The left slot must survive it.
        ASSERT_TRUE(waitUntil([&] { return beats.load() >= beatsBefore + 2; }));   // while the write holds it
        EXPECT_EQ(slot(held).ownerId, 13u) << target;
        seg::store(slot(held).writerLock, std::uint64_t { 0 });
        // Once the write ends, a heartbeat on the message thread must give up the left slot,
        // leaving exactly one.
        EXPECT_TRUE(waitUntil([&] { return seg::load(slot(held).ownerId) != 13u; }))
            << "slot " << held << " left behind by the move to " << target
            << (insideAHeartbeat ? " inside a heartbeat" : "");
        EXPECT_EQ(slot(held).ownerId, 0u) << target;
        EXPECT_EQ(countSlotsOwnedBy(13), 1) << target;
        held = target;
    }
    // Stops and joins explicitly before the final checks, so Join's destructor then finds nothing
    // to join.
    pause.stop = true;
    messageThread.join();
    EXPECT_EQ(owner->getSlotIndex(), held);
    EXPECT_EQ(slot(held).ownerId, 13u);
}

TEST_F(SlotOwnershipTest, LostSlotIsDroppedUntouchedAndAFreeOneTakenLater)
{
    auto owner = makeOwner(11);
    ASSERT_EQ(owner->autoAssign().slot, 0);
    // Another instance reclaimed slot 0 and owns it now.
    seg::store(slot(0).ownerId, std::uint64_t { 22 });
    seg::store(slot(0).heartbeatMs, std::uint64_t { 123 });
    fakeNowMs = fakeNowMs + 500.0;
    // The heartbeat sees owner 22 in slot 0 and drops it without restamping, so the other owner's
    // 123 stays.
    owner->heartbeat();
    EXPECT_EQ(owner->getSlotIndex(), -1);
    EXPECT_EQ(slot(0).heartbeatMs, 123u) << "a lost slot is not written";
    // Slot 0 belongs to 22, so the audio-thread claim takes 1 and returns it.
    EXPECT_EQ(owner->claimFromAudioThread(), 1);
    EXPECT_EQ(owner->getSlotIndex(), 1);
}

TEST_F(SlotOwnershipTest, OwnersInManyThreadsClaimDistinctSlots)
{
    // Forty owners race for kNumSlots slots. Even threads use autoAssign and odd ones
    // claimFromAudioThread, so both claim paths contend.
    constexpr int kThreads = 40;
    std::vector<std::unique_ptr<SlotOwnership>> owners;
    for (int i = 0; i < kThreads; ++i)
        owners.push_back(makeOwner(1000u + static_cast<std::uint64_t>(i)));
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            if (i % 2 == 0)
                owners[static_cast<std::size_t>(i)]->autoAssign();
            else
                owners[static_cast<std::size_t>(i)]->claimFromAudioThread();
        });
    go = true;
    for (auto& t : threads)
        t.join();

    std::set<int> taken;
    int without = 0;
    for (auto& owner : owners)
    {
        const int s = owner->getSlotIndex();
        if (s < 0)
        {
            ++without;
            continue;
        }
        EXPECT_TRUE(taken.insert(s).second) << "slot " << s << " claimed twice";
        EXPECT_EQ(slot(s).ownerId, owner->getOwnerId());
    }
    // Every slot ends up with a distinct owner, and the surplus owners hold none.
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kNumSlots));
    EXPECT_EQ(without, kThreads - kNumSlots);
}

TEST_F(SlotOwnershipTest, AudioAndMessageThreadClaimsNeverWinTwoSlotsForOneInstance)
{
    auto owner = makeOwner(11);
    std::atomic<bool> stop { false };
    std::thread audio([&] {
        while (!stop.load())
            if (owner->getSlotIndex() < 0 || seg::load(slot(std::max(owner->getSlotIndex(), 0)).ownerId) != 11u)
                owner->claimFromAudioThread();
    });
    int worst = 0;
    for (int round = 0; round < 100000; ++round)
    {
        // Now and then the held slot is lost (reclaimed by someone who left it free).
        if (round % 3 == 0)
            for (int i = 0; i < kNumSlots; ++i)
                seg::compareAndSwap(slot(i).ownerId, std::uint64_t { 11 }, std::uint64_t { 0 });
        owner->heartbeat();
        worst = std::max(worst, countSlotsOwnedBy(11));
    }
    stop = true;
    audio.join();
    // Even across these races the instance never held more than one slot at a time.
    EXPECT_LE(worst, 1);
    owner->heartbeat();
    const int held = owner->getSlotIndex();
    // With the audio thread stopped, a final heartbeat settles the index, and the count must match
    // it.
    EXPECT_EQ(countSlotsOwnedBy(11), held >= 0 ? 1 : 0);
}

// Each forked child opens its own mapping and draws its own owner id, claims a slot, and reports
// it through toParent. It then blocks on fromParent until the parent closes the write end.
TEST_F(SlotOwnershipTest, OwnersInSeparateProcessesClaimDistinctSlots)
{
    constexpr int kProcesses = 12;
    int toParent[2];
    int fromParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(fromParent), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            ::close(toParent[0]);
            ::close(fromParent[1]);
            int claimed = -1;
            {
                NemroSharedMemory mine(name.get());
                mine.openReadWrite();
                SlotOwnership owner(mine, drawOwnerId(&mine));
                claimed = owner.autoAssign().slot;
                const ssize_t written = ::write(toParent[1], &claimed, sizeof(claimed));
                char go = 0;
                const ssize_t got = ::read(fromParent[0], &go, 1);   // hold the slot until the parent has counted
                (void) written;
                (void) got;
                owner.release();
            }
            ::_exit(claimed >= 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(toParent[1]);
    ::close(fromParent[0]);

    std::set<int> slots;
    for (int p = 0; p < kProcesses; ++p)
    {
        int s = -1;
        ASSERT_EQ(::read(toParent[0], &s, sizeof(s)), static_cast<ssize_t>(sizeof(s)));
        EXPECT_TRUE(slots.insert(s).second) << "slot " << s << " claimed by two processes";
    }
    // All slots start free and lowest-first claiming is used, so twelve processes take exactly
    // slots 0 through 11.
    EXPECT_EQ(*slots.begin(), 0);
    EXPECT_EQ(*slots.rbegin(), kProcesses - 1);
    std::set<std::uint64_t> owners;
    for (int s : slots)
        owners.insert(slot(s).ownerId);
    // Twelve distinct owner ids show each process claimed under its own id.
    EXPECT_EQ(owners.size(), static_cast<std::size_t>(kProcesses));

    ::close(fromParent[1]);   // releases every child
    for (pid_t pid : children)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child exits 0 only if it claimed a slot.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(toParent[0]);
    // Each child released its slot before exiting, so the segment ends empty.
    for (int i = 0; i < kNumSlots; ++i)
        EXPECT_EQ(slot(i).ownerId, 0u) << "every child released its slot";
}

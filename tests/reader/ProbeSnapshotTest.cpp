// The values the audio thread hands to the message thread (probe values, the
// name copy, slot words, meters) under two real threads. Everything shared is
// atomic or sequence-locked through atomics, so the ThreadSanitizer build runs
// these as well.

#include "reader/ReaderChainTrace.h"
#include "reader/ReaderChannel.h"
#include "reader/ReaderStatus.h"
#include "reader/SegmentAccess.h"
#include "reader/SeqLockedValue.h"
#include "tests/reader/PrivateTmpDir.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace nemro::reader;
using nemro::reader::test::RawMapping;
using nemro::reader::test::ScopedSegmentName;

namespace
{
// Handed to every channel as its clock through optionsFor. It is atomic because the audio thread's
// channel and the message-thread loop can both read it. Nothing here advances it.
std::atomic<double> fakeNowMs { 9.0e6 };
double fakeClock()
{
    return fakeNowMs.load();
}

// A value wider than one atomic word whose fields are all derived from n. A copy that mixes two
// stores therefore shows up as a field that disagrees with n.
struct Wide
{
    std::uint64_t n = 0;
    std::uint64_t spread[6] {};
    std::uint32_t low = 0;
    bool odd = false;
};

// spread[i] = 7n + i, low is the low 32 bits of n, and odd is its parity. For example, n = 3 gives
// spread 21..26, low 3 and odd true.
Wide wideFrom(std::uint64_t n)
{
    Wide w;
    w.n = n;
    for (std::uint64_t i = 0; i < 6; ++i)
        w.spread[i] = n * 7u + i;
    w.low = static_cast<std::uint32_t>(n);
    w.odd = (n & 1u) != 0;
    return w;
}

// Recomputes each derived field from w.n. Any mismatch means the copy took fields from two
// different stores.
bool consistent(const Wide& w)
{
    for (std::uint64_t i = 0; i < 6; ++i)
        if (w.spread[i] != w.n * 7u + i)
            return false;
    return w.low == static_cast<std::uint32_t>(w.n) && w.odd == ((w.n & 1u) != 0);
}

struct StereoSine
{
    // right is sized from left.size(), which works only because left is declared first and so is
    // constructed first. The result is a 220 Hz sine at 48 kHz, 0.4 on the left and 0.2 on the
    // right. planes points into the two vectors, so it stays valid only while this object lives.
    explicit StereoSine(int frames) : left(static_cast<std::size_t>(frames)), right(left.size())
    {
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
            right[i] = 0.5f * left[i];
        }
        planes[0] = left.data();
        planes[1] = right.data();
    }
    std::vector<float> left, right;
    const float* planes[2] {};
};

// A host reporting a playing position in samples. Every other field keeps TransportState's
// defaults.
TransportState playingAt(std::int64_t position)
{
    TransportState t;
    t.positionReported = true;
    t.isPlaying = true;
    t.hasTimeInSamples = true;
    t.timeInSamples = position;
    return t;
}

ReaderChannel::Options optionsFor(const ScopedSegmentName& name)
{
    ReaderChannel::Options options;
    options.segmentName = name.get();
    options.clock = &fakeClock;
    return options;
}
} // namespace

// A writer stores n = 1, 2, 3, … while a reader thread copies. A copy whose fields disagree counts
// as torn, and one whose n is below the previous copy's n counts as going backwards.
TEST(ProbeHandOff, ReaderNeverSeesATornValueWhileTheWriterRuns)
{
    SeqLockedValue<Wide> shared;
    std::atomic<bool> done { false };
    std::atomic<std::uint64_t> good { 0 };
    // Plain integers: only the reader thread writes them, and the main thread reads them only
    // after join, which orders the accesses.
    std::uint64_t torn = 0, backwards = 0;

    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!done.load())
        {
            Wide w;
            if (!shared.load(w) || w.n == 0)   // n = 0: the initial value, before the first write
                continue;
            good.fetch_add(1);
            torn += consistent(w) ? 0u : 1u;
            backwards += w.n < last ? 1u : 0u;
            last = w.n;
        }
    });
    // Write until the reader has made enough copies while writes were going on.
    std::uint64_t n = 0;
    // Writes until there have been at least 2000 good copies and 100000 stores. It stops at 50
    // million stores so a starved reader cannot hang the test; the EXPECT_GE below then reports
    // the shortfall.
    while ((good.load() < 2000 || n < 100000) && n < 50000000)
        shared.store(wideFrom(++n));
    done.store(true);
    reader.join();

    EXPECT_GE(good.load(), 2000u);
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    Wide last;
    // After join, the final store must read back whole and carry the last n written.
    ASSERT_TRUE(shared.load(last));
    EXPECT_EQ(last.n, n);
    EXPECT_TRUE(consistent(last));
}

TEST(ProbeHandOff, BlockValuesReachTheTimerOnlyWhileTheProbeIsOn)
{
    ScopedSegmentName name;
    ReaderChannel channel(optionsFor(name));
    ASSERT_EQ(channel.getSlotIndex(), 0);
    channel.prepare(48000.0);
    StereoSine block(4800);

    // Off: blocks leave the probe values untouched.
    channel.analyzeAndWrite(block.planes, 2, 4800, playingAt(0));
    ProbeSnapshot fresh = channel.probeSnapshot();
    // The defaults a probe holds before any value has been handed over.
    EXPECT_EQ(fresh.slot, -1);
    EXPECT_EQ(fresh.owner, 0u);
    EXPECT_EQ(fresh.tpos, -1);

    channel.enableProbe();
    std::int64_t position = 4800;
    // Blocks start at 4800 and the last of the 20 sits at 96000. The loop leaves position at
    // 100800, so the expected tpos is position - 4800 = 96000.
    for (int i = 0; i < 20; ++i, position += 4800)
        channel.analyzeAndWrite(block.planes, 2, 4800, playingAt(position));
    const ProbeSnapshot played = channel.probeSnapshot();
    EXPECT_EQ(played.slot, 0);
    EXPECT_EQ(played.owner, channel.getOwnerId());
    EXPECT_TRUE(played.armed);
    EXPECT_TRUE(played.tk);
    EXPECT_EQ(played.tpos, position - 4800);
    EXPECT_GT(played.published, 0u);   // counters as they stood before the last block's frames
    EXPECT_LE(played.published, channel.getErbPublisher().published);
    RawMapping raw(name.get());
    ASSERT_TRUE(raw.ok());
    // RawMapping is a second mapping of the segment, so the ERB head is read independently of the
    // channel's own view.
    EXPECT_EQ(played.writeIndex, seg::load(raw.slot(0).erbHead));
    EXPECT_GT(played.writeIndex, 0u);

    // A host without a play head: tk=0, tpos=-1, armed=0.
    channel.analyzeAndWrite(block.planes, 2, 4800, TransportState {});
    const ProbeSnapshot headless = channel.probeSnapshot();
    EXPECT_FALSE(headless.tk);
    EXPECT_EQ(headless.tpos, -1);
    EXPECT_FALSE(headless.armed);
}

// The audio callback runs on its own thread while the main thread plays the message thread:
// heartbeat, probe reads, status text, renames, slot moves and trace draining all overlap the
// blocks.
TEST(ProbeHandOff, AudioThreadAndMessageThreadShareOnlyHandedOverValues)
{
    ScopedSegmentName name;
    ReaderChannel channel(optionsFor(name));
    ASSERT_EQ(channel.getSlotIndex(), 0);
    channel.enableProbe();
    channel.setChainTraceEnabled(true);
    nemro::chain::armUnfiltered();
    channel.prepare(48000.0);

    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr);
    // The folder is named by process id, so separate test processes never share it.
    const std::filesystem::path folder = std::filesystem::path(tmp) / ("threads_" + std::to_string(::getpid()));

    std::atomic<bool> done { false };
    std::thread audio([&] {
        StereoSine block(512);
        std::int64_t position = 0;
        for (int i = 0; i < 1500; ++i, position += 512)
            channel.analyzeAndWrite(block.planes, 2, 512, playingAt(position));
        done.store(true);
    });

    std::uint64_t lastDropped = 0;
    int round = 0;
    while (!done.load())
    {
        channel.heartbeatTick();
        const ProbeSnapshot probe = channel.probeSnapshot();
        EXPECT_GE(probe.slot, -1);
        ReaderStatusInput input;
        input.segment = channel.getSharedMemory().segment();
        input.slotIndex = channel.getSlotIndex();
        input.channelName = channel.getChannelName();
        input.meterLoudness = channel.getMeterLoudness();
        input.meterPeak = channel.getMeterPeak();
        input.nowMs = fakeClock();
        EXPECT_FALSE(describeReaderStatus(input).title.empty());
        // Even rounds rename; odd rounds move the slot, to 3 when round % 4 == 1 (round 1, 5, …)
        // and to 4 when round % 4 == 3.
        if (round % 2 == 0)
            channel.restoreName("Bass " + std::to_string(round));
        else
            channel.restoreSlot(round % 4 == 1 ? 3 : 4);
        drainReaderTrace(folder, lastDropped);
        ++round;
        std::this_thread::yield();
    }
    audio.join();
    nemro::chain::disarm();
    std::filesystem::remove_all(folder);
    // The Reader's timer once more: a slot a move left behind while a (preempted) audio
    // thread held its writer lock is given up by the next heartbeat.
    channel.heartbeatTick();

    EXPECT_GT(round, 0);
    const int slot = channel.getSlotIndex();
    ASSERT_GE(slot, 0);
    RawMapping raw(name.get());
    EXPECT_EQ(seg::load(raw.slot(slot).ownerId), channel.getOwnerId());
    int owned = 0;
    // Counts every slot whose owner word carries this channel's id. After all the moves, exactly
    // one may remain.
    for (int i = 0; i < kNumSlots; ++i)
        owned += seg::load(raw.slot(i).ownerId) == channel.getOwnerId() ? 1 : 0;
    EXPECT_EQ(owned, 1) << "an instance holds at most one slot";
}

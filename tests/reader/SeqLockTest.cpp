/*
 * Tests the slot's sequence lock and the ERB ring's per-record sequences under real concurrency.
 * One writer is a thread in the same process; another is a child process publishing through
 * ReaderChannel into a segment the parent maps read-only. Writers derive every field from one
 * value, so any accepted copy whose fields disagree is counted as torn. The in-process tests skip
 * under ThreadSanitizer; the cross-process test has no skip.
 */
#include "reader/ReaderChannel.h"
#include "reader/SegmentAccess.h"
#include "tests/Sanitizers.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using namespace nemro::reader;
using nemro::reader::test::RawMapping;
using nemro::reader::test::ScopedSegmentName;

namespace
{
// ThreadSanitizer cannot model a sequence lock (the guarded data races with the
// reader by design and the reader drops overlapping copies), so the in-process
// concurrency checks run in the normal and address-sanitizer builds only.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

/** Fills every measurement field and the name with values derived from `v`,
    so that a copy mixing two writes is detectable. */
void writeDistinctive(ChannelSlot& slot, std::uint32_t v)
{
    // The begin and end calls bracket the stores, so seq is odd while they run.
    seg::beginSlotWrite(slot);
    const float f = static_cast<float>(v);
    // Every name byte is 'a' + v % 26; for example, v = 27 gives 'b'.
    std::memset(slot.name, static_cast<int>('a' + v % 26), kMaxNameBytes);
    slot.name[kMaxNameBytes] = '\0';
    slot.momentary_lufs = slot.integrated_lufs = slot.short_term_lufs = f;
    for (float& x : slot.band_fraction)
        x = f;
    for (float& x : slot.erb_band_db)
        x = f;
    for (float& x : slot.signal_fingerprint)
        x = f;
    slot.validityMask = v;
    slot.captureGeneration = v;
    slot.sample_count = v;
    slot.transport_start_sample = static_cast<std::int64_t>(v);
    slot.transport_end_sample = static_cast<std::int64_t>(v);
    slot.transient_hold_db = f;
    seg::endSlotWrite(slot);
}

// The slot fields the check compares, copied inside the read callback.
struct Copy
{
    char name[kNameCapacity];
    float loudness[3];
    float bandFraction[7];
    float erb[kErbBands];
    float fingerprint[16];
    std::uint64_t mask;
    std::uint32_t generation;
    std::uint64_t samples;
    std::int64_t start, end;
    float tail;
};

void copyOut(const ChannelSlot& slot, Copy& c)
{
    std::memcpy(c.name, slot.name, sizeof(c.name));
    c.loudness[0] = slot.momentary_lufs;
    c.loudness[1] = slot.integrated_lufs;
    c.loudness[2] = slot.short_term_lufs;
    std::memcpy(c.bandFraction, slot.band_fraction, sizeof(c.bandFraction));
    std::memcpy(c.erb, slot.erb_band_db, sizeof(c.erb));
    std::memcpy(c.fingerprint, slot.signal_fingerprint, sizeof(c.fingerprint));
    c.mask = slot.validityMask;
    c.generation = slot.captureGeneration;
    c.samples = slot.sample_count;
    c.start = slot.transport_start_sample;
    c.end = slot.transport_end_sample;
    c.tail = slot.transient_hold_db;
}

// Every field must match the one copied from captureGeneration. The name repeats every 26 values,
// but the numeric fields tell those writes apart.
bool consistent(const Copy& c)
{
    const std::uint32_t v = c.generation;
    const float f = static_cast<float>(v);
    for (int i = 0; i < kMaxNameBytes; ++i)
        if (c.name[i] != static_cast<char>('a' + v % 26))
            return false;
    for (float x : c.loudness)
        if (x != f)
            return false;
    for (float x : c.bandFraction)
        if (x != f)
            return false;
    for (float x : c.erb)
        if (x != f)
            return false;
    for (float x : c.fingerprint)
        if (x != f)
            return false;
    return c.mask == v && c.samples == v && c.start == static_cast<std::int64_t>(v)
           && c.end == static_cast<std::int64_t>(v) && c.tail == f;
}
} // namespace

TEST(SeqLock, ReaderNeverAcceptsATornSlotCopyFromAConcurrentWriterThread)
{
    if (kUnderThreadSanitizer)
        GTEST_SKIP() << "sequence locks race by design";
    ScopedSegmentName name;
    NemroSharedMemory memory(name.get());
    memory.openReadWrite();
    ASSERT_TRUE(memory.isMapped());
    ChannelSlot& slot = memory.slot(3);
    writeDistinctive(slot, 1);

    std::atomic<bool> stop { false };
    std::thread writer([&] {
        for (std::uint32_t v = 2; !stop.load(std::memory_order_relaxed); ++v)
        {
            writeDistinctive(slot, v);
            // Relaxed loads between writes leave stretches where seq stays even, so readers can
            // complete copies.
            for (int pause = 0; pause < 64; ++pause)   // leave the readers some room
                (void) stop.load(std::memory_order_relaxed);
        }
    });

    // seq rises by 2 per write, so this waits for about 500 writes.
    while (seg::load(slot.seq) < 1000u)
        std::this_thread::yield();
    int accepted = 0;
    int torn = 0;
    Copy c {};
    // 100,000 reads; more when a descheduled writer held the slot odd throughout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nemro::test::waitLimitMs(5000));
    // At least 100000 reads. Reading continues past that only until 1000 copies are accepted or
    // the deadline passes.
    for (int i = 0; i < 100000 || (accepted < 1000 && std::chrono::steady_clock::now() < deadline); ++i)
    {
        if (seg::readSlotConsistent(slot, [&](const ChannelSlot& s) { copyOut(s, c); }))
        {
            ++accepted;
            if (!consistent(c))
                ++torn;
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(accepted, 0);
}

TEST(SeqLock, ReaderNeverAcceptsATornCopyFromAPublishingProcess)
{
    ScopedSegmentName name;
    NemroSharedMemory memory(name.get());
    // Nothing exists under the name yet, so this open fails. The parent maps the segment only
    // after the child has published.
    memory.openReadOnly();
    ASSERT_FALSE(memory.isMapped());

    // The child writes one byte into the pipe to say it has published.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // A Reader publishing at full speed: short blocks of noise, transport playing.
        ReaderChannel::Options options;
        options.segmentName = name.get();
        ReaderChannel channel(options);
        channel.prepare(48000.0);
        std::vector<float> left(64), right(64);
        std::uint32_t noise = 12345;
        const float* planes[2] = { left.data(), right.data() };
        TransportState transport;
        transport.positionReported = transport.isPlaying = transport.hasTimeInSamples = true;
        transport.timeInSamples = 0;
        const char one = 1;
        for (std::uint64_t block = 0;; ++block)
        {
            for (std::size_t i = 0; i < left.size(); ++i)
            {
                // Linear congruential noise. The top 24 bits are scaled into [-0.5, 0.5).
                noise = noise * 1664525u + 1013904223u;
                left[i] = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
                right[i] = 0.25f * left[i];
            }
            channel.analyzeAndWrite(planes, 2, 64, transport);
            transport.timeInSamples += 64;
            // The signal goes out after block 10, that is after 11 publications. The child then
            // publishes until it is killed; _exit leaves without running the parent's exit
            // handlers in the child.
            if (block == 10 && ::write(ready[1], &one, 1) != 1)
                ::_exit(2);
        }
    }

    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    memory.openReadOnly();
    ASSERT_TRUE(memory.isMapped());
    const ChannelSlot& slot = memory.slot(0);

    int accepted = 0;
    int inconsistent = 0;
    std::uint64_t lastSamples = 0;
    int wentBack = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nemro::test::waitLimitMs(5000));
    for (int i = 0; i < 100000 || (accepted < 1000 && std::chrono::steady_clock::now() < deadline); ++i)
    {
        // The whole front of the slot, so the copy spans the writer's stores.
        alignas(8) unsigned char front[offsetof(ChannelSlot, erbRing)];
        if (!seg::readSlotConsistent(slot, [&](const ChannelSlot& s) { std::memcpy(front, &s, sizeof(front)); }))
            continue;
        ChannelSlot view;
        std::memcpy(&view, front, sizeof(front));
        const std::uint64_t samples = view.sample_count;
        const float duration = view.duration_sec;
        const float seconds = view.seconds_accumulated;
        const std::int64_t start = view.transport_start_sample;
        const std::int64_t end = view.transport_end_sample;
        const std::uint32_t counter = view.writeCounter;
        ++accepted;
        // Within one write: samples = 64 x writes, duration = samples / 48000,
        // seconds accumulated = duration, end = start + samples.
        const bool ok = samples == 64u * counter && start == 0 && end == static_cast<std::int64_t>(samples)
                        && duration == static_cast<float>(static_cast<double>(samples) / 48000.0) && seconds == duration;
        if (!ok)
            ++inconsistent;
        // sample_count must never decrease between accepted copies.
        if (samples < lastSamples)
            ++wentBack;
        lastSamples = samples;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    EXPECT_GE(accepted, 1000);
    EXPECT_EQ(inconsistent, 0);
    EXPECT_EQ(wentBack, 0);
}

TEST(SeqLock, ErbRecordsAreNeverAcceptedTorn)
{
    if (kUnderThreadSanitizer)
        GTEST_SKIP() << "sequence locks race by design";
    ScopedSegmentName name;
    NemroSharedMemory memory(name.get());
    memory.openReadWrite();
    ASSERT_TRUE(memory.isMapped());
    ChannelSlot& slot = memory.slot(0);

    std::atomic<bool> stop { false };
    std::thread writer([&] {
        for (std::int32_t frame = 1; !stop.load(std::memory_order_relaxed); ++frame)
            seg::appendErbRecord(slot, [&](ErbRecord& r) {
                r.frameIndex = frame;
                r.samplePosition = frame;
                r.ownerId = static_cast<std::uint64_t>(frame);
                for (float& b : r.bandDb)
                    b = static_cast<float>(frame);
            });
    });

    // 300 records means the 256-record ring has already wrapped.
    while (seg::load(slot.erbHead) < 300u)
        std::this_thread::yield();
    int ok = 0;
    int torn = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const std::uint64_t head = seg::load(slot.erbHead);
        if (head == 0)
            continue;
        ErbRecord r {};
        // The oldest records, which the writer is about to overwrite.
        const std::uint64_t back = std::min<std::uint64_t>(255u - static_cast<std::uint64_t>(i % 4), head - 1);
        if (seg::readErbRecord(slot, head - 1 - back, r) != seg::ErbReadResult::Ok)
            continue;
        ++ok;
        bool same = r.samplePosition == r.frameIndex && r.ownerId == static_cast<std::uint64_t>(r.frameIndex);
        for (float b : r.bandDb)
            same = same && b == static_cast<float>(r.frameIndex);
        torn += same ? 0 : 1;
    }
    stop = true;
    writer.join();
    EXPECT_GT(ok, 0);
    EXPECT_EQ(torn, 0);
}

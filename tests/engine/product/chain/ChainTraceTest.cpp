/*
 * Tests the trace ring. `observe` and `observeRecord` write records into one global `ring()`, and
 * `drain` and `drainInto` read them back out. While armed for a generation, the ring keeps only
 * records of that generation. `writeIndex`, `droppedCount` and `overwrittenCount` account for
 * every claim, and each slot's state (FREE, WRITING, READY, READING) decides whether a writer or
 * the drain may touch it. A replaced global `operator new` counts allocations on request. The
 * fixture arms generation 7 before each test and disarms after it, and tests that force slot
 * states reset them by hand.
 */
#include "engine/product/chain/ChainTrace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace nemro::chain;

// The replacement below pairs malloc with free on purpose; g++ cannot see that once it
// inlines the replaced operators into gtest's factories.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts heap allocations while a test asks for it, to show that recording allocates nothing.
namespace
{
// Atomics, because the replaced operator new can run on any thread, including the writer threads
// of the concurrency test.
std::atomic<bool> countAllocations { false };
std::atomic<int> allocations { 0 };
} // namespace

void* operator new (std::size_t size)
{
    if (countAllocations.load())
        allocations.fetch_add (1);

    // Asking malloc for at least one byte keeps a zero-size request returning a distinct non-null
    // pointer.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    // A replaceable operator new must throw `bad_alloc` rather than return null.
    throw std::bad_alloc();
}

// Both delete forms free, matching the malloc above; the sized form is replaced too because the
// compiler may call it instead.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
std::uint64_t written() { return ring().writeIndex.load(); }
std::uint64_t dropped() { return ring().droppedCount.load(); }
std::uint64_t overwritten() { return ring().overwrittenCount.load(); }

void observeValue (std::uint32_t generation, double value)
{
    // Always subject "chip:1", metric "integrated_lufs", identity 0 and sequence 2; only the
    // generation and value vary.
    observe (PRODUCER, generation, 0, "chip:1", "integrated_lufs", "LUFS", value, 2);
}

class ChainRing : public ::testing::Test
{
protected:
    void SetUp() override { arm (7); }
    void TearDown() override { disarm(); }
};
} // namespace

TEST (ChainRingDisarmed, ObserveWritesNothingAndCountsNothing)
{
    // Arming then disarming shows that both recording paths are ignored once disarmed, counters
    // included.
    arm (7);
    disarm();
    observeValue (7, -14.0);
    TraceRecord record;
    observeRecord (record);

    EXPECT_EQ (written(), 0u);
    EXPECT_EQ (dropped(), 0u);
    EXPECT_TRUE (drain().empty());
}

TEST_F (ChainRing, RecordsEveryFieldWithEmptyTextAndNoDecimals)
{
    // The numeric `observe` path leaves the text empty and `decimals` at -1.
    observe (TRANSPORT_READ, 7, 42, "chip:4", "true_peak_db", "dBTP", -1.25, 12);

    const auto records = drain();
    ASSERT_EQ (records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ (r.generation, 7u);
    EXPECT_EQ (r.identity, 42u);
    EXPECT_EQ (r.hop, TRANSPORT_READ);
    EXPECT_STREQ (r.subject, "chip:4");
    EXPECT_STREQ (r.metric, "true_peak_db");
    EXPECT_STREQ (r.unit, "dBTP");
    EXPECT_EQ (r.value, -1.25);
    EXPECT_EQ (r.sequence, 12u);
    EXPECT_STREQ (r.text, "");
    EXPECT_EQ (r.decimals, -1);
}

TEST_F (ChainRing, RecordingAllocatesNothing)
{
    // A 100-character subject also exercises the cut-off path, which must not allocate either.
    const std::string longSubject (100, 'x');
    TraceRecord payload;
    payload.generation = 7;
    payload.hop = PAYLOAD;

    countAllocations = true;
    // Laps the ring twice. The payload is counted and the generation-6 record is discarded, hence
    // `2 * kRingSize + 1` writes.
    for (std::uint32_t i = 0; i < 2 * kRingSize; ++i)
        observe (PRODUCER, 7, 1, longSubject.c_str(), "integrated_lufs", "LUFS", 1.0, i);
    observeRecord (payload);
    observe (PRODUCER, 6, 1, "chip:1", "integrated_lufs", "LUFS", 1.0, 0);
    countAllocations = false;

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (written(), 2 * kRingSize + 1);
}

TEST_F (ChainRing, OtherGenerationIsDiscardedWithoutCounting)
{
    // A record from another generation neither advances `writeIndex` nor counts as dropped.
    observeValue (6, -14.0);
    EXPECT_EQ (written(), 0u);
    EXPECT_EQ (dropped(), 0u);

    TraceRecord payload;
    payload.generation = 6;
    payload.hop = PAYLOAD;
    observeRecord (payload);
    EXPECT_EQ (written(), 0u);

    payload.generation = 7;
    observeRecord (payload);
    EXPECT_EQ (written(), 1u);
}

TEST_F (ChainRing, LongAndNullStringsAreCutToTheirFields)
{
    // Each string exceeds its field, so the fields keep only 19, 31 and 11 characters.
    const std::string subject25 (25, 's'), metric40 (40, 'm'), unit12 (12, 'u');
    observe (BOX, 7, 0, subject25.c_str(), metric40.c_str(), unit12.c_str(), 1.0, 0);
    // Null strings are stored as empty rather than rejected.
    observe (BOX, 7, 0, nullptr, "integrated_lufs", nullptr, 1.0, 0);
    // 18 ASCII bytes and a two-byte character: the character would straddle the cut.
    observe (BOX, 7, 0, "chip:4_abcdefghijk\xC3\xA9", "m", "u", 1.0, 0);

    const auto records = drain();
    ASSERT_EQ (records.size(), 3u);
    EXPECT_EQ (std::string (records[0].subject), subject25.substr (0, 19));
    EXPECT_EQ (std::string (records[0].metric), metric40.substr (0, 31));
    EXPECT_EQ (std::string (records[0].unit), unit12.substr (0, 11));
    EXPECT_STREQ (records[1].subject, "");
    EXPECT_STREQ (records[1].unit, "");
    // The 18 ASCII bytes survive but the two-byte character is dropped whole, since only its first
    // byte would fit.
    EXPECT_STREQ (records[2].subject, "chip:4_abcdefghijk");
}

TEST_F (ChainRing, LappingWithoutDrainOverwritesOldestAndDrainStopsAtCapacity)
{
    // Writes `kRingSize + 1` records with values 0 through `kRingSize`, so the last one wraps into
    // slot 0 over value 0.
    for (std::uint32_t i = 0; i <= kRingSize; ++i)
        observe (PRODUCER, 7, 0, "chip:1", "integrated_lufs", "LUFS", static_cast<double> (i), i + 1);

    EXPECT_EQ (overwritten(), 1u);
    EXPECT_EQ (dropped(), 0u);

    const auto records = drain();
    ASSERT_EQ (records.size(), kRingSize);
    EXPECT_EQ (records[0].value, static_cast<double> (kRingSize));  // the newest sits in slot 0
    EXPECT_EQ (records[1].value, 1.0);
    EXPECT_EQ (records.back().value, static_cast<double> (kRingSize - 1));
    // The drain stops after one full ring of records, one short of `writeIndex`.
    EXPECT_EQ (ring().readIndex.load(), kRingSize);

    // The last claim's slot was already taken: nothing further to drain.
    EXPECT_TRUE (drain().empty());
    // Even an empty drain advances `readIndex`, catching it up to `writeIndex`.
    EXPECT_EQ (ring().readIndex.load(), kRingSize + 1);
    EXPECT_TRUE (drain().empty());
}

TEST_F (ChainRing, BusySlotsDropTheRecord)
{
    // A writer still copying (WRITING) and the drain copying (READING) both refuse the slot.
    ring().states[0].store (SLOT_WRITING);
    ring().states[1].store (SLOT_READING);
    observeValue (7, 1.0);
    observeValue (7, 2.0);
    observeValue (7, 3.0);

    // Claims take slots 0, 1 and 2 in order; all three are counted as written, but only slot 2 was
    // free.
    EXPECT_EQ (written(), 3u);
    EXPECT_EQ (dropped(), 2u);
    EXPECT_EQ (ring().states[2].load(), static_cast<std::uint32_t> (SLOT_READY));
    // Forced states must be cleared by hand, since arming leaves a WRITING slot alone.
    ring().states[0].store (SLOT_FREE);
    ring().states[1].store (SLOT_FREE);
}

TEST_F (ChainRing, ArmingEmptiesTheRingButLeavesASlotBeingWritten)
{
    observeValue (7, 1.0);
    observeValue (7, 2.0);
    ring().states[5].store (SLOT_WRITING);

    // Arming twice still empties the ring and keeps the latest generation, filtered.
    arm (8);
    arm (9);

    EXPECT_EQ (written(), 0u);
    EXPECT_EQ (ring().generation.load(), 9u);
    EXPECT_TRUE (ring().filterByGeneration.load());
    EXPECT_EQ (ring().states[0].load(), static_cast<std::uint32_t> (SLOT_FREE));
    EXPECT_EQ (ring().states[5].load(), static_cast<std::uint32_t> (SLOT_WRITING));
    EXPECT_TRUE (drain().empty());
    ring().states[5].store (SLOT_FREE);
}

TEST_F (ChainRing, ReaderArmingRecordsAnyGenerationUntilNarrowed)
{
    observeValue (7, 1.0);
    // A non-zero dropped count shows that `armUnfiltered` resets it.
    ring().droppedCount.store (5);
    armUnfiltered();
    EXPECT_EQ (dropped(), 0u);

    observeValue (3, 1.0);
    observeValue (4, 2.0);
    EXPECT_EQ (written(), 2u);

    ring().droppedCount.store (5);
    // Narrowing resets `droppedCount` but keeps `writeIndex`, which goes from 2 to 3 after the
    // generation-4 record.
    narrowToGeneration (4);
    EXPECT_EQ (dropped(), 0u);
    observeValue (3, 3.0);
    observeValue (4, 4.0);
    EXPECT_EQ (written(), 3u);
    EXPECT_EQ (drain().size(), 3u);
}

TEST_F (ChainRing, DrainIntoHonoursItsCapacity)
{
    for (int i = 0; i < 5; ++i)
        observeValue (7, i);

    TraceRecord out[2];
    // Values 0 and 1 fill the two slots, so `out[1]` holds 1.0.
    EXPECT_EQ (drainInto (out, 2), 2u);
    EXPECT_EQ (out[1].value, 1.0);
    // A null output consumes nothing, leaving the last three records for `drain`.
    EXPECT_EQ (drainInto (nullptr, 10), 0u);
    EXPECT_EQ (drain().size(), 3u);
}

TEST (ChainMetrics, TracedMetricKeys)
{
    const std::vector<std::string> expected = {
        "integrated_lufs", "sample_peak_db", "active_rms_db", "true_peak_db", "noise_floor_db",
        "spectral_slope_db_per_oct", "attack_time_ms", "stereo_correlation"
    };
    std::vector<std::string> listed;

    // `tracedMetrics()` returns an array ended by a null pointer.
    for (auto* key = tracedMetrics(); *key != nullptr; ++key)
        listed.emplace_back (*key);

    EXPECT_EQ (listed, expected);

    struct Case { const char* key; bool traced; };
    // Matching is exact: case, a trailing space and null all fail.
    for (const auto& c : { Case { "stereo_correlation", true }, Case { "transient_index_db", false },
                           Case { "INTEGRATED_LUFS", false }, Case { "integrated_lufs ", false },
                           Case { nullptr, false } })
        EXPECT_EQ (isTracedMetric (c.key), c.traced) << (c.key != nullptr ? c.key : "null");
}

TEST (ChainMetrics, HopNames)
{
    EXPECT_STREQ (hopName (PRODUCER), "PRODUCER");
    EXPECT_STREQ (hopName (TRANSPORT_READ), "TRANSPORT_READ");
    EXPECT_STREQ (hopName (PAYLOAD), "PAYLOAD");
    // Any hop value outside the named ones, such as 0, 7 or 255, is named NONE.
    EXPECT_STREQ (hopName (0), "NONE");
    EXPECT_STREQ (hopName (7), "NONE");
    EXPECT_STREQ (hopName (255), "NONE");
}

// Four audio-thread-like writers against a concurrent drain. Every claim ends as exactly one
// of: drained, dropped, overwritten, or still ready in a slot the drain had passed. Each
// record carries its number in four fields, so a torn copy shows as a mismatch.
TEST_F (ChainRing, ConcurrentObserversAgainstADrainLoseNothingUncountedAndTearNothing)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 10000;
    std::atomic<int> running { kThreads };
    std::vector<std::thread> writers;

    for (int t = 0; t < kThreads; ++t)
    {
        writers.emplace_back ([t, &running]
        {
            char subject[32];
            char metric[32];
            std::snprintf (subject, sizeof (subject), "chip:%d", t + 1);

            for (int k = 0; k < kPerThread; ++k)
            {
                // Numbers are unique across threads; for example, t = 2 and k = 5 gives 300005,
                // and dividing by 100000 recovers the thread's chip number 3.
                const auto n = static_cast<std::uint32_t> ((t + 1) * 100000 + k);
                std::snprintf (metric, sizeof (metric), "m%u", n);
                observe (PUBLISH, 7, n, subject, metric, "dB", static_cast<double> (n), n);
            }

            running.fetch_sub (1);
        });
    }

    std::vector<TraceRecord> drained;
    std::vector<TraceRecord> batch (kRingSize);

    // Drains while the writers are still running, so claims race with reads.
    while (running.load() > 0)
    {
        const auto n = drainInto (batch.data(), batch.size());
        drained.insert (drained.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t> (n));
    }

    for (auto& w : writers)
        w.join();

    // One last drain after the join collects whatever the loop missed.
    const auto n = drainInto (batch.data(), batch.size());
    drained.insert (drained.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t> (n));

    // READY slots left behind were claimed but not drained, and must be counted too.
    std::uint64_t stillReady = 0;
    for (const auto& state : ring().states)
        if (state.load() == SLOT_READY)
            ++stillReady;

    EXPECT_EQ (written(), static_cast<std::uint64_t> (kThreads * kPerThread));
    // Each claim must land in exactly one of the four outcomes.
    EXPECT_EQ (drained.size() + dropped() + overwritten() + stillReady, written());

    int torn = 0;
    for (const auto& r : drained)
    {
        char subject[32], metric[32];
        // Rebuilds the expected subject and metric from `sequence`, so a copy torn between writers
        // shows up as a mismatch.
        std::snprintf (subject, sizeof (subject), "chip:%u", r.sequence / 100000);
        std::snprintf (metric, sizeof (metric), "m%u", r.sequence);

        if (r.identity != r.sequence || r.value != static_cast<double> (r.sequence)
            || std::strcmp (r.subject, subject) != 0 || std::strcmp (r.metric, metric) != 0
            || r.hop != PUBLISH || r.generation != 7)
            ++torn;
    }

    EXPECT_EQ (torn, 0);
}

#pragma once

// The chain trace: a developer audit that follows a few measured values, hop by hop, from
// the analyzer that produced them to the evidence a request carries.
//
// Every place that hands a traced value on records one fixed-size TraceRecord into the
// plug-in's own lock-free ring. The ring is one per process (a function-level static that
// is constant-initialised, so it exists before any code runs and is never constructed or
// destroyed at run time). Recording never blocks, never allocates and makes no system
// call, so it is safe on the audio thread.
//
// Slot protocol: each of the 32768 slots has a state word (FREE, WRITING, READY, READING).
// A writer claims the next index with a fetch-and-add, takes the slot by compare-and-swap
// (FREE -> WRITING, or READY -> WRITING when it laps an undrained record), copies the record
// in and publishes it with a release store of READY. The single drain (message thread)
// takes READY -> READING, copies, and hands the slot back as FREE. A writer that meets a
// slot in WRITING or READING loses its record and counts it as dropped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nemro::chain
{
/** The places a traced value passes, in path order. */
enum Hop : std::uint8_t
{
    NONE = 0,
    PRODUCER = 1,        // as the analyzer produced it
    PUBLISH = 2,         // as the Reader wrote it into its shared-memory slot
    TRANSPORT_READ = 3,  // as the main plug-in read it back from the slot
    BOX = 4,             // as filed in the measurement box
    EVIDENCE = 5,        // as held by the evidence package
    PAYLOAD = 6          // as printed into the evidence wire
};

/** "PRODUCER" ... "PAYLOAD" for 1 to 6, "NONE" for every other value. */
const char* hopName (std::uint8_t hop) noexcept;

constexpr std::size_t kSubjectSize = 20;
constexpr std::size_t kMetricSize = 32;
constexpr std::size_t kUnitSize = 12;
constexpr std::size_t kTextSize = 32;

/** One observed hop. Plain and pointer-free, so it can be copied as raw bytes. */
struct TraceRecord
{
    std::uint32_t generation = 0;   // capture generation the value belongs to
    std::uint64_t identity = 0;     // capture identity as the recording site knows it; 0 = none
    std::uint8_t hop = NONE;        // a Hop value
    char subject[kSubjectSize] {};  // "master", "chip:4" ...; NUL-terminated
    char metric[kMetricSize] {};    // traced metric key; NUL-terminated
    char unit[kUnitSize] {};        // unit text; NUL-terminated
    double value = 0.0;             // the value at this hop
    std::uint32_t sequence = 0;     // publication sequence of the slot write; 0 = none
    char text[kTextSize] {};        // printed text; empty when the hop printed nothing
    std::int32_t decimals = -1;     // decimals `text` was printed with; -1 when empty
};

/** Copies `source` (null = empty) into a fixed field of `size` bytes, keeping at most size - 1
    bytes and never cutting inside a UTF-8 character. Always NUL-terminates. */
void copyField (char* destination, std::size_t size, const char* source) noexcept;
void copyField (char* destination, std::size_t size, const char* source, std::size_t length) noexcept;

constexpr std::size_t kRingSize = 32768;  // 2^15: a slot is the low 15 bits of an index
static_assert ((kRingSize & (kRingSize - 1)) == 0, "ring size must be a power of two");

enum SlotState : std::uint32_t
{
    SLOT_FREE = 0,
    SLOT_WRITING = 1,
    SLOT_READY = 2,
    SLOT_READING = 3
};

/** The trace ring of this plug-in. Reach it through ring(). */
struct Ring
{
    TraceRecord records[kRingSize] {};
    std::atomic<std::uint32_t> states[kRingSize] {};
    std::atomic<std::uint64_t> writeIndex { 0 };        // slot claims since arming
    std::atomic<std::uint64_t> readIndex { 0 };         // next index the drain looks at (drain only)
    std::atomic<std::uint64_t> droppedCount { 0 };      // records lost to a busy slot
    std::atomic<std::uint64_t> overwrittenCount { 0 };  // undrained records replaced by newer ones
    std::atomic<bool> enabled { false };                // armed
    std::atomic<bool> filterByGeneration { true };      // discard records of other generations
    std::atomic<std::uint32_t> generation { 0 };        // the capture generation being traced

    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }
};

/** The process-wide ring. */
Ring& ring() noexcept;

/** Records one hop with empty text and decimals -1, when the ring is armed and the record's
    generation passes the filter. Never fails, blocks or allocates; any thread. */
void observe (Hop hop, std::uint32_t generation, std::uint64_t identity, const char* subject,
              const char* metric, const char* unit, double value, std::uint32_t sequence) noexcept;

/** Records a ready-made record (the evidence wire's PAYLOAD hops carry text and decimals):
    the same armed and generation checks as observe, then publishRecord. */
void observeRecord (const TraceRecord& record) noexcept;

/** Stores a record into the ring with no armed or generation check. Returns false when the
    record was dropped because its slot was busy. */
bool publishRecord (const TraceRecord& record) noexcept;

/** True when `key` is one of the eight traced metric keys (exact, case-sensitive). */
bool isTracedMetric (const char* key) noexcept;

/** The eight traced metric keys in order, followed by a null entry. */
const char* const* tracedMetrics() noexcept;

/** The Analyze action's arming: empties the ring, traces `generation` only, arms it.
    Message thread. A slot that a writer is filling at this very moment is left to that
    writer, so arming never lets two writers share a slot. */
void arm (std::uint32_t generation) noexcept;

/** The Reader's arming: empties the ring and arms it with the generation filter off. */
void armUnfiltered() noexcept;

/** The Reader's capture start: trace only `generation` from now on and restart the dropped
    count. */
void narrowToGeneration (std::uint32_t generation) noexcept;

/** Stops recording. Records and counters stay until the next arming. */
void disarm() noexcept;

/** Moves READY records, oldest index first, into `out` (at most `capacity`), from the read
    index up to the write index as it stood on entry. Slots in another state are passed over
    for good. Allocates nothing. Message thread only (one drain at a time). */
std::size_t drainInto (TraceRecord* out, std::size_t capacity) noexcept;

/** drainInto a fresh list of at most kRingSize records. */
std::vector<TraceRecord> drain();
} // namespace nemro::chain

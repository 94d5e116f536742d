/*
 * Keeps one process-wide ring of TraceRecords that hop observers fill without locks and that drain
 * empties later. A writer takes the next index from writeIndex and claims that slot by moving its
 * state from FREE (or READY, overwriting) to WRITING, copies the record and marks it READY; the
 * drain moves READY slots through READING back to FREE while advancing readIndex. arm or
 * armUnfiltered empties and enables the ring, narrowToGeneration can add the generation filter
 * afterwards, and disarm only stops new records, leaving the contents for a drain.
 */
#include "engine/product/chain/ChainTrace.h"

#include <cstring>

namespace nemro::chain
{
namespace
{
// index & kSlotMask equals index modulo kRingSize only when kRingSize is a power of two; with a
// size of 8, index 13 lands in slot 5.
constexpr std::uint64_t kSlotMask = kRingSize - 1;

// The nullptr entry is the end mark that isTracedMetric's loop and users of tracedMetrics stop at.
const char* const kTracedMetrics[] = {
    "integrated_lufs",
    "sample_peak_db",
    "active_rms_db",
    "true_peak_db",
    "noise_floor_db",
    "spectral_slope_db_per_oct",
    "attack_time_ms",
    "stereo_correlation",
    nullptr
};

// An unfiltered ring takes every generation; a filtered one only the stored generation.
bool passesFilter (const Ring& r, std::uint32_t generation) noexcept
{
    return ! r.filterByGeneration.load (std::memory_order_relaxed)
        || generation == r.generation.load (std::memory_order_relaxed);
}

// Resets every slot and all four counters; called only by the two arm functions.
void emptyRing (Ring& r) noexcept
{
    for (auto& state : r.states)
    {
        // A slot in WRITING belongs to a writer that passed the armed check before this
        // arming; forcing it FREE would let a second writer into the same slot while the
        // first is still copying. Leave it: that writer publishes it as READY shortly.
        auto seen = state.load (std::memory_order_relaxed);
        // A weak exchange may fail spuriously or because the state changed; seen is then reloaded
        // and the loop retries until the slot is FREE, WRITING, or set FREE here.
        while (seen != SLOT_FREE && seen != SLOT_WRITING
               && ! state.compare_exchange_weak (seen, SLOT_FREE, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed))
        {
        }
    }

    r.writeIndex.store (0, std::memory_order_relaxed);
    r.readIndex.store (0, std::memory_order_relaxed);
    r.droppedCount.store (0, std::memory_order_relaxed);
    r.overwrittenCount.store (0, std::memory_order_relaxed);
}
} // namespace

const char* hopName (std::uint8_t hop) noexcept
{
    switch (hop)
    {
        case PRODUCER:       return "PRODUCER";
        case PUBLISH:        return "PUBLISH";
        case TRANSPORT_READ: return "TRANSPORT_READ";
        case BOX:            return "BOX";
        case EVIDENCE:       return "EVIDENCE";
        case PAYLOAD:        return "PAYLOAD";
        default:             return "NONE";
    }
}

// The field always ends NUL-terminated and NUL-padded: at most size - 1 bytes are copied and the
// rest zeroed; a null source gives an all-zero field and size 0 writes nothing.
void copyField (char* destination, std::size_t size, const char* source, std::size_t length) noexcept
{
    if (size == 0)
        return;

    std::size_t n = 0;

    if (source != nullptr)
    {
        // Example: "é" (bytes 0xC3 0xA9) into a 2-byte field gives n = 1; source[1] is a
        // continuation byte, so n drops to 0 and the field stays empty rather than holding half a
        // character.
        n = length < size - 1 ? length : size - 1;

        // Cut before a UTF-8 continuation byte so that no character is split.
        if (n < length)
            while (n > 0 && (static_cast<unsigned char> (source[n]) & 0xC0u) == 0x80u)
                --n;

        std::memcpy (destination, source, n);
    }

    std::memset (destination + n, 0, size - n);
}

// A source at least size bytes long makes strnlen return size, so the four-argument form sees
// length > n and applies the UTF-8 cut.
void copyField (char* destination, std::size_t size, const char* source) noexcept
{
    if (source == nullptr)
    {
        copyField (destination, size, nullptr, 0);
        return;
    }

    // strnlen bounded by the field: never reads further than it needs to.
    copyField (destination, size, source, ::strnlen (source, size));
}

Ring& ring() noexcept
{
    // Constant-initialised (every member has a constant initialiser), so there is no guard,
    // no constructor at run time and no destructor at exit.
    static Ring instance;
    return instance;
}

// Returns false when the record is dropped: the slot was WRITING or READING, or a READY slot
// changed before it could be taken. A READY slot not yet drained is overwritten and counted, so
// when writers lap the drain the oldest records give way.
bool publishRecord (const TraceRecord& record) noexcept
{
    auto& r = ring();
    const auto index = r.writeIndex.fetch_add (1, std::memory_order_relaxed);
    auto& state = r.states[index & kSlotMask];

    std::uint32_t seen = SLOT_FREE;

    if (! state.compare_exchange_strong (seen, SLOT_WRITING, std::memory_order_acquire,
                                         std::memory_order_relaxed))
    {
        if (seen == SLOT_READY
            && state.compare_exchange_strong (seen, SLOT_WRITING, std::memory_order_acquire,
                                              std::memory_order_relaxed))
        {
            r.overwrittenCount.fetch_add (1, std::memory_order_relaxed);
        }
        else
        {
            r.droppedCount.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
    }

    // The record is copied before the release store of READY, so a drain that acquires READY reads
    // it whole.
    r.records[index & kSlotMask] = record;
    state.store (SLOT_READY, std::memory_order_release);
    return true;
}

// Enabled is tested before building the record to skip the copies when tracing is off, and again
// afterwards so a disarm during the copies stops the publish; the generation filter applies only
// at that second test.
void observe (Hop hop, std::uint32_t generation, std::uint64_t identity, const char* subject,
              const char* metric, const char* unit, double value, std::uint32_t sequence) noexcept
{
    auto& r = ring();

    if (! r.isEnabled())
        return;

    TraceRecord record;
    record.generation = generation;
    record.identity = identity;
    record.hop = hop;
    copyField (record.subject, kSubjectSize, subject);
    copyField (record.metric, kMetricSize, metric);
    copyField (record.unit, kUnitSize, unit);
    record.value = value;
    record.sequence = sequence;

    if (! r.isEnabled() || ! passesFilter (r, generation))
        return;

    publishRecord (record);
}

void observeRecord (const TraceRecord& record) noexcept
{
    auto& r = ring();

    if (r.isEnabled() && passesFilter (r, record.generation))
        publishRecord (record);
}

bool isTracedMetric (const char* key) noexcept
{
    if (key == nullptr)
        return false;

    for (auto* metric = kTracedMetrics; *metric != nullptr; ++metric)
        if (std::strcmp (*metric, key) == 0)
            return true;

    return false;
}

const char* const* tracedMetrics() noexcept
{
    return kTracedMetrics;
}

// The ring is emptied and the filter set before enabled is stored with release, as the last step.
void arm (std::uint32_t generation) noexcept
{
    auto& r = ring();
    emptyRing (r);
    r.generation.store (generation, std::memory_order_relaxed);
    r.filterByGeneration.store (true, std::memory_order_relaxed);
    r.enabled.store (true, std::memory_order_release);
}

// Leaves the stored generation unchanged; every generation passes until narrowToGeneration.
void armUnfiltered() noexcept
{
    auto& r = ring();
    emptyRing (r);
    r.filterByGeneration.store (false, std::memory_order_relaxed);
    r.enabled.store (true, std::memory_order_release);
}

// Zeroes droppedCount but leaves slots, indices and overwrittenCount; records of other generations
// already in the ring stay and are drained with the rest.
void narrowToGeneration (std::uint32_t generation) noexcept
{
    auto& r = ring();
    r.generation.store (generation, std::memory_order_relaxed);
    r.filterByGeneration.store (true, std::memory_order_relaxed);
    r.droppedCount.store (0, std::memory_order_relaxed);
}

// Records already in the ring stay until drained or until the next arming empties them.
void disarm() noexcept
{
    ring().enabled.store (false, std::memory_order_relaxed);
}

// Reads from readIndex up to the writeIndex seen at the start, so records published meanwhile wait
// for a later drain. A slot not READY at its turn, such as one still being written, is passed over
// and not revisited. A null out forces capacity 0: nothing is read and readIndex does not move.
std::size_t drainInto (TraceRecord* out, std::size_t capacity) noexcept
{
    auto& r = ring();
    const auto end = r.writeIndex.load (std::memory_order_relaxed);
    auto index = r.readIndex.load (std::memory_order_relaxed);
    std::size_t taken = 0;

    if (out == nullptr)
        capacity = 0;

    while (index < end && taken < capacity)
    {
        auto& state = r.states[index & kSlotMask];
        std::uint32_t seen = SLOT_READY;

        if (state.compare_exchange_strong (seen, SLOT_READING, std::memory_order_acquire,
                                           std::memory_order_relaxed))
        {
            out[taken++] = r.records[index & kSlotMask];
            state.store (SLOT_FREE, std::memory_order_release);
        }

        ++index;
        // Stored after every slot so a later drain resumes here, including when capacity ran out.
        r.readIndex.store (index, std::memory_order_relaxed);
    }

    return taken;
}

// Allocates room for a full ring, then shrinks the vector to the number of records taken.
std::vector<TraceRecord> drain()
{
    std::vector<TraceRecord> list (kRingSize);
    list.resize (drainInto (list.data(), list.size()));
    list.shrink_to_fit();
    return list;
}
} // namespace nemro::chain

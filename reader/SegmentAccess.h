#pragma once

// Word-level access to the shared segment. The segment is plain memory shared
// between processes, so its words are accessed through the compiler's atomic
// built-ins on the plain fields (every word is naturally aligned and lock-free).
//
// Sequence-lock rule for slots (and, per record, for the ERB ring):
//   writer: seq += 1 (odd), release fence, field stores, seq += 1 (even, release)
//   reader: s1 = seq (acquire); odd -> fail; copy; acquire fence; s2 = seq;
//           the copy is consistent when s1 == s2.
// Both plug-ins use the helpers below so that the two sides agree on ordering.

#include "reader/SharedMemoryLayout.h"

#include <cstdint>
#include <cstring>

namespace nemro::reader::seg
{

template <typename T>
inline T load(const T& word) noexcept
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

template <typename T>
inline T loadRelaxed(const T& word) noexcept
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

template <typename T>
inline void store(T& word, T value) noexcept
{
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}

template <typename T>
inline void storeRelaxed(T& word, T value) noexcept
{
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

/** Sequentially consistent compare-and-swap of `word` from `expectedValue` to `desired`. */
template <typename T>
inline bool compareAndSwap(T& word, T expectedValue, T desired) noexcept
{
    return __atomic_compare_exchange_n(&word, &expectedValue, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

/** Atomic increment; returns the new value. */
template <typename T>
inline T increment(T& word) noexcept
{
    return __atomic_add_fetch(&word, T{1}, __ATOMIC_SEQ_CST);
}

inline void releaseFence() noexcept { __atomic_thread_fence(__ATOMIC_RELEASE); }
inline void acquireFence() noexcept { __atomic_thread_fence(__ATOMIC_ACQUIRE); }

// --- slot sequence lock -----------------------------------------------------

/** Writer side: makes `seq` odd. The release fence keeps the field stores that
    follow from becoming visible before the odd value. */
inline void beginSlotWrite(ChannelSlot& slot) noexcept
{
    increment(slot.seq);
    releaseFence();
}

/** Writer side: makes `seq` even again after the field stores. */
inline void endSlotWrite(ChannelSlot& slot) noexcept
{
    increment(slot.seq);
}

/** Reader side: one consistent copy of a slot through `copy(const ChannelSlot&)`,
    with up to `attempts` tries and no pause between them. On success the even
    sequence value of the copy goes to `seqOut` when given. On failure whatever
    `copy` wrote must not be used. */
template <typename CopyFn>
inline bool readSlotConsistent(const ChannelSlot& slot, CopyFn&& copy, int attempts = 4,
                               std::uint32_t* seqOut = nullptr)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const std::uint32_t first = load(slot.seq);
        if ((first & 1u) != 0)
            continue;
        copy(slot);
        acquireFence();
        const std::uint32_t second = loadRelaxed(slot.seq);
        if (second == first)
        {
            if (seqOut != nullptr)
                *seqOut = first;
            return true;
        }
    }
    return false;
}

// --- ERB ring ---------------------------------------------------------------

/** Writer side (the slot's owner only): appends one record and advances `erbHead`. */
template <typename FillFn>
inline void appendErbRecord(ChannelSlot& slot, FillFn&& fill) noexcept
{
    const std::uint64_t head = loadRelaxed(slot.erbHead);
    ErbRecord& rec = slot.erbRing[head % kErbRingSize];
    const std::uint32_t odd = loadRelaxed(rec.seq) | 1u;
    storeRelaxed(rec.seq, odd);
    releaseFence();
    fill(rec);
    store(rec.seq, odd + 1u);
    store(slot.erbHead, head + 1u);
}

enum class ErbReadResult
{
    Ok,
    NotYetWritten,   // r >= erbHead
    Overwritten,     // r < erbHead - 256 (also when overwritten during the copy)
    Torn             // a write was in progress or completed during the copy
};

/** Reader side: copies record number r of the slot's ring. */
inline ErbReadResult readErbRecord(const ChannelSlot& slot, std::uint64_t r, ErbRecord& out) noexcept
{
    const std::uint64_t head = load(slot.erbHead);
    if (r >= head)
        return ErbReadResult::NotYetWritten;
    if (head - r > static_cast<std::uint64_t>(kErbRingSize))
        return ErbReadResult::Overwritten;
    const ErbRecord& rec = slot.erbRing[r % kErbRingSize];
    const std::uint32_t first = load(rec.seq);
    if ((first & 1u) != 0)
        return ErbReadResult::Torn;
    std::memcpy(&out, &rec, sizeof(ErbRecord));
    acquireFence();
    const std::uint32_t second = loadRelaxed(rec.seq);
    if (second != first)
        return ErbReadResult::Torn;
    // The record may have been replaced by record r + 256 before the first load.
    const std::uint64_t headAfter = loadRelaxed(slot.erbHead);
    if (headAfter - r > static_cast<std::uint64_t>(kErbRingSize))
        return ErbReadResult::Overwritten;
    return ErbReadResult::Ok;
}

/** Reads the name that `nameIndex` points at, outside the sequence lock, into
    `out` (at least kNameCapacity bytes); returns its length. */
inline int readPublishedName(const ChannelSlot& slot, char* out) noexcept
{
    const std::uint32_t index = load(slot.nameIndex) & 1u;
    const char* src = slot.nameBuffers[index];
    int n = 0;
    while (n < kMaxNameBytes)
    {
        const char c = loadRelaxed(src[n]);
        if (c == '\0')
            break;
        out[n] = c;
        ++n;
    }
    out[n] = '\0';
    return n;
}

} // namespace nemro::reader::seg

#pragma once

// A small value handed from one writer thread to reader threads without a lock:
// a sequence word and the value's bytes held in relaxed atomic words. The writer
// never waits; a reader retries a few times and reports failure when every try
// overlapped a write. Because every shared byte lives in an atomic word, there
// is no data race in the language's sense (and nothing for ThreadSanitizer to
// report), while the sequence word keeps readers from using a torn copy.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nemro::reader
{

template <typename T>
class SeqLockedValue
{
    static_assert(std::is_trivially_copyable_v<T>, "the value is copied as raw bytes");

public:
    SeqLockedValue() noexcept : SeqLockedValue(T {}) {}

    explicit SeqLockedValue(const T& initial) noexcept { store(initial); }

    SeqLockedValue(const SeqLockedValue&) = delete;
    SeqLockedValue& operator=(const SeqLockedValue&) = delete;

    /** Writer side (one writer at a time): never blocks, never allocates. */
    void store(const T& value) noexcept
    {
        std::uint64_t buffer[kWords] {};
        std::memcpy(buffer, &value, sizeof(T));
        const std::uint32_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1u, std::memory_order_relaxed);   // odd: a write is under way
        // Release stores keep the odd value ahead of every word; no fences, so the
        // ordering is also what ThreadSanitizer sees (it does not model fences).
        for (std::size_t i = 0; i < kWords; ++i)
            words[i].store(buffer[i], std::memory_order_release);
        sequence.store(s + 2u, std::memory_order_release);   // even again
    }

    /** Reader side: copies a value that no write overlapped into `out` and returns
        true; returns false (leaving `out` untouched) when every try overlapped one. */
    bool load(T& out, int attempts = 8) const noexcept
    {
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            const std::uint32_t first = sequence.load(std::memory_order_acquire);
            if ((first & 1u) != 0)
                continue;
            std::uint64_t buffer[kWords];
            for (std::size_t i = 0; i < kWords; ++i)
                buffer[i] = words[i].load(std::memory_order_acquire);   // the second check stays behind
            if (sequence.load(std::memory_order_relaxed) == first)
            {
                std::memcpy(&out, buffer, sizeof(T));
                return true;
            }
        }
        return false;
    }

    /** Number of completed writes (for tests and diagnostics). */
    std::uint32_t writes() const noexcept { return sequence.load(std::memory_order_acquire) / 2u; }

private:
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);

    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<std::uint64_t> words[kWords] {};
};

} // namespace nemro::reader

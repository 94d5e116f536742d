#pragma once

// A double buffer for handing a plain record from one writer thread (the audio
// thread) to any number of reader threads without locks.
//
// The writer always fills the element the index does not name and then points
// the index at it. Each element has a sequence word that is odd while the
// element is being written, so a reader that copies for longer than two writer
// frames detects the torn copy and tries again (at most `attempts` times).
//
// The payload is stored as relaxed atomic 32-bit words, so a copy that races
// with the writer is a detected retry, never a data race. Orders:
//   writer: seq = odd (relaxed), release fence, words (relaxed), seq = even
//           (release), index = element (release)
//   reader: i = index (acquire), s1 = seq[i] (acquire), odd -> retry, words
//           (relaxed), acquire fence, s2 = seq[i]; consistent when s1 == s2.
// The writer never waits; readers never block the writer.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nemro {
namespace live {

namespace detail {

template <std::size_t Bytes>
struct AtomicWords
{
    static constexpr std::size_t kWords = (Bytes + 3) / 4;
    std::array<std::atomic<std::uint32_t>, kWords> words {};

    void storeFrom(const void* source) noexcept
    {
        const auto* bytes = static_cast<const unsigned char*>(source);
        for (std::size_t w = 0; w < kWords; ++w)
        {
            std::uint32_t value = 0;
            const std::size_t offset = w * 4;
            const std::size_t n = (offset + 4 <= Bytes) ? 4 : Bytes - offset;
            std::memcpy(&value, bytes + offset, n);
            words[w].store(value, std::memory_order_relaxed);
        }
    }

    void loadInto(void* target) const noexcept
    {
        auto* bytes = static_cast<unsigned char*>(target);
        for (std::size_t w = 0; w < kWords; ++w)
        {
            const std::uint32_t value = words[w].load(std::memory_order_relaxed);
            const std::size_t offset = w * 4;
            const std::size_t n = (offset + 4 <= Bytes) ? 4 : Bytes - offset;
            std::memcpy(bytes + offset, &value, n);
        }
    }
};

} // namespace detail

template <typename T>
class SeqLockedDoubleBuffer
{
    static_assert(std::is_trivially_copyable<T>::value, "elements are copied word by word");

public:
    static constexpr int kDefaultAttempts = 4;

    // Both elements hold `initial`, index 0, sequence words 0.
    explicit SeqLockedDoubleBuffer(const T& initial = T()) noexcept
    {
        for (auto& element : elements)
            element.storeFrom(&initial);
    }

    SeqLockedDoubleBuffer(const SeqLockedDoubleBuffer&) = delete;
    SeqLockedDoubleBuffer& operator=(const SeqLockedDoubleBuffer&) = delete;

    // Writer: publishes `value` into the element the index does not name, then
    // names it. Returns the element written.
    int publish(const T& value) noexcept
    {
        const int target = 1 - index.load(std::memory_order_relaxed);
        writeElement(target, value);
        index.store(target, std::memory_order_release);
        return target;
    }

    // Writer: both elements become `value` and the index names element 0. Each
    // element is written under its sequence word, which keeps counting, so a
    // reader that straddles the reset can never mistake a rewritten element
    // for the one it started to copy.
    void resetAll(const T& value) noexcept
    {
        writeElement(0, value);
        writeElement(1, value);
        index.store(0, std::memory_order_release);
    }

    // Reader: a consistent copy of the element last published, or false after
    // `attempts` torn tries (out then holds a mixture and must not be used).
    bool read(T& out, int attempts = kDefaultAttempts) const noexcept
    {
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            const int i = index.load(std::memory_order_acquire) != 0 ? 1 : 0;
            const std::uint32_t first = sequence[i].load(std::memory_order_acquire);
            if ((first & 1u) != 0)
                continue;
            elements[static_cast<std::size_t>(i)].loadInto(&out);
            std::atomic_thread_fence(std::memory_order_acquire);
            const std::uint32_t second = sequence[i].load(std::memory_order_relaxed);
            if (second == first)
                return true;
        }
        return false;
    }

    // The element the index names (0 or 1).
    int currentIndex() const noexcept { return index.load(std::memory_order_acquire) != 0 ? 1 : 0; }

    // Sequence word of an element (0 or 1); exposed for diagnostics and tests.
    std::atomic<std::uint32_t>& sequenceWord(int element) noexcept { return sequence[element != 0 ? 1 : 0]; }
    std::uint32_t sequenceValue(int element) const noexcept
    {
        return sequence[element != 0 ? 1 : 0].load(std::memory_order_acquire);
    }

private:
    void writeElement(int target, const T& value) noexcept
    {
        std::atomic<std::uint32_t>& seq = sequence[target];
        const std::uint32_t odd = seq.load(std::memory_order_relaxed) | 1u;
        seq.store(odd, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        elements[static_cast<std::size_t>(target)].storeFrom(&value);
        seq.store(odd + 1u, std::memory_order_release);
    }

    std::array<detail::AtomicWords<sizeof(T)>, 2> elements {};
    std::atomic<std::uint32_t> sequence[2] {{0u}, {0u}};
    std::atomic<int> index {0};
};

} // namespace live
} // namespace nemro

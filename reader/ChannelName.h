#pragma once

// The channel name as the audio thread sees it: a fixed-size UTF-8 copy of at
// most 63 bytes that the message thread replaces and the audio thread copies
// without a lock.

#include "reader/SharedMemoryLayout.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nemro::reader
{

/** The longest prefix of `text` (of `length` bytes) of at most `maxBytes` bytes
    that does not end inside a UTF-8 character. */
std::size_t utf8PrefixBytes(const char* text, std::size_t length, std::size_t maxBytes) noexcept;

/** `text` cut to its first `maxCharacters` Unicode characters (UTF-8). */
std::string utf8FirstCharacters(const std::string& text, std::size_t maxCharacters);

/** Fixed-size name copy shared between one writer at a time (callers serialise
    their writes) and the audio thread. The reader side never blocks and never
    allocates; a copy overlapping a rename is detected and retried. */
class NameHandOff
{
public:
    explicit NameHandOff(const char* initial = "Channel 1") noexcept;

    /** Stores the first bytes of `text` (at most 63, cut at a character boundary). */
    void store(const char* text, std::size_t length) noexcept;
    void store(const std::string& text) noexcept { store(text.data(), text.size()); }

    /** Copies the current name into `out` (room for kNameCapacity bytes, NUL-terminated).
        Returns the byte count, or -1 when every attempt overlapped a rename
        (`out` then holds nothing usable). */
    int copy(char* out, int attempts = 4) const noexcept;

private:
    std::atomic<std::uint32_t> version { 0 };
    std::atomic<int> length { 0 };
    std::atomic<char> bytes[kNameCapacity] {};
};

} // namespace nemro::reader

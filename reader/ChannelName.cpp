/*
 * Cuts UTF-8 text at character boundaries and passes a short name to a reader without a lock:
 * store() makes the version odd, writes the bytes, the NUL and the length, then makes it even
 * again; copy() keeps a copy only when it saw the same even version before and after copying.
 */
#include "reader/ChannelName.h"

#include <cstring>

namespace nemro::reader
{

namespace
{
bool isContinuationByte(char c) noexcept
{
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}
} // namespace

std::size_t utf8PrefixBytes(const char* text, std::size_t length, std::size_t maxBytes) noexcept
{
    if (text == nullptr)
        return 0;
    if (length <= maxBytes)
        return length;
    // Step back from the cut while the byte behind it continues a character.
    std::size_t cut = maxBytes;
    // text[cut] exists because length exceeds maxBytes. For "é" (two bytes) with maxBytes 1 the
    // second byte continues a character, so cut falls to 0 and the whole character is dropped.
    while (cut > 0 && isContinuationByte(text[cut]))
        --cut;
    return cut;
}

std::string utf8FirstCharacters(const std::string& text, std::size_t maxCharacters)
{
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < text.size())
    {
        if (!isContinuationByte(text[i]))
        {
            // Stopping at the next lead byte keeps the last counted character whole: "aé" with
            // maxCharacters 1 stops at i 1 and gives "a".
            if (characters == maxCharacters)
                break;
            ++characters;
        }
        ++i;
    }
    return text.substr(0, i);
}

NameHandOff::NameHandOff(const char* initial) noexcept
{
    store(initial, initial != nullptr ? std::strlen(initial) : 0u);
}

void NameHandOff::store(const char* text, std::size_t textLength) noexcept
{
    const std::size_t n = utf8PrefixBytes(text, textLength, static_cast<std::size_t>(kMaxNameBytes));
    version.fetch_add(1, std::memory_order_relaxed);   // odd: a rename is under way
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i].store(text[i], std::memory_order_relaxed);
    bytes[n].store('\0', std::memory_order_relaxed);
    length.store(static_cast<int>(n), std::memory_order_relaxed);
    version.fetch_add(1, std::memory_order_release);   // even again
}

int NameHandOff::copy(char* out, int attempts) const noexcept
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const std::uint32_t first = version.load(std::memory_order_acquire);
        if ((first & 1u) != 0)
            continue;
        // A length read during a rename is clamped so the copy never runs past out; the version
        // check below then discards such a copy.
        int n = length.load(std::memory_order_relaxed);
        if (n < 0)
            n = 0;
        if (n > kMaxNameBytes)
            n = kMaxNameBytes;
        for (int i = 0; i < n; ++i)
            out[i] = bytes[i].load(std::memory_order_relaxed);
        out[n] = '\0';
        // The fence keeps the byte loads ahead of the second version load, so a rename begun
        // during the copy shows as a changed version.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (version.load(std::memory_order_relaxed) == first)
            return n;
    }
    return -1;
}

} // namespace nemro::reader

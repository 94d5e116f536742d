#pragma once

// Checks that JUCE 7.0.5's plug-in wrappers lack, applied by our patched copies of those
// wrappers (cmake/JuceWrapperPatches.cmake) before they decode a state a host hands back.
// A corrupted project must be refused, not take the host down:
//   - the LV2 wrapper reads its state string "<byte count>.<base64>" with
//     MemoryBlock::fromBase64Encoding, which allocates whatever the count says: "-1.AAAA"
//     or "4294967295." throws std::bad_alloc through the host;
//   - the VST3 wrapper trusts the 64-bit size of the private block at the end of its state
//     ("JUCEPrivateData"): a size larger than the data sends it reading far outside it.
// Header-only plain C++, so the wrapper copies can include it without linking anything.

#include <cstddef>
#include <cstdint>

namespace nemro::hoststate
{

/** True when `text` (NUL-terminated) is "<count>.<characters>" as JUCE writes it: the count
    is 1 to 10 decimal digits, at most INT32_MAX, and the characters after the dot can hold
    that many bytes (JUCE writes ceil(count * 8 / 6) of them). */
inline bool base64StateFits(const char* text) noexcept
{
    if (text == nullptr)
        return false;
    std::uint64_t count = 0;
    std::size_t digits = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        if (++digits > 10)
            return false;
        count = count * 10u + static_cast<std::uint64_t>(*p - '0');
    }
    if (digits == 0 || *p != '.' || count > 0x7FFFFFFFull)
        return false;
    std::uint64_t characters = 0;
    for (++p; *p != '\0'; ++p)
        ++characters;
    return count * 8u <= characters * 6u;
}

/** True when a private block of `privateSize` bytes fits inside a VST3 state of `stateSize`
    bytes laid out as JUCE's wrapper writes it: the plug-in's own state, a 64-bit zero, the
    private block, its 64-bit size and the `identifierSize`-byte identifier. */
inline bool privateTrailerFits(std::uint64_t stateSize, std::uint64_t privateSize,
                               std::uint64_t identifierSize) noexcept
{
    const std::uint64_t framing = identifierSize + 2u * sizeof(std::uint64_t);
    return stateSize >= framing && privateSize <= stateSize - framing;
}

} // namespace nemro::hoststate

#pragma once

// The first look at a plug-in state that a host hands back: both plug-ins save one XML
// element in JUCE's binary wrapper ("VC2!", a 32-bit little-endian length, the UTF-8 text,
// a zero byte). Before any XML parser sees a block, this decides whether it can be such a
// state at all. JUCE's parser recurses once per nested element, so a few thousand levels
// exhaust a host thread's stack, and every new attribute name costs time in its identifier
// pool: a state written by either plug-in has one element with at most a few thousand
// attributes, so anything far beyond is refused here. Plain C++, no allocation.

#include <cstddef>
#include <optional>
#include <string_view>

namespace nemro::platform
{

/** The magic word of JUCE's binary XML wrapper, as read little-endian. */
inline constexpr unsigned kJuceXmlMagic = 0x21324356u;

/** Refusal limits far above what either plug-in writes (two '<', about 2000 attributes). */
inline constexpr int kMaxStateAngleBrackets = 64;
inline constexpr int kMaxStateAttributes = 8192;

/** The XML text of a saved state, or nothing when the block cannot be one either plug-in
    wrote: null or shorter than 9 bytes, another magic word, a declared length of 0 or
    less, more than kMaxStateAngleBrackets '<' or kMaxStateAttributes attributes, an element
    cut short (its last non-blank character is not '>'), or text that the nesting look
    (NestingDepth.h) cannot vouch for: text that is not strict UTF-8 (JUCE's reader decodes
    the longer forms of '<', '>' and the quotes, which the counts here do not see; JUCE writes
    every character beyond ASCII as a reference), a document type, whose entities JUCE's
    parser expands by recursion, a tag it cannot read, an '&' that starts no character
    reference, or a processing instruction inside the element. The text ends at its declared
    length, the block's end or a zero byte, whichever comes first. The view points into
    `data`. */
std::optional<std::string_view> savedStateText(const void* data, int sizeInBytes) noexcept;

} // namespace nemro::platform

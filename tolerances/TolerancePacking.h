#pragma once

// The packed form of the genre tolerance document: the JSON text compressed as a zlib stream
// (RFC 1950 header and trailer) and then scrambled with a fixed keystream. The embedded
// resource, the data the advice service publishes and the downloaded cache all use it.
//
// This file is compiled both into nemro_tolerances and into the build-time packer program, so
// it depends on juce_core and the plain platform library only.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace nemro::tolerances
{
// Seed of the keystream. The keystream is a constant of the published file format, not a
// secret: anyone holding the format can read the data. It only keeps the document from being
// read or edited casually as plain text. Changing it breaks every packed file in circulation.
constexpr std::uint64_t kKeystreamSeed = 0x4E454D524F544F4CULL; // "NEMROTOL"

// Largest decompressed document we accept (a guard against decompression bombs).
constexpr std::size_t kMaxDocumentBytes = 32u * 1024u * 1024u;

// XORs the keystream over the bytes in place; applying it twice restores the input.
void applyKeystream(std::uint8_t* data, std::size_t size) noexcept;

// JSON text -> packed bytes (zlib at the best compression, then the keystream).
juce::MemoryBlock pack(const juce::String& jsonText);

// Packed bytes -> the JSON text; false when the bytes do not hold a complete zlib stream
// (wrong header, corrupt or truncated data) or when the text would exceed kMaxDocumentBytes.
bool unpack(const void* data, std::size_t size, juce::String& jsonText);

// Packed bytes -> the parsed document; void when they do not unpack, or when JUCE's JSON parser
// must not read the text: it is not strict UTF-8 (the parser decodes the longer forms of '['
// and '{', which the nesting look does not see) or nests deeper than kMaxReceivedNesting (the
// parser and juce::var recurse once per level). The bytes may come from a download or a file.
juce::var decodeDocument(const void* data, std::size_t size);
} // namespace nemro::tolerances

/*
 * Packs a JSON document as zlib-compressed UTF-8 XORed with a keystream from a fixed seed, and
 * reverses the process. pack compresses and then applies the keystream. unpack applies the same
 * keystream (XOR undoes itself) and then inflates under a size cap. decodeDocument also requires
 * strict UTF-8 and bounded nesting before it parses the JSON. The generator restarts from the seed
 * on every call, so any implementation of the same generator produces and reads the same bytes.
 */
#include "tolerances/TolerancePacking.h"

#include "engine/platform/NestingDepth.h"
#include "engine/platform/Utf8.h"

#include <string_view>
#include <vector>

namespace nemro::tolerances
{
namespace
{
// splitmix64: small, well-distributed and easy to reproduce in any language the service uses.
std::uint64_t nextKeyword(std::uint64_t& state) noexcept
{
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
} // namespace

// One 64-bit word serves each eight bytes, and its bytes are used from low to high. Byte i takes
// byte (i mod 8) of word i/8, so i = 9 uses word 1 shifted right by 8. The same call both encodes
// and decodes.
void applyKeystream(std::uint8_t* data, std::size_t size) noexcept
{
    if (data == nullptr)
        return;

    std::uint64_t state = kKeystreamSeed;
    std::uint64_t word = 0;

    for (std::size_t i = 0; i < size; ++i)
    {
        if ((i & 7u) == 0)
            word = nextKeyword(state);

        data[i] = static_cast<std::uint8_t>(data[i] ^ static_cast<std::uint8_t>(word >> ((i & 7u) * 8u)));
    }
}

juce::MemoryBlock pack(const juce::String& jsonText)
{
    juce::MemoryOutputStream compressed;
    {
        // The inner scope destroys the compressor before the buffer is copied, so the compressed
        // stream is complete when it is read.
        juce::GZIPCompressorOutputStream zlib(compressed, 9); // window bits 0: zlib header and trailer
        const auto utf8 = jsonText.toRawUTF8();
        zlib.write(utf8, jsonText.getNumBytesAsUTF8());
        zlib.flush();
    }

    juce::MemoryBlock block(compressed.getData(), compressed.getDataSize());
    applyKeystream(static_cast<std::uint8_t*>(block.getData()), block.getSize());
    return block;
}

bool unpack(const void* data, std::size_t size, juce::String& jsonText)
{
    jsonText.clear();

    if (data == nullptr || size == 0)
        return false;

    // The keystream is applied to a copy, which leaves the caller's bytes unchanged.
    juce::MemoryBlock work(data, size);
    applyKeystream(static_cast<std::uint8_t*>(work.getData()), work.getSize());

    juce::MemoryInputStream source(work, false);
    juce::GZIPDecompressorInputStream inflater(&source, false, juce::GZIPDecompressorInputStream::zlibFormat);

    juce::MemoryOutputStream text;
    std::vector<char> chunk(32768);

    for (;;)
    {
        const int got = inflater.read(chunk.data(), static_cast<int>(chunk.size()));
        if (got <= 0)
            break;

        // The cap is checked before each write, so a document that inflates past kMaxDocumentBytes
        // fails as a whole and is never truncated.
        if (text.getDataSize() + static_cast<std::size_t>(got) > kMaxDocumentBytes)
            return false;

        text.write(chunk.data(), static_cast<std::size_t>(got));
    }

    if (text.getDataSize() == 0)
        return false;

    jsonText = juce::String::fromUTF8(static_cast<const char*>(text.getData()), static_cast<int>(text.getDataSize()));
    return true;
}

juce::var decodeDocument(const void* data, std::size_t size)
{
    juce::String text;
    if (! unpack(data, size, text))
        return {};

    const std::string_view bytes(text.toRawUTF8(), text.getNumBytesAsUTF8());
    // Both checks run before the JSON parse, so text that fails either one never reaches the
    // parser.
    if (! nemro::platform::isStrictUtf8(bytes) || ! nemro::platform::jsonNestedWithin(bytes))
        return {};

    juce::var parsed;
    // A successful parse can still give a non-object value, such as an array or a number. Only a
    // parse failure returns void.
    if (juce::JSON::parse(text, parsed).failed())
        return {};
    return parsed;
}

} // namespace nemro::tolerances

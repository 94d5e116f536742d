// The genre tolerance data as the plug-in reads a download or its cache
// (GenreTolerances::decodeDat over nemro::tolerances::decodeDocument): the input packed as the
// format packs a document, so every text reaches the checks and JUCE's JSON parser behind them,
// and the input as it is, as a damaged download. No input may crash the reading or what is
// done with the document it gives (copied, written as JSON again).

#include "tolerances/TolerancePacking.h"

#include <cstddef>
#include <cstdint>

namespace
{
// The bytes in the packed form: zlib, then the format's keystream.
juce::MemoryBlock packed(const std::uint8_t* data, std::size_t size)
{
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib(compressed, 1);
        zlib.write(data, size);
        zlib.flush();
    }
    juce::MemoryBlock block(compressed.getData(), compressed.getDataSize());
    nemro::tolerances::applyKeystream(static_cast<std::uint8_t*>(block.getData()), block.getSize());
    return block;
}

void use(const juce::var& document)
{
    const juce::var copy = document.clone();
    juce::JSON::toString(copy, true);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto block = packed(data, size);
    use(nemro::tolerances::decodeDocument(block.getData(), block.getSize()));
    use(nemro::tolerances::decodeDocument(data, size));
    return 0;
}

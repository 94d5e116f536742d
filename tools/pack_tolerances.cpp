// Packs the readable genre tolerance document into the form the plug-in embeds and the
// advice service publishes: zlib, then the format's keystream.
//
//   nemro_pack_tolerances <document.json> <output.dat>
//
// The document must parse as a JSON object; anything else fails the build. The program
// prints the packed size and the SHA-256 of the packed bytes (the digest the service serves).

#include "tolerances/TolerancePacking.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: nemro_pack_tolerances <document.json> <output.dat>\n");
        return 2;
    }

    const juce::File input(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1])));
    const juce::File output(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[2])));

    if (! input.existsAsFile())
    {
        std::fprintf(stderr, "nemro_pack_tolerances: cannot read %s\n", argv[1]);
        return 1;
    }

    const auto text = input.loadFileAsString();

    juce::var parsed;
    const auto result = juce::JSON::parse(text, parsed);
    if (result.failed() || parsed.getDynamicObject() == nullptr)
    {
        std::fprintf(stderr, "nemro_pack_tolerances: %s is not a JSON object: %s\n", argv[1],
                     result.getErrorMessage().toRawUTF8());
        return 1;
    }

    const auto packed = nemro::tolerances::pack(text);

    // Verify the round trip before writing anything, and that the plug-in reads the packed
    // document as it reads a download (strict UTF-8, nesting).
    juce::String back;
    if (! nemro::tolerances::unpack(packed.getData(), packed.getSize(), back) || back != text
        || nemro::tolerances::decodeDocument(packed.getData(), packed.getSize()).getDynamicObject() == nullptr)
    {
        std::fprintf(stderr, "nemro_pack_tolerances: round trip failed\n");
        return 1;
    }

    output.getParentDirectory().createDirectory();
    if (! output.replaceWithData(packed.getData(), packed.getSize()))
    {
        std::fprintf(stderr, "nemro_pack_tolerances: cannot write %s\n", argv[2]);
        return 1;
    }

    std::printf("%s: %zu bytes, sha256 %s\n", argv[2], packed.getSize(),
                juce::SHA256(packed.getData(), packed.getSize()).toHexString().toRawUTF8());
    return 0;
}

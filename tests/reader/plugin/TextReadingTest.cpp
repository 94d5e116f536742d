// The strict UTF-8 check the settings files, saved states and tolerance data pass, against JUCE's
// own UTF-8 reader: every byte sequence the check lets through is read by JUCE as the
// characters its bytes encode in the shortest form, so a look at its bytes sees every '<', '>',
// quote and bracket JUCE's parsers see, and no others.

#include "engine/platform/Utf8.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The shortest form of a character (U+0000 to U+10FFFF).
std::string encoded (char32_t c)
{
    std::string out;
    if (c < 0x80)
        out += static_cast<char> (c);
    else if (c < 0x800)
        out += { static_cast<char> (0xC0 | (c >> 6)), static_cast<char> (0x80 | (c & 0x3F)) };
    else if (c < 0x10000)
        out += { static_cast<char> (0xE0 | (c >> 12)), static_cast<char> (0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char> (0x80 | (c & 0x3F)) };
    else
        out += { static_cast<char> (0xF0 | (c >> 18)), static_cast<char> (0x80 | ((c >> 12) & 0x3F)),
                 static_cast<char> (0x80 | ((c >> 6) & 0x3F)), static_cast<char> (0x80 | (c & 0x3F)) };
    return out;
}

// The bytes as JUCE's reader walks them, each character it reads written again in its
// shortest form.
std::string asJuceReadsIt (const std::string& bytes)
{
    std::string text = bytes + '\0';
    juce::CharPointer_UTF8 reader (text.data());
    std::string again;
    while (reader.getAddress() < text.data() + bytes.size())
        again += encoded (static_cast<char32_t> (reader.getAndAdvance()));
    return again;
}
} // namespace

TEST (TextReading, JucesReaderReadsEveryTextTheStrictCheckPassesAsItsBytesSay)
{
    // Every character in its shortest form passes, and JUCE reads it as that character; no
    // surrogate passes.
    int judgedOrReadWrongly = 0;
    for (char32_t c = 1; c <= 0x10FFFF; ++c)
    {
        const std::string bytes = encoded (c);
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (nemro::platform::isStrictUtf8 (bytes) == surrogate)
            ++judgedOrReadWrongly;
        if (! surrogate && asJuceReadsIt (bytes) != bytes)
            ++judgedOrReadWrongly;
    }
    EXPECT_EQ (judgedOrReadWrongly, 0) << "characters, or surrogates, judged or read wrongly";

    // Whatever else passes reads as it is written: every sequence of two bytes, of three with a
    // lead byte for three, and of four with any lead byte from F0 and continuation bytes at the
    // edges of their range.
    std::vector<std::string> sequences;
    for (int a = 0x80; a <= 0xFF; ++a)
        for (int b = 0; b <= 0xFF; ++b)
        {
            sequences.push_back ({ static_cast<char> (a), static_cast<char> (b) });
            if (a >= 0xE0 && a <= 0xEF)
                for (int c = 0; c <= 0xFF; ++c)
                    sequences.push_back ({ static_cast<char> (a), static_cast<char> (b), static_cast<char> (c) });
            if (a >= 0xF0)
                for (const int c : { 0x80, 0xBC, 0xBF })
                    for (const int d : { 0x80, 0xBC, 0xBF })
                        sequences.push_back ({ static_cast<char> (a), static_cast<char> (b), static_cast<char> (c),
                                               static_cast<char> (d) });
        }
    int passed = 0;
    int readOtherwise = 0;
    for (const std::string& bytes : sequences)
    {
        if (! nemro::platform::isStrictUtf8 (bytes))
            continue;
        ++passed;
        if (asJuceReadsIt (bytes) != bytes && readOtherwise++ == 0)
            ADD_FAILURE() << "JUCE reads " << juce::String::toHexString (bytes.data(), static_cast<int> (bytes.size()))
                          << " as " << asJuceReadsIt (bytes);
    }
    EXPECT_EQ (readOtherwise, 0);
    EXPECT_GT (passed, 60000);
}

// UTF-8 as every library reads and writes it: strict reading at the edges of each form, and
// every character written as the C library's own conversion writes it and read back as itself.

#include "engine/platform/Utf8.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

using namespace nemro::platform;

// Strict UTF-8 (RFC 3629) at the edges of each form: only then do the looks at bytes see the
// characters JUCE's reader decodes.
TEST(Utf8, StrictReadingTakesEachCharacterInItsShortestFormOnly)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool strict;
    };
    const Case cases[] = {
        { "ASCII and the edges of each length", "a\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF "
                                                "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true },
        { "empty", "", true },
        // JUCE's reader decodes these to '<', '>', '"', '[' and '<' again.
        { "'<' in two bytes", "\xC0\xBC", false },
        { "'>' in two bytes", "\xC0\xBE", false },
        { "'\"' in two bytes", "\xC0\xA2", false },
        { "'[' in three bytes", "\xE0\x81\x9B", false },
        { "'<' in four bytes", "\xF0\x80\x80\xBC", false },
        { "a lone continuation byte", "\xBC", false },
        { "the last longer two-byte form", "\xC1\xBF", false },
        { "the last longer three-byte form", "\xE0\x9F\xBF", false },
        { "the last longer four-byte form", "\xF0\x8F\xBF\xBF", false },
        { "the first surrogate", "\xED\xA0\x80", false },
        { "the last surrogate", "\xED\xBF\xBF", false },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80", false },
        { "a lead byte past F4", "\xF5\x80\x80\x80", false },
        { "a five-byte lead", "\xF8\x88\x80\x80\x80", false },
        { "FE and FF", "\xFE\xFF", false },
        { "cut at the end", "\xE2\x86", false },
        { "cut before ASCII", "\xE2\x86<", false },
        { "a two-byte lead before ASCII", "\xC3(", false },
        { "a lead before a two-byte character", "\xE2\xC3\xA9", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isStrictUtf8(c.text), c.strict) << c.what;
}

TEST(Utf8, WritesEveryCharacterAsIconvDoesAndReadsItBackFromItsOwnBytes)
{
    std::u32string characters;
    std::string utf32;   // little-endian, for iconv
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
    {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        characters += c;
        for (int shift = 0; shift < 32; shift += 8)
            utf32 += static_cast<char>((c >> shift) & 0xFF);
    }
    const iconv_t conversion = ::iconv_open("UTF-8", "UTF-32LE");
    ASSERT_NE(conversion, reinterpret_cast<iconv_t>(-1));
    std::string expected(utf32.size(), '\0');
    char* in = utf32.data();
    std::size_t inLeft = utf32.size();
    char* out = expected.data();
    std::size_t outLeft = expected.size();
    const std::size_t converted = ::iconv(conversion, &in, &inLeft, &out, &outLeft);
    ::iconv_close(conversion);
    ASSERT_NE(converted, static_cast<std::size_t>(-1));
    ASSERT_EQ(inLeft, 0u);
    expected.resize(expected.size() - outLeft);

    std::string written;
    for (const char32_t c : characters)
        appendUtf8(written, c);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "written otherwise from byte "
                                     << std::mismatch(written.begin(), written.end(), expected.begin()).first - written.begin();

    // Each character read back, in turn, from its own bytes.
    const std::string_view text = written;
    std::size_t at = 0;
    std::size_t readWrongly = 0;
    for (const char32_t c : characters)
    {
        char32_t read = 0;
        const std::size_t length = strictUtf8Length(text.substr(at), read);
        readWrongly += length == 0 || read != c ? 1 : 0;
        at += length > 0 ? length : 1;
    }
    EXPECT_EQ(readWrongly, 0u);
    EXPECT_EQ(at, text.size());

    // What is no character is written as U+FFFD.
    for (const char32_t none : { char32_t { 0xD800 }, char32_t { 0xDFFF }, char32_t { 0x110000 }, char32_t { 0xFFFFFFFF } })
    {
        std::string one;
        appendUtf8(one, none);
        EXPECT_EQ(one, "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(none);
    }
}

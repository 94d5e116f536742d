#pragma once

// UTF-8, read and written in one place for every library: strict UTF-8 (RFC 3629) is every
// character in its shortest form, no surrogate (U+D800 to U+DFFF), nothing above U+10FFFF,
// nothing cut short. What a caller does with bytes that are not (refuse them, or show U+FFFD)
// is its own rule. Plain C++; reading allocates nothing.
//
// The step over one character, read or written, is defined here in the header: a caller's loop
// over a whole text (the chat's conversions, a slot name, a JSON string) compiles it into
// that loop rather than making a call into this library for every character.

#include <cstddef>
#include <string>
#include <string_view>

namespace nemro::platform
{

/** The length of the strict UTF-8 character at the start of `text`, and in `character` the
    character; 0 when there is none there (`character` is then left as it was). */
inline std::size_t strictUtf8Length(std::string_view text, char32_t& character) noexcept
{
    if (text.empty())
        return 0;
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(text[i])); };
    const unsigned lead = byte(0);
    if (lead < 0x80u)
    {
        character = lead;
        return 1;
    }
    // The lead byte gives the length and the range of the second byte (RFC 3629, table 3-7 of
    // the Unicode standard): C0, C1, E0 80..9F and F0 80..8F start longer forms of shorter
    // characters, ED A0..BF surrogates, F4 90..BF and F5..FF what lies above U+10FFFF.
    std::size_t length = 0;
    unsigned low = 0x80u;
    unsigned high = 0xBFu;
    if (lead >= 0xC2u && lead <= 0xDFu)
        length = 2;
    else if (lead >= 0xE0u && lead <= 0xEFu)
    {
        length = 3;
        low = lead == 0xE0u ? 0xA0u : 0x80u;
        high = lead == 0xEDu ? 0x9Fu : 0xBFu;
    }
    else if (lead >= 0xF0u && lead <= 0xF4u)
    {
        length = 4;
        low = lead == 0xF0u ? 0x90u : 0x80u;
        high = lead == 0xF4u ? 0x8Fu : 0xBFu;
    }
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    char32_t c = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
    {
        if ((byte(k) & 0xC0u) != 0x80u)
            return 0;
        c = (c << 6) | (byte(k) & 0x3Fu);
    }
    character = c;
    return length;
}

inline std::size_t strictUtf8Length(std::string_view text) noexcept
{
    char32_t character = 0;
    return strictUtf8Length(text, character);
}

/** True when `text` is strict UTF-8. Only then does a look at its bytes see the characters
    JUCE's parsers see: JUCE's UTF-8 reader decodes the longer forms too, so C0 BC is '<' and
    C0 BE is '>' to it, and a lone continuation byte BC is '<' as well. */
bool isStrictUtf8(std::string_view text) noexcept;

/** Appends `c` to `out` in UTF-8; what is no character (a surrogate, anything above U+10FFFF)
    as U+FFFD. */
inline void appendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace nemro::platform

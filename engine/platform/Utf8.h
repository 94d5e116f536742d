#pragma once

// UTF-8, read and written in one place for every library: strict UTF-8 (RFC 3629) is every
// character in its shortest form, no surrogate (U+D800 to U+DFFF), nothing above U+10FFFF,
// nothing cut short. What a caller does with bytes that are not (refuse them, or show U+FFFD)
// is its own rule. Plain C++; reading allocates nothing.

#include <cstddef>
#include <string>
#include <string_view>

namespace nemro::platform
{

/** The length of the strict UTF-8 character at the start of `text`, and in `character` the
    character; 0 when there is none there (`character` is then left as it was). */
std::size_t strictUtf8Length(std::string_view text, char32_t& character) noexcept;
std::size_t strictUtf8Length(std::string_view text) noexcept;

/** True when `text` is strict UTF-8. Only then does a look at its bytes see the characters
    JUCE's parsers see: JUCE's UTF-8 reader decodes the longer forms too, so C0 BC is '<' and
    C0 BE is '>' to it, and a lone continuation byte BC is '<' as well. */
bool isStrictUtf8(std::string_view text) noexcept;

/** Appends `c` to `out` in UTF-8; what is no character (a surrogate, anything above U+10FFFF)
    as U+FFFD. */
void appendUtf8(std::string& out, char32_t c);

} // namespace nemro::platform

#pragma once

// Character classes for chat text, defined for every code point. Answers arrive in
// English, German, Spanish and Dutch and carry arrows, dashes and emoji; the C library's
// isalpha and toupper are undefined above 255 and depend on the process's locale, so the
// markup rules use these instead. For ASCII they agree with the C library in the "C"
// locale. Beyond ASCII, a letter is a cased letter of the Latin, Greek or Cyrillic
// alphabets (so German, Spanish and Dutch words behave like English ones); characters of
// scripts without case, symbols, arrows and emoji are no letters and upper-casing leaves
// them as they are.

namespace nemro::chat
{

/** An ASCII digit 0-9. */
constexpr bool isAsciiDigit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }

/** A cased letter (see above). */
bool isLetter(char32_t c) noexcept;

/** The simple upper-case form of `c`; `c` itself when it has none. */
char32_t upperCase(char32_t c) noexcept;

/** True when upper-casing changes `c` (a lower-case letter). */
inline bool changedByUpperCase(char32_t c) noexcept { return upperCase(c) != c; }

/** Space, tab, line breaks, and the Unicode space characters. */
bool isWhitespace(char32_t c) noexcept;

} // namespace nemro::chat

#pragma once

// Byte classes for the request product's text rules (routing, answer sections). They are the C
// library's classes in the "C" locale, defined for every byte: ASCII letters, digits and spaces
// only, so a byte of a UTF-8 sequence is never a letter, digit or space and no locale a host may
// have set changes the result. No call ever hands the C library a negative char.

namespace nemro::product::bytes
{
constexpr bool isUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool isAlpha(char c) noexcept { return isUpper(c) || isLower(c); }
constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool isAlnum(char c) noexcept { return isAlpha(c) || isDigit(c); }
/** Space, tab, line feed, vertical tab, form feed, carriage return. */
constexpr bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char toLower(char c) noexcept { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace nemro::product::bytes

#pragma once

// Number and text forms of the prompt texts. Every builder writes numbers
// through these, so one place says what "n decimals", "general form",
// "rounded" and "truncated" mean:
//   fixed(v, n)   printf %.nf (a small negative value keeps its minus sign: -0.0)
//   general(v)    printf %g   (at most six significant digits, no trailing zeros)
//   rounded(v)    nearest whole number, ties to the even one
//   truncated(v)  the fraction dropped toward zero
// Floats are widened to double by the call. Texts are UTF-8 std::strings.

#include <cstddef>
#include <initializer_list>
#include <string>

namespace nemro::prompt
{
std::string fixed(double value, int decimals);
std::string general(double value);
std::string rounded(double value);
std::string truncated(double value);
std::string integer(long long value);

// A band share (fraction 0..1) as percent, computed in single precision: below
// 10 with 1 decimal, from 10 up rounded (ties to even) to a whole number.
std::string sharePercent(float share);

// ASCII letters lowered; every other byte unchanged.
std::string asciiLower(std::string text);

// Whether `text` contains `part` (byte for byte).
bool contains(const std::string& text, const std::string& part);

// Whether `text` contains any of `parts`.
bool containsAny(const std::string& text, std::initializer_list<const char*> parts);

// Whether `text` begins with `prefix` (byte for byte).
bool startsWith(const std::string& text, const std::string& prefix);

// Whether `text` begins with any of `prefixes`.
bool startsWithAny(const std::string& text, std::initializer_list<const char*> prefixes);

// `text` padded with spaces on the right to `width` bytes (never cut).
std::string paddedRight(const std::string& text, std::size_t width);
} // namespace nemro::prompt

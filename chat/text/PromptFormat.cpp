/*
 * Formats numbers for prompt texts through snprintf, and supplies small byte-wise string tests and
 * padding. rounded and truncated first reduce the value to a whole number, then print it through
 * integer wherever it fits in long long.
 */
#include "chat/text/PromptFormat.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace nemro::prompt
{
namespace
{
// printf "%.*f" (fixed) or "%.*g" (general) of one double.
std::string printed(bool general, int precision, double value)
{
    // Most numbers fit in 64 bytes; otherwise the length snprintf returns sizes an exact second
    // buffer, e.g. fixed(1e300, 2) needs over 300 characters.
    char small[64];
    const int length = general ? std::snprintf(small, sizeof small, "%.*g", precision, value)
                               : std::snprintf(small, sizeof small, "%.*f", precision, value);
    // A negative length is a formatting error and yields an empty string.
    if (length < 0)
        return {};
    if (static_cast<std::size_t>(length) < sizeof small)
        return std::string(small, static_cast<std::size_t>(length));
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    if (general)
        std::snprintf(large.data(), large.size(), "%.*g", precision, value);
    else
        std::snprintf(large.data(), large.size(), "%.*f", precision, value);
    return std::string(large.data(), static_cast<std::size_t>(length));
}

// A whole-valued double as digits: through long long where it fits, so that a
// negative zero prints as 0; the fixed form beyond (and for NaN or infinity).
std::string wholeNumber(double whole)
{
    // 9e18 stays below the long long limit, so the cast is defined; -0.0 casts to 0 and prints
    // "0".
    if (std::isfinite(whole) && std::fabs(whole) < 9.0e18)
        return integer(static_cast<long long>(whole));
    return fixed(whole, 0);
}
} // namespace

std::string fixed(double value, int decimals)
{
    return printed(false, decimals < 0 ? 0 : decimals, value);
}

std::string general(double value)
{
    return printed(true, 6, value);
}

std::string rounded(double value)
{
    // nearbyint follows the current rounding mode, by default ties to even: 2.5 gives "2" and 3.5
    // gives "4".
    return wholeNumber(std::nearbyint(value));
}

std::string truncated(double value)
{
    return wholeNumber(std::trunc(value));
}

std::string integer(long long value)
{
    return std::to_string(value);
}

std::string sharePercent(float share)
{
    const float percent = share * 100.0f;
    // Example: 0.0734 gives "7.3"; 0.125 gives 12.5 and then "12"; 0.0996 is below 10 yet prints
    // "10.0".
    if (percent < 10.0f)
        return fixed(percent, 1);
    return rounded(percent);
}

std::string asciiLower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool containsAny(const std::string& text, std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare clips to the text's length, so a text shorter than the prefix never matches; an
    // empty prefix always matches.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool startsWithAny(const std::string& text, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes)
        if (startsWith(text, prefix))
            return true;
    return false;
}

std::string paddedRight(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}
} // namespace nemro::prompt

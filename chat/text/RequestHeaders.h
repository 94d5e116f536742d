#pragma once

// The values that travel in the request's header lines and in the request thread's debug
// files: the context-header filter, the check for values that are sent unfiltered, the
// own-key test, and the text forms of the debug dump. Plain C++ on UTF-8 text.

#include <ctime>
#include <string>
#include <string_view>

namespace nemro::chat
{

/** The plug-in version sent in "X-NEMRO-Version". */
inline constexpr const char* kClientVersion = "0.8.5";

/** An own AI-service key begins with the vendor's secret-key prefix; only then are the key
    and model headers sent. */
inline constexpr std::string_view kOwnKeyPrefix = "sk-";
bool isOwnKey(std::string_view key) noexcept;

/** A context header value: printable ASCII only (every other byte dropped), then at most
    the first 60 characters, then white space trimmed at both ends. */
std::string headerSafe(std::string_view value);

/** True when the value can go into a header line as it is: no byte below 32 and no 127
    (a carriage return or line feed would end the line and start another). */
bool isCleanHeaderValue(std::string_view value) noexcept;

/** Every line feed written as carriage return plus line feed (a pair already there is kept). */
std::string withCrLf(std::string_view text);

/** What withoutSecret writes in place of a secret. */
inline constexpr std::string_view kSecretReplacement = "[key removed]";

/** The text with every occurrence of `secret` replaced by kSecretReplacement; unchanged when
    the secret is empty. For files that must never hold the user's key. */
std::string withoutSecret(std::string text, std::string_view secret);

/** "=== REQUEST 5 Mar 2026 9:05:07 (kind=analyze) ===\n": day and hour without a leading
    zero, English month abbreviation, 24-hour clock. */
std::string debugDumpHeading(const std::tm& localTime, std::string_view kind);

} // namespace nemro::chat

/*
 * Prepares text for HTTP header lines and debug dump files. Header values are either filtered
 * (headerSafe) or checked and refused (isCleanHeaderValue). Dump text is converted to CRLF line
 * endings, has the user's key replaced by a marker, and starts with a dated heading. Every
 * function is independent and builds its result from its arguments alone.
 */
#include "chat/text/RequestHeaders.h"

#include <cstdio>

namespace nemro::chat
{

bool isOwnKey(std::string_view key) noexcept
{
    // substr clamps to the key's length, so a key shorter than the prefix compares unequal and
    // never reads past its end.
    return key.substr(0, kOwnKeyPrefix.size()) == kOwnKeyPrefix;
}

std::string headerSafe(std::string_view value)
{
    std::string kept;
    for (const char ch : value)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c <= 126)
            kept += ch;
        // The 60-character limit counts kept bytes before trimming. Ten leading spaces and 60
        // letters keep the spaces and 50 letters, then the trim leaves 50.
        if (kept.size() == 60)
            break;
    }
    const auto first = kept.find_first_not_of(' ');
    // A value that is empty or all spaces after filtering gives an empty string.
    if (first == std::string::npos)
        return {};
    const auto last = kept.find_last_not_of(' ');
    return kept.substr(first, last - first + 1);
}

bool isCleanHeaderValue(std::string_view value) noexcept
{
    for (const char ch : value)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127)
            return false;
    }
    return true;
}

std::string withCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // A CR is inserted only before a bare LF: "a\r\nb\nc" becomes "a\r\nb\r\nc". Existing
        // pairs are not doubled.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

std::string withoutSecret(std::string text, std::string_view secret)
{
    // An empty secret returns early. Otherwise find would match at every position and the loop
    // below would never advance.
    auto at = secret.empty() ? std::string::npos : text.find(secret);
    if (at == std::string::npos)
        return text;
    // Written out once: replacing in place would move the rest of the text at every key.
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = text.find(secret, from))
    {
        out.append(text, from, at - from).append(kSecretReplacement);
        // The search resumes after the replaced occurrence, so matches never overlap. "abab" with
        // secret "ab" gives two markers.
        from = at + secret.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string debugDumpHeading(const std::tm& t, std::string_view kind)
{
    static const char* const months[12] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // A month outside 0..11 is written as Jan rather than indexing past the table.
    const int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
    char when[64];
    // tm_year counts from 1900, so 126 is written as 2026.
    std::snprintf(when, sizeof when, "%d %s %d %d:%02d:%02d", t.tm_mday, months[month],
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    std::string out = "=== REQUEST ";
    out += when;
    out += " (kind=";
    out += kind;
    out += ") ===\n";
    return out;
}

} // namespace nemro::chat

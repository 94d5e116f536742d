/*
 * Builds compact JSON text by appending to a caller's string, with no tree in between.
 * appendJsonEscaped copies each run of bytes that needs no escape in one append and rewrites only
 * the bytes between runs. JsonTextWriter keeps a stack with one Level per open array or object, so
 * it knows where commas go. It drops its target once the outermost value is whole, and writing()
 * then reports false.
 */
#include "service/JsonText.h"

#include "engine/platform/Utf8.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace nemro::service
{

void appendJsonEscaped(std::string& out, std::string_view text)
{
    std::size_t plain = 0;   // the start of the bytes not yet written that need no escape
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80)
        {
            ++i;
            continue;
        }
        if (c >= 0x80)
        {
            if (const std::size_t length = nemro::platform::strictUtf8Length(text.substr(i)); length > 0)
            {
                i += length;
                continue;
            }
        }
        // Flush the plain run before i, then write the replacement for i. For example, "a\nb"
        // appends "a", then "\\n", and the append after the loop adds "b".
        out.append(text.data() + plain, i - plain);
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                }
                else
                {
                    out += "\xef\xbf\xbd";   // a byte that begins no UTF-8 character
                }
        }
        // The escaped byte is consumed, and the next plain run starts after it.
        plain = ++i;
    }
    out.append(text.data() + plain, text.size() - plain);
}

void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    appendJsonEscaped(out, text);
    out += '"';
}

std::string jsonString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    appendJsonString(out, text);
    return out;
}

void JsonTextWriter::beforeValue()
{
    if (levels.empty())
        return;
    Level& level = levels.back();
    // A value straight after its member's name takes no comma. Otherwise every element of a level
    // except the first gets one, so [1,2] gets its comma only before 2.
    if (level.afterKey)
        level.afterKey = false;
    else if (std::exchange(level.any, true))
        *out += ',';
}

void JsonTextWriter::finishScalar()
{
    // A scalar at the top level is the whole value, so the writer stops.
    if (levels.empty())
        out = nullptr;
}

void JsonTextWriter::raw(std::string_view text)
{
    beforeValue();
    out->append(text);
    finishScalar();
}

template <typename Integer>
void JsonTextWriter::integer(Integer value)
{
    char text[24];   // the 20 digits of the largest, or a sign and 19
    const auto result = std::to_chars(text, text + sizeof text, value);
    raw({ text, static_cast<std::size_t>(result.ptr - text) });
}

void JsonTextWriter::number(std::int64_t value)
{
    integer(value);
}

void JsonTextWriter::number(std::uint64_t value)
{
    integer(value);
}

void JsonTextWriter::string(std::string_view text)
{
    beforeValue();
    appendJsonString(*out, text);
    finishScalar();
}

void JsonTextWriter::key(std::string_view name)
{
    // Must be called inside an open object. Setting afterKey keeps beforeValue from adding a
    // second comma before the member's value.
    Level& level = levels.back();
    if (std::exchange(level.any, true))
        *out += ',';
    level.afterKey = true;
    appendJsonString(*out, name);
    *out += ':';
}

void JsonTextWriter::open(char bracket)
{
    beforeValue();
    *out += bracket;
    levels.push_back({});
}

void JsonTextWriter::close(char bracket)
{
    *out += bracket;
    levels.pop_back();
    if (levels.empty())
        out = nullptr;
}

} // namespace nemro::service

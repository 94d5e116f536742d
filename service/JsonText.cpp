#include "service/JsonText.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace nemro::service
{

namespace
{
// The length of the strict UTF-8 character (RFC 3629: no overlong form, no surrogate, nothing
// above U+10FFFF) at the start of `text`, whose first byte is not ASCII; 0 when there is none.
std::size_t utf8Length(std::string_view text)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}
} // namespace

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
            if (const std::size_t length = utf8Length(text.substr(i)); length > 0)
            {
                i += length;
                continue;
            }
        }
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
    if (level.afterKey)
        level.afterKey = false;
    else if (std::exchange(level.any, true))
        *out += ',';
}

void JsonTextWriter::finishScalar()
{
    if (levels.empty())
        out = nullptr;
}

void JsonTextWriter::raw(std::string_view text)
{
    beforeValue();
    out->append(text);
    finishScalar();
}

void JsonTextWriter::string(std::string_view text)
{
    beforeValue();
    appendJsonString(*out, text);
    finishScalar();
}

void JsonTextWriter::key(std::string_view name)
{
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

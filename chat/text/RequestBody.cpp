#include "chat/text/RequestBody.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>

namespace nemro::chat
{

namespace
{
// One code point read the way juce::CharPointer_UTF8::getAndAdvance reads it: a lead byte
// takes as many continuation bytes as it announces and finds; anything else stands alone.
std::uint32_t nextCodePoint(std::string_view text, std::size_t& i) noexcept
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;

    std::uint32_t value = lead;
    std::uint32_t mask = 0x7f;
    std::uint32_t bit = 0x40;
    int extra = 0;
    while ((value & bit) != 0 && bit > 0x8)
    {
        mask >>= 1;
        ++extra;
        bit >>= 1;
    }
    value &= mask;
    while (--extra >= 0 && i < text.size())
    {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80)
            break;
        ++i;
        value = (value << 6) | (next & 0x3fu);
    }
    return value;
}

void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        cp = 0xfffd;
    if (cp < 0x80)
    {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    else
    {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}
} // namespace

std::string jsonEscape(std::string_view utf8)
{
    std::string out;
    out.reserve(((utf8.size() * 2) & ~static_cast<std::size_t>(3)) + 4);
    std::size_t i = 0;
    while (i < utf8.size())
    {
        const std::uint32_t cp = nextCodePoint(utf8, i);
        switch (cp)
        {
            case 8: out += "\\b"; break;
            case 9: out += "\\t"; break;
            case 10: out += "\\n"; break;
            case 12: out += "\\f"; break;
            case 13: break;
            case 34: out += "\\\""; break;
            case 92: out += "\\\\"; break;
            default:
                if (cp < 32 || cp == 127)
                {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
                    out += escaped;
                }
                else
                {
                    appendUtf8(out, cp);
                }
                break;
        }
    }
    return out;
}

std::string nemroField(const char* name, std::string_view value)
{
    if (value.empty())
        return {};
    std::string out = ",\"";
    out += name;
    out += "\":\"";
    out += jsonEscape(value);
    out += '"';
    return out;
}

std::string nemroObject(const char* kind, std::string_view slots)
{
    if (!slots.empty() && slots.front() == ',')
        slots.remove_prefix(1);
    std::string out = ",\"nemro\":{\"kind\":\"";
    out += kind;
    out += "\",\"slots\":{";
    out += slots;
    out += "}}";
    return out;
}

bool passesPreflight(std::string_view body)
{
    return body.empty() || nlohmann::json::accept(body.begin(), body.end());
}

} // namespace nemro::chat

/*
 * Builds JSON request text by string concatenation rather than through a JSON object. jsonEscape
 * produces string contents, nemroField wraps one escaped value as a comma-led member, and
 * nemroObject gathers such members into the "nemro" envelope. passesPreflight parses the finished
 * body once as a whole. Because fields and the envelope each begin with a comma, they can only
 * follow an existing member of an open object.
 */
#include "chat/text/RequestBody.h"

#include "chat/text/Markup.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace nemro::chat
{

std::string jsonEscape(std::string_view utf8)
{
    const Text in = toUtf32(utf8);
    Text out;
    // Only a capacity hint: for 10 code points it is (20 & ~3) + 4 = 24. Escapes can still grow
    // the text past it.
    out.reserve(((in.size() * 2) & ~static_cast<std::size_t>(3)) + 4);
    for (const char32_t c : in)
    {
        switch (c)
        {
            case 8: out += U"\\b"; break;
            case 9: out += U"\\t"; break;
            case 10: out += U"\\n"; break;
            case 12: out += U"\\f"; break;
            // A carriage return is dropped rather than escaped, so "a\r\nb" becomes the six
            // characters a\nb.
            case 13: break;
            case 34: out += U"\\\""; break;
            case 92: out += U"\\\\"; break;
            default:
                if (c < 32 || c == 127)
                {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
                    out.append(escaped, escaped + 6);
                }
                else
                {
                    out += c;
                }
                break;
        }
    }
    return toUtf8(out);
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
    // Each nemroField value begins with a comma, so stripping the first one turns the concatenated
    // fields into a valid member list.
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
    // An empty body counts as passing.
    return body.empty() || nlohmann::json::accept(body.begin(), body.end());
}

} // namespace nemro::chat

#pragma once

// JSON pieces for rendering legacy request bodies in tests, and a parser to read
// them back. The string escape is nlohmann's (an independent writer); the slot and
// envelope pieces follow the chat's request body functions.
// TODO: once chat/text/RequestBody.h is on main, render with nemro::chat::jsonEscape,
// nemroField and nemroObject instead (the golden texts stay as they are: their texts
// hold no carriage return and no control character other than line feeds).

#include "chat/text/LegacyBody.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace nemro::test
{
inline std::string testEscape(std::string_view text)
{
    const auto quoted = nlohmann::json(std::string(text)).dump();
    return quoted.substr(1, quoted.size() - 2);
}

inline std::string testField(const char* name, std::string_view value)
{
    if (value.empty())
        return {};
    return std::string(",\"") + name + "\":\"" + testEscape(value) + "\"";
}

inline std::string testObject(const char* kind, std::string_view slots)
{
    if (! slots.empty() && slots.front() == ',')
        slots.remove_prefix(1);
    return std::string(",\"nemro\":{\"kind\":\"") + kind + "\",\"slots\":{" + std::string(slots) + "}}";
}

inline nemro::prompt::BodyJson testJson()
{
    return { &testEscape, &testField, &testObject };
}

inline std::string render(const nemro::prompt::LegacyBody& body)
{
    return nemro::prompt::legacyBodyJson(body, testJson());
}

// The rendered body parsed back, members in their written order.
inline nlohmann::ordered_json parsed(const nemro::prompt::LegacyBody& body)
{
    return nlohmann::ordered_json::parse(render(body));
}
} // namespace nemro::test

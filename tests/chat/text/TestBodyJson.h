#pragma once

// The legacy request bodies as the advice service receives them, and read back with an
// independent JSON parser (nlohmann) so tests check what the service would see.

#include "chat/text/LegacyBody.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nemro::test
{
inline std::string render(const nemro::prompt::LegacyBody& body)
{
    return nemro::prompt::legacyBodyJson(body);
}

// The rendered body parsed back, members in their written order.
inline nlohmann::ordered_json parsed(const nemro::prompt::LegacyBody& body)
{
    return nlohmann::ordered_json::parse(render(body));
}

// The member names of a JSON object in their written order.
inline std::vector<std::string> keysOf(const nlohmann::ordered_json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}
} // namespace nemro::test

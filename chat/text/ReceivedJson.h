#pragma once

// A JSON text that came from outside: whatever answers on the advice service's address (its
// replies to the requests, its status reply, its answer to a bug report). It is read only when
// it nests no deeper than the limit for received documents, since the copies and the writer of
// what the parser builds recurse once per level; a deeper text reads as one that does not
// parse (a discarded value), so each reader refuses it as it refuses any unreadable reply.

#include "engine/platform/NestingDepth.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace nemro::chat
{

inline nlohmann::json parseReceivedJson(std::string_view text)
{
    if (!nemro::platform::jsonNestedWithin(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace nemro::chat

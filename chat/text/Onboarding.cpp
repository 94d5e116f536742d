#include "chat/text/Onboarding.h"

#include "chat/text/RequestBody.h"

#include <nlohmann/json.hpp>

namespace nemro::chat
{

bool replySaysStored(std::string_view reply)
{
    const nlohmann::json parsed = nlohmann::json::parse(reply.begin(), reply.end(), nullptr, false);
    if (!parsed.is_object())
        return false;
    const auto stored = parsed.find("stored");
    return stored != parsed.end() && *stored == true;
}

std::string ratingBody(std::string_view recordId, bool up)
{
    std::string record;
    record.reserve(recordId.size());
    for (const char c : recordId)
        if (c != '"')
            record += c;
    return "{\"record\":\"" + jsonEscape(record) + "\",\"rating\":\"" + (up ? "up" : "down") + "\"}";
}

} // namespace nemro::chat

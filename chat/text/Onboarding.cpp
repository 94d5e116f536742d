/*
 * Builds the JSON body of one answer rating: strips double quotes from the record id, then writes
 * the rest through jsonEscape.
 */
#include "chat/text/Onboarding.h"

#include "chat/text/RequestBody.h"

namespace nemro::chat
{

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

// Whatever bytes the advice service answers, or the user types, the chat's request texts
// must hold: the escape always gives the inside of a valid JSON string (valid UTF-8 even for
// bytes that are not), a reply is either a usable answer or not, and every error sentence is
// made without a crash, valid UTF-8 whenever the reply was.
#include "chat/text/RequestBody.h"
#include "chat/text/ServiceReply.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    if (!nlohmann::json::accept("\"" + nemro::chat::jsonEscape(bytes) + "\""))
        std::abort();

    const auto answer = nemro::chat::readAnswer(bytes);
    if (answer.usable && answer.answer.empty())
        std::abort();

    const int status = size > 0 ? data[0] * 3 : 0;
    const auto error = nemro::chat::readServiceError(bytes);
    const std::string text = nemro::chat::failureText(error, status, "/tmp/nemro_400_payload.json");
    if (text.empty())
        std::abort();
    if (nlohmann::json::accept(bytes))
    {
        // A reply that parsed is valid UTF-8, so every cut of it must be too.
        try
        {
            (void) nlohmann::json(text).dump();
        }
        catch (const nlohmann::json::exception&)
        {
            std::abort();
        }
    }
    return 0;
}

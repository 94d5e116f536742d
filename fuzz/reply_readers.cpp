// Every reader of what answers on the advice service's address: the answer of a status-200
// reply, an error reply and the chat's sentence for it, the status reply and the bug report's
// receipt. Whatever the reply, nothing crashes; a reply nested deeper than a received document
// may is refused by every reader; a usable answer has text; every error sentence has text.
//
// The documents that end a host are long (100,000 levels are 200 KB), far beyond what the
// fuzzer grows by itself, so the input describes a document instead of being one: byte 0 is
// the reply's status (x 3), bytes 1-2 a repeat count (2 to the power byte 1 modulo 18, minus
// 1, plus byte 2: every scale from none to 131,326 is a byte away), and the rest, cut at 0xFF
// bytes, a head, an opening part, a closing part and a tail. The reply is the head, the opening
// part repeated, the closing part repeated and the tail, at most 256 KiB.
#include "chat/text/BugReport.h"
#include "chat/text/ServiceReply.h"
#include "chat/text/ServiceStatus.h"
#include "engine/platform/NestingDepth.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
constexpr std::size_t kMaxReply = 256u << 10;

std::string describedReply(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return {};
    std::size_t repeats = (std::size_t { 1 } << (data[1] % 18)) - 1 + data[2];
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    std::array<std::string_view, 4> parts {};   // head, open, close, tail
    std::size_t from = 0;
    for (std::size_t part = 0; part < parts.size() && from <= rest.size(); ++part)
    {
        const std::size_t cut = part + 1 < parts.size() ? rest.find('\xFF', from) : std::string_view::npos;
        const std::size_t end = cut == std::string_view::npos ? rest.size() : cut;
        parts[part] = rest.substr(from, end - from);
        from = end + 1;
    }
    const auto& [head, open, close, tail] = parts;
    const std::size_t fixed = head.size() + tail.size();
    const std::size_t each = open.size() + close.size();
    if (each > 0 && fixed + repeats * each > kMaxReply)
        repeats = fixed < kMaxReply ? (kMaxReply - fixed) / each : 0;

    std::string reply;
    reply.reserve(fixed + repeats * each);
    reply += head;
    for (std::size_t i = 0; i < repeats; ++i)
        reply += open;
    for (std::size_t i = 0; i < repeats; ++i)
        reply += close;
    reply += tail;
    return reply;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply = describedReply(data, size);
    const int status = size > 0 ? data[0] * 3 : 0;
    const bool refused = !nemro::platform::jsonNestedWithin(reply);

    const auto answer = nemro::chat::readAnswer(reply);
    if ((answer.usable && answer.answer.empty()) || (refused && (answer.usable || !answer.recordId.empty())))
        std::abort();

    const auto error = nemro::chat::readServiceError(reply);
    if (refused && !(error.code.empty() && error.message.empty() && error.details.empty() && error.errorMessage.empty()))
        std::abort();
    const std::string text = nemro::chat::failureText(error, status, "/tmp/nemro_400_payload.json");
    if (text.empty())
        std::abort();

    nemro::chat::ServiceStatus serviceStatus;
    if (nemro::chat::parseServiceStatus(reply, serviceStatus) && refused)
        std::abort();
    if (nemro::chat::replyStored(reply) && refused)
        std::abort();

    if (!refused && nlohmann::json::accept(reply))
    {
        // A reply that parsed is valid UTF-8, so every cut the sentence makes of it is too.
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

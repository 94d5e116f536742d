// The advice service's request handling from the fuzzer's bytes: the server's own parser and
// limits read a request head and body, and the same checks and endpoints the server runs
// answer it, offline and forwarding to a stub upstream whose answer also comes from the bytes.
// Whatever the bytes, nothing crashes, what goes upstream is JSON the service wrote with a key
// that cannot add a line, every JSON reply of the service's own is valid JSON, and the
// service's key never comes back to a caller who did not send it.
//
// Input: byte 0 picks the service (bit 0: forwarding), the stub's status (bits 1-3) and
// whether a well-formed head start is put before the rest (bit 4). In the rest, "@H" stands
// for the service's own Host and "@K", in the stub's answer (the request body), for its key.
#include "service/AdviceService.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
using namespace nemro::service;

constexpr const char* kServiceKey = "sk-fuzz-service-key";

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

Config configFor(const std::string& upstream)
{
    Config config;
    config.port = 0;
    config.upstream = upstream;
    config.upstreamKey = upstream.empty() ? std::string() : kServiceKey;
    config.record = true;
    return config;
}

struct Stub
{
    int status = 200;
    std::string answer;
};

struct Services
{
    Services() : offline(configFor("")), forwarding(configFor("http://127.0.0.1:9/v1/chat/completions"))
    {
        forwarding.postUpstream = [this](const std::string&, const std::string& key, const std::string& body, int) {
            if (!nlohmann::json::accept(body) || key.find_first_of("\r\n") != std::string::npos)
                std::abort();
            UpstreamReply reply;
            reply.outcome = UpstreamReply::Outcome::Answered;
            reply.status = stub.status;
            reply.body = stub.answer;
            reply.contentType = "application/json";
            return reply;
        };
        std::string error;
        if (!offline.start(error) || !forwarding.start(error))
            std::abort();
    }

    AdviceService offline;
    AdviceService forwarding;
    Stub stub;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Services* services = new Services();
    if (size == 0)
        return 0;
    const bool forward = (data[0] & 1) != 0;
    static const int statuses[] = { 200, 400, 401, 403, 429, 500, 503, 200 };
    AdviceService& service = forward ? services->forwarding : services->offline;
    const std::string host = "127.0.0.1:" + std::to_string(service.port());

    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 16) != 0)
        bytes = "POST /ai HTTP/1.1\r\nHost: @H\r\nContent-Type: application/json\r\n" + bytes;
    bytes = replaced(bytes, "@H", host);
    // A caller who already holds the key may send it; the record keeps what callers sent, and
    // a later input's GET /received would read it back. Such bytes say nothing of the key's
    // secrecy, so they are not asked.
    if (bytes.find(kServiceKey) != std::string::npos)
        return 0;

    HttpLimits limits;
    HttpRequest request;
    if (const auto refused = parseRequest(bytes, limits, request))
    {
        if (!nlohmann::json::accept(refused->body))
            std::abort();
        return 0;
    }
    services->stub.status = statuses[(data[0] >> 1) & 7];
    services->stub.answer = replaced(request.body, "@K", kServiceKey);
    const HttpResponse response = service.respond(request);

    const bool passedOn = forward && response.status == 200 && request.path == "/ai";
    if (response.contentType == "application/json" && !passedOn && !nlohmann::json::accept(response.body))
        std::abort();
    if (response.body.find(kServiceKey) != std::string::npos)
        std::abort();
    return 0;
}

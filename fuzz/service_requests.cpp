// The advice service's request handling from the fuzzer's bytes: the server's own parser and
// limits read a request head and body (chunked ones too, with their extensions and trailers,
// held to the read buffer's size, here made small enough for the fuzzer to pass), and the
// same checks and endpoints the server runs answer it, offline and forwarding to a stub
// upstream whose answer also comes from the bytes.
// Whatever the bytes, nothing crashes, what goes upstream is JSON the service wrote with a key
// that cannot add a line, every JSON reply of the service's own is valid JSON, an offline
// answer stays within its bound, and the service's key never comes back, in any form JSON
// decodes, to a caller who did not send it. Records go to small files of the run's own, so
// their oldest lines are dropped again and again.
//
// Input: byte 0 picks the service (bit 0: forwarding), the stub's status (bits 1-3) and
// whether a well-formed head start is put before the rest (bit 4). In the rest, "@H" stands
// for the service's own Host; in the stub's answer (the request body) "@K" stands for its key
// and "@E" for its key in JSON escapes. After "@U@", the rest is instead the upstream's whole
// reply as it arrives (its head with any number of coding fields, a chunked body and its
// trailers), read by the service's own reading of an upstream reply, which must come to the
// same whether the reply arrives at once or a few bytes a read (the last byte gives how many).
#include "service/AdviceService.h"
#include "service/OfflineAnswer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        char unit[8];
        std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned char>(c));
        out += unit;
    }
    return out;
}

// A folder of this run's own for the records files, removed when the run ends (its name is
// never destroyed, so the exit handler may still read it).
const std::string& recordsFolder()
{
    static const std::string* const folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/nemro-fuzz-records-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] { std::filesystem::remove_all(recordsFolder()); });
        return new std::string(pattern);
    }();
    return *folder;
}

Config configFor(const std::string& upstream)
{
    Config config;
    config.port = 0;
    config.upstream = upstream;
    config.upstreamKey = upstream.empty() ? std::string() : kServiceKey;
    config.record = true;
    config.recordsFile = recordsFolder() + (upstream.empty() ? "/offline.jsonl" : "/forwarding.jsonl");
    config.recordsMaxBytes = 256;
    return config;
}

// The key in what a caller reads: the bytes, or what a JSON reader decodes of them.
bool holdsServiceKey(const std::string& body)
{
    if (body.find(kServiceKey) != std::string::npos)
        return true;
    const auto decoded = nlohmann::json::parse(body, nullptr, false);
    return !decoded.is_discarded() && decoded.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).find(kServiceKey) != std::string::npos;
}

struct Stub
{
    int status = 200;
    std::string answer;
    std::string reply;          // an upstream's whole reply as it arrives (none: `status` and `answer`)
    std::size_t readSize = 1;   // the bytes a read gives when the reply is read again in pieces
};

// The same decision on a reply (what went wrong may be told in other words: bytes that end
// early are found wrong before or after the end is seen).
bool same(const UpstreamReply& a, const UpstreamReply& b)
{
    return a.outcome == b.outcome && a.status == b.status && a.body == b.body && a.contentType == b.contentType;
}

struct Services
{
    Services() : offline(configFor("")), forwarding(configFor("http://127.0.0.1:9/v1/chat/completions"))
    {
        forwarding.postUpstream = [this](const std::string&, const std::string& key, const std::string& body, int) {
            if (!nlohmann::json::accept(body) || key.find_first_of("\r\n") != std::string::npos)
                std::abort();
            if (!stub.reply.empty())
            {
                UpstreamReply whole = upstreamReplyFrom(stub.reply);
                if (!same(whole, upstreamReplyFrom(stub.reply, stub.readSize)))
                    std::abort();
                return whole;
            }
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
    std::string reply;
    if (const auto upstream = bytes.find("@U@"); upstream != std::string::npos)
    {
        reply = bytes.substr(upstream + 3);
        bytes.resize(upstream);
    }
    if ((data[0] & 16) != 0)
        bytes = "POST /ai HTTP/1.1\r\nHost: @H\r\nContent-Type: application/json\r\n" + bytes;
    bytes = replaced(bytes, "@H", host);
    // A caller who already holds the key may send it, plainly or escaped; the record keeps what
    // callers sent, and a later input's GET /received would read it back. Such bytes say
    // nothing of the key's secrecy, so they are not asked.
    if (jsonUnescaped(bytes).find(kServiceKey) != std::string::npos || jsonUnescaped(reply).find(kServiceKey) != std::string::npos)
        return 0;

    HttpLimits limits;
    limits.maxHeadBytes = 1024;
    HttpRequest request;
    if (const auto refused = parseRequest(bytes, limits, request))
    {
        if (!nlohmann::json::accept(refused->body))
            std::abort();
        return 0;
    }
    services->stub.status = statuses[(data[0] >> 1) & 7];
    services->stub.answer = replaced(replaced(request.body, "@K", kServiceKey), "@E", escaped(kServiceKey));
    services->stub.reply = replaced(replaced(reply, "@K", kServiceKey), "@E", escaped(kServiceKey));
    services->stub.readSize = 1 + data[size - 1] % 8;
    const HttpResponse response = service.respond(request);

    const bool passedOn = forward && response.status == 200 && request.path == "/ai";
    if (response.contentType == "application/json" && !passedOn && !nlohmann::json::accept(response.body))
        std::abort();
    if (holdsServiceKey(response.body) || response.contentType.find(kServiceKey) != std::string::npos)
        std::abort();
    if (!forward && response.status == 200 && request.path == "/ai")
    {
        const auto answer = nlohmann::json::parse(response.body);
        if (answer.at("choices").at(0).at("message").at("content").get_ref<const std::string&>().size() > kMaxOfflineAnswerBytes)
            std::abort();
    }
    return 0;
}

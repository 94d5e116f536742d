#include "service/AdviceService.h"

#include "chat/text/RequestHeaders.h"
#include "chat/text/ServiceAddress.h"
#include "chat/text/ServiceReply.h"
#include "service/Forwarding.h"
#include "service/OfflineAnswer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

namespace nemro::service
{

namespace
{
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kMaxRemembered = 200;
constexpr std::size_t kMaxRecords = 10000;
constexpr std::size_t kMaxStored = 1000;
constexpr std::size_t kMaxToleranceBytes = 32u << 20;

bool sameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void reply(httplib::Response& response, int status, const Json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

std::string sha256Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i)
    {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string localTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Problems that keep a body from being forwarded as a chat-completions request.
std::vector<std::string> shapeProblems(const OrderedJson& body)
{
    std::vector<std::string> problems;
    if (!body.is_object())
    {
        problems.emplace_back("the body must be a JSON object");
        return problems;
    }
    if (body.contains("model") && !body.at("model").is_string())
        problems.emplace_back("\"model\" must be a string");
    if (!body.contains("messages") || !body.at("messages").is_array() || body.at("messages").empty())
        problems.emplace_back("\"messages\" must be a non-empty array");
    else
    {
        std::size_t index = 0;
        for (const OrderedJson& message : body.at("messages"))
        {
            if (!message.is_object() || !message.contains("role") || !message.at("role").is_string()
                || !message.contains("content") || !message.at("content").is_string())
                problems.push_back("messages[" + std::to_string(index) + "] must have a string \"role\" and a string \"content\"");
            ++index;
        }
    }
    if (body.contains("nemro"))
    {
        const OrderedJson& envelope = body.at("nemro");
        if (!envelope.is_object())
            problems.emplace_back("\"nemro\" must be an object");
        else
        {
            if (envelope.contains("kind") && !envelope.at("kind").is_string())
                problems.emplace_back("\"nemro\".\"kind\" must be a string");
            if (envelope.contains("slots") && !envelope.at("slots").is_object())
                problems.emplace_back("\"nemro\".\"slots\" must be an object");
        }
    }
    return problems;
}

// The words of an upstream's error reply (OpenAI's {"error":{"message":...}} or a plain
// "message"), without the key and cut short.
std::string upstreamMessage(const std::string& body, const std::string& key)
{
    const Json parsed = Json::parse(body, nullptr, false);
    std::string message;
    if (parsed.is_object())
    {
        if (parsed.contains("error") && parsed.at("error").is_object() && parsed.at("error").contains("message")
            && parsed.at("error").at("message").is_string())
            message = parsed.at("error").at("message").get<std::string>();
        else if (parsed.contains("message") && parsed.at("message").is_string())
            message = parsed.at("message").get<std::string>();
    }
    return nemro::chat::utf8Prefix(nemro::chat::withoutSecret(message, key), 300);
}

// The upstream's answer with the service's record id added as the first member; every
// other byte unchanged. Bodies that are not JSON objects pass unchanged.
std::string withRecordId(const std::string& body, const std::string& record)
{
    const OrderedJson parsed = OrderedJson::parse(body, nullptr, false);
    if (!parsed.is_object())
        return body;
    const auto open = body.find('{');
    const auto next = body.find_first_not_of(" \t\r\n", open + 1);
    std::string member = "\"nemro_record\":" + Json(record).dump();
    if (next != std::string::npos && body[next] != '}')
        member += ",";
    std::string out = body;
    out.insert(open + 1, member);
    return out;
}
} // namespace

AdviceService::AdviceService(Config settings)
    : config(std::move(settings)), random(std::random_device {}())
{
}

AdviceService::~AdviceService()
{
    stop();
}

bool AdviceService::readServed(const std::string& path, const char* what, Served& served, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = std::string("cannot read the ") + what + " file " + path;
        return false;
    }
    served.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (served.data.empty() || served.data.size() > kMaxToleranceBytes)
    {
        error = std::string("the ") + what + " file " + path + " is empty or larger than 32 MiB";
        return false;
    }
    served.sha256 = sha256Hex(served.data);
    const auto slash = path.find_last_of('/');
    served.name = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

bool AdviceService::start(std::string& error)
{
    if (!config.tolerancesFile.empty() && !readServed(config.tolerancesFile, "tolerance", tolerances, error))
        return false;
    if (!config.updateFile.empty() && !readServed(config.updateFile, "installer", installer, error))
        return false;
    if (!tolerances.name.empty() && tolerances.name == installer.name)
    {
        error = "the tolerance file and the installer need different file names";
        return false;
    }

    server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Not SO_REUSEPORT (the library's default): a second copy must fail to listen, not share.
    server->set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_payload_max_length(config.maxBodyBytes);
    const std::size_t limit = config.maxBodyBytes;
    // A body announced as too large is refused before it is sent.
    server->set_expect_100_continue_handler([limit](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value<std::uint64_t>("Content-Length") <= limit)
            return 100;
        response.status = 413;
        return 413;
    });
    server->Post("/ai", [this](const httplib::Request& q, httplib::Response& r) { handleAi(q, r); });
    server->Post("/rate", [this](const httplib::Request& q, httplib::Response& r) { handleRate(q, r); });
    server->Get("/status", [this](const httplib::Request& q, httplib::Response& r) { handleStatus(q, r); });
    server->Get(R"(/files/([^/]+))", [this](const httplib::Request& q, httplib::Response& r) { handleFile(q, r); });
    if (config.record)
        server->Get("/received", [this](const httplib::Request&, httplib::Response& r) {
            reply(r, 200, Json { { "requests", received() } });
        });
    server->set_error_handler([limit](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty())
            return;
        if (response.status == 413)
            reply(response, 413, { { "error", "payload_too_large" },
                                    { "message", "The request body is larger than " + std::to_string(limit) + " bytes." } });
        else if (response.status == 404)
            reply(response, 404, { { "error", "not_found" }, { "message", "No such endpoint: " + request.method + " " + request.path } });
        else
            reply(response, response.status, { { "error", "http_" + std::to_string(response.status) } });
    });
    server->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        reply(response, 500, { { "error", "internal_error" }, { "message", "The NEMRO service failed on this request." } });
    });
    server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        if (log)
            log(localTimeNow() + " " + request.method + " " + request.path + " " + std::to_string(response.status) + " "
                + std::to_string(request.body.size()) + "B in, " + std::to_string(response.body.size()) + "B out");
    });

    if (config.port == 0)
    {
        boundPort = server->bind_to_any_port(config.listen);
        if (boundPort < 0)
            boundPort = 0;
    }
    else
    {
        boundPort = server->bind_to_port(config.listen, config.port) ? config.port : 0;
    }
    if (boundPort == 0)
    {
        error = "cannot listen on " + config.listen + ":" + std::to_string(config.port)
                + " (is the NEMRO service already running?)";
        server.reset();
        return false;
    }
    serverThread = std::thread([this] { server->listen_after_bind(); });
    return true;
}

void AdviceService::stop()
{
    if (server != nullptr)
        server->stop();
    if (serverThread.joinable())
        serverThread.join();
    server.reset();
}

nlohmann::json AdviceService::received() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    Json list = Json::array();
    for (const Json& entry : receivedLog)
        list.push_back(entry);
    return list;
}

void AdviceService::remember(const httplib::Request& request)
{
    if (!config.record)
        return;
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers)
    {
        const bool secret = sameNoCase(name, "X-BYOK-Key") || sameNoCase(name, "Authorization");
        headers[name] = secret ? "(present)" : value;
    }
    Json entry = { { "method", request.method }, { "path", request.path }, { "headers", headers } };
    entry["body"] = request.body;
    const std::lock_guard<std::mutex> lock(mutex);
    receivedLog.push_back(std::move(entry));
    while (receivedLog.size() > kMaxRemembered)
        receivedLog.pop_front();
}

std::string AdviceService::newRecordId()
{
    const std::lock_guard<std::mutex> lock(mutex);
    char text[24];
    std::snprintf(text, sizeof text, "rec_%016llx", static_cast<unsigned long long>(random()));
    records.insert(text);
    recordOrder.emplace_back(text);
    while (recordOrder.size() > kMaxRecords)
    {
        records.erase(recordOrder.front());
        recordOrder.pop_front();
    }
    return text;
}

std::string AdviceService::publicAddress() const
{
    if (!config.publicAddress.empty())
        return config.publicAddress;
    std::string host = config.listen;
    if (host == "0.0.0.0")
        host = "127.0.0.1";
    else if (host.find(':') != std::string::npos)
        host = host == "::" ? "[::1]" : "[" + host + "]";
    return "http://" + host + ":" + std::to_string(boundPort);
}

void AdviceService::handleAi(const httplib::Request& request, httplib::Response& response)
{
    remember(request);
    const OrderedJson body = OrderedJson::parse(request.body, nullptr, false);
    if (body.is_discarded())
    {
        // No error code: the plug-in keeps the rejected body for support.
        reply(response, 400, { { "message", "The request body is not valid JSON." } });
        return;
    }
    const std::vector<std::string> problems = shapeProblems(body);
    if (!problems.empty())
    {
        reply(response, 422, { { "error", "invalid_request" },
                               { "message", "The request is not a chat-completions request the NEMRO service can answer." },
                               { "details", problems } });
        return;
    }

    const std::string ownKey = request.get_header_value("X-BYOK-Key");
    const std::string key = ownKey.empty() ? config.upstreamKey : ownKey;
    std::string model = config.model;
    if (model.empty())
        model = request.get_header_value("X-NEMRO-Model");
    if (model.empty())
        model = body.contains("model") ? body.at("model").get<std::string>() : "gpt-4o";

    if (const auto offline = offlineReasonFor(config.upstream, key))
    {
        const std::string record = newRecordId();
        const Json answer = {
            { "id", "nemro-offline-" + record.substr(4) },
            { "object", "chat.completion" },
            { "created", static_cast<long long>(std::time(nullptr)) },
            { "model", "nemro-offline" },
            { "choices", Json::array({ { { "index", 0 },
                                         { "message", { { "role", "assistant" },
                                                        { "content", offlineAnswerText(body, *offline) } } },
                                         { "finish_reason", "stop" } } }) },
            { "nemro_record", record }
        };
        reply(response, 200, answer);
        return;
    }

    const std::string host = hostOf(config.upstream);
    const UpstreamReply upstream = postToUpstream(config.upstream, key, upstreamBody(body, model).dump(),
                                                  config.upstreamTimeoutSeconds);
    switch (upstream.outcome)
    {
        case UpstreamReply::Outcome::TimedOut:
            reply(response, 504, { { "error", "openai_proxy_error" },
                                   { "message", "The AI service at " + host + " did not answer within "
                                                    + std::to_string(config.upstreamTimeoutSeconds) + " s." } });
            return;
        case UpstreamReply::Outcome::TooLarge:
            reply(response, 502, { { "error", "openai_proxy_error" },
                                   { "message", "The AI service at " + host + " sent a reply larger than 16 MiB." } });
            return;
        case UpstreamReply::Outcome::Unreachable:
            reply(response, 502, { { "error", "openai_proxy_error" },
                                   { "message", "The AI service at " + host + " could not be reached: " + upstream.why + "." } });
            return;
        case UpstreamReply::Outcome::Answered:
            break;
    }

    const int status = upstream.status;
    if (status == 200)
    {
        response.status = 200;
        response.set_content(withRecordId(upstream.body, newRecordId()),
                             upstream.contentType.empty() ? "application/json" : upstream.contentType);
        return;
    }
    const std::string words = upstreamMessage(upstream.body, key);
    const std::string said = words.empty() ? std::string {} : ": " + words;
    if (status == 401 || status == 403)
        reply(response, 502, { { "error", "upstream_key_refused" },
                               { "message", "The AI service at " + host + " refused the key (status "
                                                + std::to_string(status) + ")" + said } });
    else if (status == 429)
        reply(response, 429, { { "message", "The AI service at " + host + " is rate-limiting requests" + said } });
    else if (status >= 500)
        reply(response, 502, { { "error", "openai_proxy_error" },
                               { "message", "The AI service at " + host + " answered with status "
                                                + std::to_string(status) + said } });
    else
        reply(response, 502, { { "error", "upstream_refused" },
                               { "message", "The AI service at " + host + " refused the request (status "
                                                + std::to_string(status) + ")" + said } });
}

void AdviceService::handleRate(const httplib::Request& request, httplib::Response& response)
{
    remember(request);
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object())
    {
        reply(response, 400, { { "stored", false }, { "message", "The request body is not a JSON object." } });
        return;
    }
    auto text = [&body](const char* name) {
        return body.contains(name) && body.at(name).is_string() ? body.at(name).get<std::string>() : std::string {};
    };
    Json record;
    const std::string type = text("type");
    if (type == "consent" && !text("version").empty())
        record = { { "type", "consent" }, { "version", text("version") } };
    else if (type == "bug" && !text("description").empty() && body.contains("diagnostics") && body.at("diagnostics").is_object())
        record = { { "type", "bug" }, { "description", text("description") }, { "diagnostics", body.at("diagnostics") } };
    else if (type.empty() && !text("record").empty() && (text("rating") == "up" || text("rating") == "down"))
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (records.count(text("record")) == 0)
        {
            reply(response, 404, { { "stored", false }, { "error", "unknown_record" },
                                   { "message", "No answer with this record id was given by this service." } });
            return;
        }
        record = { { "type", "rating" }, { "record", text("record") }, { "rating", text("rating") } };
    }
    else
    {
        reply(response, 422, { { "stored", false }, { "error", "invalid_record" },
                               { "message", "Expected a rating {record, rating}, a consent record {type: consent, version} "
                                            "or a bug report {type: bug, description, diagnostics}." } });
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stored.push_back(std::move(record));
        while (stored.size() > kMaxStored)
            stored.pop_front();
    }
    reply(response, 200, { { "stored", true } });
}

void AdviceService::handleStatus(const httplib::Request& request, httplib::Response& response)
{
    remember(request);
    const Announcements& a = config.announce;
    Json announced = { { "version", "" }, { "url", "" }, { "sha256", "" }, { "bytes", 0 } };
    if (!tolerances.data.empty())
        announced = { { "version", config.tolerancesVersion },
                      { "url", publicAddress() + "/files/" + tolerances.name },
                      { "sha256", tolerances.sha256 },
                      { "bytes", tolerances.data.size() } };
    // A served installer is announced with its digest unless another address is set.
    const bool servedInstaller = !installer.data.empty() && a.updateMac.empty();
    const std::string mac = servedInstaller ? publicAddress() + "/files/" + installer.name : a.updateMac;
    const std::string sha256 = servedInstaller ? installer.sha256 : a.updateSha256;
    reply(response, 200, { { "service", "nemro-service" },
                           { "update", { { "version", a.updateVersion }, { "url", a.updateUrl },
                                         { "notes", a.updateNotes }, { "mac", mac }, { "sha256", sha256 } } },
                           { "update_notice", { { "message", a.noticeMessage }, { "url", a.noticeUrl } } },
                           { "tolerances", announced } });
}

void AdviceService::handleFile(const httplib::Request& request, httplib::Response& response)
{
    remember(request);
    const std::string name = request.matches.size() < 2 ? std::string() : std::string(request.matches[1]);
    for (const Served* served : { &tolerances, &installer })
        if (!served->data.empty() && name == served->name)
        {
            response.status = 200;
            response.set_content(served->data, "application/octet-stream");
            return;
        }
    reply(response, 404, { { "error", "not_found" }, { "message", "No such file." } });
}

} // namespace nemro::service

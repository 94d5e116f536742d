/*
 * Answers the plug-in's HTTP requests after the server has read them. respond brackets each
 * request with the memory give-back counter and hands it to handle. handle first runs refusal
 * (Origin, Host, JSON Content-Type, control characters in forwarded headers), then dispatches on
 * method and path to the advice, rate, status, file or received endpoints. handleAi either answers
 * offline or posts upstream through postUpstream, and stamps each passed answer with a record id
 * from newRecordId; handleRate accepts a rating only for an id still in that set. start must run
 * before serving: it loads the served files, which handlers then read without the lock, while ids,
 * the received log and the random generator are guarded by mutex.
 */
#include "service/AdviceService.h"

#include "engine/platform/NestingDepth.h"
#include "service/AdviceRequest.h"
#include "service/Forwarding.h"
#include "service/JsonText.h"
#include "service/LogFile.h"
#include "service/OfflineAnswer.h"
#include "service/RateBody.h"
#include "service/UpstreamAnswer.h"

#include <openssl/evp.h>

#include <algorithm>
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

// Cap on receivedLog: when remember adds the 201st entry, the oldest is dropped.
constexpr std::size_t kMaxRemembered = 200;
// Cap on remembered answer ids: an id pushed out by 10000 newer answers makes a later rating of it
// get 404 unknown_record.
constexpr std::size_t kMaxRecords = 10000;
// 32u << 20 is 33,554,432 bytes, the 32 MiB that readServed's error message names.
constexpr std::size_t kMaxToleranceBytes = 32u << 20;

// Every JSON reply of this file goes through jsonResponse with the given status.
HttpResponse reply(int status, const Json& body)
{
    return jsonResponse(status, body);
}

// A 400 with a message only; with kMaxJsonDepth at 64 it reads "nested deeper than 64 levels."
HttpResponse tooDeep()
{
    // No error code, like any body that cannot be read: the plug-in keeps it for support.
    return reply(400, { { "message", "The request body is nested deeper than "
                                         + std::to_string(AdviceService::kMaxJsonDepth) + " levels." } });
}

// True for any byte 0x00 to 0x1F or 0x7F, so CR, LF, NUL and DEL are caught, while bytes 0x80 and
// up (UTF-8) pass; "ab\r\nc" gives true, an empty value false.
bool hasControlCharacter(const std::string& value)
{
    return std::any_of(value.begin(), value.end(), [](char c) {
        // Through unsigned char, so a byte such as 0xC3 is 195 and is not taken as a negative
        // value below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Takes a copy and lowers it byte by byte; the cast to unsigned char keeps std::tolower from
// receiving a negative value.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What a log line shows of a caller's method and path, at most: a caller cannot make the log
// grow faster than by a short line a request.
constexpr std::size_t kLoggedMethodChars = 16;
// Both limits are passed to shownText for the log line built in start.
constexpr std::size_t kLoggedPathChars = 120;

// Hex of the SHA-256 of data: 32 digest bytes become 64 lower-case characters; an empty string if
// EVP_Digest fails.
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
        // High nibble first: a byte 0xA7 gives 0xA7 >> 4 = 10, 'a', then 0xA7 & 15 = 7, '7'.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Local time without a zone, in the form YYYY-MM-DDTHH:MM:SS (19 characters, within the 32-byte
// buffer); localtime_r fills a caller-owned tm rather than a shared static one, which matters as
// the log callback runs on several server threads.
std::string localTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The one upstream header passed on: a JSON Content-Type, written anew.
std::string passedContentType(const std::string& given)
{
    // Spaces and tabs are dropped after lowering, so "Application/JSON; Charset=UTF-8" becomes
    // "application/json;charset=utf-8" and is written back in one fixed form.
    std::string type;
    for (const char c : lowerCase(given))
        if (c != ' ' && c != '\t')
            type += c;
    if (type == "application/json;charset=utf-8")
        return "application/json; charset=utf-8";
    // rfind at 0 is a prefix test: "application/json;charset=latin1" gives "application/json"; an
    // empty or any other type gives "application/octet-stream".
    return type.rfind("application/json", 0) == 0 ? "application/json" : "application/octet-stream";
}

} // namespace

// recordFile is built from config.recordsFile after the move; this works because config is
// declared before recordFile in the class. The generator is seeded once from random_device.
AdviceService::AdviceService(Config settings)
    : config(std::move(settings)), recordFile(config.recordsFile, config.recordsMaxBytes), random(std::random_device {}())
{
}

AdviceService::~AdviceService()
{
    // stop comes first, so nothing new is forwarded while the server's destruction waits.
    stop();
    server.reset();   // waits for any handler still waiting on the upstream
}

// Reads the whole file into one shared string; an unreadable, empty or over-32 MiB file fails with
// error set and served untouched. The name is the last path component: "/srv/data/tol.bin" gives
// "tol.bin", "tol.bin" stays as it is.
bool AdviceService::readServed(const std::string& path, const char* what, Served& served, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = std::string("cannot read the ") + what + " file " + path;
        return false;
    }
    // Held by a shared pointer so handleFile can give every response the same bytes.
    auto data = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (data->empty() || data->size() > kMaxToleranceBytes)
    {
        error = std::string("the ") + what + " file " + path + " is empty or larger than 32 MiB";
        return false;
    }
    // The digest is taken before data is moved into served.
    served.sha256 = sha256Hex(*data);
    served.data = std::move(data);
    const auto slash = path.find_last_of('/');
    served.name = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

// Starts from HttpLimits' defaults, overrides body size and stop time, then scales every time by
// config.timeScale.
HttpLimits AdviceService::serverLimits(const Config& config)
{
    HttpLimits limits;
    limits.maxBodyBytes = config.maxBodyBytes;
    limits.stopTime = std::chrono::seconds(config.stopSeconds);
    return limits.withTimesScaled(config.timeScale);
}

// The served files are loaded before the server exists, so handlers read tolerances and installer
// without the mutex; an empty path skips that file.
bool AdviceService::start(std::string& error)
{
    if (!config.tolerancesFile.empty() && !readServed(config.tolerancesFile, "tolerance", tolerances, error))
        return false;
    if (!config.updateFile.empty() && !readServed(config.updateFile, "installer", installer, error))
        return false;
    // handleFile matches tolerances first, so an equal name would hide the installer; with neither
    // file both names are empty and the check passes.
    if (!tolerances.name.empty() && tolerances.name == installer.name)
    {
        error = "the tolerance file and the installer need different file names";
        return false;
    }

    // Three callbacks: the handler, a log call after each response, and the test for which
    // requests may wait on the upstream.
    server = std::make_unique<HttpServer>(
        serverLimits(config), [this](const HttpRequest& request) { return respond(request); },
        [this](const HttpRequest& request, const HttpResponse& response) {
            // log may be an empty std::function; calling it empty would throw bad_function_call.
            if (log)
                log(localTimeNow() + " " + shownText(request.method, kLoggedMethodChars) + " "
                    + shownText(request.path, kLoggedPathChars) + " "
                    + std::to_string(response.status) + " " + std::to_string(request.body.size()) + "B in, "
                    + std::to_string(response.body.size()) + "B out");
        },
        // Only an advice request may wait on the upstream; the status reply, the files and the
        // records have workers of their own.
        [](const HttpRequest& request) { return request.method == "POST" && request.path == "/ai"; });
    std::string why;
    // On failure the server is destroyed, so stop and the destructor find it null.
    if (!server->bind(config.listen, config.port, why))
    {
        error = "cannot listen on " + config.listen + ":" + std::to_string(config.port)
                + " (is the NEMRO service already running?)";
        server.reset();
        return false;
    }
    // Read before serving begins, so isOwnHost and publicAddress use the actual port when the
    // settings asked for any.
    boundPort = server->port();
    server->start();
    return true;
}

// stopping is set before the server stops, so a handleAi past its offline check returns
// stoppingResponse instead of forwarding; server is null if start failed or never ran.
void AdviceService::stop()
{
    stopping = true;
    if (server != nullptr)
        server->stop();
}

// The Host must equal one of the names plus ":" and the bound port, compared lower-cased: with
// port 8080, "LOCALHOST:8080" passes and "localhost" alone does not. A specific listen address is
// added, an IPv6 one in brackets ("fe80::1" as "[fe80::1]"); wildcard listen addresses add no
// name.
bool AdviceService::isOwnHost(const std::string& host) const
{
    const std::string port = ":" + std::to_string(boundPort);
    const std::string given = lowerCase(host);
    std::vector<std::string> names = { "127.0.0.1", "localhost", "[::1]" };
    if (config.listen != "0.0.0.0" && config.listen != "::")
        names.push_back(config.listen.find(':') != std::string::npos ? "[" + lowerCase(config.listen) + "]" : config.listen);
    for (const std::string& name : names)
        if (given == name + port)
            return true;
    // The address the status reply announces, when the settings give one.
    if (!config.publicAddress.empty())
    {
        std::string announced = lowerCase(hostOf(config.publicAddress));
        if (announced == given || announced + port == given)
            return true;
    }
    return false;
}

// Checks run in a fixed order and the first that fails gives the reply.
std::optional<HttpResponse> AdviceService::refusal(const HttpRequest& request) const
{
    // A web page's request carries its Origin; the plug-in sends none.
    if (request.hasHeader("Origin"))
        return reply(403, { { "error", "forbidden" },
                            { "message", "The NEMRO service does not answer requests from web pages (Origin)." } });
    // Any other Host is a name that only points here (DNS rebinding) or a mistake.
    if (!isOwnHost(request.header("Host")))
        return reply(403, { { "error", "forbidden" },
                            { "message", "The NEMRO service answers only requests addressed to it (Host)." } });
    // A web page can post text/plain, form data or multipart without asking; only JSON is taken.
    if (request.method == "POST")
    {
        // The media type before any ';', lower-cased and trimmed: "Application/JSON ;
        // charset=utf-8" gives "application/json"; a missing or blank header leaves "" and is
        // refused.
        std::string type = request.header("Content-Type");
        type = lowerCase(type.substr(0, type.find(';')));
        type.erase(0, type.find_first_not_of(" \t"));
        type.erase(type.find_last_not_of(" \t") + 1);
        if (type != "application/json")
            return reply(403, { { "error", "forbidden" },
                                { "message", "The NEMRO service takes only application/json posts." } });
    }
    // Headers whose values travel on to the upstream must not be able to add lines there.
    for (const char* forwarded : { "X-BYOK-Key", "X-NEMRO-Model" })
        if (hasControlCharacter(request.header(forwarded)))
            return reply(400, { { "error", "invalid_header" },
                                { "message", std::string("The header ") + forwarded + " holds a control character." } });
    // No check applies: the request goes on to an endpoint.
    return std::nullopt;
}

// The Ended guard calls giveBack.end() in its destructor, so every begin() is matched even when
// handle throws.
HttpResponse AdviceService::respond(const HttpRequest& request)
{
    // Memory is given back once no request is in progress (service/MemoryGiveBack.h).
    giveBack.begin();
    struct Ended
    {
        MemoryGiveBack& giveBack;
        ~Ended() { giveBack.end(); }
    } ended { giveBack };
    return handle(request);
}

HttpResponse AdviceService::handle(const HttpRequest& request)
{
    // Refusal runs before dispatch, so an unknown path gets 404 only from an accepted caller.
    if (auto refused = refusal(request))
        return *refused;
    const std::string& path = request.path;
    if (request.method == "POST" && path == "/ai")
        return handleAi(request);
    if (request.method == "POST" && path == "/rate")
        return handleRate(request);
    // HEAD is answered as GET (the server sends no body with it).
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (get && path == "/status")
        return handleStatus(request);
    if (get && path.rfind("/files/", 0) == 0)
        return handleFile(request);
    // /received exists only with recording on; otherwise it falls through to 404.
    if (config.record && get && path == "/received")
        return reply(200, Json { { "requests", received() } });
    return reply(404, { { "error", "not_found" }, { "message", "No such endpoint: " + request.method + " " + path } });
}

// Copies the log under the lock, oldest first, so the caller holds no reference into the deque.
nlohmann::json AdviceService::received() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    Json list = Json::array();
    for (const Json& entry : receivedLog)
        list.push_back(entry);
    return list;
}

// Does nothing without recording; X-BYOK-Key and Authorization are matched through sameFieldName
// and kept as "(present)". A header name given twice keeps only its last value in the object.
void AdviceService::remember(const HttpRequest& request)
{
    if (!config.record)
        return;
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers)
    {
        const bool secret = sameFieldName(name, "X-BYOK-Key") || sameFieldName(name, "Authorization");
        headers[name] = secret ? "(present)" : value;
    }
    Json entry = { { "method", request.method }, { "path", request.path }, { "headers", headers } };
    entry["body"] = request.body;
    const std::lock_guard<std::mutex> lock(mutex);
    receivedLog.push_back(std::move(entry));
    // Trims from the front, keeping the newest kMaxRemembered entries.
    while (receivedLog.size() > kMaxRemembered)
        receivedLog.pop_front();
}

// "rec_" plus 16 hex digits of one 64-bit draw, 20 characters and NUL in 24 bytes: a draw of 0x1f
// gives "rec_000000000000001f". The id goes into both the lookup set and the age order under the
// lock.
std::string AdviceService::newRecordId()
{
    const std::lock_guard<std::mutex> lock(mutex);
    char text[24];
    std::snprintf(text, sizeof text, "rec_%016llx", static_cast<unsigned long long>(random()));
    records.insert(text);
    recordOrder.emplace_back(text);
    // Drops the oldest id from the order and the set until the order holds kMaxRecords.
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

HttpResponse AdviceService::handleAi(const HttpRequest& request)
{
    remember(request);
    // Depth is checked before any parsing, so a deeply nested body never reaches AdviceRequest.
    if (!nemro::platform::jsonNestedWithin(request.body, kMaxJsonDepth))
        return tooDeep();
    const std::string ownKey = request.header("X-BYOK-Key");
    // The caller's own key wins over the configured one.
    const std::string key = ownKey.empty() ? config.upstreamKey : ownKey;
    // What goes upstream, written while the body is read; what the reading kept goes before
    // the upstream is asked.
    std::string forwarded;
    {
        // Scoped to this block so the parsed request is freed before the possibly long upstream
        // wait.
        const AdviceRequest body(request.body);
        if (!body.json())
        {
            // No error code: the plug-in keeps the rejected body for support.
            return reply(400, { { "message", "The request body is not valid JSON." } });
        }
        const std::vector<std::string> problems = body.problems();
        if (!problems.empty())
        {
            return reply(422, { { "error", "invalid_request" },
                                 { "message", "The request is not a chat-completions request the NEMRO service can answer." },
                                 { "details", problems } });
        }

        // The model comes from the settings, else the X-NEMRO-Model header, else the body, else
        // "gpt-4o".
        std::string model = config.model;
        if (model.empty())
            model = request.header("X-NEMRO-Model");
        if (model.empty())
            model = body.model().value_or("gpt-4o");

        // The offline answer also gets a record id, so it can be rated; its id is "nemro-offline-"
        // followed by the 16 hex digits after "rec_".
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
                                                            { "content", offlineAnswerText(body.evidence(), *offline) } } },
                                             { "finish_reason", "stop" } } }) },
                { "nemro_record", record }
            };
            return reply(200, answer);
        }
        // A stop forwards nothing new.
        if (stopping)
            return stoppingResponse();
        forwarded = body.upstreamBody(model);
    }
    const std::string host = hostOf(config.upstream);
    UpstreamReply upstream = postUpstream(config.upstream, key, forwarded, config.upstreamTimeoutSeconds);
    // Swapping with an empty string frees the buffer itself; clear() would keep the capacity
    // through the rest of the handler.
    std::string().swap(forwarded);
    // A timeout maps to 504; every other failure to reach or read the upstream maps to 502 with
    // the upstream's reason.
    switch (upstream.outcome)
    {
        case UpstreamReply::Outcome::TimedOut:
            return reply(504, { { "error", "openai_proxy_error" },
                                   { "message", "The AI service at " + host + " did not answer within "
                                                    + std::to_string(config.upstreamTimeoutSeconds) + " s." } });
        case UpstreamReply::Outcome::TooLarge:
        case UpstreamReply::Outcome::Unusable:
            return reply(502, { { "error", "openai_proxy_error" },
                                   { "message", "The AI service at " + host + " " + upstream.why + "." } });
        case UpstreamReply::Outcome::Unreachable:
            return reply(502, { { "error", "openai_proxy_error" },
                                   { "message", "The AI service at " + host + " could not be reached: " + upstream.why + "." } });
        case UpstreamReply::Outcome::Answered:
            break;
    }

    // Only an upstream 200 is passed on; any other status becomes one of this service's own
    // errors.
    const int status = upstream.status;
    if (status == 200)
    {
        // Passed on as it came, but for the record id and any key an upstream echoes.
        PassedAnswer cleaned = withoutKeys(std::move(upstream.body), key, config.upstreamKey, kMaxUpstreamBodyBytes);
        // An answer whose key cannot be removed is refused whole rather than passed on.
        if (cleaned.outcome == PassedAnswer::Outcome::KeyKept)
            return reply(502, { { "error", "openai_proxy_error" },
                                { "message", "The AI service at " + host
                                                 + " sent an answer that holds a key in a form that cannot be removed." } });
        // kMaxUpstreamBodyBytes >> 20 gives its size in whole MiB for the message.
        if (cleaned.outcome == PassedAnswer::Outcome::TooLarge)
            return reply(502, { { "error", "openai_proxy_error" },
                                { "message", "The AI service at " + host + " sent an answer larger than "
                                                 + std::to_string(kMaxUpstreamBodyBytes >> 20)
                                                 + " MiB once the keys in it are removed." } });
        HttpResponse answered;
        // The id is drawn only for an answer that passed every check, so a refused answer can
        // never be rated.
        answered.body = withRecordId(std::move(cleaned.body), newRecordId());
        answered.contentType = passedContentType(upstream.contentType);
        return answered;
    }
    // The upstream's message is built with both keys given, caller's and configured.
    const std::string words = upstreamMessage(upstream.body, key, config.upstreamKey);
    const std::string said = words.empty() ? std::string {} : ": " + words;
    // 401 and 403 become 502 upstream_key_refused, 429 stays 429, 500 and above become 502;
    // anything else, 404 or a 3xx say, becomes 502 upstream_refused.
    if (status == 401 || status == 403)
        return reply(502, { { "error", "upstream_key_refused" },
                               { "message", "The AI service at " + host + " refused the key (status "
                                                + std::to_string(status) + ")" + said } });
    else if (status == 429)
        return reply(429, { { "message", "The AI service at " + host + " is rate-limiting requests" + said } });
    else if (status >= 500)
        return reply(502, { { "error", "openai_proxy_error" },
                               { "message", "The AI service at " + host + " answered with status "
                                                + std::to_string(status) + said } });
    else
        return reply(502, { { "error", "upstream_refused" },
                               { "message", "The AI service at " + host + " refused the request (status "
                                                + std::to_string(status) + ")" + said } });
}

// Takes one of three shapes: a consent record, a bug report or a rating of a known answer id; each
// ends as one line appended to the records file.
HttpResponse AdviceService::handleRate(const HttpRequest& request)
{
    remember(request);
    if (!nemro::platform::jsonNestedWithin(request.body, kMaxJsonDepth))
        return tooDeep();
    // Read without a document tree: a record costs the service no more than its line.
    RateBody body = readRateBody(request.body);
    if (!body.object)
        return reply(400, { { "stored", false }, { "message", "The request body is not a JSON object." } });
    Json record;
    std::string line;
    // Consent needs a non-empty version.
    if (body.type == "consent" && !body.version.empty())
        record = { { "type", "consent" }, { "version", body.version } };
    else if (body.type == "bug" && !body.description.empty() && body.diagnostics)
    {
        const std::string description = jsonString(body.description);
        // The fixed text is 15 + 15 + 14 = 44 bytes, within the 48 reserved.
        line.reserve(description.size() + body.diagnostics->size() + 48);
        line.append("{\"description\":").append(description).append(",\"diagnostics\":").append(*body.diagnostics);
        line.append(",\"type\":\"bug\"}");
        // Resetting body frees its copies of description and diagnostics before the file is
        // written.
        body = RateBody {};
    }
    else if (body.type.empty() && !body.record.empty() && (body.rating == "up" || body.rating == "down"))
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (records.count(body.record) == 0)
        {
            return reply(404, { { "stored", false }, { "error", "unknown_record" },
                                { "message", "No answer with this record id was given by this service." } });
        }
        record = { { "type", "rating" }, { "record", body.record }, { "rating", body.rating } };
    }
    else
    {
        return reply(422, { { "stored", false }, { "error", "invalid_record" },
                               { "message", "Expected a rating {record, rating}, a consent record {type: consent, version} "
                                            "or a bug report {type: bug, description, diagnostics}." } });
    }
    // One line in the records file; nothing of it stays here.
    if (line.empty())
        line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Checked here so an over-long line is refused with 413 before the file is touched.
    if (line.size() > recordFile.maxLineBytes())
        return reply(413, { { "stored", false }, { "error", "payload_too_large" },
                            { "message", "A record may take at most " + std::to_string(recordFile.maxLineBytes())
                                             + " bytes." } });
    std::string why;
    // A failed append answers 503 with RecordFile's reason.
    if (!recordFile.append(line, why))
        return reply(503, { { "stored", false }, { "error", "not_stored" },
                            { "message", "The NEMRO service could not keep the record: " + why + "." } });
    return reply(200, { { "stored", true } });
}

// Without a tolerance file the tolerances entry keeps empty strings and 0 bytes.
HttpResponse AdviceService::handleStatus(const HttpRequest& request)
{
    remember(request);
    const Announcements& a = config.announce;
    Json announced = { { "version", "" }, { "url", "" }, { "sha256", "" }, { "bytes", 0 } };
    if (tolerances.data != nullptr)
        announced = { { "version", config.tolerancesVersion },
                      { "url", publicAddress() + "/files/" + tolerances.name },
                      { "sha256", tolerances.sha256 },
                      { "bytes", tolerances.data->size() } };
    // A served installer is announced with its digest unless another address is set.
    const bool servedInstaller = installer.data != nullptr && a.updateMac.empty();
    // With a served installer and no configured address, its URL and digest point at this service;
    // otherwise the configured updateMac and updateSha256 are announced.
    const std::string mac = servedInstaller ? publicAddress() + "/files/" + installer.name : a.updateMac;
    const std::string sha256 = servedInstaller ? installer.sha256 : a.updateSha256;
    return reply(200, { { "service", "nemro-service" },
                           { "update", { { "version", a.updateVersion }, { "url", a.updateUrl },
                                         { "notes", a.updateNotes }, { "mac", mac }, { "sha256", sha256 } } },
                           { "update_notice", { { "message", a.noticeMessage }, { "url", a.noticeUrl } } },
                           { "tolerances", announced } });
}

// The name is everything after "/files/"; only a loaded file (data set) with exactly that name
// matches, tolerances first.
HttpResponse AdviceService::handleFile(const HttpRequest& request)
{
    remember(request);
    const std::string name = request.path.substr(std::string("/files/").size());
    for (const Served* served : { &tolerances, &installer })
        if (served->data != nullptr && name == served->name)
        {
            // Every caller reads the one copy: a slow reader holds nothing of its own.
            HttpResponse response;
            // The response shares the loaded string instead of copying it, however many callers
            // read at once.
            response.sharedBody = served->data;
            response.contentType = "application/octet-stream";
            return response;
        }
    return reply(404, { { "error", "not_found" }, { "message", "No such file." } });
}

} // namespace nemro::service

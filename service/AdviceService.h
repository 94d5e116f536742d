#pragma once

// The local advice service: an HTTP server on loopback that answers the plug-in's advice
// requests (forwarded to the upstream, or answered offline), takes ratings, consent records
// and bug reports (kept in its records file, service/RecordFile.h), and publishes the status
// reply and the tolerance data. Requests are served by a pool of threads, so several plug-ins can ask at once.
// It listens on loopback, where any program of this computer and any web page in the user's
// browser can reach it: it answers only requests that a web page cannot make (no Origin, its
// own address as Host, JSON posts), and no caller's bytes can stop it (service/HttpServer.h).
// The wire contract is in service/CONTRACT.md.

#include "service/Forwarding.h"
#include "service/HttpServer.h"
#include "service/MemoryGiveBack.h"
#include "service/RecordFile.h"
#include "service/ServiceConfig.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>

namespace nemro::service
{

class AdviceService
{
public:
    explicit AdviceService(Config config);
    ~AdviceService();

    AdviceService(const AdviceService&) = delete;
    AdviceService& operator=(const AdviceService&) = delete;

    /** Reads the tolerance file, binds the address and starts serving on a thread of its
        own. False with `error` set when it cannot. */
    bool start(std::string& error);
    /** Stops serving within a few seconds (HttpServer::stop): nothing more is forwarded, and
        every caller is answered. A request still waiting on the upstream then ends on its
        own; the destructor waits for it. */
    void stop();
    /** The limits its server runs with under `config`: the server's own, with the settings'
        body size and stop time, and its times scaled by `timeScale`. */
    static HttpLimits serverLimits(const Config& config);
    /** The port it listens on (the chosen one when the settings asked for any). */
    int port() const noexcept { return boundPort; }

    /** With --record: the last requests received (method, path, headers with the key
        replaced by "(present)", body), oldest first. */
    nlohmann::json received() const;

    /** Called for each request served, with one log line (no key, no body; the caller's
        method and path cut short). */
    std::function<void(const std::string&)> log;

    /** The answer to one request read by the server: every check and endpoint. Any thread. */
    HttpResponse respond(const HttpRequest& request);

    /** How a request reaches the upstream (the fuzz target puts a stub here). */
    std::function<UpstreamReply(const std::string& endpoint, const std::string& key, const std::string& body,
                                int timeoutSeconds)>
        postUpstream = postToUpstream;

    /** The deepest nesting of arrays and objects a request body may have. */
    static constexpr int kMaxJsonDepth = 64;

private:
    /** A file served under /files/NAME, with its lower-case SHA-256 (no data: none). */
    struct Served
    {
        std::string name, sha256;
        std::shared_ptr<const std::string> data;
    };
    /** respond() but for the memory given back. */
    HttpResponse handle(const HttpRequest& request);
    HttpResponse handleAi(const HttpRequest& request);
    HttpResponse handleRate(const HttpRequest& request);
    HttpResponse handleStatus(const HttpRequest& request);
    HttpResponse handleFile(const HttpRequest& request);
    /** Why a request is refused before any endpoint sees it, or nothing. */
    std::optional<HttpResponse> refusal(const HttpRequest& request) const;
    bool isOwnHost(const std::string& host) const;
    static bool readServed(const std::string& path, const char* what, Served& served, std::string& error);
    void remember(const HttpRequest& request);
    std::string newRecordId();
    std::string publicAddress() const;

    Config config;
    std::unique_ptr<HttpServer> server;
    int boundPort = 0;
    std::atomic<bool> stopping { false };

    Served tolerances, installer;
    RecordFile recordFile;                  // ratings, consent records and bug reports
    MemoryGiveBack giveBack;

    mutable std::mutex mutex;               // everything below
    std::mt19937_64 random;
    std::deque<std::string> recordOrder;    // answer record ids, oldest first
    std::unordered_set<std::string> records;
    std::deque<nlohmann::json> receivedLog;
};

} // namespace nemro::service

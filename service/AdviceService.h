#pragma once

// The local advice service: an HTTP server on loopback that answers the plug-in's advice
// requests (forwarded to the upstream, or answered offline), takes ratings, consent records
// and bug reports, and publishes the status reply and the tolerance data. It keeps its state
// in memory. Requests are served by a pool of threads, so several plug-ins can ask at once.
// The wire contract is in service/CONTRACT.md.

#include "service/ServiceConfig.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>

namespace httplib
{
class Server;
struct Request;
struct Response;
}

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
    /** Stops serving and waits for the server thread. */
    void stop();
    /** The port it listens on (the chosen one when the settings asked for any). */
    int port() const noexcept { return boundPort; }

    /** With --record: the last requests received (method, path, headers with the key
        replaced by "(present)", body), oldest first. */
    nlohmann::json received() const;

    /** Called for each request served, with one log line (no key, no body). */
    std::function<void(const std::string&)> log;

private:
    /** A file served under /files/NAME, with its lower-case SHA-256. */
    struct Served
    {
        std::string name, data, sha256;
    };
    void handleAi(const httplib::Request& request, httplib::Response& response);
    void handleRate(const httplib::Request& request, httplib::Response& response);
    void handleStatus(const httplib::Request& request, httplib::Response& response);
    void handleFile(const httplib::Request& request, httplib::Response& response);
    static bool readServed(const std::string& path, const char* what, Served& served, std::string& error);
    void remember(const httplib::Request& request);
    std::string newRecordId();
    std::string publicAddress() const;

    Config config;
    std::unique_ptr<httplib::Server> server;
    std::thread serverThread;
    int boundPort = 0;

    Served tolerances, installer;

    mutable std::mutex mutex;               // everything below
    std::mt19937_64 random;
    std::deque<std::string> recordOrder;    // answer record ids, oldest first
    std::unordered_set<std::string> records;
    std::deque<nlohmann::json> stored;      // ratings, consent records and bug reports
    std::deque<nlohmann::json> receivedLog;
};

} // namespace nemro::service

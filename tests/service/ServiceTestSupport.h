#pragma once

// A fake upstream (an OpenAI-compatible endpoint on loopback that records what it got and
// answers as scripted) and a running advice service pointed at it.

#include "service/AdviceService.h"

#include "tests/LoopbackPort.h"
#include "tests/Sanitizers.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nemro::service::test
{

class FakeUpstream
{
public:
    struct Seen
    {
        std::string authorization;
        std::string path;
        std::string body;
    };

    FakeUpstream()
    {
        server.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                seen.push_back({ request.get_header_value("Authorization"), request.path,
                                 keepsBodies ? request.body : std::string() });
            }
            std::function<void(httplib::Response&)> script;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                script = answer;
            }
            script(response);
        });
        // Enough threads to hold every worker of the service at once.
        server.new_task_queue = [] { return new httplib::ThreadPool(40); };
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }

    ~FakeUpstream()
    {
        server.stop();
        thread.join();
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions"; }

    void answerWith(std::function<void(httplib::Response&)> script)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        answer = std::move(script);
    }

    /** Whether requests() holds each request's body (a load of large requests would keep them
        all). */
    std::atomic<bool> keepsBodies { true };

    std::vector<Seen> requests() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    static std::string completion(const std::string& content)
    {
        return nlohmann::json { { "id", "chatcmpl-1" },
                                { "object", "chat.completion" },
                                { "choices", { { { "index", 0 }, { "message", { { "role", "assistant" }, { "content", content } } } } } } }
            .dump(2);
    }

private:
    httplib::Server server;
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Seen> seen;
    std::function<void(httplib::Response&)> answer = [](httplib::Response& r) {
        r.set_content(completion("Upstream advice."), "application/json");
    };
};

/** Holds the fake upstream's answers until the test lets them through, a number at a time. */
class Gate
{
public:
    /** Waits to be let through; false when `limit` passes first. */
    bool pass(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!opened.wait_for(lock, limit, [this] { return allowed > 0; }))
            return false;
        --allowed;
        return true;
    }

    void let(int count)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        allowed += count;
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    int allowed = 0;
};

/** Lets every held answer through when a test ends, however it ends: declared after the
    service, so that it goes first and the service's stop finds no worker held for good. */
struct OpenGateAtEnd
{
    Gate& gate;
    ~OpenGateAtEnd() { gate.let(1 << 20); }
};

/** A client of the service at `address` whose reads and writes give up after `seconds` (a
    wait limit on a quiet machine, scaled: tests/Sanitizers.h). */
inline httplib::Client clientOf(const std::string& address, double seconds = 30)
{
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds * nemro::test::waitScale()));
    httplib::Client client(address);
    client.set_connection_timeout(limit);
    client.set_read_timeout(limit);
    client.set_write_timeout(limit);
    return client;
}

inline httplib::Client clientOf(int port, double seconds = 30)
{
    return clientOf("http://127.0.0.1:" + std::to_string(port), seconds);
}

/** A service on a free loopback port that records what it receives. */
struct RunningService
{
    /** `log`, when given, gets the service's log lines from before it starts. */
    explicit RunningService(Config settings, std::function<void(const std::string&)> log = {})
    {
        settings.port = 0;
        settings.record = true;
        service = std::make_unique<AdviceService>(std::move(settings));
        service->log = std::move(log);
        std::string error;
        started = service->start(error);
        startError = error;
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(service->port()); }

    httplib::Client client() const { return clientOf(address()); }

    std::unique_ptr<AdviceService> service;
    bool started = false;
    std::string startError;
};

inline Config configFor(const std::string& upstream)
{
    Config config;
    config.upstream = upstream;
    // Only a limit on the test's own upstream, which answers at once: scaled like a wait.
    config.upstreamTimeoutSeconds = std::min(600, static_cast<int>(5 * nemro::test::waitScale()));
    // The server's limits in time (a head's, a body's, a reply's, the turn, the linger) as long
    // as the test's waits: on a busy machine none of them decides what the test sees. A test of
    // such a limit itself sets 1.
    config.timeScale = nemro::test::waitScale();
    // Records in the test's own temporary folder, a file for each service.
    static std::atomic<int> services { 0 };
    const char* folder = std::getenv("TMPDIR");
    config.recordsFile = std::string(folder != nullptr ? folder : "/tmp") + "/service-records-" + std::to_string(++services)
                         + ".jsonl";
    return config;
}

/** A plug-in request body of the evidence path, with a small evidence document. */
inline std::string evidenceRequest(const nlohmann::json& measurements)
{
    nlohmann::ordered_json body;
    body["model"] = "gpt-4o";
    body["temperature"] = 0;
    body["seed"] = 42;
    body["messages"] = { { { "role", "user" }, { "content", "Analyze this capture." } } };
    body["nemro"] = { { "kind", "analyze" },
                      { "subject", "master" },
                      { "slots",
                        { { "lang_directive", "Answer in English." },
                          { "evidence_v1",
                            { { "schema", "nemro.evidence.v1" },
                              { "genre", "Tech House" },
                              { "subjects",
                                { { { "key", "master" }, { "display_name", "Master" } },
                                  { { "key", "chip:1" }, { "display_name", "Kick" } } } },
                              { "measurements", measurements } } } } } };
    return body.dump();
}

/** The plug-in's own request (the evidence path's shape, or `body`) to the service on `port`: a
    success when it is answered 200 within `seconds` (scaled for slow builds and busy machines). */
inline testing::AssertionResult answersThePlugin(int port, const std::string& body = evidenceRequest(nlohmann::json::array()),
                                                 double seconds = 5)
{
    auto client = clientOf(port, seconds);
    const auto limit = std::chrono::duration<double>(seconds * nemro::test::waitScale());
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = client.Post("/ai", body, "application/json");
    const auto took = std::chrono::steady_clock::now() - asked;
    if (!answer)
        return testing::AssertionFailure() << "the service no longer answers the plug-in";
    if (answer->status != 200 || took > limit)
        return testing::AssertionFailure() << "the plug-in's request got " << answer->status << " after "
                                           << std::chrono::duration<double>(took).count() << " s";
    return testing::AssertionSuccess();
}

inline testing::AssertionResult answersThePlugin(const RunningService& running)
{
    return answersThePlugin(running.service->port());
}

/** The permission bits of a file or folder, -1 when there is none. */
inline int modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

/** The resident memory of a process ("self": this one), as the system reports it; with
    "VmHWM:", the most it has held since it started. */
inline long residentKiB(const std::string& process = "self", const std::string& field = "VmRSS:")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + field.size());
    return 0;
}

/** A field of a process's /proc/PID/stat (1-based, as proc(5) numbers them): 10 its minor page
    faults, 14 and 15 its user and system CPU time in clock ticks. */
inline long processStat(pid_t pid, int field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));   // after the program's name
    std::string value;
    for (int i = 3; i <= field && rest >> value; ++i)
    {
    }
    return std::atol(value.c_str());
}

/** Whether resident memory grew by less than `limitKiB`. A sanitizer's shadow memory grows with
    every byte the service holds, so under one there is nothing to judge. */
inline testing::AssertionResult residentGrowthBelow(long grownKiB, long limitKiB)
{
    if (NEMRO_SANITIZER_OWNS_MALLOC || grownKiB < limitKiB)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "resident memory grew by " << grownKiB << " KiB (limit " << limitKiB << ")";
}

} // namespace nemro::service::test

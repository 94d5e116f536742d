// The nemro-service program as the set-up starts it: its help, where it listens, its
// refusals of unsafe settings, its settings file, and the set-up script's service part run
// with a scratch HOME (detached start, started twice, stopped).

#include "tests/service/RawCaller.h"
#include "tests/service/ServiceChild.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nemro::service::test::Child;
using nemro::service::test::kProgram;
using nemro::service::test::modeOf;
using nemro::service::test::ScratchHome;

namespace
{
const std::string kScripts = NEMRO_TEST_SOURCE_DIR "/../scripts";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool answersStatus(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(2));
    const auto result = client.Get("/status");
    return result && result->status == 200 && result->body.find("nemro-service") != std::string::npos;
}

// Listening sockets of a port in /proc/net/tcp and tcp6, as "address:port" in hex.
std::vector<std::string> listeners(int port)
{
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, "%04X", port);
    std::vector<std::string> found;
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        std::istringstream lines(readFile(table));
        std::string line;
        while (std::getline(lines, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == hexPort)
                found.push_back(local);
        }
    }
    return found;
}

// Alive and not a zombie (a detached process left to a parent that does not reap it).
bool alive(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

} // namespace

TEST(ServiceProgram, HelpSaysWhereTheUpstreamAndKeyAreSet)
{
    ScratchHome home;
    Child child({ kProgram, "--help" }, { { "HOME", home.path } });
    ASSERT_EQ(child.finish(10), 0);
    for (const char* part : { "/.config/NEMRO/service.conf", "upstream = https://api.openai.com/v1/chat/completions",
                              "upstream_key", "NEMRO_SERVICE_UPSTREAM", "NEMRO_SERVICE_KEY", "never taken from the command line",
                              "advice_service_url" })
        EXPECT_NE(child.output.find(part), std::string::npos) << part;
    EXPECT_NE(child.output.find(home.path + "/.config/NEMRO/service.conf"), std::string::npos);
}

TEST(ServiceProgram, ListensOnLoopbackOnlyRefusesASecondCopyAndStopsOnSignal)
{
    ScratchHome home;
    const std::map<std::string, std::string> env = { { "HOME", home.path }, { "NEMRO_SERVICE_UPSTREAM", "" } };
    Child first({ kProgram, "--port", "0" }, env);
    ASSERT_TRUE(first.readUntil("listening on", 10)) << first.output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(first.output, match, std::regex("http://127\\.0\\.0\\.1:(\\d+)"))) << first.output;
    const int port = std::stoi(match[1]);
    EXPECT_TRUE(answersStatus(port));
    ASSERT_EQ(listeners(port).size(), 1u);
    EXPECT_EQ(listeners(port).front().substr(0, 9), "0100007F:");   // 127.0.0.1, no other address

    Child second({ kProgram, "--port", std::to_string(port) }, env);
    EXPECT_EQ(second.finish(10), 3);
    EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
    EXPECT_TRUE(answersStatus(port));

    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(first.finish(10), 0);
    EXPECT_NE(first.output.find("stopped"), std::string::npos);
    EXPECT_TRUE(listeners(port).empty());
}

TEST(ServiceProgram, AStopAnswersEveryCallerWithinSecondsAndForwardsNothingNew)
{
    using namespace nemro::service::test;
    Gate gate;
    FakeUpstream upstream;
    const OpenGateAtEnd openAtEnd { gate };
    ScratchHome home;
    Child service({ kProgram, "--port", "0", "--upstream", upstream.endpoint() }, { { "HOME", home.path } });
    ASSERT_TRUE(service.readUntil("listening on", 10)) << service.output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(service.output, match, std::regex("http://127\\.0\\.0\\.1:(\\d+)"))) << service.output;
    const int port = std::stoi(match[1]);
    const std::string request = post(port, "/ai", evidenceRequest(nlohmann::json::array()));
    const double scale = nemro::test::waitScale();
    // One request through all three first (cpp-httplib builds its parsers on first use, where
    // ThreadSanitizer cannot see what orders that); then the upstream holds every answer.
    ASSERT_EQ(statusOf(roundTrip(port, request)), 200);
    upstream.answerWith([&gate](httplib::Response& r) {
        gate.pass(std::chrono::milliseconds(nemro::test::waitLimitMs(60000)));
        r.set_content(FakeUpstream::completion("Advice."), "application/json");
    });

    // Sixteen requests wait on the upstream (every worker for them), four more for a worker.
    std::vector<std::unique_ptr<RawConnection>> callers;
    for (int i = 0; i < 20; ++i)
    {
        callers.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(callers.back()->send(request));
        if (i == 15)
        {
            ASSERT_TRUE(eventually([&] { return upstream.requests().size() == 17; }, 10));
        }
    }
    // The service has read them all.
    ASSERT_TRUE(eventually([port] { return unreadBytesAt(port) == 0; }, 10));

    // The stop; once it has begun (the service stops listening only after it has stopped taking
    // work), half of the upstream's answers come, and the workers they free find nothing to forward.
    ::kill(service.pid, SIGTERM);
    ASSERT_TRUE(eventually([port] { return listeners(port).empty(); }, 10));
    gate.let(8);

    // Those eight are delivered; every other caller hears that the service stops, long before
    // the upstream's timeout, while the upstream still holds eight of them.
    int delivered = 0;
    int stopping = 0;
    for (const auto& caller : callers)
    {
        const std::string reply = caller->readAll(15 * scale);
        if (statusOf(reply) == 200)
            ++delivered;
        else if (statusOf(reply) == 503 && errorOf(reply) == "service_stopping")
            ++stopping;
        else
            ADD_FAILURE() << "unexpected reply: " << reply.substr(0, 300);
    }
    EXPECT_EQ(delivered, 8);
    EXPECT_EQ(stopping, 12);
    EXPECT_EQ(service.finish(static_cast<int>(10 * scale)), 0) << service.output;
    EXPECT_NE(service.output.find("stopped"), std::string::npos) << service.output;
    // Nothing was forwarded after the stop: the four that waited for a worker never were.
    EXPECT_EQ(upstream.requests().size(), 17u);
}

TEST(ServiceProgram, RefusesUnsafeSettingsAndNeverShowsTheKey)
{
    ScratchHome home;
    const std::string settings = home.path + "/service.conf";
    {
        std::ofstream out(settings);
        out << "# test\nupstream = http://127.0.0.1:9/v1/chat/completions\nupstream_key = sk-secret-in-file\n";
    }
    struct Case
    {
        std::vector<std::string> args;
        int mode;
        std::map<std::string, std::string> env;
        int exit;
        std::string phrase;
    };
    const Case cases[] = {
        { { "--key", "sk-visible" }, 0600, {}, 2, "not taken from the command line" },
        { { "--config", settings, "--check" }, 0644, {}, 2, "chmod 600" },
        { { "--config", settings, "--check" }, 0600, {}, 0, "upstream key: set" },
        { { "--config", settings, "--check" }, 0600, { { "NEMRO_SERVICE_UPSTREAM", "http://advice.example.com/v1" } }, 2, "https" },
        { { "--upstream", "https://user:pw@advice.example.com/v1", "--check" }, 0600, {}, 2, "user name or password" },
        { { "--listen", "localhost", "--check" }, 0600, {}, 2, "IP address" },
        { { "--port", "70000" }, 0600, {}, 2, "port" },
    };
    for (const auto& c : cases)
    {
        ::chmod(settings.c_str(), static_cast<mode_t>(c.mode));
        std::map<std::string, std::string> env = c.env;
        env["HOME"] = home.path;
        std::vector<std::string> args { kProgram };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(args, env);
        EXPECT_EQ(child.finish(10), c.exit) << child.output;
        EXPECT_NE(child.output.find(c.phrase), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("sk-secret-in-file"), std::string::npos);
        EXPECT_EQ(child.output.find("sk-visible"), std::string::npos);
    }
}

TEST(ServiceProgram, WritesAPrivateSettingsFileOnceAndFollowsIt)
{
    ScratchHome home;
    const std::string settings = home.path + "/.config/NEMRO/service.conf";
    const std::map<std::string, std::string> env = { { "HOME", home.path }, { "NEMRO_SERVICE_UPSTREAM", "" } };
    Child write({ kProgram, "--write-settings" }, env);
    ASSERT_EQ(write.finish(10), 0) << write.output;
    EXPECT_NE(write.output.find("settings written: " + settings), std::string::npos);
    EXPECT_EQ(modeOf(settings), 0600);
    EXPECT_EQ(modeOf(home.path + "/.config/NEMRO"), 0700);
    const std::string text = readFile(settings);
    EXPECT_NE(text.find("\nupstream = \n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nport = 47630\n"), std::string::npos) << text;

    // A second time keeps what the user may have edited.
    std::ofstream(settings, std::ios::app) << "model = local-model\n";
    Child again({ kProgram, "--write-settings" }, { { "HOME", home.path } });
    ASSERT_EQ(again.finish(10), 0);
    EXPECT_NE(again.output.find("settings kept"), std::string::npos);
    EXPECT_NE(readFile(settings).find("model = local-model"), std::string::npos);

    Child check({ kProgram, "--check" }, { { "HOME", home.path } });
    ASSERT_EQ(check.finish(10), 0) << check.output;
    EXPECT_NE(check.output.find("upstream: none (offline answers)"), std::string::npos) << check.output;
}

TEST(ServiceProgram, KeepsRecordsInItsStateFolderBeyondAStop)
{
    ScratchHome home;
    for (const bool xdg : { false, true })
    {
        SCOPED_TRACE(xdg ? "XDG_STATE_HOME" : "HOME");
        std::map<std::string, std::string> env = { { "HOME", home.path }, { "NEMRO_SERVICE_UPSTREAM", "" } };
        const std::string state = xdg ? home.path + "/state" : home.path + "/.local/state";
        if (xdg)
            env["XDG_STATE_HOME"] = state;
        Child service({ kProgram, "--port", "0" }, env);
        ASSERT_TRUE(service.readUntil("listening on", 10)) << service.output;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(service.output, match, std::regex("http://127\\.0\\.0\\.1:(\\d+)"))) << service.output;
        httplib::Client client("127.0.0.1", std::stoi(match[1]));
        const auto stored = client.Post("/rate", R"({"type":"consent","version":"v4"})", "application/json");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, 200) << stored->body;
        ::kill(service.pid, SIGTERM);
        EXPECT_EQ(service.finish(10), 0);

        const std::string records = state + "/NEMRO/service-records.jsonl";
        EXPECT_EQ(readFile(records), "{\"type\":\"consent\",\"version\":\"v4\"}\n");
        EXPECT_EQ(modeOf(records), 0600);
        EXPECT_EQ(modeOf(state + "/NEMRO"), 0700);
    }
}

TEST(ServiceProgram, SetupStartsItDetachedHarmlesslyTwiceAndStopsIt)
{
    ScratchHome home;
    const int port = nemro::test::unusedLoopbackPort();
    const std::map<std::string, std::string> env = {
        { "HOME", home.path }, { "PATH", std::getenv("PATH") }, { "NEMRO_SERVICE_NO_SYSTEMD", "1" },
        { "NEMRO_SERVICE_UPSTREAM", "" }, { "NEMRO_SERVICE_PORT", std::to_string(port) }
    };
    const std::string script = kScripts + "/service.sh";
    const std::string pidfile = home.path + "/.local/state/NEMRO/service.pid";
    const std::string log = home.path + "/.local/state/NEMRO/service.log";

    std::vector<pid_t> started;
    for (int run = 0; run < 2; ++run)
    {
        // The script's output pipe closes when it ends: nothing of the service holds it.
        Child setup({ "/bin/bash", script, "install", kProgram }, env);
        ASSERT_EQ(setup.finish(20), 0) << setup.output;
        EXPECT_NE(setup.output.find("NEMRO service running"), std::string::npos) << setup.output;
        const pid_t pid = std::stoi(readFile(pidfile));
        started.push_back(pid);

        // Its own session, no terminal, output into the log.
        std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
        std::string field;
        std::vector<std::string> fields;
        while (stat >> field)
            fields.push_back(field);
        ASSERT_GT(fields.size(), 7u);
        EXPECT_EQ(fields[5], std::to_string(pid)) << "session id";
        EXPECT_EQ(fields[6], "0") << "controlling terminal";
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1").string(), log);
        EXPECT_TRUE(answersStatus(port));
    }
    // The second start replaced the first.
    EXPECT_NE(started[0], started[1]);
    EXPECT_FALSE(alive(started[0]));
    EXPECT_EQ(listeners(port).size(), 1u);
    EXPECT_EQ(modeOf(home.path + "/.config/NEMRO/service.conf"), 0600);
    EXPECT_EQ(modeOf(log), 0600);

    Child stop({ "/bin/bash", script, "stop" }, env);
    EXPECT_EQ(stop.finish(20), 0) << stop.output;
    for (int i = 0; i < 50 && alive(started[1]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(alive(started[1]));
    EXPECT_FALSE(fs::exists(pidfile));
    if (alive(started[1]))
        ::kill(started[1], SIGKILL);
}

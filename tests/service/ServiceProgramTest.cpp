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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
    auto client = nemro::service::test::clientOf(port);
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

// The set-up script's environment in a scratch HOME: no systemd, offline answers, `port`.
std::map<std::string, std::string> setupEnvironment(const ScratchHome& home, int port)
{
    return { { "HOME", home.path }, { "PATH", std::getenv("PATH") }, { "NEMRO_SERVICE_NO_SYSTEMD", "1" },
             { "NEMRO_SERVICE_UPSTREAM", "" }, { "NEMRO_SERVICE_PORT", std::to_string(port) } };
}

long sizeOnDisk(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The port a service started with --port 0 says it listens on; 0 if it never says so.
int portOnceListening(Child& service)
{
    std::smatch match;
    if (!service.readUntil("listening on", 10))
        return 0;
    return std::regex_search(service.output, match, std::regex("http://127\\.0\\.0\\.1:(\\d+)")) ? std::stoi(match[1]) : 0;
}
} // namespace

TEST(ServiceProgram, HelpSaysWhereTheUpstreamAndKeyAreSet)
{
    ScratchHome home;
    Child child({ kProgram, "--help" }, { { "HOME", home.path } });
    ASSERT_EQ(child.finish(10), 0);
    for (const char* part : { "/.config/NEMRO/service.conf", "upstream = https://api.openai.com/v1/chat/completions",
                              "upstream_key", "NEMRO_SERVICE_UPSTREAM", "NEMRO_SERVICE_KEY", "never taken from the command line",
                              "advice_service_url", "(default http://127.0.0.1:47630/ai)",
                              // The times --time-scale lengthens, as the program runs with them.
                              "--time-scale N (a head's 10 s, a body's 60 s,\n"
                              "  a reply's 60 s, a request's 5 s turn and a closing connection's 2 s linger N times as long,\n" })
        EXPECT_NE(child.output.find(part), std::string::npos) << part << "\n" << child.output;
    EXPECT_NE(child.output.find(home.path + "/.config/NEMRO/service.conf"), std::string::npos);
}

TEST(ServiceProgram, ListensOnLoopbackOnlyRefusesASecondCopyAndStopsOnSignal)
{
    ScratchHome home;
    const std::map<std::string, std::string> env = { { "HOME", home.path }, { "NEMRO_SERVICE_UPSTREAM", "" } };
    Child first({ kProgram, "--port", "0" }, env);
    const int port = portOnceListening(first);
    ASSERT_NE(port, 0) << first.output;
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
    // The replies computed once the stop has begun get its 2 s, scaled like every wait here;
    // the upstream's time limit stays far beyond that.
    const double scale = nemro::test::waitScale();
    const int stopSeconds = std::min(300, static_cast<int>(std::ceil(2 * scale)));
    // Its limits in time as long as the test's waits: the four that wait for a worker are still
    // waiting when the stop comes, however busy the machine.
    Child service({ kProgram, "--port", "0", "--upstream", upstream.endpoint(), "--upstream-timeout", "600", "--stop-time",
                    std::to_string(stopSeconds), "--time-scale", std::to_string(scale) },
                  { { "HOME", home.path } });
    const int port = portOnceListening(service);
    ASSERT_NE(port, 0) << service.output;
    const std::string request = post(port, "/ai", evidenceRequest(nlohmann::json::array()));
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
        const std::string reply = caller->readAll(stopSeconds + 15 * scale);
        if (statusOf(reply) == 200)
            ++delivered;
        else if (statusOf(reply) == 503 && errorOf(reply) == "service_stopping")
            ++stopping;
        else
            ADD_FAILURE() << "unexpected reply: " << reply.substr(0, 300);
    }
    EXPECT_EQ(delivered, 8);
    EXPECT_EQ(stopping, 12);
    EXPECT_EQ(service.finish(2 + 10), 0) << service.output;   // the stop's 2 s and 10 more, both scaled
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

TEST(ServiceProgram, WritesASettingsFileItIsToldOfOnlyWhereThereIsNoneAndStartsOnlyWithOneThere)
{
    ScratchHome home;
    struct Case
    {
        const char* how;
        std::string path;   // the settings file named
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };
    // Each in a folder that is not there yet.
    const std::string byFlag = home.path + "/flag/settings/new.conf";
    const std::string byEnvironment = home.path + "/environment/new.conf";
    const Case cases[] = {
        { "--config", byFlag, { "--write-settings", "--config", byFlag }, {} },
        { "NEMRO_SERVICE_CONFIG", byEnvironment, { "--write-settings" }, { { "NEMRO_SERVICE_CONFIG", byEnvironment } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        std::map<std::string, std::string> env = c.env;
        env["HOME"] = home.path;
        env["NEMRO_SERVICE_UPSTREAM"] = "";
        std::vector<std::string> args { kProgram };
        args.insert(args.end(), c.args.begin(), c.args.end());
        {
            Child write(args, env);
            ASSERT_EQ(write.finish(10), 0) << write.output;
            EXPECT_NE(write.output.find("settings written: " + c.path + "\n"), std::string::npos) << write.output;
        }
        EXPECT_EQ(modeOf(c.path), 0600);
        EXPECT_EQ(modeOf(fs::path(c.path).parent_path().string()), 0700);
        const std::string text = readFile(c.path);
        EXPECT_NE(text.find("\nupstream = \n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nport = 47630\n"), std::string::npos) << text;

        // A second time keeps the file as the user left it, byte for byte.
        std::ofstream(c.path, std::ios::app) << "model = local-model\n";
        const std::string edited = readFile(c.path);
        {
            Child again(args, env);
            ASSERT_EQ(again.finish(10), 0) << again.output;
            EXPECT_NE(again.output.find("settings kept: " + c.path + "\n"), std::string::npos) << again.output;
        }
        EXPECT_EQ(readFile(c.path), edited);

        // The service follows it.
        std::vector<std::string> check = args;
        check.erase(std::find(check.begin(), check.end(), "--write-settings"));
        check.push_back("--check");
        Child checked(check, env);
        ASSERT_EQ(checked.finish(10), 0) << checked.output;
        EXPECT_NE(checked.output.find("settings file: " + c.path + "\n"), std::string::npos) << checked.output;
        EXPECT_NE(checked.output.find("upstream: none (offline answers)"), std::string::npos) << checked.output;
    }
    // The file the service looks for when none is named was never made.
    EXPECT_FALSE(fs::exists(home.path + "/.config/NEMRO/service.conf"));

    // A start (or a check) naming a file that is not there refuses, and makes none.
    const std::string missing = home.path + "/missing/service.conf";
    const std::pair<std::vector<std::string>, std::map<std::string, std::string>> starts[] = {
        { { kProgram, "--config", missing, "--port", "0" }, {} },
        { { kProgram, "--port", "0" }, { { "NEMRO_SERVICE_CONFIG", missing } } },
        { { kProgram, "--config", missing, "--check" }, {} },
    };
    for (const auto& [args, named] : starts)
    {
        std::map<std::string, std::string> env = named;
        env["HOME"] = home.path;
        Child start(args, env);
        EXPECT_EQ(start.finish(10), 2) << start.output;
        EXPECT_NE(start.output.find("cannot read the settings file " + missing + ": No such file or directory"),
                  std::string::npos)
            << start.output;
    }
    EXPECT_FALSE(fs::exists(home.path + "/missing"));

    // A link where the file would go is never written through, even to a file not there yet:
    // the write is refused, and nothing is said to be kept.
    const std::string target = home.path + "/target.conf";
    const std::string link = home.path + "/link.conf";
    const std::string loop = home.path + "/loop.conf";
    const std::string byDefault = home.path + "/xdg/NEMRO/service.conf";
    fs::create_symlink(target, link);
    fs::create_symlink(loop, loop);
    fs::create_directories(home.path + "/xdg/NEMRO");
    fs::create_symlink(target, byDefault);
    const Case throughLinks[] = {
        { "--config", link, { "--write-settings", "--config", link }, {} },
        { "NEMRO_SERVICE_CONFIG", link, { "--write-settings" }, { { "NEMRO_SERVICE_CONFIG", link } } },
        { "the file looked for when none is named", byDefault, { "--write-settings" }, { { "XDG_CONFIG_HOME", home.path + "/xdg" } } },
        { "a link to itself", loop, { "--write-settings", "--config", loop }, {} },
    };
    for (const Case& c : throughLinks)
    {
        SCOPED_TRACE(c.how);
        std::map<std::string, std::string> env = c.env;
        env["HOME"] = home.path;
        std::vector<std::string> args { kProgram };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child throughLink(args, env);
        EXPECT_EQ(throughLink.finish(10), 1) << throughLink.output;
        EXPECT_NE(throughLink.output.find("nemro-service: the settings file is not written: " + c.path
                                          + " is a link that leads to no file ("
                                          + (c.path == loop ? "Too many levels of symbolic links" : "No such file or directory")
                                          + ")\n"),
                  std::string::npos)
            << throughLink.output;
        EXPECT_EQ(throughLink.output.find("settings kept"), std::string::npos) << throughLink.output;
        EXPECT_FALSE(fs::exists(target)) << throughLink.output;
        EXPECT_TRUE(fs::is_symlink(c.path));
    }

    // A link to a settings file is that file, which the service reads through it: kept as it is.
    std::ofstream(target) << "upstream =\nmodel = linked-model\n";
    ::chmod(target.c_str(), 0600);
    {
        Child keptThroughLink({ kProgram, "--write-settings", "--config", link }, { { "HOME", home.path } });
        EXPECT_EQ(keptThroughLink.finish(10), 0) << keptThroughLink.output;
        EXPECT_NE(keptThroughLink.output.find("settings kept: " + link + "\n"), std::string::npos) << keptThroughLink.output;
    }
    EXPECT_EQ(readFile(target), "upstream =\nmodel = linked-model\n");
    EXPECT_TRUE(fs::is_symlink(link));
    Child checkedThroughLink({ kProgram, "--config", link, "--check" }, { { "HOME", home.path } });
    EXPECT_EQ(checkedThroughLink.finish(10), 0) << checkedThroughLink.output;
    EXPECT_NE(checkedThroughLink.output.find("settings file: " + link + "\nlisten: 127.0.0.1:47630\nupstream: none (offline answers)\n"),
              std::string::npos)
        << checkedThroughLink.output;

    // Nor in a folder other users may write in, where one of them could put another file in
    // its place, as the records and the log are not: a folder open to all is refused on the way
    // to it, and one of the user's own with the sticky bit, which may lie on the way (as /tmp
    // does), is refused as the file's own folder.
    for (const int mode : { 0777, 01777 })
    {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        SCOPED_TRACE(octal);
        const std::string open = home.path + "/open-" + octal;
        fs::create_directory(open);
        ::chmod(open.c_str(), static_cast<mode_t>(mode));
        Child inOpenFolder({ kProgram, "--write-settings", "--config", open + "/new.conf" }, { { "HOME", home.path } });
        EXPECT_EQ(inOpenFolder.finish(10), 1) << inOpenFolder.output;
        EXPECT_NE(inOpenFolder.output.find("nemro-service: the settings file is not written: other users may write in the folder "
                                           + open + " (mode " + octal + ")\n"),
                  std::string::npos)
            << inOpenFolder.output;
        EXPECT_FALSE(fs::exists(open + "/new.conf"));
    }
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
        const int port = portOnceListening(service);
        ASSERT_NE(port, 0) << service.output;
        auto client = nemro::service::test::clientOf(port);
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
    const auto env = setupEnvironment(home, port);
    const std::string script = kScripts + "/service.sh";
    const std::string pidfile = home.path + "/.local/state/NEMRO/service.pid";
    const std::string log = home.path + "/.local/state/NEMRO/service.log";
    const std::string output = home.path + "/.local/state/NEMRO/service.out";

    std::vector<pid_t> started;
    for (int run = 0; run < 2; ++run)
    {
        // The script's output pipe closes when it ends: nothing of the service holds it.
        Child setup({ "/bin/bash", script, "install", kProgram }, env);
        ASSERT_EQ(setup.finish(20), 0) << setup.output;
        EXPECT_NE(setup.output.find("NEMRO service running"), std::string::npos) << setup.output;
        const pid_t pid = std::stoi(readFile(pidfile));
        started.push_back(pid);

        // Its own session, no terminal, its output kept apart from the log it writes itself.
        std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
        std::string field;
        std::vector<std::string> fields;
        while (stat >> field)
            fields.push_back(field);
        ASSERT_GT(fields.size(), 7u);
        EXPECT_EQ(fields[5], std::to_string(pid)) << "session id";
        EXPECT_EQ(fields[6], "0") << "controlling terminal";
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1").string(), output);
        // The script waits for it a while, then says it runs: a busy machine may take longer.
        EXPECT_TRUE(nemro::service::test::eventually(
            [&] { return readFile(log).find("nemro-service " + std::to_string(pid) + " listening on") != std::string::npos; }, 10))
            << readFile(log);
        EXPECT_TRUE(answersStatus(port));
    }
    // The second start replaced the first.
    EXPECT_NE(started[0], started[1]);
    EXPECT_FALSE(alive(started[0]));
    EXPECT_EQ(listeners(port).size(), 1u);
    EXPECT_EQ(modeOf(home.path + "/.config/NEMRO/service.conf"), 0600);
    EXPECT_EQ(modeOf(log), 0600);
    EXPECT_EQ(modeOf(output), 0600);

    Child stop({ "/bin/bash", script, "stop" }, env);
    EXPECT_EQ(stop.finish(20), 0) << stop.output;
    EXPECT_TRUE(nemro::service::test::eventually([&] { return !alive(started[1]); }, 5));
    EXPECT_FALSE(fs::exists(pidfile));
    if (alive(started[1]))
        ::kill(started[1], SIGKILL);
}

TEST(ServiceProgram, ItsLogStaysWithinAFixedSizeWhateverCallersSend)
{
    using namespace nemro::service::test;
    ScratchHome home;
    const int port = nemro::test::unusedLoopbackPort();
    const auto env = setupEnvironment(home, port);
    const std::string script = kScripts + "/service.sh";
    const std::string log = home.path + "/.local/state/NEMRO/service.log";
    constexpr long kLogBytes = 64 << 10;
    fs::create_directories(home.path + "/.config/NEMRO");
    std::ofstream(home.path + "/.config/NEMRO/service.conf") << "log_max_bytes = " << kLogBytes << "\n";
    Child setup({ "/bin/bash", script, "install", kProgram }, env);
    ASSERT_EQ(setup.finish(20), 0) << setup.output;

    // Eight kept-alive connections ask for paths of 16,000 bytes, 500 times each: 64 MB that
    // would be 64 MB of log if a line held the whole path. The service the set-up starts has the
    // product's times: a request that found no worker free in its turn on a busy machine is
    // answered busy, and its caller connects again and asks once more.
    const std::string request = "GET /" + std::string(16000, 'a') + " HTTP/1.1\r\nHost: " + ownHost(port) + "\r\n\r\n";
    std::atomic<int> answered { 0 };
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            auto connection = std::make_unique<RawConnection>(port);
            for (int n = 0, busy = 0; n < 500 && busy < 500 && connection->send(request);)
            {
                const std::string reply = connection->readReply(10 * nemro::test::waitScale());
                if (statusOf(reply) == 503 && errorOf(reply) == "service_busy")
                {
                    ++busy;
                    connection = std::make_unique<RawConnection>(port);
                    continue;
                }
                if (statusOf(reply) != 404)
                    return;
                ++answered;
                ++n;
            }
        });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(answered, 4000);

    // The log and its previous file keep to their size, and the newest lines are there, short.
    EXPECT_LE(sizeOnDisk(log), kLogBytes);
    EXPECT_LE(sizeOnDisk(log + ".1"), kLogBytes);
    EXPECT_GT(sizeOnDisk(log + ".1"), kLogBytes / 2) << "the log was never moved aside";
    std::istringstream lines(readFile(log));
    int requestLines = 0;
    for (std::string line; std::getline(lines, line);)
    {
        EXPECT_LE(line.size(), 300u) << line.substr(0, 300);
        requestLines += line.find(" GET /" + std::string(119, 'a') + "... 404 ") != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(requestLines, 100);
    EXPECT_EQ(modeOf(log + ".1"), 0600);
    EXPECT_TRUE(answersThePlugin(port));

    Child stop({ "/bin/bash", script, "stop" }, env);
    EXPECT_EQ(stop.finish(20), 0) << stop.output;
}

TEST(ServiceProgram, KeepsRecordsAndItsLogOnlyWhereNoOtherUserMayWrite)
{
    using namespace nemro::service::test;
    struct Case
    {
        const char* name;
        std::function<void(const std::string& state)> plant;   // in and around the state folder, before the start
        int status;                                            // of a record posted
        std::string refusal;                                   // in the 503's message and on stderr ("{state}": its path)
        bool logWritten;
        bool anotherUser = false;                              // needs files of another user: run as root
    };
    const std::string planted = "planted by another user\n";
    auto folder = [](const std::string& path, int mode) {
        fs::create_directories(path);
        ::chmod(path.c_str(), static_cast<mode_t>(mode));
    };
    // The service's folder, private, with a file of this mode planted in it.
    auto plantedIn = [&](const std::string& name, int mode) {
        return [&, name, mode](const std::string& state) {
            folder(state + "/NEMRO", 0700);
            std::ofstream(state + "/NEMRO/" + name) << planted;
            ::chmod((state + "/NEMRO/" + name).c_str(), static_cast<mode_t>(mode));
        };
    };
    // The service's folder, private, with a link in it of this name to a private file of the
    // service's user elsewhere.
    auto linkedFile = [&](const std::string& name) {
        return [&, name](const std::string& state) {
            folder(state + "/NEMRO", 0700);
            std::ofstream(state + "/private-file") << planted;
            ::chmod((state + "/private-file").c_str(), 0600);
            fs::create_symlink(state + "/private-file", state + "/NEMRO/" + name);
        };
    };
    // The service's folder a link to a folder of this mode (`through`: inside a folder of that mode).
    auto linkedTo = [&](int mode, int through = 0) {
        return [&, mode, through](const std::string& state) {
            const std::string target = through != 0 ? state + "/open/elsewhere" : state + "/elsewhere";
            folder(target, mode);
            if (through != 0)
                ::chmod((state + "/open").c_str(), static_cast<mode_t>(through));
            fs::create_directory_symlink(target, state + "/NEMRO");
        };
    };
    // Another user, who is not root, owns it.
    auto theirs = [](const std::string& path) {
        if (::lchown(path.c_str(), 65534, 65534) != 0)
            ADD_FAILURE() << "cannot give " << path << " to another user";
    };
    const Case cases[] = {
        { "a state folder others may write, without the service's folder",
          [&](const std::string& state) { folder(state, 0777); }, 503, "other users may write in the folder {state} (mode 0777)",
          false },
        { "a shared state folder, with the sticky bit", [&](const std::string& state) { folder(state, 01777); }, 200, "", true },
        { "a records file others may write", plantedIn("service-records.jsonl", 0666), 503, "other users may write to ", true },
        { "a records file with a second name",
          [&](const std::string& state) {
              plantedIn("service-records.jsonl", 0600)(state);
              fs::create_hard_link(state + "/NEMRO/service-records.jsonl", state + "/readable-elsewhere");
          },
          503, "has another name", true },
        { "a records file that is a link to a private file", linkedFile("service-records.jsonl"), 503,
          "cannot open {state}/NEMRO/service-records.jsonl", true },
        { "a log others may write", plantedIn("service.log", 0666), 200, "other users may write to ", false },
        { "a log that is a link to a private file", linkedFile("service.log"), 200, "cannot open {state}/NEMRO/service.log",
          false },
        { "the service's folder others may write",
          [&](const std::string& state) { folder(state + "/NEMRO", 0777); }, 503, "other users may write in ", false },
        // Passes on the way, as /tmp does, but is not the files' own folder.
        { "the service's folder others may write, with the sticky bit",
          [&](const std::string& state) { folder(state + "/NEMRO", 01777); }, 503,
          "other users may write in the folder {state}/NEMRO (mode 1777)", false },
        { "the service's folder a link to a folder others may write", linkedTo(0777), 503, "other users may write in ", false },
        { "the service's folder a link to a private folder", linkedTo(0700), 200, "", true },
        { "the service's folder a link to a private folder in a folder others may write", linkedTo(0700, 0777), 503,
          "other users may write in the folder {state}/open (mode 0777)", false },
        { "a state folder of another user's",
          [&](const std::string& state) {
              folder(state, 0755);
              theirs(state);
          },
          503, "the folder {state} belongs to another user", false, true },
        { "a state folder that is another user's link to their open folder",
          [&](const std::string& state) {
              folder(state + "-theirs", 0777);
              theirs(state + "-theirs");
              fs::create_directory_symlink(state + "-theirs", state);
              theirs(state);
          },
          503, "the link {state} belongs to another user", false, true },
        { "the service's folder another user's link, in a shared folder, to a private folder",
          [&](const std::string& state) {
              folder(state, 01777);
              linkedTo(0700)(state);
              theirs(state + "/NEMRO");
          },
          503, "the link {state}/NEMRO belongs to another user", false, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.anotherUser && ::geteuid() != 0)
        {
            std::printf("not tried without root, who alone can give a file to another user: %s\n", c.name);
            continue;
        }
        ScratchHome home;
        const std::string state = home.path + "/state";
        c.plant(state);
        std::string refusal = c.refusal;
        if (const auto at = refusal.find("{state}"); at != std::string::npos)
            refusal.replace(at, 7, state);
        const std::string records = state + "/NEMRO/service-records.jsonl";
        const std::string log = state + "/NEMRO/service.log";
        const std::string recordsBefore = readFile(records);
        const std::string logBefore = readFile(log);
        const bool hadFolder = fs::exists(state + "/NEMRO");
        Child service({ kProgram, "--port", "0" },
                      { { "HOME", home.path }, { "XDG_STATE_HOME", state }, { "NEMRO_SERVICE_UPSTREAM", "" } });
        const int port = portOnceListening(service);
        ASSERT_NE(port, 0) << service.output;

        auto client = nemro::service::test::clientOf(port);
        const auto stored = client.Post("/rate", R"({"type":"consent","version":"v4"})", "application/json");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, c.status) << stored->body;
        if (c.status == 503)
        {
            const auto reply = nlohmann::json::parse(stored->body);
            EXPECT_EQ(reply.value("error", ""), "not_stored");
            EXPECT_NE(reply.value("message", "").find(refusal), std::string::npos) << stored->body;
            EXPECT_EQ(readFile(records), recordsBefore);
        }
        else
        {
            EXPECT_EQ(readFile(records), recordsBefore + "{\"type\":\"consent\",\"version\":\"v4\"}\n");
            EXPECT_EQ(modeOf(records), 0600);
        }
        EXPECT_TRUE(answersThePlugin(port));
        ::kill(service.pid, SIGTERM);
        EXPECT_EQ(service.finish(10), 0) << service.output;

        // The log has the service's lines only where it may be written; else it is left as it
        // was, and the service said why.
        if (c.logWritten)
        {
            EXPECT_NE(readFile(log).find("POST /rate " + std::to_string(c.status)), std::string::npos) << readFile(log);
            EXPECT_EQ(modeOf(log), 0600);
        }
        else
        {
            EXPECT_EQ(readFile(log), logBefore);
            EXPECT_NE(service.output.find("the log is not written: " + refusal), std::string::npos) << service.output;
        }
        // Its folder is made, private, only where it may be; nothing is made where it may not.
        if (!hadFolder)
        {
            EXPECT_EQ(modeOf(state + "/NEMRO"), c.status == 200 ? 0700 : -1);
        }
    }
}

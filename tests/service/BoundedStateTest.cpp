// What a local caller's requests may leave in the service: the offline answer stays small
// whatever the evidence holds, the records taken on /rate go to a private file of bounded
// size, one line each, and not into memory, large requests leave nothing resident, and replies
// that callers do not read hold a fixed amount together. Through a real server on loopback (the
// program itself where its memory is measured, as the system reports it); after each, the same
// service still answers the plug-in.

#include "chat/text/Markup.h"
#include "service/OfflineAnswer.h"
#include "tests/Sanitizers.h"
#include "tests/service/RawCaller.h"
#include "tests/service/ServiceChild.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace nemro::service;
using namespace nemro::service::test;
using Json = nlohmann::json;

namespace
{
std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

long fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string tempFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr ? folder : "/tmp";
}

std::string consent(int number, std::size_t padding = 0)
{
    return Json { { "type", "consent" }, { "version", "v" + std::to_string(number) + std::string(padding, '.') } }.dump();
}
} // namespace

TEST(BoundedState, TheOfflineAnswerStaysSmallWhateverTheEvidenceHolds)
{
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;

    // One subject named with 100,000 two-byte characters, measured 1,000 times outside its range.
    const std::string name = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += "\xc3\xa9";   // é
        return text;
    }();
    Json measurements = Json::array();
    for (int i = 0; i < 1000; ++i)
        measurements.push_back({ { "metric", "m" + std::to_string(i) + std::string(200, 'x') }, { "unit", "dB" },
                                 { "value", i }, { "source", "long" }, { "technical_status", "OUT_OF_SPEC" },
                                 { "direction", "OUT_HIGH" } });
    measurements.push_back({ { "metric", "lra" }, { "value", 1 }, { "source", "long" }, { "technical_status", "IN_SPEC" } });
    auto body = Json::parse(evidenceRequest(measurements));
    body["nemro"]["slots"]["evidence_v1"]["subjects"].push_back({ { "key", "long" }, { "display_name", name } });

    const long before = residentKiB();
    auto client = running.client();
    const auto result = client.Post("/ai", body.dump(), "application/json");
    const long grown = residentKiB() - before;
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    const std::string content = Json::parse(result->body)["choices"][0]["message"]["content"];

    EXPECT_LE(content.size(), kMaxOfflineAnswerBytes);
    EXPECT_LT(result->body.size(), 2 * kMaxOfflineAnswerBytes);
    EXPECT_NE(content.find("(1000 of 1001 judged):\n"), std::string::npos);
    std::istringstream lines(content);
    int listed = 0;
    std::string last;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("- ", 0) == 0)
        {
            ++listed;
            // The name cut at a character, not a byte, and marked as cut.
            EXPECT_EQ(line.rfind("- " + name.substr(0, 96) + "... m", 0), 0u) << line.substr(0, 120);
            EXPECT_LE(nemro::chat::toUtf32(line).size(), 163u) << line;
        }
        else if (listed > 0 && last.empty())
            last = line;
    }
    EXPECT_EQ(listed, 40);
    EXPECT_EQ(last, "and 960 more");
    EXPECT_TRUE(residentGrowthBelow(grown, 64L * 1024));
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(BoundedState, RecordsAreKeptInAPrivateFileOneLineEachAndOutlastTheService)
{
    Config config = configFor("");
    config.recordsFile = tempFolder() + "/state/NEMRO/records.jsonl";
    std::string record;
    {
        RunningService running(config);
        ASSERT_TRUE(running.started) << running.startError;
        auto client = running.client();
        record = Json::parse(client.Post("/ai", evidenceRequest(Json::array()), "application/json")->body)["nemro_record"];
        for (const std::string& body :
             { consent(4), std::string(R"({"type":"bug","description":"Crash \"here\"\n","diagnostics":{"plugin_version":"0.8.5"}})"),
               "{\"record\":\"" + record + "\",\"rating\":\"up\"}" })
        {
            const auto result = client.Post("/rate", body, "application/json");
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 200) << result->body;
        }
    }
    EXPECT_EQ(modeOf(config.recordsFile), 0600);
    EXPECT_EQ(modeOf(tempFolder() + "/state/NEMRO"), 0700);

    // A second service after the first one stopped adds to what the first kept.
    RunningService again(config);
    ASSERT_TRUE(again.started) << again.startError;
    ASSERT_EQ(again.client().Post("/rate", consent(5), "application/json")->status, 200);
    const auto lines = linesOf(config.recordsFile);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Json::parse(lines[0]), Json::parse(R"({"type":"consent","version":"v4"})"));
    EXPECT_EQ(Json::parse(lines[1]),
              Json::parse(R"({"type":"bug","description":"Crash \"here\"\n","diagnostics":{"plugin_version":"0.8.5"}})"));
    EXPECT_EQ(Json::parse(lines[2]), (Json { { "type", "rating" }, { "record", record }, { "rating", "up" } }));
    EXPECT_EQ(Json::parse(lines[3])["version"], "v5");
    EXPECT_TRUE(answersThePlugin(again));
}

TEST(BoundedState, LargeRequestsThatCostMuchToParseLeaveNothingResident)
{
    // The program itself: what the system sees it hold while it waits for the next request.
    RunningProgram service;
    ASSERT_TRUE(service.started) << service.child.output;
    ASSERT_TRUE(answersThePlugin(service.port));
    // Empty objects are cheap to send and dear to hold once parsed: bug reports and advice
    // requests just under the largest body (one long string in the sanitizer builds, whose
    // shadow memory would multiply that, and where memory is not judged).
    std::string pad;
    if (NEMRO_SANITIZER_OWNS_MALLOC)
        pad = "\"" + std::string((8u << 20) - 200, 'a') + "\"";
    else
    {
        pad = "[";
        while (pad.size() < (8u << 20) - 200)
            pad += "{},";
        pad += "{}]";
    }
    const std::string report = R"({"type":"bug","description":"d","diagnostics":{"log":)" + pad + "}}";
    const std::string advice = paddedRequest((8u << 20) - 200, !NEMRO_SANITIZER_OWNS_MALLOC);
    const long before = service.residentKiB();
    ResidentPeak peak(service);
    // Every fourth asks for advice, and the last (fewer in the sanitizer builds, where they are slow).
    const int requests = NEMRO_SANITIZER_OWNS_MALLOC ? 2 : 8;
    for (int i = 0; i < requests; ++i)
    {
        SCOPED_TRACE(i);
        const bool asksAdvice = i % 4 == 3 || i == requests - 1;
        const std::string reply =
            roundTrip(service.port, post(service.port, asksAdvice ? "/ai" : "/rate", asksAdvice ? advice : report));
        EXPECT_EQ(statusOf(reply), 200) << reply.substr(0, 300);
    }
    const long reached = peak.stop() - before;
    // What they took goes back once the service is quiet.
    eventually([&] { return residentGrowthBelow(service.residentKiB() - before, 48L * 1024); }, 10);
    const long held = service.residentKiB() - before;
    std::printf("the service's resident memory grew by at most %ld MiB, and holds %ld MiB more after\n", reached / 1024,
                held / 1024);
    const std::string records = service.home.path + "/.local/state/NEMRO/service-records.jsonl";
    const auto lines = linesOf(records);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Json::parse(lines.back()), Json::parse(report));
    EXPECT_TRUE(residentGrowthBelow(held, 48L * 1024));
    EXPECT_TRUE(answersThePlugin(service.port));
}

TEST(BoundedState, RepliesNotYetReadHoldAFixedAmountTogether)
{
    const std::string file = tempFolder() + "/large_tolerances.dat";
    std::ofstream(file, std::ios::binary) << std::string(30u << 20, 't');
    FakeUpstream upstream;
    RunningProgram service({ "--upstream", upstream.endpoint(), "--tolerances-file", file, "--tolerances-version", "1" });
    ASSERT_TRUE(service.started) << service.child.output;
    ASSERT_TRUE(answersThePlugin(service.port));
    const std::string large = FakeUpstream::completion(std::string((2u << 20) - 1024, 'a'));   // the largest read
    upstream.answerWith([&large](httplib::Response& r) { r.set_content(large, "application/json"); });

    // Callers that ask and do not read: each of thirty advice requests is answered with 2 MiB,
    // each of ten file requests with 30 MB.
    struct Case
    {
        const char* name;
        std::string request;
        int callers;
    };
    const Case cases[] = {
        { "advice", post(service.port, "/ai", evidenceRequest(Json::array())), 30 },
        { "a file", "GET /files/large_tolerances.dat HTTP/1.1\r\nHost: " + ownHost(service.port) + "\r\n\r\n", 10 },
    };
    const long before = service.residentKiB();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResidentPeak peak(service);
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < c.callers; ++i)
        {
            slow.push_back(std::make_unique<RawConnection>(service.port, false));
            const int small = 4096;
            ::setsockopt(slow.back()->descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            ASSERT_TRUE(slow.back()->connect());
            ASSERT_TRUE(slow.back()->send(c.request));
        }
        // Every caller has its reply on the way, or was cut off to make room.
        EXPECT_TRUE(eventually([&] { return allAnswered(slow); }, 60));
        const long reached = peak.stop() - before;
        // Once the service is quiet, all it holds is the replies kept for the callers.
        eventually([&] { return residentGrowthBelow(service.residentKiB() - before, 64L * 1024); }, 10);
        const long held = service.residentKiB() - before;
        std::printf("with %d callers of %s not reading, the service grew by at most %ld MiB and holds %ld MiB more\n",
                    c.callers, c.name, reached / 1024, held / 1024);
        EXPECT_TRUE(residentGrowthBelow(held, 64L * 1024));
    }
    upstream.answerWith([](httplib::Response& r) { r.set_content(FakeUpstream::completion("ok"), "application/json"); });
    EXPECT_TRUE(answersThePlugin(service.port));
    std::remove(file.c_str());
}

TEST(BoundedState, AReplyComputedAfterTheStopAnsweredItsCallerTakesNoRoomFromAnother)
{
    // Two replies of this size do not fit together among the replies not yet read.
    constexpr std::size_t kReply = 8u << 20;
    HttpLimits limits;
    limits.book.maxReplyBytesHeld = 12u << 20;
    // The stop's wait for the handlers, and half as long again for the replies then on their way
    // (in which the reply still being read must be read whole): scaled like a wait, and kept
    // within 30 s, as the stop waits all of it for the connection that reads slowly.
    limits.stopTime = std::chrono::milliseconds(std::min(30000, nemro::test::waitLimitMs(2000)));
    std::mutex mutex;
    std::condition_variable releasing;
    bool released = false;
    std::atomic<bool> slowBegun { false };
    std::atomic<bool> slowDone { false };
    HttpServer server(
        limits,
        [&](const HttpRequest& request) {
            if (request.path == "/slow")
            {
                slowBegun = true;
                std::unique_lock<std::mutex> lock(mutex);
                releasing.wait(lock, [&] { return released; });
            }
            HttpResponse response;
            response.body.assign(kReply, 'r');
            response.contentType = "application/octet-stream";
            return response;
        },
        // Called once the handler has returned, just before its reply is handed to the connection.
        [&](const HttpRequest& request, const HttpResponse&) { slowDone = slowDone || request.path == "/slow"; });
    std::string error;
    ASSERT_TRUE(server.bind("127.0.0.1", 0, error)) << error;
    server.start();
    const int port = server.port();
    const auto get = [port](const std::string& path) {
        return "GET " + path + " HTTP/1.1\r\nHost: " + ownHost(port) + "\r\n\r\n";
    };

    // One caller's reply waits to be read, holding its room.
    RawConnection reader(port, false);
    int window = 4096;
    ::setsockopt(reader.descriptor(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    ASSERT_TRUE(reader.connect());
    ASSERT_TRUE(reader.send(get("/large")));
    ASSERT_TRUE(eventually([&] {
        pollfd p { reader.descriptor(), POLLIN, 0 };
        return ::poll(&p, 1, 0) == 1;
    }, 10));

    // Another's handler is still at work when the service stops: the stop answers that caller.
    RawConnection waiting(port);
    ASSERT_TRUE(waiting.send(get("/slow")));
    ASSERT_TRUE(eventually([&] { return slowBegun.load(); }, 10));
    std::thread stopping([&server] { server.stop(); });
    const std::string stopped = waiting.readReply(30 * nemro::test::waitScale());
    EXPECT_EQ(statusOf(stopped), 503) << stopped;
    EXPECT_EQ(errorOf(stopped), "service_stopping") << stopped;

    // Its reply comes too late: it is dropped, and takes no room from the reply still being read.
    {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    releasing.notify_all();
    EXPECT_TRUE(eventually([&] { return slowDone.load(); }, 10));
    window = 4 << 20;
    ::setsockopt(reader.descriptor(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    const std::string read = reader.readAll(30 * nemro::test::waitScale());
    EXPECT_EQ(statusOf(read), 200);
    EXPECT_EQ(bodyOf(read).size(), kReply) << "the reply was cut off";
    stopping.join();
}

TEST(BoundedState, AFullRecordsFileDropsItsOldestRecordsFirst)
{
    Config config = configFor("");
    config.recordsMaxBytes = 64u << 10;
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    auto client = running.client();

    // A record cut short (the machine stopped while it was written) is left on a line of its own.
    std::ofstream(config.recordsFile) << R"({"type":"consent","version":"v0"})" << "\n" << R"({"type":"cons)";
    for (int i = 1; i <= 200; ++i)
    {
        const auto result = client.Post("/rate", consent(i, 900), "application/json");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
        ASSERT_LE(fileSize(config.recordsFile), 64L << 10) << "after record " << i;
        if (i == 1)
        {
            const auto start = linesOf(config.recordsFile);
            ASSERT_EQ(start.size(), 3u);
            EXPECT_EQ(start[1], R"({"type":"cons)");
            EXPECT_EQ(Json::parse(start[2])["version"], "v1" + std::string(900, '.'));
        }
    }
    const auto lines = linesOf(config.recordsFile);
    ASSERT_GT(lines.size(), 20u);
    // The newest records, whole and in order, up to the last one.
    const int first = 201 - static_cast<int>(lines.size());
    EXPECT_GT(first, 1);
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const Json line = Json::parse(lines[i], nullptr, false);
        ASSERT_TRUE(line.is_object()) << lines[i];
        EXPECT_EQ(line["version"], "v" + std::to_string(first + static_cast<int>(i)) + std::string(900, '.'));
    }
    EXPECT_EQ(modeOf(config.recordsFile), 0600);
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(BoundedState, RecordsThatCannotBeKeptAreRefusedAndSaySo)
{
    struct Case
    {
        const char* name;
        std::string recordsFile;
        std::string body;
        int status;
        std::string error;
    };
    const std::string folder = tempFolder();
    std::ofstream(folder + "/not-a-folder") << "x";
    ::mkfifo((folder + "/a-fifo").c_str(), 0600);
    const Case cases[] = {
        // 20 MiB: more than the book keeps for large bodies (16 MiB); the server makes that
        // room up to max_body_bytes, so the record reaches the records' own rule.
        { "a record longer than a quarter of the file", folder + "/big.jsonl",
          consent(1, 20u << 20), 413, "payload_too_large" },
        { "a folder that cannot be made", folder + "/not-a-folder/records.jsonl", consent(1), 503, "not_stored" },
        { "a path that is not a file", folder + "/a-fifo", consent(1), 503, "not_stored" },
    };
    // A server that refuses a body before reading it closes under the caller's writing: a
    // failed write, not the end of this test program.
    std::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Config config = configFor("");
        config.recordsFile = c.recordsFile;
        config.maxBodyBytes = 24u << 20;
        RunningService running(config);
        ASSERT_TRUE(running.started) << running.startError;
        const auto result = running.client().Post("/rate", c.body, "application/json");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        const Json reply = Json::parse(result->body);
        EXPECT_EQ(reply["stored"], false);
        EXPECT_EQ(reply["error"], c.error);
        EXPECT_FALSE(reply.value("message", "").empty());
        EXPECT_LE(fileSize(c.recordsFile), 0);
        EXPECT_TRUE(answersThePlugin(running));
    }
}

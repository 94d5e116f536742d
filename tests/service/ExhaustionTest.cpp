// The advice service against callers that would exhaust it rather than break it: idle
// connections by the thousand, large bodies at once, requests that hold every worker, callers
// that hang up while they wait, heads that say two things at once, bytes meant for a terminal
// and a process out of descriptors. After each, the same service still answers the plug-in.

#include "tests/service/HiddenCharacters.h"
#include "tests/service/RawCaller.h"

#include "chat/text/Markup.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <cstdio>
#include <iterator>
#include <thread>

using namespace nemro::service;
using namespace nemro::service::test;
using Json = nlohmann::json;

namespace
{
double scaled(double seconds)
{
    return seconds * nemro::test::waitScale();
}

std::string chunked(const std::string& body)
{
    char size[24];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return size + ("\r\n" + body + "\r\n0\r\n\r\n");
}
} // namespace

TEST(HostileCallers, AThousandIdleConnectionsLeaveRoomForThePlugin)
{
    // The caller's 1,000 connections and up to 512 of the service's live in this one process.
    constexpr rlim_t wanted = 1000;
    constexpr rlim_t serviceSide = 512 + 128;
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted + serviceSide)
    {
        limit.rlim_cur = std::min(wanted + serviceSide, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const std::size_t held = limit.rlim_cur >= wanted + serviceSide ? wanted : limit.rlim_cur > serviceSide + 100
                                                                                    ? limit.rlim_cur - serviceSide
                                                                                    : 100;
    if (held < wanted)
        std::printf("holding %zu idle connections, as many as the descriptor limit (%llu) allows\n", held,
                    static_cast<unsigned long long>(limit.rlim_cur));

    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    std::vector<std::unique_ptr<RawConnection>> idle(held);
    for (auto& connection : idle)
        connection = std::make_unique<RawConnection>(port);

    // Whatever the service closes, the caller opens again at once, as long as the test runs.
    std::atomic<bool> done { false };
    std::atomic<int> reopened { 0 };
    std::thread keeper([&] {
        std::vector<pollfd> watched(idle.size());
        while (!done)
        {
            for (std::size_t i = 0; i < idle.size(); ++i)
                watched[i] = { idle[i]->descriptor(), POLLIN, 0 };
            if (::poll(watched.data(), watched.size(), 20) <= 0)
                continue;
            for (std::size_t i = 0; i < idle.size(); ++i)
            {
                char byte;
                if (watched[i].revents != 0 && ::recv(watched[i].fd, &byte, 1, MSG_DONTWAIT) <= 0)
                {
                    idle[i] = std::make_unique<RawConnection>(port);
                    ++reopened;
                }
            }
        }
    });
    // The service is at its cap once it starts closing connections.
    EXPECT_TRUE(eventually([&] { return reopened > 0; }, 15));
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(answersThePlugin(running));
    }
    done = true;
    keeper.join();
}

TEST(HostileCallers, BodiesStillArrivingHoldNoMoreThanTheBudgetTogether)
{
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();

    // Each caller announces the largest body, sends a quarter of it and stops.
    const std::string quarter((8u << 20) / 4, ' ');
    const std::string head = "POST /ai HTTP/1.1\r\nHost: " + ownHost(port) + "\r\nContent-Type: application/json\r\n"
                             + "Content-Length: " + std::to_string(8u << 20) + "\r\n\r\n";
    const long before = residentKiB();
    std::vector<std::unique_ptr<RawConnection>> callers;
    for (int i = 0; i < 48; ++i)
    {
        callers.push_back(std::make_unique<RawConnection>(port));
        if (callers.back()->send(head))
            callers.back()->send(quarter);   // fails once the service let go of the connection
    }
    // Measured once the service has read everything sent to it.
    EXPECT_TRUE(eventually([port] { return unreadBytesAt(port) == 0; }, 10));
    const long grown = residentKiB() - before;
    EXPECT_TRUE(residentGrowthBelow(grown, 32L * 1024));
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileCallers, LargeBodiesAtOnceAreParsedWithinTheBudget)
{
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();

    // Six bodies of the largest size at once, each costing its parser many times its size
    // (one long string in the sanitizer builds, whose shadow memory would multiply that).
    const std::string request = post(port, "/ai", paddedRequest(8u << 20, !NEMRO_SANITIZER_OWNS_MALLOC));
    std::atomic<long> peak { residentKiB() };
    std::atomic<bool> done { false };
    std::thread sampler([&] {
        while (!done)
        {
            peak = std::max(peak.load(), residentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const long before = residentKiB();
    std::vector<std::string> replies(6);
    std::vector<std::thread> callers;
    for (auto& reply : replies)
        callers.emplace_back([&] { reply = roundTrip(port, request, 60.0); });
    for (auto& caller : callers)
        caller.join();
    done = true;
    sampler.join();

    // Each is answered, or refused as busy, or let go of to make room while its body arrived.
    for (const std::string& reply : replies)
    {
        if (reply.empty())
            continue;
        if (statusOf(reply) == 503)
            EXPECT_EQ(errorOf(reply), "service_busy") << reply.substr(0, 300);
        else
            EXPECT_EQ(statusOf(reply), 200) << reply.substr(0, 300);
    }
    const long grown = peak - before;
    std::printf("resident memory grew by at most %ld MiB\n", grown / 1024);
    // Two such bodies at once (the budget) took about 400 MiB here; all six, 1000 MiB.
    EXPECT_TRUE(residentGrowthBelow(grown, 700L * 1024));
    EXPECT_TRUE(answersThePlugin(running));
}

namespace
{
// An advice service (its own times `timeScale` times as long as the product's) whose sixteen
// workers for advice requests all wait on the upstream, which holds every answer until the test
// lets them through.
class HeldWorkers
{
public:
    HeldWorkers(double timeScale, const std::string& tolerancesFile)
    {
        Config config = configFor(upstream.endpoint());
        config.upstreamTimeoutSeconds = 300;
        config.tolerancesFile = tolerancesFile;
        config.tolerancesVersion = "1";
        config.timeScale = timeScale;
        running = std::make_unique<RunningService>(config);
    }

    ~HeldWorkers() { gate.let(1 << 20); }   // before the service stops, so it finds no worker held

    /** Holds every worker; false when the service did not start or the upstream saw too few. */
    testing::AssertionResult hold()
    {
        if (!running->started)
            return testing::AssertionFailure() << running->startError;
        port = running->service->port();
        request = post(port, "/ai", evidenceRequest(Json::array()));
        // One request through all three first (cpp-httplib builds its parsers on first use,
        // where ThreadSanitizer cannot see what orders that); then the upstream holds every answer.
        if (const auto answered = answersThePlugin(*running); !answered)
            return answered;
        upstream.answerWith([this](httplib::Response& r) {
            gate.pass(std::chrono::milliseconds(nemro::test::waitLimitMs(60000)));
            r.set_content(FakeUpstream::completion("Held advice."), "application/json");
        });
        for (int i = 0; i < 16; ++i)
        {
            held.push_back(std::make_unique<RawConnection>(port));
            if (!held.back()->send(request))
                return testing::AssertionFailure() << "the service let a request go";
        }
        if (!eventually([&] { return upstream.requests().size() == 17; }, 10))
            return testing::AssertionFailure() << "the upstream saw " << upstream.requests().size() << " requests";
        return testing::AssertionSuccess();
    }

    Gate gate;
    FakeUpstream upstream;
    std::unique_ptr<RunningService> running;
    std::vector<std::unique_ptr<RawConnection>> held;
    std::string request;
    int port = 0;
};
} // namespace

TEST(HostileCallers, QueuedRequestsHaveADeadlineLeaveWithTheirCallerAndNeverHoldTheStatus)
{
    const std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string file = folder + "/held_tolerances.dat";
    std::ofstream(file, std::ios::binary) << "tolerance data";

    // The turn as the product has it, which is what a request past it shows: on a busy machine
    // a deadline fires late, never early, and the wait for it is scaled.
    {
        HeldWorkers service(1, file);
        ASSERT_TRUE(service.hold());

        // The status reply and the files are answered all the same.
        auto client = service.running->client();
        client.set_read_timeout(std::chrono::milliseconds(nemro::test::waitLimitMs(5000)));
        for (const char* path : { "/status", "/files/held_tolerances.dat" })
        {
            const auto answer = client.Get(path);
            ASSERT_TRUE(answer) << path;
            EXPECT_EQ(answer->status, 200) << path;
        }

        // A request that waits longer than a worker's queue allows is answered 503.
        RawConnection waiting(service.port);
        ASSERT_TRUE(waiting.send(service.request));
        const std::string busy = waiting.readAll(scaled(20));
        EXPECT_EQ(statusOf(busy), 503) << busy;
        EXPECT_EQ(errorOf(busy), "service_busy") << busy;
        EXPECT_NE(bodyOf(busy).find("no worker was free for 5 s"), std::string::npos) << busy;
    }

    // Requests whose callers hang up while they wait are dropped at once: the service closes
    // their connections well within their turn (as long as the test's waits here), and the
    // workers that the upstream frees then find none of them.
    {
        HeldWorkers service(nemro::test::waitScale(), file);
        ASSERT_TRUE(service.hold());
        const int port = service.port;
        const auto hungUp = std::chrono::steady_clock::now();
        for (int i = 0; i < 4; ++i)
        {
            RawConnection gone(port);
            ASSERT_TRUE(gone.send(service.request));
        }
        const auto turn = std::chrono::duration<double>(5 * nemro::test::waitScale());
        const auto beforeTheirDeadline = hungUp + std::chrono::duration_cast<std::chrono::steady_clock::duration>(0.8 * turn);
        while (hungUpAt(port) > 0 && std::chrono::steady_clock::now() < beforeTheirDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(hungUpAt(port), 0) << "the requests of callers that hung up still wait";

        // The upstream answers: the sixteen get their advice, and only the plug-in's next request
        // was forwarded after them.
        service.gate.let(1 << 20);
        for (const auto& connection : service.held)
            EXPECT_EQ(statusOf(connection->readAll(scaled(30))), 200);
        EXPECT_TRUE(answersThePlugin(port));
        EXPECT_FALSE(eventually([&] { return service.upstream.requests().size() > 18; }, 0.25));
        EXPECT_EQ(service.upstream.requests().size(), 18u);
    }
    std::remove(file.c_str());
}

TEST(HostileCallers, HeadsThatSayTwoThingsAreRefusedAndEveryReplyFitsItsRequest)
{
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    const std::string own = ownHost(port);
    const std::string body = evidenceRequest(Json::array());
    const std::string postHead = "POST /ai HTTP/1.1\r\nHost: " + own + "\r\nContent-Type: application/json\r\n";

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case refused[] = {
        { "two Host headers, the first right",
          "GET /status HTTP/1.1\r\nHost: " + own + "\r\nHost: evil.example\r\nConnection: close\r\n\r\n" },
        { "a coding the service cannot read", postHead + "Transfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + body },
        { "chunked after another coding", postHead + "Transfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n" + chunked(body) },
        { "a transfer coding on HTTP/1.0",
          "POST /ai HTTP/1.0\r\nHost: " + own + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
              + chunked(body) },
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        const std::string reply = roundTrip(port, c.bytes);
        EXPECT_EQ(statusOf(reply), 400) << reply.substr(0, 300);
        EXPECT_EQ(errorOf(reply), "bad_request") << reply.substr(0, 300);
    }
    // A chunked body of HTTP/1.1 is read as ever.
    EXPECT_EQ(statusOf(roundTrip(port, postHead + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunked(body))), 200);

    // HEAD is answered as GET, without the body: the next reply on the connection follows its
    // head at once, and the head gives the length of the body GET gets.
    {
        RawConnection connection(port);
        ASSERT_TRUE(connection.send("HEAD /status HTTP/1.1\r\nHost: " + own + "\r\n\r\nGET /status HTTP/1.1\r\nHost: " + own
                                    + "\r\nConnection: close\r\n\r\n"));
        const std::string replies = connection.readAll(scaled(10));
        const auto end = replies.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << replies;
        const std::string head = replies.substr(0, end + 4);
        const std::string got = replies.substr(end + 4);
        EXPECT_EQ(statusOf(head), 200) << head;
        EXPECT_EQ(got.substr(0, 13), "HTTP/1.1 200 ") << replies;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(bodyOf(got).size()) + "\r\n"), std::string::npos) << replies;
    }
    // An HTTP/1.0 client is answered in its version; one that keeps its connection is told so.
    {
        RawConnection connection(port);
        for (int i = 0; i < 2; ++i)
        {
            SCOPED_TRACE(i);
            ASSERT_TRUE(connection.send("GET /status HTTP/1.0\r\nHost: " + own + "\r\nConnection: keep-alive\r\n\r\n"));
            const std::string reply = connection.readReply(scaled(5));
            EXPECT_EQ(reply.rfind("HTTP/1.0 200 ", 0), 0u) << reply;
            EXPECT_NE(reply.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << reply;
        }
        RawConnection closing(port);
        ASSERT_TRUE(closing.send("GET /status HTTP/1.0\r\nHost: " + own + "\r\n\r\n"));
        EXPECT_EQ(closing.readAll(scaled(5)).rfind("HTTP/1.0 200 ", 0), 0u);
    }
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileCallers, TheLogShowsACallersBytesOnlyAsText)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    RunningService running(configFor(""), [&](const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    // Raw and percent-encoded: C1 controls (CSI, NEL), ESC, a line separator, a right-to-left
    // override, format characters (the Arabic letter mark, a byte order mark, a soft hyphen, a
    // tag), bytes that are not UTF-8.
    const std::string paths[] = { "/\x9b" "31m", "/%C2%9B31m", "/a\x85z", "/%1B[2J", "/%E2%80%A8next", "/%E2%80%AEevil",
                                  "/\xd8\x9cmark", "/%EF%BB%BFbom", "/soft\xc2\xadhyphen", "/%F3%A0%81%81tag",
                                  "/\xff\xfe", "/%C0%AF" };
    for (const std::string& path : paths)
        EXPECT_EQ(statusOf(roundTrip(port, "GET " + path + " HTTP/1.1\r\nHost: " + ownHost(port) + "\r\nConnection: close\r\n\r\n")),
                  404)
            << path;
    const std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(lines.size(), std::size(paths));
    for (const std::string& line : lines)
    {
        SCOPED_TRACE(line);
        const nemro::chat::Text decoded = nemro::chat::toUtf32(line);
        EXPECT_EQ(nemro::chat::toUtf8(decoded), line) << "not UTF-8";
        for (const char32_t c : decoded)
            EXPECT_FALSE(hiddenInLog(c)) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

// Every descriptor this process (the test and the service in it) may open, taken until
// given back.
class AllDescriptorsTaken
{
public:
    AllDescriptorsTaken()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
    }
    ~AllDescriptorsTaken() { giveBack(); }
    AllDescriptorsTaken(const AllDescriptorsTaken&) = delete;
    AllDescriptorsTaken& operator=(const AllDescriptorsTaken&) = delete;

    void giveBack()
    {
        for (const int fd : taken)
            ::close(fd);
        if (!taken.empty())
            ::setrlimit(RLIMIT_NOFILE, &saved);
        taken.clear();
    }
    bool any() const { return !taken.empty(); }

private:
    rlimit saved {};
    std::vector<int> taken;
};

// UBSan, built in with ASan, checks a dynamic type it has not met before by writing memory
// into a pipe: in a process without a free descriptor every such check fails, on any thread.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUbsanNeedsDescriptors = true;
#else
constexpr bool kUbsanNeedsDescriptors = false;
#endif
constexpr const char* kNoDescriptorsForUbsan = "no descriptor left for UBSan's own checks; run by the Release and TSan builds";

TEST(HostileCallers, AnAcceptThatFailsForWantOfDescriptorsWaitsBeforeTryingAgain)
{
    if (kUbsanNeedsDescriptors)
        GTEST_SKIP() << kNoDescriptorsForUbsan;
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();

    // The caller's socket first; then every descriptor is taken, so the service cannot accept
    // the caller's connection.
    RawConnection caller(port, false);
    ASSERT_GE(caller.descriptor(), 0);
    AllDescriptorsTaken taken;
    const bool connected = caller.connect();

    // A second of the process's time: an accept tried again at once spends it turning.
    rusage start {};
    ::getrusage(RUSAGE_SELF, &start);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rusage end {};
    ::getrusage(RUSAGE_SELF, &end);
    const bool anyTaken = taken.any();
    taken.giveBack();
    auto seconds = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
               + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    ASSERT_TRUE(connected);
    EXPECT_TRUE(anyTaken);
    EXPECT_LT(seconds(end) - seconds(start), 0.2);

    // Once there are descriptors again, the waiting caller is served.
    ASSERT_TRUE(caller.send("GET /status HTTP/1.1\r\nHost: " + ownHost(port) + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(statusOf(caller.readAll(scaled(5))), 200);
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileCallers, AnAdviceRequestThatCannotReachTheUpstreamForWantOfDescriptorsIs502)
{
    if (kUbsanNeedsDescriptors)
        GTEST_SKIP() << kNoDescriptorsForUbsan;
    FakeUpstream upstream;
    RunningService running(configFor(upstream.endpoint()));
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    EXPECT_TRUE(answersThePlugin(running));

    // A caller whose connection the service has taken (it answered on it) asks while no
    // descriptor is left for the upstream's connection.
    RawConnection caller(port);
    ASSERT_TRUE(caller.send("GET /status HTTP/1.1\r\nHost: " + ownHost(port) + "\r\n\r\n"));
    ASSERT_EQ(statusOf(caller.readReply(scaled(5))), 200);
    std::string reply;
    {
        AllDescriptorsTaken taken;
        ASSERT_TRUE(taken.any());
        ASSERT_TRUE(caller.send(post(port, "/ai", evidenceRequest(Json::array()))));
        reply = caller.readAll(scaled(10));
    }
    EXPECT_EQ(statusOf(reply), 502) << reply;
    EXPECT_EQ(errorOf(reply), "openai_proxy_error") << reply;
    EXPECT_NE(bodyOf(reply).find("could not be reached"), std::string::npos) << reply;
    EXPECT_EQ(upstream.requests().size(), 1u);
    EXPECT_TRUE(answersThePlugin(running));
}

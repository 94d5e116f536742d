// What reading a caller's request and the upstream's answer costs the service, against callers
// and an upstream that would make it cost the most: heads of many fields, bodies and answers of
// hundreds of thousands of names or empty values, the key in escapes, callers by the dozen
// beside the plug-in, and requests one after another, each of the plug-in's Full Mix size.
// Through a real server on loopback, the program itself where its memory or page faults are
// measured as the system reports them (not under a sanitizer, whose allocator is not the
// program's); after each, the service still answers the plug-in.

#include "tests/Sanitizers.h"
#include "tests/service/ServiceChild.h"
#include "tests/service/WorstLoad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace nemro::service;
using namespace nemro::service::test;
using Json = nlohmann::json;

namespace
{
constexpr long kPeakLimitKiB = 256L * 1024;   // service/CONTRACT.md, "Limits"
// A whole request's turn for room and for a worker, and how long a test waits for the answer
// to a Full Mix request among many callers, on a quiet machine.
constexpr double kTurnSeconds = 5;
constexpr double kPatienceSeconds = 15;

// A request of the plug-in's evidence path as large as its Full Mix request with the canonical
// snapshot (about 1.2 MB).
std::string fullMixSizedRequest()
{
    const Json measurement = { { "metric", "integrated_lufs" }, { "unit", "LUFS" }, { "value", -5.2 }, { "display", "-5.2" },
                               { "decimals", 1 }, { "source", "chip:1" },
                               { "tolerance", { { "calibrated", true }, { "lo", -9.0 }, { "hi", -7.0 } } },
                               { "technical_status", "IN_SPEC" }, { "direction", "NONE" } };
    return evidenceRequest(Json(std::vector<Json>(1200000 / (measurement.dump().size() + 1), measurement)));
}

// Callers that post `request` again and again, reading each reply, until they go.
class Repeaters
{
public:
    Repeaters(int port, const std::string& request, int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this, port, request] {
                while (!done)
                    roundTrip(port, request, 60.0);
            });
    }
    ~Repeaters()
    {
        done = true;
        for (auto& thread : threads)
            thread.join();
    }

private:
    std::atomic<bool> done { false };
    std::vector<std::thread> threads;
};
} // namespace

TEST(BoundedState, WhatOneCallerAndTheUpstreamSendAtOnceStaysWithinThePeakMemory)
{
    FakeUpstream upstream;
    RunningProgram service({ "--upstream", upstream.endpoint() });
    ASSERT_TRUE(service.started) << service.child.output;
    ASSERT_TRUE(answersThePlugin(service.port));
    const long idle = service.residentKiB();
    {
        WorstLoad load(upstream);
        // Fewer callers in the sanitizer builds, where each request is many times slower.
        load.start(service.port, NEMRO_SANITIZER_OWNS_MALLOC ? 2 : 8);
        // The load's length, not a wait for anything: the peak is read once it ends.
        std::this_thread::sleep_for(std::chrono::seconds(8));
    }
    const long peak = residentKiB(std::to_string(service.child.pid), "VmHWM:");
    std::printf("idle %ld MiB, peak %ld MiB under the load\n", idle / 1024, peak / 1024);
    EXPECT_TRUE(NEMRO_SANITIZER_OWNS_MALLOC || peak <= kPeakLimitKiB) << peak / 1024 << " MiB";

    upstream.answerWith([](httplib::Response& r) { r.set_content(FakeUpstream::completion("ok"), "application/json"); });
    EXPECT_TRUE(answersThePlugin(service.port));
    // Quiet again, it gives back what the load took.
    EXPECT_TRUE(NEMRO_SANITIZER_OWNS_MALLOC
                || eventually([&] { return service.residentKiB() <= idle + 16 * 1024; }, 10))
        << "holds " << service.residentKiB() / 1024 << " MiB, " << idle / 1024 << " MiB when idle before";
}

TEST(BoundedState, MemoryGoesBackOnceTheServiceIsQuietNotAfterEachRequest)
{
    // The upstream answers at once, unless the test holds its answers.
    Gate gate;
    std::atomic<bool> holding { false };
    FakeUpstream upstream;
    upstream.keepsBodies = false;
    upstream.answerWith([&gate, &holding](httplib::Response& r) {
        if (holding)
            gate.pass(std::chrono::milliseconds(nemro::test::waitLimitMs(60000)));
        r.set_content(FakeUpstream::completion("Upstream advice."), "application/json");
    });
    RunningProgram service({ "--upstream", upstream.endpoint() });
    const OpenGateAtEnd openAtEnd { gate };
    ASSERT_TRUE(service.started) << service.child.output;
    ASSERT_TRUE(answersThePlugin(service.port));
    const long idle = service.residentKiB();
    constexpr long kMarginKiB = 8 * 1024;   // what it may hold beyond that once quiet
    const std::string request = post(service.port, "/ai", fullMixSizedRequest());
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(statusOf(roundTrip(service.port, request)), 200);

    // One request after another: what each takes is what the one before freed, not memory
    // given back to the system and touched anew, page by page.
    constexpr int kRequests = 20;
    const long faultsBefore = processStat(service.child.pid, 10);   // minor page faults
    for (int i = 0; i < kRequests; ++i)
        EXPECT_EQ(statusOf(roundTrip(service.port, request)), 200);
    const long faults = (processStat(service.child.pid, 10) - faultsBefore) / kRequests;
    std::printf("%ld page faults per request of %zu bytes\n", faults, request.size());
    // A request touches some 1,000 pages of 4 KiB of memory: a few of them may be new.
    EXPECT_TRUE(NEMRO_SANITIZER_OWNS_MALLOC || faults < 64) << faults << " page faults per request";

    // Requests at once, each held at the upstream until all are there, and one more held
    // after them: the service grows to what they held together and, not yet quiet, keeps it,
    // clearly more than the check below allows.
    constexpr std::size_t kAtOnce = 8;
    holding = true;
    const std::size_t asked = upstream.requests().size();
    std::vector<std::unique_ptr<RawConnection>> callers;
    for (std::size_t i = 0; i <= kAtOnce; ++i)
    {
        callers.push_back(std::make_unique<RawConnection>(service.port));
        ASSERT_TRUE(callers.back()->send(request));
    }
    ASSERT_TRUE(eventually([&] { return upstream.requests().size() == asked + kAtOnce + 1; }, 10));
    gate.let(kAtOnce);
    const auto answered = [&callers] {
        return static_cast<std::size_t>(std::count_if(callers.begin(), callers.end(), [](const auto& caller) {
            pollfd p { caller->descriptor(), POLLIN, 0 };
            return ::poll(&p, 1, 0) == 1;
        }));
    };
    ASSERT_TRUE(eventually([&] { return answered() == kAtOnce; }, 10));
    const long held = service.residentKiB();
    std::printf("idle %ld MiB, %ld MiB after %zu requests at once\n", idle / 1024, held / 1024, kAtOnce);
    ASSERT_TRUE(NEMRO_SANITIZER_OWNS_MALLOC || held > idle + 3 * kMarginKiB) << held / 1024 << " MiB";

    // The last one answered, the service is quiet: it gives the memory back.
    gate.let(1);
    for (const auto& caller : callers)
        EXPECT_EQ(statusOf(caller->readAll(30 * nemro::test::waitScale())), 200);
    EXPECT_TRUE(NEMRO_SANITIZER_OWNS_MALLOC || eventually([&] { return service.residentKiB() <= idle + kMarginKiB; }, 10))
        << "holds " << service.residentKiB() / 1024 << " MiB, " << idle / 1024 << " MiB when idle before";
}

TEST(HostileCallers, BodiesOfManyNamesCostInStepWithTheirSize)
{
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    // An ordered tree looks up each new name among all before it: some 100,000 names in a body
    // of 1 MiB cost it seconds, eight times as many in the largest body a minute.
    const std::string messages = R"("messages":[{"role":"user","content":"Analyze this capture."}])";
    const Repeaters small(port, post(port, "/ai", manyNames(1u << 20, messages)), 16);
    const Repeaters large(port, post(port, "/ai", manyNames(8u << 20, messages)), 2);
    const std::string fullMix = fullMixSizedRequest();
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(answersThePlugin(port, fullMix));
    }
}

TEST(HostileUpstream, AnAnswerOfManyNamesWithAKeyInEscapesComesWithinTheDeadline)
{
    const std::string serviceKey = "sk-service-secret";
    FakeUpstream upstream;
    // The largest answer the service reads, its names written anew once the key is removed.
    const std::string answer = manyNames((2u << 20) - 4096, R"("\u0073k-service-secret":1)");
    upstream.answerWith([&answer](httplib::Response& r) { r.set_content(answer, "application/json"); });
    Config config = configFor(upstream.endpoint());
    config.upstreamKey = serviceKey;
    // The exchange's deadline, 2 s on a quiet machine and scaled like a wait: reading such an
    // answer at a cost that grows faster than its size would take minutes.
    const double deadline = std::ceil(2 * nemro::test::waitScale());
    config.upstreamTimeoutSeconds = static_cast<int>(deadline);
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;

    auto client = running.client();
    const auto asked = std::chrono::steady_clock::now();
    const auto result = client.Post("/ai", evidenceRequest(Json::array()), "application/json");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_LT(took, deadline + 2.0 * nemro::test::waitScale());
    const Json decoded = Json::parse(result->body, nullptr, false);
    ASSERT_TRUE(decoded.is_object());
    EXPECT_TRUE(decoded.contains("[key removed]"));
    EXPECT_EQ(decoded.dump().find(serviceKey), std::string::npos);
    EXPECT_EQ(decoded.size(), Json::parse(answer).size() + 1);   // and the record id
}

TEST(HostileCallers, AFullMixRequestIsAnsweredBesideCallersThatSendAtOnceOrStop)
{
    // Behind these callers a Full Mix request waits some 3 to 5 s for room on a quiet machine,
    // most of its turn, and on a busy one longer: its turn, and every other limit in time, is as
    // long as the test waits for its answer.
    Config config = configFor("");
    config.timeScale = kPatienceSeconds / kTurnSeconds * nemro::test::waitScale();
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    // Callers that post bodies of 1 MiB and of the largest size at once, again and again, and
    // callers that announce a body of the plug-in's size, send half of it and stop, again
    // whenever they are let go of (fewer in the sanitizer builds, where each request costs many
    // times as much).
    const int count = NEMRO_SANITIZER_OWNS_MALLOC ? 5 : 20;
    const Repeaters small(port, post(port, "/ai", paddedRequest(1u << 20, false)), count);
    const Repeaters large(port, post(port, "/ai", paddedRequest(8u << 20, false)), count);
    const std::string half = post(port, "/ai", paddedRequest(2u << 20, false));
    std::atomic<bool> done { false };
    std::thread slow([&] {
        std::vector<std::unique_ptr<RawConnection>> callers(static_cast<std::size_t>(count));
        while (!done)
        {
            for (auto& caller : callers)
            {
                pollfd p { caller != nullptr ? caller->descriptor() : -1, POLLRDHUP, 0 };
                if (caller != nullptr && ::poll(&p, 1, 0) == 0)
                    continue;
                caller = std::make_unique<RawConnection>(port);
                caller->send(std::string_view(half).substr(0, half.size() / 2));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::string fullMix = fullMixSizedRequest();
    // Each waits its turn behind the bodies that came first, and the stopped ones make room.
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(answersThePlugin(port, fullMix, kPatienceSeconds));
    }
    done = true;
    slow.join();
}

TEST(HostileCallers, AFullMixRequestBesideCallersThatHoldAllTheRoomIsAnsweredOrToldTheServiceIsBusy)
{
    // The service's own times: callers that keep it waiting just under its 1 s, with the turn
    // that a Full Mix request then waits in vain.
    Config config = configFor("");
    config.timeScale = 1;
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    // Forty callers each send a body just under 4 MiB (small, as the plug-in's) at once but for
    // its last byte, which they hold 0.9 s, again and again: all of them keep every byte of the
    // bodies' room without ever keeping the service waiting 1 s, and the service cannot tell
    // them from the plug-in.
    const std::string request = post(port, "/ai", paddedRequest((4u << 20) - 4096, false));
    std::atomic<bool> done { false };
    std::vector<std::thread> holders;
    for (int i = 0; i < 40; ++i)
        holders.emplace_back([&] {
            while (!done)
            {
                RawConnection caller(port);
                if (!caller.send(std::string_view(request).substr(0, request.size() - 1)))
                    continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(900));
                if (caller.send(std::string_view(request).substr(request.size() - 1)))
                    caller.readAll(30 * nemro::test::waitScale());
            }
        });
    ASSERT_TRUE(eventually([port] { return unreadBytesAt(port) > 0; }, 10)) << "the holders never held the room";

    // The plug-in's request is answered, or told within its turn that the service is busy: never
    // left without an answer.
    int answered = 0;
    int busy = 0;
    const std::string fullMix = post(port, "/ai", fullMixSizedRequest());
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const std::string reply = roundTrip(port, fullMix, kPatienceSeconds);
        if (statusOf(reply) == 200)
            ++answered;
        else if (statusOf(reply) == 503 && errorOf(reply) == "service_busy")
            ++busy;
        else
            ADD_FAILURE() << "the plug-in's request got " << (reply.empty() ? "no answer" : reply.substr(0, 300));
    }
    std::printf("beside the callers that hold the room: %d answered, %d told the service is busy\n", answered, busy);
    done = true;
    for (auto& holder : holders)
        holder.join();
    EXPECT_TRUE(answersThePlugin(port, fullMixSizedRequest()));
}

TEST(HostileCallers, SmallBodiesStoppedAnywhereMakeRoomForAFullMixRequest)
{
    // Five callers each send a body of just under 4 MiB at once up to a point and stop there,
    // holding all the room bodies get but for less than a Full Mix request: each has kept the
    // service waiting 1 s soon after, wherever its body stopped, and one makes room.
    constexpr std::size_t kChunk = 1000000;
    const std::string data(kChunk, 'a');
    std::string chunks;
    for (int i = 0; i < 4; ++i)
        chunks += hexSize(kChunk) + "\r\n" + data + "\r\n";
    struct Case
    {
        const char* name;
        std::string framing;   // the head's field that says how the body ends
        std::string sent;      // the body as far as it comes
    };
    const Case cases[] = {
        { "its length given, stopped inside the body", "Content-Length: " + std::to_string(4 * kChunk), chunks.substr(0, kChunk) },
        { "chunked, stopped inside a chunk", "Transfer-Encoding: chunked", chunks.substr(0, chunks.size() - kChunk / 2) },
        { "chunked, stopped inside a chunk-size line", "Transfer-Encoding: chunked", chunks + "3" },
    };
    const std::string fullMix = fullMixSizedRequest();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunningService running(configFor(""));
        ASSERT_TRUE(running.started) << running.startError;
        const int port = running.service->port();
        const std::string head = "POST /ai HTTP/1.1\r\nHost: " + ownHost(port) + "\r\nContent-Type: application/json\r\n"
                                 + c.framing + "\r\n\r\n";
        std::vector<std::unique_ptr<RawConnection>> callers;
        for (int i = 0; i < 5; ++i)
        {
            callers.push_back(std::make_unique<RawConnection>(port));
            ASSERT_TRUE(callers.back()->send(head + c.sent));
        }
        ASSERT_TRUE(eventually([port] { return unreadBytesAt(port) == 0; }, 10));
        EXPECT_TRUE(answersThePlugin(port, fullMix));
        // It came once one of them was let go of.
        EXPECT_TRUE(eventually(
            [&] {
                return std::any_of(callers.begin(), callers.end(), [](const auto& caller) {
                    pollfd p { caller->descriptor(), POLLRDHUP, 0 };
                    return ::poll(&p, 1, 0) == 1;
                });
            },
            1));
    }
}

TEST(HostileCallers, AHeadOfMoreFieldsThanAHeadMayHaveIsRefusedAndLetGoAtOnce)
{
    // The head's time as long as the program lets a test make it, 10 s a thousand times over.
    // "At once" is told by the test's own clock, from the last byte of each head: its reply and
    // the connection's end come within the test's wait for a condition, which does not grow
    // with that time, and within a twentieth of it whatever the wait (a refusal put off until
    // any part of the head's time had passed would come long after).
    constexpr double kTimeScale = 1000;
    constexpr double kHeadSeconds = 10 * kTimeScale;
    const double atOnce = std::min(10 * nemro::test::waitScale(), kHeadSeconds / 20);
    RunningProgram service({ "--time-scale", "1000" });
    ASSERT_TRUE(service.started) << service.child.output;
    const int port = service.port;
    using Clock = std::chrono::steady_clock;
    auto secondsSince = [](Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); };
    // What one connection got once its request was all sent at `sent`: the reply and whether
    // the service then closed the connection, each within `atOnce` of `sent`.
    auto answerTo = [&](RawConnection& caller, Clock::time_point sent, std::string& reply) {
        reply = caller.readReply(std::max(0.0, atOnce - secondsSince(sent)));
        return caller.closedWithin(std::max(0.0, atOnce - secondsSince(sent))) && secondsSince(sent) < atOnce;
    };

    const std::string body = evidenceRequest(Json::array());
    auto withFields = [&](int count) {
        std::string extra;
        for (int i = 0; i < count; ++i)
            extra += "X-Filler-" + std::to_string(i) + ": 1\r\n";
        return extra;
    };
    // post() writes four fields of its own: Host, Content-Type, Content-Length, Connection.
    struct Case
    {
        const char* name;
        std::string request;
        int status;
    };
    const std::string chunked = "POST /ai HTTP/1.1\r\nHost: " + ownHost(port)
                                + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                                + withFields(90) + "\r\n" + hexSize(body.size()) + "\r\n" + body + "\r\n0\r\n" + withFields(20)
                                + "\r\n";
    const Case cases[] = {
        { "100 fields", post(port, "/ai", body, withFields(96)), 200 },
        { "101 fields", post(port, "/ai", body, withFields(97)), 431 },
        { "95 fields in the head and 20 in the trailers", chunked, 431 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RawConnection caller(port);
        ASSERT_TRUE(caller.ok() && caller.send(c.request));
        std::string reply;
        EXPECT_TRUE(answerTo(caller, Clock::now(), reply)) << "not answered and let go of within " << atOnce << " s";
        EXPECT_EQ(statusOf(reply), c.status) << reply.substr(0, 300);
        if (c.status == 431)
        {
            EXPECT_NE(bodyOf(reply).find("has more than 100 fields"), std::string::npos) << reply;
        }
    }

    // Heads of 4,000 fields from every connection the service keeps: each is refused as it
    // comes and let go of, and what its fields took goes with it.
    const long before = service.residentKiB();
    ResidentPeak peak(service);
    const std::string head = headOfFields(port, 16u << 10);
    std::vector<std::unique_ptr<RawConnection>> callers;
    std::vector<Clock::time_point> sent;
    for (int i = 0; i < 480; ++i)
    {
        callers.push_back(std::make_unique<RawConnection>(port));
        callers.back()->send(head);
        sent.push_back(Clock::now());
    }
    // Read one after another: a reply seen late may have come earlier, never later.
    int refusedAtOnce = 0;
    std::string firstLate;
    for (std::size_t i = 0; i < callers.size(); ++i)
    {
        std::string reply;
        const bool letGo = answerTo(*callers[i], sent[i], reply);
        if (letGo && statusOf(reply) == 431)
            ++refusedAtOnce;
        else if (firstLate.empty())
            firstLate = "caller " + std::to_string(i) + ": " + (letGo ? "let go of" : "not let go of") + " after "
                        + std::to_string(secondsSince(sent[i])) + " s with " + (reply.empty() ? "no reply" : reply.substr(0, 100));
    }
    EXPECT_EQ(refusedAtOnce, 480) << "refused and let go of within " << atOnce << " s; the first that was not: " << firstLate;
    const long grown = peak.stop() - before;
    std::printf("the service's resident memory grew by at most %ld KiB\n", grown);
    EXPECT_TRUE(residentGrowthBelow(grown, 16L * 1024));
    EXPECT_TRUE(answersThePlugin(port));
}

TEST(HostileUpstream, AnAnswerThatAShortKeyWouldMakeLargerThanAnyIsRefused)
{
    // The caller's key is one letter, and the answer echoes it 256 Ki times: written out as
    // "[key removed]" each time, the answer would be 3.3 MiB.
    FakeUpstream upstream;
    const std::string answer = FakeUpstream::completion(std::string(256u << 10, 'x'));
    upstream.answerWith([&answer](httplib::Response& r) { r.set_content(answer, "application/json"); });
    RunningService running(configFor(upstream.endpoint()));
    ASSERT_TRUE(running.started) << running.startError;
    const auto result = running.client().Post("/ai", { { "X-BYOK-Key", "x" } }, evidenceRequest(Json::array()), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 502) << result->body.substr(0, 300);
    EXPECT_NE(result->body.find("sent an answer larger than 2 MiB once the keys in it are removed"), std::string::npos)
        << result->body.substr(0, 300);
    upstream.answerWith([](httplib::Response& r) { r.set_content(FakeUpstream::completion("ok"), "application/json"); });
    EXPECT_TRUE(answersThePlugin(running));
}

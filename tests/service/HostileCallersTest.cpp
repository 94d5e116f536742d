// The advice service against callers that mean harm, over raw sockets (a client library would
// refuse to send most of these bytes): paths that are not UTF-8, deeply nested JSON, a chunked
// body with no end, chunk-size lines and trailers with no end, large bodies that would hold all
// the budget, connections that drip their head, web pages' requests, and header values that
// would add lines upstream. After each, the same service still answers the plug-in.

#include "tests/Sanitizers.h"
#include "tests/service/RawCaller.h"
#include "tests/service/ServiceChild.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace nemro::service;
using namespace nemro::service::test;
using Json = nlohmann::json;

namespace
{
// A service that forwards to a fake upstream, with a key of its own.
struct ForwardingWithAKey
{
    static Config settings(const std::string& upstream)
    {
        Config config = configFor(upstream);
        config.upstreamKey = "sk-service";
        return config;
    }

    FakeUpstream upstream;
    RunningService running { settings(upstream.endpoint()) };
};

std::string nested(int depth, const std::string& inner = "1")
{
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}
} // namespace

TEST(HostileCallers, PathsThatAreNotUtf8AreAnsweredNotFound)
{
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;
    for (const std::string& path : std::vector<std::string> { "/%FF", "/%C0%AF", "/\xff", "/ai%FF%FE", "/files/%FF" })
    {
        SCOPED_TRACE(path);
        const std::string reply = roundTrip(running.service->port(),
                                           "GET " + path + " HTTP/1.1\r\nHost: " + ownHost(running.service->port())
                                               + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(statusOf(reply), 404) << reply;
        const Json body = Json::parse(bodyOf(reply), nullptr, false);
        ASSERT_TRUE(body.is_object()) << reply;
        EXPECT_EQ(body["error"], "not_found");
        EXPECT_TRUE(answersThePlugin(running));
    }
}

TEST(HostileCallers, DeeplyNestedBodiesAreRefusedBeforeAnyCopy)
{
    FakeUpstream upstream;
    for (const bool forwarding : { false, true })
    {
        SCOPED_TRACE(forwarding ? "forwarding" : "offline");
        Config config = configFor(forwarding ? upstream.endpoint() : "");
        config.upstreamKey = "sk-service";
        RunningService running(config);
        ASSERT_TRUE(running.started) << running.startError;
        const int port = running.service->port();

        auto withValue = [](const std::string& value) {
            std::string body = evidenceRequest(Json::array({ { { "metric", "lra" }, { "value", 0 }, { "source", "master" },
                                                              { "technical_status", "OUT_OF_SPEC" } } }));
            const auto at = body.find("\"value\":0");
            return body.replace(at, 9, "\"value\":" + value);
        };
        const std::string deep = nested(100000);
        struct Case
        {
            const char* name;
            std::string path, body;
        };
        const Case cases[] = {
            { "a measurement's value", "/ai", withValue(deep) },
            { "an extra top-level member", "/ai", R"({"messages":[{"role":"user","content":"x"}],"extra":)" + deep + "}" },
            { "the snapshot", "/ai", R"({"messages":[{"role":"user","content":"x"}],"nemro":{"snapshot":)" + deep + "}}" },
            { "inside a string, then deep", "/ai", R"({"messages":"[[[[","x":)" + nested(65) + "}" },
            { "a bug report's diagnostics", "/rate", R"({"type":"bug","description":"d","diagnostics":{"a":)" + deep + "}}" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            const std::string reply = roundTrip(port, post(port, c.path, c.body));
            EXPECT_EQ(statusOf(reply), 400) << reply.substr(0, 300);
            const Json body = Json::parse(bodyOf(reply), nullptr, false);
            ASSERT_TRUE(body.is_object());
            EXPECT_EQ(body["message"], "The request body is nested deeper than 64 levels.");
            EXPECT_TRUE(answersThePlugin(running));
        }
        // At the limit a body is read as before: 64 levels in all (the value is the sixth).
        const std::string atLimit = roundTrip(port, post(port, "/ai", withValue(nested(58))));
        EXPECT_EQ(statusOf(atLimit), 200) << atLimit.substr(0, 300);
    }
    // Nothing too deep reached the upstream; the forwarding service's well-formed requests did.
    EXPECT_EQ(upstream.requests().size(), 6u);
}

TEST(HostileCallers, AChunkedBodyIsCutOffAtTheLimitWhileItArrives)
{
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    RawConnection connection(port);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection.send("POST /ai HTTP/1.1\r\nHost: " + ownHost(port)
                                + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));

    const long before = residentKiB();
    std::string reply;
    std::thread reader([&] { reply = connection.readAll(60.0 * nemro::test::waitScale()); });
    const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";   // 1 MiB
    int sent = 0;
    while (sent < 64 && connection.send(chunk))
        ++sent;
    reader.join();
    const long grown = residentKiB() - before;

    EXPECT_LT(sent, 64) << "the service read 64 MiB of a body limited to 8 MiB";
    EXPECT_EQ(statusOf(reply), 413) << reply.substr(0, 300);
    EXPECT_EQ(Json::parse(bodyOf(reply), nullptr, false)["error"], "payload_too_large");
    EXPECT_TRUE(residentGrowthBelow(grown, 48L * 1024));
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileCallers, WhatArrivesBesideTheBodyIsHeldToTheSizeOfAHead)
{
    // The program itself, so that its memory is what the system sees of it.
    RunningProgram service;
    ASSERT_TRUE(service.started) << service.child.output;
    const int port = service.port;
    const std::string head = "POST /ai HTTP/1.1\r\nHost: " + ownHost(port)
                             + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
    const std::string body = evidenceRequest(Json::array());
    const std::string chunk = hexSize(body.size()) + "\r\n" + body + "\r\n";

    // Chunk extensions within the limit are read as ever, and so are trailers, which are then
    // refused for what they are, not for their size.
    EXPECT_EQ(statusOf(roundTrip(port, head + "Connection: close\r\n\r\n" + hexSize(body.size()) + ";name=value;q=\"a b\"\r\n"
                                           + body + "\r\n0;last\r\n\r\n")),
              200);
    const std::string trailed = roundTrip(port, head + "Connection: close\r\n\r\n" + chunk + "0\r\nX-Trailer: "
                                                    + std::string(8000, 't') + "\r\n\r\n");
    EXPECT_EQ(statusOf(trailed), 400) << trailed;
    EXPECT_NE(bodyOf(trailed).find("trailer fields"), std::string::npos) << trailed;

    struct Case
    {
        const char* name;
        std::string start, filler;
        std::size_t offered;
        std::string end;
        int status;
        std::string says;   // in the reply's message
    };
    constexpr std::size_t kEndless = 64u << 20;
    const std::string chunkLimit = "take more than 16384 bytes";
    const Case cases[] = {
        { "a head with no end", "GET /status HTTP/1.1\r\nHost: " + ownHost(port) + "\r\n",
          "X-Filler: " + std::string(1000, 'a') + "\r\n", kEndless, "", 431, "head is larger than 16384 bytes" },
        { "a chunk-size line with no end", head + "\r\n2;e=", "a", kEndless, "", 400, chunkLimit },
        { "a chunk extension with no end after a chunk", head + "\r\n" + chunk + "2;e=", "a", kEndless, "", 400, chunkLimit },
        { "a trailer with no end", head + "\r\n" + chunk + "0\r\nX-Trailer: ", "a", kEndless, "", 400, chunkLimit },
        { "trailer lines with no end", head + "\r\n" + chunk + "0\r\n", "X-Trailer: a\r\n", kEndless, "", 400, chunkLimit },
        { "300 MB of chunk extension before a valid body", head + "\r\n" + hexSize(body.size()) + ";e=", "a", 300000000,
          "\r\n" + body + "\r\n0\r\n\r\n", 400, chunkLimit },
    };
    const long before = service.residentKiB();
    ResidentPeak peak(service);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RawConnection caller(port);
        ASSERT_TRUE(caller.ok());
        std::string reply;
        std::thread reader([&] { reply = caller.readAll(60.0 * nemro::test::waitScale()); });
        const std::size_t sent = caller.offer(c.start, c.filler, c.offered, c.end);
        ::shutdown(caller.descriptor(), SHUT_WR);   // all there is
        reader.join();
        EXPECT_LT(sent, c.offered) << "the service read all that was offered";
        EXPECT_EQ(statusOf(reply), c.status) << reply.substr(0, 300);
        EXPECT_NE(bodyOf(reply).find(c.says), std::string::npos) << reply.substr(0, 300);
        EXPECT_TRUE(answersThePlugin(port));
    }
    const long grown = peak.stop() - before;
    std::printf("the service's resident memory grew by at most %ld KiB\n", grown);
    EXPECT_TRUE(residentGrowthBelow(grown, 16L * 1024));
}

TEST(HostileCallers, LargeBodiesNeverLockThePluginOutOfTheBudget)
{
    constexpr std::size_t kLargest = 8u << 20;
    // Two of the largest bodies wait on a slow upstream, holding all the budget large bodies get.
    {
        Gate gate;
        FakeUpstream upstream;
        Config config = configFor(upstream.endpoint());
        config.upstreamTimeoutSeconds = 300;
        RunningService running(config);
        ASSERT_TRUE(running.started) << running.startError;
        const OpenGateAtEnd openAtEnd { gate };
        const int port = running.service->port();
        // One request through all three first (cpp-httplib builds its parsers on first use, where
        // ThreadSanitizer cannot see what orders that); then the upstream holds the next two.
        EXPECT_TRUE(answersThePlugin(running));
        std::atomic<int> asked { 0 };
        upstream.answerWith([&](httplib::Response& r) {
            if (asked++ < 2)
                gate.pass(std::chrono::milliseconds(nemro::test::waitLimitMs(60000)));
            r.set_content(FakeUpstream::completion("Advice."), "application/json");
        });
        std::vector<std::unique_ptr<RawConnection>> large;
        for (int i = 0; i < 2; ++i)
        {
            large.push_back(std::make_unique<RawConnection>(port));
            ASSERT_TRUE(large.back()->send(post(port, "/ai", paddedRequest(kLargest, false))));
        }
        ASSERT_TRUE(eventually([&] { return upstream.requests().size() == 3; }, 20));
        for (int i = 0; i < 5; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_TRUE(answersThePlugin(running));
        }
        gate.let(2);
        for (const auto& caller : large)
            EXPECT_EQ(statusOf(caller->readAll(30 * nemro::test::waitScale())), 200);
    }
    // Offline, two callers post the largest bodies again and again, one for advice, one not a
    // record, each costly to parse (but in the sanitizer builds, whose shadow memory would
    // multiply that).
    {
        RunningService running(configFor(""));
        ASSERT_TRUE(running.started) << running.startError;
        const int port = running.service->port();
        std::atomic<bool> done { false };
        std::vector<std::thread> callers;
        for (const bool advice : { true, false })
            callers.emplace_back([&, advice] {
                const std::string request =
                    post(port, advice ? "/ai" : "/rate", paddedRequest(kLargest, !NEMRO_SANITIZER_OWNS_MALLOC, advice));
                while (!done)
                    roundTrip(port, request);
            });
        // The plug-in asks now and then while they do.
        int answered = 0;
        for (int i = 0; i < 30; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (answersThePlugin(running))
                ++answered;
        }
        done = true;
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(answered, 30);
    }
}

TEST(HostileCallers, ConnectionsThatDripTheirHeadTakeNoWorkerAndAreDropped)
{
    // The head's deadline as the product has it: it is what this test checks. On a busy machine
    // a deadline fires late, never early, and the wait for it is scaled.
    Config config = configFor("");
    config.timeScale = 1;
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();

    std::vector<std::unique_ptr<RawConnection>> drippers;
    for (int i = 0; i < 20; ++i)
    {
        drippers.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(drippers.back()->ok());
        ASSERT_TRUE(drippers.back()->send("GET /status HTTP/1.1\r\nHost: " + ownHost(port) + "\r\n"));
    }
    // They drip a line a second for as long as the test waits for them to be dropped (a head
    // of 16 KiB would take them longer than any wait here).
    std::atomic<bool> stop { false };
    std::thread drip([&] {
        for (int line = 0; !stop; ++line)
        {
            for (const auto& dripper : drippers)
                dripper->send("X-Drip-" + std::to_string(line) + ": 1\r\n");
            for (int i = 0; i < 10 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // The plug-in's request while all twenty drip.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto asked = std::chrono::steady_clock::now();
    auto client = clientOf(running.address(), 5);
    const auto answer = client.Post("/ai", evidenceRequest(Json::array()), "application/json");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(took, 5.0 * nemro::test::waitScale());

    // The head has a deadline of its own, not only one between bytes: every dripper is dropped.
    for (const auto& dripper : drippers)
        EXPECT_TRUE(dripper->closedWithin(15.0 * nemro::test::waitScale()));
    stop = true;
    drip.join();
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileCallers, WebPagesRequestsAreRefusedAndNeitherForwardedNorRecorded)
{
    ForwardingWithAKey forwarding;
    auto& [upstream, running] = forwarding;
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    const std::string body = evidenceRequest(Json::array());
    const std::string own = ownHost(port);
    auto request = [&](const std::string& host, const std::string& contentType, const std::string& extra) {
        return "POST /ai HTTP/1.1\r\n" + (host.empty() ? std::string() : "Host: " + host + "\r\n")
               + "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra
               + "Connection: close\r\n\r\n" + body;
    };
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        { "a cross-site simple post", request(own, "text/plain", "Origin: https://evil.example\r\n") },
        { "any Origin, even with JSON", request(own, "application/json", "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n") },
        { "an empty Origin", request(own, "application/json", "Origin: null\r\n") },
        { "text/plain without Origin", request(own, "text/plain", "") },
        { "form data", request(own, "application/x-www-form-urlencoded", "") },
        { "no Content-Type", "POST /ai HTTP/1.1\r\nHost: " + own + "\r\nContent-Length: " + std::to_string(body.size())
                                 + "\r\nConnection: close\r\n\r\n" + body },
        { "a rebound name", request("evil.example:" + std::to_string(port), "application/json", "") },
        { "its address on another port", request("127.0.0.1:1", "application/json", "") },
        { "no port", request("127.0.0.1", "application/json", "") },
        { "no Host", request("", "application/json", "") },
        { "a status read through a rebound name",
          "GET /status HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string reply = roundTrip(port, c.bytes);
        EXPECT_EQ(statusOf(reply), 403) << reply.substr(0, 300);
        EXPECT_EQ(Json::parse(bodyOf(reply), nullptr, false)["error"], "forbidden");
    }
    EXPECT_TRUE(upstream.requests().empty());
    EXPECT_TRUE(running.service->received().empty());

    // What the plug-in sends: its own address by any of its names, JSON with a charset.
    for (const std::string& host : std::vector<std::string> { own, "localhost:" + std::to_string(port), "LOCALHOST:" + std::to_string(port) })
        EXPECT_EQ(statusOf(roundTrip(port, request(host, "application/json; charset=utf-8", ""))), 200) << host;
    EXPECT_EQ(upstream.requests().size(), 3u);
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileCallers, TrailersNeverJoinWhatIsCheckedOrForwarded)
{
    ForwardingWithAKey forwarding;
    auto& [upstream, running] = forwarding;
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    const std::string body = evidenceRequest(Json::array());
    const std::string own = "Host: " + ownHost(port) + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    // A chunked request with these head fields and, after its body, these trailer fields.
    auto chunked = [&](const std::string& path, const std::string& fields, const std::string& trailers) {
        return "POST " + path + " HTTP/1.1\r\n" + fields + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
               + hexSize(body.size()) + "\r\n" + body + "\r\n0\r\n" + trailers + "\r\n";
    };
    // Every field the server or the service acts on, or passes on, as a trailer: each would be
    // read as if the head had carried it.
    const std::string trailerRefused = "trailer fields after its chunked body";
    const std::string notRead = "not HTTP/1.1 that the NEMRO service reads";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string says;
    };
    const Case cases[] = {
        { "Host only as a trailer", chunked("/ai", json, own), trailerRefused },
        { "a second Host as a trailer", chunked("/ai", own + json, "Host: evil.example:80\r\n"), trailerRefused },
        { "Content-Type only as a trailer", chunked("/ai", own, json), trailerRefused },
        { "Content-Type of a record only as a trailer", chunked("/rate", own, json), trailerRefused },
        { "Origin as a trailer", chunked("/ai", own + json, "Origin: https://evil.example\r\n"), trailerRefused },
        { "X-BYOK-Key as a trailer", chunked("/ai", own + json, "X-BYOK-Key: sk-trailer\r\n"), trailerRefused },
        { "X-NEMRO-Model as a trailer", chunked("/ai", own + json, "X-NEMRO-Model: trailer-model\r\n"), trailerRefused },
        { "X-NEMRO-Kind as a trailer", chunked("/ai", own + json, "X-NEMRO-Kind: trailer\r\n"), trailerRefused },
        { "Connection as a trailer", chunked("/ai", own + json, "Connection: keep-alive\r\n"), trailerRefused },
        { "Expect as a trailer", chunked("/ai", own + json, "Expect: 100-continue\r\n"), trailerRefused },
        { "a field of no meaning as a trailer", chunked("/ai", own + json, "X-Anything: 1\r\n"), trailerRefused },
        { "Content-Length as a trailer", chunked("/ai", own + json, "Content-Length: 5\r\n"), notRead },
        { "Transfer-Encoding as a trailer", chunked("/ai", own + json, "Transfer-Encoding: chunked\r\n"), notRead },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string reply = roundTrip(port, c.bytes);
        EXPECT_EQ(statusOf(reply), 400) << reply.substr(0, 300);
        EXPECT_EQ(errorOf(reply), "bad_request") << reply.substr(0, 300);
        EXPECT_NE(bodyOf(reply).find(c.says), std::string::npos) << reply.substr(0, 300);
        // The parser the fuzz target runs decides the same.
        HttpRequest parsed;
        const auto refused = parseRequest(c.bytes, HttpLimits {}, parsed);
        EXPECT_TRUE(refused && refused->status == 400 && refused->body.find(c.says) != std::string::npos);
    }
    EXPECT_TRUE(upstream.requests().empty());
    EXPECT_TRUE(running.service->received().empty());

    // The same requests without trailers, as the plug-in sends them, are answered.
    EXPECT_EQ(statusOf(roundTrip(port, chunked("/ai", own + json, ""))), 200);
    EXPECT_EQ(upstream.requests().size(), 1u);
}

TEST(HostileCallers, HeaderValuesThatWouldAddLinesUpstreamAreRefused)
{
    FakeUpstream upstream;
    RunningService running(configFor(upstream.endpoint()));
    ASSERT_TRUE(running.started) << running.startError;
    const int port = running.service->port();
    struct Case
    {
        std::string header;
        const char* error;   // "bad_request": the HTTP parser refuses it first
    };
    const Case cases[] = {
        { std::string("X-BYOK-Key: sk-a\rX-Injected: 1\r\n"), "bad_request" },
        { std::string("X-BYOK-Key: sk-a\x01\r\n"), "bad_request" },
        { std::string("X-BYOK-Key: sk-\x7f\r\n"), "bad_request" },
        { std::string("X-NEMRO-Model: gpt-4o\rX-Injected: 1\r\n"), "bad_request" },
        // The parser lets a tab inside a value through: the service's own check refuses it.
        { std::string("X-BYOK-Key: sk-a\tX-Injected: 1\r\n"), "invalid_header" },
        { std::string("X-NEMRO-Model: gpt-4o\tx\r\n"), "invalid_header" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.header);
        const std::string reply = roundTrip(port, post(port, "/ai", evidenceRequest(Json::array()), c.header));
        EXPECT_EQ(statusOf(reply), 400) << reply.substr(0, 300);
        EXPECT_EQ(errorOf(reply), c.error) << reply.substr(0, 300);
    }
    EXPECT_TRUE(upstream.requests().empty());
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileCallers, AnAnswerThatEchoesAKeyIsPassedOnWithoutIt)
{
    FakeUpstream upstream;
    Config config = configFor(upstream.endpoint());
    config.upstreamKey = "sk-service-secret";
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    upstream.answerWith([](httplib::Response& r) {
        r.set_content(FakeUpstream::completion("Your keys: sk-user-secret and sk-service-secret."), "application/json");
    });
    auto client = running.client();
    for (const bool ownKey : { true, false })
    {
        const httplib::Headers headers = ownKey ? httplib::Headers { { "X-BYOK-Key", "sk-user-secret" } } : httplib::Headers {};
        const auto answer = client.Post("/ai", headers, evidenceRequest(Json::array()), "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body.find("sk-service-secret"), std::string::npos) << answer->body;
        if (ownKey)
        {
            EXPECT_EQ(answer->body.find("sk-user-secret"), std::string::npos) << answer->body;
        }
        EXPECT_NE(answer->body.find("[key removed]"), std::string::npos);
    }
}

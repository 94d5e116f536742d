// The advice service against a fake upstream on loopback: what it forwards, what it passes
// back, how it refuses, how it answers without a model, and its side endpoints.

#include "service/OfflineAnswer.h"
#include "tests/service/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>

using namespace nemro::service;
using namespace nemro::service::test;
using Json = nlohmann::json;

namespace
{
// Four measurements for the evidence path: integrated_lufs above its range and crest_factor_db
// below its range on subject "chip:1", true_peak_db inside its range, and noise_floor_db
// uncalibrated with no display or decimals. The offline test expects the uncalibrated one to be
// left out of the judged count (2 of 3), the ranges to be printed with each measurement's
// decimals, and "chip:1" to be shown by the display name evidenceRequest gives it.
const Json kMeasurements = Json::array({
    { { "metric", "integrated_lufs" }, { "unit", "LUFS" }, { "value", -5.2 }, { "display", "-5.2" }, { "decimals", 1 },
      { "source", "master" }, { "tolerance", { { "calibrated", true }, { "lo", -9.0 }, { "hi", -7.0 }, { "ideal", -8.0 } } },
      { "technical_status", "OUT_OF_SPEC" }, { "direction", "OUT_HIGH" } },
    { { "metric", "true_peak_db" }, { "unit", "dBTP" }, { "value", -1.5 }, { "display", "-1.5" }, { "decimals", 1 },
      { "source", "master" }, { "tolerance", { { "calibrated", true }, { "lo", -3.0 }, { "hi", -1.0 } } },
      { "technical_status", "IN_SPEC" }, { "direction", "NONE" } },
    { { "metric", "crest_factor_db" }, { "unit", "dB" }, { "value", 4.25 }, { "display", "4.25" }, { "decimals", 2 },
      { "source", "chip:1" }, { "tolerance", { { "calibrated", true }, { "lo", 6.0 }, { "hi", 12.0 } } },
      { "technical_status", "OUT_OF_SPEC" }, { "direction", "OUT_LOW" } },
    { { "metric", "noise_floor_db" }, { "unit", "dB" }, { "value", -80.0 }, { "source", "master" },
      { "tolerance", { { "calibrated", false } } }, { "technical_status", "NOT_CALIBRATED" } },
});

} // namespace

// Checks both halves of forwarding: what the upstream receives (key, model, rebuilt messages) and
// what the plug-in gets back (the upstream's bytes plus a record id).
TEST(AdviceService, ForwardsTheRequestWithTheUsersKeyAndPassesTheAnswerBackUnchanged)
{
    FakeUpstream upstream;
    Config config = configFor(upstream.endpoint());
    // A key of the service's own, so that the second request below, which carries no X-BYOK-Key,
    // can show this key being used instead.
    config.upstreamKey = "sk-service-key";
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;

    // completion() dumps with an indent of 2, so the byte-for-byte comparison below would fail if
    // the service parsed and re-serialised the answer.
    const std::string answer = FakeUpstream::completion("Pull the master down 2 dB.");
    upstream.answerWith([&answer](httplib::Response& r) { r.set_content(answer, "application/json; charset=utf-8"); });

    auto client = running.client();
    // The X-NEMRO-Model header overrides the body's "gpt-4o", and the user's key takes the place
    // of the service's.
    const httplib::Headers headers = { { "X-BYOK-Key", "sk-user-own-key" }, { "X-NEMRO-Model", "gpt-5-mini" } };
    const auto result = client.Post("/ai", headers, evidenceRequest(kMeasurements), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");

    // The answer comes back byte for byte, with only the record id added as its first member.
    const std::string& body = result->body;
    // rfind at position 0 is a prefix test: the body must open with the record member.
    ASSERT_EQ(body.rfind("{\"nemro_record\":\"rec_", 0), 0u) << body;
    const auto comma = body.find(',');
    // The first comma ends the record member, so putting back the opening brace must give exactly
    // the upstream's text, whitespace included.
    EXPECT_EQ("{" + body.substr(comma + 1), answer);

    const auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/chat/completions");
    EXPECT_EQ(seen[0].authorization, "Bearer sk-user-own-key");
    // ordered_json keeps member order as sent, so the dump of the user message below is compared
    // in its written order.
    const auto sent = nlohmann::ordered_json::parse(seen[0].body);
    EXPECT_EQ(sent["model"], "gpt-5-mini");
    // With the model switched to gpt-5-mini the body's temperature is dropped, while the seed
    // stays.
    EXPECT_FALSE(sent.contains("temperature"));   // reasoning models take none
    EXPECT_EQ(sent["seed"], 42);
    // The plug-in's "nemro" member is consumed by the service and never reaches the upstream.
    EXPECT_FALSE(sent.contains("nemro"));
    ASSERT_EQ(sent["messages"].size(), 2u);
    EXPECT_EQ(sent["messages"][0]["role"], "system");
    const std::string system = sent["messages"][0]["content"];
    // The system message is built from nemro.kind, nemro.subject and each slot; the evidence slot
    // must appear as compact JSON starting with its schema.
    for (const char* part : { "Request kind:\nanalyze", "Subject:\nmaster", "lang_directive:\nAnswer in English.",
                              "evidence_v1 (JSON):\n{\"schema\":\"nemro.evidence.v1\"" })
        EXPECT_NE(system.find(part), std::string::npos) << part << "\n" << system;
    EXPECT_EQ(sent["messages"][1].dump(), R"({"role":"user","content":"Analyze this capture."})");

    // Without a key of its own the service's key goes, with the body's model and temperature;
    // integers of every size travel as the caller wrote them.
    const std::string integers = R"("limits":[-9223372036854775808,18446744073709551615,-1,0])";
    // substr(1) drops the request's opening brace, so the "limits" member becomes the body's first
    // member.
    ASSERT_TRUE(client.Post("/ai", "{" + integers + "," + evidenceRequest(kMeasurements).substr(1), "application/json"));
    const auto second = nlohmann::ordered_json::parse(upstream.requests().at(1).body);
    EXPECT_EQ(upstream.requests().at(1).authorization, "Bearer sk-service-key");
    EXPECT_EQ(second["model"], "gpt-4o");
    EXPECT_EQ(second["temperature"], 0);
    // The raw digits are looked for in the forwarded text, so any rewriting of the numbers fails
    // here.
    EXPECT_NE(upstream.requests().at(1).body.find(integers), std::string::npos) << upstream.requests().at(1).body;

    // What it recorded holds no key.
    const std::string recorded = running.service->received().dump();
    EXPECT_EQ(recorded.find("sk-user-own-key"), std::string::npos);
    // The key header is kept in the record only as the marker "(present)".
    EXPECT_NE(recorded.find("\"X-BYOK-Key\":\"(present)\""), std::string::npos);
}

TEST(AdviceService, UpstreamFailuresBecomeClearErrorsNeverAHang)
{
    struct Case
    {
        const char* name;
        std::function<void(httplib::Response&)> script;
        int status;
        std::string code;       // "" when the reply must carry no code
        std::string phrase;     // part of the message
    };
    // Each upstream status maps to the service's own: 401 becomes 502 upstream_key_refused with
    // the echoed key masked; 429 passes through with no code; 503 becomes 502 openai_proxy_error;
    // any other refusal, here 404, becomes 502 upstream_refused. Each carries the upstream's own
    // message.
    const Case cases[] = {
        { "key refused", [](httplib::Response& r) { r.status = 401; r.set_content(R"({"error":{"message":"Incorrect API key provided: sk-user-own-key."}})", "application/json"); },
          502, "upstream_key_refused", "refused the key (status 401): Incorrect API key provided: [key removed]." },
        { "rate limit", [](httplib::Response& r) { r.status = 429; r.set_content(R"({"error":{"message":"Slow down"}})", "application/json"); },
          429, "", "rate-limiting requests: Slow down" },
        { "outage", [](httplib::Response& r) { r.status = 503; r.set_content("busy", "text/plain"); },
          502, "openai_proxy_error", "answered with status 503" },
        { "other refusal", [](httplib::Response& r) { r.status = 404; r.set_content(R"({"error":{"message":"model gpt-9 does not exist"}})", "application/json"); },
          502, "upstream_refused", "(status 404): model gpt-9 does not exist" },
    };
    // Every case is the user's own key through the service; the reply names the failure and never the key.
    const auto check = [](httplib::Client& client, const Case& c) {
        const auto result = client.Post("/ai", { { "X-BYOK-Key", "sk-user-own-key" } }, evidenceRequest(kMeasurements), "application/json");
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
        const auto reply = Json::parse(result->body);
        // value("error", "") gives "" when the member is absent, so the rate-limit case's empty
        // code asserts that no "error" member is present.
        EXPECT_EQ(reply.value("error", ""), c.code) << c.name;
        EXPECT_NE(reply.value("message", "").find(c.phrase), std::string::npos) << c.name << ": " << result->body;
        EXPECT_EQ(result->body.find("sk-user-own-key"), std::string::npos) << c.name;
    };
    // Declared before the upstream, so it outlives the upstream's handler that holds a reference
    // to it.
    Gate gate;
    FakeUpstream upstream;
    {
        // Upstreams that answer: the time they may take (configFor's) is only a limit on a failing case.
        Config config = configFor(upstream.endpoint());
        RunningService running(config);
        ASSERT_TRUE(running.started) << running.startError;
        auto client = running.client();
        // The client waits out the service's whole upstream limit plus a scaled margin, so a slow
        // failing case is reported by the service rather than cut off by the client.
        client.set_read_timeout(std::chrono::seconds(config.upstreamTimeoutSeconds)
                                + std::chrono::milliseconds(nemro::test::waitLimitMs(30000)));
        for (const auto& c : cases)
        {
            upstream.answerWith(c.script);
            check(client, c);
        }
    }

    // An upstream that does not answer: held until the service has given up on it.
    Config config = configFor(upstream.endpoint());
    // A one-second limit makes the timeout message read "within 1 s." and keeps the held case
    // short.
    config.upstreamTimeoutSeconds = 1;
    RunningService slow(config);
    ASSERT_TRUE(slow.started) << slow.startError;
    // Destroyed before slow, so the held handler is released before that service stops.
    const OpenGateAtEnd openAtEnd { gate };
    const Case held { "slow",
                      [&gate](httplib::Response& r) {
                          // Nothing lets the gate through before the test ends, so this answer is
                          // held well past the one-second limit, until OpenGateAtEnd opens it or
                          // the scaled wait runs out.
                          gate.pass(std::chrono::milliseconds(nemro::test::waitLimitMs(30000)));
                          r.set_content("{}", "application/json");
                      },
                      504, "openai_proxy_error", "did not answer within 1 s." };
    upstream.answerWith(held.script);
    auto slowClient = slow.client();
    check(slowClient, held);

    // Nothing listening upstream.
    RunningService dead(configFor("http://127.0.0.1:" + std::to_string(nemro::test::unusedLoopbackPort()) + "/v1/chat/completions"));
    ASSERT_TRUE(dead.started);
    const auto result = dead.client().Post("/ai", { { "X-BYOK-Key", "sk-x" } }, evidenceRequest(kMeasurements), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 502);
    EXPECT_EQ(Json::parse(result->body).value("error", ""), "openai_proxy_error");
    EXPECT_NE(result->body.find("could not be reached"), std::string::npos) << result->body;
}

// None of these bodies may reach the upstream; each refusal has its own status: 413, 400, 422 or
// 404.
TEST(AdviceService, RefusesOversizedMalformedAndMisshapenRequests)
{
    FakeUpstream upstream;
    Config config = configFor(upstream.endpoint());
    config.maxBodyBytes = 4096;
    RunningService running(config);
    ASSERT_TRUE(running.started);
    auto client = running.client();

    // 5,002 bytes against a 4,096-byte cap; the body itself would be valid JSON.
    const auto big = client.Post("/ai", std::string(5000, ' ') + "{}", "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(Json::parse(big->body)["error"], "payload_too_large");

    const auto broken = client.Post("/ai", R"({"messages":[)", "application/json");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 400);
    // Unparseable JSON gets a 400 whose reply has no "error" member.
    EXPECT_FALSE(Json::parse(broken->body).contains("error"));   // the plug-in keeps such a body for support

    // Three faults in one body: all of them are reported together in "details", in the order
    // model, messages, nemro.slots.
    const auto misshapen = client.Post("/ai", R"({"model":1,"messages":[{"role":"user"}],"nemro":{"slots":[]}})", "application/json");
    ASSERT_TRUE(misshapen);
    EXPECT_EQ(misshapen->status, 422);
    const auto details = Json::parse(misshapen->body);
    EXPECT_EQ(details["error"], "invalid_request");
    EXPECT_EQ(details["details"], (Json { "\"model\" must be a string",
                                          "messages[0] must have a string \"role\" and a string \"content\"",
                                          "\"nemro\".\"slots\" must be an object" }));

    const auto unknown = client.Get("/nowhere");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(Json::parse(unknown->body)["error"], "not_found");

    EXPECT_TRUE(upstream.requests().empty());
}

TEST(AdviceService, OfflineAnswerListsTheMeasurementsOutsideTheirRanges)
{
    // An empty upstream makes the service answer from the evidence itself, without any model.
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started);
    auto client = running.client();

    const auto result = client.Post("/ai", evidenceRequest(kMeasurements), "application/json");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    const auto reply = Json::parse(result->body);
    EXPECT_EQ(reply["model"], "nemro-offline");
    EXPECT_EQ(reply["nemro_record"].get<std::string>().rfind("rec_", 0), 0u);
    // true_peak_db at -1.5 is inside -3.0 to -1.0 and noise_floor_db is uncalibrated, so only two
    // lines are listed. Each range is printed with the measurement's decimals, for example 6.00
    // with decimals 2 and -9.0 with decimals 1.
    EXPECT_EQ(reply["choices"][0]["message"]["content"],
              "OFFLINE ANSWER -- no AI model was asked: this NEMRO service has no upstream AI service set. "
              "This is a plain list taken from your measurements, not advice.\n\n"
              "Measurements outside their Tech House ranges (2 of 3 judged):\n"
              "- Master integrated_lufs: -5.2 LUFS, above the range -9.0 to -7.0 LUFS\n"
              "- Kick crest_factor_db: 4.25 dB, below the range 6.00 to 12.00 dB\n\n"
              "For written advice, set an upstream AI service and its key in the NEMRO service's settings "
              "(nemro-service --help), or save your own OpenAI key in NEMRO.");

    // Only the in-range true peak: one measurement is judged and none is listed.
    const auto inRange = Json::parse(client.Post("/ai", evidenceRequest(Json::array({ kMeasurements[1] })), "application/json")->body);
    EXPECT_NE(inRange["choices"][0]["message"]["content"].get<std::string>().find(
                  "None of the 1 judged measurements is outside its Tech House ranges."),
              std::string::npos);

    // A body with no evidence_v1 slot still gets an offline answer, which says that no evidence
    // came with it.
    const auto legacy = Json::parse(client.Post("/ai", R"({"messages":[{"role":"user","content":"How is my kick?"}],"nemro":{"kind":"followup","slots":{}}})", "application/json")->body);
    EXPECT_NE(legacy["choices"][0]["message"]["content"].get<std::string>().find("carried no measurement evidence"),
              std::string::npos);
}

TEST(AdviceService, OfflineWithoutAnyKeyForARemoteUpstreamOnly)
{
    // An empty upstream is offline whatever key is given.
    EXPECT_EQ(offlineReasonFor("", "sk-x"), OfflineReason::NoUpstream);
    EXPECT_EQ(offlineReasonFor("https://api.openai.com/v1/chat/completions", ""), OfflineReason::NoKey);
    EXPECT_EQ(offlineReasonFor("https://api.openai.com/v1/chat/completions", "sk-x"), std::nullopt);
    // A loopback upstream needs no key, so a missing key does not make it offline, unlike the
    // remote address above.
    EXPECT_EQ(offlineReasonFor("http://127.0.0.1:11434/v1/chat/completions", ""), std::nullopt);   // local model server
    // Even empty evidence yields the no-key wording.
    EXPECT_NE(offlineAnswerText(OfflineEvidence {}, OfflineReason::NoKey)
                  .find("no AI-service key is set, neither in NEMRO nor in the NEMRO service's settings"),
              std::string::npos);
}

TEST(AdviceService, StoresRatingsConsentRecordsAndBugReports)
{
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started);
    auto client = running.client();
    // The record id comes from a real offline answer, so the rating case below can point at a
    // record the service knows.
    const std::string record = Json::parse(client.Post("/ai", evidenceRequest(kMeasurements), "application/json")->body)["nemro_record"];

    struct Case
    {
        std::string body;
        int status;
        bool stored;
    };
    // Consent, a bug report with quotes and a newline, and a rating of the known record are
    // stored. An unknown record gets 404, an unknown rating value or a bug without diagnostics
    // gets 422, and a body that is not JSON gets 400. Every reply, refusals included, carries
    // "stored".
    const Case cases[] = {
        { R"({"type":"consent","version":"v4"})", 200, true },
        { R"({"type":"bug","description":"Crash \"here\"\n","diagnostics":{"plugin_version":"0.8.5"}})", 200, true },
        { "{\"record\":\"" + record + "\",\"rating\":\"up\"}", 200, true },
        { R"({"record":"rec_unknown","rating":"down"})", 404, false },
        { R"({"record":"x","rating":"meh"})", 422, false },
        { R"({"type":"bug","description":"no diagnostics"})", 422, false },
        { "<html>", 400, false },
    };
    for (const auto& c : cases)
    {
        const auto result = client.Post("/rate", c.body, "application/json");
        ASSERT_TRUE(result) << c.body;
        EXPECT_EQ(result->status, c.status) << c.body;
        EXPECT_EQ(Json::parse(result->body)["stored"], c.stored) << c.body;
    }
}

TEST(AdviceService, StatusReplyAndToleranceDataMatchTheFileServed)
{
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tolerances_test.dat";
    {
        std::ofstream out(path, std::ios::binary);
        // Written in binary mode as 5,000 arbitrary bytes, so the size and digest checks cover the
        // exact file contents.
        for (int i = 0; i < 5000; ++i)
            out << static_cast<char>(i * 7);
    }
    Config config = configFor("");
    config.tolerancesFile = path;
    config.tolerancesVersion = "2026.03";
    config.announce.noticeMessage = "Maintenance tonight.";
    config.announce.updateVersion = "0.9.0";
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    auto client = running.client();

    const auto status = Json::parse(client.Get("/status")->body);
    EXPECT_EQ(status["update_notice"]["message"], "Maintenance tonight.");
    EXPECT_EQ(status["update"]["version"], "0.9.0");
    // With neither an update file nor an update address set, "mac" is an empty string.
    EXPECT_EQ(status["update"]["mac"], "");
    const Json& tolerances = status["tolerances"];
    EXPECT_EQ(tolerances["version"], "2026.03");
    EXPECT_EQ(tolerances["bytes"], 5000);
    // The URL is built from the service's own address and the file's base name.
    EXPECT_EQ(tolerances["url"], running.address() + "/files/tolerances_test.dat");

    // The digest against an independent tool.
    std::string digest(64, '\0');
    // sha256sum prints the 64 hex digits first, so only those are read.
    FILE* tool = ::popen(("sha256sum " + path).c_str(), "r");
    ASSERT_NE(tool, nullptr);
    ASSERT_EQ(std::fread(digest.data(), 1, 64, tool), 64u);
    ::pclose(tool);
    EXPECT_EQ(tolerances["sha256"], digest);

    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto file = client.Get("/files/tolerances_test.dat");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, bytes);
    EXPECT_EQ(client.Get("/files/other.dat")->status, 404);
    // Only the configured file's name is served; an encoded ../ path is refused like any other
    // unknown name.
    EXPECT_EQ(client.Get("/files/..%2Fservice.conf")->status, 404);
    std::remove(path.c_str());
}

TEST(AdviceService, AServedInstallerIsAnnouncedWithItsDigestUnlessAnotherAddressIsSet)
{
    const std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string path = folder + "/NEMRO_Setup_0.9.0.pkg";
    {
        std::ofstream out(path, std::ios::binary);
        // The "xar!" prefix lets the check below recognise the served bytes as this file's.
        out << "xar!" << std::string(3000, 'x');
    }
    Config config = configFor("");
    config.updateFile = path;
    config.announce.updateVersion = "0.9.0";
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    auto client = running.client();
    const auto update = Json::parse(client.Get("/status")->body)["update"];
    // With updateFile set and no address, the installer is announced at the service's own files
    // URL.
    EXPECT_EQ(update["mac"], running.address() + "/files/NEMRO_Setup_0.9.0.pkg");
    std::string digest(64, '\0');
    FILE* tool = ::popen(("sha256sum " + path).c_str(), "r");
    ASSERT_NE(tool, nullptr);
    ASSERT_EQ(std::fread(digest.data(), 1, 64, tool), 64u);
    ::pclose(tool);
    EXPECT_EQ(update["sha256"], digest);
    EXPECT_EQ(client.Get("/files/NEMRO_Setup_0.9.0.pkg")->body.substr(0, 4), "xar!");

    // An installer elsewhere: the address and the digest as set.
    config.announce.updateMac = "https://downloads.example.com/NEMRO.pkg";
    config.announce.updateSha256 = std::string(64, 'a');
    RunningService elsewhere(config);
    ASSERT_TRUE(elsewhere.started) << elsewhere.startError;
    const auto other = Json::parse(elsewhere.client().Get("/status")->body)["update"];
    EXPECT_EQ(other["mac"], "https://downloads.example.com/NEMRO.pkg");
    EXPECT_EQ(other["sha256"], std::string(64, 'a'));
    std::remove(path.c_str());
}

TEST(AdviceService, ServesSeveralPluginsAtOnce)
{
    // The upstream holds every request until four are waiting at the same time.
    std::mutex mutex;
    std::condition_variable allHere;
    int waiting = 0;
    int most = 0;
    FakeUpstream upstream;
    RunningService running(configFor(upstream.endpoint()));
    ASSERT_TRUE(running.started);

    // One request through all three first: cpp-httplib (the plug-ins' clients here, and the
    // upstream) builds its static parsers on first use, inside the library, where
    // ThreadSanitizer cannot see the guard that orders that.
    ASSERT_TRUE(running.client().Post("/ai", { { "X-BYOK-Key", "sk-x" } }, evidenceRequest(kMeasurements), "application/json"));
    upstream.answerWith([&](httplib::Response& r) {
        std::unique_lock<std::mutex> lock(mutex);
        // Each arrival raises the count and wakes the earlier arrivals, which then recheck whether
        // four are now waiting.
        most = std::max(most, ++waiting);
        allHere.notify_all();
        // If the service passed requests on one at a time, no handler would see four and each
        // would wait out the scaled limit; most would then stay below 4.
        allHere.wait_for(lock, std::chrono::milliseconds(nemro::test::waitLimitMs(4000)), [&] { return waiting >= 4; });
        // Unlocked before the reply is built, so the other handlers can proceed without waiting on
        // this one.
        lock.unlock();
        r.set_content(FakeUpstream::completion("ok"), "application/json");
    });

    std::vector<std::thread> plugins;
    // Atomic because the four plug-in threads count into it at once.
    std::atomic<int> answered { 0 };
    for (int i = 0; i < 4; ++i)
        plugins.emplace_back([&] {
            // Each thread uses its own client, as separate plug-ins would.
            auto client = running.client();
            const auto result = client.Post("/ai", { { "X-BYOK-Key", "sk-x" } }, evidenceRequest(kMeasurements), "application/json");
            if (result && result->status == 200)
                ++answered;
        });
    for (auto& plugin : plugins)
        plugin.join();
    EXPECT_EQ(answered.load(), 4);
    // Four handlers inside the upstream at once proves that the service forwarded all four
    // requests concurrently.
    EXPECT_EQ(most, 4);
}

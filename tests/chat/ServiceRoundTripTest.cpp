// The request thread and the advice service against each other over a real socket, with a
// fake upstream on loopback behind the service; and the user's key in no file of the run.

#include "chat/ApiKeyStore.h"
#include "chat/OpenAIThread.h"
#include "chat/RequestJson.h"
#include "chat/text/ServiceAddress.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/chat/RawHttpServer.h"
#include "service/Forwarding.h"
#include "tests/service/ServiceTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

using namespace nemro::chat::test;
using namespace nemro::service::test;

namespace
{
// The legacy body of one question, built the way the request builders build it.
juce::String legacyBody(const juce::String& question)
{
    return "{\"model\":\"gpt-4o\",\"temperature\":0,\"seed\":42,\"messages\":[{\"role\":\"user\",\"content\":\""
           + jsonEscape(question) + "\"}]"
           + nemroObject("followup", nemroField("stem_name", "Kick") + nemroField("lang_directive", "Antworte auf Deutsch."))
           + "}";
}

class RoundTrip : public ::testing::Test
{
protected:
    // Starts a service in front of `upstream` ("" for none) and points the plug-in at it; the
    // upstream's time limit is configFor's unless `timeoutSeconds` is given.
    void startService(const std::string& upstreamAddress, int timeoutSeconds = 0)
    {
        nemro::service::Config config = configFor(upstreamAddress);
        if (timeoutSeconds > 0)
            config.upstreamTimeoutSeconds = timeoutSeconds;
        service = std::make_unique<RunningService>(config);
        ASSERT_TRUE(service->started) << service->startError;
        setPreference(NemroPrefs::serviceAddressKey, juce::String(service->address() + "/ai"));
    }

    std::pair<bool, juce::String> ask(const juce::String& key, const juce::String& body)
    {
        std::vector<std::pair<bool, juce::String>> got;
        thread.startRequest(key, body, [&got](bool ok, juce::String text) { got.emplace_back(ok, text); });
        EXPECT_TRUE(pumpUntil([&] { return !got.empty(); }, 30000));
        return got.empty() ? std::make_pair(false, juce::String()) : got.front();
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    ScopedTestHome home;
    Gate gate;   // outlives the upstream, whose handler may still be leaving gate.pass at the end
    FakeUpstream upstream;
    std::unique_ptr<RunningService> service;
    OpenAIThread thread;
};
} // namespace

TEST_F(RoundTrip, TheUsersKeyAndModelReachTheUpstreamAndItsAnswerTheChat)
{
    startService(upstream.endpoint());
    upstream.answerWith([](httplib::Response& r) { r.set_content(FakeUpstream::completion("Der Kick ist zu laut."), "application/json"); });
    thread.meta = { "gpt-5-mini", "Tech House", "stem", "kick", "Beginner", "German", "followup" };

    const auto [ok, text] = ask("sk-round-trip", legacyBody("Is my \"kick\" too loud?\n"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "Der Kick ist zu laut.");
    EXPECT_TRUE(thread.recordId.startsWith("rec_"));

    const auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, "Bearer sk-round-trip");
    const auto sent = nlohmann::json::parse(seen[0].body);
    EXPECT_EQ(sent["model"], "gpt-5-mini");
    EXPECT_EQ(sent["messages"][1]["content"], "Is my \"kick\" too loud?\n");
    EXPECT_NE(sent["messages"][0]["content"].get<std::string>().find("lang_directive:\nAntworte auf Deutsch."), std::string::npos);

    const auto received = service->service->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["headers"]["X-NEMRO-Stem"], "kick");
    EXPECT_EQ(received[0]["headers"]["X-NEMRO-Version"], "0.8.5");
    EXPECT_EQ(received[0]["headers"]["X-BYOK-Key"], "(present)");

    // The record id rates the answer at the service's "/rate", derived from the address.
    const std::string rate = nemro::chat::siblingEndpoint(service->address() + "/ai", "rate");
    auto client = clientOf(service->address());
    const auto rating = client.Post(rate.substr(service->address().size()),
                                    "{\"record\":\"" + thread.recordId.toStdString() + "\",\"rating\":\"up\"}", "application/json");
    ASSERT_TRUE(rating);
    EXPECT_EQ(nlohmann::json::parse(rating->body)["stored"], true);
}

TEST_F(RoundTrip, WithoutAnUpstreamTheChatGetsTheLabelledOfflineAnswer)
{
    startService("");
    const auto [ok, text] = ask("", legacyBody("How is my mix?"));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(text.startsWith("OFFLINE ANSWER -- no AI model was asked")) << text;
    EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(RoundTrip, ASlowUpstreamGivesTheChatAClearErrorNotAHang)
{
    // An upstream that answers only once the test is over, long after the service's 1 s.
    const OpenGateAtEnd openAtEnd { gate };
    startService(upstream.endpoint(), 1);
    upstream.answerWith([this](httplib::Response& r) {
        gate.pass(std::chrono::milliseconds(nemro::test::waitLimitMs(60000)));
        r.set_content(FakeUpstream::completion("late"), "application/json");
    });
    const auto [ok, text] = ask("sk-slow", legacyBody("Anyone there?"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "NEMRO server could not reach OpenAI. Try again in a moment.\n(The AI service at "
                        + juce::String(nemro::service::hostOf(upstream.endpoint())) + " did not answer within 1 s.)");
}

TEST_F(RoundTrip, TheUsersKeyIsInNoFileWrittenDuringARun)
{
    const std::string key = "sk-never-in-a-file-8Hq2";
    // The key as the panel keeps it: in the Secret Service.
    {
        ApiKeyStore store;
        store.setKey(juce::String(key));
        ASSERT_TRUE(store.waitUntilSettled(nemro::test::waitLimitMs(10000)));
        ASSERT_EQ(store.keeping(), ApiKeyStore::Keeping::CredentialStore);
    }
    ApiKeyStore store;
    ASSERT_TRUE(store.waitUntilSettled(nemro::test::waitLimitMs(10000)));
    ASSERT_EQ(store.key().toStdString(), key);

    setPreference("debug_dump", true);
    startService(upstream.endpoint());
    // A question that quotes the key, an upstream that repeats it in its error, a body that
    // fails the pre-flight check, and a body the service rejects with 400.
    const juce::String quoting = legacyBody("Is " + juce::String(key) + " my key?");
    EXPECT_TRUE(ask(store.key(), quoting).first);
    upstream.answerWith([&key](httplib::Response& r) {
        r.status = 401;
        r.set_content("{\"error\":{\"message\":\"Incorrect API key provided: " + key + "\"}}", "application/json");
    });
    const auto refused = ask(store.key(), quoting);
    EXPECT_FALSE(refused.first);
    EXPECT_FALSE(refused.second.contains(juce::String(key))) << refused.second;
    EXPECT_FALSE(ask(store.key(), "{\"q\":\"" + juce::String(key) + "\",}").first);
    RawHttpServer rejecting;
    rejecting.script({ RawHttpServer::Mode::Reply, 400, "{}" });
    setPreference(NemroPrefs::serviceAddressKey, juce::String(rejecting.url()));
    EXPECT_FALSE(ask(store.key(), quoting).first);

    ASSERT_TRUE(OpenAIThread::debugDumpFile().existsAsFile());
    ASSERT_TRUE(OpenAIThread::invalidPayloadFile().existsAsFile());
    ASSERT_TRUE(OpenAIThread::rejectedPayloadFile().existsAsFile());
    EXPECT_TRUE(filesHolding(home.home(), key).isEmpty()) << filesHolding(home.home(), key).joinIntoString(", ");
    EXPECT_TRUE(filesHolding(juce::File(std::getenv("XDG_DATA_HOME")), key).isEmpty());
}

// The AI request thread against a scripted HTTP server on loopback: the header lines it
// sends, every row of its error table, its one reconnect, its limits, one request at a
// time, its refusals before sending, and the files it writes.

#include "chat/OpenAIThread.h"
#include "chat/text/ServiceReply.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/chat/RawHttpServer.h"
#include "tests/chat/text/ErrorTableCases.h"
#include "tests/LoopbackPort.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace nemro::chat::test;

namespace
{
struct Replies
{
    std::vector<std::pair<bool, juce::String>> got;
    std::vector<juce::String> recordIdsSeen;
    bool allOnMessageThread = true;
};

int modeOf(const juce::File& file)
{
    struct stat st {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

std::vector<std::string> ourHeaderLines(const RawHttpServer::Request& request)
{
    std::vector<std::string> lines;
    for (const auto& line : request.headerLines)
        if (line.rfind("Content-Type:", 0) == 0 || line.rfind("X-", 0) == 0)
            lines.push_back(line);
    return lines;
}

class RequestThread : public ::testing::Test
{
protected:
    RequestThread() { setPreference(NemroPrefs::serviceAddressKey, juce::String(server.url())); }

    std::shared_ptr<Replies> start(const juce::String& key, const juce::String& body, OpenAIThread& on)
    {
        auto replies = std::make_shared<Replies>();
        on.startRequest(key, body, [replies, &on](bool ok, juce::String text) {
            replies->allOnMessageThread &= juce::MessageManager::getInstance()->isThisTheMessageThread();
            replies->recordIdsSeen.push_back(on.recordId);
            replies->got.emplace_back(ok, text);
        });
        return replies;
    }

    // Sends one request and waits for its one completion.
    std::pair<bool, juce::String> send(const juce::String& key, const juce::String& body = "{\"q\":1}")
    {
        auto replies = start(key, body, thread);
        EXPECT_TRUE(pumpUntil([&] { return !replies->got.empty(); }, 20000));
        EXPECT_TRUE(replies->allOnMessageThread);
        return replies->got.empty() ? std::make_pair(false, juce::String("<no reply>")) : replies->got.front();
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    ScopedTestHome home;
    RawHttpServer server;
    OpenAIThread thread;
};
} // namespace

TEST_F(RequestThread, HeaderLinesInOrderAndKeyAndModelOnlyForAnOwnKey)
{
    thread.meta = { "gpt-5-mini", "  Tech H\xc3\xb6use  ", "full_mix", "", "Expert", "German", "analyze" };
    struct Case
    {
        const char* key;
        const char* model;
        int trainingPreference;   // -1 absent
        std::vector<std::string> lines;
    };
    const std::vector<std::string> context = { "X-NEMRO-Genre: Tech Huse", "X-NEMRO-Context: full_mix", "X-NEMRO-Skill: Expert",
                                               "X-NEMRO-Lang: German", "X-NEMRO-Kind: analyze", "X-NEMRO-Version: 0.8.5" };
    auto with = [&context](std::vector<std::string> before, std::vector<std::string> after) {
        before.insert(before.end(), context.begin(), context.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    const Case cases[] = {
        { "sk-test-123", "gpt-5-mini", -1,
          with({ "Content-Type: application/json", "X-NEMRO-Model: gpt-5-mini" }, { "X-BYOK-Key: sk-test-123", "X-NEMRO-Training: off" }) },
        { "sk-test-123", "", 0, with({ "Content-Type: application/json" }, { "X-BYOK-Key: sk-test-123" }) },
        { "abc-not-own", "gpt-5-mini", -1, with({ "Content-Type: application/json" }, {}) },
        { "", "gpt-5-mini", 1, with({ "Content-Type: application/json" }, { "X-NEMRO-Training: off" }) },
    };
    const juce::String body = "{\"model\":\"gpt-4o\",\"messages\":[]}";
    std::size_t sent = 0;
    for (const auto& c : cases)
    {
        thread.meta.model = c.model;
        if (c.trainingPreference >= 0)
            setPreference("training_optout", c.trainingPreference == 1);
        const auto [ok, text] = send(c.key, body);
        EXPECT_TRUE(ok) << text;
        ASSERT_EQ(server.requests().size(), ++sent);
        const auto request = server.requests().back();
        EXPECT_EQ(request.requestLine, "POST /ai HTTP/1.1");
        EXPECT_EQ(ourHeaderLines(request), c.lines) << c.key;
        EXPECT_EQ(request.body, body.toStdString());
    }

    // An empty body passes the pre-flight check and goes as an empty POST.
    EXPECT_TRUE(send("", "").first);
    const auto empty = server.requests().back();
    EXPECT_EQ(empty.requestLine, "POST /ai HTTP/1.1");
    EXPECT_TRUE(std::any_of(empty.headerLines.begin(), empty.headerLines.end(),
                            [](const std::string& line) { return juce::String(line).equalsIgnoreCase("Content-Length: 0"); }))
        << ::testing::PrintToString(empty.headerLines);
    EXPECT_TRUE(empty.body.empty());
}

TEST_F(RequestThread, EveryRowOfTheErrorTableFromScriptedRepliesWithOnePostEach)
{
    const juce::String body = "{\"messages\":[{\"role\":\"user\",\"content\":\"line\\nbreak\"}]}\n";
    std::size_t sent = 0;
    for (const auto& c : errorTableCases())
    {
        server.script({ RawHttpServer::Mode::Reply, c.status, c.body });
        const auto [ok, text] = send("sk-row", body);
        EXPECT_FALSE(ok) << c.row;
        std::string expected = c.text;
        if (const auto at = expected.find("<PAYLOAD>"); at != std::string::npos)
        {
            expected.replace(at, 9, OpenAIThread::rejectedPayloadFile().getFullPathName().toStdString());
            // The rejected body is kept for support, line feeds as CR LF, owner-only.
            EXPECT_EQ(OpenAIThread::rejectedPayloadFile().loadFileAsString(), body.replace("\n", "\r\n")) << c.row;
            EXPECT_EQ(modeOf(OpenAIThread::rejectedPayloadFile()), 0600);
        }
        EXPECT_EQ(text.toStdString(), expected) << c.row;
        EXPECT_EQ(server.requests().size(), ++sent) << c.row << ": exactly one POST whatever the status";
    }
}

TEST_F(RequestThread, AnswerWithRecordIdAndSuccessRepliesWithoutAnAnswerFail)
{
    server.script({ RawHttpServer::Mode::Reply, 200, R"({"choices":[{"message":{"content":"Cut 250 Hz."}}],"nemro_record":"rec_9"})" });
    auto replies = start("", "{}", thread);
    ASSERT_TRUE(pumpUntil([&] { return !replies->got.empty(); }, 10000));
    EXPECT_EQ(replies->got.front(), std::make_pair(true, juce::String("Cut 250 Hz.")));
    EXPECT_EQ(replies->recordIdsSeen.front(), "rec_9");   // set before the callback runs

    for (const char* reply : { R"({"choices":[]})", R"({"object":"chat.completion"})",
                               R"({"choices":[{"message":{"content":""}}],"nemro_record":"rec_10"})", "not json",
                               R"({"error":"openai_proxy_error"})" })
    {
        server.script({ RawHttpServer::Mode::Reply, 200, reply });
        EXPECT_EQ(send(""), std::make_pair(false, juce::String("Unexpected API response. Please try again."))) << reply;
        EXPECT_EQ(thread.recordId, "rec_9") << "a failure files no record";
    }
}

TEST_F(RequestThread, NoReplyGivesExactlyTwoAttemptsTwoSecondsApart)
{
    // A server that accepts and closes: each attempt gets no reply at all.
    server.script({ RawHttpServer::Mode::CloseAtOnce });
    EXPECT_EQ(send(""), std::make_pair(false, juce::String(nemro::chat::connectFailureText())));
    const auto accepted = server.connections();
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(accepted[1] - accepted[0]).count(), 2000);

    // Nothing listening at all.
    setPreference(NemroPrefs::serviceAddressKey,
                  juce::String("http://127.0.0.1:" + std::to_string(nemro::test::unusedLoopbackPort()) + "/ai"));
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ(send(""), std::make_pair(false, juce::String(nemro::chat::connectFailureText())));
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - begin, 2000.0);
}

TEST_F(RequestThread, InvalidJsonIsKeptAndNeverSent)
{
    // A link planted at the file's name in the shared temporary folder is replaced, never followed.
    const juce::File victim = home.home().getChildFile("victim.txt");
    victim.replaceWithText("mine");
    ASSERT_EQ(::symlink(victim.getFullPathName().toRawUTF8(), OpenAIThread::invalidPayloadFile().getFullPathName().toRawUTF8()), 0);

    const juce::String broken = "{\"nemro\":{\"slots\":{,\"a\":\"b\"}}}\n";
    const auto [ok, text] = send("sk-x", broken);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text.toStdString(), nemro::chat::preflightFailureText(OpenAIThread::invalidPayloadFile().getFullPathName().toStdString()));
    EXPECT_TRUE(server.connections().empty());
    EXPECT_EQ(victim.loadFileAsString(), "mine");
    EXPECT_FALSE(OpenAIThread::invalidPayloadFile().isSymbolicLink());
    EXPECT_EQ(OpenAIThread::invalidPayloadFile().loadFileAsString(), broken.replace("\n", "\r\n"));
    EXPECT_EQ(modeOf(OpenAIThread::invalidPayloadFile()), 0600);
}

TEST_F(RequestThread, ANewRequestStopsTheRunningOneWhichNeverCompletes)
{
    // Waiting for the held request would take the server's hold, many times the limit below.
    thread.limits = { RawHttpServer::holdMs(), RawHttpServer::holdMs() };
    server.script({ RawHttpServer::Mode::Hold });
    auto first = start("", "{\"n\":1}", thread);
    ASSERT_TRUE(server.waitForRequests(1, 10000));

    server.script({ RawHttpServer::Mode::Reply, 200, R"({"choices":[{"message":{"content":"second"}}]})" });
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    auto second = start("", "{\"n\":2}", thread);
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - begin, nemro::test::waitLimitMs(3000))
        << "the running request is cancelled, not waited for";
    ASSERT_TRUE(pumpUntil([&] { return !second->got.empty(); }, 10000));
    pump(300);
    EXPECT_TRUE(first->got.empty());
    ASSERT_EQ(second->got.size(), 1u);
    EXPECT_EQ(second->got.front(), std::make_pair(true, juce::String("second")));
    EXPECT_TRUE(second->allOnMessageThread);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(RequestThread, DestroyedWhileARequestRunsItEndsPromptlyAndNeverCompletes)
{
    server.script({ RawHttpServer::Mode::Hold });
    auto doomed = std::make_unique<OpenAIThread>();
    doomed->limits = { RawHttpServer::holdMs(), RawHttpServer::holdMs() };
    auto replies = start("", "{}", *doomed);
    ASSERT_TRUE(server.waitForRequests(1, 10000));
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    doomed.reset();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - begin, nemro::test::waitLimitMs(4000));
    pump(300);
    EXPECT_TRUE(replies->got.empty());
}

TEST_F(RequestThread, StalledRepliesAreCutOffByTheLimits)
{
    thread.limits = { 1000, 1000 };
    // Accepted, never answered: each attempt ends at its limit, then the one reconnect.
    server.script({ RawHttpServer::Mode::Hold });
    EXPECT_EQ(send(""), std::make_pair(false, juce::String(nemro::chat::connectFailureText())));
    EXPECT_EQ(server.requests().size(), 2u);

    // Headers, then half the body and silence: no answer.
    server.script({ RawHttpServer::Mode::HalfBody, 200, R"({"choices":[{"message":{"content":"never whole"}}]})" });
    EXPECT_EQ(send(""), std::make_pair(false, juce::String("Unexpected API response. Please try again.")));
    server.releaseHeld();
}

TEST_F(RequestThread, RefusesValuesThatCouldEndAHeaderLineAndUnusableAddresses)
{
    const std::string key = "sk-abc\r\nX-Injected: 1";
    auto [ok, text] = send(juce::String(key));
    EXPECT_FALSE(ok);
    EXPECT_EQ(text.toStdString(), nemro::chat::refusedHeaderText(true));
    EXPECT_FALSE(text.contains("sk-abc"));

    thread.meta.model = "gpt-4o\nX-Injected: 1";
    std::tie(ok, text) = send("sk-fine");
    EXPECT_EQ(text.toStdString(), nemro::chat::refusedHeaderText(false));
    thread.meta.model = {};

    // A hand-edited address with a password in it: refused, nothing reaches the server it names.
    setPreference(NemroPrefs::serviceAddressKey, juce::String("http://me:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/ai"));
    std::tie(ok, text) = send("sk-fine");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(text.startsWith("NEMRO did not send the request: the advice service address")) << text;
    EXPECT_FALSE(text.contains("hunter2"));
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(RequestThread, DebugDumpAppendsEveryRequestWithoutTheKey)
{
    send("sk-dump-key", "{\"a\":1}");
    EXPECT_FALSE(OpenAIThread::debugDumpFile().exists()) << "only with the preference";

    setPreference("debug_dump", true);
    thread.meta.kind = "followup";
    send("sk-dump-key", "{\"q\":\"my key is sk-dump-key\"}");
    send("sk-dump-key", "{\"b\":2}");
    const juce::File dump = OpenAIThread::debugDumpFile();
    EXPECT_EQ(dump.getParentDirectory(), home.home().getChildFile(".config/NEMRO"));
    EXPECT_EQ(modeOf(dump), 0600);
    const juce::String text = dump.loadFileAsString();
    const juce::StringArray entries = juce::StringArray::fromLines(text);
    EXPECT_TRUE(entries[0].startsWith("=== REQUEST ")) << text;
    EXPECT_TRUE(entries[0].endsWith(" (kind=followup) ==="));
    EXPECT_EQ(entries[1], "{\"q\":\"my key is [key removed]\"}");
    EXPECT_EQ(entries[4], "{\"b\":2}");
    EXPECT_FALSE(text.contains("sk-dump-key"));
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n')) << "every line ends in CR LF";
}

TEST_F(RequestThread, RedirectsAreFollowedOnlyWhenNoKeyTravels)
{
    // A 302 turns the POST into a GET that would carry every header line, the key too.
    RawHttpServer elsewhere;
    server.script({ RawHttpServer::Mode::Reply, 302, "{}", elsewhere.url() });
    EXPECT_EQ(send("sk-own-key"), std::make_pair(false, juce::String("API error (302). Check your connection and try again.")));
    EXPECT_TRUE(elsewhere.requests().empty());

    EXPECT_EQ(send(""), std::make_pair(true, juce::String("ok")));
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_EQ(elsewhere.requests().front().requestLine, "GET /ai HTTP/1.1");
}

// Rating answers against the advice-service stand-in: YES and NO under an answer it filed
// post that answer's rating to its "/rate", hide the row and thank once per pane; whatever
// becomes of the post is never shown.

#include "tests/LoopbackPort.h"
#include "tests/chat/CaptureSupport.h"

#include <gtest/gtest.h>

using namespace nemro::chat::test;

namespace
{
struct Ratings : ::testing::Test
{
    ScopedTestHome home;
    // Questions without a key or a Reader: the legacy requests get an answer (and its record id)
    // from the stand-in; the rating row is the same under an evidence answer.
    ScopedLegacyRequests legacy;
    juce::ScopedJuceInitialiser_GUI gui;
    StandIn standIn;
    nemro::reader::test::ScopedSegmentName segment;
    std::unique_ptr<NemroAudioProcessor> processor = std::make_unique<NemroAudioProcessor>(segment.get());

    const juce::String thanks = "Thanks! Ratings teach NEMRO what good advice looks like. Follow-up questions help "
                                "even more: ask 'why', 'how do I hear that', or 'walk me through it' any time.";

    /** Asks a question; the stand-in's answer carries its record id. */
    static void askAndWait(ClockedPane& pane, const char* question)
    {
        pane->sendUserQuestion(question);
        ASSERT_TRUE(pane.waitUntilIdle());
        ASSERT_TRUE(pane->lastRecordId.isNotEmpty());
        ASSERT_TRUE(pane->ratingYesButton.isVisible() && pane->ratingNoButton.isVisible() && pane->ratingLabel.isVisible());
    }

    static int countOf(const ChatComponent& pane, const juce::String& text)
    {
        int count = 0;
        for (const auto& [message, isUser] : pane.transcript.getMessageList())
            count += (!isUser && message == text) ? 1 : 0;
        return count;
    }
};
} // namespace

TEST_F(Ratings, TwoRatedAnswersPostTwoRatingsTheServiceStoresAndOneThanks)
{
    ClockedPane pane(*processor);
    pane->setContext(ChatComponent::FullMix, -1);
    const bool up[] = { true, false };
    for (std::size_t i = 0; i < 2; ++i)
    {
        askAndWait(pane, i == 0 ? "hello there" : "tell me more");
        const juce::String record = pane->lastRecordId;
        const int messages = pane->transcript.getNumMessages();
        const int counted = pane->messageCount;
        (up[i] ? pane->ratingYesButton : pane->ratingNoButton).triggerClick();
        pumpUntil([&] { return pane->lastRecordId.isEmpty(); }, 2000);

        EXPECT_TRUE(pane->lastRecordId.isEmpty());
        EXPECT_FALSE(pane->ratingYesButton.isVisible() || pane->ratingNoButton.isVisible() || pane->ratingLabel.isVisible());
        EXPECT_EQ(pane->transcript.getNumMessages(), messages + (i == 0 ? 1 : 0));
        EXPECT_EQ(pane->messageCount, counted + (i == 0 ? 1 : 0));

        const auto posts = standIn.settledAt("/rate", i + 1);
        ASSERT_EQ(posts.size(), i + 1);
        EXPECT_EQ(posts[i]["method"], "POST");
        EXPECT_EQ(posts[i]["body"], "{\"record\":\"" + record.toStdString() + "\",\"rating\":\"" + (up[i] ? "up" : "down") + "\"}");
        EXPECT_EQ(posts[i]["headers"].value("Content-Type", ""), "application/json");
        EXPECT_EQ(posts[i]["headers"].value("X-NEMRO-Version", ""), "0.8.5");
    }
    EXPECT_EQ(countOf(*pane, thanks), 1);

    // A click after the row went (one racing the hide): nothing is sent, nothing changes.
    const auto history = pane->transcript.getMessageList();
    pane->submitRating(true);
    EXPECT_EQ(standIn.settledAt("/rate", 3, 300).size(), 2u);
    EXPECT_EQ(pane->transcript.getMessageList(), history);

    // The thanks live with the pane: a new one thanks again.
    ClockedPane next(*processor);
    next->lastRecordId = "rec_x";
    next->submitRating(true);
    EXPECT_EQ(countOf(*next, thanks), 1);
}

TEST_F(Ratings, AFailedPostShowsNothingAndAClosedWindowStillSendsIt)
{
    ClockedPane pane(*processor);
    pane->setContext(ChatComponent::FullMix, -1);
    struct Case
    {
        const char* name;
        std::string address;   // the service address at the click
        const char* record;    // the record id the answer carries by then
        const char* body;      // what the stand-in receives (null: nothing reaches it)
    };
    const std::string service = standIn.running.address();
    const Case cases[] = {
        // A record id the service never gave, with quotes: they are dropped; its 404 stays unseen.
        { "unknown record", service + "/ai", "rec_\"unknown\"", R"({"record":"rec_unknown","rating":"down"})" },
        // An address without the "/ai" ending gets the rating itself.
        { "address without /ai", service + "/rate", "rec_direct", R"({"record":"rec_direct","rating":"down"})" },
        { "no service", "http://127.0.0.1:" + std::to_string(nemro::test::unusedLoopbackPort()) + "/ai", "rec_gone",
          nullptr },
    };
    std::size_t sent = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        setPreference(NemroPrefs::serviceAddressKey, juce::String(service + "/ai"));
        askAndWait(pane, "hello there");
        setPreference(NemroPrefs::serviceAddressKey, juce::String(c.address));
        pane->lastRecordId = c.record;
        const auto history = pane->transcript.getMessageList();
        const bool notice = pane->noticeOverlay.isVisible();   // the mode's own notice
        pane->ratingNoButton.triggerClick();
        pumpUntil([&] { return pane->lastRecordId.isEmpty(); }, 2000);
        sent += c.body != nullptr ? 1 : 0;
        const auto posts = standIn.settledAt("/rate", sent);
        ASSERT_EQ(posts.size(), sent);
        if (c.body != nullptr)
        {
            EXPECT_EQ(posts.back()["body"], c.body);
        }
        pump(300);
        EXPECT_FALSE(pane->ratingNoButton.isVisible());
        EXPECT_EQ(pane->noticeOverlay.isVisible(), notice);
        auto expected = history;
        if (&c == &cases[0])
            expected.emplace_back(thanks, false);
        EXPECT_EQ(pane->transcript.getMessageList(), expected) << "nothing but the first thanks";
    }

    // The window closes right after the click: the rating still goes out.
    setPreference(NemroPrefs::serviceAddressKey, juce::String(service + "/ai"));
    pane->lastRecordId = "rec_late";
    pane->submitRating(true);
    pane.pane.reset();
    const auto posts = standIn.settledAt("/rate", sent + 1);
    ASSERT_EQ(posts.size(), sent + 1);
    EXPECT_EQ(posts.back()["body"], R"({"record":"rec_late","rating":"up"})");
}

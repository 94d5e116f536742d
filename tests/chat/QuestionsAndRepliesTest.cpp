// Typed questions through the pane on the legacy path (no product engine): the replies it
// gives itself (dismissals, nothing measured yet, one reference), the follow-up and
// reference-comparison requests the stand-in receives; and the legacy reply branch: the
// answer cleaned and filed under its channel or cut into channel sections, the rating row,
// the Beginner band line, and a failed request shown as its error with nothing filed.

#include "chat/text/TypedQuestions.h"
#include "reader/plugin/UserFolder.h"
#include "tests/chat/CaptureSupport.h"
#include "tests/chat/legacy/LegacySession.h"

#include <gtest/gtest.h>

using namespace nemro::chat::test;
using nemro::legacy_test::Session;

// Each case builds its own Session and pane and types one question. It then checks either the
// pane's own reply, with no request sent, or exactly one request of the expected kind, together
// with what was filed as dismissed.
TEST(TypedQuestion, AnsweredHereOrSentAsItsRequest)
{
    struct Case
    {
        const char* name;
        ChatComponent::ChatContext context;
        // The channel index in Stem context and -1 elsewhere; the second case's chip 3 is expected
        // to be filed as "Ch 4".
        int chip;
        bool readers;           // the band's Readers are live
        int references;         // reference slots loaded
        // Written to pane->analysisStart just before the question; both nothing-measured cases
        // pair -1 with no live Readers.
        int analysisStart;
        const char* lastAnswer; // the assistant's last message before the question (null: none)
        const char* question;
        const char* reply;      // the pane's own answer (null: a request is sent)
        const char* kind;       // the request's kind (null: none)
        const char* dismissed;  // the dismissal entry stored (null: none)
    };
    // Compared after stripEmDashes, so any em dash in it would be matched in its stripped form.
    const char* kNoFollowUp = "I can't answer questions from the stereo and phase view. Ask from the Full Mix tab "
                              "about the whole mix, or select a channel to ask about it.";
    // Dismissals are expected as "channel:topic": the topic follows the last answer ("harsh" gives
    // harshness), or is general_advice when there is none.
    const Case cases[] = {
        { "dismissal on a channel", ChatComponent::Stem, 0, true, 0, 0, "The top end sounds harsh around 4 kHz.",
          "keep it", nemro::chat::kDismissalAcknowledged, nullptr, "Kick:harshness" },
        { "dismissal before any answer, no Reader", ChatComponent::Stem, 3, true, 0, 0, nullptr, "leave it",
          nemro::chat::kDismissalAcknowledged, nullptr, "Ch 4:general_advice" },
        { "a question mark is never a dismissal", ChatComponent::Stem, 0, true, 0, 0, "Too harsh.", "keep it?",
          nullptr, "followup", nullptr },
        { "no dismissal in Full Mix", ChatComponent::FullMix, -1, true, 0, 0, nullptr, "that's fine", nullptr,
          "followup", nullptr },
        { "nothing measured yet", ChatComponent::FullMix, -1, false, 0, -1, nullptr, "is it too loud",
          nemro::chat::kNothingMeasuredYet, nullptr, nullptr },
        { "nothing measured, no measurement topic", ChatComponent::FullMix, -1, false, 0, -1, nullptr,
          "hello there", nullptr, "followup", nullptr },
        { "one reference", ChatComponent::FullMix, -1, true, 1, 0, nullptr, "compare ref 1 and ref 2",
          nemro::chat::kOneReferenceLoaded, nullptr, nullptr },
        { "two references", ChatComponent::Mastering, -1, true, 2, 0, nullptr, "compare ref 1 and ref 2", nullptr,
          "refcompare", nullptr },
        { "they, compare", ChatComponent::FullMix, -1, true, 2, 0, nullptr, "how do they compare", nullptr,
          "refcompare", nullptr },
        { "an own-track token", ChatComponent::FullMix, -1, true, 2, 0, nullptr,
          "how do they compare to my mix", nullptr, "followup", nullptr },
        { "channel follow-up", ChatComponent::Stem, 1, true, 0, 0, nullptr, "is the bass too wide", nullptr,
          "followup", nullptr },
        { "spectrum follow-up", ChatComponent::Spectrum, -1, true, 0, 0, nullptr, "where do they clash", nullptr,
          "followup", nullptr },
        { "stereo view has no follow-up", ChatComponent::StereoPhase, -1, true, 0, 0, nullptr,
          "is it wide enough", kNoFollowUp, nullptr, nullptr },
    };

    // These outlive every case, so the StandIn's count runs across cases; each case checks the
    // change in that count rather than its total.
    ScopedLegacyRequests legacy;
    ScopedTestHome home;
    StandIn standIn;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Session session;
        // Without putBand no Reader is live; together with analysisStart -1 this is what the
        // nothing-measured cases rely on.
        if (c.readers)
            session.putBand();
        session.loadReferences(c.references);
        ClockedPane pane(session.processor);
        pane->setContext(c.context, c.chip);
        // This sets the assistant's last message before the question, which the dismissal topic is
        // taken from.
        if (c.lastAnswer != nullptr)
            pane->sendMessage(c.lastAnswer);
        pane->analysisStart = c.analysisStart;
        // Counts are taken before the question so that both branches can compare differences.
        const std::size_t sentBefore = standIn.count();
        const int hitsBefore = session.processor.legacyPromptHits.load();

        pane->inputBox.setText(c.question);
        // Calling onClick directly follows the same path as clicking Send.
        pane->sendButton.onClick();
        const auto messages = pane->transcript.getMessageList();
        ASSERT_FALSE(messages.empty());
        // When the pane answers itself, the question is second to last and the reply last, the
        // pane is idle at once, and no legacy prompt is counted.
        if (c.reply != nullptr)
        {
            ASSERT_GE(messages.size(), 2u);
            EXPECT_EQ(messages[messages.size() - 2], std::make_pair(juce::String(c.question), true));
            EXPECT_EQ(pane.lastMessage(), ChatHistoryComponent::stripEmDashes(c.reply));   // as the transcript keeps it
            EXPECT_TRUE(pane.idle());
            EXPECT_EQ(session.processor.legacyPromptHits.load(), hitsBefore);
        }
        else
        {
            // When a request is sent, the question is the last message, and the inputs stay
            // disabled until the answer arrives.
            EXPECT_EQ(messages.back(), std::make_pair(juce::String(c.question), true));
            EXPECT_TRUE(pane->requestInFlight);
            EXPECT_FALSE(pane->analyzeButton.isEnabled() || pane->inputBox.isEnabled());
            // ASSERT ends this case if the answer never arrives, so the checks that follow never
            // read a missing reply.
            ASSERT_TRUE(pane.waitUntilIdle());
            EXPECT_TRUE(pane.idle()) << "Send and the input work again after the answer";
            EXPECT_TRUE(pane.lastMessage().startsWith("OFFLINE ANSWER")) << pane.lastMessage();
            EXPECT_EQ(session.processor.legacyPromptHits.load(), hitsBefore + 1);
        }
        EXPECT_EQ(standIn.count(), sentBefore + (c.kind != nullptr ? 1 : 0));
        // The header and body checks run only when the one request really arrived, so a missing
        // request is reported once above rather than read out of range.
        if (c.kind != nullptr && standIn.count() == sentBefore + 1)
        {
            EXPECT_EQ(standIn.header(sentBefore, "X-NEMRO-Kind"), c.kind);
            const auto body = standIn.body(sentBefore);
            // The envelope check applies only when present, but the question must always appear in
            // the content of the last message.
            if (body.contains("nemro"))   // some follow-ups carry no envelope
            {
                EXPECT_EQ(body["nemro"]["kind"], c.kind);
            }
            EXPECT_NE(body["messages"].back()["content"].get<std::string>().find(c.question), std::string::npos);
        }
        juce::StringArray dismissed;
        {
            // dismissedAdvice is copied under genreLock and compared after the lock is released.
            const juce::ScopedLock sl(session.processor.genreLock);
            dismissed = session.processor.dismissedAdvice;
        }
        if (c.dismissed != nullptr)
            EXPECT_EQ(dismissed, juce::StringArray(c.dismissed));
        else
            EXPECT_TRUE(dismissed.isEmpty()) << dismissed.joinIntoString(", ");
    }
}

TEST(TypedQuestion, AReferenceNoteAndAQuestionWhileACaptureIsArmed)
{
    ScopedLegacyRequests legacy;
    ScopedTestHome home;
    StandIn standIn;
    Session session;
    session.putBand();
    session.loadReferences(2);
    ClockedPane pane(session.processor);

    // The answer to "What do you like about Ref 2?" becomes that reference's note, then goes on as
    // a question.
    pane->setContext(ChatComponent::FullMix, -1);
    // Slot 1 is Ref 2; after this call the next typed question is taken as that reference's note.
    pane->notifyRefLoaded(1, "club_master.wav");
    pane->sendUserQuestion("  the punch of its low end  ");
    {
        const juce::ScopedLock sl(session.processor.refStemLock);
        // The note is stored trimmed of its surrounding spaces.
        EXPECT_EQ(session.processor.references[1].note, "the punch of its low end");
    }
    // Taking the note clears the awaiting slot to -1 and restores the input's placeholder; the
    // text then continues as a question, whose request is waited for below.
    EXPECT_EQ(pane->awaitingRefNoteSlot, -1);
    EXPECT_EQ(pane->inputBox.getTextToShowWhenEmpty(), "Ask NEMRO anything about your mix...");
    ASSERT_TRUE(pane.waitUntilIdle());

    // A question while a capture is armed: its answer leaves the capture armed and ticking.
    pane->setContext(ChatComponent::Mastering, -1);
    // With playback stopped, runAnalysis arms the capture instead of starting it.
    session.processor.isPlaying.store(false);
    pane->runAnalysis();
    ASSERT_TRUE(pane->armed);
    pane->sendUserQuestion("is the limiter working hard");
    ASSERT_TRUE(pane.waitUntilIdle());
    EXPECT_TRUE(pane->armed);
    EXPECT_TRUE(pane->isTimerRunning());
    // While the capture is armed the button reads "* Analyze", and every control is enabled again
    // after the answer.
    EXPECT_EQ(pane->analyzeButton.getButtonText(), "* Analyze");
    EXPECT_TRUE(pane->analyzeButton.isEnabled() && pane->sendButton.isEnabled() && pane->inputBox.isEnabled());
    session.processor.isPlaying.store(true);
    // Once playback starts, a single tick turns the armed capture into a running one.
    pane.tick();
    EXPECT_TRUE(pane->capturing);
}

// Members are built in order, so the legacy requests and the test home exist before the session
// and the pane.
struct Replies : ::testing::Test
{
    ScopedLegacyRequests legacy;
    ScopedTestHome home;
    Session session;
    ClockedPane pane { session.processor };
};

TEST_F(Replies, AChannelAnswerIsCleanedFiledRatedAndABeginnerGetsTheBandLine)
{
    pane->setContext(ChatComponent::Stem, 0);
    // The existing "kick" section, lowercase and with index -1, is expected to be replaced by the
    // new Kick answer, which is filed after Bass; Bass keeps its text.
    pane->channelSections = { { "kick", "an older answer", -1 }, { "Bass", "bass answer", 1 } };
    pane->pendingChannelName = "Kick";
    pane->pendingChannelIndex = 0;
    // The band-levels chip matches the pending channel index 0, and the Beginner band line is
    // expected in the filed answer.
    pane->bandLevelsChip = 0;
    pane->bandLevelsAvg = { -16.2f, -19.0f, -27.8f, -28.1f, -31.9f, -35.0f, -39.6f };
    // Peak copies average, so each band reads as, for example, "avg -16.2, peak -16.2 dBFS".
    pane->bandLevelsPeak = pane->bandLevelsAvg;
    pane->requestInFlight = pane->captureSending = true;
    pane->capturePeak = -2.0f;
    // The record id on the request thread is expected to become lastRecordId once the answer is
    // filed.
    pane->apiThread->recordId = "rec_42";
    setPreference("debug_dump", true);

    // The "##" heading and "**" markup are removed and the em dash becomes "--". The band-levels
    // line is placed after "Spectral balance:", as the cleaned string shows.
    pane->onAPIResponse(true, juce::String::fromUTF8("## KICK\n**Spectral balance:**\nThe sub \xE2\x80\x94 strong."));
    const juce::String cleaned = "KICK\nSpectral balance:\nBand levels: Sub: avg -16.2, peak -16.2 dBFS; Mud: avg -19.0, "
                                 "peak -19.0 dBFS; Box: avg -27.8, peak -27.8 dBFS; Mid: avg -28.1, peak -28.1 dBFS; "
                                 "Presence: avg -31.9, peak -31.9 dBFS; Harsh: avg -35.0, peak -35.0 dBFS; Air: avg "
                                 "-39.6, peak -39.6 dBFS.\nThe sub -- strong.";
    ASSERT_EQ(pane->channelSections.size(), 2u);
    EXPECT_EQ(pane->channelSections[0].text, "bass answer");
    EXPECT_EQ(pane->channelSections[1].name, "Kick");
    EXPECT_EQ(pane->channelSections[1].text, cleaned);
    EXPECT_EQ(pane->channelSections[1].index, 0);
    EXPECT_EQ(pane->pendingChannelName, "");
    EXPECT_EQ(pane->pendingChannelIndex, -1);
    EXPECT_EQ(pane->lastRecordId, "rec_42");
    EXPECT_TRUE(pane->ratingYesButton.isVisible() && pane->ratingLabel.isVisible());
    EXPECT_TRUE(pane.idle());
    const auto messages = pane->transcript.getMessageList();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].first.contains("Band levels: Sub: avg -16.2")) << messages[0].first;
    // A second assistant message, the gain-staging guidance, follows the filed answer.
    EXPECT_TRUE(messages[1].first.startsWith("Gain staging (practice guidance")) << messages[1].first;
    // With "debug_dump" the raw and the cleaned answer go to last_response.txt, CR LF line ends.
    const juce::File dump = nemro::reader::userNemroFolder().getChildFile("last_response.txt");
    const juce::String written = dump.loadFileAsString();
    EXPECT_TRUE(written.startsWith("=== RAW ===\r\n## KICK\r\n**Spectral balance:**\r\n")) << written;
    EXPECT_TRUE(written.contains("\r\n=== CLEANED ===\r\nKICK\r\nSpectral balance:\r\nBand levels: Sub")) << written;

    // A failed request: its sentence as it came, the row hidden, nothing filed, no note.
    pane->pendingChannelName = "Bass";
    pane->pendingChannelIndex = 1;
    pane->allChannelsPending = true;
    pane->gainNotes = {};
    pane->requestInFlight = true;
    const auto sectionsBefore = pane->channelSections.size();
    // A failed request is shown exactly as received, markdown included; it is not filed and leaves
    // no rating row.
    pane->onAPIResponse(false, "API error (500). **Try** again.");
    EXPECT_EQ(pane.lastMessage(), "API error (500). **Try** again.");
    EXPECT_EQ(pane->transcript.getNumMessages(), 3);
    EXPECT_EQ(pane->lastRecordId, "");
    EXPECT_FALSE(pane->ratingYesButton.isVisible() || pane->ratingLabel.isVisible());
    EXPECT_EQ(pane->channelSections.size(), sectionsBefore);
    EXPECT_EQ(pane->channelSections[0].text, "bass answer");
    EXPECT_FALSE(pane->allChannelsPending);
    EXPECT_EQ(pane->pendingChannelName, "");
    EXPECT_TRUE(pane.idle());
    // The dump is unchanged, because only a successful answer is written to it.
    EXPECT_EQ(dump.loadFileAsString(), written) << "an error is not written as an answer";

    // A reply to an evidence-path request takes its own branch; with no product engine to bind
    // it, it is never filed.
    pane->v2RequestPending = true;
    pane->requestInFlight = true;
    pane->pendingChannelName = "Bass";
    pane->onAPIResponse(true, "An answer about the bass.");
    EXPECT_FALSE(pane->v2RequestPending);
    EXPECT_EQ(pane.lastMessage(), "NEMRO received a response it could not bind to a subject, so it was not filed. "
                                  "Please re-run the analysis.");
    EXPECT_EQ(pane->channelSections[0].text, "bass answer");
    EXPECT_EQ(pane->lastRecordId, "");
    EXPECT_TRUE(pane.idle());
}

TEST_F(Replies, AnAllChannelsAnswerIsCutIntoSectionsAndMarksTheTabs)
{
    session.putBand();
    pane->setContext(ChatComponent::FullMix, -1);
    pane->allChannelsPending = true;
    // "Ch 5" appears in the answer only as a heading followed by a blank line, so it gets no
    // section and only two are filed.
    pane->allChannelsNames = { "Kick", "Bass", "Ch 5" };
    pane->allChannelsFullMixFlag = true;
    int stems = 0;
    std::vector<bool> fullMix;
    pane->onStemsResult = [&] { ++stems; };
    pane->onFullMixResult = [&](bool clean) { fullMix.push_back(clean); };
    pane->requestInFlight = true;

    // Text before the first heading ("Overall fine.") goes to no section. Headings are matched
    // regardless of case, with a trailing colon or bold markup.
    pane->onAPIResponse(true, "Overall fine.\n\nKICK:\nPunchy.\n\n**Bass**\nMuddy at 200 Hz.\nch 5\n  \n");
    ASSERT_EQ(pane->channelSections.size(), 2u);
    EXPECT_EQ(pane->channelSections[0].name, "Kick");
    EXPECT_EQ(pane->channelSections[0].text, "Punchy.");
    EXPECT_EQ(pane->channelSections[0].index, 0);
    EXPECT_EQ(pane->channelSections[1].name, "Bass");
    EXPECT_EQ(pane->channelSections[1].index, 1);
    // The full answer is kept with the bold markup removed and the trailing blank line trimmed.
    EXPECT_EQ(pane->lastFullMixAnswer, "Overall fine.\n\nKICK:\nPunchy.\n\nBass\nMuddy at 200 Hz.\nch 5");
    EXPECT_EQ(stems, 1);
    // onFullMixResult fires once, with true, because allChannelsFullMixFlag was set.
    EXPECT_EQ(fullMix, std::vector<bool> { true });
    EXPECT_FALSE(pane->allChannelsPending);
    EXPECT_EQ(pane.lastMessage(), pane->lastFullMixAnswer);
    EXPECT_TRUE(pane.idle());

    // Asked from another context: the pane goes to Full Mix, the answer is not the Full Mix answer.
    pane->setContext(ChatComponent::Mastering, -1);
    pane->allChannelsPending = true;
    pane->onAPIResponse(true, "Kick\nStill punchy.");
    EXPECT_EQ(pane->currentContext, ChatComponent::FullMix);
    EXPECT_EQ(pane->lastFullMixAnswer, "Overall fine.\n\nKICK:\nPunchy.\n\nBass\nMuddy at 200 Hz.\nch 5");
    ASSERT_EQ(pane->channelSections.size(), 1u);
    EXPECT_EQ(pane->channelSections[0].text, "Still punchy.");
    EXPECT_EQ(fullMix.size(), 1u);
    EXPECT_EQ(stems, 2);

    // A Mastering answer is kept for the next mastering request.
    pane->setContext(ChatComponent::Mastering, -1);
    // A Mastering answer has its "#" heading stripped and is kept in lastMasteringAnswer.
    pane->onAPIResponse(true, "# Master\nToo loud.");
    EXPECT_EQ(pane->lastMasteringAnswer, "Master\nToo loud.");
}

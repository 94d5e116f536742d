// The legacy requests as the advice-service stand-in receives them when the pane sends them
// (no product engine): per request kind the body is the reviewed golden text of the same
// session (tests/chat/golden/legacy_*), so the pane hands the builders its state unchanged;
// the headers carry the kind and context; and the early exits of the senders (no signal,
// no key, a near-silent master) answer in the chat and leave the pane Idle with nothing sent.

#include "chat/text/RequestBody.h"
#include "tests/chat/CaptureSupport.h"
#include "tests/chat/legacy/LegacySession.h"
#include "tests/chat/text/GoldenText.h"

#include <gtest/gtest.h>

using namespace nemro::chat::test;
using nemro::legacy_test::Session;

namespace
{
struct LegacySenders : ::testing::Test
{
    ScopedLegacyRequests legacy;
    ScopedTestHome home;
    StandIn standIn;
    Session session;
    // The pane takes session.processor, so session must stay declared above pane. Otherwise the
    // pane would receive a processor that is not yet constructed.
    ClockedPane pane { session.processor };
    NemroAudioProcessor& processor = session.processor;

    // The session's transcript and analysis start in the pane's current context, as the
    // golden bodies were built with them.
    void useSessionTranscript()
    {
        pane->transcript.setMessageList(session.panel.transcript);
        // Keeps the pane's message count in step with the list just installed. Without it the
        // count would still describe whatever the pane held before.
        pane->messageCount = static_cast<int>(session.panel.transcript.size());
        pane->analysisStart = session.panel.analysisStart;
    }

    // Waits for the answer to the request just sent and returns its body as received.
    std::string sent()
    {
        // These are EXPECT rather than ASSERT checks, so a timeout is reported and the test still
        // goes on to compare the body.
        EXPECT_TRUE(pane.waitUntilIdle());
        EXPECT_TRUE(pane.idle());
        return standIn.count() == 0 ? std::string() : standIn.bodyText(standIn.count() - 1);
    }

    // Reads the header of the most recent request, so call it only after sent() has shown that at
    // least one request arrived.
    std::string lastHeader(const char* name) const { return standIn.header(standIn.count() - 1, name); }
};
} // namespace

TEST_F(LegacySenders, ChannelAnalyzeFirstAndSecondWithItsDelta)
{
    session.putBand();
    session.rememberKickHistory();
    pane->setContext(ChatComponent::Stem, 0);
    useSessionTranscript();
    // The counter is read before the query, so the check below proves that exactly one prompt hit
    // came from this channel query.
    const int hits = processor.legacyPromptHits.load();
    pane->queryChannel(0, "Tech House");
    // The pending name and band levels are already set when queryChannel returns, before sent()
    // waits for the answer.
    EXPECT_EQ(pane->pendingChannelName, "Kick");
    EXPECT_EQ(pane->bandLevelsChip, 0);
    EXPECT_EQ(pane->bandLevelsAvg[0], nemro::legacy_test::kick().bandDb[0]);
    nemro::test::expectGolden("legacy_channel_analyze_first.json", sent());
    EXPECT_EQ(lastHeader("X-NEMRO-Kind"), "analyze");
    EXPECT_EQ(lastHeader("X-NEMRO-Context"), "stem");
    // One channel query adds one to legacyPromptHits.
    EXPECT_EQ(processor.legacyPromptHits.load(), hits + 1);
    // The answer replaced the placeholder section of the channel.
    ASSERT_EQ(pane->channelSections.size(), 1u);
    EXPECT_EQ(pane->channelSections[0].index, 0);
    EXPECT_TRUE(pane->channelSections[0].text.startsWith("OFFLINE ANSWER"));
    // Once the answer is filed, live follow for channel 0 is off.
    EXPECT_FALSE(pane->liveFollow[0]);

    // Reader 0 now carries the louder kick, so the second body differs from the first and is
    // checked against its own golden.
    session.putReader(0, "Kick", nemro::legacy_test::louderKick());
    // The first exchange changed the pane's conversation state, so the session transcript is
    // reinstalled to match what the second golden was built from.
    useSessionTranscript();
    pane->queryChannel(0, "Tech House");
    nemro::test::expectGolden("legacy_channel_analyze_second.json", sent());
}

TEST_F(LegacySenders, MasteringAnalyzeFirstAndSecond)
{
    session.putBand();
    session.freezeMaster(nemro::legacy_test::capturedMaster());
    std::vector<bool> marks;
    // Collects the clean flag of each mastering answer in order. The two queries below must give
    // false, then true.
    pane->onMasteringResult = [&marks](bool clean) { marks.push_back(clean); };
    pane->setContext(ChatComponent::Mastering, -1);
    useSessionTranscript();
    const juce::String mix = nemro::legacy_test::kStemsMixText;
    pane->queryMastering(mix, "Tech House");
    nemro::test::expectGolden("legacy_mastering_analyze_first.json", sent());
    EXPECT_EQ(lastHeader("X-NEMRO-Context"), "mastering");
    {
        // baselineMaster is read under genreLock, the lock this test takes around it.
        const juce::ScopedLock sl(processor.genreLock);
        EXPECT_TRUE(processor.baselineMaster.isNotEmpty()) << "the first mastering request's summary is the baseline";
    }

    session.freezeMaster(nemro::legacy_test::masterAfterLimiterChange());
    // Stands in the earlier mastering answer, because the second golden body was built with it
    // present.
    pane->lastMasteringAnswer = nemro::legacy_test::kLastMasteringAnswer;
    useSessionTranscript();
    pane->queryMastering(mix, "Tech House");
    nemro::test::expectGolden("legacy_mastering_analyze_second.json", sent());
    EXPECT_EQ(marks, (std::vector<bool> { false, true }));
}

TEST_F(LegacySenders, AllChannelsAnalyzeFirstAndSecondAndTheMasterFallback)
{
    // No Reader: the fallback's message, then its request of the master bus.
    pane->setContext(ChatComponent::FullMix, -1);
    useSessionTranscript();
    pane->currentGenre = "Tech House";
    pane->fireAllChannelsAnalysis();
    const auto messages = pane->transcript.getMessageList();
    // The fallback's chat message comes first and ends in a blank line.
    EXPECT_TRUE(messages.back().first.startsWith("No active Reader channels detected. Analyzing master bus.\n\n"));
    nemro::test::expectGolden("legacy_master_fallback.json", sent());
    EXPECT_EQ(lastHeader("X-NEMRO-Kind"), "master_fallback");

    // From here the band gives four Reader channels, the names checked below.
    session.putBand();
    useSessionTranscript();
    pane->fireAllChannelsAnalysis();
    EXPECT_TRUE(pane->allChannelsPending);
    EXPECT_EQ(pane->allChannelsNames, (std::vector<juce::String> { "Kick", "Bass", "Lead Vox", "Ch 5" }));
    EXPECT_FALSE(pane->allChannelsFullMixFlag);
    nemro::test::expectGolden("legacy_all_channels_analyze_first.json", sent());
    EXPECT_EQ(lastHeader("X-NEMRO-Kind"), "analyze");
    EXPECT_EQ(lastHeader("X-NEMRO-Context"), "full_mix");
    {
        // hasFullMixSnapshot is read under snapshotLock.
        const juce::ScopedLock sl(processor.snapshotLock);
        EXPECT_TRUE(processor.hasFullMixSnapshot);
    }
    // There is one analysis snapshot per channel name, four in all.
    EXPECT_EQ(pane->allChannelsAnalysisSnapshots.size(), 4u);

    session.putReader(1, "Bass", nemro::legacy_test::cutBass());
    pane->lastFullMixAnswer = nemro::legacy_test::kLastFullMixAnswer;
    useSessionTranscript();
    pane->fireAllChannelsAnalysis();
    nemro::test::expectGolden("legacy_all_channels_analyze_second.json", sent());
}

TEST_F(LegacySenders, ReferenceComparisonQuestion)
{
    // With two references loaded, a plain question in the FullMix context goes out with the kind
    // refcompare.
    session.loadReferences(2);
    pane->setContext(ChatComponent::FullMix, -1);
    useSessionTranscript();
    pane->sendUserQuestion("How do they compare?");
    nemro::test::expectGolden("legacy_refcompare.json", sent());
    EXPECT_EQ(lastHeader("X-NEMRO-Kind"), "refcompare");
}

TEST_F(LegacySenders, EarlyExitsAnswerInTheChatAndSendNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(LegacySenders&)> run;
        const char* message;
    };
    // The cases run in order and share state. The second clears the key, the third depends on it
    // still being cleared, and the fourth sets a key again so the near-silence check is reached.
    const Case cases[] = {
        { "a channel without a Reader",
          [](LegacySenders& t) { t.pane->queryChannel(6, "Tech House"); },
          "No live signal on this channel yet. Start playback so the NEMRO Reader on that track has audio to "
          "analyse, then try again." },
        { "a channel without a key",
          [](LegacySenders& t) {
              t.pane->keyStore.setKey({});
              t.pane->queryChannel(0, "Tech House");
          },
          "API key not set. Add your OpenAI key in settings." },
        { "the master without a key",
          [](LegacySenders& t) { t.pane->queryMastering("No stems loaded.", "Tech House"); },
          "API key not found. Please save your OpenAI API key first." },
        { "a near-silent master",
          [](LegacySenders& t) {
              t.pane->keyStore.setKey("sk-test-key-0001");
              auto quiet = nemro::prompt_fixture::master();
              // At -58 LUFS, both integrated and momentary, the master reads as near-silence.
              quiet.lufsIntegrated = quiet.lufsMomentary = -58.0f;
              // The snapshot is written under snapshotLock and marked present, so queryMastering
              // reaches the loudness check and does not stop for a missing snapshot.
              const juce::ScopedLock sl(t.processor.snapshotLock);
              t.processor.masterSnapshot = quiet;
              t.processor.hasMasterSnapshot = true;
              t.pane->queryMastering("No stems loaded.", "Tech House");
          },
          "The master bus snapshot reads near-silence. Play the full track from start to finish, then click Analyze "
          "when the song ends. The mastering analysis needs an actual playthrough to produce reliable measurements." },
    };
    session.putBand();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case begins from a pane that looks busy, with the request flags set and the button
        // and input disabled. The idle check afterwards therefore shows the early exit itself
        // restored the Idle state.
        pane->requestInFlight = pane->captureSending = true;
        pane->analyzeButton.setButtonText("Asking...");
        pane->analyzeButton.setEnabled(false);
        pane->inputBox.setEnabled(false);
        c.run(*this);
        // Runs posted work so that the chat message has landed.
        pump(50);
        // The expected text goes through stripEmDashes first, since that is how the pane's last
        // message is compared.
        EXPECT_EQ(pane.lastMessage(), ChatHistoryComponent::stripEmDashes(c.message));
        EXPECT_TRUE(pane.idle());
        EXPECT_EQ(pane->pendingChannelName, "");
    }
    // None of the four exits sent a request.
    EXPECT_EQ(standIn.count(), 0u);
}

TEST_F(LegacySenders, FollowUpsPerContext)
{
    session.putBand();
    session.loadReferences(1);
    pane->setContext(ChatComponent::Stem, 0);
    useSessionTranscript();
    // Gives the follow-up the channel's earlier answer section and its snapshot, which the channel
    // golden was built with.
    pane->channelSections = { { "Kick", "[Kick: Problem] Sub sits under the bass.\n- Raise the kick 1.5 dB.", 0 } };
    pane->chipAnalysisSnapshots[0] = processor.getReaderSnapshot(0);
    pane->sendUserQuestion("Is the kick punchy enough now?");
    nemro::test::expectGolden("legacy_followup_channel.json", sent());
    EXPECT_EQ(lastHeader("X-NEMRO-Kind"), "followup");

    {
        // Both snapshots and committedLra are set once before the loop, so every context's
        // follow-up finds the same measurements.
        const juce::ScopedLock sl(processor.snapshotLock);
        processor.fullMixSnapshot = nemro::prompt_fixture::master();
        processor.hasFullMixSnapshot = true;
        processor.masterSnapshot = nemro::prompt_fixture::master();
        processor.hasMasterSnapshot = true;
    }
    processor.committedLra.store(4.6f);
    struct Case
    {
        ChatComponent::ChatContext context;
        const char* question;
        const char* golden;
        const char* wireContext;
    };
    const Case cases[] = {
        { ChatComponent::FullMix, "Is the low end too heavy?", "legacy_followup_full_mix.json", "full_mix" },
        { ChatComponent::Mastering, "Is the limiter ceiling right?", "legacy_followup_mastering.json", "mastering" },
        { ChatComponent::Spectrum, "Where do the kick and bass fight?", "legacy_followup_spectrum.json", "spectrum" },
        { ChatComponent::StemsOverview, "Which stem needs work first?", "legacy_followup_stems_overview.json",
          "stems_overview" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.golden);
        pane->setContext(c.context, -1);
        useSessionTranscript();
        // The golden bodies were built before any answer of this session was filed.
        pane->lastFullMixAnswer = pane->lastMasteringAnswer = {};
        pane->sendUserQuestion(c.question);
        nemro::test::expectGolden(c.golden, sent());
        // Only the FullMix context fills lastFullMixAnswer after its answer.
        EXPECT_EQ(pane->lastFullMixAnswer.isNotEmpty(), c.context == ChatComponent::FullMix);
        EXPECT_EQ(lastHeader("X-NEMRO-Kind"), "followup");
        EXPECT_EQ(lastHeader("X-NEMRO-Context"), c.wireContext);
    }
}

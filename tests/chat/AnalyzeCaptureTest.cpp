// The Analyze capture of the pane over a processor whose Reader slots are written straight
// into its segment (tests/chat/legacy/LegacySession.h), on a capture clock the test moves:
// arming and disarming, the refusals before a capture, the end rules (the 15 s window back in
// the armed context; for the master bus not before 5 s, then 2 s of silence under -60 dBFS,
// 300 ms of stopped transport, or a second press), the refusals of a capture that heard
// nothing, the peak the gain-staging note reads, and a capture that could not restart the
// Readers. Requests go to the advice-service stand-in.

#include "chat/text/CaptureTexts.h"
#include "tests/chat/CaptureSupport.h"
#include "tests/chat/legacy/LegacySession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace nemro::chat::test;
using nemro::legacy_test::Session;

namespace
{
juce::StringArray offeredNotices(const ChatComponent& pane)
{
    juce::StringArray keys;
    if (pane.noticeOverlay.key.isNotEmpty())
        keys.add(pane.noticeOverlay.key);
    for (const auto& queued : pane.noticeOverlay.queue)
        keys.add(queued.key);
    return keys;
}

struct Capture : ::testing::Test
{
    ScopedLegacyRequests legacy;   // the requests a finished capture leads to are the legacy ones
    ScopedTestHome home;
    Session session;
    StandIn standIn;
    ClockedPane pane { session.processor };
    NemroAudioProcessor& processor = session.processor;

    // Arms in `context`, then starts playback: the next tick starts the capture.
    void armAndPlay(ChatComponent::ChatContext context, int chip = -1)
    {
        pane->setContext(context, chip);
        processor.isPlaying.store(false);
        pane->runAnalysis();
        ASSERT_TRUE(pane->armed);
        pane.tick();
        ASSERT_TRUE(pane->armed) << "nothing starts before playback";
        processor.isPlaying.store(true);
        pane.tick();
        ASSERT_TRUE(pane->capturing);
    }

    // Ticks until the capture ends (at most `limitMs`); returns the elapsed ms at its end.
    int runUntilEnded(int limitMs, const std::function<void(int)>& beforeTick = {})
    {
        for (int elapsed = 30; elapsed <= limitMs; elapsed += 30)
        {
            if (beforeTick)
                beforeTick(elapsed);
            if (pane->capturing)
                pane.tick();
            if (!pane->capturing)
                return elapsed;
        }
        return -1;
    }
};
} // namespace

TEST_F(Capture, ArmsDisarmsAndRefusesBeforeAnyCapture)
{
    // Full Mix without a Reader: the exact refusal, nothing armed, no new capture.
    pane->setContext(ChatComponent::FullMix, -1);
    const auto generation = processor.captureGeneration.load();
    pane->runAnalysis();
    EXPECT_EQ(pane.lastMessage(), nemro::chat::kFullMixNeedsReaders);
    EXPECT_FALSE(pane->armed || pane->isTimerRunning());
    EXPECT_EQ(processor.captureGeneration.load(), generation);
    EXPECT_FALSE(offeredNotices(*pane).contains("taste_reminder")) << "no reminder for a refused Analyze";

    // The stems overview lists the live Readers and never arms.
    pane->setContext(ChatComponent::StemsOverview, -1);
    pane->runAnalysis();
    EXPECT_EQ(pane.lastMessage(),
              "No active Reader channels found. Place NEMRO Reader on each channel strip first, then click Analyze.");
    session.putBand();
    pane->runAnalysis();
    EXPECT_EQ(pane.lastMessage(), "Select your channel (Kick, Bass, Lead Vox, Ch 5), then click Analyze.");
    EXPECT_FALSE(pane->armed);

    // Mastering arms: a new capture, the editor's tick counters zeroed, the play notice.
    pane->setContext(ChatComponent::Mastering, -1);
    processor.uiTickCount = 9;
    processor.uiTickMaxMs = 4.0;
    processor.uiLastTickMs = 77;
    pane->runAnalysis();
    EXPECT_TRUE(pane->armed);
    EXPECT_TRUE(pane->isTimerRunning());
    EXPECT_EQ(pane->analyzeButton.getButtonText(), "* Analyze");
    EXPECT_EQ(processor.captureGeneration.load(), generation + 1);
    EXPECT_EQ(processor.uiTickCount, 0);
    EXPECT_EQ(processor.uiTickMaxMs, 0.0);
    EXPECT_EQ(processor.uiLastTickMs, 0u);
    EXPECT_TRUE(offeredNotices(*pane).contains("taste_reminder"));
    EXPECT_TRUE(offeredNotices(*pane).contains("play_mastering"));
    EXPECT_EQ(pane->pendingContext, ChatComponent::Mastering);

    // A second press before playback disarms, and the play card goes with the capture.
    pane->runAnalysis();
    EXPECT_TRUE(pane.idle());
    EXPECT_TRUE(offeredNotices(*pane).contains("taste_reminder"));
    EXPECT_FALSE(offeredNotices(*pane).contains("play_mastering"));

    // While a request runs a press changes nothing.
    pane->requestInFlight = true;
    pane->runAnalysis();
    EXPECT_FALSE(pane->armed);
    pane->requestInFlight = false;
}

// An Analyze pressed or played while the spectrum view is open is judged in its own context:
// the tab's at the press, the armed one at playback; and its pictures name its genre at once.
TEST_F(Capture, TheAnalyzesOwnContextDecidesNotTheViewOpenAtThePressOrAtPlayback)
{
    // Full Mix with no Reader, pressed from the spectrum view: refused at the press.
    pane->setContext(ChatComponent::FullMix, -1);
    pane->setContext(ChatComponent::Spectrum, -1);
    pane->runAnalysis();
    EXPECT_EQ(pane.lastMessage(), nemro::chat::kFullMixNeedsReaders);
    EXPECT_FALSE(pane->armed);
    EXPECT_EQ(pane->currentContext, ChatComponent::FullMix);

    // Mastering armed, playback started with the spectrum view open: a song-end capture.
    processor.setGenre("Techno");
    pane->setContext(ChatComponent::Mastering, -1);
    processor.isPlaying.store(false);
    pane->runAnalysis();
    ASSERT_TRUE(pane->armed);
    EXPECT_EQ(pane->currentGenre, "Techno");
    pane->setContext(ChatComponent::Spectrum, -1);
    processor.isPlaying.store(true);
    pane.tick();
    ASSERT_TRUE(pane->capturing);
    EXPECT_TRUE(pane->masteringMode);
    EXPECT_FALSE(offeredNotices(*pane).contains("play_mastering")) << "playback started: its card is gone";
    const int endedAt = runUntilEnded(20000, [&](int) { processor.meterSamplePeakDb.store(-75.0f); });
    EXPECT_EQ(endedAt, 7020);
    EXPECT_EQ(pane->masteringTrigger, "silence_gate");
    ASSERT_TRUE(pane.waitUntilIdle());
}

TEST_F(Capture, MasteringEndsOnlyAfterFiveSecondsBySilenceStopOrASecondPress)
{
    struct Case
    {
        const char* name;
        int silentFrom;     // ms into the capture; -1: never
        int loudTickAt;     // one tick at exactly -60 dBFS; -1: none
        int stoppedFrom;    // -1: never
        int pressAt;        // -1: never
        const char* trigger;
        int endsAt;
    };
    const Case cases[] = {
        { "silent from the start", 0, -1, -1, -1, "silence_gate", 7020 },      // silence counts from 5010
        { "silent from 6 s", 6000, -1, -1, -1, "silence_gate", 8000 + 10 },
        { "-60 dBFS exactly resets", 6000, 7980, -1, -1, "silence_gate", 10020 },
        { "stopped at 4 s", -1, -1, 4000, -1, "transport_stop", 5310 },
        { "stopped at 7 s", -1, -1, 7000, -1, "transport_stop", 7320 },   // counted from the tick at 7020
        { "second press at 3 s", -1, -1, -1, 3000, "manual", 3000 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        armAndPlay(ChatComponent::Mastering);
        const int endedAt = runUntilEnded(20000, [&](int elapsed) {
            const bool silent = c.silentFrom >= 0 && elapsed >= c.silentFrom && elapsed != c.loudTickAt;
            processor.meterSamplePeakDb.store(elapsed == c.loudTickAt ? -60.0f : silent ? -75.0f : -12.0f);
            processor.isPlaying.store(!(c.stoppedFrom >= 0 && elapsed >= c.stoppedFrom));
            if (elapsed == c.pressAt)
                pane->runAnalysis();
        });
        EXPECT_EQ(endedAt, c.endsAt);
        EXPECT_EQ(pane->masteringTrigger, c.trigger);
        EXPECT_TRUE(pane->captureSending || pane->requestInFlight);
        EXPECT_EQ(pane->analyzeButton.getButtonText(), "Asking...");
        EXPECT_FALSE(pane->inputBox.isEnabled());
        ASSERT_TRUE(pane.waitUntilIdle());
        EXPECT_TRUE(pane.idle());
    }
    // Each ended capture asked once, as a Mastering Analyze.
    ASSERT_EQ(standIn.count(), std::size(cases));
    for (std::size_t i = 0; i < standIn.count(); ++i)
    {
        EXPECT_EQ(standIn.header(i, "X-NEMRO-Kind"), "analyze");
        EXPECT_EQ(standIn.header(i, "X-NEMRO-Context"), "mastering");
    }
}

TEST_F(Capture, ChannelWindowEndsAtFifteenSecondsBackInTheArmedContext)
{
    armAndPlay(ChatComponent::Stem, 2);
    const int endedAt = runUntilEnded(20000, [&](int elapsed) {
        if (elapsed == 3000)
            pane->setContext(ChatComponent::Spectrum, -1);   // a look at the spectrum: the capture goes on
    });
    EXPECT_EQ(endedAt, 15000);
    EXPECT_EQ(pane->masteringTrigger, "fixed_window");
    EXPECT_EQ(pane->recordingMs, 15000);
    EXPECT_EQ(pane->recordingTicks, 500);
    EXPECT_EQ(pane->worstTickGapMs, 30);
    EXPECT_EQ(pane->currentContext, ChatComponent::Stem);
    EXPECT_EQ(pane->currentChip, 2);
    // No Reader on that channel: the channel's refusal, and Idle.
    EXPECT_EQ(pane.lastMessage(), "No live signal on this channel yet. Start playback so the NEMRO Reader on that "
                                  "track has audio to analyse, then try again.");
    EXPECT_TRUE(pane.idle());
    EXPECT_EQ(standIn.count(), 0u);

    // A second press while capturing drops a channel capture: nothing is sent.
    armAndPlay(ChatComponent::Stem, 2);
    pane.tick();
    pane->runAnalysis();
    EXPECT_FALSE(pane->capturing);
    EXPECT_EQ(pane->analyzeButton.getButtonText(), "Analyze");
    pane.tick();
    EXPECT_TRUE(pane.idle());
    EXPECT_EQ(standIn.count(), 0u);
}

TEST_F(Capture, SilentCapturesAreRefusedAndLeaveThePaneIdle)
{
    // Mastering ended by hand on a master below -60 LUFS, never frozen during the capture.
    auto quiet = nemro::prompt_fixture::master();
    quiet.lufsIntegrated = -64.0f;
    session.publishMaster(quiet);
    armAndPlay(ChatComponent::Mastering);
    pane.tick();
    pane->runAnalysis();
    EXPECT_EQ(pane->masteringTrigger, "manual");
    EXPECT_EQ(pane.lastMessage(), nemro::chat::kMasteringNoSignal);
    EXPECT_TRUE(pane.idle());
    EXPECT_FALSE(pane->contextAnalysed);

    // Full Mix whose Readers neither accumulated audio nor play above -60.
    auto silent = nemro::legacy_test::kick();
    silent.secondsAccumulated = 0.0f;
    silent.integratedLufs = silent.momentaryLufs = -65.0f;
    session.putReader(0, "Kick", silent);
    armAndPlay(ChatComponent::FullMix);
    EXPECT_EQ(runUntilEnded(20000), 15000);
    EXPECT_EQ(pane.lastMessage(), nemro::chat::kFullMixNoSignal);
    EXPECT_TRUE(pane.idle());
    EXPECT_FALSE(pane->contextAnalysed);
    EXPECT_EQ(standIn.count(), 0u);

    // One Reader that accumulated audio passes the dispatch, even while it is silent now; the
    // all-channels request then finds no channel above -60 and says so, Idle again.
    silent.secondsAccumulated = 3.0f;
    session.putReader(0, "Kick", silent);
    armAndPlay(ChatComponent::FullMix);
    runUntilEnded(20000);
    EXPECT_TRUE(pane->contextAnalysed);
    EXPECT_EQ(pane.lastMessage(), "No audio signal detected on any channel.\n\nPlay your mix during the countdown, "
                                  "then click Analyze again.");
    EXPECT_TRUE(pane.idle());
    EXPECT_EQ(standIn.count(), 0u);
}

TEST_F(Capture, PeakOfLoudReadersFeedsTheGainStagingNoteAfterTheAnswer)
{
    auto loud = nemro::legacy_test::kick();
    loud.samplePeakDb = -3.5f;
    auto faint = nemro::legacy_test::fxReturn();   // under -55 LUFS: too quiet to count, however it peaks
    faint.integratedLufs = faint.momentaryLufs = -58.0f;
    faint.samplePeakDb = -1.0f;
    session.putReader(0, "Kick", loud);
    session.putReader(1, "FX", faint);
    armAndPlay(ChatComponent::FullMix);
    EXPECT_EQ(pane->capturePeak, -3.5f);
    runUntilEnded(20000);
    ASSERT_TRUE(pane.waitUntilIdle());

    ASSERT_EQ(standIn.count(), 1u);
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Kind"), "analyze");
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Context"), "full_mix");
    const auto messages = pane->transcript.getMessageList();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_TRUE(messages[messages.size() - 2].first.startsWith("OFFLINE ANSWER")) << messages[messages.size() - 2].first;
    EXPECT_TRUE(pane.lastMessage().contains("this capture peaked at ~-3.5 dBFS")) << pane.lastMessage();
    EXPECT_TRUE(pane.idle());
}

TEST_F(Capture, ACaptureThatCouldNotRestartTheReadersSaysSoAndGoesOn)
{
    session.putBand();
    ASSERT_GT(processor.countExternalReaders(), 0);   // maps the segment
    // The segment now looks writable by others: the header's generation is left alone.
    const std::string path = "/dev/shm" + session.segment.get();
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    pane->setContext(ChatComponent::FullMix, -1);
    const int misses = processor.captureBumpMisses.load();
    pane->runAnalysis();
    EXPECT_EQ(processor.captureBumpMisses.load(), misses + 1);
    EXPECT_EQ(pane.lastMessage(), nemro::chat::kReadersNotRestarted);
    EXPECT_TRUE(pane->armed);
    ::chmod(path.c_str(), 0600);

    // A capture that reached them says nothing of the kind.
    pane->runAnalysis();   // disarm
    pane->runAnalysis();
    EXPECT_EQ(processor.captureBumpMisses.load(), misses + 1);
    EXPECT_TRUE(pane->armed);
    EXPECT_EQ(pane->transcript.getNumMessages(), 1);
}

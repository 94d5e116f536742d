// The body the advice service receives for every legacy request kind, built from
// a realistic session through the processor (Reader slots in a private segment,
// the live master record, saved analyses and baselines, references) against the
// shipped genre tolerance document. Each file in tests/chat/golden/legacy_* was
// reviewed by eye once; a change to any builder shows here byte for byte.

#include "chat/text/RequestBody.h"
#include "tests/chat/legacy/LegacySession.h"
#include "tests/chat/text/GoldenText.h"
#include "tests/chat/text/TestBodyJson.h"

#include <gtest/gtest.h>

namespace
{
using namespace nemro::legacy;
using nemro::legacy_test::Session;
using nemro::test::render;

// The body passes the request thread's check before it is sent, and matches its golden text.
void expectGolden(const std::string& name, const std::string& body)
{
    EXPECT_TRUE(nemro::chat::passesPreflight(body)) << name;
    nemro::test::expectGolden(name, body);
}
using Outcome = nemro::prompt::AllChannelsRequest::Outcome;

struct LegacyGolden : ::testing::Test, Session
{
};

TEST_F(LegacyGolden, ChannelAnalyzeFirstAndSecond)
{
    putBand();
    {
        const juce::ScopedLock sl(processor.genreLock);
        processor.dismissedAdvice.add("Kick:low_end");
        processor.dismissedAdvice.add("kick:mud");
        processor.baselineStem.add("Current measurements for Kick (saved last session) ...");
    }
    const auto capture = processor.getReaderSnapshot(0);
    ASSERT_EQ(channelCaptureRefusal(capture), "");
    const auto first = channelAnalyzeRequest(processor, panel, 0, capture, "Tech House", tables);
    EXPECT_FALSE(first.hasDelta);
    expectGolden("legacy_channel_analyze_first.json", render(first.body));

    // The panel keeps the capture; the engineer lifts the kick's sub and loudness.
    panel.chipAnalysisSnapshots[0] = first.snapshot;
    auto louder = nemro::legacy_test::kick();
    louder.integratedLufs = -10.9f;
    louder.samplePeakDb = -0.4f;
    louder.bandDb[0] = -14.8f;
    louder.dynamicRangeVariance = 2.7f;
    louder.decayTimeMs = 155.0f;
    putReader(0, "Kick", louder);
    const auto second =
        channelAnalyzeRequest(processor, panel, 0, processor.getReaderSnapshot(0), "Tech House", tables);
    EXPECT_TRUE(second.hasDelta);
    EXPECT_NE(second.measurementText.indexOf("\nCHANGES SINCE LAST ANALYZE:\n"), -1);
    expectGolden("legacy_channel_analyze_second.json", render(second.body));
}

TEST_F(LegacyGolden, MasteringAnalyzeFirstAndSecond)
{
    putBand();
    auto captured = nemro::prompt_fixture::master();
    captured.truePeakDb = -0.6f;
    captured.truePeakClip = false;
    {
        const juce::ScopedLock sl(processor.snapshotLock);
        processor.masterSnapshot = captured;
        processor.hasMasterSnapshot = true;
    }
    const auto capture = masteringCapture(processor);
    ASSERT_EQ(masteringCaptureRefusal(capture), "");
    const juce::String mix = "FULL MIX ANALYSIS (2 stems)\nKick: -11.8 LUFS, peak -0.8 dBFS\nBass: -13.9 LUFS, peak "
                             "-3.1 dBFS";
    const auto first = masteringAnalyzeRequest(processor, panel, capture, mix, "Tech House", nullptr, tables);
    EXPECT_FALSE(first.clean);
    expectGolden("legacy_mastering_analyze_first.json", render(first.body));

    // The same section again after the limiter was pulled back.
    auto after = captured;
    after.lufsIntegrated = -8.4f;
    after.lufsMomentary = -6.9f;
    after.truePeakDb = -1.1f;
    after.peakDb = -1.2f;
    after.rmsDb = -10.1f;
    after.crestFactorDb = after.dynamicRangeDb = 8.2f;
    after.lra = 2.4f;
    after.fingerprint[3] += 0.6f;
    after.bandDb[1] -= 1.5f;
    panel.lastMasteringAnswer = "LOUDNESS: -7.8 LUFS integrated is hot for Tech House club play.\n- Pull the limiter "
                                "input down 1 dB.\n- Set the ceiling to -1.0 dBTP.";
    const auto second = masteringAnalyzeRequest(processor, panel, after, mix, "Tech House", &captured, tables);
    EXPECT_TRUE(second.clean);
    expectGolden("legacy_mastering_analyze_second.json", render(second.body));
}

TEST_F(LegacyGolden, AllChannelsAnalyzeFirstAndSecond)
{
    putBand();
    const auto first = allChannelsAnalyzeRequest(processor, panel, "Tech House", tables);
    ASSERT_EQ(first.outcome, Outcome::Request);
    EXPECT_EQ(first.names, (std::vector<juce::String> { "Kick", "Bass", "Lead Vox", "Ch 5" }));
    EXPECT_FALSE(first.fullMixClean) << "the bass and the FX return fail the clean-mix test";
    expectGolden("legacy_all_channels_analyze_first.json", render(first.body));

    // The next Analyze of the same panel compares with the snapshots of the first.
    panel.allChannelsAnalysisSnapshots = first.snapshots;
    panel.lastFullMixAnswer = "HIERARCHY: [Kick: -11.8 LUFS (avg-stem delta +2.3 dB)] Good.\n[Bass: Problem] Mud "
                              "builds up at 80-300 Hz.\n- Cut the bass 2 dB at 180 Hz.";
    auto cut = nemro::legacy_test::bass();
    cut.bandDb[1] = -20.6f;
    cut.bandFraction[1] = 0.36f;
    cut.integratedLufs = -14.1f;
    putReader(1, "Bass", cut);
    const auto second = allChannelsAnalyzeRequest(processor, panel, "Tech House", tables);
    expectGolden("legacy_all_channels_analyze_second.json", render(second.body));
}

TEST_F(LegacyGolden, MasterFallback)
{
    const auto r = allChannelsAnalyzeRequest(processor, panel, "Tech House", tables);
    ASSERT_EQ(r.outcome, Outcome::MasterFallback);
    EXPECT_TRUE(r.message.startsWith("No active Reader channels detected. Analyzing master bus.\n\n"));
    expectGolden("legacy_master_fallback.json", render(r.body));
}

TEST_F(LegacyGolden, FollowUps)
{
    putBand();
    loadReferences(1);
    panel.channelSections = { { "Kick", "[Kick: Problem] Sub sits under the bass.\n- Raise the kick 1.5 dB.", 0 } };
    panel.chipAnalysisSnapshots[0] = processor.getReaderSnapshot(0);
    expectGolden("legacy_followup_channel.json",
                 render(channelFollowUp(processor, panel, 0, "Is the kick punchy enough now?", tables)));

    {
        const juce::ScopedLock sl(processor.snapshotLock);
        processor.fullMixSnapshot = nemro::prompt_fixture::master();
        processor.hasFullMixSnapshot = true;
        processor.masterSnapshot = nemro::prompt_fixture::master();
        processor.hasMasterSnapshot = true;
    }
    processor.committedLra.store(4.6f);
    expectGolden("legacy_followup_full_mix.json",
                 render(fullMixFollowUp(processor, panel, "Is the low end too heavy?", tables)));
    expectGolden("legacy_followup_mastering.json",
                 render(masteringFollowUp(processor, panel, "Is the limiter ceiling right?", tables)));
    expectGolden("legacy_followup_spectrum.json",
                 render(spectrumFollowUp(processor, panel, "Where do the kick and bass fight?", tables)));
    expectGolden("legacy_followup_stems_overview.json",
                 render(stemsOverviewFollowUp(processor, panel, "Which stem needs work first?", tables)));
}

TEST_F(LegacyGolden, FollowUpWithoutAnalysisAndReferenceComparison)
{
    loadReferences(1);
    expectGolden("legacy_followup_full_mix_no_data.json",
                 render(fullMixFollowUp(processor, panel, "How does my mix compare to the reference?", tables)));

    loadReferences(2);
    EXPECT_EQ(loadedReferenceCount(processor), 2);
    const juce::String question = "How do they compare?";
    ASSERT_TRUE(isRefComparisonQuestion(question));
    expectGolden("legacy_refcompare.json", render(refCompareRequest(processor, panel, question)));
}
} // namespace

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
    rememberKickHistory();
    const auto capture = processor.getReaderSnapshot(0);
    ASSERT_EQ(channelCaptureRefusal(capture), "");
    const auto first = channelAnalyzeRequest(processor, panel, 0, capture, "Tech House", tables);
    EXPECT_FALSE(first.hasDelta);
    expectGolden("legacy_channel_analyze_first.json", render(first.body));

    // The panel keeps the capture; the engineer lifts the kick's sub and loudness.
    panel.chipAnalysisSnapshots[0] = first.snapshot;
    putReader(0, "Kick", nemro::legacy_test::louderKick());
    const auto second =
        channelAnalyzeRequest(processor, panel, 0, processor.getReaderSnapshot(0), "Tech House", tables);
    EXPECT_TRUE(second.hasDelta);
    EXPECT_NE(second.measurementText.indexOf("\nCHANGES SINCE LAST ANALYZE:\n"), -1);
    expectGolden("legacy_channel_analyze_second.json", render(second.body));
}

TEST_F(LegacyGolden, MasteringAnalyzeFirstAndSecond)
{
    putBand();
    const auto captured = nemro::legacy_test::capturedMaster();
    freezeMaster(captured);
    const auto capture = masteringCapture(processor);
    ASSERT_EQ(masteringCaptureRefusal(capture), "");
    const juce::String mix = nemro::legacy_test::kStemsMixText;
    const auto first = masteringAnalyzeRequest(processor, panel, capture, mix, "Tech House", nullptr, tables);
    EXPECT_FALSE(first.clean);
    expectGolden("legacy_mastering_analyze_first.json", render(first.body));

    // The same section again after the limiter was pulled back.
    const auto after = nemro::legacy_test::masterAfterLimiterChange();
    panel.lastMasteringAnswer = nemro::legacy_test::kLastMasteringAnswer;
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
    panel.lastFullMixAnswer = nemro::legacy_test::kLastFullMixAnswer;
    putReader(1, "Bass", nemro::legacy_test::cutBass());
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

// What the legacy adapters read from the processor and write back to it: live
// slots, the master source of each request, the saved baselines and the panel's
// section cache.

#include "tests/chat/legacy/LegacySession.h"
#include "tests/chat/text/TestBodyJson.h"

#include <gtest/gtest.h>

namespace
{
using namespace nemro::legacy;
using nemro::legacy_test::Session;
using nemro::test::parsed;
using Outcome = nemro::prompt::AllChannelsRequest::Outcome;

// The fixture adds no members of its own; `processor`, `panel`, `tables`, `writer` and helpers
// such as `putBand`, `putReader` and `loadReferences` come from `Session`.
struct LegacyAdapter : ::testing::Test, Session
{
};

TEST_F(LegacyAdapter, BaselinesAreWrittenOnce)
{
    storeChannelBaseline(processor, 4, "first kick text");
    {
        // The baselines are read under `genreLock`, the same lock the test takes again before the
        // final checks.
        const juce::ScopedLock sl(processor.genreLock);
        ASSERT_EQ(processor.baselineStem.size(), NemroAudioProcessor::kNumStems);
        EXPECT_EQ(processor.baselineStem[4], "first kick text");
        EXPECT_EQ(processor.baselineStem[3], "");
    }
    // Second writes for a slot, the master and the full mix all leave the first text in place, as
    // the checks below show.
    storeChannelBaseline(processor, 4, "second");
    // Slot 32 lies past `kNumStems`; the size check below shows the call neither grows the vector
    // nor writes anywhere.
    storeChannelBaseline(processor, 32, "out of range");
    storeMasterBaseline(processor, "first summary");
    storeMasterBaseline(processor, "second summary");
    storeFullMixBaseline(processor, "first report");
    storeFullMixBaseline(processor, "second report");
    const juce::ScopedLock sl(processor.genreLock);
    EXPECT_EQ(processor.baselineStem[4], "first kick text");
    EXPECT_EQ(processor.baselineStem.size(), NemroAudioProcessor::kNumStems);
    EXPECT_EQ(processor.baselineMaster, "first summary");
    EXPECT_EQ(processor.baselineFullMix, "first report");
}

TEST_F(LegacyAdapter, PlaceholderSectionReplacesTheChannelsOlderOnes)
{
    // Of these, "Old Kick" (index 0) and " KICK " (index 7) are dropped for the new Kick at index
    // 0, while Bass and Vox keep their order ahead of the new section, which is appended last.
    std::vector<ChannelSection> sections = { { "Old Kick", "a", 0 }, { "Bass", "b", 1 }, { " KICK ", "c", 7 },
                                             { "Vox", "d", -1 } };
    replaceChannelSection(sections, "Kick", "Analyze this stem", 0);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].text, "b");
    EXPECT_EQ(sections[1].text, "d");
    EXPECT_EQ(sections[2].name, "Kick");
    EXPECT_EQ(sections[2].text, "Analyze this stem");
    EXPECT_EQ(sections[2].index, 0);
}

TEST_F(LegacyAdapter, ChannelRequestReadsTheChipsSlotAndSavedTexts)
{
    putBand();
    // `putBand` leaves slot 5 without a live Reader, so the refusal text starts with the no-signal
    // sentence.
    EXPECT_TRUE(channelCaptureRefusal(processor.getReaderSnapshot(5)).startsWith("No live signal on this channel yet."));

    const auto capture = processor.getReaderSnapshot(4);
    ASSERT_TRUE(capture.valid);
    {
        const juce::ScopedLock sl(processor.genreLock);
        // Slot 4 is named "Ch 5", so this dismissal shows up in the request's `dismissed` slot as
        // the line "- reverb".
        processor.dismissedAdvice.add("Ch 5:reverb");
    }
    const auto r = channelAnalyzeRequest(processor, panel, 4, capture, "Tech House", tables);
    EXPECT_EQ(r.name, "Ch 5");
    EXPECT_EQ(r.snapshot.displayLufs, -44.0f);
    EXPECT_EQ(r.snapshot.name, "");
    const auto json = parsed(r.body);
    EXPECT_EQ(json["nemro"]["slots"]["stem_name"], "Ch 5");
    EXPECT_NE(json["nemro"]["slots"]["dismissed"].get<std::string>().find("- reverb\n"), std::string::npos);
    // The user message returned beside the body is exactly the last message inside it.
    EXPECT_EQ(json["messages"].back()["content"].get<std::string>(), r.userMessage.toStdString());
}

TEST_F(LegacyAdapter, MasterSourcesOfTheRequests)
{
    auto saved = nemro::prompt_fixture::master();
    saved.lufsIntegrated = -9.9f;
    // With no frozen master capture the live analysis (-7.8) is read; once `masterSnapshot` is set
    // under `snapshotLock`, the saved -9.9 wins.
    EXPECT_EQ(masteringCapture(processor).lufsIntegrated, -7.8f) << "the live analysis without a frozen capture";
    {
        const juce::ScopedLock sl(processor.snapshotLock);
        processor.masterSnapshot = saved;
        processor.hasMasterSnapshot = true;
    }
    EXPECT_EQ(masteringCapture(processor).lufsIntegrated, -9.9f);

    // The follow-ups: the saved analysis while stopped, the live one while playing.
    const auto summaryOf = [](const LegacyBody& body) { return body.contentOf("user"); };
    EXPECT_NE(summaryOf(masteringFollowUp(processor, panel, "Loud enough?", tables)).find("LUFS integrated:         -9.9"),
              std::string::npos);
    // While stopped, the full-mix follow-up needs a saved Full Mix analysis and has none; once
    // playing, the live one gives it an envelope.
    EXPECT_FALSE(fullMixFollowUp(processor, panel, "Loud enough?", tables).hasEnvelope) << "no saved Full Mix analysis";
    processor.isPlaying.store(true);
    EXPECT_NE(summaryOf(masteringFollowUp(processor, panel, "Loud enough?", tables)).find("LUFS integrated:         -7.8"),
              std::string::npos);
    EXPECT_TRUE(fullMixFollowUp(processor, panel, "Loud enough?", tables).hasEnvelope);
}

TEST_F(LegacyAdapter, AllChannelsTakesLiveSlotsAndKeepsTheirSnapshots)
{
    putBand();
    // A Reader whose heartbeat is 3001 ms old is not live.
    putReader(6, "Stale", nemro::legacy_test::bass());
    // A heartbeat 3001 ms behind `kNowMs` makes slot 6 stale, so "Stale" appears in neither
    // `names` nor `snapshots`.
    writer.slot(6).heartbeatMs = static_cast<std::uint64_t>(nemro::legacy_test::kNowMs) - 3001;
    auto momentaryOnly = nemro::legacy_test::leadVox();
    // Integrated -119.5 is at or below -119, so the shown loudness falls back to the momentary
    // -21.0.
    momentaryOnly.integratedLufs = -119.5f;
    momentaryOnly.momentaryLufs = -21.0f;
    putReader(2, "Lead Vox", momentaryOnly);

    const auto r = allChannelsAnalyzeRequest(processor, panel, "Tech House", tables);
    ASSERT_EQ(r.outcome, Outcome::Request);
    EXPECT_EQ(r.names, (std::vector<juce::String> { "Kick", "Bass", "Lead Vox", "Ch 5" }));
    ASSERT_EQ(r.snapshots.size(), 4u);
    EXPECT_EQ(r.snapshots.at(0).name, "Kick");
    EXPECT_EQ(r.snapshots.at(0).displayLufs, -11.8f);
    EXPECT_EQ(r.snapshots.at(2).displayLufs, -21.0f) << "momentary when the integrated loudness is -119 or lower";
    EXPECT_EQ(r.snapshots.count(6), 0u);
    EXPECT_NE(r.body.contentOf("user").find("  Lead Vox: -21.0 LUFS | delta-from-mix-avg"), std::string::npos);

    // Only silent Readers: the message, no request and nothing kept.
    for (int slot : { 0, 1, 2, 4 })
        putReader(slot, "Quiet", nemro::legacy_test::figures(-75.0f, -72.0f, -60.0f, -78.0f, 10.0f, {}, {}));
    const auto silent = allChannelsAnalyzeRequest(processor, panel, "Tech House", tables);
    EXPECT_EQ(silent.outcome, Outcome::NoSignal);
    EXPECT_TRUE(silent.snapshots.empty());
    EXPECT_TRUE(silent.message.startsWith("No audio signal detected on any channel."));
}

TEST_F(LegacyAdapter, QuestionsAboutReferences)
{
    EXPECT_EQ(loadedReferenceCount(processor), 0);
    loadReferences(2);
    EXPECT_EQ(loadedReferenceCount(processor), 2);
    EXPECT_TRUE(isRefComparisonQuestion("How do they compare?"));
    // Naming "my mix" turns the question away from comparing references with each other.
    EXPECT_FALSE(isRefComparisonQuestion("How do they compare to my mix?"));
    const auto body = refCompareRequest(processor, panel, "Which ref is wider?");
    EXPECT_EQ(body.kind, "refcompare");
    // Each loaded reference gets its own header; the second one here is labelled "Radio edit".
    EXPECT_NE(body.contentOf("user").find("=== Ref 2 (Radio edit) ==="), std::string::npos);
}
} // namespace

// The whole Analyze road on the legacy path: a test host drives the processor's transport
// and audio, NEMRO Readers in processes of their own play on the processor's private
// segment, the pane's capture runs on a clock kept in step with the audio, and the request
// reaches the advice-service stand-in, whose answer ends in the transcript. Also: the chain
// trace armed in the folder the Readers write to.

#include "chat/text/CaptureTexts.h"
#include "engine/product/chain/ChainReportFile.h"
#include "reader/plugin/UserFolder.h"
#include "tests/chat/CaptureSupport.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/ReaderProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace nemro::chat::test;
using nemro::processor_test::TestHost;
using nemro::test::ReaderProcess;

namespace
{
struct EndToEnd : ::testing::Test
{
    ScopedLegacyRequests legacy;   // the evidence path's road: EvidencePathTest.cpp
    ScopedTestHome home;
    StandIn standIn;
    TestHost host { 48000.0, 512 };
    NemroAudioProcessor& processor = host.p();

    // One 30 ms step: the host plays it, the Readers play about as much, the pane ticks.
    void step(ClockedPane& pane, const nemro::processor_test::Generator& signal,
              const std::vector<std::unique_ptr<ReaderProcess>>& readers, int index)
    {
        host.run(0.03, signal);
        if (index % 2 == 0)   // a Reader tick plays 53 ms; every Reader keeps its slot
        {
            for (const auto& reader : readers)
            {
                const int held = reader->lastSlot();
                ASSERT_GE(held, 0);
                ASSERT_EQ(reader->tick(), held);
            }
        }
        pane.tick();
    }
};
} // namespace

TEST_F(EndToEnd, FullMixAfterFifteenSecondsOfPlaybackAsksOnceAndShowsTheAnswer)
{
    std::vector<std::unique_ptr<ReaderProcess>> readers;
    std::vector<int> slots;
    for (int i = 0; i < 2; ++i)
    {
        readers.push_back(std::make_unique<ReaderProcess>(host.segment.get()));
        ASSERT_TRUE(readers.back()->started()) << nemro::test::readerExecutable();
        slots.push_back(readers.back()->receive());
        ASSERT_GE(slots.back(), 0);
    }
    std::sort(slots.begin(), slots.end());
    ClockedPane pane(processor);
    pane->setContext(ChatComponent::FullMix, -1);
    host.head.playing = false;
    host.run(0.03, nemro::processor_test::silence());
    ASSERT_TRUE(nemro::test::renewLeases(readers));
    ASSERT_EQ(processor.countExternalReaders(), 2);

    pane->runAnalysis();
    ASSERT_TRUE(pane->armed);
    const auto generation = processor.captureGeneration.load();
    pane.tick();
    EXPECT_TRUE(pane->armed) << "armed until the transport plays";

    host.head.playing = true;
    const auto signal = nemro::processor_test::sine(110.0, 0.3, 48000.0);
    int ticks = 0;
    while (!pane->captureSending && ticks < 700)
        step(pane, signal, readers, ticks++);
    ASSERT_TRUE(pane->captureSending);
    EXPECT_EQ(pane->masteringTrigger, "fixed_window");
    EXPECT_EQ(pane->recordingMs, 15000);   // ended at the first tick 15 s after playback started
    // Every Reader started afresh with this capture and heard it whole.
    for (int slot : slots)
    {
        const ReaderSnapshot reader = processor.getReaderSnapshot(slot);
        EXPECT_EQ(reader.captureGeneration, generation);
        EXPECT_GT(reader.secondsAccumulated, 12.0f);
        EXPECT_LT(reader.secondsAccumulated, 18.0f);
    }
    EXPECT_GT(pane->capturePeak, -7.0f);   // the Readers play a -6 dBFS signal
    EXPECT_LT(pane->capturePeak, -5.0f);

    ASSERT_TRUE(pane.waitUntilIdle());
    EXPECT_TRUE(pane.idle());
    ASSERT_EQ(standIn.count(), 1u);
    // The legacy all-channels request (the evidence path's "analyze" / "full_mix" body comes
    // with the request product).
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Kind"), "analyze");
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Context"), "full_mix");
    const auto body = standIn.body(0);
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["nemro"]["kind"], "analyze");
    EXPECT_EQ(body["nemro"]["slots"]["channels"],
              nlohmann::ordered_json({ "Channel " + std::to_string(slots[0] + 1), "Channel " + std::to_string(slots[1] + 1) }));
    EXPECT_TRUE(pane.lastMessage().startsWith("OFFLINE ANSWER")) << pane.lastMessage();
    EXPECT_TRUE(pane->contextAnalysed);
    EXPECT_EQ(processor.legacyPromptHits.load(), 1);
}

TEST_F(EndToEnd, MasteringEndsAtTheSilenceAfterTheSongAndSendsTheMastersCapture)
{
    // Two stem files for the mix text: the mixdown runs on its own thread.
    for (int slot : { 0, 1 })
    {
        const juce::ScopedLock sl(processor.refStemLock);
        StemData& stem = processor.stems[slot];
        stem.loaded = true;
        stem.sampleRate = slot == 0 ? 44100.0 : 48000.0;
        stem.buffer.setSize(2, static_cast<int>(stem.sampleRate * 6));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < stem.buffer.getNumSamples(); ++i)
                stem.buffer.setSample(c, i, 0.1f * static_cast<float>(std::sin(0.05 * i * (slot + 1))));
    }
    ClockedPane pane(processor);
    pane->setContext(ChatComponent::Mastering, -1);
    host.head.playing = false;
    host.run(0.03, nemro::processor_test::silence());
    pane->runAnalysis();
    host.head.playing = true;

    const auto song = nemro::processor_test::sine(440.0, 0.2, 48000.0);
    int elapsed = -30;
    while (!pane->captureSending && elapsed < 20000)
    {
        host.run(0.03, elapsed < 6000 ? song : nemro::processor_test::silence());
        pane.tick();
        if (pane->capturing)
            elapsed += 30;
    }
    ASSERT_TRUE(pane->captureSending);
    EXPECT_EQ(pane->masteringTrigger, "silence_gate");
    EXPECT_GE(pane->recordingMs, 8000);
    EXPECT_LE(pane->recordingMs, 8100);

    ASSERT_TRUE(pane.waitUntilIdle());
    EXPECT_TRUE(pane.idle());
    ASSERT_EQ(standIn.count(), 1u);
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Context"), "mastering");
    const std::string user = standIn.body(0)["messages"].back()["content"];
    EXPECT_EQ(user.rfind("Here are the current master bus measurements:\n\n", 0), 0u);
    EXPECT_NE(user.find("\n\nMix summary:\nFULL MIX ANALYSIS\n=================\n\n"), std::string::npos);
    EXPECT_TRUE(pane->hasLastMasteringAnalysis);
    EXPECT_GT(pane->lastMasteringAnalysis.lufsIntegrated, -25.0f);   // the frozen song, not the silence after it
    EXPECT_EQ(pane->stemMixdown, nullptr);
}

TEST_F(EndToEnd, TheChainTraceIsArmedInTheFolderTheReadersWriteTo)
{
    // JUCE resolves the application-data folder through ~/.config/user-dirs.dirs; a "~" there
    // is where the landed guess of the folder and JUCE part ways.
    const juce::File alt = home.home().getChildFile("alt-config");
    ASSERT_TRUE(alt.createDirectory());
    ASSERT_TRUE(home.home().getChildFile(".config").createDirectory());
    ASSERT_TRUE(home.home().getChildFile(".config/user-dirs.dirs").replaceWithText("XDG_CONFIG_HOME=\"~/alt-config\"\n"));
    const juce::File folder = nemro::reader::userNemroFolder();
    ASSERT_EQ(folder, alt.getChildFile("NEMRO"));
    const std::filesystem::path guess = nemro::chain::defaultNemroFolder();
    ASSERT_NE(guess, std::filesystem::path(folder.getFullPathName().toStdString()));

    ::setenv("NEMRO_V2_CHAIN_TRACE", "1", 1);
    ReaderProcess reader(host.segment.get());
    ASSERT_TRUE(reader.started());
    const int slot = reader.receive();
    ASSERT_GE(slot, 0);
    ClockedPane pane(processor);
    pane->setContext(ChatComponent::FullMix, -1);
    ASSERT_EQ(reader.tick(), slot);   // its lease, renewed after the pane was built
    pane->runAnalysis();
    ::unsetenv("NEMRO_V2_CHAIN_TRACE");
    ASSERT_TRUE(pane->armed);

    const juce::File trace = folder.getChildFile("chain_reader.tsv");
    ASSERT_TRUE(trace.existsAsFile());
    EXPECT_TRUE(trace.loadFileAsString().startsWith("# NEMRO chain trace -- Reader hops PRODUCER and PUBLISH\n"));
    EXPECT_FALSE(std::filesystem::exists(guess / "chain_reader.tsv"));
    // The Reader appends its hops of this capture under the header.
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(reader.tick(), 0);
    juce::StringArray lines;
    trace.readLines(lines);
    lines.removeEmptyStrings();
    EXPECT_GT(lines.size(), 1) << trace.loadFileAsString().substring(0, 300);
    EXPECT_EQ(lines[0], "# NEMRO chain trace -- Reader hops PRODUCER and PUBLISH");
}

TEST_F(EndToEnd, ChannelOneWithoutAReaderIsNeverAnsweredWithTheMastersFigures)
{
    host.run(1.0, nemro::processor_test::sine(220.0, 0.3, 48000.0));
    ASSERT_TRUE(processor.getReaderSnapshot(0).valid) << "slot 0's display value falls back to the master bus";
    ClockedPane pane(processor);
    pane->setContext(ChatComponent::Stem, 0);
    pane->requestInFlight = pane->captureSending = true;
    pane->queryChannel(0, "Tech House");
    EXPECT_EQ(pane.lastMessage(), "No live signal on this channel yet. Start playback so the NEMRO Reader on that "
                                  "track has audio to analyse, then try again.");
    EXPECT_TRUE(pane.idle());
    pump(100);
    EXPECT_EQ(standIn.count(), 0u);
    EXPECT_TRUE(pane->chipAnalysisSnapshots.empty());
}

// Golden texts of every prompt builder on one realistic session (a measured master,
// two stems, a reference, live relationship events, a transcript), through the JUCE
// adapters and the processor members, against the shipped genre tolerance document.
// Each file in tests/chat/golden was reviewed by eye once; a change to any builder or
// to the shipped document shows here byte for byte.

#include "chat/PromptBuilders.h"
#include "processor/PluginProcessor.h"
#include "tests/chat/PromptFixtures.h"
#include "tests/chat/text/GoldenText.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

namespace
{
namespace fixture = nemro::prompt_fixture;
using nemro::test::expectGolden;

class PromptGolden : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    // The tables come from the embedded document, so an edit to that document changes the golden
    // text of every builder below that takes tables.
    GenreTolerances tables { GenreTolerances::embeddedDocument() };
    nemro::reader::test::ScopedSegmentName segment;
    // Members are built in declaration order: the JUCE initialiser and the segment name exist
    // before the processor, which is handed segment.get().
    NemroAudioProcessor processor { segment.get() };

    // The session's two stems and reference in the processor's slots.
    void fillSlots()
    {
        // The slots are written under refStemLock, the lock the processor's reference slots are
        // read under in the chat tests.
        const juce::ScopedLock sl(processor.refStemLock);
        const std::pair<const char*, AudioAnalysis> stems[] = { { "Kick", fixture::kickStem() },
                                                                { "Bass", fixture::bassStem() } };
        // Only stem slots 0 and 1 are filled, one per entry of the two-element array, so i stays
        // in range.
        for (int i = 0; i < 2; ++i)
        {
            auto& s = processor.stems[i];
            s.name = stems[i].first;
            s.loaded = true;
            s.analyzed = true;
            s.analysis = stems[i].second;
        }
        // Only reference slot 0 is loaded; its note, bpm and key are all part of the input to the
        // reference block's golden text.
        auto& r = processor.references[0];
        r.loaded = true;
        r.analyzed = true;
        r.analysis = fixture::reference();
        r.note = "Club master";
        r.bpm = 125.0f;
        r.key = "A minor";
    }
};

TEST_F(PromptGolden, MasterTexts)
{
    const auto master = fixture::master();
    // Every master builder reads the same fixture; the anti-pattern and verdict builders take the
    // genre from the fixture itself.
    expectGolden("master_summary.txt", buildAnalysisSummary(master, tables).toStdString());
    expectGolden("master_anti_patterns.txt", detectAntiPatternsMaster(master, master.genre, tables).toStdString());
    expectGolden("master_verdict_block.txt", buildMasterVerdictBlock(master, master.genre, tables).toStdString());
    expectGolden("stereo_phase_block.txt", stereoPhaseBlock(master, tables).toStdString());
    // This block gets its genre as a literal, so a change to the fixture's genre does not move
    // this golden file.
    expectGolden("genre_tolerance_block.txt", followupGenreToleranceBlock("Tech House", true, tables).toStdString());
}

TEST_F(PromptGolden, ChannelAndSourceTexts)
{
    expectGolden("channel_anti_patterns.txt",
                 detectAntiPatterns(fixture::kickChannel(), "Kick", "Tech House", tables).toStdString());
    // formatAnalysis is static and needs no filled slots; the stem type comes from resolveStemType
    // on the same tables, so a change in how "Kick" or "Bass" resolves shows up here as well.
    const auto kick = NemroAudioProcessor::formatAnalysis(fixture::kickStem(), "Kick", 124.0f, "F minor",
                                                          tables.resolveStemType("Kick"), tables);
    const auto bass = NemroAudioProcessor::formatAnalysis(fixture::bassStem(), "Bass", 124.0f, "F minor",
                                                          tables.resolveStemType("Bass"), tables);
    // Both reports go into one golden file, kick first, separated by a blank line.
    expectGolden("source_report_stems.txt", (kick + "\n\n" + bass).toStdString());
}

TEST_F(PromptGolden, ProcessorReports)
{
    // The slots must be filled first: the stem masking report and the reference block read them.
    fillSlots();
    expectGolden("stem_masking_report.txt", processor.buildStemMaskingReport().toStdString());
    expectGolden("reference_block.txt", processor.buildReferenceBlock(-7.8f).toStdString());
    {
        // The live event lists are replaced under engineLock, and the lock is released before
        // buildMaskingReport runs.
        const juce::ScopedLock sl(processor.engineLock);
        processor.captureMaskingEvents = fixture::maskingEvents();
        processor.buildupEventList = fixture::buildupEvents();
    }
    expectGolden("live_masking_report.txt", processor.buildMaskingReport().toStdString());
}

TEST_F(PromptGolden, Digests)
{
    // Each pair is (text, isUser). The second message mixes a prose line, a heading, bullets, an
    // arrow and a bracketed masking tag, so the digest's handling of each one is pinned.
    const std::vector<std::pair<juce::String, bool>> transcript = {
        { "Analyze the full mix", true },
        { "Your kick and bass share 50-80 Hz and the bass loses most of its sub there.\n\n"
          "FREQUENCY MASKING\n"
          "- Sidechain the bass to the kick with 4-6 dB of gain reduction, 80 ms release.\n"
          "- High-pass the bass at 35 Hz -> the kick keeps the lowest octave.\n"
          "[Masking: Bass masked 61% of the time in 53-78 Hz]\n",
          false },
        { "What about the top end?", true },
        { "The top end is in range. Leave the air band alone for now.", false },
    };
    expectGolden("advice_bullets.txt", buildAdviceBullets(transcript, 0).toStdString());

    // The sections mix a plain sentence, "-" bullets, a "--" line and a bracketed tag, so the
    // summary's treatment of each kind of line is fixed by the golden text.
    const std::vector<std::pair<juce::String, juce::String>> sections = {
        { "Kick", "The kick is clean and punchy.\n- Trim 300 Hz by 2 dB\n- Keep the transient" },
        { "Bass", "[Sub: -17.8 dBFS]\n-- Mono the bass below 120 Hz\n- Add light saturation" },
    };
    // The assistant's masking answer (the second transcript entry) is passed as the extra text.
    expectGolden("cross_tab_summary.txt",
                 buildCrossTabSummary(sections, juce::String(transcript[1].first)).toStdString());
}
} // namespace

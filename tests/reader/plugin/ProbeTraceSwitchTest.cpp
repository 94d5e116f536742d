// The two diagnostic switches as a Reader reads them: exactly "1" turns the
// probe file and the chain trace on; "true", "01" and the like write nothing.

#include "engine/product/chain/ChainReportFile.h"
#include "reader/ProbeFile.h"
#include "tests/reader/PrivateTmpDir.h"
#include "tests/reader/plugin/ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace nemro::reader;
using namespace nemro::reader::test;

namespace
{
class ProbeTraceSwitchTest : public ::testing::Test
{
protected:
    // Both switches are cleared and both files deleted, so a leftover from another test cannot
    // satisfy an exists check.
    void SetUp() override
    {
        ::unsetenv ("NEMRO_V14_PROBE");
        ::unsetenv ("NEMRO_V2_CHAIN_TRACE");
        probeFile().deleteFile();
        traceFile().deleteFile();
    }
    void TearDown() override
    {
        ::unsetenv ("NEMRO_V14_PROBE");
        ::unsetenv ("NEMRO_V2_CHAIN_TRACE");
        // The trace switch arms the process-wide ring, so it is switched off again here.
        nemro::chain::disarm();
        probeFile().deleteFile();
        traceFile().deleteFile();
    }

    static juce::File probeFile()
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (kProbeFileName);
    }
    // The trace goes to a NEMRO folder under the user's application-data directory, not the temp
    // folder.
    static juce::File traceFile()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("NEMRO")
            .getChildFile (nemro::chain::kReaderTraceFileName);
    }

    std::unique_ptr<ReaderAudioProcessor> makeReader()
    {
        // The test play head is attached so that every block sees a transport position.
        auto reader = std::make_unique<ReaderAudioProcessor> (optionsFor (name));
        reader->setPlayHead (&playHead);
        return reader;
    }

    void play (ReaderAudioProcessor& reader, int blocks)
    {
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            // Blocks are 4800 frames and the position advances by 4800, so after 20 blocks the
            // last block starts at 91200.
            auto buffer = makeStereoSignal (4800, static_cast<int> (playHead.position));
            reader.processBlock (buffer, midi);
            playHead.position += 4800;
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ScopedSegmentName name;
    TestPlayHead playHead;
};
} // namespace

TEST_F (ProbeTraceSwitchTest, TempFolderIsTheTestsOwn)
{
    // Guards every test here against writing into the machine's shared /tmp.
    EXPECT_NE (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName(), "/tmp");
}

TEST_F (ProbeTraceSwitchTest, ProbeFileStartsWithItsLegendAndGrowsOneLinePerTick)
{
    auto reader = makeReader();
    ::setenv ("NEMRO_V14_PROBE", "1", 1);
    // The switch is read at prepare; the second prepare, with the variable gone, does not turn the
    // probe off again.
    reader->prepareToPlay (48000.0, 4800);
    ::unsetenv ("NEMRO_V14_PROBE");   // once on, it stays on
    reader->prepareToPlay (48000.0, 4800);

    reader->timerCallback();   // before any block: the defaults
    auto lines = juce::StringArray::fromLines (probeFile().loadFileAsString());
    ASSERT_GE (lines.size(), 18);
    EXPECT_EQ (lines[0], "# NEMRO V14 RUNTIME PROBE -- READER.  Read-only; changes no behaviour.");
    EXPECT_TRUE (lines[17].contains (" slot=-1 owner=0000000000000000 ")) << lines[17];
    EXPECT_TRUE (lines[17].contains (" tpos=-1 | published=0 refusedNotArmed=0 refusedNoSlot=0 | writeIndex=0 spectralFrames=0"));

    play (*reader, 20);
    reader->timerCallback();
    lines = juce::StringArray::fromLines (probeFile().loadFileAsString());
    // 17 legend lines plus two ticks plus the empty piece after the final newline make 20.
    EXPECT_EQ (lines.size(), 20);   // legend, two lines, and the empty piece behind the last "\n"
    const auto owner = juce::String::toHexString (static_cast<juce::int64> (reader->getOwnerId())).paddedLeft ('0', 16);
    // tpos 91200 is the start of the 20th block (19 × 4800).
    EXPECT_TRUE (lines[18].contains (" slot= 0 owner=" + owner + " gen=0 epoch=0 armed=1 tk=1 tpos=91200 ")) << lines[18];
    EXPECT_FALSE (lines[18].contains ("writeIndex=0 ")) << lines[18];
}

TEST_F (ProbeTraceSwitchTest, OtherSwitchValuesWriteNoProbeAndNoTrace)
{
    // Only the exact string "1" enables a switch; trailing spaces, leading zeros, words and an
    // empty value must not.
    for (const char* value : { "true", "01", "1 ", "" })
    {
        ::setenv ("NEMRO_V14_PROBE", value, 1);
        ::setenv ("NEMRO_V2_CHAIN_TRACE", value, 1);
        auto reader = makeReader();
        reader->prepareToPlay (48000.0, 4800);
        play (*reader, 10);
        reader->timerCallback();
        // Destroying the reader runs one more drain, so the checks below also cover that last
        // write.
        reader.reset();   // the destructor drains once more
        EXPECT_FALSE (probeFile().exists()) << '"' << value << '"';
        EXPECT_FALSE (traceFile().exists()) << '"' << value << '"';
        EXPECT_FALSE (nemro::chain::ring().isEnabled());
    }
}

TEST_F (ProbeTraceSwitchTest, TraceSwitchAppendsRowsBehindTheHeaderAtEachTickAndAtTheEnd)
{
    ASSERT_TRUE (traceFile().getParentDirectory().createDirectory());
    // The header is written first so that the reader's rows are appended behind it.
    ASSERT_TRUE (traceFile().replaceWithText (juce::String (nemro::chain::kReaderTraceHeader) + "\n"));

    ::setenv ("NEMRO_V2_CHAIN_TRACE", "1", 1);
    auto reader = makeReader();
    reader->prepareToPlay (48000.0, 4800);
    play (*reader, 5);
    reader->timerCallback();
    const auto afterTick = nemro::chain::readReaderRows (traceFile().getFullPathName().toStdString());
    EXPECT_EQ (afterTick.malformed, 0u);
    EXPECT_FALSE (afterTick.records.empty());
    // Every PRODUCER record has a matching PUBLISH record, so the count is even.
    EXPECT_EQ (afterTick.records.size() % 2, 0u);   // every PRODUCER has its PUBLISH
    EXPECT_TRUE (traceFile().loadFileAsString().startsWith (nemro::chain::kReaderTraceHeader));

    play (*reader, 3);
    // The destructor drains the records of the last three blocks, so the file must grow.
    reader.reset();
    const auto atEnd = nemro::chain::readReaderRows (traceFile().getFullPathName().toStdString());
    EXPECT_GT (atEnd.records.size(), afterTick.records.size());
    for (const auto& record : atEnd.records)
        EXPECT_STREQ (record.subject, "chip:1");
}

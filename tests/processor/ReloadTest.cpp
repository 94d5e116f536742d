// The background reload of the files named by a restored state: present
// files load with the restored values kept, a deleted file is reported and
// survives the next save, a processor destroyed mid-reload is left alone,
// and the message thread keeps running while a long file is decoded.

#include "tests/Sanitizers.h"
#include "tests/processor/SlotTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using nemro::slot_test::TempFolder;
using nemro::slot_test::TestProcessor;
using nemro::slot_test::restore;
using nemro::slot_test::savedXml;
using nemro::slot_test::stateOf;

// A state naming the given reference and stem files, each with measured values.
juce::XmlElement stateNaming(const juce::StringArray& refs, const juce::StringArray& stems)
{
    TestProcessor p;
    {
        const juce::ScopedLock sl(p->refStemLock);
        for (int i = 0; i < refs.size(); ++i)
        {
            auto& r = p->references[i];
            r.path = refs[i];
            r.note = "note " + juce::String(i);
            r.analysis = nemro::slot_test::measuredRecord(static_cast<float>(10 * i));
            r.analyzed = true;
            r.bpm = 120.0f + static_cast<float>(i);
            r.key = "C major";
        }
        for (int i = 0; i < stems.size(); ++i)
        {
            auto& s = p->stems[i];
            s.path = stems[i];
            s.name = "Track " + juce::String(i);
            s.sampleRate = 48000.0;
            s.analysis = nemro::slot_test::measuredRecord(static_cast<float>(-10 * i));
            s.analyzed = true;
        }
    }
    return *savedXml(*p);
}

TEST(ReloadAfterRestore, PresentFilesLoadKeepingValuesAndADeletedFileSurvivesTheNextSave)
{
    TempFolder tmp;
    const auto ref0 = tmp.wav("ref0.wav", 2, 4800);
    const auto ref1 = tmp.wav("ref1.wav", 2, 4800);
    const auto stem0 = tmp.wav("stem0.wav", 1, 2400);
    const auto stem1 = tmp.wav("stem1.wav", 6, 1200);
    const auto state = stateNaming({ ref0.getFullPathName(), ref1.getFullPathName() },
                                   { stem0.getFullPathName(), stem1.getFullPathName() });
    ASSERT_TRUE(ref1.deleteFile());
    ASSERT_TRUE(stem0.deleteFile());

    TestProcessor p;
    std::vector<nemro::slots::ReloadProblem> reported;
    p->onSlotReloadProblem = [&](const nemro::slots::ReloadProblem& problem) { reported.push_back(problem); };
    restore(*p, stateOf(state));
    EXPECT_TRUE(p->isReloadingSlots());
    ASSERT_TRUE(nemro::slot_test::waitForReload(*p));

    {
        const juce::ScopedLock sl(p->refStemLock);
        EXPECT_TRUE(p->references[0].loaded);
        EXPECT_TRUE(p->references[0].analyzed);
        EXPECT_EQ(p->references[0].note, "note 0");
        EXPECT_EQ(p->references[0].bpm, 120.0f);
        nemro::slot_test::expectSavedValuesEqual(p->references[0].analysis, nemro::slot_test::measuredRecord(0.0f));
        EXPECT_FALSE(p->references[1].loaded);
        EXPECT_TRUE(p->references[1].analyzed);
        EXPECT_FALSE(p->stems[0].loaded);
        EXPECT_TRUE(p->stems[1].loaded);
        EXPECT_TRUE(p->stems[1].analyzed);
        EXPECT_EQ(p->stems[1].name, "Track 1");
        EXPECT_EQ(p->stems[1].buffer.getNumChannels(), 6);
        nemro::slot_test::expectSavedValuesEqual(p->stems[1].analysis, nemro::slot_test::measuredRecord(-10.0f));
    }

    ASSERT_EQ(reported.size(), 2u);
    EXPECT_TRUE(reported[0].reference);
    EXPECT_EQ(reported[0].slot, 1);
    EXPECT_EQ(reported[0].path, ref1.getFullPathName());
    EXPECT_TRUE(reported[0].reason.contains("ref1.wav") && reported[0].reason.contains("does not exist"));
    EXPECT_FALSE(reported[1].reference);
    EXPECT_EQ(reported[1].slot, 0);
    EXPECT_EQ(p->getReloadProblems().size(), 2u);

    juce::String path, note;
    EXPECT_TRUE(p->referenceLoadedV2(2, path, note));
    EXPECT_EQ(path, ref1.getFullPathName());
    EXPECT_EQ(note, "note 1");

    // Nothing of the missing files is lost: their attributes are saved as restored.
    const auto resaved = savedXml(*p);
    for (int i = 0; i < state.getNumAttributes(); ++i)
    {
        const auto name = state.getAttributeName(i);
        if (name.startsWith("stemLoaded"))
            continue;   // the present stems are loaded now
        EXPECT_EQ(resaved->getStringAttribute(name), state.getAttributeValue(i)) << name;
    }
    EXPECT_EQ(resaved->getStringAttribute("stemLoaded0"), "0");
    EXPECT_EQ(resaved->getStringAttribute("stemLoaded1"), "1");
}

TEST(ReloadAfterRestore, ASlotGivenAnotherFileMeanwhileKeepsIt)
{
    TempFolder tmp;
    const auto restored = tmp.wav("restored.wav", 2, 48000);
    const auto chosen = tmp.wav("chosen.wav", 1, 100);
    TestProcessor p;
    restore(*p, stateOf(stateNaming({ restored.getFullPathName() }, {})));
    ASSERT_TRUE(p->loadRefFile(0, chosen));   // before the reload is delivered
    ASSERT_TRUE(nemro::slot_test::waitForReload(*p));
    const juce::ScopedLock sl(p->refStemLock);
    EXPECT_EQ(p->references[0].path, chosen.getFullPathName());
    EXPECT_EQ(p->references[0].buffer.getNumSamples(), 100);
}

TEST(ReloadAfterRestore, DestroyingTheProcessorMidReloadDoesNothingHarmful)
{
    TempFolder tmp;
    juce::StringArray stems;
    for (int i = 0; i < NemroAudioProcessor::kNumStems; ++i)
        stems.add(tmp.wav("s" + juce::String(i) + ".wav", 2, 96000).getFullPathName());
    const auto state = stateOf(stateNaming({}, stems));

    // Destroyed at once, while the worker decodes.
    {
        TestProcessor p;
        restore(*p, state);
    }
    // Destroyed with deliveries already posted but not yet run.
    {
        TestProcessor p;
        restore(*p, state);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Restored twice, the second time naming one slot with another file: the
    // first reload stops, the slots only it named are still loaded, the
    // renamed slot gets its new file.
    {
        TestProcessor p;
        restore(*p, state);
        const auto other = tmp.wav("other.wav", 1, 10);
        restore(*p, stateOf(stateNaming({}, { other.getFullPathName() })));
        ASSERT_TRUE(nemro::slot_test::waitForReload(*p));
        const juce::ScopedLock sl(p->refStemLock);
        EXPECT_EQ(p->stems[0].path, other.getFullPathName());
        EXPECT_EQ(p->stems[0].buffer.getNumSamples(), 10);
        for (int i = 1; i < NemroAudioProcessor::kNumStems; ++i)
        {
            EXPECT_TRUE(p->stems[i].loaded) << i;
            EXPECT_EQ(p->stems[i].path, stems[i]) << i;
        }
    }
    nemro::slot_test::pumpMessages(50);   // the orphaned deliveries run here and find no processor
}

TEST(ReloadAfterRestore, MessageThreadIsNeverBlockedWhileATenMinuteFileLoads)
{
    TempFolder tmp;
    const juce::int64 frames = 10 * 60 * 44100;
    const auto longFile = tmp.wav("ten_minutes.wav", 2, frames, 44100.0, 16);
    const auto state = stateOf(stateNaming({ longFile.getFullPathName() }, {}));
    TestProcessor p;

    // A 2 ms timer on the message thread records the longest time between two
    // of its callbacks: anything the message thread does for the reload shows up there.
    struct Ticker : juce::Timer
    {
        double last = juce::Time::getMillisecondCounterHiRes(), longest = 0.0;
        int ticks = 0;
        void timerCallback() override
        {
            const double now = juce::Time::getMillisecondCounterHiRes();
            longest = std::max(longest, now - last);
            last = now;
            ++ticks;
        }
    } ticker;
    ticker.startTimer(2);
    nemro::slot_test::pumpMessages(20);

    const double before = juce::Time::getMillisecondCounterHiRes();
    restore(*p, state);
    const double restoreMs = juce::Time::getMillisecondCounterHiRes() - before;
    ASSERT_TRUE(nemro::slot_test::waitForReload(*p, 120000));
    const double loadMs = juce::Time::getMillisecondCounterHiRes() - before;
    ticker.stopTimer();

    {
        const juce::ScopedLock sl(p->refStemLock);
        ASSERT_TRUE(p->references[0].loaded);
        EXPECT_EQ(p->references[0].buffer.getNumSamples(), frames);
        EXPECT_EQ(p->references[0].buffer.getNumChannels(), 2);
    }
    EXPECT_GT(ticker.ticks, 10);
    // The restore call itself is the message thread's own work: under 50 ms on a quiet machine.
    // It and the gaps between ticks also hold the machine's scheduling, so both get a looser
    // bound that a decode of the whole file on the message thread would still break: such a
    // decode is most of the load's time, however long a busy machine makes it (about a second
    // on a quiet one).
    EXPECT_LT(restoreMs, std::max(50.0 * nemro::test::kTimeScale, 0.5 * loadMs)) << "load " << loadMs << " ms";
    EXPECT_LT(ticker.longest, std::max(250.0 * nemro::test::kTimeScale, 0.5 * loadMs))
        << "ticks: " << ticker.ticks << ", load " << loadMs << " ms";
}

} // namespace

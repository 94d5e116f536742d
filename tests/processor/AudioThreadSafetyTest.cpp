// After prepareToPlay the audio thread allocates nothing, frees nothing and
// never waits for a lock the message thread holds.

#include "tests/processor/ProcessorTestSupport.h"
#include "tests/Sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using nemro::processor_test::TestHost;
using nemro::processor_test::beginCountingAllocations;
using nemro::processor_test::endCountingAllocations;
using nemro::processor_test::sine;

// Writes a 0.3-amplitude sine stepping 0.05 radians per sample, shifted one radian per channel;
// `start` carries the phase across blocks, so block 3 of 512 samples begins at sample 1536.
void fill(juce::AudioBuffer<float>& buffer, juce::int64 start)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i, 0.3f * std::sin(0.05f * static_cast<float>(start + i) + static_cast<float>(c)));
}

TEST(AudioThreadSafety, ProcessBlockAllocatesNothing)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    // The setting below is made outside the counted blocks; the checks at the end see it carried
    // into the published analysis.
    host.run(0.2, sine(440.0, 0.3, 48000.0)); // warm-up
    p.setGenre("Drum & Bass");

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    long operations = 0;
    // 400 blocks of 512 samples at 48 kHz, about 4.3 seconds of audio.
    for (int i = 0; i < 400; ++i)
    {
        fill(buffer, i * 512);
        if (i == 100)
        {
            // A new capture request, a genre change and a stop/play edge at the
            // song start all happen inside the counted blocks.
            p.pendingCaptureGeneration.store(3);
            p.pendingTransportStart.store(0);
            p.resetMasterAnalyzer.store(true);
            p.setSkillLevel("Intermediate");
        }
        if (i == 200)
            host.head.playing = false;
        if (i == 210)
        {
            host.head.playing = true;
            host.head.time = 0;
        }
        // Only processBlock is counted: filling the buffer and moving the play head happen outside
        // the count, and counting covers this thread alone.
        beginCountingAllocations();
        p.processBlock(buffer, midi);
        operations += endCountingAllocations();
        // The play head moves only while playing, so the restart at block 210 plays from time 0,
        // the song start.
        if (host.head.playing)
            host.head.time += 512;
    }
    EXPECT_EQ(operations, 0);
    // A capture id of 3 shows the request set at block 100 was taken up inside the counted blocks.
    EXPECT_EQ(p.masterAnalyzer.metadata.captureId, 3u);
    // The index names the published record that is current; the genre and skill level are read
    // from that one.
    const AudioAnalysis& own = p.publishedAnalysis[p.publishedAnalysisIndex.load()];
    EXPECT_EQ(own.genre, "Drum & Bass");
    EXPECT_EQ(own.skillLevel, "Intermediate");

    // The counter itself works: a block that allocates is seen.
    beginCountingAllocations();
    juce::String text("something long enough to need the heap, surely");
    EXPECT_GT(endCountingAllocations(), 0);
}

TEST(AudioThreadSafety, ProcessBlockNeverWaitsForTheProcessorsLocks)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    host.run(0.1, sine(440.0, 0.3, 48000.0));

    std::atomic<bool> finished { false };
    std::thread audio;
    {
        const juce::ScopedLock genre(p.genreLock);
        const juce::ScopedLock engines(p.engineLock);
        const juce::ScopedLock slots(p.refStemLock);
        const juce::ScopedLock snapshots(p.snapshotLock);
        audio = std::thread([&] {
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            for (int i = 0; i < 100; ++i)
            {
                fill(buffer, i * 512);
                p.processBlock(buffer, midi);
            }
            finished.store(true);
        });
        // A 10-second wait, passed through waitLimitMs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nemro::test::waitLimitMs(10000));
        while (!finished.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(finished.load()) << "processBlock waited for a lock held by another thread";
    }
    // The join comes after the locks' scope closes, so an audio thread stuck on a lock is released
    // and the join does not hang the test.
    audio.join();
}

// A message-thread reader polling every published record while the audio
// thread runs: every copy it accepts is whole.
TEST(AudioThreadSafety, ReaderPollingEveryRecordGetsConsistentCopies)
{
    TestHost host(48000.0, 256);
    auto& p = host.p();
    std::atomic<bool> stop { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        juce::int64 start = 0;
        // Blocks run back to back with no sleep, and the play head follows the samples processed,
        // so the reader races the writer as hard as it can.
        while (!stop.load())
        {
            fill(buffer, start);
            p.processBlock(buffer, midi);
            start += 256;
            host.head.time = start;
        }
    });

    int analyses = 0, bad = 0;
    std::uint64_t cursor = 0;
    // Half a second of polling, and on until an analysis was read (a busy machine plays slower).
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(500);
    const auto limit = start + std::chrono::milliseconds(nemro::test::waitLimitMs(5000));
    // Polling lasts at least 500 ms, and goes on up to the scaled limit while no analysis has yet
    // been read.
    for (auto now = start; now < end || (analyses == 0 && now < limit); now = std::chrono::steady_clock::now())
    {
        const AudioAnalysis a = p.getMasterAnalysisV2();
        if (!a.measurementUnavailable)
            ++analyses;
        // A whole copy keeps the analyzer's own relations between its fields.
        nemro::measurement_v2::RealtimeSnapshot live;
        if (p.readLiveSnapshot(live) && live.sample_rate > 0.0)
        {
            // An exact comparison: a copy that mixed fields from two writes would show a sample
            // count and a duration that disagree.
            if (live.duration_sec != static_cast<float>(static_cast<double>(live.sample_count) / live.sample_rate))
                ++bad;
        }
        float spectrum[1024];
        p.readDisplaySpectrum(spectrum);
        const ReaderSnapshot master = p.getMasterChannelSnapshot();
        if (master.valid && master.name != "Master Bus")
            ++bad;
        const auto head = p.masterErbRing.readHead();
        // The cursor keeps its place between passes, so each ERB frame up to the ring's head is
        // read once.
        for (; cursor < head; ++cursor)
        {
            nemro::live::MasterErbFrame frame;
            p.masterErbRing.read(cursor, frame);
        }
        (void) p.meterSamplePeakDb.load();
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(analyses, 0);
    EXPECT_EQ(bad, 0);
}

} // namespace

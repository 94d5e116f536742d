// Loading reference and stem files into the processor's slots: refusals that
// leave the slot as it was, channel counts, the length cap, the memory budget
// and what a new file does to a measured reference.

#include "tests/processor/SlotTestSupport.h"

#include "processor/SlotLoading.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace
{

using nemro::slot_test::TempFolder;
using nemro::slot_test::TestProcessor;

// A good file is loaded into reference 0 and stem 0 before any refusal is tried. If a refusal
// cleared or overwrote a slot, the checks at the end would show it.
TEST(SlotLoading, RefusalsLeaveEverySlotUntouched)
{
    TempFolder tmp;
    TestProcessor p;
    const auto good = tmp.wav("good.wav", 2, 4800);
    // The second file is used only for the out-of-range index checks, where the index alone must
    // be enough for a refusal.
    const auto other = tmp.wav("other.wav", 2, 960);
    ASSERT_TRUE(p->loadRefFile(0, good));
    ASSERT_TRUE(p->loadStemFile(0, good));

    const auto textAsWav = tmp.text("notes.wav", "this is not audio, only text pretending to be a wave file");
    const auto emptyWav = tmp.wav("empty.wav", 2, 0);
    // The file is written whole, and then its bytes are cut to half. Its header still describes
    // 48000 frames, so the shortfall shows only when the data is read.
    auto truncated = tmp.wav("truncated.wav", 2, 48000);
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(truncated.loadFileAsData(bytes));
        bytes.setSize(bytes.getSize() / 2);
        ASSERT_TRUE(truncated.replaceWithData(bytes.getData(), bytes.getSize()));
    }
    const auto fifo = tmp.file("pipe.wav");
    // The named pipe must be refused without being opened. A POSIX open for reading on a FIFO
    // blocks until a writer appears, so opening it here would hang the test.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* what;
        juce::File file;
    };
    // Each case is a kind of input that is not a readable audio file. The device file would yield
    // bytes without end if it were read.
    const Case cases[] = {
        { "empty file object", juce::File() },
        { "missing file", tmp.file("missing.wav") },
        { "folder", tmp.dir },
        { "text named .wav", textAsWav },
        { "wav without samples", emptyWav },
        { "truncated wav", truncated },
        { "named pipe (never opened)", fifo },
        { "device file", juce::File("/dev/zero") },
    };
    // Each bad file is offered to both slot kinds. The overload that takes a reason must fill it,
    // and the overload without one must still refuse, here in slots other than the ones already
    // loaded.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::String why;
        EXPECT_FALSE(p->loadRefFile(0, c.file, why));
        EXPECT_TRUE(why.isNotEmpty());
        EXPECT_FALSE(p->loadStemFile(0, c.file, why));
        EXPECT_TRUE(why.isNotEmpty());
        EXPECT_FALSE(p->loadRefFile(1, c.file));
        EXPECT_FALSE(p->loadStemFile(5, c.file));
    }

    // Indices outside the slots, negative ones included, even with a good file.
    EXPECT_FALSE(p->loadRefFile(3, other));
    // Negative indices are refused like indices past the end. Stem index 32 is one past the last
    // stem slot.
    EXPECT_FALSE(p->loadRefFile(-1, other));
    EXPECT_FALSE(p->loadStemFile(32, other));
    EXPECT_FALSE(p->loadStemFile(-1, other));

    // The slot fields are read under refStemLock, the lock the loading code takes while it writes
    // them.
    const juce::ScopedLock sl(p->refStemLock);
    EXPECT_TRUE(p->references[0].loaded);
    EXPECT_EQ(p->references[0].path, good.getFullPathName());
    EXPECT_EQ(p->references[0].buffer.getNumSamples(), 4800);
    EXPECT_TRUE(p->stems[0].loaded);
    EXPECT_EQ(p->stems[0].path, good.getFullPathName());
    EXPECT_EQ(p->stems[0].buffer.getNumSamples(), 4800);
    // Only slot 0 of each kind was ever loaded, so every other slot must still have no path and no
    // loaded flag.
    for (int i = 1; i < NemroAudioProcessor::kNumReferences; ++i)
        EXPECT_TRUE(p->references[i].path.isEmpty() && !p->references[i].loaded);
    for (int i = 1; i < NemroAudioProcessor::kNumStems; ++i)
        EXPECT_TRUE(p->stems[i].path.isEmpty() && !p->stems[i].loaded);
}

// A refusal reason names the file and the problem. The slot number in a reason counts from one, so
// index 7 is reported as slot 8.
TEST(SlotLoading, ReasonsNameTheProblem)
{
    TempFolder tmp;
    TestProcessor p;
    juce::String why;
    EXPECT_FALSE(p->loadRefFile(0, tmp.file("gone.wav"), why));
    EXPECT_TRUE(why.contains("gone.wav") && why.contains("does not exist")) << why;
    EXPECT_FALSE(p->loadRefFile(0, tmp.text("t.wav", "hello"), why));
    EXPECT_TRUE(why.contains("t.wav") && why.contains("could not be read as audio")) << why;
    EXPECT_FALSE(p->loadRefFile(7, tmp.file("x.wav"), why));
    EXPECT_TRUE(why.contains("no reference slot 8")) << why;
}

// The stem index is the channel count, so the 1, 2 and 6 channel files land in distinct stem
// slots. Reference 2 is overwritten on every round.
TEST(SlotLoading, EveryChannelOfTheFileIsKept)
{
    TempFolder tmp;
    TestProcessor p;
    for (const int channels : { 1, 2, 6 })
    {
        SCOPED_TRACE(channels);
        const auto f = tmp.wav("ch" + juce::String(channels) + ".wav", channels, 1000, 44100.0, 16);
        ASSERT_TRUE(p->loadStemFile(channels, f));
        ASSERT_TRUE(p->loadRefFile(2, f));
        const juce::ScopedLock sl(p->refStemLock);
        for (const auto* buffer : { &p->stems[channels].buffer, &p->references[2].buffer })
        {
            ASSERT_EQ(buffer->getNumChannels(), channels);
            ASSERT_EQ(buffer->getNumSamples(), 1000);
            for (int c = 0; c < channels; ++c)
            {
                // Channel c was written as (c + 1) / 16, so channel 5 of the 6-channel file reads
                // 0.375. The 1e-4 tolerance covers the 16-bit quantisation step of about 3e-5.
                EXPECT_NEAR(buffer->getSample(c, 0), (c + 1) / 16.0f, 1e-4f);
                EXPECT_NEAR(buffer->getSample(c, 999), (c + 1) / 16.0f, 1e-4f);
            }
        }
        // The file's own rate of 44100 is kept, not the 48000 the helper uses by default.
        EXPECT_EQ(p->stems[channels].sampleRate, 44100.0);
        EXPECT_EQ(p->references[2].sampleRate, 44100.0);
    }
}

TEST(SlotLoading, AiffLoadsWholeAndATruncatedOneIsRefused)
{
    TempFolder tmp;
    TestProcessor p;
    // The file is silent except for the last sample of channel 1, so reading 0.5 there proves the
    // whole file was decoded. The writer is destroyed when the lambda returns, which completes the
    // file before it is read.
    auto write = [&](const juce::String& name) {
        auto f = tmp.file(name);
        juce::AiffAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(f), 44100.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> buffer(2, 30000);
        buffer.clear();
        buffer.setSample(1, 29999, 0.5f);
        writer->writeFromAudioSampleBuffer(buffer, 0, 30000);
        return f;
    };
    const auto whole = write("whole.aiff");
    ASSERT_TRUE(p->loadStemFile(0, whole));
    {
        const juce::ScopedLock sl(p->refStemLock);
        EXPECT_EQ(p->stems[0].buffer.getNumSamples(), 30000);
        EXPECT_NEAR(p->stems[0].buffer.getSample(1, 29999), 0.5f, 1e-4f);
    }
    auto cut = write("cut.aiff");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(cut.loadFileAsData(bytes));
    // Cutting 10 bytes keeps the header's declared size. The loader therefore meets the end of the
    // data mid-read, and its reason must say "truncated".
    bytes.setSize(bytes.getSize() - 10);   // within the header's size: found while reading
    ASSERT_TRUE(cut.replaceWithData(bytes.getData(), bytes.getSize()));
    juce::String why;
    EXPECT_FALSE(p->loadStemFile(0, cut, why));
    EXPECT_TRUE(why.contains("truncated")) << why;
}

// This test calls the decoder directly with its own limits. With a 1001-frame file, a cap of 1000
// and chunks of 64, fifteen chunks give 960 frames, and the cut lands 40 frames into the sixteenth
// chunk.
TEST(SlotLoading, LongFilesAreCutAtTheSampleCap)
{
    TempFolder tmp;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto f = tmp.wav("long.wav", 2, 1001);
    nemro::slots::DecodeLimits limits;
    limits.maxBytes = 1u << 20;
    limits.maxSamplesPerChannel = 1000;
    limits.chunkSamples = 64;   // the cut falls inside a chunk
    const auto decoded = nemro::slots::decodeAudioFile(formats, f, limits);
    ASSERT_TRUE(decoded.ok()) << decoded.reason;
    EXPECT_EQ(decoded.buffer.getNumChannels(), 2);
    EXPECT_EQ(decoded.buffer.getNumSamples(), 1000);
    // The last kept frame must still carry channel 1's written value of 2/16 = 0.125, so the
    // partial chunk was copied before the cut.
    EXPECT_NEAR(decoded.buffer.getSample(1, 999), 2.0f / 16.0f, 1e-6f);
    // This pins the default per-channel cap that the processor's loads use.
    EXPECT_EQ(nemro::slots::kMaxSamplesPerChannel, 345600000);
}

TEST(SlotLoading, FailedAllocationIsRefusedAndKeepsTheSlot)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space; the limit below would break them";
#else
    TempFolder tmp;
    TestProcessor p;
    const auto small = tmp.wav("small.wav", 1, 100);
    // The decoded size is 2 channels × 8388608 frames × 4 bytes per float, which is 64 MB. The
    // 8-bit file keeps the test's disk use small.
    const auto big = tmp.wav("big.wav", 2, 8 * 1024 * 1024, 48000.0, 8);   // 64 MB decoded
    ASSERT_TRUE(p->loadRefFile(0, small));

    // Let the address space grow by 16 MB at most: the decoded buffer cannot be had.
    rlimit previous {};
    // The whole address-space limit for the process is read first, so that it can be put back.
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &previous), 0);
    long pages = 0;
    {
        std::ifstream statm("/proc/self/statm");
        // The first field of /proc/self/statm is the process's total size in pages.
        statm >> pages;
    }
    ASSERT_GT(pages, 0);
    rlimit limited = previous;
    // The current size plus 16 MB becomes the new limit. For example, 50000 pages of 4096 bytes
    // give about 205 MB, and the limit is then about 221 MB.
    limited.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (16u << 20);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    juce::String why;
    // The previous limit is restored right after this one call, before any gtest assertion
    // allocates under the tight limit.
    const bool loaded = p->loadRefFile(0, big, why);
    ::setrlimit(RLIMIT_AS, &previous);

    EXPECT_FALSE(loaded);
    EXPECT_TRUE(why.contains("not enough memory")) << why;
    const juce::ScopedLock sl(p->refStemLock);
    EXPECT_EQ(p->references[0].path, small.getFullPathName());
    EXPECT_EQ(p->references[0].buffer.getNumSamples(), 100);
#endif
}

TEST(SlotLoading, MemoryBudgetRefusesClearlyAndKeepsTheSlot)
{
    TempFolder tmp;
    TestProcessor p;
    // Decoded size is channels × frames × 4 bytes: 2 × 1000 × 4 = 8000, and 2 × 100000 × 4 =
    // 800000.
    const auto small = tmp.wav("small.wav", 2, 1000);      // 8000 bytes decoded
    const auto big = tmp.wav("big.wav", 2, 100000);        // 800000 bytes decoded
    ASSERT_TRUE(p->loadStemFile(0, small));

    // A per-file budget of 100000 is below big's 800000, so both slot kinds refuse it and stem 0
    // keeps small.
    p->slotMemoryBudget.perFileBytes.store(100000);
    juce::String why;
    EXPECT_FALSE(p->loadStemFile(0, big, why));
    EXPECT_TRUE(why.contains("too large")) << why;
    EXPECT_FALSE(p->loadRefFile(0, big, why));

    // All slots together: the audio already held counts against the total,
    // except the slot's own (it is replaced).
    p->slotMemoryBudget.perFileBytes.store(1u << 30);
    p->slotMemoryBudget.totalBytes.store(810000);
    // Stem 1 is allowed: 8000 already held + 800000 = 808000, which is within 810000.
    EXPECT_TRUE(p->loadStemFile(1, big, why)) << why;
    // Stem 2 is refused: 808000 + 800000 is over 810000.
    EXPECT_FALSE(p->loadStemFile(2, big, why));
    EXPECT_TRUE(why.contains("too large")) << why;
    // Reloading stem 1 is allowed because its own 800000 is left out of the total: 8000 + 800000
    // again.
    EXPECT_TRUE(p->loadStemFile(1, big, why)) << why;

    const juce::ScopedLock sl(p->refStemLock);
    EXPECT_EQ(p->stems[0].path, small.getFullPathName());
    EXPECT_EQ(p->stems[0].buffer.getNumSamples(), 1000);
    EXPECT_TRUE(p->stems[2].path.isEmpty());
    // The reference refused by the per-file budget was never loaded.
    EXPECT_FALSE(p->references[0].loaded);
}

// Replacing the file in a reference slot must reset everything measured from the old audio:
// analysis, tempo, key, spectrum and snapshot. The user's note survives.
TEST(SlotLoading, NewFileClearsAReferencesMeasurementsButKeepsItsNote)
{
    TempFolder tmp;
    TestProcessor p;
    const auto first = tmp.wav("first.wav", 2, 2000);
    const auto second = tmp.wav("second.wav", 1, 3000, 44100.0);
    ASSERT_TRUE(p->loadRefFile(1, first));
    {
        const juce::ScopedLock sl(p->refStemLock);
        auto& r = p->references[1];
        r.note = "the loud one";
        r.analysis = nemro::slot_test::measuredRecord(1.0f);
        r.analyzed = true;
        r.bpm = 124.0f;
        r.key = "A minor";
        r.spectrum[10] = 0.5f;
        r.hasSpectrum = true;
        r.snapshot.integrated_lufs = -9.0f;
        r.hasSnapshot = true;
    }
    ASSERT_TRUE(p->loadRefFile(1, second));
    const juce::ScopedLock sl(p->refStemLock);
    const auto& r = p->references[1];
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.path, second.getFullPathName());
    // Index 1 reports number 2, the one-based slot number.
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.note, "the loud one");
    EXPECT_EQ(r.buffer.getNumChannels(), 1);
    EXPECT_EQ(r.sampleRate, 44100.0);
    EXPECT_FALSE(r.analyzed);
    EXPECT_FALSE(r.hasSpectrum);
    EXPECT_FALSE(r.hasSnapshot);
    EXPECT_EQ(r.bpm, 0.0f);
    EXPECT_TRUE(r.key.isEmpty());
    EXPECT_EQ(r.spectrum[10], 0.0f);
    EXPECT_EQ(r.snapshot.integrated_lufs, nemro::measurement_v2::MeasurementSnapshot().integrated_lufs);
    nemro::slot_test::expectSavedValuesEqual(r.analysis, AudioAnalysis());

    juce::String path, note;
    // referenceLoadedV2 takes the one-based number, so 2 reads the slot at index 1.
    EXPECT_TRUE(p->referenceLoadedV2(2, path, note));
    EXPECT_EQ(path, second.getFullPathName());
    EXPECT_EQ(note, "the loud one");
}

// The same rule holds for stems: the user's name is kept, and the measurement record goes back to
// defaults.
TEST(SlotLoading, NewFileClearsAStemsMeasurementsButKeepsItsName)
{
    TempFolder tmp;
    TestProcessor p;
    ASSERT_TRUE(p->loadStemFile(4, tmp.wav("a.wav", 2, 500)));
    {
        const juce::ScopedLock sl(p->refStemLock);
        p->stems[4].name = "Kick";
        p->stems[4].analysis = nemro::slot_test::measuredRecord(2.0f);
        p->stems[4].analyzed = true;
    }
    ASSERT_TRUE(p->loadStemFile(4, tmp.wav("b.wav", 2, 700)));
    const juce::ScopedLock sl(p->refStemLock);
    EXPECT_EQ(p->stems[4].name, "Kick");
    EXPECT_TRUE(p->stems[4].loaded);
    EXPECT_FALSE(p->stems[4].analyzed);
    EXPECT_EQ(p->stems[4].buffer.getNumSamples(), 700);
    nemro::slot_test::expectSavedValuesEqual(p->stems[4].analysis, AudioAnalysis());
}

TEST(SlotLoading, ReferenceLoadedFollowsThePath)
{
    TempFolder tmp;
    TestProcessor p;
    // The out-parameters start with a marker so the test can see they are left alone when the
    // answer is false.
    juce::String path = "untouched", note = "untouched";
    // An empty slot, number 0 and number 4 all answer false. Number 0 and number 4 fall outside
    // the one-based reference numbers.
    EXPECT_FALSE(p->referenceLoadedV2(1, path, note));
    EXPECT_FALSE(p->referenceLoadedV2(0, path, note));
    EXPECT_FALSE(p->referenceLoadedV2(4, path, note));
    EXPECT_EQ(path, "untouched");
    EXPECT_EQ(note, "untouched");

    // A path without audio (as after a failed reload) still answers true.
    {
        const juce::ScopedLock sl(p->refStemLock);
        p->references[2].path = tmp.file("gone.wav").getFullPathName();
        p->references[2].note = "kept";
    }
    // Number 3 reads index 2. The answer comes from the path alone, so a slot whose audio never
    // loaded still reports true along with its path and note.
    EXPECT_TRUE(p->referenceLoadedV2(3, path, note));
    EXPECT_EQ(path, tmp.file("gone.wav").getFullPathName());
    EXPECT_EQ(note, "kept");
}

} // namespace

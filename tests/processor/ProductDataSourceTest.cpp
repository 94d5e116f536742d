// The product data source over a real processor and real Reader processes on a private
// segment: chips of live slots, stale and torn slots, a torn master record with the D1 probe,
// references, a sealed box, and a fill racing the audio thread.

#include "engine/evidence/CanonicalSnapshot.h"
#include "engine/platform/MonotonicClock.h"
#include "engine/product/BoxFilling.h"
#include "engine/product/chain/ChainTrace.h"
#include "processor/ProductDataSourceV2.h"
#include "reader/plugin/UserFolder.h"
#include "tests/Sanitizers.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/ReaderProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace nemro::product;
using nemro::box_v2::MeasurementBoxV2;
using nemro::test::ReaderProcess;
using nemro::processor_test::TestHost;
using nemro::processor_test::sine;
using nemro::reader::test::RawMapping;

namespace
{
double gClock = 0.0;
double placedClock()
{
    return gClock;
}

struct Fill
{
    MeasurementBoxV2 box;
    std::vector<std::string> refusals;
};

// A fresh box with the capture identity the orchestrator gives it, filled.
Fill fill(const ProductDataSourceV2& source)
{
    Fill f;
    // The box is stamped with the source's capture id and generation before the fill, so a fill's
    // own stamping is checked against the identity the box already carries.
    f.box.setCapture(source.captureId(), source.captureGeneration());
    source.fillBox(f.box, f.refusals);
    return f;
}

// This matches a whole refusal sentence exactly, not a substring of one.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Two live Readers in the processor's current capture, and a second of master audio.
struct TwoReaders
{
    // The order matters: both Readers take slots, pumping maps the segment they write into, and
    // the generation bump starts a fresh capture, so the chips' analysis_run_id later equals the
    // generation read by the test.
    explicit TwoReaders(TestHost& host) : a(host.segment.get()), b(host.segment.get())
    {
        slotA = a.receive();
        slotB = b.receive();
        host.p().pumpSpectralEngines();   // maps the segment
        host.p().bumpCaptureGeneration();
        host.run(1.0, sine(220.0, 0.4, host.sampleRate));
        // Each tick plays 5 more blocks: about 0.6 s of the new capture, enough for levels.
        for (int tick = 0; tick < 12; ++tick)
        {
            a.tick();
            b.tick();
        }
    }

    ReaderProcess a;
    ReaderProcess b;
    // The -2 starting values are overwritten by receive() in the constructor; the tests then
    // require a slot of 0 or more.
    int slotA = -2;
    int slotB = -2;
};

// This makes both master sequence words odd (torn) or even again. Tearing 6 gives 7; healing 7
// gives 8, and healing an already even 6 leaves 6, so the words only ever move forward.
void setMasterTorn(NemroAudioProcessor& p, bool torn)
{
    for (int element = 0; element < 2; ++element)
    {
        auto& word = p.liveSnapshots.sequenceWord(element);
        const std::uint32_t value = word.load();
        word.store(torn ? (value | 1u) : (value + (value & 1u)));
    }
}

std::string readFile(const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

// This counts '\n' characters, so a last line without a newline is not counted.
int countLines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}
} // namespace

TEST(ProductDataSource, LiveReadersAreChipsOfTheirSlotsStaleOnesAreSkippedTornOnesSaySo)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    TwoReaders readers(host);
    ASSERT_GE(readers.slotA, 0);
    ASSERT_GE(readers.slotB, 0);
    // The source is built only after TwoReaders, so generation below is the capture the Readers'
    // audio belongs to.
    const ProductDataSourceV2 source(p);
    const std::uint32_t generation = p.captureGeneration.load();

    Fill both = fill(source);
    EXPECT_TRUE(both.refusals.empty()) << both.refusals.front();
    for (int slot : { readers.slotA, readers.slotB })
    {
        const auto& chip = both.box.chips[static_cast<std::size_t>(slot)];
        EXPECT_TRUE(both.box.chip_ingested[static_cast<std::size_t>(slot)]);
        // Slots are zero-based and chips one-based: slot 0 is filed as chip 1, "chip:1", "Channel
        // 1".
        EXPECT_EQ(chip.chip_number, slot + 1);
        EXPECT_EQ(chip.source_id, "chip:" + std::to_string(slot + 1));
        EXPECT_EQ(chip.display_name, "Channel " + std::to_string(slot + 1));
        EXPECT_EQ(chip.wire_schema_version, 18u);
        EXPECT_EQ(chip.provenance, nemro::box_v2::READER_WIRE);
        EXPECT_EQ(chip.analysis_run_id, generation);
        EXPECT_TRUE(chip.lease_fresh);
        EXPECT_TRUE(both.box.chipFact(slot + 1, nemro::box_v2::SAMPLE_PEAK_DB).usable)
            << both.box.chipFact(slot + 1, nemro::box_v2::SAMPLE_PEAK_DB).blocker;
        EXPECT_GT(chip.write_counter, 0u);
    }
    const auto names = source.chipNames();
    ASSERT_EQ(names.size(), 2u);
    // The first name belongs to the lower-numbered of the two chips.
    EXPECT_EQ(names[0].first, std::min(readers.slotA, readers.slotB) + 1);
    EXPECT_EQ(names[0].second, "Channel " + std::to_string(names[0].first));

    // A lease exactly 3000 ms old is read; one 3001 ms old is passed over without a word.
    RawMapping raw(host.segment.get());
    ASSERT_TRUE(raw.ok());
    // For example, nowMs() 5000.7 truncates to 5000, so the heartbeats are 2000 and 1999. Flooring
    // the clock to 5000 then makes their ages exactly 3000 and 3001 ms.
    gClock = nemro::platform::nowMs();
    raw.slot(readers.slotA).heartbeatMs = static_cast<std::uint64_t>(gClock) - 3000;
    raw.slot(readers.slotB).heartbeatMs = static_cast<std::uint64_t>(gClock) - 3001;
    gClock = std::floor(gClock);
    // The lease check now reads gClock through placedClock, so the ages stay exact no matter how
    // long the fill takes.
    p.channelIntake.setClock(&placedClock);
    Fill one = fill(source);
    EXPECT_TRUE(one.refusals.empty());
    EXPECT_TRUE(one.box.chip_ingested[static_cast<std::size_t>(readers.slotA)]);
    EXPECT_FALSE(one.box.chip_ingested[static_cast<std::size_t>(readers.slotB)]);
    // chipNames() applies the same lease rule, so the stale Reader drops out of the names too.
    EXPECT_EQ(source.chipNames().size(), 1u);

    // The one live Reader's sequence word stays odd: its sentence, then the no-Reader one.
    const std::uint32_t seq = raw.slot(readers.slotA).seq;
    // An odd sequence word marks a write in progress. Slot B is still stale, so with A torn no
    // chip is filed, and the no-Reader sentence follows A's sentence.
    raw.slot(readers.slotA).seq = seq | 1u;
    Fill torn = fill(source);
    raw.slot(readers.slotA).seq = seq;
    p.channelIntake.setClock(nullptr);
    const int chip = readers.slotA + 1;
    EXPECT_EQ(torn.refusals,
              (std::vector<std::string> { "chip:" + std::to_string(chip)
                                              + ": the seqlock read could not obtain a consistent wire snapshot, "
                                                "so this Reader supplied nothing. No cached value was substituted.",
                                          "no external Reader is active, so the box holds no chips. The internal "
                                          "master is not a chip and was not filed as one." }));
    EXPECT_FALSE(torn.box.chip_ingested[static_cast<std::size_t>(readers.slotA)]);
}

TEST(ProductDataSource, TornMasterIsLeftOutWithItsSentenceAndTheProbeRowSaysTorn)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    p.pumpSpectralEngines();
    p.bumpCaptureGeneration();
    host.run(1.0, sine(330.0, 0.4, host.sampleRate));
    const ProductDataSourceV2 source(p);
    // The probe file is removed first, so the existence checks and the line counts start from
    // nothing.
    const juce::File probe = nemro::reader::userNemroFolder().getChildFile("d1_master_confidence.tsv");
    probe.deleteFile();

    // A probe switch other than exactly "1" writes nothing.
    for (const char* value : { "true", "01" })
    {
        ::setenv("NEMRO_D1_PROBE", value, 1);
        fill(source);
        EXPECT_FALSE(probe.exists()) << value;
    }

    ::setenv("NEMRO_D1_PROBE", "1", 1);
    // Arming the trace on the current generation lets drain() return what the torn fill recorded,
    // to show no master value reached the PRODUCER or BOX hop.
    nemro::chain::arm(p.captureGeneration.load());
    setMasterTorn(p, true);
    // With the record torn, captureId() reads 0, so the box below is stamped with capture 0.
    EXPECT_EQ(source.captureId(), 0u);
    Fill torn = fill(source);
    // The record is healed before draining, so the next fill reads a consistent master.
    setMasterTorn(p, false);
    const auto records = nemro::chain::drain();
    nemro::chain::disarm();

    ASSERT_FALSE(torn.refusals.empty());
    EXPECT_EQ(torn.refusals.front(),
              "master: the Measurement Core V2 seqlock read could not obtain a consistent snapshot, so NO master "
              "measurement was ingested. No default was substituted -- a box with no master is a reportable "
              "condition, a box with a torn or invented master is a lie.");
    EXPECT_EQ(torn.box.master.provenance, nemro::box_v2::ABSENT);
    // No master level pair is valid without the record, even though the spectrum below is present.
    EXPECT_FALSE(torn.box.relationships.master_level_valid);
    // The spectrum is published apart from the record, so it is still filed.
    EXPECT_TRUE(torn.box.master.erb_band_db.present);
    EXPECT_TRUE(torn.box.relationships.master_erb.present);
    for (const auto& r : records)
        EXPECT_FALSE(std::string(r.subject) == "master"
                     && (r.hop == nemro::chain::PRODUCER || r.hop == nemro::chain::BOX))
            << nemro::chain::hopName(r.hop) << " " << r.metric;

    std::string text = readFile(probe);
    EXPECT_EQ(text.rfind(nemro::product::d1ProbeHeader(), 0), 0u);
    // The header and the rows written so far make 9 lines; the torn row is the last of them.
    EXPECT_EQ(countLines(text), 9);
    const std::string tornTail = "\tTORN\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\tseqlock read failed\n";
    EXPECT_EQ(text.substr(text.size() - tornTail.size()), tornTail);

    // The next fill reads the record: one more data row, no second header.
    Fill good = fill(source);
    ::unsetenv("NEMRO_D1_PROBE");
    EXPECT_EQ(good.box.master.provenance, nemro::box_v2::MASTER_CORE_V2);
    EXPECT_EQ(good.box.master.display_name, "Master");
    text = readFile(probe);
    EXPECT_EQ(countLines(text), 10);
    // Searching back from size() - 2 skips the trailing newline. For "a\nbc\n" the search finds
    // index 1, and the last row is "bc\n".
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    // Twelve tabs make thirteen fields, the same shape as the torn row.
    EXPECT_EQ(std::count(last.begin(), last.end(), '\t'), 12);
    // The generation is matched with a tab on each side, so it must be a whole field.
    EXPECT_NE(last.find("\t" + std::to_string(p.captureGeneration.load()) + "\t"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ProductDataSource, NoSpectralFrameYetGivesTheErbSentenceButTheLevelPairStands)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    p.pumpSpectralEngines();
    p.bumpCaptureGeneration();
    host.run(0.12, sine(330.0, 0.4, host.sampleRate));   // less than one 8192-sample frame
    const ProductDataSourceV2 source(p);
    Fill f = fill(source);
    // The ERB part is refused while the realtime record still supplies the level.
    EXPECT_TRUE(contains(f.refusals, kMasterErbSentence));
    EXPECT_FALSE(f.box.master.erb_band_db.present);
    EXPECT_FALSE(f.box.relationships.master_erb.present);
    nemro::measurement_v2::RealtimeSnapshot live;
    ASSERT_TRUE(p.readLiveSnapshot(live));
    // The host no longer runs, so the live snapshot read afterwards holds the same RMS that the
    // fill filed.
    EXPECT_FLOAT_EQ(f.box.relationships.master_active_rms_db, live.active_rms_db);
    // The ERB generation is still the current capture's, even with no ERB values present.
    EXPECT_EQ(f.box.relationships.master_erb_generation, p.captureGeneration.load());
}

TEST(ProductDataSource, ReferencesWithAndWithoutARetainedMeasurement)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    {
        // References are written under refStemLock, the lock the fill also takes to read them.
        const juce::ScopedLock sl(p.refStemLock);
        auto& measured = p.references[0];
        measured.path = "/music/first.wav";
        measured.note = "punchier";
        measured.loaded = true;
        measured.snapshot.integrated_lufs = -8.5f;
        measured.snapshot.confidenceNote = "short";
        measured.snapshot.confidenceReasonMask = 4;
        measured.hasSnapshot = true;
        // Slot 2 is loaded but has no snapshot, so it can only be filed as unmeasured.
        p.references[2].path = "/music/third.wav";   // restored from a project: never measured
        p.references[2].loaded = true;
    }
    const ProductDataSourceV2 source(p);
    // Slots 0 and 2 are reported one-based, as references 1 and 3.
    EXPECT_EQ(source.loadedReferences(), (std::vector<int> { 1, 3 }));
    Fill f = fill(source);
    // A loaded but unmeasured reference is filed, not refused, so no refusal mentions references.
    for (const auto& line : f.refusals)
        EXPECT_EQ(line.find("reference"), std::string::npos) << line;

    const auto& first = f.box.reference(1);
    EXPECT_TRUE(first.loaded && first.measured);
    EXPECT_EQ(first.source.provenance, nemro::box_v2::REFERENCE_FILE_V2);
    EXPECT_EQ(first.source.source_id, "ref:1");
    EXPECT_EQ(first.file_path, "/music/first.wav");
    EXPECT_EQ(first.note, "punchier");
    EXPECT_EQ(first.source.confidence_note, "short");
    EXPECT_FLOAT_EQ(first.source.cell(nemro::box_v2::INTEGRATED_LUFS).value, -8.5f);
    // Reference 2 (slot 1) was never loaded, so the box leaves it empty.
    EXPECT_FALSE(f.box.reference(2).loaded);
    const auto& third = f.box.reference(3);
    EXPECT_TRUE(third.loaded);
    EXPECT_FALSE(third.measured);
    EXPECT_EQ(third.source.provenance, nemro::box_v2::REFERENCE_UNMEASURED);
    EXPECT_EQ(third.source.unmeasured_reason, kUnmeasuredReferenceReason);
}

TEST(ProductDataSource, ASealedBoxRecordsSevenViolationsAndNothingElse)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    TwoReaders readers(host);
    ASSERT_GE(readers.slotA, 0);
    ASSERT_GE(readers.slotB, 0);
    {
        const juce::ScopedLock sl(p.refStemLock);
        p.references[1].path = "/music/ref.wav";
        p.references[1].loaded = true;
    }
    const ProductDataSourceV2 source(p);

    MeasurementBoxV2 box;
    // The box is stamped before sealing, so only the fill's ingests meet the seal.
    box.setCapture(source.captureId(), source.captureGeneration());
    box.sealed = true;
    // The box is dumped before the fill, so after the violations are cleared the dump shows
    // whether anything else changed.
    const std::string before = nemro::canon::toJson(nemro::canon::dumpBox(box));
    std::vector<std::string> refusals;
    source.fillBox(box, refusals);

    // There is one violation per ingest call: the master realtime record, the master ERB, one wire
    // per Reader, masking, buildup, and the unmeasured reference 2 (slot 1 has no snapshot).
    EXPECT_EQ(box.seal_violations,
              (std::vector<std::string> {
                  "ingestMasterRealtime was called on a sealed box -- the write was refused",
                  "ingestMasterErb was called on a sealed box -- the write was refused",
                  "ingestReaderWire was called on a sealed box -- the write was refused",
                  "ingestReaderWire was called on a sealed box -- the write was refused",
                  "ingestMasking was called on a sealed box -- the write was refused",
                  "ingestBuildup was called on a sealed box -- the write was refused",
                  "ingestReferenceUnmeasured was called on a sealed box -- the write was refused" }));
    EXPECT_TRUE(refusals.empty());   // both Readers were read, though nothing was written
    box.seal_violations.clear();
    EXPECT_EQ(nemro::canon::toJson(nemro::canon::dumpBox(box)), before);
    EXPECT_EQ(box.master.provenance, nemro::box_v2::ABSENT);
    for (bool ingested : box.chip_ingested)
        EXPECT_FALSE(ingested);
    EXPECT_FALSE(box.relationships.masking_present || box.relationships.buildup_present);
    // Reference 2 is loaded in the processor, yet the sealed box still has it unloaded.
    EXPECT_FALSE(box.reference(2).loaded);
}

// Run under ThreadSanitizer, this is the race check of the fill: the message thread fills boxes
// while the audio thread runs processBlock back to back (and captures restart under it).
TEST(ProductDataSource, FillingWhileTheAudioThreadRunsAtFullSpeed)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    p.pumpSpectralEngines();
    const ProductDataSourceV2 source(p);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    // The audio thread shares p and host.head with the filling loop below; this sharing is what
    // the sanitizer watches.
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        juce::int64 position = 0;
        while (!stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(c, i, 0.3f * std::sin(0.03f * static_cast<float>(position + i)));
            p.processBlock(buffer, midi);
            // The playhead moves one block per call, so the processor sees transport time
            // advancing with the audio.
            host.head.time += 512;
            position += 512;
            blocks.fetch_add(1);
        }
    });

    // A second of it (longer under a sanitizer), and on until each of the counts checked below
    // has something (a busy machine plays slower).
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(1.0 * nemro::test::kTimeScale));
    // The loop runs at least until end, and past it only while a count is still missing, but never
    // past limit.
    const auto limit = start + std::chrono::milliseconds(nemro::test::waitLimitMs(10000));
    // A capture restarts once the audio thread has fed it 64 blocks, several 8192-sample spectral
    // frames: counted in fills instead, a slow audio thread (two loaded cores under a sanitizer)
    // saw every capture restart before its first frame.
    int withMaster = 0, withSpectrum = 0;
    long blocksAtRestart = 0;
    for (auto now = start; now < end || ((blocks.load() <= 100 || withMaster == 0 || withSpectrum == 0) && now < limit);
         now = std::chrono::steady_clock::now())
    {
        // 64 blocks of 512 samples are 32768 samples, four 8192-sample frames, so each capture can
        // publish a spectrum before it restarts.
        if (blocks.load() - blocksAtRestart >= 64)
        {
            p.bumpCaptureGeneration();
            blocksAtRestart = blocks.load();
        }
        Fill f = fill(source);
        // Each fill either files the master or states the torn sentence; no third case passes.
        if (f.box.master.provenance == nemro::box_v2::MASTER_CORE_V2)
            ++withMaster;
        else
            EXPECT_TRUE(contains(f.refusals, kMasterTornSentence));
        if (f.box.master.erb_band_db.present)
        {
            ++withSpectrum;
            // Every ERB value must be finite and within -300..100 dB.
            for (float v : f.box.master.erb_band_db.values)
                ASSERT_TRUE(std::isfinite(v) && v >= -300.0f && v <= 100.0f) << v;
        }
    }
    // The audio thread is stopped and joined before the final checks, so blocks no longer changes.
    stop.store(true);
    audio.join();
    // More than 100 blocks show the audio thread really ran alongside the fills.
    EXPECT_GT(blocks.load(), 100);
    EXPECT_GT(withMaster, 0);
    EXPECT_GT(withSpectrum, 0);
}

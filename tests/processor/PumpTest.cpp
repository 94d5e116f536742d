// The spectral pump and new captures on a processor whose Readers are
// simulated in-process: slots and ERB records written straight into a
// private segment, master frames straight into the master ring.

#include "processor/GenreEnvelope.h"
#include "reader/SegmentAccess.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tolerances/GenreTolerances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace nemro;
using nemro::processor_test::TestHost;

namespace {

// A fixed clock value shared by the processor's intake (through pumpNow) and every simulated
// heartbeat. Nothing in these tests moves it, so a heartbeat stamped in hop() always equals the
// time the intake reads.
double gPumpNow = 9.0e6;
// A plain function with no captures, so it can be handed to setClock as a pointer and still read
// the global.
double pumpNow()
{
    return gPumpNow;
}

// Two Readers on slots 0 and 1 (the second 3 dB below the first in the low
// bands, where both play) and a master, all on the same sample grid.
struct SimulatedSession
{
    // 48 kHz with 512-sample blocks; the writer below maps this host's segment, so whatever it
    // writes is what the processor reads.
    TestHost host { 48000.0, 512 };
    reader::NemroSharedMemory writer { host.segment.get() };
    // Stamped on each hop's Reader records and master frame, then advanced by 4096. Sixty hops
    // cover 60 × 4096 / 48000 ≈ 5.1 s of timeline.
    std::int64_t position = 8192;

    SimulatedSession()
    {
        // The segment must be mapped read-write before slot() can be written through.
        writer.openReadWrite();
        EXPECT_TRUE(writer.isMapped());
        // Slots 0 and 1 become active with owners 1000 and 1001, capture 77 and generation 0.
        // hop() copies these identity fields into every record it appends.
        for (int s = 0; s < 2; ++s)
        {
            auto& slot = writer.slot(s);
            slot.activeFlag = 1;
            slot.ownerId = 1000u + static_cast<unsigned>(s);
            slot.captureId = 77;
            slot.captureGeneration = 0;
            std::strcpy(slot.name, s == 0 ? "Bass" : "Keys");
        }
        // Heartbeats are judged against the same fixed time that hop() stamps into the slots.
        p().channelIntake.setClock(&pumpNow);
    }

    NemroAudioProcessor& p() { return host.p(); }

    // Fills 34 ERB bands: bands 0–11 get the low level and 12–33 the high one. With the Readers at
    // −10/−13 dB low and −80 dB high, they overlap only in the first 12 bands.
    static void fill(float* bands, float low, float high)
    {
        for (int b = 0; b < 34; ++b)
            bands[b] = b < 12 ? low : high;
    }

    // One hop of frames from every source.
    void hop(bool withMaster = true)
    {
        for (int s = 0; s < 2; ++s)
        {
            auto& slot = writer.slot(s);
            // Restamped on every hop so the slot keeps counting as live.
            slot.heartbeatMs = static_cast<std::uint64_t>(gPumpNow);
            // Each record takes owner, capture, generation and era from its slot as it stands now,
            // so it carries the identity the slot currently holds.
            reader::seg::appendErbRecord(slot, [&](reader::ErbRecord& r) {
                r.samplePosition = position;
                r.ownerId = slot.ownerId;
                r.captureId = slot.captureId;
                r.captureGeneration = slot.captureGeneration;
                r.era = slot.era;
                fill(r.bandDb, s == 0 ? -10.0f : -13.0f, -80.0f);
            });
        }
        if (withMaster)
        {
            float bands[34];
            // The master is −6 dB low and −60 dB high, at the same position as the Readers'
            // records, so all three sources land on one sample grid.
            fill(bands, -6.0f, -60.0f);
            p().masterErbRing.append(bands, position);
        }
        position += 4096;
    }

    // Each pump sees exactly one new hop from every source.
    void play(int hops)
    {
        for (int i = 0; i < hops; ++i)
        {
            hop();
            p().pumpSpectralEngines();
        }
    }
};

// Selects a list: 0 is the recent events, 1 the capture events, anything else the buildup list. It
// takes engineLock because the pump rewrites these lists.
std::size_t listSize(NemroAudioProcessor& p, int which)
{
    const juce::ScopedLock el(p.engineLock);
    return which == 0 ? p.recentMaskingEvents.size()
                      : which == 1 ? p.captureMaskingEvents.size() : p.buildupEventList.size();
}

// Order-sensitive: element i is compared only with element i, and only the listed fields count.
// Floats are compared for exact equality.
bool sameEvents(const std::vector<masking::MaskingEvent>& a, const std::vector<masking::MaskingEvent>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.masker_slot != y.masker_slot || x.target_slot != y.target_slot || x.band_start_hz != y.band_start_hz
            || x.audibility_margin_db != y.audibility_margin_db || x.masked_fraction != y.masked_fraction
            || x.state != y.state || x.confidence != y.confidence || x.required_reduction_db != y.required_reduction_db)
            return false;
    }
    return true;
}

} // namespace

TEST(PumpEvents, OverlappingReadersGiveMaskingAndTheListsFollowTheRules)
{
    SimulatedSession session;
    auto& p = session.p();
    session.play(60);   // about 5 s of frames
    ASSERT_GT(listSize(p, 1), 0u);
    ASSERT_GT(listSize(p, 0), 0u);
    {
        const juce::ScopedLock el(p.engineLock);
        for (const auto& e : p.captureMaskingEvents)
        {
            // Bands 12 and up hold −80 dB for both Readers, so any capture event must start in the
            // shared low bands.
            EXPECT_LT(e.band_start_hz, 1000.0f);   // only the low bands overlap
            EXPECT_TRUE((e.masker_slot == 0 && e.target_slot == 1) || (e.masker_slot == 1 && e.target_slot == 0));
        }
    }
    // Copied now so the idle pumps below can be shown not to touch the buildup list.
    const auto buildupBefore = p.buildupEvents();

    // Idle pumps: the recent list goes after 15, the capture list stays.
    for (int i = 0; i < 14; ++i)
        p.pumpSpectralEngines();
    // After 14 pumps with no new frames the recent list still holds events; the 15th pump empties
    // it.
    EXPECT_GT(listSize(p, 0), 0u);
    p.pumpSpectralEngines();
    EXPECT_EQ(listSize(p, 0), 0u);
    EXPECT_GT(listSize(p, 1), 0u);
    EXPECT_EQ(p.buildupEvents().size(), buildupBefore.size());

    // The same genre again changes nothing; another one empties every list.
    p.setGenre(p.appliedGenre);
    // Reapplying the current genre restarts nothing, so the capture list survives this pump.
    p.pumpSpectralEngines();
    EXPECT_GT(listSize(p, 1), 0u);
    p.setGenre("Techno");
    // The new genre is checked only after a pump has run, and appliedGenre is read after it.
    p.pumpSpectralEngines();
    EXPECT_EQ(listSize(p, 0), 0u);
    EXPECT_EQ(listSize(p, 1), 0u);
    EXPECT_EQ(listSize(p, 2), 0u);
    EXPECT_EQ(p.appliedGenre, "Techno");
}

TEST(PumpEvents, PublishedListsEqualTickingAndFinishingEveryCell)
{
    // A reference built the plain way: its own intake over the same rings, and
    // every cell fed through MaskingLifecycle::feedFrame (which builds the
    // lists after every cell).
    SimulatedSession session;
    auto& p = session.p();
    p.pumpSpectralEngines();   // the genre's first load

    // This prepare is overwritten below by a copy of the processor's consumer, so the reference
    // starts from exactly the processor's state.
    v14::Consumer consumer;
    consumer.prepare(8192, 4096, 48000.0);
    // The processor's first pump loaded the genre (all engines restarted) and
    // ticked once without cells; the reference does the same.
    masking::MaskingLifecycle reference;
    // Mirrors the first pump: a genre load restarts every engine and then ticks once without
    // cells.
    reference.restartAll();
    reference.tick();
    {
        const juce::ScopedLock el(p.engineLock);
        consumer = p.erbConsumer;
        ASSERT_EQ(p.maskingLifecycle.tickCount, reference.tickCount);
    }
    // Room for 64 cells, the same limit passed to buildCells.
    std::vector<v14::SpectralCell> cells(64);
    // Rounds feed 1, 2, 3, 4, 1, … hops (1 + round % 4), so some pumps build several cells.
    for (int round = 0; round < 40; ++round)
    {
        // Several hops per pump so pumps build several cells.
        for (int h = 0; h < 1 + round % 4; ++h)
            session.hop();
        p.pumpSpectralEngines();

        v14::DrainStats stats;
        v14::drainMaster(consumer, p.masterErbRing, stats);
        // Drained with the same clock the processor's intake uses, so both drains judge freshness
        // alike.
        v14::drainSlots(consumer, session.writer, gPumpNow, stats);
        const int n = v14::buildCells(consumer, cells.data(), 64);
        for (int c = 0; c < n; ++c)
        {
            // Flattens sourceCount × 34 levels, source k at offset 34k; two sources give 68
            // floats.
            std::vector<float> levels;
            for (int k = 0; k < cells[c].sourceCount; ++k)
                levels.insert(levels.end(), cells[c].sourceDb[k], cells[c].sourceDb[k] + 34);
            reference.feedFrame(cells[c].sourceSlots, levels.data(), cells[c].sourceCount);
        }
        // A pump that builds no cells still ticks once, and the reference follows that here.
        if (n == 0)
            reference.tick();

        const juce::ScopedLock el(p.engineLock);
        ASSERT_TRUE(sameEvents(p.recentMaskingEvents, reference.recentEvents)) << "round " << round;
        ASSERT_TRUE(sameEvents(p.captureMaskingEvents, reference.captureEvents)) << "round " << round;
        ASSERT_EQ(p.maskingLifecycle.tickCount, reference.tickCount);
    }
    EXPECT_FALSE(reference.captureEvents.empty());
}

TEST(PumpEvents, MasterOnlyPlaybackBuildsFifteenCellsPerSecond)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    // Counts the frames the whole-capture engine has received, read under engineLock.
    auto framesFed = [&p] {
        const juce::ScopedLock el(p.engineLock);
        return p.maskingLifecycle.wholeCapture.frameCount();
    };
    // Pump every 6 blocks (64 ms). Whole blocks only: a short block after a long
    // one counts as a transport jump for the master's records.
    auto play = [&](double seconds) {
        // One second gives 15 pumps (48000/3072 = 15.6, truncated); three seconds give 46.
        const int pumps = static_cast<int>(seconds * 48000.0 / 3072.0);
        for (int i = 0; i < pumps; ++i)
        {
            // 3072 / 48000 s is exactly six 512-sample blocks.
            host.run(3072.0 / 48000.0, nemro::processor_test::sine(440.0, 0.3, 48000.0));
            p.pumpSpectralEngines();
        }
    };
    // The first second is run but not counted.
    play(1.0);
    const int before = framesFed();
    play(3.0);
    const int cells = framesFed() - before;
    // With 3200-sample cells, 48000 / 3200 = 15 cells per second, so 45 in three seconds. 46 pumps
    // × 3072 = 141312 samples ≈ 44.2 cells, inside the ±3.
    EXPECT_NEAR(cells, 45, 3);
    const juce::ScopedLock el(p.engineLock);
    EXPECT_EQ(p.erbConsumer.cellSamples, 3200);
    EXPECT_EQ(p.erbConsumer.lossOverrun + p.erbConsumer.lossTorn + p.erbConsumer.lossStale, 0u);
}

TEST(PumpCapture, BumpWithoutAReachableSegmentStillAdvancesAndSaysSo)
{
    {
        // This host never creates a segment.
        TestHost host(48000.0, 512);   // no segment at all
        auto& p = host.p();
        const auto before = p.captureGeneration.load();
        p.bumpCaptureGeneration();
        // The local counter, the pending generation and the master-analyzer reset all advance even
        // though the segment bump failed; the failure is counted and its kind recorded.
        EXPECT_EQ(p.captureGeneration.load(), before + 1);
        EXPECT_EQ(p.pendingCaptureGeneration.load(), before + 1);
        EXPECT_TRUE(p.resetMasterAnalyzer.load());
        EXPECT_EQ(p.captureBumpMisses.load(), 1);
        EXPECT_EQ(p.lastCaptureBumpResult.load(), static_cast<int>(SegmentBumpResult::NoSegment));
    }
    {
        TestHost host(48000.0, 512);
        // A segment of size zero: it exists but is too small to hold a header.
        ASSERT_TRUE(nemro::reader::test::createRawSegment(host.segment.get(), 0, 0));   // created, never sized
        auto& p = host.p();
        p.bumpCaptureGeneration();
        p.bumpCaptureGeneration();
        // Starts from 0 on a fresh host, so two bumps give 2, and both are counted as misses.
        EXPECT_EQ(p.captureGeneration.load(), 2u);
        EXPECT_EQ(p.captureBumpMisses.load(), 2);
        EXPECT_EQ(p.lastCaptureBumpResult.load(), static_cast<int>(SegmentBumpResult::TooSmall));
        p.pumpSpectralEngines();   // the pump copes as well
    }
}

TEST(PumpCapture, BumpRaisesTheHeaderByOneAndRestartsTheEngines)
{
    SimulatedSession session;
    auto& p = session.p();
    session.play(40);
    ASSERT_GT(listSize(p, 1), 0u);
    // With the header set to 9, the bump yields 10 everywhere: the new generation follows the
    // header, not the processor's old counter.
    session.writer.header().captureGeneration = 9;
    p.bumpCaptureGeneration();
    EXPECT_EQ(session.writer.captureGeneration(), 10u);
    EXPECT_EQ(p.captureGeneration.load(), 10u);
    EXPECT_EQ(p.pendingCaptureGeneration.load(), 10u);
    EXPECT_EQ(p.captureBumpMisses.load(), 0);
    // All three lists are empty and tickCount is back at zero: the bump restarted the engines.
    EXPECT_EQ(listSize(p, 0), 0u);
    EXPECT_EQ(listSize(p, 1), 0u);
    EXPECT_EQ(listSize(p, 2), 0u);
    const juce::ScopedLock el(p.engineLock);
    EXPECT_EQ(p.maskingLifecycle.tickCount, 0);
}

TEST(PumpCapture, SlotZeroFallsBackToTheMasterForDisplayOnly)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    host.run(0.5, nemro::processor_test::sine(440.0, 0.3, 48000.0));
    // No Reader is present, so slot 0 shows the master under the name "Master Bus".
    const ReaderSnapshot shown = p.getReaderSnapshot(0);
    EXPECT_EQ(shown.name, "Master Bus");
    ReaderSnapshot evidence;
    // That fallback is for display only: reading slot 0 as Reader evidence fails.
    EXPECT_FALSE(p.readReaderSlot(0, evidence));
    EXPECT_FALSE(p.getReaderSnapshot(1).valid);
    // The slot's own name stays "Ch 1".
    EXPECT_EQ(p.slotName(0), "Ch 1");
}

TEST(PumpHostile, RandomSlotBytesWithAValidLeaseNeverBreakTheProcessor)
{
    SimulatedSession session;
    auto& p = session.p();
    // A fixed seed makes the random bytes the same on every run.
    std::mt19937 rng(99);
    // Slot 2 is used by neither simulated Reader.
    auto* bytes = reinterpret_cast<unsigned char*>(&session.writer.slot(2));
    for (int round = 0; round < 120; ++round)
    {
        for (std::size_t i = 0; i < sizeof(reader::ChannelSlot); ++i)
            bytes[i] = static_cast<unsigned char>(rng());
        auto& s = session.writer.slot(2);
        // Forces an even seq and sets the lease fields (active flag, owner, a fresh heartbeat), so
        // the slot passes as live while every other byte stays random.
        s.seq &= ~1u;
        s.activeFlag = 1;
        s.ownerId = 4242;
        s.heartbeatMs = static_cast<std::uint64_t>(gPumpNow);
        // Some records claim the slot's identity so they reach the grid.
        for (int r = 0; r < 256; r += 3)
        {
            auto& rec = s.erbRing[r];
            rec.seq &= ~1u;
            rec.ownerId = s.ownerId;
            rec.captureId = s.captureId;
            rec.captureGeneration = s.captureGeneration;
            rec.era = s.era;
            if (r % 6 == 0)
            {
                // Plausible but arbitrary: near the timeline, any levels.
                rec.samplePosition = session.position + static_cast<std::int64_t>(rng() % 200000) - 100000;
                for (float& b : rec.bandDb)
                    b = static_cast<float>(static_cast<int>(rng() % 500)) - 300.0f;
            }
        }
        session.hop();
        p.pumpSpectralEngines();

        const ReaderSnapshot r = p.getReaderSnapshot(2);
        ASSERT_TRUE(r.valid);
        ASSERT_TRUE(std::isfinite(r.displayLufs) && std::isfinite(r.samplePeakDb) && std::isfinite(r.lra));
        for (float f : r.bandDb)
            ASSERT_TRUE(std::isfinite(f));
        const std::string name = r.name.toStdString();
        ASSERT_TRUE(reader::isAcceptableName(name.data(), name.size()));
        const std::string shown = p.slotName(2).toStdString();
        ASSERT_TRUE(reader::isAcceptableName(shown.data(), shown.size()));
        // Only slots 0, 1 and 2 are active, so at most three external Readers.
        EXPECT_LE(p.countExternalReaders(), 3);
    }
    const juce::ScopedLock el(p.engineLock);
    for (const auto& e : p.captureMaskingEvents)
        ASSERT_TRUE(std::isfinite(e.audibility_margin_db) && std::isfinite(e.required_reduction_db));
    for (const auto& e : p.buildupEventList)
        ASSERT_TRUE(std::isfinite(e.excess_db) && std::isfinite(e.measured_level_db));
    // However many records arrive, no source timeline grows past kMaxTimelineFrames.
    for (const auto& t : p.erbConsumer.slots)
        ASSERT_LE(t.frames.size(), v14::kMaxTimelineFrames);
}

TEST(PumpProbe, OneLinePerPumpWithTheFixedLayout)
{
    ::setenv("NEMRO_V14_PROBE", "1", 1);
    {
        // The session lives in its own scope, so it is destroyed before the probe file is read.
        SimulatedSession session;
        // Thirty playing pumps and one idle pump should write 31 probe lines.
        session.play(30);
        session.p().pumpSpectralEngines();
    }
    ::unsetenv("NEMRO_V14_PROBE");
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("nemro_v14_probe_main.txt");
    juce::StringArray lines;
    file.readLines(lines);
    juce::StringArray probe;
    // Only lines beginning with "t=" count as probe lines.
    for (const auto& line : lines)
        if (line.startsWith("t="))
            probe.add(line);
    ASSERT_EQ(probe.size(), 31);
    const std::string last = probe[30].toStdString();
    // "t=" then 8 characters with two decimals; act, fresh, drn in 2 characters.
    EXPECT_EQ(last[2 + 8], ' ');
    EXPECT_EQ(last[2 + 8 - 3], '.');
    // Both simulated Readers are counted in act, fresh and drn.
    EXPECT_NE(last.find("open=1 schema=18 act= 2 fresh= 2 drn= 2 |"), std::string::npos) << last;
    EXPECT_NE(last.find("LEGACY=0 |"), std::string::npos);
    EXPECT_NE(last.find("frames=0/60 "), std::string::npos) << last;   // the idle last pump drained nothing
    EXPECT_NE(last.find("loss ovr=0 torn=0 stale=0"), std::string::npos) << last;
    // Deleted so the next run does not read leftover lines.
    file.deleteFile();
}

TEST(PumpEnvelope, GenreBandsMapOntoTheErbGrid)
{
    const auto targets = GenreTolerances::get().getBandTargets("Tech House", "master");
    float env[34];
    buildGenreEnvelopeErb("Tech House", env);
    // A genre band with no valid target maps to 0.
    auto expected = [&targets](int band) { return targets.band(band).valid ? targets.band(band).max : 0.0f; };
    // Maps the 34 ERB bands onto seven genre bands: 0 → 0, 1–4 → 1, 5–8 → 2, 9–16 → 3, 17–24 → 4,
    // 25–27 → 5, 28–33 → 6.
    const int bandOf[34] = { 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
                             4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 6 };
    for (int b = 0; b < 34; ++b)
        EXPECT_FLOAT_EQ(env[b], expected(bandOf[b])) << b;
    // An unknown genre still gives finite values.
    buildGenreEnvelopeErb("No Such Genre", env);
    // Every one of the 34 values is checked, not just the first.
    for (float v : env)
        EXPECT_TRUE(std::isfinite(v));
}

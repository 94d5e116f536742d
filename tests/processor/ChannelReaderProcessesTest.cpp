// The main processor against real Reader processes (tests/processor/ReaderProcess.h),
// each running a NEMRO Reader processor on this test's private segment.

#include "engine/platform/MonotonicClock.h"
#include "reader/SegmentAccess.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/ReaderProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using nemro::processor_test::TestHost;
using nemro::reader::test::RawMapping;
using nemro::test::ReaderProcess;
using nemro::test::readerExecutable;

namespace {

// This is the test-placed time in milliseconds that channelIntake reads once testClock is
// installed with setClock. It lets the lease edges be hit exactly, to half a millisecond.
double gClock = 0.0;
double testClock()
{
    return gClock;
}

} // namespace

TEST(ChannelReaderProcesses, LiveSlotsReadBackConsistentlyWithTheirFigures)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    std::vector<std::unique_ptr<ReaderProcess>> readers;
    std::vector<int> slots;
    // Three real Reader processes start on the host's segment. Each is given a slot index and a
    // name, and the name must be "Channel N" with N = slot + 1, so slot 0 is "Channel 1".
    for (int i = 0; i < 3; ++i)
    {
        readers.push_back(std::make_unique<ReaderProcess>(host.segment.get()));
        ASSERT_TRUE(readers.back()->started()) << readerExecutable();
        std::string name;
        const int slot = readers.back()->receive(&name);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(name, "Channel " + std::to_string(slot + 1));
        slots.push_back(slot);
    }
    // Every Reader renews its lease once all have started (starting them can take longer
    // than a lease on a loaded or sanitized machine).
    for (std::size_t i = 0; i < readers.size(); ++i)
        ASSERT_EQ(readers[i]->tick(), slots[i]);

    // RawMapping maps the same segment straight into the test. Each snapshot figure the processor
    // returns can then be compared with the bytes the Reader wrote into that slot.
    RawMapping raw(host.segment.get());
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(p.countExternalReaders(), 3);
    for (int slot : slots)
    {
        ASSERT_TRUE(p.isReaderActive(slot));
        // State 1 is the chip state of a slot with a live lease.
        EXPECT_EQ(p.getReaderSlotState(slot), 1);
        const auto& s = raw.slot(slot);
        const ReaderSnapshot r = p.getReaderSnapshot(slot);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.name, "Channel " + juce::String(slot + 1));
        EXPECT_EQ(p.slotName(slot), r.name);
        EXPECT_EQ(r.writeCounter, s.writeCounter);
        EXPECT_GT(r.writeCounter, 0u);
        EXPECT_FLOAT_EQ(r.momentaryLufs, s.momentary_lufs);
        EXPECT_FLOAT_EQ(r.integratedLufs, s.integrated_lufs);
        EXPECT_FLOAT_EQ(r.samplePeakDb, s.sample_peak_db);
        EXPECT_FLOAT_EQ(r.stereoCorrelation, s.stereo_correlation);
        // All seven band fractions are compared one by one.
        for (int b = 0; b < 7; ++b)
            EXPECT_FLOAT_EQ(r.bandFraction[b], s.band_fraction[b]);
        EXPECT_EQ(r.validityMask, s.validityMask);
        EXPECT_EQ(r.captureGeneration, s.captureGeneration);
        EXPECT_GT(r.samplePeakDb, -20.0f);   // the children play a -6 dBFS sine
    }

    // Lease edges, on a clock the test places.
    const int first = slots[0];
    // The lease is measured from the slot's own heartbeat. At 3000 ms after it the Reader still
    // counts as active and its snapshot is valid. At 3000.5 ms it is not active and readReaderSlot
    // refuses the slot.
    const double heartbeat = static_cast<double>(raw.slot(first).heartbeatMs);
    p.channelIntake.setClock(&testClock);
    gClock = heartbeat + 3000.0;
    EXPECT_TRUE(p.isReaderActive(first));
    EXPECT_TRUE(p.getReaderSnapshot(first).valid);
    gClock = heartbeat + 3000.5;
    EXPECT_FALSE(p.isReaderActive(first));
    ReaderSnapshot unused;
    EXPECT_FALSE(p.readReaderSlot(first, unused));
    // Passing nullptr puts the intake back on its default clock, so the later checks run on real
    // time.
    p.channelIntake.setClock(nullptr);

    // A torn slot gives the default snapshot (for slot 0: the master's display value).
    const int torn = slots[1];
    const auto seq = raw.slot(torn).seq;
    // Setting the low bit makes seq odd, which reads as a write still in progress. The copy is
    // then refused while the lease still holds. The original seq is put back afterwards so later
    // checks see a whole slot.
    raw.slot(torn).seq = seq | 1u;
    EXPECT_TRUE(p.isReaderActive(torn));   // the lease is fine, the copy is not
    EXPECT_FALSE(p.readReaderSlot(torn, unused));
    const ReaderSnapshot tornSnapshot = p.getReaderSnapshot(torn);
    EXPECT_NE(tornSnapshot.name, "Channel " + juce::String(torn + 1));
    // For slot 0 the default snapshot holds the master's display value, so validity and the -70
    // display value are only checked on other slots.
    if (torn != 0)
    {
        EXPECT_FALSE(tornSnapshot.valid);
        EXPECT_FLOAT_EQ(tornSnapshot.displayLufs, -70.0f);
    }
    raw.slot(torn).seq = seq;

    // An empty name gives "Ch N".
    const int unnamed = slots[2];
    // With every name byte zeroed, slotName falls back to "Ch N" with N = slot + 1.
    std::memset(raw.slot(unnamed).name, 0, sizeof(raw.slot(unnamed).name));
    EXPECT_EQ(p.slotName(unnamed), "Ch " + juce::String(unnamed + 1));
}

TEST(ChannelReaderProcesses, BumpRaisesTheHeaderByOneAndEveryReaderFollows)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    ReaderProcess a(host.segment.get());
    ReaderProcess b(host.segment.get());
    ASSERT_TRUE(a.started() && b.started());
    const int slotA = a.receive();
    const int slotB = b.receive();
    ASSERT_GE(slotA, 0);
    ASSERT_GE(slotB, 0);

    RawMapping raw(host.segment.get());
    ASSERT_TRUE(raw.ok());
    p.pumpSpectralEngines();   // maps the segment
    // The header is read only after pumpSpectralEngines has mapped the segment. The bump must then
    // raise it by exactly one, with the processor's own captureGeneration following and no missed
    // bumps counted.
    const std::uint32_t before = raw.layout().header.captureGeneration;
    p.bumpCaptureGeneration();
    EXPECT_EQ(raw.layout().header.captureGeneration, before + 1);
    EXPECT_EQ(p.captureGeneration.load(), before + 1);
    EXPECT_EQ(p.captureBumpMisses.load(), 0);

    // Each Reader copies the new generation into its slot on its next tick, and that is what the
    // processor's snapshot shows afterwards.
    ASSERT_EQ(a.tick(), slotA);
    ASSERT_EQ(b.tick(), slotB);
    EXPECT_EQ(raw.slot(slotA).captureGeneration, before + 1);
    EXPECT_EQ(raw.slot(slotB).captureGeneration, before + 1);
    EXPECT_EQ(p.getReaderSnapshot(slotA).captureGeneration, before + 1);
}

TEST(ChannelReaderProcesses, OverlappingReadersAndTheMasterGiveMaskingEvents)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    ReaderProcess a(host.segment.get());
    ReaderProcess b(host.segment.get());
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_GE(a.receive(), 0);
    ASSERT_GE(b.receive(), 0);

    // The Readers have played 20 blocks from position 0; the master catches up
    // on the same timeline, then all advance five blocks per step.
    const auto master = [](int channel, juce::int64 n) {
        const double t = static_cast<double>(n) / 48000.0;
        return static_cast<float>((channel == 0 ? 0.5 : 0.25) * std::sin(2.0 * M_PI * (channel == 0 ? 220.0 : 330.0) * t));
    };
    // Twenty blocks of 512 samples is 10240 samples, about 0.213 s at 48 kHz.
    host.run(20 * 512 / 48000.0, master);
    // Each step ticks both Readers, runs five master blocks (2560 samples) and pumps the engines.
    // The 75 steps add 192000 samples, or 4 s.
    for (int step = 0; step < 75; ++step)
    {
        ASSERT_GE(a.tick(), 0);
        ASSERT_GE(b.tick(), 0);
        host.run(5 * 512 / 48000.0, master);
        p.pumpSpectralEngines();
    }
    std::vector<nemro::masking::MaskingEvent> events;
    {
        // The masking events and the ERB consumer's counters are read under engineLock. The events
        // are copied out so the checks below run without the lock.
        const juce::ScopedLock el(p.engineLock);
        events = p.captureMaskingEvents;
        EXPECT_EQ(p.erbConsumer.lossStale, 0u);
    }
    ASSERT_FALSE(events.empty());
    bool inOverlap = false;
    // An event counts when its band reaches into 180–400 Hz, the range that holds the master's 220
    // Hz and 330 Hz tones.
    for (const auto& e : events)
        inOverlap = inOverlap || (e.band_start_hz < 400.0f && e.band_end_hz > 180.0f);
    EXPECT_TRUE(inOverlap);
}

TEST(ChannelReaderProcesses, ASlotForgedInASegmentOthersCouldWriteNeverReachesTheMainPlugIn)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();

    // A segment of ours left open to everybody, and another user's descriptor on it.
    ASSERT_TRUE(nemro::reader::test::createRawSegment(host.segment.get(), nemro::reader::kSegmentSize, 18, 0666));
    RawMapping intruder(host.segment.get());
    ASSERT_TRUE(intruder.ok());
    // forge marks a slot live with an owner, a fresh heartbeat, the active flag and a write count.
    // It also plants two markers to look for: an integrated loudness of -3 LUFS and the name
    // "Forged" in both name fields.
    const auto forge = [&intruder](int slot) {
        auto& s = intruder.slot(slot);
        s.ownerId = 0xBADull;
        s.heartbeatMs = static_cast<std::uint64_t>(nemro::platform::nowMs());
        s.lastWriteMs = s.heartbeatMs;
        s.activeFlag = 1;
        s.writeCounter = 7;
        s.validityMask = nemro::measurement_v2::MetricValidityBit::ValidLoudness;
        s.integrated_lufs = -3.0f;
        std::strcpy(s.name, "Forged");
        std::strcpy(s.nameBuffers[0], "Forged");
        s.nameIndex = 0;
    };
    forge(0);
    forge(5);

    // The check runs over every slot. It requires the live-reader count given, and that neither
    // marker appears in any snapshot or slot name.
    const auto expectNothingForged = [&p](int liveReaders) {
        EXPECT_EQ(p.countExternalReaders(), liveReaders);
        for (int slot = 0; slot < nemro::reader::kNumSlots; ++slot)
        {
            const ReaderSnapshot r = p.getReaderSnapshot(slot);
            EXPECT_NE(r.name, "Forged") << slot;
            EXPECT_NE(r.integratedLufs, -3.0f) << slot;
            EXPECT_NE(p.slotName(slot), "Forged") << slot;
        }
    };
    expectNothingForged(0);   // the main plug-in does not map it

    // A Reader replaces the segment; the old descriptor keeps writing into the old one.
    ReaderProcess reader(host.segment.get());
    ASSERT_TRUE(reader.started()) << readerExecutable();
    std::string name;
    const int slot = reader.receive(&name);
    ASSERT_EQ(slot, 0);
    forge(0);
    forge(1);
    ASSERT_EQ(reader.tick(), 0);
    expectNothingForged(1);
    const ReaderSnapshot real = p.getReaderSnapshot(0);
    ASSERT_TRUE(real.valid);
    EXPECT_EQ(real.name, "Channel 1");
    EXPECT_GT(real.writeCounter, 0u);
}

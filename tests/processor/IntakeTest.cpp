// Channel intake on a private segment: live test, chip state, snapshots,
// names, lazy reopen, sanitising of what other processes wrote, and the
// capture-generation bump's checks.

#include "engine/measurement/MeasurementTypes.h"
#include "processor/ChannelIntake.h"
#include "reader/SegmentAccess.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace nemro::reader;
using nemro::reader::test::RawMapping;
using nemro::reader::test::ScopedSegmentName;

namespace {

// The fake clock starts at 5e6 ms, far enough from zero that makeLive can subtract from it. SetUp
// resets it for every test.
double gNow = 5.0e6;
double fakeNow()
{
    return gNow;
}

// writer opens the segment read-write, readOnly is the mapping the intake reads, and raw lets the
// test write slots directly. readOnly is declared before intake, so it exists when intake is built
// around it.
struct IntakeFixture : ::testing::Test
{
    ScopedSegmentName name;
    NemroSharedMemory writer { name.get() };
    NemroSharedMemory readOnly { name.get() };
    ChannelIntake intake { readOnly };
    std::unique_ptr<RawMapping> raw;

    void SetUp() override
    {
        gNow = 5.0e6;
        writer.openReadWrite();
        ASSERT_TRUE(writer.isMapped());
        raw = std::make_unique<RawMapping>(name.get());
        ASSERT_TRUE(raw->ok());
        intake.setClock(&fakeNow);
        // Opening here maps readOnly before each test, so the tests that follow start from a
        // mapped segment.
        intake.open();   // slotName alone never opens the mapping
        ASSERT_TRUE(readOnly.isMapped());
    }

    ChannelSlot& slot(int i) { return raw->slot(i); }

    // makeLive sets the heartbeat 10 ms before now, well inside the lease, with a nonzero owner
    // and the active flag up. It writes "Kick" into both name and nameBuffers[0] with nameIndex 0,
    // so the slot-name path and the snapshot-name path both read it.
    void makeLive(int i, std::uint64_t owner = 1234)
    {
        auto& s = slot(i);
        s.activeFlag = 1;
        s.ownerId = owner;
        s.heartbeatMs = static_cast<std::uint64_t>(gNow) - 10;
        s.lastWriteMs = s.heartbeatMs;
        s.integrated_lufs = -14.0f;
        s.momentary_lufs = -12.0f;
        std::strcpy(s.name, "Kick");
        std::strcpy(s.nameBuffers[0], "Kick");
        s.nameIndex = 0;
    }
};

} // namespace

TEST_F(IntakeFixture, LiveTestAtTheLeaseEdges)
{
    makeLive(2);
    const auto heartbeat = static_cast<double>(slot(2).heartbeatMs);
    const struct
    {
        double age;
        bool live;
    } cases[] = { { 0.0, true }, { 3000.0, true }, { 3000.5, false }, { -0.5, false }, { 10000.0, false } };
    for (const auto& c : cases)
    {
        gNow = heartbeat + c.age;
        EXPECT_EQ(intake.isReaderActive(2), c.live) << c.age;
    }
    gNow = heartbeat;
    // Indexes -1 and 32 are out of range and never live. A zero owner or a lowered active flag
    // also makes an otherwise fresh slot not live.
    EXPECT_FALSE(intake.isReaderActive(-1));
    EXPECT_FALSE(intake.isReaderActive(32));
    slot(2).ownerId = 0;
    EXPECT_FALSE(intake.isReaderActive(2));
    slot(2).ownerId = 9;
    slot(2).activeFlag = 0;
    EXPECT_FALSE(intake.isReaderActive(2));
}

TEST_F(IntakeFixture, ChipStates)
{
    makeLive(1);
    const double heartbeat = static_cast<double>(slot(1).heartbeatMs);
    gNow = heartbeat;
    EXPECT_EQ(intake.getReaderSlotState(1), 1);
    // With the lease stale and the flag up, the state depends on the last write. One 25 s old
    // still gives 2, one 31 s old gives 0, and a zero lastWriteMs gives 2. A lowered flag or an
    // out-of-range index gives 0.
    gNow = heartbeat + 5000.0;   // stale lease, flag still up
    slot(1).lastWriteMs = static_cast<std::uint64_t>(gNow - 25000.0);
    EXPECT_EQ(intake.getReaderSlotState(1), 2);
    slot(1).lastWriteMs = static_cast<std::uint64_t>(gNow - 31000.0);
    EXPECT_EQ(intake.getReaderSlotState(1), 0);
    slot(1).lastWriteMs = 0;
    EXPECT_EQ(intake.getReaderSlotState(1), 2);
    slot(1).activeFlag = 0;
    EXPECT_EQ(intake.getReaderSlotState(1), 0);
    EXPECT_EQ(intake.getReaderSlotState(40), 0);
}

TEST_F(IntakeFixture, CountAndSnapshotFigures)
{
    makeLive(0);
    makeLive(5, 99);
    makeLive(31, 100);
    // Slot 31's heartbeat is 4000 ms old, past the 3000 ms lease, so only slots 0 and 5 are
    // counted.
    slot(31).heartbeatMs = static_cast<std::uint64_t>(gNow - 4000.0);
    EXPECT_EQ(intake.countExternalReaders(), 2);

    auto& s = slot(5);
    s.integrated_lufs = -69.0f;
    s.momentary_lufs = -20.0f;
    s.thd_percent = 250.0f;
    s.wetness_valid = 1;
    s.writeCounter = 17;
    ReaderSnapshot r = intake.getReaderSlotSnapshot(5);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.name, "Kick");
    // An integrated value of -69 gives way to the momentary -20 on the display. At -68.9 the
    // integrated value is shown as is.
    EXPECT_FLOAT_EQ(r.displayLufs, -20.0f);
    // THD is clamped into 0 to 200 percent, so 250 shows as 200 and -3 shows as 0.
    EXPECT_FLOAT_EQ(r.thdPercent, 200.0f);
    EXPECT_TRUE(r.wetnessValid);
    EXPECT_EQ(r.writeCounter, 17u);

    s.integrated_lufs = -68.9f;
    s.thd_percent = -3.0f;
    r = intake.getReaderSlotSnapshot(5);
    EXPECT_FLOAT_EQ(r.displayLufs, -68.9f);
    EXPECT_FLOAT_EQ(r.thdPercent, 0.0f);

    // The optional out pointer reports the seq that was read: the even value 40, not the 1 it
    // started with.
    std::uint32_t seq = 1;
    s.seq = 40;
    ASSERT_TRUE(intake.readReaderSlot(5, r, &seq));
    EXPECT_EQ(seq, 40u);
}

TEST_F(IntakeFixture, TornOrStaleSlotsGiveTheDefaultSnapshot)
{
    makeLive(3);
    // An odd seq marks the slot as torn. The snapshot is then the default one: not valid, no name,
    // and -70 on the display.
    slot(3).seq = 7;   // a writer that died mid-write
    ReaderSnapshot r = intake.getReaderSlotSnapshot(3);
    EXPECT_FALSE(r.valid);
    EXPECT_TRUE(r.name.isEmpty());
    EXPECT_FLOAT_EQ(r.displayLufs, -70.0f);
    // slotName also refuses the torn slot's "Kick" and falls back to "Ch 4" for slot 3.
    EXPECT_EQ(intake.slotName(3), "Ch 4");

    makeLive(4);
    // Moving the clock 3001 ms past a 10 ms old heartbeat ages the lease past its 3000 ms edge.
    gNow += 3001.0;
    EXPECT_FALSE(intake.getReaderSlotSnapshot(4).valid);
    EXPECT_EQ(intake.slotName(4), "Kick");   // the name does not need a live lease
}

TEST_F(IntakeFixture, NamesOnlyAsValidUtf8OfAtMost63Bytes)
{
    makeLive(6);
    const std::string long63(63, 'a');
    const struct
    {
        std::string bytes;
        const char* expected;
    } cases[] = {
        { "", "Ch 7" },
        { "Bass \xC3\xA9l\xC3\xA9gant", "Bass \xC3\xA9l\xC3\xA9gant" },
        { long63, nullptr },   // returned whole
        { "Bad \xC3", "Ch 7" },                 // cut inside a character
        { "Over\xC0\xAFlong", "Ch 7" },         // overlong form
        { "Surrogate \xED\xA0\x80", "Ch 7" },
        { "Tab\tName", "Ch 7" },                // control character
        { "\xF4\x90\x80\x80", "Ch 7" },         // beyond U+10FFFF
    };
    // The name field is zeroed before each copy so bytes from a longer earlier case cannot trail a
    // shorter one. A case with an empty expected text falls back to "Ch 7" for slot 6.
    for (const auto& c : cases)
    {
        std::memset(slot(6).name, 0, kNameCapacity);
        std::memcpy(slot(6).name, c.bytes.data(), c.bytes.size());
        // A null expected text marks the 63-byte case, whose expected value is long63 itself.
        const juce::String expected = c.expected != nullptr ? juce::String::fromUTF8(c.expected) : juce::String(long63);
        EXPECT_EQ(intake.slotName(6), expected) << c.bytes;
    }

    // 64 non-NUL bytes: the 64th is never read.
    std::memset(slot(6).name, 'b', kNameCapacity);
    EXPECT_EQ(intake.slotName(6), juce::String(std::string(63, 'b')));
    // The fallback adds one to any index, so -1 gives "Ch 0".
    EXPECT_EQ(intake.slotName(-1), "Ch 0");

    // The published name buffer goes through the same test.
    std::memcpy(slot(6).nameBuffers[1], "Snare\x01", 7);
    slot(6).nameIndex = 1;
    EXPECT_TRUE(intake.getReaderSlotSnapshot(6).name.isEmpty());
    std::strcpy(slot(6).nameBuffers[1], "Snare");
    EXPECT_EQ(intake.getReaderSlotSnapshot(6).name, "Snare");
}

TEST_F(IntakeFixture, NonFiniteFiguresBecomeNotMeasured)
{
    makeLive(8);
    auto& s = slot(8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The mask has its 20 low bits set, and bit 40 is added below. Anything above bit 19 must be
    // dropped from the snapshot.
    s.validityMask = (1ull << 20) - 1u;
    s.integrated_lufs = nan;
    s.sample_peak_db = inf;
    s.band_fraction[2] = nan;
    // A correlation of 7 lies outside -1..1. Like the NaN and infinite values, it is replaced by
    // its not-measured value and its validity bit is cleared. Those values are -70 for loudness
    // and level, 0 for bands and pitch, and 1 for correlation.
    s.stereo_correlation = 7.0f;
    s.pitch_hz = -inf;
    s.validityMask |= 1ull << 40;
    const ReaderSnapshot r = intake.getReaderSlotSnapshot(8);
    ASSERT_TRUE(r.valid);
    EXPECT_FLOAT_EQ(r.integratedLufs, -70.0f);
    EXPECT_FLOAT_EQ(r.samplePeakDb, -70.0f);
    EXPECT_FLOAT_EQ(r.bandFraction[2], 0.0f);
    EXPECT_FLOAT_EQ(r.stereoCorrelation, 1.0f);
    EXPECT_FLOAT_EQ(r.pitchHz, 0.0f);
    using VB = nemro::measurement_v2::MetricValidityBit;
    EXPECT_EQ(r.validityMask & VB::ValidLoudness, 0u);
    EXPECT_EQ(r.validityMask & VB::ValidLevel, 0u);
    EXPECT_EQ(r.validityMask & VB::ValidBands, 0u);
    EXPECT_EQ(r.validityMask & VB::ValidPitch, 0u);
    EXPECT_EQ(r.validityMask & VB::ValidStereo, 0u);   // a correlation of 7 was never measured
    EXPECT_EQ(r.validityMask >> 20, 0u);
}

TEST_F(IntakeFixture, FiguresBeyondTheLimitsOfTheirQuantityAreNotMeasured)
{
    using VB = nemro::measurement_v2::MetricValidityBit;
    struct Case
    {
        const char* what;
        // Each case uses member pointers, so one loop can write a field into the slot and read the
        // matching field back from the snapshot.
        float ChannelSlot::*field;
        float written;
        std::uint64_t bit;
        float ReaderSnapshot::*shown;
        float expected;
        bool stillValid;
    };
    // An out-of-range value becomes not measured, while a value at its limit is kept: a peak of
    // +40 stays valid and 40.01 does not. A level of -500 is clamped to the -120 floor and stays
    // valid. THD keeps its 0..200 clamp without losing validity.
    const Case cases[] = {
        { "loudness 1e30", &ChannelSlot::integrated_lufs, 1.0e30f, VB::ValidLoudness, &ReaderSnapshot::integratedLufs, -70.0f, false },
        { "peak just above +40", &ChannelSlot::sample_peak_db, 40.01f, VB::ValidLevel, &ReaderSnapshot::samplePeakDb, -70.0f, false },
        { "peak at +40", &ChannelSlot::sample_peak_db, 40.0f, VB::ValidLevel, &ReaderSnapshot::samplePeakDb, 40.0f, true },
        { "level below the floor", &ChannelSlot::sample_peak_db, -500.0f, VB::ValidLevel, &ReaderSnapshot::samplePeakDb, -120.0f, true },
        { "negative attack time", &ChannelSlot::attack_time_ms, -5.0f, VB::ValidAttack, &ReaderSnapshot::attackTimeMs, 0.0f, false },
        { "correlation beyond -1", &ChannelSlot::stereo_correlation, -1.001f, VB::ValidStereo, &ReaderSnapshot::stereoCorrelation, 1.0f, false },
        { "negative pitch", &ChannelSlot::pitch_hz, -110.0f, VB::ValidPitch, &ReaderSnapshot::pitchHz, 0.0f, false },
        { "THD 250 keeps its clamp", &ChannelSlot::thd_percent, 250.0f, VB::ValidThd, &ReaderSnapshot::thdPercent, 200.0f, true },
        { "THD -3 keeps its clamp", &ChannelSlot::thd_percent, -3.0f, VB::ValidThd, &ReaderSnapshot::thdPercent, 0.0f, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        makeLive(8);
        auto& s = slot(8);
        s.validityMask = (1ull << 20) - 1u;
        s.*(c.field) = c.written;
        const ReaderSnapshot r = intake.getReaderSlotSnapshot(8);
        ASSERT_TRUE(r.valid);
        EXPECT_FLOAT_EQ(r.*(c.shown), c.expected);
        EXPECT_EQ((r.validityMask & c.bit) != 0, c.stillValid);
        // The field is zeroed again because makeLive does not reset it, so the next case does not
        // inherit it.
        s.*(c.field) = 0.0f;
    }
}

TEST_F(IntakeFixture, AHostileWriterNeverYieldsNaNOrBadText)
{
    // The fixed seed makes all 300 rounds of random slot contents the same on every run.
    std::mt19937 rng(2024);
    auto* bytes = reinterpret_cast<unsigned char*>(&slot(9));
    for (int round = 0; round < 300; ++round)
    {
        for (std::size_t i = 0; i < sizeof(ChannelSlot); ++i)
            bytes[i] = static_cast<unsigned char>(rng());
        // After the whole slot is filled with random bytes, seq is made even and the flag, owner
        // and heartbeat are set. The slot then passes the torn and lease checks, so only the
        // sanitising of its contents is under test.
        slot(9).seq &= ~1u;
        slot(9).activeFlag = 1;
        slot(9).ownerId = 5;
        slot(9).heartbeatMs = static_cast<std::uint64_t>(gNow);
        const ReaderSnapshot r = intake.getReaderSlotSnapshot(9);
        ASSERT_TRUE(r.valid);
        const float* figures[] = { &r.displayLufs, &r.momentaryLufs, &r.integratedLufs, &r.shortTermLufs,
                                   &r.samplePeakDb, &r.activeRmsDb, &r.crestFactorDb, &r.stereoWidth,
                                   &r.stereoCorrelation, &r.transientIndexDb, &r.transientHoldDb,
                                   &r.attackTimeMs, &r.decayTimeMs, &r.lastAttackMs, &r.lastDecayMs, &r.pitchHz,
                                   &r.pitchConfidence, &r.dynamicRangeVariance, &r.thdPercent, &r.oddEvenRatio,
                                   &r.spectralFlatness, &r.delayTimeMs, &r.delayWetDry, &r.wetnessTailDb, &r.lra,
                                   &r.secondsAccumulated, &r.resonance1Hz, &r.resonance1Db, &r.resonance2Hz,
                                   &r.resonance2Db, &r.resonance1Q, &r.resonance2Q };
        for (const float* f : figures)
            ASSERT_TRUE(std::isfinite(*f));
        for (float f : r.bandFraction)
            ASSERT_TRUE(std::isfinite(f));
        for (float f : r.bandDb)
            ASSERT_TRUE(std::isfinite(f));
        for (float f : r.signalFingerprint)
            ASSERT_TRUE(std::isfinite(f));
        const std::string nameBytes = r.name.toStdString();
        // Both the snapshot name and slotName's result must pass isAcceptableName, even when the
        // raw bytes are random.
        ASSERT_TRUE(isAcceptableName(nameBytes.data(), nameBytes.size()));
        const juce::String shown = intake.slotName(9);
        const std::string shownBytes = shown.toStdString();
        ASSERT_TRUE(isAcceptableName(shownBytes.data(), shownBytes.size()));
    }
}

TEST(IntakeReopen, QueriesReopenLazilyAndSlotNameDoesNot)
{
    ScopedSegmentName name;
    NemroSharedMemory readOnly(name.get());
    ChannelIntake intake(readOnly);
    // With no segment at all, slotName and countExternalReaders give the fallback name and 0, and
    // leave readOnly unmapped.
    EXPECT_EQ(intake.slotName(0), "Ch 1");
    EXPECT_EQ(intake.countExternalReaders(), 0);
    EXPECT_FALSE(readOnly.isMapped());

    // A segment of the wrong version is treated as absent.
    ASSERT_TRUE(nemro::reader::test::createRawSegment(name.get(), kSegmentSize, 17));
    EXPECT_FALSE(intake.isReaderActive(0));
    EXPECT_FALSE(readOnly.isMapped());
    ::shm_unlink(name.get().c_str());

    NemroSharedMemory writer(name.get());
    writer.openReadWrite();
    ASSERT_TRUE(writer.isMapped());
    EXPECT_FALSE(readOnly.isMapped());
    // A query such as getReaderSlotState maps the segment on first use, unlike slotName.
    EXPECT_EQ(intake.getReaderSlotState(0), 0);
    EXPECT_TRUE(readOnly.isMapped());
}

TEST(IntakeBump, ChecksSizeVersionAndOwnerBeforeWriting)
{
    {
        ScopedSegmentName name;
        // Each block uses its own segment name. The bump checks presence, size, version and
        // ownership in that order of cases. Only a proper segment is written, here going from 41
        // to 42, with the new value returned through the out pointer.
        EXPECT_EQ(bumpSegmentCaptureGeneration(name.get()), SegmentBumpResult::NoSegment);
    }
    {
        ScopedSegmentName name;
        ASSERT_TRUE(nemro::reader::test::createRawSegment(name.get(), 0, 0));
        EXPECT_EQ(bumpSegmentCaptureGeneration(name.get()), SegmentBumpResult::TooSmall);
    }
    {
        ScopedSegmentName name;
        ASSERT_TRUE(nemro::reader::test::createRawSegment(name.get(), kSegmentSize, 17));
        EXPECT_EQ(bumpSegmentCaptureGeneration(name.get()), SegmentBumpResult::WrongVersion);
        RawMapping raw(name.get());
        ASSERT_TRUE(raw.ok());
        EXPECT_EQ(raw.layout().header.captureGeneration, 0u);   // a foreign segment is left alone
    }
    {
        ScopedSegmentName name;
        ASSERT_TRUE(nemro::reader::test::createRawSegment(name.get(), kSegmentSize, 18, 0666));
        EXPECT_EQ(bumpSegmentCaptureGeneration(name.get()), SegmentBumpResult::NotOurs);
    }
    {
        ScopedSegmentName name;
        NemroSharedMemory writer(name.get());
        writer.openReadWrite();
        ASSERT_TRUE(writer.isMapped());
        writer.header().captureGeneration = 41;
        std::uint32_t value = 0;
        EXPECT_EQ(bumpSegmentCaptureGeneration(name.get(), &value), SegmentBumpResult::Bumped);
        EXPECT_EQ(value, 42u);
        EXPECT_EQ(writer.captureGeneration(), 42u);
    }
}

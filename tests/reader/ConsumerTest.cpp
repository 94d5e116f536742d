// The ERB frame intake on its own: ring drains with their loss counts,
// identity restarts, the cell grid and its horizon, overlap-weighted averaging.

#include "reader/ErbConsumer.h"
#include "reader/SegmentAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace nemro;
using nemro::reader::ChannelSlot;

namespace {

// The clock value in milliseconds handed to drainSlot, against which slot heartbeats are judged.
constexpr double kNow = 1.0e6;

// A heap-held ChannelSlot set up to pass drainSlot's live test. It is active, owned, has a
// heartbeat 100 ms before kNow and carries a capture identity.
struct FakeSlot
{
    std::unique_ptr<ChannelSlot> slot = std::make_unique<ChannelSlot>();

    explicit FakeSlot(std::uint64_t owner = 77, std::uint64_t captureId = 5, std::uint32_t generation = 1)
    {
        slot->activeFlag = 1;
        slot->ownerId = owner;
        slot->heartbeatMs = static_cast<std::uint64_t>(kNow) - 100;
        slot->captureId = captureId;
        slot->captureGeneration = generation;
        slot->era = 0;
    }

    // Each record is stamped with the slot's current owner, capture, generation and era. Changing
    // those fields before an append therefore gives later records a new identity.
    void append(std::int64_t position, float level = -20.0f)
    {
        reader::seg::appendErbRecord(*slot, [&](reader::ErbRecord& r) {
            r.samplePosition = position;
            r.ownerId = slot->ownerId;
            r.captureId = slot->captureId;
            r.captureGeneration = slot->captureGeneration;
            r.era = slot->era;
            for (float& b : r.bandDb)
                b = level;
        });
    }
};

// Fills all 34 bands with one level and appends the frame at the given sample position.
void appendMaster(live::MasterErbRing& ring, std::int64_t position, float level = -10.0f)
{
    float bands[34];
    for (float& b : bands)
        b = level;
    ring.append(bands, position);
}

// Uses 48000 Hz, which gives 3200-sample cells. In the cell tests, a frame at position p spans [p
// - 6144, p - 2048).
v14::Consumer makeConsumer()
{
    v14::Consumer c;
    c.prepare(8192, 4096, 48000.0);
    return c;
}

} // namespace

// After 300 appends, only 256 records survive. The 44 oldest count as overrun, so the first kept
// frame is record 44, at 8192 + 44 * 4096.
TEST(ConsumerDrain, SlotRingThreeHundredAheadLosesFortyFourAndYieldsTwoFiftySix)
{
    auto consumer = makeConsumer();
    FakeSlot s;
    v14::DrainStats stats;
    // First drain places the cursor at the (empty) head.
    ASSERT_TRUE(v14::drainSlot(consumer, 3, *s.slot, kNow, stats));
    for (int i = 0; i < 300; ++i)
        s.append(8192 + i * 4096);
    ASSERT_TRUE(v14::drainSlot(consumer, 3, *s.slot, kNow, stats));
    EXPECT_EQ(consumer.slots[3].overrunCount, 44u);
    EXPECT_EQ(consumer.slots[3].frames.size(), 256u);
    EXPECT_EQ(consumer.lossOverrun, 44u);
    EXPECT_EQ(consumer.slots[3].frames.front().samplePosition, 8192 + 44 * 4096);
    EXPECT_EQ(stats.slotFrames, 256u);
}

TEST(ConsumerDrain, TornStaleAndDamagedRecordsAreCountedAndSkipped)
{
    auto consumer = makeConsumer();
    FakeSlot s;
    v14::DrainStats stats;
    s.append(8192);
    s.append(12288);
    s.append(16384);
    s.append(20480);
    // An odd seq marks a record caught mid-write.
    s.slot->erbRing[1].seq |= 1u;                                  // a writer died mid-record
    s.slot->erbRing[2].captureId = 999;                            // another capture
    s.slot->erbRing[3].bandDb[7] = std::numeric_limits<float>::quiet_NaN();   // damaged
    ASSERT_TRUE(v14::drainSlot(consumer, 0, *s.slot, kNow, stats));
    const auto& t = consumer.slots[0];
    // Only record 0 survives. The NaN record counts as torn alongside the odd-seq one, and the
    // foreign capture counts as stale.
    EXPECT_EQ(t.frames.size(), 1u);
    EXPECT_EQ(t.tornCount, 2u);
    EXPECT_EQ(t.staleCount, 1u);
    EXPECT_EQ(consumer.lossTorn, 2u);
    EXPECT_EQ(consumer.lossStale, 1u);
    // The cursor moves past skipped records too, so they are not read again.
    EXPECT_EQ(t.cursor, 4u);
}

TEST(ConsumerDrain, SlotsFailingTheLiveTestOrTheCopyKeepTheirTimeline)
{
    struct Case
    {
        const char* what;
        void (*spoil)(ChannelSlot&);
    };
    // Each case breaks one condition of the live test. drainSlot must then refuse, leave the
    // identity unknown and keep no frames. A lease 3000.5 ms old fails while one of exactly 3000
    // ms passes. A heartbeat even 5 ms ahead of now also fails, and an odd slot seq counts as
    // torn.
    const Case cases[] = {
        { "inactive", [](ChannelSlot& s) { s.activeFlag = 0; } },
        { "no owner", [](ChannelSlot& s) { s.ownerId = 0; } },
        { "no heartbeat", [](ChannelSlot& s) { s.heartbeatMs = 0; } },
        { "lease 3000.5 ms old", [](ChannelSlot& s) { s.heartbeatMs = static_cast<std::uint64_t>(kNow - 3000.5) ; } },
        { "heartbeat in the future", [](ChannelSlot& s) { s.heartbeatMs = static_cast<std::uint64_t>(kNow) + 5; } },
        { "torn slot", [](ChannelSlot& s) { s.seq = 3; } },
    };
    for (const auto& c : cases)
    {
        auto consumer = makeConsumer();
        FakeSlot s;
        s.append(8192);
        c.spoil(*s.slot);
        v14::DrainStats stats;
        EXPECT_FALSE(v14::drainSlot(consumer, 1, *s.slot, kNow, stats)) << c.what;
        EXPECT_FALSE(consumer.slots[1].identityKnown) << c.what;
        EXPECT_TRUE(consumer.slots[1].frames.empty()) << c.what;
    }
    // 3000 ms exactly is still live (heartbeats are whole milliseconds).
    auto consumer = makeConsumer();
    FakeSlot s;
    s.slot->heartbeatMs = static_cast<std::uint64_t>(kNow) - 3000;
    v14::DrainStats stats;
    EXPECT_TRUE(v14::drainSlot(consumer, 1, *s.slot, kNow, stats));
}

TEST(ConsumerDrain, AnIdentityChangeStrandsEveryTimeline)
{
    auto consumer = makeConsumer();
    live::MasterErbRing ring;
    FakeSlot a(11), b(22);
    v14::DrainStats stats;
    for (int i = 0; i < 5; ++i)
    {
        appendMaster(ring, 8192 + i * 4096);
        a.append(8192 + i * 4096);
        b.append(8192 + i * 4096);
    }
    v14::drainMaster(consumer, ring, stats);
    v14::drainSlot(consumer, 0, *a.slot, kNow, stats);
    v14::drainSlot(consumer, 1, *b.slot, kNow, stats);
    ASSERT_EQ(consumer.master.frames.size(), 5u);
    // The epoch is read here so that each identity change can be checked as one step above it.
    const auto epochBefore = consumer.epoch;

    // Slot 1 crosses a transport discontinuity.
    b.slot->era = 1;
    b.append(100000);
    v14::drainMaster(consumer, ring, stats);
    v14::drainSlot(consumer, 0, *a.slot, kNow, stats);
    v14::drainSlot(consumer, 1, *b.slot, kNow, stats);
    EXPECT_EQ(consumer.epoch, epochBefore + 1);
    // 15 frames are stranded: the 5 master frames and the 5 frames of each of the two slots, all
    // dropped together.
    EXPECT_EQ(consumer.stranded, 15u);
    EXPECT_TRUE(consumer.master.frames.empty());
    EXPECT_TRUE(consumer.slots[0].frames.empty());
    EXPECT_EQ(consumer.slots[1].frames.size(), 1u);   // the new identity's own record
    EXPECT_FALSE(consumer.gridValid);

    // The master starting a new capture does the same.
    ring.setIdentity(42, 1, 0);
    appendMaster(ring, 200000);
    v14::drainMaster(consumer, ring, stats);
    EXPECT_EQ(consumer.epoch, epochBefore + 2);
    EXPECT_EQ(consumer.master.frames.size(), 1u);
    EXPECT_TRUE(consumer.slots[1].frames.empty());
}

TEST(ConsumerCells, HorizonAndGridFollowTheNewestFrame)
{
    auto consumer = makeConsumer();   // 3200-sample cells, half = 6144
    live::MasterErbRing ring;
    v14::DrainStats stats;
    std::vector<v14::SpectralCell> cells(64);
    appendMaster(ring, 8192);   // spans [2048, 6144)
    v14::drainMaster(consumer, ring, stats);
    // oldest 8192 -> grid at 6400; the first cell [6400, 9600) needs a frame at >= 15744.
    EXPECT_EQ(v14::buildCells(consumer, cells.data(), 64), 0);
    EXPECT_EQ(consumer.nextCell, 6400);
    // 15743 is one sample short of the cell end 9600 plus 6144, so the first cell stays unbuilt.
    appendMaster(ring, 15743);
    v14::drainMaster(consumer, ring, stats);
    EXPECT_EQ(v14::buildCells(consumer, cells.data(), 64), 0);
    // Exactly 9600 + 6144 completes the cell [6400, 9600), and the grid moves on by one cell.
    appendMaster(ring, 15744);
    v14::drainMaster(consumer, ring, stats);
    EXPECT_EQ(v14::buildCells(consumer, cells.data(), 64), 1);
    EXPECT_EQ(cells[0].startSample, 6400);
    EXPECT_EQ(consumer.nextCell, 9600);
}

TEST(ConsumerCells, OverlapWeightedPowerMeanAndAbsentSources)
{
    auto consumer = makeConsumer();
    // The cell length, the grid start and gridValid are set by hand so that cells line up with the
    // frame spans.
    consumer.cellSamples = 4096;
    live::MasterErbRing ring;
    FakeSlot s;
    v14::DrainStats stats;
    // Master frames with spans [0, 4096) at -10 dB and [4096, 8192) at -20 dB.
    appendMaster(ring, 6144 + 0, -10.0f);
    appendMaster(ring, 6144 + 4096, -20.0f);
    // This frame spans [40000, 44096), so the cells asked for lie below the horizon and are all
    // built.
    appendMaster(ring, 6144 + 40000, -30.0f);   // pushes the horizon far out
    // The slot only reaches the second half.
    s.append(6144 + 4096, -40.0f);
    v14::drainMaster(consumer, ring, stats);
    v14::drainSlot(consumer, 2, *s.slot, kNow, stats);
    consumer.gridValid = true;
    consumer.nextCell = 2048;   // a cell [2048, 6144) straddles both master frames equally
    std::vector<v14::SpectralCell> cells(64);
    const int n = v14::buildCells(consumer, cells.data(), 3);
    ASSERT_EQ(n, 3);
    // Both master frames cover 2048 samples of the cell, so their powers are averaged with equal
    // weight. That gives 10 log10(0.5 * (0.1 + 0.01)), about -12.6 dB.
    const double expected = 10.0 * std::log10(0.5 * (std::pow(10.0, -1.0) + std::pow(10.0, -2.0)));
    EXPECT_TRUE(cells[0].hasMaster);
    EXPECT_NEAR(cells[0].masterDb[0], expected, 1e-4);
    // All 34 bands carry the same level, so the power total over bands is the per-band level plus
    // 10 log10(34), about 15.3 dB higher.
    EXPECT_NEAR(cells[0].masterTotalDb, expected + 10.0 * std::log10(34.0), 1e-3);
    ASSERT_EQ(cells[0].sourceCount, 1);
    EXPECT_EQ(cells[0].sourceSlots[0], 2);
    // The slot's frame covers only the cell's second half, yet the level stays at -40. The average
    // is taken over covering frames only, with no silence filled in for the uncovered part.
    EXPECT_NEAR(cells[0].sourceDb[0][5], -40.0, 1e-4);
    // [6144, 10240): only the second master frame and the slot's frame reach it.
    EXPECT_NEAR(cells[1].masterDb[0], -20.0, 1e-4);
    ASSERT_EQ(cells[1].sourceCount, 1);
    // [10240, 14336) lies in a gap: neither master nor source (absent, not silent).
    EXPECT_FALSE(cells[2].hasMaster);
    EXPECT_EQ(cells[2].sourceCount, 0);
}

// Forty master frames from 400000 move the grid cursor far ahead. Slot records from 100000 must
// then restart the grid at or before them, and count one restart.
TEST(ConsumerCells, OlderRecordsRestartTheGridBackAtThem)
{
    auto consumer = makeConsumer();
    live::MasterErbRing ring;
    FakeSlot s;
    v14::DrainStats stats;
    for (int i = 0; i < 40; ++i)
        appendMaster(ring, 400000 + i * 4096);
    v14::drainMaster(consumer, ring, stats);
    std::vector<v14::SpectralCell> cells(64);
    v14::buildCells(consumer, cells.data(), 64);
    const auto restarts = consumer.restarts;
    // A Reader comes back with records from well before the grid cursor.
    for (int i = 0; i < 10; ++i)
        s.append(100000 + i * 4096);
    v14::drainSlot(consumer, 4, *s.slot, kNow, stats);
    v14::buildCells(consumer, cells.data(), 64);
    EXPECT_EQ(consumer.restarts, restarts + 1);
    EXPECT_LE(cells[0].startSample, 100000);
}

TEST(ConsumerCells, CellLengthFromTheSampleRate)
{
    const struct
    {
        double rate;
        std::int64_t cell;
    } cases[] = { { 48000.0, 3200 }, { 44100.0, 2940 }, { 29.0, 1 }, { 96000.0, 6400 } };
    for (const auto& c : cases)
    {
        v14::Consumer consumer;
        consumer.prepare(8192, 4096, c.rate);
        EXPECT_EQ(consumer.cellSamples, c.cell) << c.rate;
    }
}

TEST(ConsumerCells, AHostileTimelineStaysBoundedAndCellsStayFinite)
{
    auto consumer = makeConsumer();
    FakeSlot s;
    std::vector<v14::SpectralCell> cells(64);
    std::uint32_t rng = 12345;
    // A linear congruential generator with a fixed seed, so every run feeds the same sequence.
    auto next = [&rng] {
        rng = rng * 1664525u + 1013904223u;
        return rng;
    };
    for (int pump = 0; pump < 200; ++pump)
    {
        for (int i = 0; i < 256; ++i)
        {
            const auto r = next();
            // Odd draws are used as they are and even draws are complemented. After widening and
            // multiplying by 997, positions fall between 0 and about 4.3e12 in no order. Levels
            // range from -300 to 99 dB.
            const std::int64_t position = static_cast<std::int64_t>(r % 2 ? r : ~r) * 997;
            s.append(position, static_cast<float>(static_cast<int>(next() % 400) - 300));
        }
        v14::DrainStats stats;
        v14::drainSlot(consumer, 0, *s.slot, kNow, stats);
        const int n = v14::buildCells(consumer, cells.data(), 64);
        for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c)
            for (int k = 0; k < cells[c].sourceCount; ++k)
                for (float v : cells[c].sourceDb[k])
                    ASSERT_TRUE(std::isfinite(v));
        // However scattered the positions, a slot's timeline never holds more than
        // kMaxTimelineFrames frames.
        ASSERT_LE(consumer.slots[0].frames.size(), v14::kMaxTimelineFrames);
    }
}

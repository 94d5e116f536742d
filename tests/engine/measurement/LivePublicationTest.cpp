// The lock-free publication primitives of the main plug-in's audio thread: the
// sequence-locked double buffer and the master ERB ring with its tap. The
// two-thread tests hammer them the way the audio thread and a message-thread
// poller do; under the ThreadSanitizer build they must report no race. Their
// duration is NEMRO_PUBLICATION_HAMMER_MS (default 300 ms), longer while the
// writer has published nothing the reader saw.

#include "engine/measurement/MasterErbRing.h"
#include "engine/measurement/SeqLockedDoubleBuffer.h"

#include "tests/Sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using nemro::live::ErbRecordRead;
using nemro::live::MasterErbFrame;
using nemro::live::MasterErbRing;
using nemro::live::MasterErbTap;
using nemro::live::MasterErbTransport;
using nemro::live::SeqLockedDoubleBuffer;

std::chrono::milliseconds hammerDuration()
{
    const char* value = std::getenv("NEMRO_PUBLICATION_HAMMER_MS");
    long ms = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    if (ms <= 0)
        ms = 300;
    return std::chrono::milliseconds(ms);
}

/** Hammers for hammerDuration(), and on until `seen` holds (a busy machine may not have run
    the writer thread yet) or a scaled wait limit has passed: calls `read` each turn. */
template <typename Read, typename Seen>
void hammer(Read&& read, Seen&& seen)
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + hammerDuration();
    const auto limit = start + std::chrono::milliseconds(nemro::test::waitLimitMs(5000));
    for (auto now = start; now < end || (!seen() && now < limit); now = std::chrono::steady_clock::now())
        read();
}

// A record whose every field is derived from one counter, so any mixture of
// two publications is visible. 403 bytes: the last word is partial.
struct Stamp
{
    std::uint64_t counter = 0;
    double asDouble = 0.0;
    float values[96] = {};
    std::uint8_t tail[3] = {};
};

Stamp makeStamp(std::uint64_t n)
{
    Stamp s;
    s.counter = n;
    s.asDouble = static_cast<double>(n) * 0.5;
    for (int i = 0; i < 96; ++i)
        s.values[i] = static_cast<float>(n % 100000u) + static_cast<float>(i);
    for (int i = 0; i < 3; ++i)
        s.tail[i] = static_cast<std::uint8_t>((n + static_cast<std::uint64_t>(i)) & 0xffu);
    return s;
}

bool consistent(const Stamp& s)
{
    const Stamp expected = makeStamp(s.counter);
    if (s.asDouble != expected.asDouble)
        return false;
    for (int i = 0; i < 96; ++i)
        if (s.values[i] != expected.values[i])
            return false;
    for (int i = 0; i < 3; ++i)
        if (s.tail[i] != expected.tail[i])
            return false;
    return true;
}

TEST(SeqLockedDoubleBuffer, PublishesIntoTheOtherElementAndCountsTwicePerWrite)
{
    SeqLockedDoubleBuffer<Stamp> buffer(makeStamp(7));
    Stamp out;
    ASSERT_TRUE(buffer.read(out));
    EXPECT_EQ(out.counter, 7u);
    EXPECT_EQ(buffer.currentIndex(), 0);

    EXPECT_EQ(buffer.publish(makeStamp(8)), 1);
    EXPECT_EQ(buffer.currentIndex(), 1);
    EXPECT_EQ(buffer.sequenceValue(1), 2u);
    EXPECT_EQ(buffer.publish(makeStamp(9)), 0);
    EXPECT_EQ(buffer.sequenceValue(0), 2u);
    ASSERT_TRUE(buffer.read(out));
    EXPECT_EQ(out.counter, 9u);
    EXPECT_TRUE(consistent(out));
}

TEST(SeqLockedDoubleBuffer, OddSequenceWordsFailTheRead)
{
    SeqLockedDoubleBuffer<Stamp> buffer;
    buffer.publish(makeStamp(1));
    buffer.sequenceWord(0).store(3u);
    buffer.sequenceWord(1).store(5u);
    Stamp out;
    EXPECT_FALSE(buffer.read(out));
    // The writer's next publication makes its element even again.
    buffer.publish(makeStamp(2));
    ASSERT_TRUE(buffer.read(out));
    EXPECT_EQ(out.counter, 2u);
}

TEST(SeqLockedDoubleBuffer, ResetRewritesBothElementsWithoutRewindingTheSequence)
{
    SeqLockedDoubleBuffer<Stamp> buffer;
    buffer.publish(makeStamp(1));
    buffer.publish(makeStamp(2));
    const std::uint32_t before0 = buffer.sequenceValue(0);
    const std::uint32_t before1 = buffer.sequenceValue(1);
    buffer.resetAll(makeStamp(0));
    EXPECT_EQ(buffer.currentIndex(), 0);
    EXPECT_EQ(buffer.sequenceValue(0), before0 + 2u);
    EXPECT_EQ(buffer.sequenceValue(1), before1 + 2u);
    Stamp out;
    ASSERT_TRUE(buffer.read(out));
    EXPECT_EQ(out.counter, 0u);
    EXPECT_EQ(buffer.publish(makeStamp(3)), 1);
}

TEST(SeqLockedDoubleBuffer, ReaderPollingAWriterNeverSeesAMixture)
{
    SeqLockedDoubleBuffer<Stamp> buffer(makeStamp(0));
    std::atomic<bool> stop {false};
    std::atomic<std::uint64_t> published {0};

    std::thread writer([&] {
        std::uint64_t n = 1;
        while (!stop.load(std::memory_order_relaxed))
        {
            if ((n % 4096u) == 0)
                buffer.resetAll(makeStamp(0));
            else
                buffer.publish(makeStamp(n));
            published.store(n, std::memory_order_relaxed);
            ++n;
        }
    });

    // A slow reader may return an element newer than the one the index names a
    // moment later, so the values it sees need not rise; they must be whole.
    std::uint64_t good = 0, failed = 0, mixtures = 0;
    hammer(
        [&] {
            Stamp s;
            if (!buffer.read(s))
            {
                ++failed;
                return;
            }
            ++good;
            if (!consistent(s))
                ++mixtures;
        },
        [&] { return good > 0 && published.load() > 0; });
    stop.store(true);
    writer.join();

    EXPECT_GT(good, 0u);
    EXPECT_GT(published.load(), 0u);
    EXPECT_EQ(mixtures, 0u);
    (void) failed; // torn reads are allowed; they are retried by the caller
}

// --- master ERB ring ------------------------------------------------------

void fillBands(float* bands, float base)
{
    for (int b = 0; b < nemro::live::kMasterErbBands; ++b)
        bands[b] = base + static_cast<float>(b);
}

TEST(MasterErbRing, The257thRecordOverwritesTheFirst)
{
    auto ring = std::make_unique<MasterErbRing>();
    float bands[34];
    for (int i = 0; i < 257; ++i)
    {
        fillBands(bands, static_cast<float>(i));
        ring->append(bands, i * 100);
    }
    EXPECT_EQ(ring->readHead(), 257u);
    MasterErbFrame frame;
    EXPECT_EQ(ring->read(0, frame), ErbRecordRead::Overwritten);
    ASSERT_EQ(ring->read(256, frame), ErbRecordRead::Ok);
    EXPECT_EQ(frame.samplePosition, 25600);
    EXPECT_FLOAT_EQ(frame.bandDb[0], 256.0f);
    EXPECT_EQ(ring->read(257, frame), ErbRecordRead::NotYetWritten);
    ASSERT_EQ(ring->read(1, frame), ErbRecordRead::Ok);
    EXPECT_EQ(frame.samplePosition, 100);

    ring->records[2].seq.store(7u);
    EXPECT_EQ(ring->read(2, frame), ErbRecordRead::Torn);
    // A slot already rewritten by the next lap while the head still lags.
    ring->records[3].seq.store(4u);
    EXPECT_EQ(ring->read(3, frame), ErbRecordRead::Overwritten);
}

TEST(MasterErbRing, SinkRefusesUnusableFramesSilently)
{
    auto ring = std::make_unique<MasterErbRing>();
    MasterErbTap tap;
    float bands[34];
    fillBands(bands, -40.0f);

    MasterErbTap::sink(nullptr, bands, 34, 1, 4096);
    MasterErbTap::sink(&tap, bands, 34, 1, 4096); // not armed
    tap.armed = true;
    MasterErbTap::sink(&tap, bands, 34, 1, 4096); // no ring
    tap.ring = ring.get();
    MasterErbTap::sink(&tap, bands, 33, 1, 4096);
    MasterErbTap::sink(&tap, nullptr, 34, 1, 4096);
    EXPECT_EQ(ring->readHead(), 0u);

    MasterErbTap::sink(&tap, bands, 40, 1, 4096); // values past the 34th are ignored
    EXPECT_EQ(ring->readHead(), 1u);
}

TEST(MasterErbRing, RecordsCarryHostPositionAndIdentity)
{
    auto ring = std::make_unique<MasterErbRing>();
    MasterErbTap tap;
    tap.ring = ring.get();
    MasterErbTransport transport;
    transport.captureStarted(*ring, 5, 5);

    // Block starting at host sample 96000; the analyzer had 8000 samples before it.
    transport.arm(tap, *ring, 96000, true, 512, 5, 5, 8000);
    EXPECT_TRUE(tap.armed);
    float bands[34];
    fillBands(bands, -30.0f);
    MasterErbTap::sink(&tap, bands, 34, 2, 8192); // frame completed 192 samples into the block
    MasterErbFrame frame;
    ASSERT_EQ(ring->read(0, frame), ErbRecordRead::Ok);
    EXPECT_EQ(frame.samplePosition, 96192);
    EXPECT_EQ(frame.captureId, 5u);
    EXPECT_EQ(frame.captureGeneration, 5u);
    EXPECT_EQ(frame.era, 0u);

    // Stopped or without position: not armed.
    transport.arm(tap, *ring, 96512, false, 512, 5, 5, 8512);
    EXPECT_FALSE(tap.armed);
    transport.arm(tap, *ring, -1, true, 512, 5, 5, 8512);
    EXPECT_FALSE(tap.armed);
}

TEST(MasterErbRing, TransportJumpsBeyondTheToleranceRaiseTheEra)
{
    struct Case
    {
        std::int64_t jump; // beyond the expected advance
        std::uint32_t eraAfter;
    };
    const Case cases[] = {{0, 0}, {576, 0}, {-576, 0}, {577, 1}, {-577, 1}, {48000, 1}};
    for (const Case& c : cases)
    {
        auto ring = std::make_unique<MasterErbRing>();
        MasterErbTap tap;
        tap.ring = ring.get();
        MasterErbTransport transport;
        transport.captureStarted(*ring, 1, 1);
        transport.arm(tap, *ring, 10000, true, 512, 1, 1, 0);
        transport.arm(tap, *ring, 10000 + 512 + c.jump, true, 512, 1, 1, 512);
        EXPECT_EQ(transport.transportEra, c.eraAfter) << "jump " << c.jump;
        EXPECT_EQ(ring->readIdentity().era, c.eraAfter);
    }

    // Varying block sizes: the play head moves by the previous block's length, so a
    // short block after a long one (and the reverse) is no jump.
    {
        auto ring = std::make_unique<MasterErbRing>();
        MasterErbTap tap;
        MasterErbTransport transport;
        transport.captureStarted(*ring, 1, 1);
        const int blocks[] = {512, 96, 1024, 32, 4096, 512};
        std::int64_t pos = 0;
        for (const int n : blocks)
        {
            transport.arm(tap, *ring, pos, true, n, 1, 1, pos);
            pos += n;
        }
        EXPECT_EQ(transport.transportEra, 0u);
    }

    // A new capture never counts its first block as a discontinuity, and the
    // era keeps its running count.
    auto ring = std::make_unique<MasterErbRing>();
    MasterErbTap tap;
    MasterErbTransport transport;
    transport.arm(tap, *ring, 0, true, 512, 0, 0, 0);
    transport.arm(tap, *ring, 100000, true, 512, 0, 0, 512);
    EXPECT_EQ(transport.transportEra, 1u);
    transport.captureStarted(*ring, 9, 9);
    EXPECT_EQ(ring->readIdentity().era, 0u);
    transport.arm(tap, *ring, 500, true, 512, 9, 9, 0);
    EXPECT_EQ(transport.transportEra, 1u);
    EXPECT_EQ(ring->readIdentity().era, 1u);
    EXPECT_EQ(ring->readIdentity().captureId, 9u);
}

TEST(MasterErbRing, ReaderFollowingAWriterGetsOnlyWholeRecords)
{
    auto ring = std::make_unique<MasterErbRing>();
    MasterErbTap tap;
    tap.ring = ring.get();
    tap.armed = true;
    std::atomic<bool> stop {false};

    std::thread writer([&] {
        float bands[34];
        std::int64_t n = 0;
        while (!stop.load(std::memory_order_relaxed))
        {
            fillBands(bands, static_cast<float>(n % 1000));
            tap.transportPosition = 0;
            tap.samplesAnalysed = 0;
            ring->setIdentity(static_cast<std::uint64_t>(n), static_cast<std::uint32_t>(n),
                              static_cast<std::uint32_t>(n));
            MasterErbTap::sink(&tap, bands, 34, 1, n);
            ++n;
        }
    });

    std::uint64_t cursor = 0, ok = 0, torn = 0, lost = 0, bad = 0;
    hammer([&] {
        const std::uint64_t head = ring->readHead();
        if (head - cursor > 256u)
        {
            lost += head - cursor - 256u;
            cursor = head - 256u;
        }
        while (cursor < head)
        {
            MasterErbFrame frame;
            const ErbRecordRead result = ring->read(cursor, frame);
            ++cursor;
            if (result == ErbRecordRead::Torn || result == ErbRecordRead::Overwritten)
            {
                ++torn;
                continue;
            }
            ++ok;
            const auto n = frame.samplePosition;
            bool whole = frame.captureId == static_cast<std::uint64_t>(n)
                         && frame.era == static_cast<std::uint32_t>(n)
                         && static_cast<std::uint64_t>(n) == cursor - 1;
            for (int b = 0; b < 34; ++b)
                whole = whole && frame.bandDb[b] == static_cast<float>(n % 1000) + static_cast<float>(b);
            if (!whole)
                ++bad;
        }
    }, [&] { return ok > 0; });
    stop.store(true);
    writer.join();
    EXPECT_GT(ok, 0u);
    EXPECT_EQ(bad, 0u);
    (void) torn;
    (void) lost;
}

} // namespace

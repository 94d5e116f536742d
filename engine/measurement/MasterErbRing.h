#pragma once

// The master bus's in-process ring of ERB frames: the master StreamingAnalyzer
// calls MasterErbTap::sink once per spectral frame on the audio thread, and
// the sink appends one sequence-locked record to a ring of 256 with a running
// 64-bit head. The one reader (the spectral pump on the message thread) copies
// records by number and detects torn and overwritten ones. The writer never
// waits, locks or allocates.
//
// Every word a reader may touch while the writer works is an atomic (the
// payload with relaxed order inside the sequence protocol), so a racing copy is
// a detected retry, never a data race. Orders:
//   writer: seq = odd (relaxed), release fence, payload (relaxed),
//           seq = even (release), head + 1 (release)
//   reader: head (acquire); seq (acquire), odd -> torn; payload (relaxed);
//           acquire fence; seq again, changed -> torn; head again, more than
//           256 ahead of the record -> overwritten.

#include "engine/measurement/MeasurementTypes.h"

#include <atomic>
#include <cstdint>

namespace nemro {
namespace live {

constexpr int kMasterErbRingSize = 256;
constexpr int kMasterErbBands = measurement_v2::kNumErbBands; // 34

// One record of the ring as the writer stores it.
struct MasterErbRecord
{
    std::atomic<std::uint32_t> seq {0};
    std::atomic<float> bandDb[kMasterErbBands] {};
    std::atomic<std::int64_t> samplePosition {0};
    std::atomic<std::uint64_t> captureId {0};
    std::atomic<std::uint32_t> captureGeneration {0};
    std::atomic<std::uint32_t> era {0};
};

// A reader's plain copy of one record.
struct MasterErbFrame
{
    float bandDb[kMasterErbBands] = {};
    std::int64_t samplePosition = 0;
    std::uint64_t captureId = 0;
    std::uint32_t captureGeneration = 0;
    std::uint32_t era = 0;
};

enum class ErbRecordRead
{
    Ok,
    NotYetWritten, // number >= head
    Overwritten,   // the slot holds (or came to hold) a newer record
    Torn           // written during the copy
};

// The ring and its header. Records and header are zero at construction; nothing
// clears them afterwards (head keeps counting across captures).
struct MasterErbRing
{
    MasterErbRecord records[kMasterErbRingSize];
    std::atomic<std::uint64_t> head {0};
    // Header values copied into every new record. Written by the audio thread
    // and by prepare; atomics so that the pump may read the current identity.
    std::atomic<std::uint64_t> captureId {0};
    std::atomic<std::uint32_t> captureGeneration {0};
    std::atomic<std::uint32_t> era {0};

    struct Identity
    {
        std::uint64_t captureId = 0;
        std::uint32_t captureGeneration = 0;
        std::uint32_t era = 0;
    };

    // The header's current identity (any thread; the three words are read one
    // by one, so a reader racing a capture start may see a mixture, which the
    // records' own identities then expose as stale).
    Identity readIdentity() const noexcept
    {
        return {captureId.load(std::memory_order_acquire), captureGeneration.load(std::memory_order_acquire),
                era.load(std::memory_order_acquire)};
    }

    void setIdentity(std::uint64_t id, std::uint32_t generation, std::uint32_t eraValue) noexcept
    {
        captureId.store(id, std::memory_order_release);
        captureGeneration.store(generation, std::memory_order_release);
        era.store(eraValue, std::memory_order_release);
    }

    MasterErbRing() = default;
    MasterErbRing(const MasterErbRing&) = delete;
    MasterErbRing& operator=(const MasterErbRing&) = delete;

    // Writer: appends one record with the header's identity.
    void append(const float* bandDb, std::int64_t position) noexcept
    {
        const std::uint64_t h = head.load(std::memory_order_relaxed);
        MasterErbRecord& r = records[h % kMasterErbRingSize];
        const std::uint32_t odd = r.seq.load(std::memory_order_relaxed) | 1u;
        r.seq.store(odd, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (int b = 0; b < kMasterErbBands; ++b)
            r.bandDb[b].store(bandDb[b], std::memory_order_relaxed);
        r.samplePosition.store(position, std::memory_order_relaxed);
        r.captureId.store(captureId.load(std::memory_order_relaxed), std::memory_order_relaxed);
        r.captureGeneration.store(captureGeneration.load(std::memory_order_relaxed), std::memory_order_relaxed);
        r.era.store(era.load(std::memory_order_relaxed), std::memory_order_relaxed);
        r.seq.store(odd + 1u, std::memory_order_release);
        head.store(h + 1u, std::memory_order_release);
    }

    std::uint64_t readHead() const noexcept { return head.load(std::memory_order_acquire); }

    // Reader: copies record number `number` (its slot is number mod 256). The
    // slot's sequence word counts two per write from zero, so a complete
    // record number r carries 2 (r / 256 + 1): a record that has already been
    // replaced by a later lap is told apart even when the head has not moved yet.
    ErbRecordRead read(std::uint64_t number, MasterErbFrame& out) const noexcept
    {
        const std::uint64_t h = head.load(std::memory_order_acquire);
        if (number >= h)
            return ErbRecordRead::NotYetWritten;
        if (h - number > static_cast<std::uint64_t>(kMasterErbRingSize))
            return ErbRecordRead::Overwritten;
        const MasterErbRecord& r = records[number % kMasterErbRingSize];
        const auto expected = static_cast<std::uint32_t>(2u * (number / kMasterErbRingSize + 1u));
        const std::uint32_t first = r.seq.load(std::memory_order_acquire);
        if ((first & 1u) != 0)
            return ErbRecordRead::Torn;
        if (first != expected)
            return first > expected ? ErbRecordRead::Overwritten : ErbRecordRead::Torn;
        for (int b = 0; b < kMasterErbBands; ++b)
            out.bandDb[b] = r.bandDb[b].load(std::memory_order_relaxed);
        out.samplePosition = r.samplePosition.load(std::memory_order_relaxed);
        out.captureId = r.captureId.load(std::memory_order_relaxed);
        out.captureGeneration = r.captureGeneration.load(std::memory_order_relaxed);
        out.era = r.era.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        const std::uint32_t second = r.seq.load(std::memory_order_relaxed);
        if (second != first)
            return second > first + 1u ? ErbRecordRead::Overwritten : ErbRecordRead::Torn;
        return ErbRecordRead::Ok;
    }
};

// The tap's per-block context; the analyzer holds a pointer to it as its sink
// context. Written by the audio thread (arming) and by prepare.
struct MasterErbTap
{
    MasterErbRing* ring = nullptr;
    std::int64_t transportPosition = 0; // host position at the block start
    std::int64_t samplesAnalysed = 0;   // analyzer samples fed before the block
    bool armed = false;

    // Matches measurement_v2::ErbSink. Records one frame when the tap is armed;
    // anything unusable is dropped silently.
    static void sink(void* context, const float* bandDb, int count, int /*frameIndex*/,
                     std::int64_t samplePosition) noexcept
    {
        auto* tap = static_cast<MasterErbTap*>(context);
        if (tap == nullptr || !tap->armed)
            return;
        if (tap->ring == nullptr || count < kMasterErbBands)
            return;
        if (bandDb == nullptr)
            return;
        tap->ring->append(bandDb, samplePosition + tap->transportPosition - tap->samplesAnalysed);
    }
};

// Transport tracking that arms the tap once per block and counts
// discontinuities of the host play position.
struct MasterErbTransport
{
    std::int64_t lastTransportPosition = -1;
    std::int64_t lastBlockLength = 0;
    bool wasPlaying = false;
    std::uint32_t transportEra = 0; // never reset

    // A new master capture: the header takes the capture's identity with era 0,
    // and the next block never counts as a discontinuity.
    void captureStarted(MasterErbRing& ring, std::uint64_t captureId, std::uint32_t generation) noexcept
    {
        ring.setIdentity(captureId, generation, 0);
        lastTransportPosition = -1;
        wasPlaying = false;
    }

    // Once per block before the analyzer is fed. pos: host position of the block
    // start (negative: none); n: the block's samples; samplesBefore: the
    // analyzer's samples fed so far.
    void arm(MasterErbTap& tap, MasterErbRing& ring, std::int64_t pos, bool playing, int n,
             std::uint64_t analyzerCaptureId, std::uint32_t generation,
             std::int64_t samplesBefore) noexcept
    {
        if (pos >= 0)
        {
            if (lastTransportPosition >= 0)
            {
                // The previous block moved the play head by its own length: hosts vary their
                // block sizes, and a short block after a long one is no jump.
                const std::int64_t advance = wasPlaying ? lastBlockLength : 0;
                const std::int64_t tolerance = advance + 64;
                const std::int64_t diff = pos - (lastTransportPosition + advance);
                if (diff > tolerance || diff < -tolerance)
                    ++transportEra;
            }
            lastTransportPosition = pos;
            lastBlockLength = n > 0 ? n : 0;
            wasPlaying = playing;
        }
        else
        {
            wasPlaying = false;
        }
        ring.setIdentity(analyzerCaptureId, generation, transportEra);
        tap.transportPosition = pos;
        tap.samplesAnalysed = samplesBefore;
        tap.armed = pos >= 0 && playing;
    }
};

} // namespace live
} // namespace nemro

// Whatever bytes another process leaves in a channel slot, NEMRO's copy of it
// must come out sanitised: every figure finite, a figure beyond the hard limits
// of its quantity never kept as a measurement, the name valid UTF-8 of at most
// 63 bytes, never a crash. The input's first four bytes give the age of the
// slot's heartbeat in milliseconds at the moment of reading (negative: a
// heartbeat stamped in the future); the rest is one slot image (shorter inputs
// are zero-padded, longer ones cut). With that age the slot must pass the main
// plug-in's live test only while 0 <= age <= 3000, and a Reader that finds no
// free slot must take it over once the lease is stale: more than 10000 ms old,
// or stamped further ahead than the live window.
#include "reader/ErbConsumer.h"
#include "reader/NemroSharedMemory.h"
#include "reader/SegmentAccess.h"
#include "reader/SlotOwnership.h"
#include "reader/SlotSnapshot.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
using namespace nemro::reader;
using VB = nemro::measurement_v2::MetricValidityBit;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void requireFinite(const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        require(std::isfinite(values[i]));
}

/** A raw figure that no measurement can give must not survive with its validity bit. */
void requireRefusedBeyond(float raw, float lo, float hi, std::uint64_t mask, std::uint64_t bit)
{
    if (std::isfinite(raw) && (raw < lo || raw > hi))
        require((mask & bit) == 0);
}

void checkSanitisedCopy(const ChannelSlot& slot)
{
    ChannelSnapshot snapshot;
    std::uint32_t seq = 1;
    const bool copied = readSlotConsistent(slot, snapshot, &seq);
    require(copied == ((slot.seq & 1u) == 0));
    if (copied)
    {
        require((seq & 1u) == 0);
        const float scalars[] = {
            snapshot.momentary_lufs, snapshot.integrated_lufs, snapshot.short_term_lufs, snapshot.sample_peak_db,
            snapshot.active_rms_db, snapshot.crest_factor_db, snapshot.stereo_correlation, snapshot.stereo_width,
            snapshot.transient_index_db, snapshot.attack_time_ms, snapshot.decay_time_ms, snapshot.pitch_hz,
            snapshot.pitch_confidence, snapshot.dynamic_range_variance, snapshot.thd_percent, snapshot.odd_even_ratio,
            snapshot.spectral_flatness, snapshot.delay_time_ms, snapshot.delay_wet_dry, snapshot.lra,
            snapshot.seconds_accumulated, snapshot.resonance1_hz, snapshot.resonance1_db, snapshot.resonance2_hz,
            snapshot.resonance2_db, snapshot.resonance1_q, snapshot.resonance2_q, snapshot.wetness_tail_db,
            snapshot.true_peak_db, snapshot.whole_rms_db, snapshot.short_term_level_range,
            snapshot.loudest_short_term_lufs, snapshot.quietest_short_term_lufs, snapshot.spectral_slope_db_per_oct,
            snapshot.sibilance_ratio, snapshot.noise_floor_db, snapshot.silence_ratio, snapshot.lr_imbalance_db,
            snapshot.mono_fold_loss_db, snapshot.dc_offset, snapshot.pitch_stability_cents, snapshot.pitch_coverage,
            snapshot.duration_sec, snapshot.last_attack_ms, snapshot.last_decay_ms, snapshot.transient_hold_db
        };
        requireFinite(scalars, sizeof(scalars) / sizeof(scalars[0]));
        requireFinite(snapshot.band_fraction, 7);
        requireFinite(snapshot.band_db, 7);
        requireFinite(snapshot.signal_fingerprint, 16);
        requireFinite(snapshot.erb_band_db, kErbBands);
        requireFinite(snapshot.band_correlation, 4);
        require(snapshot.thd_percent >= 0.0f && snapshot.thd_percent <= 200.0f);
        require(snapshot.stereo_correlation >= -1.0f && snapshot.stereo_correlation <= 1.0f);
        require(snapshot.transport_start_sample >= -1 && snapshot.transport_end_sample >= -1);
        require((snapshot.validityMask >> 20) == 0);

        // Out-of-range finite values: levels above +40 dB, negative times and
        // frequencies, correlations beyond +-1 are not measurements.
        const std::uint64_t mask = snapshot.validityMask;
        requireRefusedBeyond(slot.integrated_lufs, -HUGE_VALF, 40.0f, mask, VB::ValidLoudness);
        requireRefusedBeyond(slot.momentary_lufs, -HUGE_VALF, 40.0f, mask, VB::ValidLoudness);
        requireRefusedBeyond(slot.sample_peak_db, -HUGE_VALF, 40.0f, mask, VB::ValidLevel);
        requireRefusedBeyond(slot.true_peak_db, -HUGE_VALF, 40.0f, mask, VB::ValidTruePeak);
        requireRefusedBeyond(slot.stereo_correlation, -1.0f, 1.0f, mask, VB::ValidStereo);
        requireRefusedBeyond(slot.attack_time_ms, 0.0f, HUGE_VALF, mask, VB::ValidAttack);
        requireRefusedBeyond(slot.decay_time_ms, 0.0f, HUGE_VALF, mask, VB::ValidDecay);
        requireRefusedBeyond(slot.pitch_hz, 0.0f, HUGE_VALF, mask, VB::ValidPitch);
        requireRefusedBeyond(slot.lra, 0.0f, HUGE_VALF, mask, VB::ValidLra);
        for (int i = 0; i < 4; ++i)
            requireRefusedBeyond(slot.band_correlation[i], -1.0f, 1.0f, mask, VB::ValidPerBandCorrelation);
        if ((mask & VB::ValidLoudness) != 0)
            require(snapshot.integrated_lufs <= 40.0f && snapshot.momentary_lufs <= 40.0f);

        const std::size_t length = std::strlen(snapshot.name);
        require(snapshot.name[kMaxNameBytes] == '\0' && isAcceptableName(snapshot.name, length));
        // Sanitising is idempotent: a clean copy needs no repair.
        ChannelSnapshot again = snapshot;
        require(sanitiseSnapshot(again) == 0);
    }

    char name[kNameCapacity];
    const std::size_t n = readAcceptedPublishedName(slot, name);
    require(n <= static_cast<std::size_t>(kMaxNameBytes) && std::strlen(name) == n && isAcceptableName(name, n));

    // Every ring record: a usable frame is finite and positioned sanely.
    for (const ErbRecord& record : slot.erbRing)
        if (erbFrameUsable(record.bandDb, record.samplePosition))
        {
            requireFinite(record.bandDb, kErbBands);
            require(std::llabs(record.samplePosition) <= kMaxSamplePosition);
        }
}

// --- the lease of a hostile slot ---------------------------------------------------------

double gNowMs = 0.0;
double fuzzClock()
{
    return gNowMs;
}

/** A segment of this process's own, unlinked again when the fuzzer exits. */
NemroSharedMemory& fuzzSegment()
{
    static const std::string name = "/nemro_fuzz_" + std::to_string(::getpid());
    static NemroSharedMemory* memory = [] {
        ::shm_unlink(name.c_str());
        auto* m = new NemroSharedMemory(name);
        m->openReadWrite();
        std::atexit([] { ::shm_unlink(name.c_str()); });
        return m;
    }();
    return *memory;
}

void checkLease(const ChannelSlot& image, std::int32_t ageMs)
{
    NemroSharedMemory& memory = fuzzSegment();
    require(memory.isMapped());
    const std::uint64_t heartbeat = image.heartbeatMs;
    gNowMs = (heartbeat != 0 ? static_cast<double>(heartbeat) : 1.0e9) + static_cast<double>(ageMs);
    if (!(gNowMs > 0.0) || gNowMs > 9.0e18)
        return;   // no monotonic millisecond clock reads that
    const double age = gNowMs - static_cast<double>(heartbeat);

    // The main plug-in's live test.
    if (nemro::v14::slotLeaseFresh(image, gNowMs))
        require(heartbeat != 0 && age >= 0.0 && age <= 3000.0);

    // Slot 0 holds the image, the other 31 are live: a Reader with no free slot reclaims.
    SegmentLayout& segment = *memory.segment();
    std::memcpy(static_cast<void*>(&segment.slots[0]), &image, sizeof(ChannelSlot));
    for (int i = 1; i < kNumSlots; ++i)
    {
        ChannelSlot& other = segment.slots[i];
        seg::store(other.ownerId, 0x1000u + static_cast<std::uint64_t>(i));
        seg::store(other.heartbeatMs, toSlotMs(gNowMs));
        seg::store(other.writerLock, std::uint64_t { 0 });
    }
    constexpr std::uint64_t kNewcomer = 0xFEEDull;
    const std::uint64_t owner = image.ownerId;
    if (owner == kNewcomer)
        return;
    SlotOwnership newcomer(memory, kNewcomer, &fuzzClock);
    const SlotOwnership::AssignResult result = newcomer.autoAssign();
    if (owner == 0)
    {
        require(result.slot == 0 && result.wonOnFirstPass);
        return;
    }
    const bool stale = heartbeat != 0 && (age > 10000.0 || age < -3000.0);
    const bool lockFree = image.writerLock == 0;
    const bool lockBreakable = age > 20000.0 || age < -3000.0;
    if (stale && (lockFree || lockBreakable))
        require(result.slot == 0 && seg::load(segment.slots[0].ownerId) == kNewcomer);
    if (heartbeat != 0 && !stale)
        require(result.slot == -1 && seg::load(segment.slots[0].ownerId) == owner);
    newcomer.release();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::int32_t age = 0;
    const std::size_t ageBytes = size < sizeof(age) ? size : sizeof(age);
    std::memcpy(&age, data, ageBytes);
    data += ageBytes;
    size -= ageBytes;

    auto slot = std::make_unique<ChannelSlot>();
    std::memset(static_cast<void*>(slot.get()), 0, sizeof(ChannelSlot));
    std::memcpy(static_cast<void*>(slot.get()), data, size < sizeof(ChannelSlot) ? size : sizeof(ChannelSlot));
    checkSanitisedCopy(*slot);
    checkLease(*slot, age);
    return 0;
}

// Whatever bytes another process leaves in a channel slot, NEMRO's copy of it
// must come out sanitised: every figure finite and inside its range, the name
// valid UTF-8 of at most 63 bytes, never a crash. The input is one slot image
// (shorter inputs are zero-padded, longer ones cut).
#include "reader/SlotSnapshot.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
void requireFinite(const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace nemro::reader;
    auto slot = std::make_unique<ChannelSlot>();
    std::memset(slot.get(), 0, sizeof(ChannelSlot));
    std::memcpy(slot.get(), data, size < sizeof(ChannelSlot) ? size : sizeof(ChannelSlot));

    ChannelSnapshot snapshot;
    std::uint32_t seq = 1;
    const bool copied = readSlotConsistent(*slot, snapshot, &seq);
    if (copied != ((slot->seq & 1u) == 0))
        std::abort();
    if (copied)
    {
        if ((seq & 1u) != 0)
            std::abort();
        // ChannelSnapshot's float fields, field by field through the arrays and the scalars.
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
        if (snapshot.thd_percent < 0.0f || snapshot.thd_percent > 200.0f)
            std::abort();
        if (snapshot.stereo_correlation < -1.0f || snapshot.stereo_correlation > 1.0f)
            std::abort();
        if (snapshot.transport_start_sample < -1 || snapshot.transport_end_sample < -1)
            std::abort();
        if ((snapshot.validityMask >> 20) != 0)
            std::abort();
        const std::size_t length = std::strlen(snapshot.name);
        if (snapshot.name[kMaxNameBytes] != '\0' || !isAcceptableName(snapshot.name, length))
            std::abort();
        // Sanitising is idempotent: a clean copy needs no repair.
        ChannelSnapshot again = snapshot;
        if (sanitiseSnapshot(again) != 0)
            std::abort();
    }

    char name[kNameCapacity];
    const std::size_t n = readAcceptedPublishedName(*slot, name);
    if (n > static_cast<std::size_t>(kMaxNameBytes) || std::strlen(name) != n || !isAcceptableName(name, n))
        std::abort();

    // Every ring record: a usable frame is finite and positioned sanely.
    for (const ErbRecord& record : slot->erbRing)
        if (erbFrameUsable(record.bandDb, record.samplePosition))
        {
            requireFinite(record.bandDb, kErbBands);
            if (std::llabs(record.samplePosition) > kMaxSamplePosition)
                std::abort();
        }
    return 0;
}

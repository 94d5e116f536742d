#pragma once

// NEMRO's reading side of one channel slot: the consistent copy of a slot's
// published fields (`ChannelSnapshot`) and the sanitising every copy goes
// through before anyone uses it.
//
// Whatever a slot holds was written by another process and is outside input:
// a copy is accepted only under the slot's sequence lock, every figure is then
// checked (a value its quantity cannot take, non-finite or beyond the hard limits
// of FigureLimits.h, becomes its "not measured" default and loses its validity
// bit; levels below their floor take the floor; THD is clamped to 0..200), and
// a name counts only as valid UTF-8 of at most 63 bytes without control
// characters. Plain C++ with no allocation, so it can be fuzzed on its own.

#include "reader/SharedMemoryLayout.h"

#include <cstddef>
#include <cstdint>

namespace nemro::reader
{

class NemroSharedMemory;

/** A plain copy of one slot's published fields, with the values a fresh
    snapshot holds. Not copied: seq, writerLock, reserved words, nameBuffers,
    nameIndex, erbHead and the ring. */
struct ChannelSnapshot
{
    std::uint64_t ownerId = 0;
    std::uint64_t heartbeatMs = 0;
    char name[kNameCapacity] = {};

    float momentary_lufs = -70.0f;
    float integrated_lufs = -70.0f;
    float short_term_lufs = -70.0f;
    float sample_peak_db = -70.0f;
    float active_rms_db = -70.0f;
    float crest_factor_db = 0.0f;
    float band_fraction[7] = {};
    float stereo_correlation = 1.0f;
    float stereo_width = 0.0f;

    std::uint32_t clipping = 0;
    std::uint32_t activeFlag = 0;
    std::uint32_t writeCounter = 0;
    std::uint32_t sampleRate = 0;

    std::uint64_t validityMask = 0;
    std::uint32_t captureGeneration = 0;
    std::uint32_t era = 0;

    std::int64_t transport_start_sample = -1;
    std::int64_t transport_end_sample = -1;
    float signal_fingerprint[16] = {};
    float band_db[7] = { -70.0f, -70.0f, -70.0f, -70.0f, -70.0f, -70.0f, -70.0f };

    float transient_index_db = 0.0f;
    float attack_time_ms = 0.0f;
    float decay_time_ms = 0.0f;
    float pitch_hz = 0.0f;
    float pitch_confidence = 0.0f;
    float dynamic_range_variance = 0.0f;
    float thd_percent = 0.0f;
    float odd_even_ratio = 1.0f;
    float spectral_flatness = 0.0f;
    float delay_time_ms = 0.0f;
    float delay_wet_dry = 0.0f;
    float lra = 0.0f;
    float seconds_accumulated = 0.0f;

    std::uint64_t lastWriteMs = 0;

    float resonance1_hz = 0.0f;
    float resonance1_db = 0.0f;
    float resonance2_hz = 0.0f;
    float resonance2_db = 0.0f;
    float resonance1_q = 0.0f;
    float resonance2_q = 0.0f;
    float wetness_tail_db = 0.0f;
    std::uint32_t wetness_valid = 0;

    float erb_band_db[kErbBands] = {};
    std::uint32_t erbValid = 0;

    float true_peak_db = -120.0f;
    std::uint32_t true_peak_clip = 0;
    float whole_rms_db = -120.0f;
    float short_term_level_range = 0.0f;
    float loudest_short_term_lufs = -120.0f;
    float quietest_short_term_lufs = -120.0f;
    float spectral_slope_db_per_oct = 0.0f;
    float sibilance_ratio = 0.0f;
    float noise_floor_db = -120.0f;
    float silence_ratio = 1.0f;
    float lr_imbalance_db = 0.0f;
    float mono_fold_loss_db = 0.0f;
    float dc_offset = 0.0f;
    float band_correlation[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    float pitch_stability_cents = 0.0f;
    float pitch_coverage = 0.0f;

    std::uint32_t num_channels = 0;
    std::uint32_t spectral_frames = 0;
    std::uint64_t sample_count = 0;
    float duration_sec = 0.0f;
    std::uint32_t low_confidence = 0;
    std::uint64_t captureId = 0;

    std::uint32_t confidenceReasonMask = 0;
    std::int32_t attack_usable_count = -1;
    std::int32_t attack_floor_limited_count = -1;
    float last_attack_ms = 0.0f;
    float last_decay_ms = 0.0f;
    float transient_hold_db = 0.0f;
};

/** The words of a slot read straight from the mapping, outside the sequence lock: who holds
    it, whether it has written, its lease, its last write while playing and its write count. */
struct SlotLiveWords
{
    std::uint32_t activeFlag = 0;
    std::uint64_t ownerId = 0;
    std::uint64_t heartbeatMs = 0;
    std::uint64_t lastWriteMs = 0;
    std::uint32_t writeCounter = 0;
};

/** One word at a time, each an atomic load. */
SlotLiveWords readLiveWords(const ChannelSlot& slot) noexcept;

/** Copies the published fields of `slot` into `out` as they are (no sequence
    check, no sanitising). */
void copySlotFields(const ChannelSlot& slot, ChannelSnapshot& out) noexcept;

/** Makes a copied snapshot safe to use: figures their quantity cannot take
    become their defaults and clear their validity bits (levels below the floor
    take the floor, THD is clamped to 0..200), an ERB spectrum with any such band
    is voided, impossible counts and positions become "none", validity bits beyond
    the defined ones are cleared, and a name that is not acceptable (see
    acceptName) is emptied. Returns how many values had to be repaired. */
int sanitiseSnapshot(ChannelSnapshot& snapshot) noexcept;

/** True when the `length` bytes are a name NEMRO accepts: at most 63 bytes of
    well-formed UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF)
    without control characters. The empty name is acceptable. */
bool isAcceptableName(const char* bytes, std::size_t length) noexcept;

/** Reads a name of up to 63 bytes from `source` (up to its first NUL; the 64th
    byte is never read) into `out` and keeps it only when acceptable; otherwise
    `out` is empty. Returns the accepted length. */
std::size_t acceptName(const char* source, char (&out)[kNameCapacity]) noexcept;

/** One consistent, sanitised copy of a slot image: up to 4 attempts with no
    pause; each reads `seq`, skips an odd value, copies, and accepts the copy
    when `seq` is unchanged. On success the even sequence value goes to
    `seqOut` when given. On failure `out` must not be used. */
bool readSlotConsistent(const ChannelSlot& slot, ChannelSnapshot& out, std::uint32_t* seqOut = nullptr) noexcept;

/** The same for slot `slot` of a mapped segment; false while unmapped or for a
    slot outside 0..31. */
bool readSlotConsistent(const NemroSharedMemory& memory, int slot, ChannelSnapshot& out,
                        std::uint32_t* seqOut = nullptr) noexcept;

/** The slot's current published name (the buffer that bit 0 of nameIndex
    names), read outside the sequence lock, accepted as acceptName says.
    Returns the accepted length. */
std::size_t readAcceptedPublishedName(const ChannelSlot& slot, char (&out)[kNameCapacity]) noexcept;

// --- ERB ring records --------------------------------------------------------

/** Host sample positions beyond this magnitude are refused as damaged, so the
    grid arithmetic can never overflow. */
inline constexpr std::int64_t kMaxSamplePosition = std::int64_t{1} << 52;

/** True when all 34 levels are finite and within [-300, 200] dB and the
    position is within +-kMaxSamplePosition. */
bool erbFrameUsable(const float* bandDb, std::int64_t samplePosition) noexcept;

} // namespace nemro::reader

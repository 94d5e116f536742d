/*
 * Fixes the byte layout of the segment that several processes map: a 32-byte header then 32 equal
 * slots, each with the slot's sequence word and owner lease, scalar measurements, a two-buffer
 * name and a 256-record ring of ERB band frames. Static asserts pin every size and offset, so any
 * field change that moves bytes fails the build of both sides alike. slotOffset and
 * erbRecordOffset give the same positions as byte offsets from segment or slot start.
 */
#pragma once

// Byte layout of the channel shared-memory segment that NEMRO Reader instances
// write and NEMRO reads. Both plug-ins compile this header; every field sits at
// a fixed offset with the native byte order and alignment of its width.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace nemro::reader
{

// The segment name and kSchemaVersion carry the same number.
inline constexpr const char* kSegmentName = "/NEMRO_SharedMemory_V18";
inline constexpr std::uint32_t kSchemaVersion = 18;
// Slot indices run from 0 to 31; callers compare against kNumSlots before indexing slots.
inline constexpr int kNumSlots = 32;
inline constexpr int kErbBands = 34;
// seg::readErbRecord reports a record as overwritten once head minus its number exceeds 256.
inline constexpr int kErbRingSize = 256;
inline constexpr int kNameCapacity = 64;   // bytes including the terminating NUL
// One byte below kNameCapacity so a copied name always has room for its NUL:
// seg::readPublishedName copies at most 63 bytes and writes the terminator at index 63 at most.
inline constexpr int kMaxNameBytes = 63;
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kSlotSize = 45872;
// 32 + 32 × 45872 = 1467936.
inline constexpr std::size_t kSegmentSize = kHeaderSize + kNumSlots * kSlotSize;   // 1467936

// Owner-id values that never name an owner: 0 is a free slot, all-ones is the
// writer-lock marker of a reclaim or release.
inline constexpr std::uint64_t kFreeOwner = 0;
// All-ones can never equal kFreeOwner, so a locked slot never looks free.
inline constexpr std::uint64_t kLockMarker = ~std::uint64_t{0};

// 4 + 4 + 4 + 20 reserved bytes make exactly 32, so slots start 8-aligned.
struct SegmentHeader
{
    std::uint32_t schemaVersion;
    std::uint32_t reserved0;
    std::uint32_t captureGeneration;
    std::uint8_t reserved1[20];
};

// 40 header bytes plus 34 floats (136 bytes) give 176, a multiple of 8, so ring records stay
// 8-aligned back to back.
struct ErbRecord
{
    // Per-record sequence word: seg::appendErbRecord makes it odd before filling and even after.
    std::uint32_t seq;
    std::int32_t frameIndex;
    std::int64_t samplePosition;
    std::uint64_t ownerId;
    std::uint64_t captureId;
    std::uint32_t captureGeneration;
    std::uint32_t era;
    float bandDb[kErbBands];
};

// Every field sits at a pinned offset; reserved words fill gaps before 8-byte fields so no
// implicit padding exists.
struct ChannelSlot
{
    // Slot sequence word at offset 0, odd while seg::beginSlotWrite/endSlotWrite bracket a write.
    std::uint32_t seq;
    std::uint32_t reserved4;
    // 0 means free and all-ones a writer-lock marker; any other value names an owner.
    std::uint64_t ownerId;
    std::uint64_t heartbeatMs;
    std::uint64_t writerLock;
    char name[kNameCapacity];
    float momentary_lufs;
    float integrated_lufs;
    float short_term_lufs;
    float sample_peak_db;
    float active_rms_db;
    float crest_factor_db;
    float band_fraction[7];
    float stereo_correlation;
    float stereo_width;
    std::uint32_t clipping;
    std::uint32_t activeFlag;
    std::uint32_t writeCounter;
    std::uint32_t sampleRate;
    // Pads 172 to 176 so the 64-bit validityMask is 8-aligned.
    std::uint32_t reserved172;
    std::uint64_t validityMask;
    std::uint32_t captureGeneration;
    // Pads to 192 for the 64-bit transport_start_sample.
    std::uint32_t reserved188;
    std::int64_t transport_start_sample;
    std::int64_t transport_end_sample;
    float signal_fingerprint[16];
    float band_db[7];
    float transient_index_db;
    float attack_time_ms;
    float decay_time_ms;
    float pitch_hz;
    float pitch_confidence;
    float dynamic_range_variance;
    float thd_percent;
    float odd_even_ratio;
    float spectral_flatness;
    float delay_time_ms;
    float delay_wet_dry;
    float lra;
    float seconds_accumulated;
    std::uint64_t lastWriteMs;
    // Two 64-byte buffers (360 to 487); nameIndex selects which one is published.
    char nameBuffers[2][kNameCapacity];
    // Only bit 0 is used by seg::readPublishedName, which reads the name outside the slot sequence
    // lock.
    std::uint32_t nameIndex;
    float resonance1_hz;
    float resonance1_db;
    float resonance2_hz;
    float resonance2_db;
    float resonance1_q;
    float resonance2_q;
    float wetness_tail_db;
    std::uint32_t wetness_valid;
    float erb_band_db[kErbBands];
    std::uint32_t erbValid;
    float true_peak_db;
    std::uint32_t true_peak_clip;
    float whole_rms_db;
    float short_term_level_range;
    float loudest_short_term_lufs;
    float quietest_short_term_lufs;
    float spectral_slope_db_per_oct;
    float sibilance_ratio;
    float noise_floor_db;
    float silence_ratio;
    float lr_imbalance_db;
    float mono_fold_loss_db;
    float dc_offset;
    float band_correlation[4];
    float pitch_stability_cents;
    float pitch_coverage;
    std::uint32_t num_channels;
    std::uint32_t spectral_frames;
    // Pads 748 to 752 for the 64-bit sample_count.
    std::uint32_t reserved748;
    std::uint64_t sample_count;
    float duration_sec;
    std::uint32_t low_confidence;
    std::uint64_t captureId;
    std::uint32_t era;
    // Pads 780 to 784 for the 64-bit erbHead.
    std::uint32_t reserved780;
    // Running count of appended records; it keeps growing and the ring index is head modulo 256,
    // so 64 bits never wrap in practice.
    std::uint64_t erbHead;
    // 256 × 176 = 45056 bytes, from 792 to 45848.
    ErbRecord erbRing[kErbRingSize];
    std::uint32_t confidenceReasonMask;
    std::int32_t attack_usable_count;
    std::int32_t attack_floor_limited_count;
    float last_attack_ms;
    float last_decay_ms;
    // Ends at 45868 + 4 = 45872, exactly kSlotSize and a multiple of 8, so no tail padding
    // follows.
    float transient_hold_db;
};

// The 32-byte header keeps slots[0] at offset 32 with no padding between.
struct SegmentLayout
{
    SegmentHeader header;
    ChannelSlot slots[kNumSlots];
};

// --- compile-time checks of the byte layout -------------------------------

static_assert(std::is_standard_layout_v<SegmentHeader> && std::is_trivially_copyable_v<SegmentHeader>);
// Trivially copyable because seg::readErbRecord copies records with memcpy.
static_assert(std::is_standard_layout_v<ErbRecord> && std::is_trivially_copyable_v<ErbRecord>);
static_assert(std::is_standard_layout_v<ChannelSlot> && std::is_trivially_copyable_v<ChannelSlot>);
static_assert(std::is_standard_layout_v<SegmentLayout>);
static_assert(sizeof(float) == 4 && sizeof(double) == 8);

static_assert(sizeof(SegmentHeader) == 32);
static_assert(offsetof(SegmentHeader, schemaVersion) == 0);
static_assert(offsetof(SegmentHeader, reserved0) == 4);
static_assert(offsetof(SegmentHeader, captureGeneration) == 8);
static_assert(offsetof(SegmentHeader, reserved1) == 12);

// Pinning 176 guards the ring offset arithmetic in erbRecordOffset.
static_assert(sizeof(ErbRecord) == 176);
static_assert(alignof(ErbRecord) == 8);
static_assert(offsetof(ErbRecord, seq) == 0);
static_assert(offsetof(ErbRecord, frameIndex) == 4);
static_assert(offsetof(ErbRecord, samplePosition) == 8);
static_assert(offsetof(ErbRecord, ownerId) == 16);
static_assert(offsetof(ErbRecord, captureId) == 24);
static_assert(offsetof(ErbRecord, captureGeneration) == 32);
static_assert(offsetof(ErbRecord, era) == 36);
static_assert(offsetof(ErbRecord, bandDb) == 40);

static_assert(sizeof(ChannelSlot) == kSlotSize);
static_assert(alignof(ChannelSlot) == 8);
static_assert(offsetof(ChannelSlot, seq) == 0);
static_assert(offsetof(ChannelSlot, reserved4) == 4);
static_assert(offsetof(ChannelSlot, ownerId) == 8);
static_assert(offsetof(ChannelSlot, heartbeatMs) == 16);
static_assert(offsetof(ChannelSlot, writerLock) == 24);
static_assert(offsetof(ChannelSlot, name) == 32);
static_assert(offsetof(ChannelSlot, momentary_lufs) == 96);
static_assert(offsetof(ChannelSlot, integrated_lufs) == 100);
static_assert(offsetof(ChannelSlot, short_term_lufs) == 104);
static_assert(offsetof(ChannelSlot, sample_peak_db) == 108);
static_assert(offsetof(ChannelSlot, active_rms_db) == 112);
static_assert(offsetof(ChannelSlot, crest_factor_db) == 116);
static_assert(offsetof(ChannelSlot, band_fraction) == 120);
static_assert(offsetof(ChannelSlot, stereo_correlation) == 148);
static_assert(offsetof(ChannelSlot, stereo_width) == 152);
static_assert(offsetof(ChannelSlot, clipping) == 156);
static_assert(offsetof(ChannelSlot, activeFlag) == 160);
static_assert(offsetof(ChannelSlot, writeCounter) == 164);
static_assert(offsetof(ChannelSlot, sampleRate) == 168);
static_assert(offsetof(ChannelSlot, reserved172) == 172);
static_assert(offsetof(ChannelSlot, validityMask) == 176);
static_assert(offsetof(ChannelSlot, captureGeneration) == 184);
static_assert(offsetof(ChannelSlot, reserved188) == 188);
static_assert(offsetof(ChannelSlot, transport_start_sample) == 192);
static_assert(offsetof(ChannelSlot, transport_end_sample) == 200);
static_assert(offsetof(ChannelSlot, signal_fingerprint) == 208);
static_assert(offsetof(ChannelSlot, band_db) == 272);
static_assert(offsetof(ChannelSlot, transient_index_db) == 300);
static_assert(offsetof(ChannelSlot, attack_time_ms) == 304);
static_assert(offsetof(ChannelSlot, decay_time_ms) == 308);
static_assert(offsetof(ChannelSlot, pitch_hz) == 312);
static_assert(offsetof(ChannelSlot, pitch_confidence) == 316);
static_assert(offsetof(ChannelSlot, dynamic_range_variance) == 320);
static_assert(offsetof(ChannelSlot, thd_percent) == 324);
static_assert(offsetof(ChannelSlot, odd_even_ratio) == 328);
static_assert(offsetof(ChannelSlot, spectral_flatness) == 332);
static_assert(offsetof(ChannelSlot, delay_time_ms) == 336);
static_assert(offsetof(ChannelSlot, delay_wet_dry) == 340);
static_assert(offsetof(ChannelSlot, lra) == 344);
static_assert(offsetof(ChannelSlot, seconds_accumulated) == 348);
static_assert(offsetof(ChannelSlot, lastWriteMs) == 352);
static_assert(offsetof(ChannelSlot, nameBuffers) == 360);
static_assert(offsetof(ChannelSlot, nameIndex) == 488);
static_assert(offsetof(ChannelSlot, resonance1_hz) == 492);
static_assert(offsetof(ChannelSlot, resonance1_db) == 496);
static_assert(offsetof(ChannelSlot, resonance2_hz) == 500);
static_assert(offsetof(ChannelSlot, resonance2_db) == 504);
static_assert(offsetof(ChannelSlot, resonance1_q) == 508);
static_assert(offsetof(ChannelSlot, resonance2_q) == 512);
static_assert(offsetof(ChannelSlot, wetness_tail_db) == 516);
static_assert(offsetof(ChannelSlot, wetness_valid) == 520);
static_assert(offsetof(ChannelSlot, erb_band_db) == 524);
static_assert(offsetof(ChannelSlot, erbValid) == 660);
static_assert(offsetof(ChannelSlot, true_peak_db) == 664);
static_assert(offsetof(ChannelSlot, true_peak_clip) == 668);
static_assert(offsetof(ChannelSlot, whole_rms_db) == 672);
static_assert(offsetof(ChannelSlot, short_term_level_range) == 676);
static_assert(offsetof(ChannelSlot, loudest_short_term_lufs) == 680);
static_assert(offsetof(ChannelSlot, quietest_short_term_lufs) == 684);
static_assert(offsetof(ChannelSlot, spectral_slope_db_per_oct) == 688);
static_assert(offsetof(ChannelSlot, sibilance_ratio) == 692);
static_assert(offsetof(ChannelSlot, noise_floor_db) == 696);
static_assert(offsetof(ChannelSlot, silence_ratio) == 700);
static_assert(offsetof(ChannelSlot, lr_imbalance_db) == 704);
static_assert(offsetof(ChannelSlot, mono_fold_loss_db) == 708);
static_assert(offsetof(ChannelSlot, dc_offset) == 712);
static_assert(offsetof(ChannelSlot, band_correlation) == 716);
static_assert(offsetof(ChannelSlot, pitch_stability_cents) == 732);
static_assert(offsetof(ChannelSlot, pitch_coverage) == 736);
static_assert(offsetof(ChannelSlot, num_channels) == 740);
static_assert(offsetof(ChannelSlot, spectral_frames) == 744);
static_assert(offsetof(ChannelSlot, reserved748) == 748);
static_assert(offsetof(ChannelSlot, sample_count) == 752);
static_assert(offsetof(ChannelSlot, duration_sec) == 760);
static_assert(offsetof(ChannelSlot, low_confidence) == 764);
static_assert(offsetof(ChannelSlot, captureId) == 768);
static_assert(offsetof(ChannelSlot, era) == 776);
static_assert(offsetof(ChannelSlot, reserved780) == 780);
static_assert(offsetof(ChannelSlot, erbHead) == 784);
static_assert(offsetof(ChannelSlot, erbRing) == 792);
// Ring size checked separately so a record-size change shows up here too.
static_assert(sizeof(ChannelSlot::erbRing) == 45056);
static_assert(offsetof(ChannelSlot, confidenceReasonMask) == 45848);
static_assert(offsetof(ChannelSlot, attack_usable_count) == 45852);
static_assert(offsetof(ChannelSlot, attack_floor_limited_count) == 45856);
static_assert(offsetof(ChannelSlot, last_attack_ms) == 45860);
static_assert(offsetof(ChannelSlot, last_decay_ms) == 45864);
static_assert(offsetof(ChannelSlot, transient_hold_db) == 45868);

static_assert(offsetof(SegmentLayout, header) == 0);
static_assert(offsetof(SegmentLayout, slots) == kHeaderSize);
static_assert(sizeof(SegmentLayout) == kSegmentSize);
static_assert(kSegmentSize == 1467936);

/** Byte offset of slot i from the start of the segment. */
constexpr std::size_t slotOffset(int i) noexcept
{
    // slotOffset(31) = 32 + 31 × 45872 = 1422064.
    return kHeaderSize + static_cast<std::size_t>(i) * kSlotSize;
}

/** Byte offset of ring record r (any running number) from the start of its slot. */
constexpr std::size_t erbRecordOffset(std::uint64_t r) noexcept
{
    // r is reduced modulo 256 first: erbRecordOffset(300) = 792 + 44 × 176 = 8536.
    return offsetof(ChannelSlot, erbRing) + static_cast<std::size_t>(r % kErbRingSize) * sizeof(ErbRecord);
}

// The last slot ends at 1422064 + 45872 = 1467936, the segment's end.
static_assert(slotOffset(kNumSlots - 1) + kSlotSize == kSegmentSize);

} // namespace nemro::reader

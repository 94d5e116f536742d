/*
 * Copies one channel slot out of the shared segment into a ChannelSnapshot and then repairs what
 * the copy holds, so readers never act on values a quantity cannot take. readSlotConsistent runs
 * copySlotFields as the copy step of seg::readSlotConsistent, and sanitises the result only when
 * that read succeeds. sanitiseSnapshot walks kFloatRules and the per-band arrays through
 * acceptFigure, clearing the validity bit of each refused figure. It then range-checks the integer
 * fields and accepts the name only as strict UTF-8 without control characters. The name helpers
 * and erbFrameUsable apply the same checks to single values read elsewhere.
 */
#include "reader/SlotSnapshot.h"

#include "engine/measurement/FigureLimits.h"
#include "engine/measurement/MeasurementTypes.h"
#include "engine/platform/Utf8.h"
#include "reader/NemroSharedMemory.h"
#include "reader/SegmentAccess.h"

#include <cmath>
#include <cstring>

namespace nemro::reader
{

namespace
{

using VB = measurement_v2::MetricValidityBit;

template <typename T, std::size_t N>
void copyArray(T (&dst)[N], const T (&src)[N]) noexcept
{
    // dst binds to a whole array, so sizeof(dst) is N * sizeof(T), and the template forces both
    // sides to the same N and T.
    std::memcpy(dst, src, sizeof(dst));
}

/** One float figure: the limits of its quantity and what "not measured" means for it. */
struct FloatRule
{
    // Applied as s.*(rule.field) in sanitiseSnapshot, so one table row both reads and repairs its
    // field.
    float ChannelSnapshot::*field;
    measurement_v2::FigureLimits limits;
    float notMeasured;
    // A zero leaves the mask unchanged, because mask &= ~0 keeps every bit.
    std::uint64_t validity;   // bit cleared when the value was refused (0: none)
};

using namespace measurement_v2;

// Several rows share one bit, so a single refused figure voids its siblings: a refused
// pitch_confidence clears ValidPitch for pitch_hz as well. Rows with validity 0 repair the value
// without touching the mask.
constexpr FloatRule kFloatRules[] = {
    { &ChannelSnapshot::momentary_lufs, kLevelDbLimits, -70.0f, VB::ValidLoudness },
    { &ChannelSnapshot::integrated_lufs, kLevelDbLimits, -70.0f, VB::ValidLoudness },
    { &ChannelSnapshot::short_term_lufs, kLevelDbLimits, -70.0f, VB::ValidLoudness },
    { &ChannelSnapshot::sample_peak_db, kLevelDbLimits, -70.0f, VB::ValidLevel },
    { &ChannelSnapshot::active_rms_db, kLevelDbLimits, -70.0f, VB::ValidLevel },
    { &ChannelSnapshot::crest_factor_db, kCrestDbLimits, 0.0f, VB::ValidDynamics },
    { &ChannelSnapshot::stereo_correlation, kCorrelationLimits, 1.0f, VB::ValidStereo },
    { &ChannelSnapshot::stereo_width, kStereoWidthLimits, 0.0f, VB::ValidStereo },
    { &ChannelSnapshot::transient_index_db, kDbSpanLimits, 0.0f, VB::ValidTransient },
    { &ChannelSnapshot::attack_time_ms, kTimeMsLimits, 0.0f, VB::ValidAttack },
    { &ChannelSnapshot::decay_time_ms, kTimeMsLimits, 0.0f, VB::ValidDecay },
    { &ChannelSnapshot::pitch_hz, kFrequencyHzLimits, 0.0f, VB::ValidPitch },
    { &ChannelSnapshot::pitch_confidence, kUnitRatioLimits, 0.0f, VB::ValidPitch },
    { &ChannelSnapshot::dynamic_range_variance, kVarianceLimits, 0.0f, VB::ValidDynamics },
    { &ChannelSnapshot::thd_percent, kThdPercentLimits, 0.0f, VB::ValidThd },
    { &ChannelSnapshot::odd_even_ratio, kOpenRatioLimits, 1.0f, VB::ValidThd },
    { &ChannelSnapshot::spectral_flatness, kUnitRatioLimits, 0.0f, VB::ValidSpectralFlatness },
    { &ChannelSnapshot::delay_time_ms, kTimeMsLimits, 0.0f, 0 },
    { &ChannelSnapshot::delay_wet_dry, kUnitRatioLimits, 0.0f, 0 },
    { &ChannelSnapshot::lra, kLoudnessRangeLimits, 0.0f, VB::ValidLra },
    { &ChannelSnapshot::seconds_accumulated, kSecondsLimits, 0.0f, 0 },
    { &ChannelSnapshot::resonance1_hz, kFrequencyHzLimits, 0.0f, VB::ValidResonance },
    { &ChannelSnapshot::resonance1_db, kDbSpanLimits, 0.0f, VB::ValidResonance },
    { &ChannelSnapshot::resonance2_hz, kFrequencyHzLimits, 0.0f, VB::ValidResonance2 },
    { &ChannelSnapshot::resonance2_db, kDbSpanLimits, 0.0f, VB::ValidResonance2 },
    { &ChannelSnapshot::resonance1_q, kQLimits, 0.0f, VB::ValidResonance },
    { &ChannelSnapshot::resonance2_q, kQLimits, 0.0f, VB::ValidResonance2 },
    { &ChannelSnapshot::wetness_tail_db, kDbSpanLimits, 0.0f, VB::ValidWetness },
    { &ChannelSnapshot::true_peak_db, kLevelDbLimits, -120.0f, VB::ValidTruePeak },
    { &ChannelSnapshot::whole_rms_db, kLevelDbLimits, -120.0f, VB::ValidLevel },
    { &ChannelSnapshot::short_term_level_range, kLoudnessRangeLimits, 0.0f, VB::ValidLra },
    { &ChannelSnapshot::loudest_short_term_lufs, kLevelDbLimits, -120.0f, VB::ValidLoudness },
    { &ChannelSnapshot::quietest_short_term_lufs, kLevelDbLimits, -120.0f, VB::ValidLoudness },
    { &ChannelSnapshot::spectral_slope_db_per_oct, kDbSpanLimits, 0.0f, VB::ValidSpectralSlope },
    { &ChannelSnapshot::sibilance_ratio, kOpenRatioLimits, 0.0f, VB::ValidSibilance },
    { &ChannelSnapshot::noise_floor_db, kLevelDbLimits, -120.0f, VB::ValidNoiseFloor },
    { &ChannelSnapshot::silence_ratio, kUnitRatioLimits, 1.0f, 0 },
    { &ChannelSnapshot::lr_imbalance_db, kDbSpanLimits, 0.0f, VB::ValidStereo },
    { &ChannelSnapshot::mono_fold_loss_db, kDbSpanLimits, 0.0f, VB::ValidStereo },
    { &ChannelSnapshot::dc_offset, kDcOffsetLimits, 0.0f, VB::ValidLevel },
    { &ChannelSnapshot::pitch_stability_cents, kCentsLimits, 0.0f, VB::ValidPitch },
    { &ChannelSnapshot::pitch_coverage, kUnitRatioLimits, 0.0f, VB::ValidPitch },
    { &ChannelSnapshot::duration_sec, kSecondsLimits, 0.0f, 0 },
    { &ChannelSnapshot::last_attack_ms, kTimeMsLimits, 0.0f, VB::ValidAttack },
    { &ChannelSnapshot::last_decay_ms, kTimeMsLimits, 0.0f, VB::ValidDecay },
    { &ChannelSnapshot::transient_hold_db, kDbSpanLimits, 0.0f, VB::ValidTransient },
};

// Keeps only the low kValidityCount bits; were the count 3, the mask would be 0b111.
constexpr std::uint64_t kDefinedValidityBits = (std::uint64_t{1} << measurement_v2::kValidityCount) - 1u;

/** Sanitises one float: a value its quantity cannot take becomes `notMeasured` and clears
    `validity`; a level below its floor, or a THD outside 0..200, takes the nearest limit.
    True when it had to be repaired. */
bool repairFloat(float& value, const FigureLimits& limits, float notMeasured, std::uint64_t validity,
                 std::uint64_t& mask) noexcept
{
    // acceptFigure may adjust an accepted value in place, so the old value is kept to tell whether
    // it changed.
    const float before = value;
    if (!acceptFigure(value, limits))
    {
        value = notMeasured;
        mask &= ~validity;
        return true;
    }
    // An accepted value counts as repaired only when acceptFigure moved it.
    return value != before;
}

template <std::size_t N>
int repairArray(float (&values)[N], const FigureLimits& limits, float notMeasured, std::uint64_t validity,
                std::uint64_t& mask) noexcept
{
    // Every refused element clears the same bit, so one bad band voids the whole array's validity
    // while the other elements keep their values.
    int repaired = 0;
    for (auto& v : values)
        repaired += repairFloat(v, limits, notMeasured, validity, mask) ? 1 : 0;
    return repaired;
}
} // namespace

// Only a zero length accepts a null pointer, because an empty name reads no bytes.
bool isAcceptableName(const char* bytes, std::size_t length) noexcept
{
    if (length > static_cast<std::size_t>(kMaxNameBytes))
        return false;
    if (length == 0)
        return true;
    if (bytes == nullptr)
        return false;
    const std::string_view text(bytes, length);
    for (std::size_t i = 0; i < length;)
    {
        char32_t c = 0;
        // Each step decodes one code point and advances by its byte count; a zero count means the
        // bytes are not strict UTF-8. Because c < 0x20 includes NUL, an embedded zero byte refuses
        // the name.
        const std::size_t n = nemro::platform::strictUtf8Length(text.substr(i), c);
        // Strict UTF-8 without the control characters (C0, DEL, C1).
        if (n == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
        i += n;
    }
    return true;
}

// The result is all or nothing: a name with one bad byte is dropped entirely rather than cut at
// that byte.
std::size_t acceptName(const char* source, char (&out)[kNameCapacity]) noexcept
{
    std::size_t n = 0;
    if (source != nullptr)
        while (n < static_cast<std::size_t>(kMaxNameBytes) && source[n] != '\0')
        {
            out[n] = source[n];
            ++n;
        }
    if (!isAcceptableName(out, n))
        n = 0;
    // Zero-fills everything past the kept bytes; on refusal n is 0 and the whole buffer is
    // cleared.
    std::memset(out + n, 0, sizeof(out) - n);
    return n;
}

// A plain field-by-field copy with no loads of its own; whether the copy counts is decided by
// seg::readSlotConsistent around it. A slot field missing here leaves that snapshot field with
// whatever it held before.
void copySlotFields(const ChannelSlot& s, ChannelSnapshot& o) noexcept
{
    o.ownerId = s.ownerId;
    o.heartbeatMs = s.heartbeatMs;
    copyArray(o.name, s.name);
    o.momentary_lufs = s.momentary_lufs;
    o.integrated_lufs = s.integrated_lufs;
    o.short_term_lufs = s.short_term_lufs;
    o.sample_peak_db = s.sample_peak_db;
    o.active_rms_db = s.active_rms_db;
    o.crest_factor_db = s.crest_factor_db;
    copyArray(o.band_fraction, s.band_fraction);
    o.stereo_correlation = s.stereo_correlation;
    o.stereo_width = s.stereo_width;
    o.clipping = s.clipping;
    o.activeFlag = s.activeFlag;
    o.writeCounter = s.writeCounter;
    o.sampleRate = s.sampleRate;
    o.validityMask = s.validityMask;
    o.captureGeneration = s.captureGeneration;
    o.era = s.era;
    o.transport_start_sample = s.transport_start_sample;
    o.transport_end_sample = s.transport_end_sample;
    copyArray(o.signal_fingerprint, s.signal_fingerprint);
    copyArray(o.band_db, s.band_db);
    o.transient_index_db = s.transient_index_db;
    o.attack_time_ms = s.attack_time_ms;
    o.decay_time_ms = s.decay_time_ms;
    o.pitch_hz = s.pitch_hz;
    o.pitch_confidence = s.pitch_confidence;
    o.dynamic_range_variance = s.dynamic_range_variance;
    o.thd_percent = s.thd_percent;
    o.odd_even_ratio = s.odd_even_ratio;
    o.spectral_flatness = s.spectral_flatness;
    o.delay_time_ms = s.delay_time_ms;
    o.delay_wet_dry = s.delay_wet_dry;
    o.lra = s.lra;
    o.seconds_accumulated = s.seconds_accumulated;
    o.lastWriteMs = s.lastWriteMs;
    o.resonance1_hz = s.resonance1_hz;
    o.resonance1_db = s.resonance1_db;
    o.resonance2_hz = s.resonance2_hz;
    o.resonance2_db = s.resonance2_db;
    o.resonance1_q = s.resonance1_q;
    o.resonance2_q = s.resonance2_q;
    o.wetness_tail_db = s.wetness_tail_db;
    o.wetness_valid = s.wetness_valid;
    copyArray(o.erb_band_db, s.erb_band_db);
    o.erbValid = s.erbValid;
    o.true_peak_db = s.true_peak_db;
    o.true_peak_clip = s.true_peak_clip;
    o.whole_rms_db = s.whole_rms_db;
    o.short_term_level_range = s.short_term_level_range;
    o.loudest_short_term_lufs = s.loudest_short_term_lufs;
    o.quietest_short_term_lufs = s.quietest_short_term_lufs;
    o.spectral_slope_db_per_oct = s.spectral_slope_db_per_oct;
    o.sibilance_ratio = s.sibilance_ratio;
    o.noise_floor_db = s.noise_floor_db;
    o.silence_ratio = s.silence_ratio;
    o.lr_imbalance_db = s.lr_imbalance_db;
    o.mono_fold_loss_db = s.mono_fold_loss_db;
    o.dc_offset = s.dc_offset;
    copyArray(o.band_correlation, s.band_correlation);
    o.pitch_stability_cents = s.pitch_stability_cents;
    o.pitch_coverage = s.pitch_coverage;
    o.num_channels = s.num_channels;
    o.spectral_frames = s.spectral_frames;
    o.sample_count = s.sample_count;
    o.duration_sec = s.duration_sec;
    o.low_confidence = s.low_confidence;
    o.captureId = s.captureId;
    o.confidenceReasonMask = s.confidenceReasonMask;
    o.attack_usable_count = s.attack_usable_count;
    o.attack_floor_limited_count = s.attack_floor_limited_count;
    o.last_attack_ms = s.last_attack_ms;
    o.last_decay_ms = s.last_decay_ms;
    o.transient_hold_db = s.transient_hold_db;
}

int sanitiseSnapshot(ChannelSnapshot& s) noexcept
{
    int repaired = 0;
    // Repairs accumulate in this local mask and are written back once at the end.
    std::uint64_t mask = s.validityMask;
    // Bits beyond the defined count are stripped together and count as a single repair.
    if ((mask & ~kDefinedValidityBits) != 0)
    {
        mask &= kDefinedValidityBits;
        ++repaired;
    }

    // Tested on a copy before the rule loop, because the loop turns a refused wetness_tail_db into
    // 0.0, which would then pass and hide the refusal from the wetness_valid check below.
    float wetness = s.wetness_tail_db;
    const bool wetnessRefused = !acceptFigure(wetness, kDbSpanLimits);
    for (const FloatRule& rule : kFloatRules)
        repaired += repairFloat(s.*(rule.field), rule.limits, rule.notMeasured, rule.validity, mask) ? 1 : 0;

    repaired += repairArray(s.band_fraction, kUnitRatioLimits, 0.0f, VB::ValidBands, mask);
    repaired += repairArray(s.band_db, kLevelDbLimits, -70.0f, VB::ValidBands, mask);
    repaired += repairArray(s.band_correlation, kCorrelationLimits, 1.0f, VB::ValidPerBandCorrelation, mask);
    repaired += repairArray(s.signal_fingerprint, kFingerprintLimits, 0.0f, 0, mask);

    // The capture-average ERB spectrum is one figure: any band it cannot hold voids it.
    bool erbUsable = true;
    // Each band is tested on a copy, so a band acceptFigure would only adjust is left as stored.
    for (float v : s.erb_band_db)
        erbUsable = erbUsable && acceptFigure(v, kErbBandDbLimits);
    if (!erbUsable)
    {
        for (float& v : s.erb_band_db)
            v = 0.0f;
        s.erbValid = 0;
        ++repaired;
    }

    // A wetness figure that lost its value is no longer valid either.
    if (wetnessRefused && s.wetness_valid != 0)
    {
        s.wetness_valid = 0;
        ++repaired;
    }

    // A rate above 768000 becomes 0 rather than being clamped.
    if (s.sampleRate > 768000u)
    {
        s.sampleRate = 0;
        ++repaired;
    }
    if (s.num_channels > 64u)
    {
        s.num_channels = 0;
        ++repaired;
    }
    // Valid positions run from -1 to kMaxSamplePosition; a start of -5 becomes -1.
    if (s.transport_start_sample < -1 || s.transport_start_sample > kMaxSamplePosition)
    {
        s.transport_start_sample = -1;
        ++repaired;
    }
    if (s.transport_end_sample < -1 || s.transport_end_sample > kMaxSamplePosition)
    {
        s.transport_end_sample = -1;
        ++repaired;
    }
    // Counts of -1 and above are kept, so only values below -1 are reset to -1.
    if (s.attack_usable_count < -1)
    {
        s.attack_usable_count = -1;
        ++repaired;
    }
    if (s.attack_floor_limited_count < -1)
    {
        s.attack_floor_limited_count = -1;
        ++repaired;
    }

    char accepted[kNameCapacity];
    std::size_t before = 0;
    // The raw length, bounded like acceptName's, so the two lengths compare byte for byte.
    while (before < static_cast<std::size_t>(kMaxNameBytes) && s.name[before] != '\0')
        ++before;
    const std::size_t kept = acceptName(s.name, accepted);
    // Counted when the name was refused (kept 0, before not 0) or when its last byte is not zero,
    // meaning the stored name filled the limit with no terminator.
    if (kept != before || s.name[kMaxNameBytes] != '\0')
        ++repaired;
    // Replaces the stored name with the zero-filled accepted buffer, so every byte after the kept
    // name is 0.
    std::memcpy(s.name, accepted, sizeof(accepted));

    s.validityMask = mask;
    return repaired;
}

bool readSlotConsistent(const ChannelSlot& slot, ChannelSnapshot& out, std::uint32_t* seqOut) noexcept
{
    // The repair count from sanitiseSnapshot is dropped here; on a failed read out is left
    // unsanitised.
    const bool ok = seg::readSlotConsistent(slot, [&out](const ChannelSlot& s) { copySlotFields(s, out); }, 4, seqOut);
    if (ok)
        sanitiseSnapshot(out);
    return ok;
}

bool readSlotConsistent(const NemroSharedMemory& memory, int slot, ChannelSnapshot& out,
                        std::uint32_t* seqOut) noexcept
{
    SegmentLayout* layout = memory.segment();
    // The unsigned cast turns a negative index into a huge value, so one comparison rejects both
    // ends: -1 becomes UINT_MAX.
    if (layout == nullptr || static_cast<unsigned>(slot) >= static_cast<unsigned>(kNumSlots))
        return false;
    return readSlotConsistent(layout->slots[slot], out, seqOut);
}

// Each word is a separate seg::load outside any consistent read, so the five words may come from
// different moments.
SlotLiveWords readLiveWords(const ChannelSlot& slot) noexcept
{
    SlotLiveWords words;
    words.activeFlag = seg::load(slot.activeFlag);
    words.ownerId = seg::load(slot.ownerId);
    words.heartbeatMs = seg::load(slot.heartbeatMs);
    words.lastWriteMs = seg::load(slot.lastWriteMs);
    words.writeCounter = seg::load(slot.writeCounter);
    return words;
}

std::size_t readAcceptedPublishedName(const ChannelSlot& slot, char (&out)[kNameCapacity]) noexcept
{
    // Zero-initialised, so any bytes seg::readPublishedName leaves unwritten read as the
    // terminator.
    char raw[kNameCapacity] = {};
    seg::readPublishedName(slot, raw);
    // Returns the kept length, which is 0 when the published name is refused.
    return acceptName(raw, out);
}

bool erbFrameUsable(const float* bandDb, std::int64_t samplePosition) noexcept
{
    // Unlike the transport fields, negative positions are accepted down to -kMaxSamplePosition.
    if (bandDb == nullptr || samplePosition > kMaxSamplePosition || samplePosition < -kMaxSamplePosition)
        return false;
    for (int b = 0; b < kErbBands; ++b)
    {
        // Copied, so an adjustment acceptFigure makes never reaches the caller's bands.
        float v = bandDb[b];
        if (!measurement_v2::acceptFigure(v, measurement_v2::kErbBandDbLimits))
            return false;
    }
    return true;
}

} // namespace nemro::reader

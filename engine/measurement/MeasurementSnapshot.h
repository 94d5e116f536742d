/*
 * Holds the record of one finished capture (identity, validity bytes and every measured value,
 * each with a floor default) and its allocation-free copy into the string-free RealtimeSnapshot,
 * which takes each same-named field and leaves sourceId and confidenceNote behind. The verdict
 * half declares a calibrated RangeSpec, the MetricVerdict that places a value against it and the
 * MetricChange between two readings. Every enum has a name function whose fallback covers stored
 * values outside the enum, and bandConditionFor turns one lane's verdict status into a band
 * condition by lane class.
 */
#pragma once

// The capture record (every measured value of one capture with its identity,
// validity flags and low-confidence reasons) and the verdict records that
// place a value against a calibrated range and compare two readings.

#include "engine/measurement/MeasurementTypes.h"

#include <cstdint>
#include <string>

namespace nemro {
namespace measurement_v2 {

// ---------------------------------------------------------------------------
// Capture record
// ---------------------------------------------------------------------------

struct MeasurementSnapshot
{
    std::uint64_t captureId = 0;
    std::uint32_t captureGeneration = 0;
    SourceKind sourceKind = SourceKind::Unspecified;
    std::string sourceId;
    // Both transport bounds default to -1 and cross unchanged into the live record's transport
    // fields.
    std::int64_t transportStartSample = -1;
    std::int64_t transportEndSample = -1;

    // One byte per validity flag; validityMask below packs them into a single mask.
    std::uint8_t validity[kValidityCount] = {};

    double sample_rate = 0.0;
    std::int32_t num_channels = 0;
    std::int64_t sample_count = 0;
    float duration_sec = 0.0f;
    // Level fields default to -120 dB, the same floor that band_db uses, so a capture with nothing
    // measured reads as silent at every level.
    float sample_peak_db = -120.0f;
    float true_peak_db = -120.0f;
    float active_rms_db = -120.0f;
    float whole_rms_db = -120.0f;
    float momentary_lufs = -120.0f;
    float short_term_lufs = -120.0f;
    float integrated_lufs = -120.0f;
    float lra = 0.0f;
    float short_term_level_range = 0.0f;
    float loudest_short_term_lufs = -120.0f;
    float quietest_short_term_lufs = -120.0f;
    float crest_factor_db = 0.0f;
    float dynamic_range_variance = 0.0f;
    float transient_index_db = 0.0f;
    float transient_hold_db = 0.0f;
    float attack_time_ms = 0.0f;
    float decay_time_ms = 0.0f;
    float last_attack_ms = 0.0f;
    float last_decay_ms = 0.0f;
    std::int32_t attack_usable_count = 0;
    std::int32_t attack_floor_limited_count = 0;
    float band_fraction[kNumBands] = {};
    float band_db[kNumBands] = {-120.0f, -120.0f, -120.0f, -120.0f, -120.0f, -120.0f, -120.0f};
    float spectral_slope_db_per_oct = 0.0f;
    float spectral_flatness = 0.0f;
    float sibilance_ratio = 0.0f;
    float noise_floor_db = -120.0f;
    // A capture with nothing measured reads as fully silent, and below as fully correlated with
    // zero width.
    float silence_ratio = 1.0f;
    float stereo_correlation = 1.0f;
    float stereo_width = 0.0f;
    float lr_imbalance_db = 0.0f;
    float mono_fold_loss_db = 0.0f;
    float dc_offset = 0.0f;
    float band_correlation[kNumCorrelationRanges] = {1.0f, 1.0f, 1.0f, 1.0f};
    float pitch_hz = 0.0f;
    float pitch_confidence = 0.0f;
    float pitch_stability_cents = 0.0f;
    float pitch_coverage = 0.0f;
    float thd_percent = 0.0f;
    float odd_even_ratio = 1.0f;
    float resonance1_hz = 0.0f;
    float resonance1_db = 0.0f;
    float resonance1_q = 0.0f;
    float resonance2_hz = 0.0f;
    float resonance2_db = 0.0f;
    float resonance2_q = 0.0f;
    float wetness_tail_db = 0.0f;
    std::uint32_t spectral_frames = 0;
    bool clipping = false;
    bool true_peak_clip = false;
    bool low_confidence = false;
    // The reason mask crosses to the live record; the confidenceNote text does not.
    std::uint32_t confidenceReasonMask = 0;
    std::string confidenceNote;
    // Sixteen values, matching the literal 16 that copyToRealtime copies.
    float signal_fingerprint[16] = {};
};

// Goes through validityMaskFromBytes, so callers test flags as bits instead of walking the byte
// array.
inline std::uint64_t validityMask(const MeasurementSnapshot& snapshot) noexcept
{
    return validityMaskFromBytes(snapshot.validity);
}

// Copies every field of the same name from the capture record into the
// string-free live record (no text crosses). Allocates nothing.
inline void copyToRealtime(const MeasurementSnapshot& s, RealtimeSnapshot& r) noexcept
{
    // Each of the kValidityCount flag bytes is copied unchanged.
    for (int i = 0; i < kValidityCount; ++i)
        r.validity[i] = s.validity[i];
    // Identity fields change name on the way: captureId becomes source_capture_id and
    // captureGeneration becomes capture_generation; sourceId, a string, is not copied.
    r.source_capture_id = s.captureId;
    r.capture_generation = s.captureGeneration;
    r.source_kind = s.sourceKind;
    r.transport_start_sample = s.transportStartSample;
    r.transport_end_sample = s.transportEndSample;
    r.sample_rate = s.sample_rate;
    r.num_channels = s.num_channels;
    r.sample_count = s.sample_count;
    r.duration_sec = s.duration_sec;
    r.sample_peak_db = s.sample_peak_db;
    r.true_peak_db = s.true_peak_db;
    r.active_rms_db = s.active_rms_db;
    r.whole_rms_db = s.whole_rms_db;
    r.momentary_lufs = s.momentary_lufs;
    r.short_term_lufs = s.short_term_lufs;
    r.integrated_lufs = s.integrated_lufs;
    r.lra = s.lra;
    r.short_term_level_range = s.short_term_level_range;
    r.loudest_short_term_lufs = s.loudest_short_term_lufs;
    r.quietest_short_term_lufs = s.quietest_short_term_lufs;
    r.crest_factor_db = s.crest_factor_db;
    r.dynamic_range_variance = s.dynamic_range_variance;
    r.transient_index_db = s.transient_index_db;
    r.attack_time_ms = s.attack_time_ms;
    r.decay_time_ms = s.decay_time_ms;
    r.last_attack_ms = s.last_attack_ms;
    r.last_decay_ms = s.last_decay_ms;
    r.transient_hold_db = s.transient_hold_db;
    r.attack_usable_count = s.attack_usable_count;
    r.attack_floor_limited_count = s.attack_floor_limited_count;
    // band_fraction and band_db have the same kNumBands length, so one loop copies both.
    for (int i = 0; i < kNumBands; ++i)
    {
        r.band_fraction[i] = s.band_fraction[i];
        r.band_db[i] = s.band_db[i];
    }
    r.spectral_slope_db_per_oct = s.spectral_slope_db_per_oct;
    r.spectral_flatness = s.spectral_flatness;
    r.sibilance_ratio = s.sibilance_ratio;
    r.noise_floor_db = s.noise_floor_db;
    r.silence_ratio = s.silence_ratio;
    r.stereo_correlation = s.stereo_correlation;
    r.stereo_width = s.stereo_width;
    r.lr_imbalance_db = s.lr_imbalance_db;
    r.mono_fold_loss_db = s.mono_fold_loss_db;
    r.dc_offset = s.dc_offset;
    for (int i = 0; i < kNumCorrelationRanges; ++i)
        r.band_correlation[i] = s.band_correlation[i];
    r.pitch_hz = s.pitch_hz;
    r.pitch_confidence = s.pitch_confidence;
    r.pitch_stability_cents = s.pitch_stability_cents;
    r.pitch_coverage = s.pitch_coverage;
    r.thd_percent = s.thd_percent;
    r.odd_even_ratio = s.odd_even_ratio;
    r.resonance1_hz = s.resonance1_hz;
    r.resonance1_db = s.resonance1_db;
    r.resonance1_q = s.resonance1_q;
    r.resonance2_hz = s.resonance2_hz;
    r.resonance2_db = s.resonance2_db;
    r.resonance2_q = s.resonance2_q;
    r.wetness_tail_db = s.wetness_tail_db;
    r.spectral_frames = s.spectral_frames;
    r.clipping = s.clipping;
    r.true_peak_clip = s.true_peak_clip;
    r.low_confidence = s.low_confidence;
    r.confidenceReasonMask = s.confidenceReasonMask;
    for (int i = 0; i < 16; ++i)
        r.signal_fingerprint[i] = s.signal_fingerprint[i];
}

// Only the fields that copyToRealtime writes come from s.
inline RealtimeSnapshot toRealtimeSnapshot(const MeasurementSnapshot& s) noexcept
{
    RealtimeSnapshot r;
    copyToRealtime(s, r);
    return r;
}

// ---------------------------------------------------------------------------
// Verdict records
// ---------------------------------------------------------------------------

// How the inside of a range is read. Values other than 1 and 2 behave as
// ENVELOPE_ONLY.
enum class CharacterPolicy : std::uint8_t
{
    ENVELOPE_ONLY = 0, // the range is an envelope only: no creative hints
    TOWARD_HIGH = 1,   // character grows toward the upper edge
    TOWARD_LOW = 2     // character grows toward the lower edge
};

// Maps any stored value onto one of the three policies.
inline CharacterPolicy effectivePolicy(CharacterPolicy policy) noexcept
{
    // Any stored value other than 1 or 2 passes as ENVELOPE_ONLY: a byte of 3 or 255, for example,
    // gives ENVELOPE_ONLY, while 1 and 2 pass through unchanged.
    return (policy == CharacterPolicy::TOWARD_HIGH || policy == CharacterPolicy::TOWARD_LOW)
               ? policy
               : CharacterPolicy::ENVELOPE_ONLY;
}

inline const char* characterPolicyName(CharacterPolicy policy) noexcept
{
    // Switching on the effective policy sends every unknown value to the final ENVELOPE_ONLY
    // return.
    switch (effectivePolicy(policy))
    {
        case CharacterPolicy::TOWARD_HIGH: return "TOWARD_HIGH";
        case CharacterPolicy::TOWARD_LOW: return "TOWARD_LOW";
        case CharacterPolicy::ENVELOPE_ONLY: break;
    }
    return "ENVELOPE_ONLY";
}

// A calibrated range for one metric (both edges inclusive).
struct RangeSpec
{
    // Both edges count as inside, so a value equal to lo or hi is within the range.
    double lo = 0.0;
    double hi = 0.0;
    bool valid = false; // false: no range is known
    CharacterPolicy character_policy = CharacterPolicy::ENVELOPE_ONLY;
};

enum class VerdictStatus : std::uint8_t
{
    // NOT_CALIBRATED is 0, the status that a default MetricVerdict carries.
    NOT_CALIBRATED = 0,
    OUT_LOW = 1,
    IN_SPEC = 2,
    OUT_HIGH = 3
};

enum class VerdictZone : std::uint8_t
{
    NONE = 0,
    LOWER_EDGE = 1,
    CONSERVATIVE = 2,
    CENTER = 3,
    CHARACTER = 4,
    UPPER_EDGE = 5
};

// Like the other name functions here, this returns the name of the enum's zero member for a value
// outside the enum.
inline const char* verdictStatusName(VerdictStatus status) noexcept
{
    switch (status)
    {
        case VerdictStatus::NOT_CALIBRATED: return "NOT_CALIBRATED";
        case VerdictStatus::OUT_LOW: return "OUT_LOW";
        case VerdictStatus::IN_SPEC: return "IN_SPEC";
        case VerdictStatus::OUT_HIGH: return "OUT_HIGH";
    }
    return "NOT_CALIBRATED";
}

inline const char* verdictZoneName(VerdictZone zone) noexcept
{
    switch (zone)
    {
        case VerdictZone::NONE: return "NONE";
        case VerdictZone::LOWER_EDGE: return "LOWER_EDGE";
        case VerdictZone::CONSERVATIVE: return "CONSERVATIVE";
        case VerdictZone::CENTER: return "CENTER";
        case VerdictZone::CHARACTER: return "CHARACTER";
        case VerdictZone::UPPER_EDGE: return "UPPER_EDGE";
    }
    return "NONE";
}

// One value placed against its range.
struct MetricVerdict
{
    std::string metric;
    bool measured = false;
    double value = 0.0;          // rounded to `decimals`
    std::int32_t decimals = 1;
    VerdictStatus status = VerdictStatus::NOT_CALIBRATED;
    VerdictZone zone = VerdictZone::NONE;
    double range_position = 0.0;    // 0..1 inside the range, else 0
    double distance_to_range = 0.0; // > 0 outside the range, else 0
    bool creative_opportunity = false;
    bool stop_pushing = false;
};

enum class ChangeClass : std::uint8_t
{
    // NOT_COMPARABLE is 0, so a default MetricChange reports no comparison.
    NOT_COMPARABLE = 0,
    UNCHANGED = 1,
    CHANGED_IN_SPEC = 2,
    IMPROVED_STILL_OUT = 3,
    RESOLVED = 4,
    DEGRADED = 5,
    OVERSHOT = 6
};

inline const char* changeClassName(ChangeClass change) noexcept
{
    switch (change)
    {
        case ChangeClass::NOT_COMPARABLE: return "NOT_COMPARABLE";
        case ChangeClass::UNCHANGED: return "UNCHANGED";
        case ChangeClass::CHANGED_IN_SPEC: return "CHANGED_IN_SPEC";
        case ChangeClass::IMPROVED_STILL_OUT: return "IMPROVED_STILL_OUT";
        case ChangeClass::RESOLVED: return "RESOLVED";
        case ChangeClass::DEGRADED: return "DEGRADED";
        case ChangeClass::OVERSHOT: return "OVERSHOT";
    }
    return "NOT_COMPARABLE";
}

// The change of one metric between two verdicts.
struct MetricChange
{
    std::string metric;
    ChangeClass change = ChangeClass::NOT_COMPARABLE;
    // Positive when the value rose: an earlier 2.0 and a later 3.5 give 1.5.
    double delta = 0.0; // later value minus earlier value
};

// Condition of one band lane (wire key "lane_condition").
enum class BandCondition : std::uint8_t
{
    // NONE is what bandConditionFor returns for an unknown lane or an uncalibrated status.
    NONE = 0,
    HEALTHY = 1,
    BUILDUP = 2,
    EXCESSIVE = 3,
    HARSH = 4,
    THIN = 5,
    WEAK = 6
};

inline const char* bandConditionName(BandCondition condition) noexcept
{
    switch (condition)
    {
        case BandCondition::HEALTHY: return "HEALTHY";
        case BandCondition::BUILDUP: return "BUILDUP";
        case BandCondition::EXCESSIVE: return "EXCESSIVE";
        case BandCondition::HARSH: return "HARSH";
        case BandCondition::THIN: return "THIN";
        case BandCondition::WEAK: return "WEAK";
        case BandCondition::NONE: break;
    }
    return "NONE";
}

// Condition of lane `bandIndex` (0 sub .. 6 air) from its verdict's status.
// Lanes sub, mud, box are the low class, mid the middle class, presence,
// harsh, air the high class. Callers pass NOT_CALIBRATED when the lane has no
// calibrated range or the verdict is not measured.
inline BandCondition bandConditionFor(int bandIndex, VerdictStatus status) noexcept
{
    // An index outside the lanes gives NONE before the status is read.
    if (bandIndex < 0 || bandIndex >= kNumBands)
        return BandCondition::NONE;
    // Lane class is 0 for lanes 0 to 2, 1 for lane 3 and 2 for lane 4 and above.
    const int laneClass = bandIndex <= 2 ? 0 : (bandIndex == 3 ? 1 : 2);
    switch (status)
    {
        // Lane 1 with OUT_LOW gives THIN; lane 5 with OUT_LOW gives WEAK.
        case VerdictStatus::OUT_LOW: return laneClass == 0 ? BandCondition::THIN : BandCondition::WEAK;
        case VerdictStatus::IN_SPEC: return BandCondition::HEALTHY;
        // OUT_HIGH splits three ways: lane 0 gives BUILDUP, lane 3 gives EXCESSIVE and lane 6
        // gives HARSH.
        case VerdictStatus::OUT_HIGH:
            return laneClass == 0 ? BandCondition::BUILDUP
                                  : (laneClass == 1 ? BandCondition::EXCESSIVE : BandCondition::HARSH);
        // NOT_CALIBRATED, and any status outside the enum, falls through to NONE.
        case VerdictStatus::NOT_CALIBRATED: break;
    }
    return BandCondition::NONE;
}

} // namespace measurement_v2
} // namespace nemro

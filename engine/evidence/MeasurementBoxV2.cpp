/*
 * Defines the 51-row metric registry and the per-metric fill rules: each metric's key, unit,
 * validity bit, category, tier, basis and carry flags, plus the box operations built on them.
 * fillFromRealtime is the write path. It folds a realtime snapshot's validity bytes into the
 * 64-bit mask, walks the registry filling each scalar cell from realtimeValue under that metric's
 * rule, and then copies and marks four of the band and fingerprint vectors. metricRow, cellRule
 * and metricsInCategory fall back to an unknown row, an all-zero rule or an empty list outside the
 * registry. The rest are text tables for provenance, basis, confidence reasons and validity bits,
 * the sealed-write guard, and bounded chip and reference access.
 */
#include "engine/evidence/MeasurementBoxV2.h"

#include <cstring>

namespace nemro::box_v2 {

namespace {

// Validity bits of the producer's 64-bit mask, in bit order.
constexpr std::uint64_t kValidLevel = 0x1;
constexpr std::uint64_t kValidTruePeak = 0x2;
constexpr std::uint64_t kValidLoudness = 0x4;
constexpr std::uint64_t kValidLra = 0x8;
constexpr std::uint64_t kValidBands = 0x10;
constexpr std::uint64_t kValidDynamics = 0x20;
constexpr std::uint64_t kValidTransient = 0x40;
constexpr std::uint64_t kValidStereo = 0x80;
constexpr std::uint64_t kValidSpectralSlope = 0x100;
constexpr std::uint64_t kValidSpectralFlatness = 0x200;
constexpr std::uint64_t kValidSibilance = 0x400;
constexpr std::uint64_t kValidPitch = 0x800;
constexpr std::uint64_t kValidThd = 0x1000;
constexpr std::uint64_t kValidAttack = 0x2000;
constexpr std::uint64_t kValidDecay = 0x4000;
constexpr std::uint64_t kValidWetness = 0x8000;
constexpr std::uint64_t kValidNoiseFloor = 0x10000;
constexpr std::uint64_t kValidResonance = 0x20000;
// Mask bit i is 1<<i for i in 0..19. Bit 18 is per-band correlation and bit 19 the second
// resonance, while the snapshot's validity bytes hold these two the other way round (see
// validityByteForBit and fillFromRealtime).
constexpr std::uint64_t kValidPerBandCorrelation = 0x40000;
constexpr std::uint64_t kValidResonance2 = 0x80000;
// Marks metrics with no producer validity bit; fillFromRealtime treats such cells as valid
// whenever they are carried.
constexpr std::uint64_t kNoBit = 0;

// These checks tie the local bit values to the producer's enumeration; only the first bit and the
// two highest bits are compared here.
static_assert(static_cast<std::uint64_t>(nemro::measurement_v2::ValidLevel) == kValidLevel, "validity bit order");
static_assert(static_cast<std::uint64_t>(nemro::measurement_v2::ValidPerBandCorrelation) == kValidPerBandCorrelation,
              "validity bit order");
static_assert(static_cast<std::uint64_t>(nemro::measurement_v2::ValidResonance2) == kValidResonance2,
              "validity bit order");

// Indexed by metric id: metricRow and fillFromRealtime read kTable[id], so row n must describe
// metric n, and a new metric needs its row at its enum position. Several metrics share one bit;
// for example, all four stereo metrics and dc_offset read ValidStereo, and silence_ratio reads
// ValidLevel.
const MetricRow kTable[kMetricCount] = {
    {SAMPLE_PEAK_DB, "sample_peak_db", "dBFS", kValidLevel, LEVEL},
    {TRUE_PEAK_DB, "true_peak_db", "dBTP", kValidTruePeak, LEVEL},
    {ACTIVE_RMS_DB, "active_rms_db", "dBFS", kValidLevel, LEVEL},
    {WHOLE_RMS_DB, "whole_rms_db", "dBFS", kValidLevel, LEVEL},
    {MOMENTARY_LUFS, "momentary_lufs", "LUFS", kValidLoudness, LEVEL},
    {SHORT_TERM_LUFS, "short_term_lufs", "LUFS", kValidLoudness, LEVEL},
    {INTEGRATED_LUFS, "integrated_lufs", "LUFS", kValidLoudness, LEVEL},
    {LRA, "lra", "LU", kValidLra, DYNAMICS},
    {SHORT_TERM_LEVEL_RANGE, "short_term_level_range", "LU", kValidLra, DYNAMICS},
    {LOUDEST_SHORT_TERM_LUFS, "loudest_short_term_lufs", "LUFS", kValidLra, LEVEL},
    {QUIETEST_SHORT_TERM_LUFS, "quietest_short_term_lufs", "LUFS", kValidLra, LEVEL},
    {CREST_FACTOR_DB, "crest_factor_db", "dB", kValidDynamics, DYNAMICS},
    {DYNAMIC_RANGE_VARIANCE, "dynamic_range_variance", "dB", kValidTransient, DYNAMICS},
    {TRANSIENT_INDEX_DB, "transient_index_db", "dB", kValidTransient, TRANSIENT},
    {ATTACK_TIME_MS, "attack_time_ms", "ms", kValidAttack, TRANSIENT},
    {DECAY_TIME_MS, "decay_time_ms", "ms", kValidDecay, SPACE},
    {SPECTRAL_SLOPE_DB_PER_OCT, "spectral_slope_db_per_oct", "dB/oct", kValidSpectralSlope, SPECTRAL},
    {SPECTRAL_FLATNESS, "spectral_flatness", "0..1", kValidSpectralFlatness, SPECTRAL},
    {SIBILANCE_RATIO, "sibilance_ratio", "0..1", kValidSibilance, SPECTRAL},
    {NOISE_FLOOR_DB, "noise_floor_db", "dBFS", kValidNoiseFloor, NOISE},
    {SILENCE_RATIO, "silence_ratio", "0..1", kValidLevel, NOISE},
    {STEREO_CORRELATION, "stereo_correlation", "-1..1", kValidStereo, STEREO},
    {STEREO_WIDTH, "stereo_width", "0..2", kValidStereo, STEREO},
    {LR_IMBALANCE_DB, "lr_imbalance_db", "dB", kValidStereo, STEREO},
    {MONO_FOLD_LOSS_DB, "mono_fold_loss_db", "dB", kValidStereo, STEREO},
    {DC_OFFSET, "dc_offset", "0..1", kValidStereo, STEREO},
    {PITCH_HZ, "pitch_hz", "Hz", kValidPitch, PITCH},
    {PITCH_CONFIDENCE, "pitch_confidence", "0..1", kValidPitch, PITCH},
    {PITCH_STABILITY_CENTS, "pitch_stability_cents", "cents", kValidPitch, PITCH},
    {PITCH_COVERAGE, "pitch_coverage", "0..1", kValidPitch, PITCH},
    {THD_PERCENT, "thd_percent", "%", kValidThd, HARMONIC},
    {ODD_EVEN_RATIO, "odd_even_ratio", "ratio", kValidThd, HARMONIC},
    {RESONANCE1_HZ, "resonance1_hz", "Hz", kValidResonance, RESONANCE},
    {RESONANCE1_DB, "resonance1_db", "dB", kValidResonance, RESONANCE},
    {RESONANCE1_Q, "resonance1_q", "Q", kValidResonance, RESONANCE},
    {RESONANCE2_HZ, "resonance2_hz", "Hz", kValidResonance2, RESONANCE},
    {RESONANCE2_DB, "resonance2_db", "dB", kValidResonance2, RESONANCE},
    {RESONANCE2_Q, "resonance2_q", "Q", kValidResonance2, RESONANCE},
    {WETNESS_TAIL_DB, "wetness_tail_db", "dB", kValidWetness, SPACE},
    {DELAY_TIME_MS, "delay_time_ms", "ms", kValidDecay, SPACE},
    {DELAY_WET_DRY, "delay_wet_dry", "0..1", kValidWetness, SPACE},
    {SAMPLE_RATE, "sample_rate", "Hz", kNoBit, BOOKKEEPING},
    {NUM_CHANNELS, "num_channels", "count", kNoBit, BOOKKEEPING},
    {SAMPLE_COUNT, "sample_count", "count", kNoBit, BOOKKEEPING},
    {DURATION_SEC, "duration_sec", "s", kNoBit, BOOKKEEPING},
    {SECONDS_ACCUMULATED, "seconds_accumulated", "s", kNoBit, BOOKKEEPING},
    {SPECTRAL_FRAMES, "spectral_frames", "count", kNoBit, BOOKKEEPING},
    {CLIPPING, "clipping", "bool", kValidLevel, LEVEL},
    {TRUE_PEAK_CLIP, "true_peak_clip", "bool", kValidTruePeak, LEVEL},
    {LOW_CONFIDENCE, "low_confidence", "bool", kNoBit, BOOKKEEPING},
    {WETNESS_VALID, "wetness_valid", "bool", kValidWetness, SPACE},
};

// Returned by metricRow for any id outside 0..50, including UNKNOWN_METRIC; it has no validity bit
// and category 12.
const MetricRow kUnknown = {UNKNOWN_METRIC, "unknown", "-", kNoBit, NO_CATEGORY};

// Evidence tier, capture-window basis, carried: the common case.
constexpr CellRule kCW = {kTierEvidence, kBasisCaptureWindow, true, true};
// Capture window, not carried over the transport.
constexpr CellRule kCWNoCarry = {kTierEvidence, kBasisCaptureWindow, false, true};
// Used for momentary and short-term loudness: evidence tier with an instantaneous basis, not
// carried over the transport.
constexpr CellRule kInstant = {kTierEvidence, kBasisInstantaneous, false, true};
// Diagnostic tier with a capture-window basis; only the transient index uses it.
constexpr CellRule kDiagCW = {kTierDiagnostic, kBasisCaptureWindow, true, true};
// Not filled from a realtime snapshot at all. fillFromRealtime resets such cells to a default
// ScalarCell, so realtimeValue is never asked for them.
constexpr CellRule kNotCarried = {kTierEvidence, kBasisUnknown, false, false};

// One rule per metric id, in kTable order; the trailing comments give the ids each group covers.
// cellRule and fillFromRealtime both index by id, so a new metric needs its rule inserted at the
// same position.
const CellRule kRules[kMetricCount] = {
    kCW, kCW, kCW, kCW,                 // 0..3 levels
    kInstant, kInstant,                 // 4, 5 momentary / short-term
    kCW, kCW, kCW, kCW, kCW, kCW, kCW,  // 6..12
    kDiagCW,                            // 13 transient index
    kCW, kCW, kCW, kCW, kCW, kCW, kCW,  // 14..20
    kCW, kCW, kCW, kCW, kCW,            // 21..25 stereo
    kCW,                                // 26 pitch_hz
    kCWNoCarry,                         // 27 pitch_confidence
    kCW,                                // 28 pitch_stability_cents
    kCWNoCarry,                         // 29 pitch_coverage
    kCW, kCW,                           // 30, 31
    kCW, kCW, kCW, kCW, kCW, kCW,       // 32..37 resonances
    kCW,                                // 38 wetness tail
    kNotCarried, kNotCarried,           // 39, 40 delay
    kCWNoCarry, kCWNoCarry, kCWNoCarry, kCWNoCarry,  // 41..44 bookkeeping
    kNotCarried,                        // 45 seconds_accumulated
    kCWNoCarry,                         // 46 spectral_frames
    kCW, kCW,                           // 47, 48 clip flags
    kCWNoCarry, kCWNoCarry,             // 49, 50
};

// Returned by cellRule outside 0..50: basis unknown and both flags false, so such a metric counts
// as neither transported nor carried by the snapshot.
const CellRule kNoRule = {kTierEvidence, kBasisUnknown, false, false};

// The shared range check for the table lookups; UNKNOWN_METRIC (51) and negative values fail it.
bool isRegistryMetric(Metric m)
{
    return static_cast<std::int32_t>(m) >= 0 && static_cast<std::int32_t>(m) < kMetricCount;
}

// The validity byte index of a mask bit (bytes 18 and 19 are swapped).
int validityByteForBit(std::uint64_t bit)
{
    // Finds which single bit 0..19 `bit` is and maps it to its snapshot byte. For example,
    // kValidResonance2 (bit 19) gives byte 18 and kValidPerBandCorrelation (bit 18) gives byte 19.
    // Zero, multi-bit or higher values give -1, which fillFromRealtime reads as not valid.
    for (int i = 0; i < 20; ++i) {
        if ((std::uint64_t{1} << i) == bit) {
            if (i == 18) return 19;
            if (i == 19) return 18;
            return i;
        }
    }
    return -1;
}

// Converts the first N lanes of `src` to float with no bounds check, so `src` must be indexable at
// 0..N-1.
template <std::size_t N, typename Src>
void copyLanes(VectorCell<N>& cell, const Src& src)
{
    for (std::size_t i = 0; i < N; ++i)
        cell.values[i] = static_cast<float>(src[i]);
}

} // namespace

// Maps a registry metric to its snapshot field; counts are cast to float and flags become 1 or 0.
// delay_time_ms, delay_wet_dry and seconds_accumulated have no case and fall to the default 0.
// Their rules mark them not carried, so fillFromRealtime never reads them here.
float realtimeValue(const nemro::measurement_v2::RealtimeSnapshot& s, Metric m)
{
    switch (m) {
        case SAMPLE_PEAK_DB: return s.sample_peak_db;
        case TRUE_PEAK_DB: return s.true_peak_db;
        case ACTIVE_RMS_DB: return s.active_rms_db;
        case WHOLE_RMS_DB: return s.whole_rms_db;
        case MOMENTARY_LUFS: return s.momentary_lufs;
        case SHORT_TERM_LUFS: return s.short_term_lufs;
        case INTEGRATED_LUFS: return s.integrated_lufs;
        case LRA: return s.lra;
        case SHORT_TERM_LEVEL_RANGE: return s.short_term_level_range;
        case LOUDEST_SHORT_TERM_LUFS: return s.loudest_short_term_lufs;
        case QUIETEST_SHORT_TERM_LUFS: return s.quietest_short_term_lufs;
        case CREST_FACTOR_DB: return s.crest_factor_db;
        case DYNAMIC_RANGE_VARIANCE: return s.dynamic_range_variance;
        case TRANSIENT_INDEX_DB: return s.transient_index_db;
        case ATTACK_TIME_MS: return s.attack_time_ms;
        case DECAY_TIME_MS: return s.decay_time_ms;
        case SPECTRAL_SLOPE_DB_PER_OCT: return s.spectral_slope_db_per_oct;
        case SPECTRAL_FLATNESS: return s.spectral_flatness;
        case SIBILANCE_RATIO: return s.sibilance_ratio;
        case NOISE_FLOOR_DB: return s.noise_floor_db;
        case SILENCE_RATIO: return s.silence_ratio;
        case STEREO_CORRELATION: return s.stereo_correlation;
        case STEREO_WIDTH: return s.stereo_width;
        case LR_IMBALANCE_DB: return s.lr_imbalance_db;
        case MONO_FOLD_LOSS_DB: return s.mono_fold_loss_db;
        case DC_OFFSET: return s.dc_offset;
        case PITCH_HZ: return s.pitch_hz;
        case PITCH_CONFIDENCE: return s.pitch_confidence;
        case PITCH_STABILITY_CENTS: return s.pitch_stability_cents;
        case PITCH_COVERAGE: return s.pitch_coverage;
        case THD_PERCENT: return s.thd_percent;
        case ODD_EVEN_RATIO: return s.odd_even_ratio;
        case RESONANCE1_HZ: return s.resonance1_hz;
        case RESONANCE1_DB: return s.resonance1_db;
        case RESONANCE1_Q: return s.resonance1_q;
        case RESONANCE2_HZ: return s.resonance2_hz;
        case RESONANCE2_DB: return s.resonance2_db;
        case RESONANCE2_Q: return s.resonance2_q;
        case WETNESS_TAIL_DB: return s.wetness_tail_db;
        case SAMPLE_RATE: return static_cast<float>(s.sample_rate);
        case NUM_CHANNELS: return static_cast<float>(s.num_channels);
        case SAMPLE_COUNT: return static_cast<float>(s.sample_count);
        case DURATION_SEC: return s.duration_sec;
        case SPECTRAL_FRAMES: return static_cast<float>(s.spectral_frames);
        case CLIPPING: return s.clipping ? 1.0f : 0.0f;
        case TRUE_PEAK_CLIP: return s.true_peak_clip ? 1.0f : 0.0f;
        case LOW_CONFIDENCE: return s.low_confidence ? 1.0f : 0.0f;
        // wetness_valid is not a snapshot field; it is read from validity byte 15, the
        // ValidWetness byte.
        case WETNESS_VALID: return s.validity[15] != 0 ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

const MetricRow& metricRow(Metric metric)
{
    return isRegistryMetric(metric) ? kTable[static_cast<std::size_t>(metric)] : kUnknown;
}

const CellRule& cellRule(Metric metric)
{
    return isRegistryMetric(metric) ? kRules[static_cast<std::size_t>(metric)] : kNoRule;
}

const std::vector<Metric>& metricsInCategory(Cat category)
{
    // Built once, on the first call, by scanning kTable in id order, so each list keeps id order.
    // OTHER has no rows and yields an empty list, like any category of 12 or above.
    static const std::array<std::vector<Metric>, kCategoryCount> lists = [] {
        std::array<std::vector<Metric>, kCategoryCount> out;
        for (const MetricRow& row : kTable) {
            if (row.category < kCategoryCount)
                out[row.category].push_back(row.id);
        }
        return out;
    }();
    static const std::vector<Metric> empty;
    if (static_cast<unsigned>(category) >= static_cast<unsigned>(kCategoryCount))
        return empty;
    return lists[category];
}

// The prose form used in blocker sentences; provenanceDumpName gives the snake-case form of the
// same values. Both return "unknown" for any value above 5.
const char* provenanceBlockerText(std::uint8_t provenance)
{
    switch (provenance) {
        case ABSENT: return "absent";
        case MASTER_CORE_V2: return "master core V2";
        case READER_WIRE: return "reader wire";
        case REFERENCE_FILE_V2: return "reference file V2";
        case REFERENCE_UNMEASURED: return "reference, NOT measured";
        case STEM_FILE_V2: return "stem file V2";
        default: return "unknown";
    }
}

const char* provenanceDumpName(std::uint8_t provenance)
{
    switch (provenance) {
        case ABSENT: return "none";
        case MASTER_CORE_V2: return "master_core_v2";
        case READER_WIRE: return "reader_wire";
        case REFERENCE_FILE_V2: return "reference_file_v2";
        case REFERENCE_UNMEASURED: return "reference_unmeasured";
        case STEM_FILE_V2: return "stem_file_v2";
        default: return "unknown";
    }
}

const char* basisBlockerText(std::uint8_t basis)
{
    switch (basis) {
        case kBasisUnknown: return "unknown scope";
        case kBasisInstantaneous: return "instantaneous";
        case kBasisCaptureWindow: return "capture window";
        default: return "unknown";
    }
}

// Only bits 0..4 have tokens, and higher bits are ignored. Example: mask 5 (bits 0 and 2) gives
// "capture_truncated" then "capture_under_2_seconds".
std::vector<std::string> SourceBox::confidenceReasonTokens(unsigned mask)
{
    static const char* const tokens[5] = {"capture_truncated", "lra_partial_capture",
                                          "capture_under_2_seconds", "mostly_silent",
                                          "too_few_spectral_frames"};
    std::vector<std::string> out;
    for (unsigned i = 0; i < 5; ++i) {
        if ((mask & (1u << i)) != 0)
            out.emplace_back(tokens[i]);
    }
    return out;
}

RelationshipBox::RelationshipBox()
{
    // The recorded settings start at zero, not at the engines' defaults:
    // nothing was recorded yet.
    std::memset(static_cast<void*>(&masking_calibration), 0, sizeof(masking_calibration));
    std::memset(static_cast<void*>(&buildup_calibration), 0, sizeof(buildup_calibration));
}

// Event slots are zero-based, so chip N matches slot N-1. The pointers point into masking_events
// and stay valid only while that vector is not modified.
std::vector<const nemro::masking::MaskingEvent*> RelationshipBox::maskingForChip(int chip) const
{
    std::vector<const nemro::masking::MaskingEvent*> out;
    for (const auto& e : masking_events) {
        if (e.masker_slot + 1 == chip || e.target_slot + 1 == chip)
            out.push_back(&e);
    }
    return out;
}

// The master is labelled at construction, so its source_id is "master" even before any fill.
MeasurementBoxV2::MeasurementBoxV2()
{
    master.source_kind = 3;
    master.source_id = "master";
}

// Every write checks this first. A sealed box records the message in seal_violations rather than
// failing loudly. A null writeName yields a message that starts directly with " was called".
bool MeasurementBoxV2::refuseIfSealed(const char* writeName)
{
    if (!sealed)
        return false;
    seal_violations.push_back(std::string(writeName != nullptr ? writeName : "")
                              + " was called on a sealed box -- the write was refused");
    return true;
}

// Zero capture ids or generations are stored too, but the has_ flags mark them as absent.
void MeasurementBoxV2::setCapture(std::uint64_t captureId, std::uint32_t generation)
{
    if (refuseIfSealed("setCapture"))
        return;
    identity.capture_id = captureId;
    identity.generation = generation;
    identity.has_capture_id = captureId != 0;
    identity.has_generation = generation != 0;
}

// The order matters: the mask is built first, then cells, counts and vectors are copied. Example:
// snapshot bytes 0, 2 and 19 set give mask 0x1 | 0x4 | 0x40000, where byte 19 becomes per-band
// correlation.
void MeasurementBoxV2::fillFromRealtime(SourceBox& source,
                                        const nemro::measurement_v2::RealtimeSnapshot& snapshot,
                                        Provenance provenance)
{
    const auto byteSet = [&snapshot](int index) { return snapshot.validity[static_cast<std::size_t>(index)] != 0; };

    // Bytes 0..17 map straight to bits 0..17; bytes 18 and 19 are mapped crosswise just below.
    std::uint64_t mask = 0;
    for (int i = 0; i < 18; ++i) {
        if (byteSet(i))
            mask |= std::uint64_t{1} << i;
    }
    if (byteSet(19)) mask |= kValidPerBandCorrelation;
    if (byteSet(18)) mask |= kValidResonance2;
    source.validity_mask = mask;
    source.provenance = provenance;

    source.source_capture_id = snapshot.source_capture_id;
    source.has_source_capture = snapshot.source_capture_id != 0;
    source.analysis_run_id = snapshot.capture_generation;
    source.has_analysis_run = snapshot.capture_generation != 0;
    source.transport_start_sample = snapshot.transport_start_sample;
    source.transport_end_sample = snapshot.transport_end_sample;
    source.source_kind = static_cast<std::uint8_t>(snapshot.source_kind);

    for (int id = 0; id < kMetricCount; ++id) {
        const auto m = static_cast<Metric>(id);
        const CellRule& rule = kRules[id];
        ScalarCell& cell = source.cells[static_cast<std::size_t>(id)];
        // Uncarried metrics are reset rather than left alone, so refilling a source never keeps a
        // value from an earlier snapshot.
        if (!rule.carried_by_realtime) {
            cell = ScalarCell{};
            continue;
        }
        const MetricRow& row = kTable[id];
        cell.value = realtimeValue(snapshot, m);
        cell.present = true;
        // Metrics without a validity bit are producer-valid whenever carried. The others read
        // their byte; for example, RESONANCE2_HZ has bit 0x80000, which validityByteForBit sends
        // to byte 18.
        if (row.validity_bit == kNoBit) {
            cell.producer_valid = 1;
        } else {
            const int byteIndex = validityByteForBit(row.validity_bit);
            cell.producer_valid = (byteIndex >= 0 && byteSet(byteIndex)) ? 1 : 0;
        }
        cell.tier = rule.tier;
        cell.basis = rule.basis;
        cell.provenance = provenance;
        cell.transport_can_carry = rule.transport_can_carry;
    }

    // has_confidence_reasons and has_sample_count become true even when the snapshot's values are
    // zero, since a realtime fill always supplies these fields.
    source.confidence_reason_mask = snapshot.confidenceReasonMask;
    source.has_confidence_reasons = true;
    source.attack_usable_count = snapshot.attack_usable_count;
    source.attack_floor_limited_count = snapshot.attack_floor_limited_count;
    source.sample_count = snapshot.sample_count;
    source.has_sample_count = true;

    // Byte 4 is ValidBands and covers both band fraction and band dB. The band correlation lanes
    // use byte 19, following the swap above.
    const bool bandsValid = byteSet(4);
    copyLanes(source.band_fraction, snapshot.band_fraction);
    copyLanes(source.band_db, snapshot.band_db);
    copyLanes(source.band_correlation, snapshot.band_correlation);
    copyLanes(source.signal_fingerprint, snapshot.signal_fingerprint);
    source.band_fraction.producer_valid = bandsValid;
    source.band_db.producer_valid = bandsValid;
    source.band_correlation.producer_valid = byteSet(19);
    // The fingerprint has no validity byte. It counts as valid when at least one lane is non-zero,
    // so an all-zero fingerprint is treated as not produced.
    bool anyNonZero = false;
    for (float v : source.signal_fingerprint.values) {
        if (v != 0.0f) {
            anyNonZero = true;
            break;
        }
    }
    source.signal_fingerprint.producer_valid = anyNonZero;

    // All four copied vectors are marked present with a capture-window basis whatever their
    // validity, so makeVectorFact's usability then turns on producer_valid alone. erb_band_db is
    // not touched by this fill.
    const auto finishVector = [provenance](auto& cell) {
        cell.present = true;
        cell.basis = kBasisCaptureWindow;
        cell.provenance = provenance;
    };
    finishVector(source.band_fraction);
    finishVector(source.band_db);
    finishVector(source.band_correlation);
    finishVector(source.signal_fingerprint);
}

// Chips are 1-based over a zero-based array. Numbers outside 1..32 get one shared default
// SourceBox, with absent provenance and no cell present, instead of failing.
const SourceBox& MeasurementBoxV2::chip(int n) const
{
    static const SourceBox none;
    if (n < 1 || n > 32)
        return none;
    return chips[static_cast<std::size_t>(n - 1)];
}

// Same pattern as chip(): references are 1..3, and any other number gets a shared default
// ReferenceBox.
const ReferenceBox& MeasurementBoxV2::reference(int n) const
{
    static const ReferenceBox none;
    if (n < 1 || n > 3)
        return none;
    return references[static_cast<std::size_t>(n - 1)];
}

} // namespace nemro::box_v2

namespace nemro::canon {

// Matches only exact single bits 0..19. Names follow mask bit order, so bit 18 is
// ValidPerBandCorrelation even though the snapshot stores it in byte 19.
const char* validityBitName(unsigned long long bit)
{
    static const char* const names[20] = {
        "ValidLevel", "ValidTruePeak", "ValidLoudness", "ValidLra", "ValidBands",
        "ValidDynamics", "ValidTransient", "ValidStereo", "ValidSpectralSlope",
        "ValidSpectralFlatness", "ValidSibilance", "ValidPitch", "ValidThd", "ValidAttack",
        "ValidDecay", "ValidWetness", "ValidNoiseFloor", "ValidResonance",
        "ValidPerBandCorrelation", "ValidResonance2"};
    for (unsigned i = 0; i < 20; ++i) {
        if (bit == (1ull << i))
            return names[i];
    }
    return "none";
}

} // namespace nemro::canon

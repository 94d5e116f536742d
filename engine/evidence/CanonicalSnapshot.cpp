/*
 * Turns a measurement box into a flat, serialisable dump, writes that dump as JSON, and keeps
 * recent dumps keyed by capture generation. dumpBox walks the present master, every ingested chip
 * and every measured reference through dumpBoxSource. dumpBoxSource fills one ScalarDump per row
 * of kFields, taking each row either from the metric cell whose key matches, or straight from the
 * source for a few rows, and then fills the five vectors. dumpBox also builds a completeness
 * report whose warnings go into the dump. toJson emits scalars in kFields order through Writer,
 * which keeps track of commas. AnalysisSnapshotStore holds a bounded history of dumps, one entry
 * per generation.
 */
#include "engine/evidence/CanonicalSnapshot.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace nemro::canon {

using nemro::box_v2::MeasurementBoxV2;
using nemro::box_v2::Metric;
using nemro::box_v2::SourceBox;

namespace {

// Bits tested against a source's validity_mask. Several fields share one bit; for example the five
// stereo fields all use kStereo. kNone marks a field with no producer validity bit of its own.
constexpr std::uint64_t kNone = 0;
constexpr std::uint64_t kLevel = 0x1;
constexpr std::uint64_t kTruePeak = 0x2;
constexpr std::uint64_t kLoudness = 0x4;
constexpr std::uint64_t kLra = 0x8;
constexpr std::uint64_t kBands = 0x10;
constexpr std::uint64_t kDynamics = 0x20;
constexpr std::uint64_t kTransient = 0x40;
constexpr std::uint64_t kStereo = 0x80;
constexpr std::uint64_t kSlope = 0x100;
constexpr std::uint64_t kFlatness = 0x200;
constexpr std::uint64_t kSibilance = 0x400;
constexpr std::uint64_t kPitch = 0x800;
constexpr std::uint64_t kThd = 0x1000;
constexpr std::uint64_t kAttack = 0x2000;
constexpr std::uint64_t kDecay = 0x4000;
constexpr std::uint64_t kWetness = 0x8000;
constexpr std::uint64_t kNoiseFloor = 0x10000;
constexpr std::uint64_t kResonance = 0x20000;
constexpr std::uint64_t kPerBandCorrelation = 0x40000;
constexpr std::uint64_t kResonance2 = 0x80000;

// The row index in the first column equals the array position, and fieldSpec, boxMetricOfRow and
// the JSON writer all rely on that. The columns are key, unit, storage type, validity bit and
// kind, and this order is the order of scalars in every dump.
const FieldSpec kFields[kScalarFieldCount] = {
    {0, "sample_rate", "Hz", T_F64, kNone, K_BOOKKEEPING},
    {1, "num_channels", "count", T_I32, kNone, K_BOOKKEEPING},
    {2, "sample_count", "count", T_I64, kNone, K_BOOKKEEPING},
    {3, "duration_sec", "s", T_F32, kNone, K_BOOKKEEPING},
    {4, "spectral_frames", "count", T_I32, kNone, K_QUALITY},
    {5, "sample_peak_db", "dBFS", T_F32, kLevel, K_MEASUREMENT},
    {6, "true_peak_db", "dBTP", T_F32, kTruePeak, K_MEASUREMENT},
    {7, "active_rms_db", "dBFS", T_F32, kLevel, K_MEASUREMENT},
    {8, "whole_rms_db", "dBFS", T_F32, kLevel, K_MEASUREMENT},
    {9, "silence_ratio", "0..1", T_F32, kLevel, K_MEASUREMENT},
    {10, "integrated_lufs", "LUFS", T_F32, kLoudness, K_MEASUREMENT},
    {11, "momentary_lufs", "LUFS", T_F32, kNone, K_MEASUREMENT},
    {12, "short_term_lufs", "LUFS", T_F32, kNone, K_MEASUREMENT},
    {13, "lra", "LU", T_F32, kLra, K_MEASUREMENT},
    {14, "short_term_level_range", "LU", T_F32, kLra, K_MEASUREMENT},
    {15, "loudest_short_term_lufs", "LUFS", T_F32, kLra, K_MEASUREMENT},
    {16, "quietest_short_term_lufs", "LUFS", T_F32, kLra, K_MEASUREMENT},
    {17, "crest_factor_db", "dB", T_F32, kDynamics, K_MEASUREMENT},
    {18, "dynamic_range_variance", "dB", T_F32, kTransient, K_MEASUREMENT},
    {19, "transient_index_db", "dB", T_F32, kTransient, K_MEASUREMENT},
    {20, "attack_time_ms", "ms", T_F32, kAttack, K_MEASUREMENT},
    {21, "decay_time_ms", "ms", T_F32, kDecay, K_MEASUREMENT},
    {22, "attack_usable_count", "count", T_I32, kNone, K_QUALITY},
    {23, "attack_floor_limited_count", "count", T_I32, kNone, K_QUALITY},
    {24, "spectral_slope_db_per_oct", "dB/oct", T_F32, kSlope, K_MEASUREMENT},
    {25, "spectral_flatness", "0..1", T_F32, kFlatness, K_MEASUREMENT},
    {26, "sibilance_ratio", "0..1", T_F32, kSibilance, K_MEASUREMENT},
    {27, "noise_floor_db", "dBFS", T_F32, kNoiseFloor, K_MEASUREMENT},
    {28, "stereo_correlation", "-1..1", T_F32, kStereo, K_MEASUREMENT},
    {29, "stereo_width", "0..2", T_F32, kStereo, K_MEASUREMENT},
    {30, "lr_imbalance_db", "dB", T_F32, kStereo, K_MEASUREMENT},
    {31, "mono_fold_loss_db", "dB", T_F32, kStereo, K_MEASUREMENT},
    {32, "dc_offset", "0..1", T_F32, kStereo, K_MEASUREMENT},
    {33, "pitch_hz", "Hz", T_F32, kPitch, K_MEASUREMENT},
    {34, "pitch_stability_cents", "cents", T_F32, kPitch, K_MEASUREMENT},
    {35, "pitch_confidence", "0..1", T_F32, kNone, K_CONFIDENCE},
    {36, "pitch_coverage", "0..1", T_F32, kNone, K_QUALITY},
    {37, "thd_percent", "%", T_F32, kThd, K_MEASUREMENT},
    {38, "odd_even_ratio", "ratio", T_F32, kThd, K_MEASUREMENT},
    {39, "resonance1_hz", "Hz", T_F32, kResonance, K_MEASUREMENT},
    {40, "resonance1_db", "dB", T_F32, kResonance, K_MEASUREMENT},
    {41, "resonance1_q", "Q", T_F32, kResonance, K_MEASUREMENT},
    {42, "resonance2_hz", "Hz", T_F32, kResonance2, K_MEASUREMENT},
    {43, "resonance2_db", "dB", T_F32, kResonance2, K_MEASUREMENT},
    {44, "resonance2_q", "Q", T_F32, kResonance2, K_MEASUREMENT},
    {45, "wetness_tail_db", "dB", T_F32, kWetness, K_MEASUREMENT},
    {46, "clipping", "bool", T_BOOL, kLevel, K_FLAG},
    {47, "true_peak_clip", "bool", T_BOOL, kTruePeak, K_FLAG},
    {48, "low_confidence", "bool", T_BOOL, kNone, K_FLAG},
    {49, "confidence_reason_mask", "bits", T_U32, kNone, K_QUALITY},
};

// Returned for out-of-range rows. Type and kind 255 fall outside typeName's and kindName's tables,
// so both print "unknown".
const FieldSpec kUnknownField = {kScalarFieldCount, "unknown", "-", 255, kNone, 255};

// The columns are id, key, lane count, validity bit and the flag written as canonical_surface. The
// lane counts match the vector cells copied in dumpBoxSource, for example 34 for erb_band_db.
const VectorSpec kVectors[kVectorFieldCount] = {
    {0, "band_fraction", 7, kBands, false},
    {1, "band_db", 7, kBands, false},
    {2, "band_correlation", 4, kPerBandCorrelation, true},
    {3, "signal_fingerprint", 16, kNone, true},
    {4, "erb_band_db", 34, kNone, true},
};

// Returned by vectorSpec for an id outside 0..kVectorFieldCount-1; it has zero lanes.
const VectorSpec kUnknownVector = {5, "unknown", 0, kNone, false};

// Rows read straight from the source box instead of a cell.
constexpr int kRowSampleCount = 2;
// These counts and the reason mask have their own members on SourceBox. They are copied as
// integers, so the 64-bit sample count never passes through a float cell.
constexpr int kRowAttackUsable = 22;
constexpr int kRowAttackFloorLimited = 23;
constexpr int kRowReasonMask = 49;

// True for the four rows that dumpBoxSource fills without looking up a metric cell.
bool isDirectRow(int row)
{
    return row == kRowSampleCount || row == kRowAttackUsable || row == kRowAttackFloorLimited
        || row == kRowReasonMask;
}

// The box metric whose cell backs a field row (UNKNOWN_METRIC for the
// direct rows).
Metric boxMetricOfRow(int row)
{
    // The table is built once, on the first call, by comparing each field key with every metric
    // row key. A field whose key matches no metric maps to UNKNOWN_METRIC.
    static const std::array<Metric, kScalarFieldCount> map = [] {
        std::array<Metric, kScalarFieldCount> out{};
        for (int r = 0; r < kScalarFieldCount; ++r) {
            out[static_cast<std::size_t>(r)] = nemro::box_v2::UNKNOWN_METRIC;
            for (int m = 0; m < nemro::box_v2::kMetricCount; ++m) {
                const auto metric = static_cast<Metric>(m);
                if (std::strcmp(nemro::box_v2::metricRow(metric).key, kFields[r].key) == 0) {
                    out[static_cast<std::size_t>(r)] = metric;
                    break;
                }
            }
        }
        return out;
    }();
    // The row is not range-checked here, so callers must pass 0..kScalarFieldCount-1.
    return map[static_cast<std::size_t>(row)];
}

// Metrics that never get a consumer gate in dumpBoxSource, even though their field row has no
// producer validity bit.
bool isUngatedBookkeeping(Metric m)
{
    switch (m) {
        case nemro::box_v2::SAMPLE_RATE:
        case nemro::box_v2::NUM_CHANNELS:
        case nemro::box_v2::SAMPLE_COUNT:
        case nemro::box_v2::DURATION_SEC:
        case nemro::box_v2::SECONDS_ACCUMULATED:
        case nemro::box_v2::SPECTRAL_FRAMES:
        case nemro::box_v2::LOW_CONFIDENCE:
            return true;
        default:
            return false;
    }
}

// ---- text ----------------------------------------------------------------

std::string jsonEscape(const std::string& in)
{
    std::string out;
    // The extra 8 bytes leave room for a few escapes before the string has to reallocate.
    out.reserve(in.size() + 8);
    for (const char ch : in) {
        // The cast to unsigned char keeps bytes of 128 and above from testing as below 32, so
        // multi-byte UTF-8 passes through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 32) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += ch;
                }
                break;
        }
    }
    return out;
}

// "%.17g" of a finite value; a value that is not finite has no JSON number
// and is written as null (absent, never a substituted number).
void appendFull(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    // Seventeen significant digits let a double round-trip exactly. A float widened to double
    // shows its full binary value, so 0.1f prints as 0.10000000149011612.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out += buf;
}

// Same null rule as appendFull, but %g keeps only six significant digits, so 1234567.0 prints as
// 1.23457e+06. It is used only for age_ms.
void appendShort(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g", v);
    out += buf;
}

// A minimal JSON emitter whose only state is whether the next key or element in the current
// container is the first one, which decides whether a comma goes before it.
class Writer {
public:
    explicit Writer(std::string& o) : out(o) {}

    void open(char bracket)
    {
        // Resets the flag, so the first key or element inside the new container gets no comma.
        out += bracket;
        first = true;
    }
    void close(char bracket)
    {
        // Clearing the flag makes the next sibling of the closed container get a comma. For
        // example, "ownership":{...} is followed by ,"validity_mask".
        out += bracket;
        first = false;
    }
    void key(const char* k)
    {
        sep();
        out += '"';
        out += k;
        out += "\":";
    }
    void beginObject(const char* k)
    {
        key(k);
        open('{');
    }
    void beginArray(const char* k)
    {
        key(k);
        open('[');
    }
    // An element of an array.
    void element() { sep(); }

    void boolean(const char* k, bool v)
    {
        key(k);
        out += v ? "true" : "false";
    }
    void integer(const char* k, long long v)
    {
        key(k);
        out += std::to_string(v);
    }
    void unsignedInt(const char* k, unsigned long long v)
    {
        key(k);
        out += std::to_string(v);
    }
    void full(const char* k, double v)
    {
        key(k);
        appendFull(out, v);
    }
    void str(const char* k, const std::string& v)
    {
        key(k);
        quoted(v);
    }
    void quoted(const std::string& v)
    {
        out += '"';
        out += jsonEscape(v);
        out += '"';
    }
    void stringArray(const char* k, const std::vector<std::string>& list)
    {
        beginArray(k);
        for (const auto& s : list) {
            element();
            quoted(s);
        }
        close(']');
    }

    // Public so that callers can write a raw value, such as null or a number from appendFull,
    // right after key().
    std::string& out;

private:
    // Writes a comma before every item except the first one in a container.
    void sep()
    {
        if (!first)
            out += ',';
        first = false;
    }
    bool first = true;
};

// ---- source dumps --------------------------------------------------------

const SourceBox* selectSource(const MeasurementBoxV2& box, const std::string& key)
{
    // Reads decimal digits from the given position and stops at the first non-digit. "chip:07"
    // gives 7, "chip:3x" gives 3, and "chip:" gives 0, which every caller rejects.
    const auto leadingNumber = [](const std::string& s, std::size_t from) {
        long long n = 0;
        for (std::size_t i = from; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            n = n * 10 + (s[i] - '0');
            if (n > 1000000)
                return n; // far outside every valid range; stop before overflow
        }
        return n;
    };
    if (key == "master")
        return box.master.provenance != nemro::box_v2::ABSENT ? &box.master : nullptr;
    // rfind with position 0 is a prefix test; it matches only at the start of the key.
    if (key.rfind("chip:", 0) == 0) {
        const long long n = leadingNumber(key, 5);
        if (n >= 1 && n <= 32 && box.chip_ingested[static_cast<std::size_t>(n - 1)])
            return &box.chips[static_cast<std::size_t>(n - 1)];
        return nullptr;
    }
    if (key.rfind("ref:", 0) == 0) {
        const long long n = leadingNumber(key, 4);
        // A reference that is loaded but not measured is not selectable.
        if (n >= 1 && n <= 3 && box.references[static_cast<std::size_t>(n - 1)].measured)
            return &box.references[static_cast<std::size_t>(n - 1)].source;
        return nullptr;
    }
    return nullptr;
}

// The checks go in order and the first match decides. For example, usable 5 and floorLimited 2
// with kAttack set in the mask gives "mixed_usable_and_floor_limited"; the same counts without
// kAttack give "below_estimator_floor".
std::string attackProvenance(std::int32_t usable, std::int32_t floorLimited, std::uint64_t mask)
{
    if (usable < 0 || floorLimited < 0)
        return "not_carried";
    if (usable == 0 && floorLimited == 0)
        return "no_events_detected";
    if (usable == 0)
        return "all_events_floor_limited";
    if ((mask & kAttack) == 0)
        return "below_estimator_floor";
    return floorLimited > 0 ? "mixed_usable_and_floor_limited" : "usable_only";
}

// Stores a cell's float by the field's type; false when the value has no
// representation in that type.
bool storeByType(ScalarDump& d, std::uint8_t type, float v)
{
    // Every cell holds a float, so this reports whether the value fits the field's declared type.
    // Non-finite values are never representable.
    const double x = static_cast<double>(v);
    switch (type) {
        case T_F32:
        case T_F64:
            d.real = x;
            return std::isfinite(x);
        case T_I32: {
            if (!std::isfinite(x))
                return false;
            // Truncation goes toward zero: 3.9 stores 3 and -2.5 stores -2.
            const double t = std::trunc(x);
            if (t < static_cast<double>(std::numeric_limits<std::int32_t>::min())
                || t > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
                return false;
            d.integer = static_cast<std::int32_t>(t);
            return true;
        }
        case T_I64:
        case T_U32: {
            if (!std::isfinite(x))
                return false;
            const double t = std::trunc(x);
            // 2^63 is exactly representable; everything below it fits.
            if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
                return false;
            const auto wide = static_cast<std::int64_t>(t);
            // For T_U32 the value wraps modulo 2^32, so -1.0 is stored as 4294967295.
            d.integer = type == T_I64 ? wide
                                      : static_cast<std::int64_t>(static_cast<std::uint32_t>(
                                          static_cast<std::uint64_t>(wide)));
            return true;
        }
        case T_BOOL:
            if (!std::isfinite(x))
                return false;
            // Any finite non-zero value counts as true, so 0.5 stores 1.
            d.integer = x != 0.0 ? 1 : 0;
            return true;
        default:
            // A type outside the table is kept as a real number.
            d.real = x;
            return std::isfinite(x);
    }
}

// Only these four provenances give transport_can_carry; ABSENT and every other value give false.
bool provenanceCarries(std::uint8_t provenance)
{
    switch (provenance) {
        case nemro::box_v2::READER_WIRE:
        case nemro::box_v2::MASTER_CORE_V2:
        case nemro::box_v2::REFERENCE_FILE_V2:
        case nemro::box_v2::STEM_FILE_V2:
            return true;
        default:
            return false;
    }
}

template <std::size_t N>
void fillVectorDump(VectorDump& d, const nemro::box_v2::VectorCell<N>& cell)
{
    d.present = cell.present;
    d.data_asserted = cell.producer_valid;
    d.basis = cell.basis;
    d.provenance = cell.provenance;
    // The values always hold N lanes. They stay zero when the cell is not present, so an absent
    // vector still writes N numbers.
    d.values.assign(N, 0.0f);
    if (cell.present) {
        for (std::size_t i = 0; i < N; ++i)
            d.values[i] = cell.values[i];
    }
}

void zeroCalibrations(nemro::masking::Calibration& m, nemro::buildup::BuildupCalibration& b)
{
    // Fills both calibration structs with zero bytes, so a RunDump that never receives a box's
    // calibrations still serialises definite numbers.
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    std::memset(static_cast<void*>(&b), 0, sizeof b);
}

std::string gen(std::uint32_t g)
{
    return std::to_string(g);
}

} // namespace

// Out-of-range rows get kUnknownField instead of reading past the table.
const FieldSpec& fieldSpec(int row)
{
    return row >= 0 && row < kScalarFieldCount ? kFields[row] : kUnknownField;
}

const VectorSpec& vectorSpec(int id)
{
    return id >= 0 && id < kVectorFieldCount ? kVectors[id] : kUnknownVector;
}

const char* typeName(std::uint8_t type)
{
    // Indexed by the type value, so the order of the T_ constants must follow this list.
    static const char* const names[] = {"f32", "f64", "i32", "i64", "u32", "bool"};
    return type <= T_BOOL ? names[type] : "unknown";
}

const char* kindName(std::uint8_t kind)
{
    static const char* const names[] = {"measurement", "confidence", "quality", "bookkeeping", "flag", "derived"};
    return kind <= K_DERIVED ? names[kind] : "unknown";
}

// Any basis other than the two named ones prints as "unknown".
const char* basisName(std::uint8_t basis)
{
    if (basis == nemro::box_v2::kBasisInstantaneous)
        return "instantaneous";
    if (basis == nemro::box_v2::kBasisCaptureWindow)
        return "capture_window";
    return "unknown";
}

const char* tierName(std::uint8_t tier)
{
    if (tier == nemro::box_v2::kTierEvidence)
        return "evidence";
    if (tier == nemro::box_v2::kTierDiagnostic)
        return "diagnostic";
    return "unknown";
}

const char* provenanceToken(std::uint8_t provenance)
{
    return nemro::box_v2::provenanceDumpName(provenance);
}

// Calibrations are the only members cleared here; the rest use their member defaults.
RunDump::RunDump()
{
    zeroCalibrations(masking_calibration, buildup_calibration);
}

// Fills one SourceDump for the key "master", "chip:N" or "ref:N".
SourceDump dumpBoxSource(const MeasurementBoxV2& box, const std::string& key)
{
    SourceDump d;
    d.source_id = key;
    const SourceBox* src = selectSource(box, key);
    // For a key that selects nothing, the dump carries only source_id; present is set only after
    // this point.
    if (src == nullptr)
        return d;
    const SourceBox& s = *src;

    d.present = true;
    d.analysis_run_id = s.analysis_run_id;
    d.has_analysis_run = s.has_analysis_run;
    d.source_capture_id = s.source_capture_id;
    d.has_source_capture = s.has_source_capture;
    d.source_kind = s.source_kind;
    d.transport_start_sample = s.transport_start_sample;
    d.transport_end_sample = s.transport_end_sample;
    d.validity_mask = s.validity_mask;
    d.confidence_note_derived = s.confidence_note;
    // An empty display name falls back to the lookup key, for example "chip:4".
    d.display_name = s.display_name.empty() ? key : s.display_name;
    d.is_master = key == "master";
    d.chip_number = s.chip_number;
    d.ref_number = s.ref_number;
    d.wire_schema_version = static_cast<std::int32_t>(s.wire_schema_version);
    d.slot_active = s.slot_active;
    d.lease_fresh = s.lease_fresh;
    d.audio_fresh = s.audio_fresh;
    d.age_ms = s.age_ms;
    d.attack_usable_count = s.attack_usable_count;
    d.attack_floor_limited_count = s.attack_floor_limited_count;
    d.unmeasured_reason = s.unmeasured_reason;
    if (s.has_confidence_reasons)
        d.confidence_reasons = SourceBox::confidenceReasonTokens(s.confidence_reason_mask);
    d.attack_provenance = attackProvenance(s.attack_usable_count, s.attack_floor_limited_count, s.validity_mask);

    // Readiness.
    if (key.rfind("ref:", 0) == 0) {
        const int n = s.ref_number;
        const bool ok = n >= 1 && n <= 3 && box.references[static_cast<std::size_t>(n - 1)].loaded
                     && box.references[static_cast<std::size_t>(n - 1)].measured;
        d.ready_for_evidence = ok;
        if (!ok)
            d.readiness_blocker = "reference " + std::to_string(n) + " is not loaded and measured";
    } else if (d.is_master) {
        // The master is ready only when it belongs to the box's capture generation.
        d.ready_for_evidence = box.belongsToCapture(s);
        if (!d.ready_for_evidence)
            d.readiness_blocker = "the master is not present, or its capture is not the one this box is answering for";
    } else {
        const int n = s.chip_number;
        // Chips use the same gate as chipGatedIn in BoxFacts.cpp: in range, ingested, fresh lease
        // and matching generation.
        d.ready_for_evidence = box.chipGatedIn(n);
        if (!d.ready_for_evidence)
            d.readiness_blocker = "chip " + std::to_string(n)
                                + " is absent, its ownership lease is stale, or it belongs to a different analysis run";
    }

    // Scalars.
    for (int row = 0; row < kScalarFieldCount; ++row) {
        const FieldSpec& field = kFields[row];
        ScalarDump& sd = d.scalars[static_cast<std::size_t>(row)];
        sd.field = row;
        sd.has_producer_validity = field.validity_bit != kNone;
        // A field without a validity bit always reports producer_valid false, whatever bits are
        // set in the mask.
        sd.producer_valid = sd.has_producer_validity && (s.validity_mask & field.validity_bit) != 0;
        // Direct rows skip the cell lookup and storeByType, so representable stays at its default
        // for them.
        if (isDirectRow(row)) {
            sd.type = field.type;
            sd.real = 0.0;
            switch (row) {
                case kRowSampleCount:
                    sd.present = s.has_sample_count;
                    sd.integer = s.sample_count;
                    break;
                case kRowAttackUsable:
                    sd.present = s.attack_usable_count >= 0;
                    sd.integer = s.attack_usable_count;
                    break;
                case kRowAttackFloorLimited:
                    sd.present = s.attack_floor_limited_count >= 0;
                    sd.integer = s.attack_floor_limited_count;
                    break;
                default:
                    sd.present = s.has_confidence_reasons;
                    sd.integer = static_cast<std::int64_t>(s.confidence_reason_mask);
                    break;
            }
            // Direct rows are always labelled capture-window evidence, carrying the source's
            // provenance.
            sd.basis = nemro::box_v2::kBasisCaptureWindow;
            sd.tier = nemro::box_v2::kTierEvidence;
            sd.provenance = s.provenance;
            sd.transport_can_carry = true;
            continue;
        }
        const Metric metric = boxMetricOfRow(row);
        const nemro::box_v2::ScalarCell& cell = s.cell(metric);
        sd.present = cell.present;
        sd.type = field.type;
        sd.representable = storeByType(sd, field.type, cell.value);
        // Every field that is not f32 has been through a float cell. For example, sample_rate,
        // declared f64, is marked narrowed.
        sd.narrowed_to_float = field.type != T_F32;
        sd.basis = cell.basis;
        sd.tier = cell.tier;
        sd.provenance = cell.provenance;
        // This depends on the provenance of the whole source, not of the cell.
        sd.transport_can_carry = provenanceCarries(s.provenance);
        // A field that has no producer bit and is not bookkeeping is judged by the metric row's
        // own bit instead. momentary_lufs and pitch_confidence get such a gate; sample_rate does
        // not.
        if (field.validity_bit == kNone && !isUngatedBookkeeping(metric)) {
            sd.has_consumer_gate = true;
            sd.consumer_gate_bit = nemro::box_v2::metricRow(metric).validity_bit;
            sd.consumer_gate_passed = cell.producer_valid != 0;
        }
    }

    // Vectors.
    for (int id = 0; id < kVectorFieldCount; ++id) {
        VectorDump& vd = d.vectors[static_cast<std::size_t>(id)];
        vd.vector = id;
        vd.arity = kVectors[id].lanes;
        // Only band_fraction, band_db and band_correlation carry a producer validity bit. The two
        // band vectors share kBands.
        vd.has_producer_validity = id <= 2;
        if (id <= 1)
            vd.producer_valid = (s.validity_mask & kBands) != 0;
        else if (id == 2)
            vd.producer_valid = (s.validity_mask & kPerBandCorrelation) != 0;
        // The order of these cases must match the ids in kVectors.
        switch (id) {
            case 0: fillVectorDump(vd, s.band_fraction); break;
            case 1: fillVectorDump(vd, s.band_db); break;
            case 2: fillVectorDump(vd, s.band_correlation); break;
            case 3: fillVectorDump(vd, s.signal_fingerprint); break;
            default: fillVectorDump(vd, s.erb_band_db); break;
        }
    }
    return d;
}

// reportOut may be null; the report is still built, and its warnings still reach the dump.
RunDump dumpBox(const MeasurementBoxV2& box, MeasurementBoxV2::Report* reportOut)
{
    using nemro::box_v2::ABSENT;
    RunDump run;
    const auto& id = box.identity;
    const auto& rel = box.relationships;

    run.side = "box";
    run.analysis_run_id = id.generation;
    run.has_analysis_run = id.has_generation;
    run.box_capture_id = id.capture_id;
    run.payload_schema_version = 1;
    // Set here unconditionally; the report's own complete flag is worked out further down from the
    // generation checks.
    run.complete = true;

    // Sources.
    if (box.master.provenance != ABSENT)
        run.sources.push_back(dumpBoxSource(box, "master"));
    const std::vector<int> active = box.activeChips();
    for (int n : active)
        run.sources.push_back(dumpBoxSource(box, "chip:" + std::to_string(n)));
    for (int n = 1; n <= 3; ++n) {
        if (box.references[static_cast<std::size_t>(n - 1)].measured)
            run.sources.push_back(dumpBoxSource(box, "ref:" + std::to_string(n)));
    }
    run.source_count = static_cast<std::int32_t>(run.sources.size());
    run.scalar_fields_per_source = kScalarFieldCount;
    run.vector_fields_per_source = kVectorFieldCount;

    // Completeness report and warnings.
    MeasurementBoxV2::Report report;
    report.sealed = box.sealed;
    report.identity = id;
    report.master_present = box.master.provenance != ABSENT;
    report.master_generation_matches = report.master_present && box.belongsToCapture(box.master);
    // The master gets a report even when absent, so its counts are never missing from the output.
    report.master = MeasurementBoxV2::reportFor(box.master, id.generation, id.has_generation);

    std::vector<std::string>& w = report.warnings;
    if (!report.master_present) {
        w.emplace_back("master: NO measurement ingested. Either the capture has not run or the seqlock read could "
                       "not obtain a consistent snapshot. Mastering has no ground truth and buildup has nothing to "
                       "compare against -- do not proceed to a verdict");
    } else if (!report.master_generation_matches) {
        w.push_back("master: the snapshot was read CONSISTENTLY but is not from capture generation "
                    + gen(id.generation)
                    + ". A seqlock read proves the bytes are coherent, not that they answer this Analyze -- do not "
                      "use it for a verdict");
    }

    for (int n = 1; n <= 32; ++n) {
        if (!box.chip_ingested[static_cast<std::size_t>(n - 1)])
            continue;
        const SourceBox& c = box.chips[static_cast<std::size_t>(n - 1)];
        MeasurementBoxV2::SourceReport cr = MeasurementBoxV2::reportFor(c, id.generation, id.has_generation);
        const std::string& label = cr.source_id;
        // Any chip not delivered over the Reader wire gets a warning but is still reported.
        if (c.provenance != nemro::box_v2::READER_WIRE)
            w.push_back(label + ": provenance is not the Reader wire. Only external Readers belong in the chip table");
        if (!c.erb_band_db.producer_valid)
            w.push_back(label
                        + ": erbValid = 0 -- no spectrum yet, so this chip contributes nothing to masking or buildup");
        if (!c.lease_fresh)
            w.push_back(label + ": lease not fresh -- possible zombie slot");
        if (!cr.generation_consistent)
            w.push_back(label + ": capture generation " + gen(c.analysis_run_id) + " does not match the box generation "
                        + gen(id.generation) + " -- these measurements are from a different capture");
        report.chips.push_back(std::move(cr));
    }

    // Loaded references are reported whether or not they were measured; only a loaded but
    // unmeasured one gets a warning.
    for (int n = 1; n <= 3; ++n) {
        const auto& r = box.references[static_cast<std::size_t>(n - 1)];
        if (!r.loaded)
            continue;
        MeasurementBoxV2::SourceReport rr = MeasurementBoxV2::reportFor(r.source, id.generation, id.has_generation);
        if (!r.measured) {
            w.push_back(rr.source_id + ": LOADED but NOT MEASURED -- "
                        + (r.source.unmeasured_reason.empty() ? std::string("no reason recorded")
                                                              : r.source.unmeasured_reason)
                        + ". The reference exists and the box holds none of its numbers; nothing may be compared "
                          "against it");
        }
        report.references.push_back(std::move(rr));
    }

    // A relationships warning appears only when masking or buildup is present and its generation
    // is missing or differs from the box's.
    if ((rel.masking_present || rel.buildup_present)
        && (!rel.has_generation || !id.has_generation || rel.generation != id.generation)) {
        w.push_back("relationships were computed for capture generation " + gen(rel.generation)
                    + " but the box is generation " + gen(id.generation)
                    + " -- masking and buildup are refused as evidence");
    }
    // The comparison uses the generation numbers alone; has_generation flags are not consulted
    // here.
    if (rel.master_erb.present && rel.master_erb_generation != id.generation) {
        w.push_back("the master ERB spectrum was measured for capture generation " + gen(rel.master_erb_generation)
                    + " -- it is refused as evidence");
    }
    if (rel.buildup_present) {
        if (!rel.master_erb.producer_valid)
            w.emplace_back("buildup events are present but the master ERB spectrum is not valid -- the engine's "
                           "ground-truth input was not recorded");
        if (!rel.buildup_genre_upper_present)
            w.emplace_back("buildup events are present but the genre envelope they were measured against was not "
                           "recorded -- the verdict cannot quote its own boundary");
    }
    // An unsealed box gets a warning but is still dumped.
    if (!box.sealed)
        w.emplace_back("box is not sealed -- it can still be mutated");
    for (const auto& v : box.seal_violations)
        w.push_back("SEAL VIOLATION: " + v);

    report.master_erb_present = rel.master_erb.present;
    report.master_level_valid = rel.master_level_valid;
    report.masking_present = rel.masking_present;
    report.buildup_present = rel.buildup_present;
    report.relationships_generation_matches = rel.has_generation && id.has_generation && rel.generation == id.generation;
    report.masking_event_count = static_cast<std::int32_t>(rel.masking_events.size());
    report.buildup_event_count = static_cast<std::int32_t>(rel.buildup_events.size());
    // Starts true and turns false for any master or chip whose generation was checked and did not
    // match. Sources whose check was skipped never make it false.
    report.complete = true;
    if (report.master.generation_checked && !report.master.generation_consistent)
        report.complete = false;
    for (const auto& cr : report.chips) {
        if (cr.generation_checked && !cr.generation_consistent)
            report.complete = false;
    }
    report.seal_violations = box.seal_violations;

    // Copied before the move below, so the dump keeps the warnings even when reportOut takes the
    // report.
    run.box_warnings = report.warnings;
    run.seal_violations = box.seal_violations;

    // Relationships.
    run.masking_present = rel.masking_present;
    run.buildup_present = rel.buildup_present;
    run.relationships_generation = rel.generation;
    run.has_relationships_generation = rel.has_generation;
    // The events are copied by value, so the dump does not depend on the box living on.
    run.masking_events = rel.masking_events;
    run.buildup_events = rel.buildup_events;
    run.masking_calibration = rel.masking_calibration;
    run.buildup_calibration = rel.buildup_calibration;
    run.buildup_genre_upper_db = rel.buildup_genre_upper_db;
    run.buildup_genre_upper_present = rel.buildup_genre_upper_present;
    run.masking_event_count = static_cast<std::int32_t>(rel.masking_events.size());
    run.buildup_event_count = static_cast<std::int32_t>(rel.buildup_events.size());

    // The report is moved out last, after everything above has read its fields.
    if (reportOut != nullptr)
        *reportOut = std::move(report);
    return run;
}

namespace {

// Starts with open instead of a key, so inside an array the caller must call element() first to
// get the comma.
void writeSource(Writer& j, const SourceDump& d)
{
    j.open('{');
    j.str("side", d.side);
    j.boolean("present", d.present);
    j.str("display_name", d.display_name);
    j.boolean("is_master", d.is_master);
    j.integer("chip_number", d.chip_number);
    j.integer("ref_number", d.ref_number);
    j.integer("wire_schema_version", d.wire_schema_version);
    j.boolean("slot_active", d.slot_active);
    j.boolean("lease_fresh", d.lease_fresh);
    j.boolean("audio_fresh", d.audio_fresh);
    j.key("age_ms");
    // Uses the short number format, unlike the full-precision values elsewhere.
    appendShort(j.out, d.age_ms);
    j.integer("attack_usable_count", d.attack_usable_count);
    j.integer("attack_floor_limited_count", d.attack_floor_limited_count);
    j.str("unmeasured_reason", d.unmeasured_reason);
    j.str("attack_provenance", d.attack_provenance);
    j.boolean("ready_for_evidence", d.ready_for_evidence);
    j.str("readiness_blocker", d.readiness_blocker);

    j.beginObject("ownership");
    j.unsignedInt("analysis_run_id", d.analysis_run_id);
    j.boolean("has_analysis_run", d.has_analysis_run);
    j.str("source_id", d.source_id);
    j.unsignedInt("source_capture_id", d.source_capture_id);
    j.boolean("has_source_capture", d.has_source_capture);
    j.unsignedInt("source_kind", d.source_kind);
    j.integer("transport_start_sample", d.transport_start_sample);
    j.integer("transport_end_sample", d.transport_end_sample);
    j.close('}');

    j.unsignedInt("validity_mask", d.validity_mask);
    j.str("confidence_note_derived", d.confidence_note_derived);
    j.stringArray("confidence_reasons", d.confidence_reasons);

    j.beginObject("scalars");
    for (int row = 0; row < kScalarFieldCount; ++row) {
        const FieldSpec& field = kFields[row];
        const ScalarDump& s = d.scalars[static_cast<std::size_t>(row)];
        j.beginObject(field.key);
        j.boolean("present", s.present);
        j.str("type", typeName(field.type));
        j.str("kind", kindName(field.kind));
        j.key("value");
        // Unrepresentable values are written as null. Types past T_F64 are written from the
        // integer member and the two floating types from real.
        if (!s.representable)
            j.out += "null";
        else if (s.type > T_F64)
            j.out += std::to_string(static_cast<long long>(s.integer));
        else
            appendFull(j.out, s.real);
        j.boolean("has_producer_validity", s.has_producer_validity);
        j.boolean("producer_valid", s.producer_valid);
        j.str("producer_validity_bit", validityBitName(field.validity_bit));
        j.str("basis", basisName(s.basis));
        j.str("tier", tierName(s.tier));
        j.str("provenance", provenanceToken(s.provenance));
        j.boolean("transport_can_carry", s.transport_can_carry);
        // The consumer-gate keys appear only for fields that have such a gate.
        if (s.has_consumer_gate) {
            j.str("consumer_gate_bit", validityBitName(s.consumer_gate_bit));
            j.boolean("consumer_gate_passed", s.consumer_gate_passed);
        }
        // The key is written only when true, so most f32 fields omit it.
        if (s.narrowed_to_float)
            j.boolean("narrowed_to_float", true);
        j.close('}');
    }
    j.close('}');

    j.beginObject("vectors");
    for (const VectorDump& v : d.vectors) {
        // Each vector's key comes from vectorSpec, so an unknown id is written under "unknown"
        // instead of reading past kVectors.
        const VectorSpec& field = vectorSpec(v.vector);
        j.beginObject(field.key);
        j.integer("arity", v.arity);
        j.boolean("present", v.present);
        j.boolean("has_producer_validity", v.has_producer_validity);
        j.boolean("producer_valid", v.producer_valid);
        j.boolean("data_asserted", v.data_asserted);
        j.boolean("canonical_surface", field.canonical_surface);
        j.str("basis", basisName(v.basis));
        j.str("provenance", provenanceToken(v.provenance));
        j.beginArray("values");
        for (float x : v.values) {
            j.element();
            appendFull(j.out, static_cast<double>(x));
        }
        j.close(']');
        j.close('}');
    }
    j.close('}');
    j.close('}');
}

// Every float is widened and written at full precision, and a non-finite one becomes null.
void writeMaskingEvent(Writer& j, const nemro::masking::MaskingEvent& e)
{
    j.open('{');
    j.integer("masker_slot", e.masker_slot);
    j.integer("target_slot", e.target_slot);
    j.full("band_start_hz", static_cast<double>(e.band_start_hz));
    j.full("band_end_hz", static_cast<double>(e.band_end_hz));
    j.full("target_excitation_db", static_cast<double>(e.target_excitation_db));
    j.full("masking_threshold_db", static_cast<double>(e.masking_threshold_db));
    j.full("audibility_margin_db", static_cast<double>(e.audibility_margin_db));
    j.full("target_active_fraction", static_cast<double>(e.target_active_fraction));
    j.full("masked_fraction", static_cast<double>(e.masked_fraction));
    j.full("required_reduction_db", static_cast<double>(e.required_reduction_db));
    j.full("unfixable_fraction", static_cast<double>(e.unfixable_fraction));
    j.boolean("single_source_fix_possible", e.single_source_fix_possible);
    j.integer("state", e.state);
    j.integer("severity", e.severity);
    j.full("confidence", static_cast<double>(e.confidence));
    j.boolean("valid", e.valid);
    j.close('}');
}

// Each contributor is an object inside an array, so element() comes before open to get the comma.
void writeBuildupEvent(Writer& j, const nemro::buildup::BuildupEvent& e)
{
    j.open('{');
    j.full("start_hz", static_cast<double>(e.start_hz));
    j.full("end_hz", static_cast<double>(e.end_hz));
    j.full("measured_level_db", static_cast<double>(e.measured_level_db));
    j.full("genre_upper_db", static_cast<double>(e.genre_upper_db));
    j.full("excess_db", static_cast<double>(e.excess_db));
    j.full("active_fraction", static_cast<double>(e.active_fraction));
    j.full("excess_fraction", static_cast<double>(e.excess_fraction));
    j.full("median_excess_db", static_cast<double>(e.median_excess_db));
    j.full("peak_excess_db", static_cast<double>(e.peak_excess_db));
    j.boolean("broad_band", e.broad_band);
    j.boolean("transient_dominated", e.transient_dominated);
    j.full("coexist_fraction", static_cast<double>(e.coexist_fraction));
    j.integer("state", e.state);
    j.full("confidence", static_cast<double>(e.confidence));
    j.boolean("valid", e.valid);
    j.beginArray("contributors");
    for (const auto& c : e.contributors) {
        j.element();
        j.open('{');
        j.integer("slot", c.slot);
        j.full("contribution_fraction", static_cast<double>(c.contribution_fraction));
        j.full("contribution_db", static_cast<double>(c.contribution_db));
        j.full("active_overlap", static_cast<double>(c.active_overlap));
        j.close('}');
    }
    j.close(']');
    j.close('}');
}

} // namespace

std::string toJson(const SourceDump& dump)
{
    std::string out;
    // Only a capacity hint for one source; longer output still grows the string.
    out.reserve(24000);
    Writer j(out);
    writeSource(j, dump);
    return out;
}

std::string toJson(const RunDump& d)
{
    std::string out;
    // A size estimate built from the source and event counts; it only affects reallocation.
    out.reserve(2048 + d.sources.size() * 24000 + d.masking_events.size() * 512 + d.buildup_events.size() * 768);
    Writer j(out);
    j.open('{');
    j.str("side", d.side);
    j.integer("payload_schema_version", d.payload_schema_version);
    j.unsignedInt("analysis_run_id", d.analysis_run_id);
    j.boolean("has_analysis_run", d.has_analysis_run);
    j.unsignedInt("box_capture_id", d.box_capture_id);

    j.beginObject("completeness");
    j.boolean("complete", d.complete);
    j.integer("source_count", d.source_count);
    j.integer("scalar_fields_per_source", d.scalar_fields_per_source);
    j.integer("vector_fields_per_source", d.vector_fields_per_source);
    j.integer("masking_event_count", d.masking_event_count);
    j.integer("buildup_event_count", d.buildup_event_count);
    j.stringArray("box_warnings", d.box_warnings);
    j.stringArray("seal_violations", d.seal_violations);
    j.close('}');

    j.beginArray("sources");
    for (const auto& s : d.sources) {
        j.element();
        writeSource(j, s);
    }
    j.close(']');

    j.beginObject("relationships");
    j.boolean("masking_present", d.masking_present);
    j.boolean("buildup_present", d.buildup_present);
    j.unsignedInt("generation", d.relationships_generation);
    j.boolean("has_generation", d.has_relationships_generation);
    j.beginArray("masking_events");
    for (const auto& e : d.masking_events) {
        j.element();
        writeMaskingEvent(j, e);
    }
    j.close(']');
    j.beginArray("buildup_events");
    for (const auto& e : d.buildup_events) {
        j.element();
        writeBuildupEvent(j, e);
    }
    j.close(']');

    // Written from whatever the dump holds; a dump that never received calibrations writes the
    // zeros set in RunDump's constructor.
    const auto& mc = d.masking_calibration;
    j.beginObject("masking_calibration");
    j.full("spread_up_db_per_erb", static_cast<double>(mc.spread_up_db_per_erb));
    j.full("spread_down_db_per_erb", static_cast<double>(mc.spread_down_db_per_erb));
    j.full("smr_db", static_cast<double>(mc.smr_db));
    j.full("salience_within_db", static_cast<double>(mc.salience_within_db));
    j.full("target_active_within_db", static_cast<double>(mc.target_active_within_db));
    j.full("audible_floor_db", static_cast<double>(mc.audible_floor_db));
    j.full("fraction_risk", static_cast<double>(mc.fraction_risk));
    j.full("fraction_actionable", static_cast<double>(mc.fraction_actionable));
    j.full("fraction_severe", static_cast<double>(mc.fraction_severe));
    j.full("margin_severe_db", static_cast<double>(mc.margin_severe_db));
    j.full("margin_overlap_db", static_cast<double>(mc.margin_overlap_db));
    j.integer("min_active_frames", mc.min_active_frames);
    j.close('}');

    const auto& bc = d.buildup_calibration;
    j.beginObject("buildup_calibration");
    j.full("master_active_within_db", static_cast<double>(bc.master_active_within_db));
    j.full("material_contribution_frac", static_cast<double>(bc.material_contribution_frac));
    j.full("single_source_dominance_frac", static_cast<double>(bc.single_source_dominance_frac));
    j.full("excess_threshold_db", static_cast<double>(bc.excess_threshold_db));
    j.full("fraction_risk", static_cast<double>(bc.fraction_risk));
    j.full("fraction_actionable", static_cast<double>(bc.fraction_actionable));
    j.full("fraction_critical", static_cast<double>(bc.fraction_critical));
    j.full("critical_excess_db", static_cast<double>(bc.critical_excess_db));
    j.integer("min_bands_for_broad", bc.min_bands_for_broad);
    j.full("transient_peak_over_median_db", static_cast<double>(bc.transient_peak_over_median_db));
    j.integer("min_active_frames", bc.min_active_frames);
    j.close('}');

    j.boolean("buildup_genre_upper_present", d.buildup_genre_upper_present);
    // Written even when buildup_genre_upper_present is false, so a reader must check that flag
    // first.
    j.beginArray("buildup_genre_upper_db");
    for (float v : d.buildup_genre_upper_db) {
        j.element();
        appendFull(j.out, static_cast<double>(v));
    }
    j.close(']');
    j.close('}');
    j.close('}');
    return out;
}

// Keeps one entry per analysis_run_id. A repeated generation replaces the dump and JSON in place
// and keeps its position.
void AnalysisSnapshotStore::keep(RunDump dump, std::string json)
{
    const std::uint32_t generation = dump.analysis_run_id;
    for (Entry& e : entries) {
        if (e.generation == generation) {
            e.dump = std::move(dump);
            e.json = std::move(json);
            e.has_json = true;
            return;
        }
    }
    Entry e;
    e.generation = generation;
    e.dump = std::move(dump);
    e.json = std::move(json);
    e.has_json = true;
    entries.push_back(std::move(e));
    // New entries go to the back and the oldest are dropped from the front until the count fits;
    // with a capacity of 0 the new entry is dropped at once.
    while (entries.size() > capacity)
        entries.pop_front();
}

// A linear search that returns null for a generation that was never kept or has been evicted.
const AnalysisSnapshotStore::Entry* AnalysisSnapshotStore::find(std::uint32_t generation) const
{
    for (const Entry& e : entries) {
        if (e.generation == generation)
            return &e;
    }
    return nullptr;
}

} // namespace nemro::canon

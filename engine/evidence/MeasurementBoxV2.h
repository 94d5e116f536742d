#pragma once

// The measurement box: everything one analysis run measured (master bus,
// 32 channel chips, 3 reference tracks, masking and buildup relationships,
// capture identity), held cell by cell with presence, validity, tier, basis
// and provenance, plus the read operations that turn cells into facts with
// fixed blocker sentences.

#include "engine/measurement/BuildupEngine.h"
#include "engine/measurement/MaskingEngine.h"
#include "engine/measurement/MeasurementTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nemro::box_v2 {

// Row number of the metric registry. Stored as a 32-bit integer; 51 and
// anything above (or below 0) stands for the unknown metric.
enum Metric : std::int32_t {
    SAMPLE_PEAK_DB = 0,
    TRUE_PEAK_DB = 1,
    ACTIVE_RMS_DB = 2,
    WHOLE_RMS_DB = 3,
    MOMENTARY_LUFS = 4,
    SHORT_TERM_LUFS = 5,
    INTEGRATED_LUFS = 6,
    LRA = 7,
    SHORT_TERM_LEVEL_RANGE = 8,
    LOUDEST_SHORT_TERM_LUFS = 9,
    QUIETEST_SHORT_TERM_LUFS = 10,
    CREST_FACTOR_DB = 11,
    DYNAMIC_RANGE_VARIANCE = 12,
    TRANSIENT_INDEX_DB = 13,
    ATTACK_TIME_MS = 14,
    DECAY_TIME_MS = 15,
    SPECTRAL_SLOPE_DB_PER_OCT = 16,
    SPECTRAL_FLATNESS = 17,
    SIBILANCE_RATIO = 18,
    NOISE_FLOOR_DB = 19,
    SILENCE_RATIO = 20,
    STEREO_CORRELATION = 21,
    STEREO_WIDTH = 22,
    LR_IMBALANCE_DB = 23,
    MONO_FOLD_LOSS_DB = 24,
    DC_OFFSET = 25,
    PITCH_HZ = 26,
    PITCH_CONFIDENCE = 27,
    PITCH_STABILITY_CENTS = 28,
    PITCH_COVERAGE = 29,
    THD_PERCENT = 30,
    ODD_EVEN_RATIO = 31,
    RESONANCE1_HZ = 32,
    RESONANCE1_DB = 33,
    RESONANCE1_Q = 34,
    RESONANCE2_HZ = 35,
    RESONANCE2_DB = 36,
    RESONANCE2_Q = 37,
    WETNESS_TAIL_DB = 38,
    DELAY_TIME_MS = 39,
    DELAY_WET_DRY = 40,
    SAMPLE_RATE = 41,
    NUM_CHANNELS = 42,
    SAMPLE_COUNT = 43,
    DURATION_SEC = 44,
    SECONDS_ACCUMULATED = 45,
    SPECTRAL_FRAMES = 46,
    CLIPPING = 47,
    TRUE_PEAK_CLIP = 48,
    LOW_CONFIDENCE = 49,
    WETNESS_VALID = 50,
    UNKNOWN_METRIC = 51
};

constexpr int kMetricCount = 51;

// Metric category. The unknown metric has category 12 (no category).
enum Cat : std::uint8_t {
    LEVEL = 0,
    DYNAMICS = 1,
    TRANSIENT = 2,
    SPACE = 3,
    SPECTRAL = 4,
    RESONANCE = 5,
    PITCH = 6,
    HARMONIC = 7,
    STEREO = 8,
    NOISE = 9,
    OTHER = 10,
    BOOKKEEPING = 11,
    NO_CATEGORY = 12
};

constexpr int kCategoryCount = 12;

// Where a value came from.
enum Provenance : std::uint8_t {
    ABSENT = 0,
    MASTER_CORE_V2 = 1,
    READER_WIRE = 2,
    REFERENCE_FILE_V2 = 3,
    REFERENCE_UNMEASURED = 4,
    STEM_FILE_V2 = 5
};

// Cell tier and basis values.
constexpr std::uint8_t kTierEvidence = 0;
constexpr std::uint8_t kTierDiagnostic = 1;
constexpr std::uint8_t kBasisUnknown = 0;
constexpr std::uint8_t kBasisInstantaneous = 1;
constexpr std::uint8_t kBasisCaptureWindow = 2;

// One row of the metric registry. `validity_bit` is one MetricValidityBit
// value, or 0 for none.
struct MetricRow {
    Metric id;
    const char* key;
    const char* unit;
    std::uint64_t validity_bit;
    std::uint8_t category;
};

// How a write step fills a metric's cell: its tier, basis and fixed carry
// flag, and whether a realtime snapshot carries the metric at all.
struct CellRule {
    std::uint8_t tier;
    std::uint8_t basis;
    bool transport_can_carry;
    bool carried_by_realtime;
};

// The registry row of a metric 0..50, the unknown row for every other value.
const MetricRow& metricRow(Metric metric);
// The fill rule of a metric 0..50; an all-zero rule for every other value.
const CellRule& cellRule(Metric metric);
// The metrics of one category, in id order; empty for OTHER and above 11.
const std::vector<Metric>& metricsInCategory(Cat category);

// The live record's value of registry metric 0..50 (counts as floats, flags as 1 or 0;
// "wetness_valid" is the record's ValidWetness byte); 0 for any other metric.
float realtimeValue(const nemro::measurement_v2::RealtimeSnapshot& snapshot, Metric metric);

// Blocker text and dump name of a provenance value.
const char* provenanceBlockerText(std::uint8_t provenance);
const char* provenanceDumpName(std::uint8_t provenance);
// Blocker text of a basis value ("unknown scope", "instantaneous",
// "capture window", "unknown").
const char* basisBlockerText(std::uint8_t basis);

// One metric of one source.
struct ScalarCell {
    float value = 0.0f;
    bool present = false;
    std::uint8_t producer_valid = 0;
    std::uint8_t tier = kTierEvidence;
    std::uint8_t basis = kBasisUnknown;
    std::uint8_t provenance = ABSENT;
    bool transport_can_carry = false;
};

// A vector of N lanes of one source.
template <std::size_t N>
struct VectorCell {
    std::array<float, N> values{};
    bool present = false;
    bool producer_valid = false;
    std::uint8_t basis = kBasisUnknown;
    std::uint8_t provenance = ABSENT;
};

// One source: the master, a chip or (inside a ReferenceBox) a reference.
struct SourceBox {
    std::uint8_t source_kind = 0;
    std::int32_t chip_number = 0;
    std::int32_t reader_slot = -1;
    std::int32_t ref_number = 0;
    std::int32_t ref_slot = -1;
    std::string source_id;
    std::string display_name;
    std::uint64_t reader_owner_id = 0;
    std::uint32_t wire_schema_version = 0;
    std::uint64_t source_capture_id = 0;
    std::uint32_t analysis_run_id = 0;
    std::int64_t transport_start_sample = -1;
    std::int64_t transport_end_sample = -1;
    bool has_source_capture = false;
    bool has_analysis_run = false;
    bool slot_active = false;
    bool lease_fresh = false;
    bool audio_fresh = false;
    double age_ms = -1.0;
    std::uint64_t last_write_ms = 0;
    std::uint32_t write_counter = 0;
    bool offline_source = false;
    std::uint64_t validity_mask = 0;
    std::uint8_t provenance = ABSENT;
    std::array<ScalarCell, kMetricCount> cells{};
    VectorCell<7> band_fraction{};
    VectorCell<7> band_db{};
    VectorCell<4> band_correlation{};
    VectorCell<34> erb_band_db{};
    VectorCell<16> signal_fingerprint{};
    std::string confidence_note;
    std::uint32_t confidence_reason_mask = 0;
    std::int32_t attack_usable_count = -1;
    std::int32_t attack_floor_limited_count = -1;
    bool has_confidence_reasons = false;
    std::int64_t sample_count = 0;
    bool has_sample_count = false;
    std::string unmeasured_reason;

    ScalarCell& cell(Metric m) { return cells[static_cast<std::size_t>(m)]; }
    const ScalarCell& cell(Metric m) const { return cells[static_cast<std::size_t>(m)]; }

    // Tokens of the set confidence reason bits, in bit order.
    static std::vector<std::string> confidenceReasonTokens(unsigned mask);
};

// One reference track.
struct ReferenceBox {
    SourceBox source;
    bool loaded = false;
    bool measured = false;
    std::string note;
    std::string file_path;

    ReferenceBox() = default;
    ReferenceBox(const ReferenceBox&) = default;
    ReferenceBox(ReferenceBox&&) = default;
    ReferenceBox& operator=(const ReferenceBox&) = default;
    ReferenceBox& operator=(ReferenceBox&&) = default;
};

// Relationships between sources found during the capture.
struct RelationshipBox {
    std::vector<nemro::masking::MaskingEvent> masking_events;
    std::vector<nemro::buildup::BuildupEvent> buildup_events;
    nemro::masking::Calibration masking_calibration;
    nemro::buildup::BuildupCalibration buildup_calibration;
    bool masking_present = false;
    bool buildup_present = false;
    std::array<float, 34> buildup_genre_upper_db{};
    bool buildup_genre_upper_present = false;
    std::uint32_t generation = 0;
    bool has_generation = false;
    VectorCell<34> master_erb{};
    float master_active_rms_db = 0.0f;
    bool master_level_valid = false;
    std::uint32_t master_erb_generation = 0;
    bool has_master_erb_generation = false;

    // Empty lists, all settings zero, every flag false.
    RelationshipBox();

    // The masking events, in list order, in which chip N (Reader slot N-1)
    // is the masker or the target; each event at most once.
    std::vector<const nemro::masking::MaskingEvent*> maskingForChip(int chip) const;
};

// The capture the box answers for.
struct CaptureIdentity {
    std::uint64_t capture_id = 0;
    std::uint32_t generation = 0;
    bool has_capture_id = false;
    bool has_generation = false;
};

class MeasurementBoxV2 {
public:
    // ---- read records --------------------------------------------------
    struct Fact {
        bool usable = false;
        float value = 0.0f;
        Metric metric = UNKNOWN_METRIC;
        const char* unit = "-";
        std::uint8_t provenance = ABSENT;
        std::string source;
        std::string blocker;
    };

    template <std::size_t N>
    struct VectorFact {
        bool usable = false;
        std::array<float, N> values{};
        const char* unit = "-";
        std::uint8_t provenance = ABSENT;
        std::uint8_t basis = kBasisUnknown;
        std::string source;
        std::string name;
        std::string blocker;
    };

    struct MaskingFact {
        bool usable = false;
        std::vector<const nemro::masking::MaskingEvent*> events;
        nemro::masking::Calibration calibration{};
        std::string blocker;
    };

    struct BuildupFact {
        bool usable = false;
        std::vector<const nemro::buildup::BuildupEvent*> events;
        nemro::buildup::BuildupCalibration calibration{};
        std::array<float, 34> genre_upper_db{};
        bool genre_upper_present = false;
        std::string blocker;
    };

    struct Readiness {
        bool ready = false;
        std::vector<std::string> blockers;
    };

    struct CategoryCount {
        std::uint8_t category = NO_CATEGORY;
        std::int32_t total = 0;
        std::int32_t present = 0;
        std::int32_t valid_evidence = 0;
        std::int32_t capture_final = 0;
    };

    struct SourceReport {
        std::string source_id;
        std::uint8_t provenance = ABSENT;
        bool offline_source = false;
        std::int32_t present_count = 0;
        std::int32_t valid_evidence_count = 0;
        std::int32_t capture_final_count = 0;
        std::int32_t diagnostic_count = 0;
        std::int32_t absent_count = 0;
        std::int32_t unasserted_count = 0;
        bool erb_present = false;
        std::uint32_t wire_schema_version = 0;
        bool fingerprint_usable = false;
        bool generation_checked = false;
        bool generation_consistent = true;
        std::vector<Metric> absent_metrics;
        std::array<CategoryCount, kCategoryCount> categories{};
    };

    struct Report {
        bool sealed = false;
        CaptureIdentity identity;
        bool master_present = false;
        bool master_generation_matches = false;
        SourceReport master;
        std::vector<SourceReport> chips;
        std::vector<SourceReport> references;
        bool master_erb_present = false;
        bool master_level_valid = false;
        bool masking_present = false;
        bool buildup_present = false;
        bool relationships_generation_matches = false;
        std::int32_t masking_event_count = 0;
        std::int32_t buildup_event_count = 0;
        bool complete = true;
        std::vector<std::string> warnings;
        std::vector<std::string> seal_violations;
    };

    // ---- the box -------------------------------------------------------
    SourceBox master;
    std::array<SourceBox, 32> chips{};
    std::array<bool, 32> chip_ingested{};
    std::array<ReferenceBox, 3> references{};
    RelationshipBox relationships;
    CaptureIdentity identity;
    bool sealed = false;
    std::vector<std::string> seal_violations;

    MeasurementBoxV2();
    ~MeasurementBoxV2() = default;
    MeasurementBoxV2(const MeasurementBoxV2&) = default;
    MeasurementBoxV2& operator=(const MeasurementBoxV2&) = default;

    // ---- writes --------------------------------------------------------
    // Write guard: false when unsealed (nothing recorded); when sealed,
    // records "<writeName> was called on a sealed box -- the write was
    // refused" and returns true.
    bool refuseIfSealed(const char* writeName);
    void setCapture(std::uint64_t captureId, std::uint32_t generation);
    static void fillFromRealtime(SourceBox& source,
                                 const nemro::measurement_v2::RealtimeSnapshot& snapshot,
                                 Provenance provenance);

    // ---- plain access --------------------------------------------------
    const SourceBox& chip(int n) const;
    const ReferenceBox& reference(int n) const;

    // ---- facts and readiness ------------------------------------------
    Fact masterFact(Metric metric) const;
    Fact chipFact(int chip, Metric metric) const;
    VectorFact<34> masterErbFact() const;
    VectorFact<34> chipErbFact(int chip) const;
    VectorFact<4> chipCorrelationFact(int chip) const;
    MaskingFact maskingFacts() const;
    MaskingFact maskingFactsForChip(int chip) const;
    BuildupFact buildupFacts() const;
    Readiness masteringReady() const;
    Readiness stemReady(int chip) const;
    std::vector<int> activeChips() const;

    // True when the box carries a generation and the source carries the
    // same one.
    bool belongsToCapture(const SourceBox& source) const;
    // Chip N is 1..32, ingested, lease-fresh and of the box's capture.
    bool chipGatedIn(int chip) const;

    // A scalar fact over one cell of a source; `metric` is a registry
    // metric 0..50.
    static Fact makeFact(const SourceBox& source, Metric metric, const std::string& sourceKey);

    template <std::size_t N>
    static VectorFact<N> makeVectorFact(const VectorCell<N>& cell, const std::string& sourceKey,
                                        const char* name, const char* unit)
    {
        VectorFact<N> fact;
        fact.unit = unit;
        fact.name = name;
        fact.source = sourceKey;
        fact.provenance = cell.provenance;
        fact.basis = cell.basis;
        if (!cell.present) {
            fact.blocker = std::string(name) + " is not carried by this source";
        } else if (!cell.producer_valid) {
            fact.blocker = std::string(name) + " was transported but is not asserted valid";
        } else if (cell.basis == kBasisCaptureWindow) {
            fact.usable = true;
            fact.values = cell.values;
        } else {
            fact.blocker = std::string(name) + " is " + basisBlockerText(cell.basis)
                         + ", not a statistic about this capture";
        }
        return fact;
    }

    // Completeness of one source against a box generation.
    static SourceReport reportFor(const SourceBox& source, unsigned generation, bool boxHasGeneration);
};

} // namespace nemro::box_v2

namespace nemro::canon {
// Name of exactly one validity bit; "none" for 0, combinations and
// unknown bits.
const char* validityBitName(unsigned long long bit);
} // namespace nemro::canon

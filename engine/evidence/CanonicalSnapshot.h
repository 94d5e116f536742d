#pragma once

// The canonical snapshot: a complete, self-describing JSON dump of one
// measurement box. It shows the raw box (every field with its type, kind,
// validity, basis, tier and provenance), never a judgement against a range.

#include "engine/evidence/MeasurementBoxV2.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace nemro::canon {

constexpr int kScalarFieldCount = 50;
constexpr int kVectorFieldCount = 5;

// Value types of the field table.
enum FieldType : std::uint8_t { T_F32 = 0, T_F64 = 1, T_I32 = 2, T_I64 = 3, T_U32 = 4, T_BOOL = 5 };
// Kinds of the field table.
enum FieldKind : std::uint8_t {
    K_MEASUREMENT = 0,
    K_CONFIDENCE = 1,
    K_QUALITY = 2,
    K_BOOKKEEPING = 3,
    K_FLAG = 4,
    K_DERIVED = 5
};

struct FieldSpec {
    int id;
    const char* key;
    const char* unit;
    std::uint8_t type;
    std::uint64_t validity_bit;
    std::uint8_t kind;
};

struct VectorSpec {
    int id;
    const char* key;
    int lanes;
    std::uint64_t validity_bit;
    bool canonical_surface;
};

// Rows of the field and vector tables; an id outside the table gives the
// unknown vector row (for vectors) or a row keyed "unknown" (for fields).
const FieldSpec& fieldSpec(int row);
const VectorSpec& vectorSpec(int id);

const char* typeName(std::uint8_t type);
const char* kindName(std::uint8_t kind);
const char* basisName(std::uint8_t basis);
const char* tierName(std::uint8_t tier);
const char* provenanceToken(std::uint8_t provenance);

struct ScalarDump {
    std::int32_t field = 50;
    bool present = false;
    std::uint8_t type = 0;
    double real = 0.0;
    std::int64_t integer = 0;
    bool has_producer_validity = false;
    bool producer_valid = false;
    bool has_consumer_gate = false;
    std::uint64_t consumer_gate_bit = 0;
    bool consumer_gate_passed = false;
    bool narrowed_to_float = false;
    std::uint8_t basis = 0;
    std::uint8_t tier = 0;
    std::uint8_t provenance = 0;
    bool transport_can_carry = true;
    // False when the cell's value cannot be represented in the field's
    // type (not finite, or outside the integer range); it prints as null.
    bool representable = true;
};

struct VectorDump {
    std::int32_t vector = 5;
    std::int32_t arity = 0;
    bool present = false;
    bool has_producer_validity = false;
    bool producer_valid = false;
    bool data_asserted = false;
    std::uint8_t basis = 0;
    std::uint8_t provenance = 0;
    std::vector<float> values;
};

struct SourceDump {
    std::uint32_t analysis_run_id = 0;
    bool has_analysis_run = false;
    std::string source_id;
    std::uint64_t source_capture_id = 0;
    bool has_source_capture = false;
    std::uint8_t source_kind = 0;
    std::int64_t transport_start_sample = -1;
    std::int64_t transport_end_sample = -1;
    bool present = false;
    std::string side = "box";
    std::string display_name;
    bool is_master = false;
    std::int32_t chip_number = 0;
    std::int32_t ref_number = 0;
    std::int32_t wire_schema_version = 0;
    bool slot_active = false;
    bool lease_fresh = false;
    bool audio_fresh = false;
    double age_ms = -1.0;
    std::int32_t attack_usable_count = -1;
    std::int32_t attack_floor_limited_count = -1;
    std::string unmeasured_reason;
    std::string attack_provenance;
    std::vector<std::string> confidence_reasons;
    bool ready_for_evidence = false;
    std::string readiness_blocker;
    std::array<ScalarDump, kScalarFieldCount> scalars{};
    std::array<VectorDump, kVectorFieldCount> vectors{};
    std::string confidence_note_derived;
    std::uint64_t validity_mask = 0;
};

struct RunDump {
    std::string side = "box";
    std::uint32_t analysis_run_id = 0;
    bool has_analysis_run = false;
    std::uint64_t box_capture_id = 0;
    std::int32_t payload_schema_version = 1;
    bool complete = true;
    std::int32_t source_count = 0;
    std::int32_t scalar_fields_per_source = kScalarFieldCount;
    std::int32_t vector_fields_per_source = kVectorFieldCount;
    std::int32_t masking_event_count = 0;
    std::int32_t buildup_event_count = 0;
    std::vector<std::string> box_warnings;
    std::vector<std::string> seal_violations;
    std::vector<SourceDump> sources;
    bool masking_present = false;
    bool buildup_present = false;
    std::uint32_t relationships_generation = 0;
    bool has_relationships_generation = false;
    std::vector<nemro::masking::MaskingEvent> masking_events;
    std::vector<nemro::buildup::BuildupEvent> buildup_events;
    nemro::masking::Calibration masking_calibration;
    nemro::buildup::BuildupCalibration buildup_calibration;
    std::array<float, 34> buildup_genre_upper_db{};
    bool buildup_genre_upper_present = false;

    RunDump();
    RunDump(RunDump&&) = default;
    RunDump& operator=(RunDump&&) = default;
    RunDump(const RunDump&) = default;
    RunDump& operator=(const RunDump&) = default;
};

// The snapshots the request path made, one per capture generation, at most
// `capacity`, oldest first.
struct AnalysisSnapshotStore {
    struct Entry {
        std::uint32_t generation = 0;
        RunDump dump;
        std::string json;
        bool has_json = false;
    };

    std::size_t capacity = 8;
    std::deque<Entry> entries;

    // A dump of a generation already held replaces that entry in place;
    // any other is appended and the oldest entries are dropped while more
    // than `capacity` are held.
    void keep(RunDump dump, std::string json);
    // The entry of a generation, or null.
    const Entry* find(std::uint32_t generation) const;
};

// The request path's record of one snapshot it prepared.
struct SnapshotPush {
    bool pushed = false;
    std::string json;
    std::string refusal;
    std::uint32_t generation = 0;
    std::int32_t source_count = 0;
    std::size_t bytes = 0;
};

// The dump of the source a key names ("master", "chip:N", "ref:N"); the
// default dump (present false) when the box does not hold it.
SourceDump dumpBoxSource(const nemro::box_v2::MeasurementBoxV2& box, const std::string& key);
// The dump of the whole box. When `report` is given, the box's completeness
// report is written there.
RunDump dumpBox(const nemro::box_v2::MeasurementBoxV2& box,
                nemro::box_v2::MeasurementBoxV2::Report* report = nullptr);

std::string toJson(const SourceDump& dump);
std::string toJson(const RunDump& dump);

} // namespace nemro::canon

#pragma once

// The value types of the evidence layer: the evidence package that one request carries and
// every record it holds, the refusal record, the builder's request, and (through
// ToleranceTypes.h) the tolerance query, range and production-convention records.
//
// All types are plain aggregates with value semantics: every record owns its strings and
// lists outright, and nothing in a package points into the box or the tolerance document.

#include "engine/evidence/MeasurementBoxV2.h"
#include "engine/evidence/ToleranceTypes.h"
#include "engine/measurement/MeasurementSnapshot.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nemro::evidence
{
// One source the package speaks about.
struct SubjectEvidence
{
    std::string key;              // "master", "chip:N" or "ref:N"; empty for a chip/ref the box never received
    std::uint8_t provenance = 0;  // nemro::box_v2::Provenance
    std::string display_name;     // "Master", the channel name, or a reference's file name (never its folders)
    std::int32_t chip = 0;        // 1..32 for a chip subject, else 0
    bool is_master = false;
    nemro::box_v2::MeasurementBoxV2::Readiness readiness;
    bool supporting = false;
    std::vector<std::string> confidence_reasons;
    std::string attack_provenance = "not_carried";
    std::int32_t attack_events_usable = -1;
    std::int32_t attack_events_floor_limited = -1;
    conv::Profile production_conventions;
};

// One scalar of one subject, with its verdict.
struct MeasurementEvidence
{
    std::int32_t metric_id = 0; // nemro::box_v2::Metric
    std::string metric;
    std::string unit;
    float value = 0.0f;
    std::string source;
    std::uint8_t provenance = 0;
    std::uint8_t basis = 0; // 0 unspecified, 1 instantaneous, 2 capture window
    bool capture_final = false;
    ToleranceRange tolerance;
    nemro::measurement_v2::MetricVerdict verdict;
    bool in_spec = false;
    bool out_of_spec = false;
    bool has_verdict = false;
    double distance_to_range = 0.0;
    double range_position = 0.0;
    bool creative_opportunity = false;
    bool stop_pushing = false;
    bool diagnostic_only = false;
};

// One vector of one subject, with its lane judgement.
struct VectorEvidence
{
    std::string label; // "bandFraction", "bandDb", "bandCorrelation", "erbBandDb", "signalFingerprint"
    std::string unit;
    std::vector<float> values;
    std::string source;
    std::uint8_t provenance = 0;
    std::uint8_t basis = 0;
    std::vector<ToleranceRange> lane_tolerance;
    std::vector<nemro::measurement_v2::MetricVerdict> lane_status;
    std::vector<std::uint8_t> lane_judged;
    std::vector<std::uint8_t> lane_condition; // nemro::measurement_v2::BandCondition
    std::vector<double> lane_relative_db;
    std::string normalization;
};

// One masking (kind 0) or buildup (kind 1) event between channels.
struct RelationshipEvidence
{
    std::uint8_t kind = 0;
    std::int32_t masker_chip = 0;
    std::int32_t target_chip = 0;
    float band_start_hz = 0.0f;
    float band_end_hz = 0.0f;
    float target_excitation_db = 0.0f;
    float masking_threshold_db = 0.0f;
    float audibility_margin_db = 0.0f;
    float target_active_fraction = 0.0f;
    float masked_fraction = 0.0f;
    float required_reduction_db = 0.0f;
    float unfixable_fraction = 0.0f;
    bool single_source_fix_possible = true;
    float measured_level_db = 0.0f;
    float genre_upper_db = 0.0f;
    float excess_db = 0.0f;
    float median_excess_db = 0.0f;
    float peak_excess_db = 0.0f;
    float active_fraction = 0.0f;
    float excess_fraction = 0.0f;
    bool broad_band = false;
    bool transient_dominated = false;
    std::vector<std::int32_t> contributor_chips;
    float coexist_fraction = 0.0f;
    std::vector<float> contributor_overlap;
    std::int32_t severity = 0;
    float confidence = 0.0f;
    std::string state;
};

// One reference track.
struct ReferenceEvidence
{
    std::int32_t ref = 0;
    std::string file; // the file's name without its folders
    bool measured = false;
    std::string unmeasured_reason;
    std::vector<MeasurementEvidence> measurements;
    std::vector<VectorEvidence> vectors;
};

struct EvidencePackage
{
    enum RefusalKind : std::uint8_t
    {
        UNSPECIFIED = 0,
        NOT_SUPPLIED = 1,
        NOT_CALIBRATED = 2,
        NOT_COMPARABLE = 3
    };

    // One refused metric.
    struct MetricRefusal
    {
        std::string source;
        std::string metric;
        std::string reason;
        std::uint8_t kind = 0; // RefusalKind
        bool has_value = false;
        double value = 0.0;
        std::string unit;
        std::string display;
    };

    std::uint8_t context = 0; // nemro::product::Context: 0 STEM, 1 FULL_MIX, 2 MASTERING, 3 SPECTRUM
    std::uint8_t intent = 0;  // nemro::product::Intent: 0 ANALYZE, 1 FOLLOW_UP, 2 REANALYSIS, 3 COMPARE_REFERENCE
    std::string genre;
    std::string stem_type;
    std::vector<SubjectEvidence> subjects;
    std::vector<MeasurementEvidence> measurements;
    std::vector<VectorEvidence> vectors;
    std::vector<RelationshipEvidence> masking;
    std::vector<RelationshipEvidence> buildup;
    std::vector<ReferenceEvidence> references;
    conv::MixingRules mixing_rules;
    bool reference_requested = false;
    std::vector<std::int32_t> requested_refs;
    std::vector<std::int32_t> usable_refs;
    bool reanalysis_requested = false;
    bool reanalysis_comparable = false;
    std::string reanalysis_reason;
    float fingerprint_distance = 0.0f;
    bool same_source = false;
    bool same_section = false;
    bool audio_changed = false;
    std::vector<nemro::measurement_v2::MetricChange> changes;
    nemro::box_v2::MeasurementBoxV2::Readiness readiness;
    std::vector<std::string> blockers;
    std::vector<MetricRefusal> refusals;
    ConventionSet genre_conventions;
    std::uint64_t capture_id = 0;
    std::uint32_t capture_generation = 0;
    bool sealed = false;
};

// What one request asks the evidence builder for.
struct EvidenceRequest
{
    std::uint8_t context = 0; // nemro::product::Context
    std::uint8_t intent = 0;  // nemro::product::Intent
    std::int32_t chip = 0;
    std::vector<std::int32_t> supporting_chips;
    std::vector<std::int32_t> references;
    std::string genre;
    std::string stem_type;
    bool include_diagnostics = false;
    bool include_relationships = true;
    std::uint8_t subject_context = 0;
    std::string subject_key;
    bool reanalysis = false;
};

// A measurement may be reported as a finding only when it is capture-final evidence.
inline bool isReportable(const MeasurementEvidence& m)
{
    return m.capture_final && !m.diagnostic_only;
}

// Name of a refusal kind: the enumerator's name, "UNSPECIFIED" for 0 and every value above 3.
inline const char* refusalKindName(std::uint8_t kind)
{
    switch (kind)
    {
        case EvidencePackage::NOT_SUPPLIED: return "NOT_SUPPLIED";
        case EvidencePackage::NOT_CALIBRATED: return "NOT_CALIBRATED";
        case EvidencePackage::NOT_COMPARABLE: return "NOT_COMPARABLE";
        default: break;
    }
    return "UNSPECIFIED";
}

// Appends the line what + ": " + why to a list of refusal lines.
inline void refuse(std::vector<std::string>& list, const std::string& what, const std::string& why)
{
    list.push_back(what + ": " + why);
}
} // namespace nemro::evidence

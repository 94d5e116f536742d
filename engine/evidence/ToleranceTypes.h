#pragma once

// The records the evidence layer exchanges with its tolerance provider: the query key, the
// calibrated range it gets back, and the production conventions (customary settings, never
// judged in or out of range). Plain aggregates with value semantics.

#include "engine/measurement/MeasurementSnapshot.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nemro::evidence
{
// A tolerance query.
struct ToleranceKey
{
    std::string genre;
    std::string stem_type;
    std::string metric; // product key, e.g. "lufs_integrated", "true_peak", "sub", "correlation_mid"
};

// A calibrated range as the tolerance provider returns it. Every field but `calibrated` is
// meaningful only when `calibrated` is true.
struct ToleranceRange
{
    bool calibrated = false;
    double lo = 0.0;
    double hi = 0.0;
    double ideal = 0.0;
    // Resolution step that supplied the range: 1 exact genre, 2 neighbour genre, 3 stem
    // family, 4 default genre, 0 none.
    std::uint8_t rung = 0;
    std::string donor;         // genre (or, for a family range, family) that supplied it
    std::string donor_display; // display name of a family donor
    std::string guardrail;     // the family's critical warning
    float confidence = 0.0f;   // 1.0 exact, 0.8 neighbour, family value (0.6), 0.4 default genre
    std::uint8_t character_policy = 0; // nemro::measurement_v2::CharacterPolicy
};

struct Convention
{
    std::string key;
    double min = 0.0;
    double max = 0.0;
    double typical = 0.0;
    std::string unit;
};

// The sound-design conventions of one stem type in one genre.
struct ConventionSet
{
    std::uint8_t rung = 0; // 0 none, 1 exact, 2 family
    std::string family;    // set only for rung 2
    std::string notes;
    std::vector<Convention> items;
};

namespace conv
{
struct Value
{
    std::string key;
    double min = 0.0;
    double max = 0.0;
    double typical = 0.0;
    std::string unit;
};

struct Relation
{
    std::string key;
    double min = 0.0;
    double max = 0.0;
    double typical = 0.0;
    std::string unit;
};

// A stem type's level relative to the mix average, in dB.
struct HierarchyEntry
{
    std::string stem_type;
    double min = 0.0;
    double max = 0.0;
    double typical = 0.0;
};

// How stems relate in one genre.
struct MixingRules
{
    std::string genre;
    std::vector<Relation> relations;
    std::vector<HierarchyEntry> stem_hierarchy_db;
    std::string stem_hierarchy_unit; // "dB" when the genre has a stem hierarchy
};

// The process conventions (settings) of one stem type.
struct Profile
{
    std::string genre;
    std::string stem_type;
    std::string donor_stem_type; // left empty by the adapter
    std::vector<Value> values;
};
} // namespace conv

// Product keys: the metric names of the genre tolerance document, with their display
// decimals, in table order. kAllKeys lists the same keys and ends with a null entry.
struct ProductKeyDecimals
{
    const char* key;
    int decimals;
};

inline constexpr ProductKeyDecimals kDecimals[] = {
    { "lufs_integrated", 1 },    { "true_peak", 1 },       { "lra", 1 },
    { "transient_index", 1 },    { "attack_ms", 1 },       { "decay_ms", 0 },
    { "fundamental_hz", 0 },     { "thd_pct", 1 },         { "odd_even_ratio", 2 },
    { "spectral_flatness", 2 },  { "stereo_width", 2 },    { "stereo_correlation", 2 },
    { "correlation_sub", 2 },    { "correlation_low_mid", 2 }, { "correlation_mid", 2 },
    { "correlation_high", 2 },   { "sub", 1 },             { "mud", 1 },
    { "box", 1 },                { "mid", 1 },             { "presence", 1 },
    { "harsh", 1 },              { "air", 1 },
};

inline constexpr int kNumProductKeys = 23;

inline constexpr const char* kAllKeys[kNumProductKeys + 1] = {
    "lufs_integrated", "true_peak", "lra", "transient_index", "attack_ms", "decay_ms",
    "fundamental_hz", "thd_pct", "odd_even_ratio", "spectral_flatness", "stereo_width",
    "stereo_correlation", "correlation_sub", "correlation_low_mid", "correlation_mid",
    "correlation_high", "sub", "mud", "box", "mid", "presence", "harsh", "air", nullptr,
};

// Display decimals of a product key (exact, case-sensitive); -1 for a null pointer or a key
// not in the table.
inline int productDisplayDecimals(const char* productKey)
{
    if (productKey == nullptr)
        return -1;

    for (const auto& entry : kDecimals)
        if (std::string_view(entry.key) == productKey)
            return entry.decimals;

    return -1;
}
} // namespace nemro::evidence

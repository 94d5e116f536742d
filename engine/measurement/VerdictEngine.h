#pragma once

// Stateless judges of measurements: VerdictEngine places one value against a
// calibrated range; ReanalysisEngine decides whether two captures measure the
// same material and how one metric's verdict moved between them. Free of side
// effects; callable from any thread.

#include "engine/measurement/MeasurementSnapshot.h"

#include <string>

namespace nemro {
namespace measurement_v2 {

// Result of ReanalysisEngine::compareCaptures (field names are the keys the
// evidence prints them under).
struct CaptureComparison
{
    bool comparable = false;          // re-measurements of the same material
    bool same_source = false;         // same source id and same source kind
    bool same_section = false;        // both cover the same section
    bool audio_changed = false;       // decided only when comparable
    float fingerprint_distance = 0.0f; // computed only when comparable
    std::string reason;               // empty when comparable
};

class VerdictEngine
{
public:
    // Rounds `value` to `decimals` (halves away from zero; negative decimals
    // round to a whole number) and places it against `range`. An unmeasured
    // value, an unusable range (not valid, lo above hi, an edge that is NaN) or
    // a NaN value gives NOT_CALIBRATED with the rounded value kept.
    static MetricVerdict classify(const std::string& metric, double value, bool measured, const RangeSpec& range,
                                  int decimals);

    // Rounding used by classify.
    static double roundToDecimals(double value, int decimals);
};

class ReanalysisEngine
{
public:
    // Reason texts of a refused comparison.
    static constexpr const char* kDifferentSource = "different source";
    static constexpr const char* kDifferentSampleRate = "different sample rate";
    static constexpr const char* kDifferentSection = "different capture section";

    static CaptureComparison compareCaptures(const MeasurementSnapshot& before, const MeasurementSnapshot& after);

    // Classifies how one metric's verdict moved. The trailing flag is accepted
    // for callers' convenience and has no effect.
    static MetricChange compareMetric(const MetricVerdict& before, const MetricVerdict& after, double tolerance,
                                      bool unused = false);
};

} // namespace measurement_v2
} // namespace nemro

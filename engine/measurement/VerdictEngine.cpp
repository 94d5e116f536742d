/*
 * Judges single measurements and pairs of captures. classify rounds a value to its shown decimals,
 * then sets an out-of-range status with its distance, or the position inside the range, its zone
 * and the character-policy flags. compareMetric turns two such verdicts into one change class.
 * compareCaptures first refuses captures that differ in source, source kind, sample rate (more
 * than 1 Hz apart) or section, naming the first failing check in reason. Only then does it judge
 * whether the audio itself changed.
 */
#include "engine/measurement/VerdictEngine.h"

#include <algorithm>
#include <cmath>

namespace nemro {
namespace measurement_v2 {

// Negative decimals are clamped to 0, so they round to a whole number.
double VerdictEngine::roundToDecimals(double value, int decimals)
{
    // NaN and infinities come back unchanged.
    if (!std::isfinite(value))
        return value;
    const int d = std::max(decimals, 0);
    const double scale = std::pow(10.0, static_cast<double>(d));
    const double scaled = value * scale;
    // At 2^52 and above, every double is already whole, so rounding could not change it; an
    // overflowed scale is also kept out.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) // 2^52: already whole
        return value;
    // A value written with a half in its last shown place (2.345) is usually
    // stored a few ulps below the half; nudge by a few ulps so that it rounds
    // the way it reads.
    const double nudge = 1e-12 + std::fabs(scaled) * 4e-15;
    // copysign pushes negative halves away from zero as well: if -2.345 scales to just above
    // -234.5, the nudge carries it past, and round gives -235, which is -2.35.
    const double rounded = std::round(scaled + std::copysign(nudge, scaled));
    return rounded / scale;
}

MetricVerdict VerdictEngine::classify(const std::string& metric, double value, bool measured, const RangeSpec& range,
                                      int decimals)
{
    MetricVerdict verdict;
    verdict.metric = metric;
    verdict.measured = measured;
    verdict.decimals = decimals;
    // Range edges are judged against the rounded value. With lo = 1.0 and decimals 2, a raw 0.996
    // rounds to 1.0 and is IN_SPEC.
    verdict.value = roundToDecimals(value, decimals);

    const double v = verdict.value;
    // An early return leaves the status, zone and flags at their defaults; only the rounded value
    // is filled in.
    if (!measured || !range.valid || std::isnan(range.lo) || std::isnan(range.hi) || range.lo > range.hi
        || std::isnan(v))
        return verdict;

    // An infinite value lands here or in the next branch, with an infinite distance.
    if (range.lo > v)
    {
        verdict.status = VerdictStatus::OUT_LOW;
        verdict.distance_to_range = range.lo - v;
        return verdict;
    }
    if (v > range.hi)
    {
        verdict.status = VerdictStatus::OUT_HIGH;
        verdict.distance_to_range = v - range.hi;
        return verdict;
    }

    verdict.status = VerdictStatus::IN_SPEC;
    // Example: lo -14, hi -8, v -10 gives p = 4/6 ≈ 0.67, which is CHARACTER. When lo equals hi,
    // the 1e-12 floor avoids a division by zero and p is 0; min and the NaN-catching test keep p
    // in 0..1.
    double p = (v - range.lo) / std::max(range.hi - range.lo, 1e-12);
    p = std::min(p, 1.0);
    if (!(p >= 0.0))
        p = 0.0;
    verdict.range_position = p;

    // Five bands: below 0.12, below 0.38, below 0.62, below 0.88, and the rest up to 1.
    if (p < 0.12)
        verdict.zone = VerdictZone::LOWER_EDGE;
    else if (p < 0.38)
        verdict.zone = VerdictZone::CONSERVATIVE;
    else if (p < 0.62)
        verdict.zone = VerdictZone::CENTER;
    else if (p < 0.88)
        verdict.zone = VerdictZone::CHARACTER;
    else
        verdict.zone = VerdictZone::UPPER_EDGE;

    // TOWARD_HIGH flags room to push below p 0.65 and says stop from 0.82; between them neither
    // flag is set. TOWARD_LOW mirrors this at 0.35 and 0.18. ENVELOPE_ONLY leaves both flags at
    // their defaults.
    switch (effectivePolicy(range.character_policy))
    {
        case CharacterPolicy::TOWARD_HIGH:
            verdict.creative_opportunity = p < 0.65;
            verdict.stop_pushing = p >= 0.82;
            break;
        case CharacterPolicy::TOWARD_LOW:
            verdict.creative_opportunity = p > 0.35;
            verdict.stop_pushing = p <= 0.18;
            break;
        case CharacterPolicy::ENVELOPE_ONLY:
            break;
    }
    return verdict;
}

// The tests run in order and the first match wins. delta is taken from the rounded values, even
// when a side is unmeasured. UNCHANGED needs both a small delta and the same status, so a status
// flip within tolerance falls through. Status pairs that no test names end as DEGRADED.
MetricChange ReanalysisEngine::compareMetric(const MetricVerdict& before, const MetricVerdict& after,
                                             double tolerance, bool /*unused*/)
{
    MetricChange change;
    change.metric = after.metric;
    change.delta = after.value - before.value;

    const VerdictStatus a = before.status;
    const VerdictStatus b = after.status;
    const auto isOut = [](VerdictStatus s) { return s == VerdictStatus::OUT_LOW || s == VerdictStatus::OUT_HIGH; };

    if (!before.measured || !after.measured)
        change.change = ChangeClass::NOT_COMPARABLE;
    else if (std::fabs(change.delta) <= tolerance && a == b)
        change.change = ChangeClass::UNCHANGED;
    else if ((a == VerdictStatus::OUT_HIGH && b == VerdictStatus::OUT_LOW)
             || (a == VerdictStatus::OUT_LOW && b == VerdictStatus::OUT_HIGH))
        change.change = ChangeClass::OVERSHOT;
    else if (isOut(a) && b == VerdictStatus::IN_SPEC)
        change.change = ChangeClass::RESOLVED;
    else if (a == VerdictStatus::IN_SPEC && isOut(b))
        change.change = ChangeClass::DEGRADED;
    else if (a == VerdictStatus::IN_SPEC && b == VerdictStatus::IN_SPEC)
        change.change = ChangeClass::CHANGED_IN_SPEC;
    else if (a == b && isOut(a))
    {
        // A 1e-9 margin makes equal distances that differ only by noise count as UNCHANGED.
        if (before.distance_to_range > after.distance_to_range + 1e-9)
            change.change = ChangeClass::IMPROVED_STILL_OUT;
        else if (after.distance_to_range > before.distance_to_range + 1e-9)
            change.change = ChangeClass::DEGRADED;
        else
            change.change = ChangeClass::UNCHANGED;
    }
    else
        change.change = ChangeClass::DEGRADED;
    return change;
}

// An empty sourceId never matches, not even itself.
CaptureComparison ReanalysisEngine::compareCaptures(const MeasurementSnapshot& before,
                                                    const MeasurementSnapshot& after)
{
    CaptureComparison result;

    if (before.sourceId.empty() || before.sourceId != after.sourceId)
    {
        result.reason = kDifferentSource;
        return result;
    }
    result.same_source = before.sourceKind == after.sourceKind;
    if (!result.same_source)
    {
        result.reason = kDifferentSource;
        return result;
    }
    // A NaN rate never matches.
    if (!(std::fabs(before.sample_rate - after.sample_rate) <= 1.0))
    {
        result.reason = kDifferentSampleRate;
        return result;
    }

    bool sectionMatch = false;
    // When both captures carry transport positions, they match if the overlap covers at least 90%
    // of the shorter span. For example, 0..100000 against 5000..105000 gives 95000/100000 = 0.95.
    // A span shorter than 2 samples divides by 1.
    if (before.transportStartSample >= 0 && after.transportStartSample >= 0)
    {
        const double startA = static_cast<double>(before.transportStartSample);
        const double endA = static_cast<double>(before.transportEndSample);
        const double startB = static_cast<double>(after.transportStartSample);
        const double endB = static_cast<double>(after.transportEndSample);
        const double overlap = std::max(std::min(endA, endB) - std::max(startA, startB), 0.0);
        const double shorter = std::min(endA - startA, endB - startB);
        sectionMatch = overlap / (shorter >= 2.0 ? shorter : 1.0) >= 0.9;
    }
    else
    {
        // Without positions, the durations must be within 5% of the longer one: 10 s against 10.4
        // s gives 0.4/10.4 ≈ 0.038, a match. The 0.001 floor guards two zero durations.
        const double durA = static_cast<double>(before.duration_sec);
        const double durB = static_cast<double>(after.duration_sec);
        sectionMatch = std::fabs(durA - durB) / std::max({ durA, durB, 0.001 }) <= 0.05;
    }
    result.same_section = sectionMatch;
    if (!sectionMatch)
    {
        result.reason = kDifferentSection;
        return result;
    }

    result.comparable = true;
    double distance = 0.0;
    // Half the summed absolute difference of the 16 fingerprint entries. Two entries each off by
    // 0.05 give 0.05, which exceeds the 0.04 threshold. A level shift over 0.5 dB or a width shift
    // over 0.05 also counts as changed.
    for (int i = 0; i < 16; ++i)
        distance += std::fabs(static_cast<double>(before.signal_fingerprint[i])
                              - static_cast<double>(after.signal_fingerprint[i]));
    distance *= 0.5;
    result.fingerprint_distance = static_cast<float>(distance);
    result.audio_changed
        = distance > 0.04
          || std::fabs(static_cast<double>(before.active_rms_db) - static_cast<double>(after.active_rms_db)) > 0.5
          || std::fabs(static_cast<double>(before.stereo_width) - static_cast<double>(after.stereo_width)) > 0.05;
    return result;
}

} // namespace measurement_v2
} // namespace nemro

// Scalar evidence: every metric of the registry, for one subject, becomes a judged
// measurement, a measurement without a verdict (with a NOT_CALIBRATED refusal that says why),
// a NOT_SUPPLIED refusal carrying the box's blocker, or (diagnostic metrics only) nothing.

#include "engine/evidence/EvidenceBuilder.h"

#include "engine/measurement/VerdictEngine.h"

#include <cstdio>
#include <vector>

namespace nemro::evidence
{
using nemro::box_v2::MeasurementBoxV2;
using nemro::box_v2::Metric;
using nemro::box_v2::SourceBox;

namespace
{
// The subject kinds a calibrated row applies to. productKeyFor treats kind 1 as Chip and every
// other kind as MasterAndReference.
enum class CalibratedFor : std::uint8_t
{
    Chip,
    MasterAndReference,
    All
};

// One row of kCalibrated: a box metric, the product key its tolerance is looked up under, and the
// subjects the key applies to.
struct CalibratedMetric
{
    Metric metric;
    const char* productKey;
    CalibratedFor subjects;
};

// The box metrics whose verdict is looked up under a product key, and for which subjects.
constexpr CalibratedMetric kCalibrated[] = {
    { nemro::box_v2::TRUE_PEAK_DB, "true_peak", CalibratedFor::MasterAndReference },
    { nemro::box_v2::INTEGRATED_LUFS, "lufs_integrated", CalibratedFor::MasterAndReference },
    { nemro::box_v2::LRA, "lra", CalibratedFor::MasterAndReference },
    { nemro::box_v2::ATTACK_TIME_MS, "attack_ms", CalibratedFor::Chip },
    { nemro::box_v2::DECAY_TIME_MS, "decay_ms", CalibratedFor::Chip },
    { nemro::box_v2::SPECTRAL_FLATNESS, "spectral_flatness", CalibratedFor::Chip },
    { nemro::box_v2::STEREO_CORRELATION, "stereo_correlation", CalibratedFor::All },
    { nemro::box_v2::STEREO_WIDTH, "stereo_width", CalibratedFor::All },
    { nemro::box_v2::PITCH_HZ, "fundamental_hz", CalibratedFor::Chip },
    { nemro::box_v2::THD_PERCENT, "thd_pct", CalibratedFor::Chip },
    { nemro::box_v2::ODD_EVEN_RATIO, "odd_even_ratio", CalibratedFor::Chip },
};

// The product key of a metric for a subject kind; null when it has no calibrated key there.
const char* productKeyFor(Metric metric, std::uint8_t subjectKind)
{
    for (const auto& row : kCalibrated)
    {
        if (row.metric != metric)
            continue;
        // Linear scan: the first row whose metric matches decides, and a metric missing from
        // kCalibrated yields null. Example: STEREO_WIDTH on a reference (kind 2) gives
        // "stereo_width", while ATTACK_TIME_MS on the master gives null, and makeEvidence then
        // files a NOT_CALIBRATED refusal for it.
        const bool isChip = subjectKind == 1;
        switch (row.subjects)
        {
            case CalibratedFor::All: return row.productKey;
            case CalibratedFor::Chip: return isChip ? row.productKey : nullptr;
            case CalibratedFor::MasterAndReference: return isChip ? nullptr : row.productKey;
        }
    }
    return nullptr;
}

// These three metrics are reported only for chips, only when the request asks for diagnostics, and
// they never get a verdict.
bool isDiagnosticMetric(int id)
{
    return id == nemro::box_v2::TRANSIENT_INDEX_DB || id == nemro::box_v2::DELAY_TIME_MS
        || id == nemro::box_v2::DELAY_WET_DRY;
}

// A cell is capture-final only when it is present, its producer flagged it valid, it is
// evidence-tier and it was measured over the capture window. A diagnostic-tier cell is never
// capture-final.
bool captureFinal(const nemro::box_v2::ScalarCell& cell)
{
    return cell.present && cell.producer_valid != 0 && cell.tier == nemro::box_v2::kTierEvidence
        && cell.basis == nemro::box_v2::kBasisCaptureWindow;
}

// The subject's own source in the box (a default source for a chip or reference number out
// of range).
const SourceBox& sourceOf(const MeasurementBoxV2& box, const EvidenceBuilder::Subject& subject)
{
    switch (subject.kind)
    {
        case 0: return box.master;
        case 1: return box.chip(subject.chip);
        default: return box.reference(subject.ref).source;
    }
}

std::string formatFixed(double value, int decimals)
{
    char buffer[64];
    // snprintf returns the length the full text needs, not counting the terminator, so a result
    // below the buffer size means nothing was cut. A negative result is an encoding failure and
    // yields an empty string.
    const int written = std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
    if (written < 0)
        return {};
    if (static_cast<std::size_t>(written) < sizeof(buffer))
        return std::string(buffer, static_cast<std::size_t>(written));

    // A value too wide for the buffer (a huge magnitude): print it into a string of its size.
    std::vector<char> wide(static_cast<std::size_t>(written) + 1);
    // Example: 1e80 at one decimal needs 82 characters, so this second pass prints into an 83-byte
    // vector, and the terminator is left out of the returned string.
    std::snprintf(wide.data(), wide.size(), "%.*f", decimals, value);
    return std::string(wide.data(), static_cast<std::size_t>(written));
}

// Appended to every NOT_CALIBRATED reason built in makeEvidence, so each such refusal states that
// the value itself is still kept.
const char* const kVerdictNoneTail = " -- verdict NONE. The value WAS measured and is included.";
} // namespace

// The key used as the source of every refusal and measurement. Kinds other than 0, 1 and 2 give an
// empty key, while sourceOf and addSubject treat any such kind as a reference.
std::string subjectKeyFor(const EvidenceBuilder::Subject& subject)
{
    switch (subject.kind)
    {
        case 0: return "master";
        case 1: return "chip:" + std::to_string(subject.chip);
        case 2: return "ref:" + std::to_string(subject.ref);
        default: break;
    }
    return {};
}

void refuseMetric(EvidencePackage& package, const std::string& source, const std::string& metric,
                  const std::string& reason)
{
    // Every refusal is also recorded as a blocker for the metric before the refusal record is
    // appended.
    refuse(package.blockers, metric, reason);

    EvidencePackage::MetricRefusal refusal;
    refusal.source = source;
    refusal.metric = metric;
    refusal.reason = reason;
    // NOT_SUPPLIED carries no value: has_value is false and value is zeroed, so readers must check
    // has_value rather than the number.
    refusal.kind = EvidencePackage::NOT_SUPPLIED;
    refusal.has_value = false;
    refusal.value = 0.0;
    package.refusals.push_back(std::move(refusal));
}

void refuseUncalibrated(EvidencePackage& package, const std::string& source, const std::string& metric,
                        const std::string& reason, double value, const std::string& unit)
{
    refuse(package.blockers, metric, reason);

    // Decimals come from the product key table, looked up by the box metric key. A key that is not
    // in the table returns -1 and falls back to one decimal. Example: "decay_ms" gives 0, so 123.6
    // displays as "124".
    int decimals = productDisplayDecimals(metric.c_str());
    if (decimals < 0)
        decimals = 1;

    EvidencePackage::MetricRefusal refusal;
    refusal.source = source;
    refusal.metric = metric;
    refusal.reason = reason;
    refusal.kind = EvidencePackage::NOT_CALIBRATED;
    // Unlike NOT_SUPPLIED, this refusal keeps the measured value, its unit and a formatted display
    // string.
    refusal.has_value = true;
    refusal.value = value;
    refusal.unit = unit;
    refusal.display = formatFixed(value, decimals);
    package.refusals.push_back(std::move(refusal));
}

std::string attackProvenanceLabel(std::int32_t usable, std::int32_t floorLimited, std::uint64_t validityMask)
{
    // The checks run in this order, so earlier cases win, and negative counts mean the source
    // carried no attack counts. Example: 3 usable and 2 floor-limited events give
    // "mixed_usable_and_floor_limited" only when the ValidAttack bit is set. Without that bit the
    // label is "below_estimator_floor", even though usable events exist.
    if (usable < 0 || floorLimited < 0)
        return "not_carried";
    if (usable == 0 && floorLimited == 0)
        return "no_events_detected";
    if (usable == 0)
        return "all_events_floor_limited";
    if ((validityMask & static_cast<std::uint64_t>(nemro::measurement_v2::ValidAttack)) == 0)
        return "below_estimator_floor";
    if (floorLimited > 0)
        return "mixed_usable_and_floor_limited";
    return "usable_only";
}

void EvidenceBuilder::addSubject(EvidencePackage& package, const Subject& subject, bool supporting) const
{
    SubjectEvidence evidence;
    evidence.supporting = supporting;

    const SourceBox* source = nullptr;
    // Kind 0 is the master, 1 a chip and anything else a reference. Readiness for the master and
    // chips comes from the box, while a reference's readiness is derived below from its loaded and
    // measured flags.
    if (subject.kind == 0)
    {
        source = &box->master;
        evidence.key = "master";
        evidence.is_master = true;
        evidence.display_name = "Master";
        evidence.readiness = box->masteringReady();
    }
    else if (subject.kind == 1)
    {
        source = &box->chip(subject.chip);
        evidence.key = source->source_id;
        evidence.display_name = source->display_name;
        evidence.chip = subject.chip;
        evidence.readiness = box->stemReady(subject.chip);
    }
    else
    {
        const auto& reference = box->reference(subject.ref);
        source = &reference.source;
        evidence.key = source->source_id;
        // The reference's file name only: its folders would name the user.
        evidence.display_name = fileNameOnly(reference.file_path);
        const std::string n = std::to_string(subject.ref);
        // A reference number outside 1 to 3 is reported as not loaded. These blocker texts match
        // the ones collectScalars puts on each refused metric of the same reference.
        if (subject.ref < 1 || subject.ref > 3 || !reference.loaded)
            evidence.readiness.blockers.push_back("reference " + n + " is not loaded");
        else if (!reference.measured)
            evidence.readiness.blockers.push_back("reference " + n + " is loaded but not measured: "
                                                  + withoutFolders(source->unmeasured_reason, reference.file_path));
        // Ready means only that no blocker was added above.
        evidence.readiness.ready = evidence.readiness.blockers.empty();
    }

    evidence.provenance = source->provenance;
    evidence.confidence_reasons = SourceBox::confidenceReasonTokens(source->confidence_reason_mask);
    // The label and both raw counts are stored, so the counts stay visible even when the label is
    // "not_carried".
    evidence.attack_provenance =
        attackProvenanceLabel(source->attack_usable_count, source->attack_floor_limited_count, source->validity_mask);
    evidence.attack_events_usable = source->attack_usable_count;
    evidence.attack_events_floor_limited = source->attack_floor_limited_count;

    package.subjects.push_back(std::move(evidence));
}

void EvidenceBuilder::collectScalars(EvidencePackage& package, const Subject& subject,
                                     const EvidenceRequest& request) const
{
    const std::string sourceKey = subjectKeyFor(subject);

    // Each metric id yields at most one entry here: a measurement when the fact is usable,
    // otherwise a NOT_SUPPLIED refusal carrying the fact's blocker. Diagnostic metrics are skipped
    // entirely for non-chips or when diagnostics are not requested. For a usable metric,
    // makeEvidence may also add a NOT_CALIBRATED refusal alongside the measurement.
    for (int id = 0; id < nemro::box_v2::kMetricCount; ++id)
    {
        const auto metric = static_cast<Metric>(id);
        const bool diagnostic = isDiagnosticMetric(id);
        MeasurementBoxV2::Fact fact;

        if (diagnostic)
        {
            if (!request.include_diagnostics || subject.kind != 1)
                continue;

            fact = box->chipFact(subject.chip, metric);
            // When the chip's fact is unusable but the chip is gated in, a valid diagnostic-tier
            // capture-window cell is accepted instead. Its blocker is cleared so the metric
            // reports as a measurement.
            if (!fact.usable && box->chipGatedIn(subject.chip))
            {
                const auto& cell = box->chip(subject.chip).cell(metric);
                if (cell.present && cell.producer_valid != 0 && cell.tier == nemro::box_v2::kTierDiagnostic
                    && cell.basis == nemro::box_v2::kBasisCaptureWindow)
                {
                    fact.usable = true;
                    fact.value = cell.value;
                    fact.provenance = cell.provenance;
                    fact.blocker.clear();
                }
            }
        }
        else if (subject.kind == 0)
        {
            fact = box->masterFact(metric);
        }
        else if (subject.kind == 1)
        {
            fact = box->chipFact(subject.chip, metric);
        }
        else
        {
            const auto& reference = box->reference(subject.ref);
            const std::string n = std::to_string(subject.ref);
            // Only a loaded and measured reference numbered 1 to 3 is read. Otherwise an unusable
            // fact is built by hand, with metric, unit and source filled in so the refusal still
            // names them.
            if (subject.ref >= 1 && subject.ref <= 3 && reference.loaded && reference.measured)
            {
                fact = MeasurementBoxV2::makeFact(reference.source, metric, sourceKey);
            }
            else
            {
                fact.metric = metric;
                fact.unit = nemro::box_v2::metricRow(metric).unit;
                fact.source = sourceKey;
                if (subject.ref >= 1 && subject.ref <= 3 && reference.loaded)
                    fact.blocker = "reference " + n + " is loaded but not measured: "
                                 + withoutFolders(reference.source.unmeasured_reason, reference.file_path);
                else
                    fact.blocker = "reference " + n + " is not loaded";
            }
        }

        if (fact.usable)
            package.measurements.push_back(makeEvidence(fact, metric, subject, package.genre, diagnostic, package));
        else
            refuseMetric(package, sourceKey, nemro::box_v2::metricRow(metric).key, fact.blocker);
    }
}

MeasurementEvidence EvidenceBuilder::makeEvidence(const MeasurementBoxV2::Fact& fact, Metric metric,
                                                  const Subject& subject, const std::string& genre,
                                                  bool diagnosticOnly, EvidencePackage& package) const
{
    const auto& row = nemro::box_v2::metricRow(metric);
    const std::string metricKey(row.key);

    MeasurementEvidence evidence;
    evidence.metric_id = static_cast<std::int32_t>(metric);
    evidence.metric = metricKey;
    evidence.unit = fact.unit != nullptr ? fact.unit : "";
    evidence.value = fact.value;
    evidence.source = fact.source;
    evidence.provenance = fact.provenance;
    evidence.diagnostic_only = diagnosticOnly;

    // Basis and capture_final are read from the subject's own cell. For UNKNOWN_METRIC they keep
    // their defaults.
    if (row.id != nemro::box_v2::UNKNOWN_METRIC)
    {
        const auto& cell = sourceOf(*box, subject).cell(metric);
        evidence.basis = cell.basis;
        evidence.capture_final = captureFinal(cell);
    }

    // Diagnostic metrics stop here, with no tolerance lookup, no verdict and no refusal.
    if (diagnosticOnly)
        return evidence;

    const std::string sourceKey = subjectKeyFor(subject);
    const double value = static_cast<double>(fact.value);

    const char* productKey = productKeyFor(metric, subject.kind);
    // From here each branch either sets a verdict or files a NOT_CALIBRATED refusal, and the
    // measurement is returned in both cases. Example: attack_ms on the master has no product key,
    // so it is refused as having no calibrated tolerance key on master.
    if (productKey == nullptr)
    {
        refuseUncalibrated(package, sourceKey, metricKey,
                           std::string("no calibrated tolerance key exists for this metric on ")
                               + (subject.kind == 0 ? "master" : "this source") + kVerdictNoneTail,
                           value, evidence.unit);
        return evidence;
    }

    // A tolerance lookup needs both genre and stem type. When both are missing, the empty genre is
    // the one reported.
    if (genre.empty() || subject.stem_type.empty())
    {
        refuseUncalibrated(package, sourceKey, metricKey,
                           std::string("no calibrated range: ")
                               + (genre.empty() ? "no genre selected" : "stem type unresolved") + kVerdictNoneTail,
                           value, evidence.unit);
        return evidence;
    }

    const ToleranceKey key{ genre, subject.stem_type, productKey };
    evidence.tolerance = provider->lookup(key);

    // The range fields are meaningful only when calibrated is true, so they are read only in this
    // branch.
    if (evidence.tolerance.calibrated)
    {
        const int decimals = provider->displayDecimals(key);
        nemro::measurement_v2::RangeSpec range;
        range.lo = evidence.tolerance.lo;
        range.hi = evidence.tolerance.hi;
        range.valid = true;
        range.character_policy =
            static_cast<nemro::measurement_v2::CharacterPolicy>(evidence.tolerance.character_policy);

        // Classified against the calibrated range using the provider's display decimals for this
        // key. in_spec and out_of_spec both follow from the status, so a status other than
        // IN_SPEC, OUT_LOW or OUT_HIGH leaves both false.
        evidence.verdict = nemro::measurement_v2::VerdictEngine::classify(metricKey, value, true, range, decimals);
        evidence.has_verdict = true;
        evidence.in_spec = evidence.verdict.status == nemro::measurement_v2::VerdictStatus::IN_SPEC;
        evidence.out_of_spec = evidence.verdict.status == nemro::measurement_v2::VerdictStatus::OUT_LOW
                            || evidence.verdict.status == nemro::measurement_v2::VerdictStatus::OUT_HIGH;
        evidence.distance_to_range = evidence.verdict.distance_to_range;
        evidence.range_position = evidence.verdict.range_position;
        evidence.creative_opportunity = evidence.verdict.creative_opportunity;
        evidence.stop_pushing = evidence.verdict.stop_pushing;
    }
    else
    {
        refuseUncalibrated(package, sourceKey, metricKey,
                           "no calibrated range for genre '" + genre + "', stem type '" + subject.stem_type
                               + "', key '" + productKey + "'" + kVerdictNoneTail,
                           value, evidence.unit);
    }
    return evidence;
}

std::string EvidenceBuilder::resolveStemType(const Subject& subject, const EvidenceRequest& request) const
{
    // The master's stem type is always "master". A stem type given in the request overrides
    // resolution for chips and references alike.
    if (subject.kind == 0)
        return "master";
    if (!request.stem_type.empty())
        return request.stem_type;
    if (subject.kind == 1)
        return provider->resolveStemType(box->chip(subject.chip).display_name);
    // A reference has no name to resolve from, so the provider is asked with an empty string.
    return provider->resolveStemType(std::string());
}
} // namespace nemro::evidence

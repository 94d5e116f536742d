// Reads of a measurement box: every read either yields a usable value or a
// fixed sentence saying why the value may not be used.

#include "engine/evidence/MeasurementBoxV2.h"

namespace nemro::box_v2 {

namespace {

// Builds the source key written into facts, such as "chip:7"; selectSource in
// CanonicalSnapshot.cpp parses the same form.
std::string chipKey(int chip)
{
    return "chip:" + std::to_string(chip);
}

// The wording blocker sentences start with; chip 7 gives "chip 7".
std::string chipPrefix(int chip)
{
    return "chip " + std::to_string(chip);
}

bool isBookkeeping(int id)
{
    // This relies on the metric ids from SAMPLE_RATE to SPECTRAL_FRAMES being one contiguous range
    // of bookkeeping entries.
    return (id >= SAMPLE_RATE && id <= SPECTRAL_FRAMES) || id == LOW_CONFIDENCE;
}

// A cell counts only if it is present, asserted, evidence tier and taken over the capture window.
bool captureFinal(const ScalarCell& cell)
{
    return cell.present && cell.producer_valid == 1 && cell.tier == kTierEvidence
        && cell.basis == kBasisCaptureWindow;
}

// At least one non-bookkeeping cell must qualify, so a source carrying only sample rate and
// duration fails.
bool hasCaptureFinalMeasurement(const SourceBox& source)
{
    for (int id = 0; id < kMetricCount; ++id) {
        if (!isBookkeeping(id) && captureFinal(source.cells[static_cast<std::size_t>(id)]))
            return true;
    }
    return false;
}

// Tests the conditions in the same order as relationshipsBelong, so the sentence names the first
// one that failed. For example, generation 4 against a box at 5 gives "masking events were
// computed for capture generation 4, not 5".
std::string relationshipBlocker(const RelationshipBox& relationships, const CaptureIdentity& identity,
                                 bool ingested, const char* what)
{
    const std::string w(what);
    if (!ingested)
        return w + " were never ingested";
    if (!relationships.has_generation)
        return w + " carry no capture generation";
    if (!identity.has_generation)
        return "the box carries no capture generation";
    return w + " were computed for capture generation " + std::to_string(relationships.generation)
         + ", not " + std::to_string(identity.generation);
}

// All four must hold; a box or relationship set without a generation never matches.
bool relationshipsBelong(const RelationshipBox& relationships, const CaptureIdentity& identity, bool ingested)
{
    return ingested && relationships.has_generation && identity.has_generation
        && relationships.generation == identity.generation;
}

// Used only after the generation check passes and the masking event list is still empty, which the
// text separates from an assessed-but-harmless result.
const char* const kMaskingCaptureNotComparable =
    "NOT_COMPARABLE -- the masking engine ran for this capture but assessed no source pair. "
    "No (masker, target, band) cell reached the minimum co-active frame count, so there is no "
    "evidence for OR against masking. This is NOT a clean result and must never be reported as "
    "one. A capture in which masking WAS assessed and found nothing actionable carries "
    "SPECTRAL_OVERLAP events at severity 0; an empty list means nothing was compared. It happens "
    "when only one source ever sounded, when sources never overlapped in time for long enough, "
    "or when no spectral cell reached the engine at all.";

// The per-chip counterpart, used when the capture as a whole has masking events but none of them
// name this chip.
std::string maskingChipNotComparable(int chip)
{
    return "NOT_COMPARABLE for this chip -- masking WAS assessed for this capture, but no assessed "
           "(masker, target, band) cell involves chip "
         + std::to_string(chip)
         + ". This chip was never co-active with another source long enough to reach the engine's "
           "minimum frame count, so nothing was compared FOR IT. This is NOT a finding that this "
           "chip is clean, and it is NOT the capture-level refusal: other chips in this same capture "
           "WERE assessed. A chip that was compared and found harmless appears in SPECTRAL_OVERLAP "
           "entries at severity 0.";
}

} // namespace

bool MeasurementBoxV2::belongsToCapture(const SourceBox& source) const
{
    // A box without a generation claims no source; otherwise the source's run id must equal the
    // box generation.
    return identity.has_generation && source.has_analysis_run && source.analysis_run_id == identity.generation;
}

bool MeasurementBoxV2::chipGatedIn(int chip) const
{
    // The range check comes first, so chip 0 or 33 returns false without indexing chip_ingested.
    if (chip < 1 || chip > 32 || !chip_ingested[static_cast<std::size_t>(chip - 1)])
        return false;
    const SourceBox& c = chips[static_cast<std::size_t>(chip - 1)];
    return c.lease_fresh && belongsToCapture(c);
}

// The checks go in order and the first failure becomes the blocker, so only a present, asserted,
// non-diagnostic cell on the capture-window basis is usable. An instantaneous cell, for example,
// is blocked with its basis text.
MeasurementBoxV2::Fact MeasurementBoxV2::makeFact(const SourceBox& source, Metric metric,
                                                  const std::string& sourceKey)
{
    const MetricRow& row = metricRow(metric);
    Fact fact;
    fact.metric = metric;
    fact.unit = row.unit;
    fact.source = sourceKey;
    // An unknown metric is refused before any cell lookup.
    if (row.id == UNKNOWN_METRIC) {
        fact.blocker = std::string(row.key) + " is not carried by " + provenanceBlockerText(source.provenance);
        return fact;
    }
    const ScalarCell& cell = source.cell(metric);
    // The provenance is copied before the checks, so a blocked fact still says where its cell came
    // from.
    fact.provenance = cell.provenance;
    const std::string key(row.key);
    if (!cell.present) {
        fact.blocker = key + " is not carried by " + provenanceBlockerText(source.provenance);
    } else if (cell.producer_valid == 0) {
        fact.blocker = key + " was transported but the core did not assert it";
    } else if (cell.tier == kTierDiagnostic) {
        fact.blocker = key + " is diagnostic, not evidence -- it has no validity assertion of its own";
    } else if (cell.basis == kBasisCaptureWindow) {
        fact.usable = true;
        fact.value = cell.value;
    } else {
        fact.blocker = key + " is " + basisBlockerText(cell.basis) + ", not a statistic about this capture";
    }
    return fact;
}

MeasurementBoxV2::Fact MeasurementBoxV2::masterFact(Metric metric) const
{
    // An absent master is reported as never ingested; the generation check comes only after that.
    if (master.provenance == ABSENT) {
        Fact fact;
        fact.metric = metric;
        fact.unit = metricRow(metric).unit;
        fact.source = "master";
        fact.blocker = "no master measurement was ingested";
        return fact;
    }
    if (belongsToCapture(master))
        return makeFact(master, metric, "master");
    Fact fact;
    fact.metric = metric;
    fact.unit = metricRow(metric).unit;
    fact.source = "master";
    fact.blocker = "the master snapshot is not from capture generation " + std::to_string(identity.generation);
    return fact;
}

// Performs the same checks as chipGatedIn but reports which one failed: not in the box, stale
// lease, or generation mismatch.
MeasurementBoxV2::Fact MeasurementBoxV2::chipFact(int chipNumber, Metric metric) const
{
    const std::string key = chipKey(chipNumber);
    Fact fact;
    fact.metric = metric;
    fact.unit = metricRow(metric).unit;
    fact.source = key;
    if (chipNumber < 1 || chipNumber > 32 || !chip_ingested[static_cast<std::size_t>(chipNumber - 1)]) {
        fact.blocker = chipPrefix(chipNumber) + " is not in the box";
        return fact;
    }
    const SourceBox& c = chips[static_cast<std::size_t>(chipNumber - 1)];
    if (!c.lease_fresh) {
        fact.blocker = chipPrefix(chipNumber) + " lease is not fresh -- possible zombie slot";
        return fact;
    }
    if (belongsToCapture(c))
        return makeFact(c, metric, key);
    fact.blocker = chipPrefix(chipNumber) + " generation " + std::to_string(c.analysis_run_id)
                 + " does not match capture generation " + std::to_string(identity.generation);
    return fact;
}

// Gated on master_erb_generation, which is separate from the relationships generation used for
// masking and buildup.
MeasurementBoxV2::VectorFact<34> MeasurementBoxV2::masterErbFact() const
{
    const RelationshipBox& r = relationships;
    if (r.has_master_erb_generation && identity.has_generation && r.master_erb_generation == identity.generation)
        return makeVectorFact(r.master_erb, "master", "masterErbBandDb", "dB");
    VectorFact<34> fact;
    fact.unit = "dB";
    fact.name = "masterErbBandDb";
    fact.source = "master";
    if (!r.has_master_erb_generation) {
        fact.blocker = "the master ERB spectrum carries no capture generation";
    } else {
        // This branch is also reached when the spectrum has a generation but the box does not, and
        // then it quotes the box's generation number.
        fact.blocker = "the master ERB spectrum was measured for capture generation "
                     + std::to_string(r.master_erb_generation) + ", not " + std::to_string(identity.generation);
    }
    return fact;
}

namespace {

// The member pointer selects which vector to read, so the ERB and band-correlation reads share one
// set of chip checks.
template <std::size_t N>
MeasurementBoxV2::VectorFact<N> chipVectorFact(const MeasurementBoxV2& box, int chipNumber,
                                               const VectorCell<N> SourceBox::*member, const char* name,
                                               const char* unit)
{
    const std::string key = chipKey(chipNumber);
    MeasurementBoxV2::VectorFact<N> fact;
    fact.unit = unit;
    fact.name = name;
    fact.source = key;
    if (chipNumber < 1 || chipNumber > 32 || !box.chip_ingested[static_cast<std::size_t>(chipNumber - 1)]) {
        fact.blocker = chipPrefix(chipNumber) + " is not in the box";
        return fact;
    }
    const SourceBox& c = box.chips[static_cast<std::size_t>(chipNumber - 1)];
    if (!c.lease_fresh) {
        fact.blocker = chipPrefix(chipNumber) + " lease is not fresh";
        return fact;
    }
    if (box.belongsToCapture(c))
        return MeasurementBoxV2::makeVectorFact(c.*member, key, name, unit);
    fact.blocker = chipPrefix(chipNumber) + " generation " + std::to_string(c.analysis_run_id)
                 + " does not match capture generation " + std::to_string(box.identity.generation);
    return fact;
}

} // namespace

MeasurementBoxV2::VectorFact<34> MeasurementBoxV2::chipErbFact(int chipNumber) const
{
    return chipVectorFact(*this, chipNumber, &SourceBox::erb_band_db, "erbBandDb", "dB");
}

MeasurementBoxV2::VectorFact<4> MeasurementBoxV2::chipCorrelationFact(int chipNumber) const
{
    return chipVectorFact(*this, chipNumber, &SourceBox::band_correlation, "bandCorrelation", "-1..1");
}

// The calibration is copied before the checks, so a refused fact still carries it.
MeasurementBoxV2::MaskingFact MeasurementBoxV2::maskingFacts() const
{
    MaskingFact fact;
    fact.calibration = relationships.masking_calibration;
    if (!relationshipsBelong(relationships, identity, relationships.masking_present)) {
        fact.blocker = relationshipBlocker(relationships, identity, relationships.masking_present, "masking events");
        return fact;
    }
    if (relationships.masking_events.empty()) {
        fact.blocker = kMaskingCaptureNotComparable;
        return fact;
    }
    // The events are pointers into the box's own list, so the fact must not outlive the box or a
    // change to that list.
    fact.usable = true;
    fact.events.reserve(relationships.masking_events.size());
    for (const auto& e : relationships.masking_events)
        fact.events.push_back(&e);
    return fact;
}

// The capture-level refusal comes first. A chip that is not gated in is refused next, and a gated
// chip with no events gets the chip-level NOT_COMPARABLE text instead.
MeasurementBoxV2::MaskingFact MeasurementBoxV2::maskingFactsForChip(int chipNumber) const
{
    MaskingFact fact = maskingFacts();
    if (!fact.usable)
        return fact;
    if (chipGatedIn(chipNumber)) {
        fact.events = relationships.maskingForChip(chipNumber);
        if (fact.events.empty()) {
            fact.usable = false;
            fact.blocker = maskingChipNotComparable(chipNumber);
        }
        return fact;
    }
    fact.usable = false;
    // Clears the capture-wide event pointers copied in by maskingFacts, so a refused chip carries
    // none.
    fact.events.clear();
    fact.blocker = chipPrefix(chipNumber) + " is not gated in for evidence";
    return fact;
}

// Unlike masking, an empty event list still counts as usable here, provided the generation matches
// and the genre envelope was recorded.
MeasurementBoxV2::BuildupFact MeasurementBoxV2::buildupFacts() const
{
    BuildupFact fact;
    fact.calibration = relationships.buildup_calibration;
    fact.genre_upper_db = relationships.buildup_genre_upper_db;
    fact.genre_upper_present = relationships.buildup_genre_upper_present;
    if (!relationshipsBelong(relationships, identity, relationships.buildup_present)) {
        fact.blocker = relationshipBlocker(relationships, identity, relationships.buildup_present, "buildup events");
        return fact;
    }
    if (!relationships.buildup_genre_upper_present) {
        fact.blocker = "buildup events are present but the genre envelope they were measured against was not "
                       "recorded -- a verdict cannot quote its own boundary";
        return fact;
    }
    fact.usable = true;
    fact.events.reserve(relationships.buildup_events.size());
    for (const auto& e : relationships.buildup_events)
        fact.events.push_back(&e);
    return fact;
}

// The else-if chain gives at most one blocker: absent, wrong generation, or no capture-final
// measurement.
MeasurementBoxV2::Readiness MeasurementBoxV2::masteringReady() const
{
    Readiness r;
    if (master.provenance == ABSENT) {
        r.blockers.emplace_back("no master measurement was ingested");
    } else if (!belongsToCapture(master)) {
        r.blockers.push_back("the master snapshot is not from capture generation " + std::to_string(identity.generation));
    } else if (!hasCaptureFinalMeasurement(master)) {
        r.blockers.emplace_back("the master carries no capture-final MEASUREMENT (bookkeeping such as sample rate "
                                "does not count)");
    }
    r.ready = r.blockers.empty();
    return r;
}

// Only the not-in-box case returns early. The lease or generation problem and the missing
// capture-final measurement are checked separately, so a chip can collect two blockers.
MeasurementBoxV2::Readiness MeasurementBoxV2::stemReady(int chipNumber) const
{
    Readiness r;
    if (chipNumber < 1 || chipNumber > 32 || !chip_ingested[static_cast<std::size_t>(chipNumber - 1)]) {
        r.blockers.push_back(chipPrefix(chipNumber) + " is not in the box");
        return r;
    }
    const SourceBox& c = chips[static_cast<std::size_t>(chipNumber - 1)];
    if (!c.lease_fresh)
        r.blockers.push_back(chipPrefix(chipNumber) + " lease is not fresh");
    else if (!belongsToCapture(c))
        r.blockers.push_back(chipPrefix(chipNumber) + " is not gated in for evidence");
    if (!hasCaptureFinalMeasurement(c)) {
        r.blockers.push_back(chipPrefix(chipNumber)
                             + " carries no capture-final MEASUREMENT (bookkeeping such as sample rate does not "
                               "count); its generation is "
                             + std::to_string(c.analysis_run_id) + " against a capture generation of "
                             + std::to_string(identity.generation));
    }
    r.ready = r.blockers.empty();
    return r;
}

std::vector<int> MeasurementBoxV2::activeChips() const
{
    std::vector<int> out;
    // Chip numbers are listed in ascending order, from 1 to 32.
    for (int n = 1; n <= 32; ++n) {
        if (chip_ingested[static_cast<std::size_t>(n - 1)])
            out.push_back(n);
    }
    return out;
}

// Counts what a source carries. Every present cell adds to present_count, while the asserted,
// evidence and diagnostic counts split it further.
MeasurementBoxV2::SourceReport MeasurementBoxV2::reportFor(const SourceBox& source, unsigned generation,
                                                           bool boxHasGeneration)
{
    SourceReport rep;
    rep.source_id = source.source_id.empty() ? std::string("(unnamed)") : source.source_id;
    rep.provenance = source.provenance;
    rep.offline_source = source.offline_source;
    rep.wire_schema_version = source.wire_schema_version;

    for (int id = 0; id < kMetricCount; ++id) {
        const ScalarCell& cell = source.cells[static_cast<std::size_t>(id)];
        if (!cell.present) {
            rep.absent_metrics.push_back(static_cast<Metric>(id));
            continue;
        }
        ++rep.present_count;
        if (cell.producer_valid == 0) {
            ++rep.unasserted_count;
            continue;
        }
        if (cell.tier == kTierEvidence) {
            ++rep.valid_evidence_count;
            if (cell.basis == kBasisCaptureWindow)
                ++rep.capture_final_count;
        } else if (cell.tier == kTierDiagnostic) {
            ++rep.diagnostic_count;
        }
    }
    rep.absent_count = static_cast<std::int32_t>(rep.absent_metrics.size());

    rep.erb_present = source.erb_band_db.present;
    bool anyNonZero = false;
    for (float v : source.signal_fingerprint.values) {
        if (v != 0.0f) {
            anyNonZero = true;
            break;
        }
    }
    // A fingerprint of all zeros counts as unusable even when it is present and asserted.
    rep.fingerprint_usable = source.signal_fingerprint.present && source.signal_fingerprint.producer_valid && anyNonZero;

    // The generation check is skipped, and counts as consistent, when the box has no generation or
    // the source is offline. A source without a run id is unchecked but consistent.
    if (!boxHasGeneration || source.offline_source) {
        rep.generation_checked = false;
        rep.generation_consistent = true;
    } else {
        rep.generation_checked = source.has_analysis_run;
        rep.generation_consistent = !rep.generation_checked || source.analysis_run_id == generation;
    }

    // Per category, total counts every metric in it, including absent ones, so total minus present
    // gives the missing count.
    for (int c = 0; c < kCategoryCount; ++c) {
        CategoryCount& cc = rep.categories[static_cast<std::size_t>(c)];
        cc.category = static_cast<std::uint8_t>(c);
        for (Metric m : metricsInCategory(static_cast<Cat>(c))) {
            const ScalarCell& cell = source.cell(m);
            ++cc.total;
            if (!cell.present)
                continue;
            ++cc.present;
            if (cell.producer_valid != 0 && cell.tier == kTierEvidence) {
                ++cc.valid_evidence;
                if (cell.basis == kBasisCaptureWindow)
                    ++cc.capture_final;
            }
        }
    }
    return rep;
}

} // namespace nemro::box_v2

/*
 * Turns a sealed evidence package and its request routing into one JSON text, or into a single
 * refusal sentence when the package is unsealed, has no subjects, or asks to compare without a
 * requested reference. serialize calls the section writers below in a fixed order, and each one
 * appends to the shared buffer of a Json builder. Non-finite numbers never appear as numbers: they
 * are printed as null or the key is left out. Each traced measurement that is printed also sends a
 * PAYLOAD hop to the chain-trace ring, carrying the same display text and decimals. The closing
 * counts section reports what was actually written.
 */
#include "engine/product/EvidenceWire.h"

#include "engine/evidence/MeasurementBoxV2.h"
#include "engine/evidence/ToleranceProvider.h"
#include "engine/product/ByteClass.h"
#include "engine/product/chain/ChainTrace.h"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace nemro::wire
{
namespace
{
using namespace nemro::evidence;
namespace mv2 = nemro::measurement_v2;

// NaN fails every comparison and an infinity exceeds DBL_MAX, so both return false. Every finite
// double, subnormals included, returns true.
bool finite(double value) noexcept
{
    return std::fabs(value) <= DBL_MAX;
}

// %.17g prints enough significant digits to bring back the same double, so JSON numbers keep full
// precision. For example, 0.1 prints as "0.10000000000000001".
std::string full(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.17g", value);
    return buffer;
}

// The decimals are clamped to 0..12 before formatting, so -1 prints as a whole number. For
// example, value 3.14159 with decimals 2 gives "3.14".
std::string display(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*f", std::clamp(decimals, 0, 12), value);
    return buffer;
}

// The document buffer, and whether the current level already holds a member or item.
class Json
{
public:
    // The document text so far. serialize moves it out when the root object is closed.
    std::string out;

    void str(const char* key, const std::string& text)
    {
        name(key);
        quoted(text);
    }
    // A null text is written as an empty JSON string, not as null.
    void str(const char* key, const char* text) { str(key, std::string(text != nullptr ? text : "")); }
    void integer(const char* key, std::int64_t value)
    {
        name(key);
        out += std::to_string(value);
    }
    void boolean(const char* key, bool value)
    {
        name(key);
        out += value ? "true" : "false";
    }
    void null(const char* key)
    {
        name(key);
        out += "null";
    }
    // The value printed full, or null when it is not finite.
    void number(const char* key, double value)
    {
        name(key);
        // The key is always written. Only the value changes, becoming the literal null when the
        // number is not finite.
        out += finite(value) ? full(value) : std::string("null");
    }
    // The value printed full, left out when it is not finite.
    void numberIfFinite(const char* key, double value)
    {
        // Unlike number(), a non-finite value drops the whole member, so a reader must treat an
        // absent key as "not finite".
        if (finite(value))
            number(key, value);
    }

    // The *Item writers emit bare array elements with no key. They share the comma state with
    // keyed members.
    void intItem(std::int64_t value)
    {
        separate();
        out += std::to_string(value);
    }
    void strItem(const std::string& text)
    {
        separate();
        quoted(text);
    }
    void boolItem(bool value)
    {
        separate();
        out += value ? "true" : "false";
    }
    void numberItem(double value)
    {
        separate();
        out += finite(value) ? full(value) : std::string("null");
    }

    void openObject()
    {
        // The flag is reset so the first member inside the new object gets no leading comma.
        out += '{';
        written = false;
    }
    void openObject(const char* key)
    {
        name(key);
        openObject();
    }
    // Opens an object as an array element. The caller must add its members and call closeObject.
    void openObjectItem()
    {
        separate();
        openObject();
    }
    void closeObject()
    {
        out += '}';
        // Setting the flag on close makes the next sibling at the enclosing level get a comma.
        written = true;
    }
    void openArray(const char* key)
    {
        name(key);
        out += '[';
        written = false;
    }
    void closeArray()
    {
        out += ']';
        written = true;
    }

private:
    // A single flag shared by all nesting levels rather than a stack. This works because opening
    // clears it and closing sets it. For example, {"a":1,"b":{},"c":2}: "a" gets no comma, "b"
    // gets one, the inner object starts clean, and after its '}' the flag is true, so "c" gets
    // one.
    bool written = false;

    void separate()
    {
        if (written)
            out += ',';
        written = true;
    }
    // The key is appended as given, without escaping. Every call in this file passes a plain
    // literal.
    void name(const char* key)
    {
        separate();
        out += '"';
        out += key;
        out += "\":";
    }
    void quoted(const std::string& text)
    {
        out += '"';
        // Strings go through EvidenceWireV1::escape, so quotes, backslashes and control bytes
        // cannot break the document.
        out += EvidenceWireV1::escape(text);
        out += '"';
    }
};

// 0 and any unknown value map to STEM. Context 2 (MASTERING) is also the value that
// writeMasteringReadiness tests for.
const char* contextName(std::uint8_t context)
{
    switch (context)
    {
        case 1: return "FULL_MIX";
        case 2: return "MASTERING";
        case 3: return "SPECTRUM";
        default: return "STEM";
    }
}

// Intent 3 (COMPARE_REFERENCE) is the value serialize refuses when no reference was requested.
const char* intentName(std::uint8_t intent)
{
    switch (intent)
    {
        case 1: return "FOLLOW_UP";
        case 2: return "REANALYSIS";
        case 3: return "COMPARE_REFERENCE";
        default: return "ANALYZE";
    }
}

// Only 0 and 2 have their own names. 1 and every unknown value print as INTERMEDIATE.
const char* skillName(std::uint8_t skill)
{
    switch (skill)
    {
        case 0: return "BEGINNER";
        case 2: return "EXPERT";
        default: return "INTERMEDIATE";
    }
}

const char* basisName(std::uint8_t basis)
{
    switch (basis)
    {
        case 1: return "INSTANTANEOUS";
        case 2: return "CAPTURE_WINDOW";
        default: return "UNKNOWN";
    }
}

// Rung 1 (EXACT) is the only rung writeMeasurement treats as not borrowed.
const char* rungName(std::uint8_t rung)
{
    switch (rung)
    {
        case 1: return "EXACT";
        case 2: return "NEIGHBOUR";
        case 3: return "FAMILY";
        case 4: return "DEFAULT_GENRE";
        default: return "NONE";
    }
}

// 0 and any unknown policy print as ENVELOPE_ONLY.
const char* policyName(std::uint8_t policy)
{
    switch (policy)
    {
        case 1: return "TOWARD_HIGH";
        case 2: return "TOWARD_LOW";
        default: return "ENVELOPE_ONLY";
    }
}

// The status of a verdict as the request states it: no verdict value counts as not calibrated.
const char* statusName(const mv2::MetricVerdict& verdict)
{
    switch (verdict.status)
    {
        case mv2::VerdictStatus::NOT_CALIBRATED: return "NOT_CALIBRATED";
        case mv2::VerdictStatus::IN_SPEC: return "IN_SPEC";
        // OUT_LOW, OUT_HIGH and any other status all collapse to OUT_OF_SPEC here. directionName
        // keeps the low/high distinction.
        default: return "OUT_OF_SPEC";
    }
}

// All three conditions are needed. For example, a calibrated tolerance with no verdict, or a
// verdict whose measured flag is false, still prints NOT_CALIBRATED.
const char* technicalStatus(const MeasurementEvidence& e)
{
    return e.tolerance.calibrated && e.has_verdict && e.verdict.measured ? statusName(e.verdict) : "NOT_CALIBRATED";
}

// Only the two out-of-range statuses carry a direction. IN_SPEC and NOT_CALIBRATED give NONE.
const char* directionName(mv2::VerdictStatus status)
{
    switch (status)
    {
        case mv2::VerdictStatus::OUT_LOW: return "OUT_LOW";
        case mv2::VerdictStatus::OUT_HIGH: return "OUT_HIGH";
        default: return "NONE";
    }
}

const char* zoneName(mv2::VerdictZone zone)
{
    switch (zone)
    {
        case mv2::VerdictZone::LOWER_EDGE: return "LOWER_EDGE";
        case mv2::VerdictZone::CONSERVATIVE: return "CONSERVATIVE";
        case mv2::VerdictZone::CENTER: return "CENTER";
        case mv2::VerdictZone::CHARACTER: return "CHARACTER";
        case mv2::VerdictZone::UPPER_EDGE: return "UPPER_EDGE";
        default: return "NONE";
    }
}

// Condition codes 1..6 of a vector lane. 0 and unknown codes print NONE.
const char* conditionName(std::uint8_t condition)
{
    switch (condition)
    {
        case 1: return "HEALTHY";
        case 2: return "BUILDUP";
        case 3: return "EXCESSIVE";
        case 4: return "HARSH";
        case 5: return "THIN";
        case 6: return "WEAK";
        default: return "NONE";
    }
}

// A coarse status (UNCHANGED, CHANGED or UNRELIABLE) paired with the finer class it came from.
struct ChangeNames
{
    const char* status;
    const char* detail;
};

ChangeNames changeNames(mv2::ChangeClass change)
{
    switch (change)
    {
        case mv2::ChangeClass::UNCHANGED: return { "UNCHANGED", "UNCHANGED" };
        case mv2::ChangeClass::CHANGED_IN_SPEC: return { "CHANGED", "CHANGED_IN_SPEC" };
        case mv2::ChangeClass::IMPROVED_STILL_OUT: return { "CHANGED", "IMPROVED_STILL_OUT" };
        case mv2::ChangeClass::RESOLVED: return { "CHANGED", "RESOLVED" };
        case mv2::ChangeClass::DEGRADED: return { "CHANGED", "DEGRADED" };
        case mv2::ChangeClass::OVERSHOT: return { "CHANGED", "OVERSHOT" };
        // Any class not listed above is reported as not comparable instead of being guessed as a
        // change.
        default: return { "UNRELIABLE", "NOT_COMPARABLE" };
    }
}

// The convention keys that do not apply to a stem type, by its name lower-cased (A-Z only).
const std::vector<std::string>& skippedPrefixes(const std::string& stemType)
{
    // Stem types missing from the table get this empty list, so none of their convention keys are
    // skipped.
    static const std::vector<std::string> none;
    static const std::vector<std::string> drums = { "mod_", "microdetune_", "tune_" };
    static const std::vector<std::string> bass = { "mod_", "microdetune_", "tune_", "gate_" };
    static const std::vector<std::string> pad = { "tune_", "gate_", "mbcomp_" };
    static const std::vector<std::string> vocal = { "gate_" };
    static const std::vector<std::string> tuneGate = { "tune_", "gate_" };
    static const std::vector<std::string> acoustic = { "tune_", "gate_", "microdetune_" };
    static const std::vector<std::string> harp = { "tune_", "gate_", "microdetune_", "mod_" };
    struct Row
    {
        const char* type;
        const std::vector<std::string>* prefixes;
    };
    static const Row rows[] = {
        { "kick", &drums },          { "snare", &drums },          { "hihat", &drums },
        { "percussion", &drums },    { "bass", &bass },            { "sub_bass", &bass },
        { "pad", &pad },             { "lead_vocal", &vocal },     { "backing_vocal", &vocal },
        { "lead_synth", &tuneGate }, { "piano", &acoustic },       { "electric_guitar", &acoustic },
        { "acoustic_guitar", &acoustic }, { "organ", &acoustic },  { "strings", &acoustic },
        { "brass", &acoustic },      { "woodwinds", &acoustic },   { "mallets", &acoustic },
        { "choir", &acoustic },      { "harp", &harp },            { "fx", &tuneGate },
    };
    // Lower-casing uses the byte classes, so only A-Z change and UTF-8 bytes stay as they are. For
    // example, "Sub_Bass" matches the "sub_bass" row.
    std::string lower = stemType;
    for (char& c : lower)
        c = nemro::product::bytes::toLower(c);
    // A linear scan over the rows that returns the first exact match.
    for (const Row& row : rows)
        if (lower == row.type)
            return *row.prefixes;
    return none;
}

// A convention range is only printed when min, max and typical are all finite.
template <typename Entry>
bool allFinite(const Entry& e)
{
    return finite(e.min) && finite(e.max) && finite(e.typical);
}

// Opens an array element object and leaves it open, so the caller can add a "unit" member. The
// caller must then call closeObject.
template <typename Entry>
void writeRange(Json& json, const char* keyName, const std::string& key, const Entry& e)
{
    json.openObjectItem();
    json.str(keyName, key);
    json.number("min", e.min);
    json.number("max", e.max);
    json.number("typical", e.typical);
}

void writeSubject(Json& json, const SubjectEvidence& s)
{
    json.openObjectItem();
    json.str("key", s.key);
    json.str("provenance", nemro::box_v2::provenanceBlockerText(s.provenance));
    json.str("display_name", s.display_name);
    json.integer("chip", s.chip);
    json.boolean("is_master", s.is_master);
    json.boolean("supporting", s.supporting);
    json.boolean("ready", s.readiness.ready);
    json.openArray("blockers");
    for (const auto& b : s.readiness.blockers)
        json.strItem(b);
    json.closeArray();
    json.openArray("confidence_reasons");
    for (const auto& r : s.confidence_reasons)
        json.strItem(r);
    json.closeArray();
    json.str("attack_provenance", s.attack_provenance);
    json.integer("attack_events_usable", s.attack_events_usable);
    json.integer("attack_events_floor_limited", s.attack_events_floor_limited);

    // The conventions block is only written when the profile has values. If every value is later
    // skipped, an empty "values" array is still written.
    const conv::Profile& p = s.production_conventions;
    if (!p.values.empty())
    {
        json.openObject("production_conventions");
        json.str("genre", p.genre);
        json.str("stem_type", p.stem_type);
        if (!p.donor_stem_type.empty())
            json.str("donor_stem_type", p.donor_stem_type);
        json.str("category", "ADVISORY_PROCESS_CONVENTION");
        json.str("provenance", "NEMRO_CALIBRATED_CONVENTION");
        json.str("_rule", "NEMRO-owned settings for THIS subject's own stem type. Never a verdict input: measure, "
                          "judge, decide an intervention is justified, THEN retrieve these.");
        json.openArray("values");
        // Prefixes are chosen by the profile's own stem_type, not by donor_stem_type.
        const auto& skip = skippedPrefixes(p.stem_type);
        for (const conv::Value& v : p.values)
        {
            // A value is dropped when applicability::skipped matches its key against the stem's
            // prefixes, or when any of its bounds is not finite.
            if (applicability::skipped(v.key, skip) || !allFinite(v))
                continue;
            writeRange(json, "key", v.key, v);
            if (!v.unit.empty())
                json.str("unit", v.unit);
            json.closeObject();
        }
        json.closeArray();
        json.closeObject();
    }
    // Closes the subject object opened by openObjectItem at the top.
    json.closeObject();
}

void writeMixingRules(Json& json, const conv::MixingRules& m)
{
    json.openObject("mixing_rules");
    json.str("genre", m.genre);
    json.str("category", "ADVISORY_RELATIONAL_CONVENTION");
    json.str("provenance", "NEMRO_RELATIONAL_CONVENTION");
    json.str("_rule", "How stems relate in this genre. Relational evidence decides WHICH source moves; these "
                      "supply the settings once that decision is made.");
    json.openArray("relations");
    for (const conv::Relation& r : m.relations)
    {
        if (!allFinite(r))
            continue;
        writeRange(json, "key", r.key, r);
        if (!r.unit.empty())
            json.str("unit", r.unit);
        json.closeObject();
    }
    json.closeArray();
    json.openArray("stem_hierarchy_db");
    for (const conv::HierarchyEntry& h : m.stem_hierarchy_db)
    {
        if (!allFinite(h))
            continue;
        writeRange(json, "stem_type", h.stem_type, h);
        json.closeObject();
    }
    json.closeArray();
    // One unit covers every stem_hierarchy_db entry, so it is written once after the array.
    if (!m.stem_hierarchy_unit.empty())
        json.str("stem_hierarchy_unit", m.stem_hierarchy_unit);
    json.closeObject();
}

// The PAYLOAD hop of one printed measurement (only while the ring is armed).
void recordPayload(const EvidencePackage& p, const MeasurementEvidence& e, const std::string& printed,
                   std::int32_t decimals)
{
    auto& ring = chain::ring();
    // Both checks come before any record is built, so a disarmed ring or an untraced metric costs
    // nothing further.
    if (!ring.isEnabled() || !chain::isTracedMetric(e.metric.c_str()))
        return;
    chain::TraceRecord record;
    record.hop = chain::PAYLOAD;
    record.generation = p.capture_generation;
    record.identity = p.capture_id;
    chain::copyField(record.subject, chain::kSubjectSize, e.source.c_str());
    chain::copyField(record.metric, chain::kMetricSize, e.metric.c_str());
    chain::copyField(record.unit, chain::kUnitSize, e.unit.c_str());
    record.value = static_cast<double>(e.value);
    record.sequence = 0;
    chain::copyField(record.text, chain::kTextSize, printed.c_str());
    record.decimals = decimals;
    chain::observeRecord(record);
}

// Step 5: one measurement; false when its value is not finite (then `note` holds its blocker).
bool writeMeasurement(Json& json, const EvidencePackage& p, const MeasurementEvidence& e, std::string& note)
{
    json.openObjectItem();
    json.str("metric", e.metric);
    json.str("unit", e.unit);
    // A non-finite value still gets an array entry, with a null value and reportable false. It is
    // not counted as written, and its note becomes a blocker.
    if (!finite(e.value))
    {
        json.null("value");
        json.str("source", e.source);
        json.boolean("reportable", false);
        json.str("technical_status", "NOT_CALIBRATED");
        json.closeObject();
        note = e.metric + " (" + e.source
             + "): the measured value is not a finite number, so it travels as null rather than as a substituted "
               "value.";
        return false;
    }
    // Without a verdict the wire uses 1 decimal. For example, -14.237 is displayed as "-14.2" and
    // decimals_from says "wire_default".
    const std::int32_t decimals = e.has_verdict ? e.verdict.decimals : 1;
    const std::string printed = display(e.value, decimals);
    json.number("value", e.value);
    json.str("display", printed);
    json.integer("decimals", decimals);
    json.str("decimals_from", e.has_verdict ? "verdict" : "wire_default");
    json.str("source", e.source);
    json.str("provenance", nemro::box_v2::provenanceBlockerText(e.provenance));
    json.str("basis", basisName(e.basis));
    json.boolean("capture_final", e.capture_final);
    json.boolean("diagnostic_only", e.diagnostic_only);
    // A measurement is only reportable when it is final for the capture and not marked
    // diagnostic-only.
    json.boolean("reportable", e.capture_final && !e.diagnostic_only);

    const ToleranceRange& t = e.tolerance;
    json.openObject("tolerance");
    json.boolean("calibrated", t.calibrated);
    // lo, hi and ideal are only written for a calibrated tolerance. An uncalibrated one carries
    // only its rung, donor, guardrail and confidence.
    if (t.calibrated)
    {
        json.number("lo", t.lo);
        json.number("hi", t.hi);
        json.number("ideal", t.ideal);
    }
    json.str("rung", rungName(t.rung));
    json.str("donor", t.donor);
    json.str("donor_display", t.donor_display);
    json.str("guardrail", t.guardrail);
    json.number("confidence", t.confidence);
    // Borrowed means the range is calibrated but came from a rung other than EXACT. For example, a
    // rung 3 (FAMILY) range prints borrowed true.
    json.boolean("borrowed", t.calibrated && t.rung != 1);
    json.str("character_policy", policyName(t.character_policy));
    json.boolean("is_envelope_not_target", true);
    json.closeObject();

    json.str("technical_status", technicalStatus(e));
    // Direction and zone are read from e.verdict whether or not has_verdict is set.
    json.str("direction", directionName(e.verdict.status));
    json.str("zone", zoneName(e.verdict.zone));
    json.numberIfFinite("distance_to_range", e.distance_to_range);
    json.numberIfFinite("range_position", e.range_position);
    json.numberIfFinite("displayed_value", e.verdict.value);
    json.boolean("creative_opportunity", e.creative_opportunity);
    json.boolean("stop_pushing", e.stop_pushing);
    json.closeObject();

    // Only finite values reach this point, so a PAYLOAD hop is never recorded for a null value.
    recordPayload(p, e, printed, decimals);
    return true;
}

void writeVector(Json& json, const VectorEvidence& x)
{
    json.openObjectItem();
    json.str("label", x.label);
    json.str("unit", x.unit);
    json.str("source", x.source);
    json.str("provenance", nemro::box_v2::provenanceBlockerText(x.provenance));
    json.str("basis", basisName(x.basis));
    if (!x.normalization.empty())
        json.str("normalization", x.normalization);
    json.openArray("values");
    // Non-finite band values become null elements, so each position still lines up with its lane.
    for (float v : x.values)
        json.numberItem(v);
    json.closeArray();
    json.openArray("lane_judged");
    for (std::uint8_t judged : x.lane_judged)
        json.boolItem(judged != 0);
    json.closeArray();
    // lane_condition and lane_relative_db are written together, only when lane_condition is
    // non-empty.
    if (!x.lane_condition.empty())
    {
        json.openArray("lane_condition");
        for (std::uint8_t c : x.lane_condition)
            json.strItem(conditionName(c));
        json.closeArray();
        json.openArray("lane_relative_db");
        for (double d : x.lane_relative_db)
            json.numberItem(d);
        json.closeArray();
    }
    if (!x.lane_status.empty())
    {
        json.openArray("lane_status");
        for (std::size_t i = 0; i < x.lane_status.size(); ++i)
        {
            // A lane prints its own status only when its judged byte exists and is nonzero and its
            // verdict was measured. For example, with 3 statuses and 2 judged bytes, the third
            // lane prints NOT_CALIBRATED.
            const bool judged = i < x.lane_judged.size() && x.lane_judged[i] != 0 && x.lane_status[i].measured;
            json.strItem(judged ? statusName(x.lane_status[i]) : "NOT_CALIBRATED");
        }
        json.closeArray();
    }
    if (!x.lane_tolerance.empty())
    {
        json.openArray("lane_tolerance");
        for (const ToleranceRange& t : x.lane_tolerance)
        {
            json.openObjectItem();
            json.boolean("calibrated", t.calibrated);
            if (t.calibrated)
            {
                json.numberIfFinite("lo", t.lo);
                json.numberIfFinite("hi", t.hi);
            }
            json.str("rung", rungName(t.rung));
            json.closeObject();
        }
        json.closeArray();
    }
    json.closeObject();
}

// The masking flag picks which field set is written. State, band edges and confidence are common
// to both kinds.
void writeRelationship(Json& json, const RelationshipEvidence& r, bool masking)
{
    json.openObjectItem();
    json.str("state", r.state);
    json.numberIfFinite("band_start_hz", r.band_start_hz);
    json.numberIfFinite("band_end_hz", r.band_end_hz);
    if (masking)
    {
        json.integer("masker_chip", r.masker_chip);
        json.integer("target_chip", r.target_chip);
        json.numberIfFinite("target_excitation_db", r.target_excitation_db);
        json.numberIfFinite("masking_threshold_db", r.masking_threshold_db);
        json.numberIfFinite("audibility_margin_db", r.audibility_margin_db);
        json.numberIfFinite("target_active_fraction", r.target_active_fraction);
        json.numberIfFinite("masked_fraction", r.masked_fraction);
        json.numberIfFinite("required_reduction_db", r.required_reduction_db);
        json.numberIfFinite("unfixable_fraction", r.unfixable_fraction);
        json.boolean("single_source_fix_possible", r.single_source_fix_possible);
        json.integer("severity", r.severity);
    }
    else
    {
        json.numberIfFinite("measured_level_db", r.measured_level_db);
        json.numberIfFinite("genre_upper_db", r.genre_upper_db);
        json.numberIfFinite("excess_db", r.excess_db);
        json.numberIfFinite("median_excess_db", r.median_excess_db);
        json.numberIfFinite("peak_excess_db", r.peak_excess_db);
        json.numberIfFinite("active_fraction", r.active_fraction);
        json.numberIfFinite("excess_fraction", r.excess_fraction);
        json.boolean("broad_band", r.broad_band);
        json.boolean("transient_dominated", r.transient_dominated);
        json.numberIfFinite("coexist_fraction", r.coexist_fraction);
        json.openArray("contributor_chips");
        for (std::int32_t c : r.contributor_chips)
            json.intItem(c);
        json.closeArray();
        json.openArray("contributor_overlap");
        for (float o : r.contributor_overlap)
            json.numberItem(o);
        json.closeArray();
    }
    json.numberIfFinite("confidence", r.confidence);
    json.closeObject();
}

// Returns the number of vectors written.
int writeReference(Json& json, const ReferenceEvidence& f)
{
    json.openObjectItem();
    json.integer("ref", f.ref);
    json.str("file", f.file);
    json.boolean("measured", f.measured);
    if (!f.measured)
        json.str("unmeasured_reason", f.unmeasured_reason);
    json.openArray("measurements");
    for (const MeasurementEvidence& e : f.measurements)
    {
        // Unlike the main measurement list, a reference's non-finite values are dropped silently,
        // with no null entry and no note.
        if (!finite(e.value))
            continue;
        const std::int32_t decimals = e.has_verdict ? e.verdict.decimals : 1;
        json.openObjectItem();
        json.str("metric", e.metric);
        json.str("unit", e.unit);
        json.number("value", e.value);
        json.str("display", display(e.value, decimals));
        json.integer("decimals", decimals);
        json.str("technical_status", technicalStatus(e));
        json.closeObject();
    }
    json.closeArray();
    json.openArray("vectors");
    for (const VectorEvidence& x : f.vectors)
        writeVector(json, x);
    json.closeArray();
    json.closeObject();
    return static_cast<int>(f.vectors.size());
}

void writeReanalysis(Json& json, const EvidencePackage& p)
{
    json.openObject("reanalysis");
    json.boolean("requested", p.reanalysis_requested);
    json.boolean("comparable", p.reanalysis_comparable);
    json.str("reason", p.reanalysis_reason);
    json.numberIfFinite("fingerprint_distance", p.fingerprint_distance);
    json.boolean("same_source", p.same_source);
    json.boolean("same_section", p.same_section);
    json.boolean("audio_changed", p.audio_changed);
    // A fixed true that tells the reader a metric's movement does not say what caused it.
    json.boolean("movement_is_not_attribution", true);
    json.openArray("changes");
    for (const mv2::MetricChange& c : p.changes)
    {
        const ChangeNames names = changeNames(c.change);
        json.openObjectItem();
        json.str("metric", c.metric);
        json.str("change_status", names.status);
        json.str("detail", names.detail);
        json.numberIfFinite("delta", c.delta);
        json.closeObject();
    }
    json.closeArray();
    json.closeObject();
}

// Readiness is only assessed for context 2 (MASTERING). Every other context prints NOT_ASSESSED
// with all counts 0.
void writeMasteringReadiness(Json& json, const EvidencePackage& p)
{
    int calibrated = 0, outOfSpec = 0, creative = 0;
    if (p.context == 2)
    {
        for (const MeasurementEvidence& e : p.measurements)
        {
            // Only master measurements with a verdict that are not diagnostic-only can count.
            // Their verdict must also be measured and calibrated.
            if (e.source != "master" || !e.has_verdict || e.diagnostic_only)
                continue;
            const mv2::MetricVerdict& v = e.verdict;
            if (!v.measured || v.status == mv2::VerdictStatus::NOT_CALIBRATED)
                continue;
            ++calibrated;
            if (v.status == mv2::VerdictStatus::OUT_LOW || v.status == mv2::VerdictStatus::OUT_HIGH)
                ++outOfSpec;
            if (v.creative_opportunity)
                ++creative;
        }
    }
    const bool assessed = calibrated > 0;
    // An out-of-spec metric outranks a creative opportunity. For example, 5 calibrated, 0 out of
    // spec and 2 creative gives TECHNICALLY_READY_AESTHETIC_REMAINS, while any out-of-spec metric
    // gives NOT_READY.
    const char* readiness = !assessed       ? "NOT_ASSESSED"
                          : outOfSpec > 0   ? "NOT_READY"
                          : creative > 0    ? "TECHNICALLY_READY_AESTHETIC_REMAINS"
                                            : "READY";
    json.openObject("mastering_readiness");
    json.boolean("assessed", assessed);
    json.str("readiness", readiness);
    json.integer("calibrated_metrics", calibrated);
    json.integer("out_of_spec", outOfSpec);
    json.integer("creative_opportunities", creative);
    json.closeObject();
}

void writeRefusal(Json& json, const EvidencePackage::MetricRefusal& q)
{
    json.openObjectItem();
    json.str("source", q.source);
    json.str("metric", q.metric);
    json.str("kind", refusalKindName(q.kind));
    json.str("reason", q.reason);
    // Without a value the refusal still carries the keys, with a null value and an empty display.
    if (q.has_value)
    {
        json.number("value", q.value);
        json.str("display", q.display);
    }
    else
    {
        json.null("value");
        json.str("display", "");
    }
    json.str("unit", q.unit);
    json.closeObject();
}

void writeGenreConventions(Json& json, const EvidencePackage& p)
{
    const ConventionSet& c = p.genre_conventions;
    json.openObject("genre_conventions");
    // Rung 1 prints exact, rung 2 prints family, and any other rung prints none.
    json.str("rung", c.rung == 1 ? "exact" : c.rung == 2 ? "family" : "none");
    if (!c.family.empty())
        json.str("family", c.family);
    json.str("genre", p.genre);
    json.str("stem_type", p.stem_type);
    // Always false, because conventions are customary ranges and not measurements.
    json.boolean("measured", false);
    json.str("authority", "CONVENTION, NOT MEASUREMENT. These describe what is customary for this genre and family. "
                          "NEMRO did not measure any of them. Never call one in spec, out of spec, high, low, correct "
                          "or wrong.");
    json.str("precedence", "rung 'exact' = this genre authored this convention for this instrument. rung 'family' = "
                           "the instrument's family in this genre. Exact always wins; a family block is only sent "
                           "when no exact one exists.");
    if (!c.notes.empty())
        json.str("notes", c.notes);
    json.openArray("items");
    for (const Convention& item : c.items)
    {
        if (!allFinite(item))
            continue;
        writeRange(json, "key", item.key, item);
        if (!item.unit.empty())
            json.str("unit", item.unit);
        json.closeObject();
    }
    json.closeArray();
    json.closeObject();
}
} // namespace

std::string EvidenceWireV1::escape(const std::string& text)
{
    std::string out;
    // Reserves about 12.5% over the input plus 8 bytes for escapes, to limit regrowth.
    out.reserve(text.size() + text.size() / 8 + 8);
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte)
        {
            case 8: out += "\\b"; break;
            case 9: out += "\\t"; break;
            case 10: out += "\\n"; break;
            case 12: out += "\\f"; break;
            // Carriage return is dropped entirely, so "a\r\nb" is written as "a\nb".
            case 13: break;
            case 34: out += "\\\""; break;
            case 92: out += "\\\\"; break;
            default:
                if (byte < 32 || byte == 127)
                {
                    char buffer[8];
                    std::snprintf(buffer, sizeof(buffer), "\\u%04X", static_cast<unsigned>(byte));
                    out += buffer;
                }
                else
                {
                    out += c;
                }
        }
    }
    return out;
}

WireResult EvidenceWireV1::serialize(const EvidencePackage& p, const WireRouting& r) const
{
    WireResult result;
    // The checks run in this order, and only the first one that matches is returned. In that case
    // json is empty and ok is never set.
    const char* refusal = !p.sealed                                        ? kUnsealedRefusal
                        : p.subjects.empty()                               ? kNoSubjectRefusal
                        : p.intent == 3 && !p.reference_requested          ? kCompareWithoutReferenceRefusal
                                                                           : nullptr;
    if (refusal != nullptr)
    {
        result.refusals.emplace_back(refusal);
        return result;
    }

    Json json;
    // Only the initial capacity. The buffer grows if a package needs more.
    json.out.reserve(16384);
    json.openObject();
    json.str("schema", "nemro.evidence.v1");
    json.integer("schema_version", 1);
    json.str("context", contextName(p.context));
    json.str("intent", intentName(p.intent));
    json.str("skill", skillName(r.skill));
    json.str("language", r.language);
    json.str("route", r.route);
    json.str("client_version", r.client_version);
    json.str("session_id", r.session_id);
    json.str("genre", p.genre);
    json.str("stem_type", p.stem_type);
    json.boolean("sealed", p.sealed);
    if (!r.question.empty())
        json.str("question", r.question);

    json.openObject("capture");
    // A zero id or generation is still written. has_id and has_generation say whether each one is
    // nonzero.
    json.str("id", std::to_string(p.capture_id));
    json.integer("generation", p.capture_generation);
    json.boolean("has_id", p.capture_id != 0);
    json.boolean("has_generation", p.capture_generation != 0);
    json.closeObject();

    json.openArray("subjects");
    for (const SubjectEvidence& s : p.subjects)
        writeSubject(json, s);
    json.closeArray();

    // Mixing rules are written only when at least one of their two lists has entries.
    if (!p.mixing_rules.relations.empty() || !p.mixing_rules.stem_hierarchy_db.empty())
        writeMixingRules(json, p.mixing_rules);

    // Counts only finite measurements. For example, 10 measurements with one NaN give 10 array
    // entries, counts.measurements 9, and one extra note in blockers.
    int measurementsWritten = 0;
    std::vector<std::string> notes;
    json.openArray("measurements");
    for (const MeasurementEvidence& e : p.measurements)
    {
        std::string note;
        if (writeMeasurement(json, p, e, note))
            ++measurementsWritten;
        else
            notes.push_back(std::move(note));
    }
    json.closeArray();

    int vectorsWritten = 0;
    json.openArray("vectors");
    for (const VectorEvidence& x : p.vectors)
    {
        writeVector(json, x);
        ++vectorsWritten;
    }
    json.closeArray();

    json.openObject("relationships");
    json.openArray("masking");
    for (const RelationshipEvidence& m : p.masking)
        writeRelationship(json, m, true);
    json.closeArray();
    json.openArray("buildup");
    for (const RelationshipEvidence& b : p.buildup)
        writeRelationship(json, b, false);
    json.closeArray();
    json.closeObject();

    json.openArray("references");
    // Vectors inside references are added to the same total as the package's own vectors.
    for (const ReferenceEvidence& f : p.references)
        vectorsWritten += writeReference(json, f);
    json.closeArray();

    json.openObject("reference_comparison");
    json.boolean("requested", p.reference_requested);
    json.openArray("requested_refs");
    for (std::int32_t ref : p.requested_refs)
        json.intItem(ref);
    json.closeArray();
    json.openArray("usable_refs");
    for (std::int32_t ref : p.usable_refs)
        json.intItem(ref);
    json.closeArray();
    json.closeObject();

    writeReanalysis(json, p);
    writeMasteringReadiness(json, p);

    json.openObject("readiness");
    json.boolean("ready", p.readiness.ready);
    json.openArray("blockers");
    for (const auto& b : p.readiness.blockers)
        json.strItem(b);
    json.closeArray();
    json.closeObject();

    json.openArray("blockers");
    for (const auto& b : p.blockers)
        json.strItem(b);
    // The notes for non-finite measurements follow the package's blockers in the same array.
    // counts.blockers adds both.
    for (const auto& n : notes)
        json.strItem(n);
    json.closeArray();

    json.openArray("refusals");
    for (const auto& q : p.refusals)
        writeRefusal(json, q);
    json.closeArray();

    // Genre conventions are written only when they have notes or items.
    if (!p.genre_conventions.notes.empty() || !p.genre_conventions.items.empty())
        writeGenreConventions(json, p);

    json.openArray("supporting_chips");
    for (std::int32_t chip : r.supporting_chips)
        json.intItem(chip);
    json.closeArray();

    // These two counts cover every measurement, including those that went out as null, unlike
    // counts.measurements.
    int withVerdict = 0, outOfSpec = 0;
    for (const MeasurementEvidence& e : p.measurements)
    {
        withVerdict += e.has_verdict ? 1 : 0;
        outOfSpec += e.out_of_spec ? 1 : 0;
    }
    json.openObject("counts");
    json.integer("subjects", static_cast<std::int64_t>(p.subjects.size()));
    json.integer("measurements", measurementsWritten);
    json.integer("vectors", vectorsWritten);
    json.integer("with_verdict", withVerdict);
    json.integer("out_of_spec", outOfSpec);
    json.integer("masking", static_cast<std::int64_t>(p.masking.size()));
    json.integer("buildup", static_cast<std::int64_t>(p.buildup.size()));
    json.integer("references", static_cast<std::int64_t>(p.references.size()));
    json.integer("blockers", static_cast<std::int64_t>(p.blockers.size() + notes.size()));
    json.closeObject();
    // Closes the root object opened at the start of the document.
    json.closeObject();

    result.json = std::move(json.out);
    result.ok = true;
    return result;
}
} // namespace nemro::wire

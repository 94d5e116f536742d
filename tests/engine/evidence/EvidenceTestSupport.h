/*
 * Builds MeasurementBoxV2 contents the way a capture would leave them, so evidence tests start
 * from known values. validSnapshot supplies one fixed snapshot. Each add helper pushes it through
 * fillFromRealtime into the master, a chip or a reference, then sets the identity fields that
 * fillFromRealtime leaves alone. addRelationships layers masking and buildup events onto the same
 * box, and FakeProvider answers tolerance questions from maps the test fills while logging every
 * lookup. Chip and reference helpers index from 1, so callers must pass numbers inside the box's
 * arrays.
 */
#pragma once

// Fixtures of the evidence builder tests: boxes filled the way the data source fills them
// (through fillFromRealtime), and a tolerance provider whose ranges a test sets by product key.

#include "engine/evidence/EvidenceBuilder.h"

#include <map>
#include <string>
#include <vector>

namespace evidence_test
{
using namespace nemro::evidence;
using namespace nemro::box_v2;
namespace mv2 = nemro::measurement_v2;

// Every field a test reads gets a fixed, in-range value, so two snapshots differ only through the
// generation argument; for example, generation 5 gives capture_generation 5 and source_capture_id
// 1005.
inline mv2::RealtimeSnapshot validSnapshot(std::uint32_t generation)
{
    mv2::RealtimeSnapshot s;
    // Setting every validity byte makes every validity-gated cell producer-valid after
    // fillFromRealtime.
    for (auto& b : s.validity)
        b = 1;
    s.capture_generation = generation;
    s.source_capture_id = 1000 + generation;
    s.sample_rate = 48000.0;
    s.num_channels = 2;
    s.duration_sec = 15.0f;
    s.integrated_lufs = -9.0f;
    s.true_peak_db = -1.0f;
    s.active_rms_db = -12.0f;
    s.lra = 6.5f;
    s.attack_time_ms = 12.5f;
    s.decay_time_ms = 180.0f;
    s.stereo_width = 0.8f;
    s.stereo_correlation = 0.6f;
    s.transient_index_db = 9.0f;
    // The seven band fractions sum to 1.0, and band_db falls one dB per band, from -20 at band 0
    // to -26 at band 6.
    const float fractions[7] = { 0.2f, 0.15f, 0.1f, 0.25f, 0.15f, 0.1f, 0.05f };
    for (int i = 0; i < 7; ++i)
    {
        s.band_fraction[i] = fractions[i];
        s.band_db[i] = -20.0f - static_cast<float>(i);
    }
    // Band correlations step down 0.9, 0.8, 0.7, 0.6, and the fingerprint runs 0.01 to 0.16, so it
    // is never the all-zero fingerprint that fillFromRealtime leaves unasserted.
    for (int i = 0; i < 4; ++i)
        s.band_correlation[i] = 0.9f - 0.1f * static_cast<float>(i);
    for (int i = 0; i < 16; ++i)
        s.signal_fingerprint[i] = 0.01f * static_cast<float>(i + 1);
    // Three usable attack events and no floor-limited ones, with ValidAttack set, make these
    // sources report the usable_only attack provenance.
    s.attack_usable_count = 3;
    s.attack_floor_limited_count = 0;
    return s;
}

// Marks the 34-value ERB cell present and producer-valid, with values rising one dB per index from
// -40 at index 0 to -7 at index 33, under the caller's provenance.
inline void setErb(VectorCell<34>& cell, Provenance provenance)
{
    cell.present = true;
    cell.producer_valid = true;
    cell.basis = kBasisCaptureWindow;
    cell.provenance = provenance;
    for (std::size_t i = 0; i < 34; ++i)
        cell.values[i] = -40.0f + static_cast<float>(i);
}

inline void addMaster(MeasurementBoxV2& box, std::uint32_t generation)
{
    // fillFromRealtime runs first because it overwrites the measurement fields; the id and name
    // are set afterwards, and the master ERB is stamped with the same generation, with its
    // presence flag set.
    MeasurementBoxV2::fillFromRealtime(box.master, validSnapshot(generation), MASTER_CORE_V2);
    box.master.source_id = "master";
    box.master.display_name = "Master";
    setErb(box.relationships.master_erb, MASTER_CORE_V2);
    box.relationships.master_erb_generation = generation;
    box.relationships.has_master_erb_generation = true;
}

// Chip N read over the Reader wire with the given channel name.
inline SourceBox& addChip(MeasurementBoxV2& box, int n, const std::string& name, std::uint32_t generation,
                          bool leaseFresh = true)
{
    // n is 1-based: chip N lives at chips[N-1] with reader_slot N-1, so N must lie within the chip
    // array.
    SourceBox& c = box.chips[static_cast<std::size_t>(n - 1)];
    MeasurementBoxV2::fillFromRealtime(c, validSnapshot(generation), READER_WIRE);
    c.chip_number = n;
    c.reader_slot = n - 1;
    c.source_id = "chip:" + std::to_string(n);
    c.display_name = name;
    // Passing leaseFresh false models a stale lease, under which the builder withholds diagnostic
    // values from this chip.
    c.lease_fresh = leaseFresh;
    setErb(c.erb_band_db, READER_WIRE);
    box.chip_ingested[static_cast<std::size_t>(n - 1)] = true;
    return c;
}

inline void addMeasuredReference(MeasurementBoxV2& box, int r, const std::string& path)
{
    // Reference r sits at references[r-1]. Because the snapshot has generation 0, fillFromRealtime
    // leaves has_analysis_run unset, while capture id 1000 still counts as known.
    ReferenceBox& ref = box.references[static_cast<std::size_t>(r - 1)];
    MeasurementBoxV2::fillFromRealtime(ref.source, validSnapshot(0), REFERENCE_FILE_V2);
    ref.source.offline_source = true;
    ref.source.source_kind = 4;
    ref.source.ref_number = r;
    ref.source.source_id = "ref:" + std::to_string(r);
    ref.source.display_name = "Reference " + std::to_string(r);
    ref.loaded = true;
    ref.measured = true;
    ref.file_path = path;
}

inline void addUnmeasuredReference(MeasurementBoxV2& box, int r, const std::string& path, const std::string& reason)
{
    ReferenceBox& ref = box.references[static_cast<std::size_t>(r - 1)];
    // Resetting to a default SourceBox clears any values an earlier fill left, so the reference
    // carries only identity, the unmeasured provenance and the reason that readiness blockers
    // quote.
    ref.source = SourceBox{};
    ref.source.offline_source = true;
    ref.source.provenance = REFERENCE_UNMEASURED;
    ref.source.source_kind = 4;
    ref.source.ref_number = r;
    ref.source.source_id = "ref:" + std::to_string(r);
    ref.source.display_name = "Reference " + std::to_string(r);
    ref.source.unmeasured_reason = reason;
    ref.loaded = true;
    ref.measured = false;
    ref.file_path = path;
}

inline void addRelationships(MeasurementBoxV2& box, std::uint32_t generation, bool masking, bool buildup)
{
    // Adds at most one masking event and at most one buildup event, each marked valid with its
    // presence flag set; the generation is stamped even when both flags are false.
    auto& rel = box.relationships;
    rel.generation = generation;
    rel.has_generation = true;
    if (masking)
    {
        nemro::masking::MaskingEvent e;
        // Slots are 0-based reader slots, so this event has chip 1 masking chip 2.
        e.masker_slot = 0;
        e.target_slot = 1;
        e.band_start_hz = 100.0f;
        e.band_end_hz = 200.0f;
        e.state = 3;
        e.severity = 2;
        e.confidence = 0.7f;
        e.single_source_fix_possible = true;
        e.valid = true;
        rel.masking_events.push_back(e);
        rel.masking_present = true;
    }
    if (buildup)
    {
        nemro::buildup::BuildupEvent e;
        e.start_hz = 60.0f;
        e.end_hz = 120.0f;
        e.excess_db = 3.0f;
        e.state = 4;
        e.contributors.push_back({ 0, 0.6f, -2.0f, 0.8f });
        e.contributors.push_back({ 1, 0.4f, -4.0f, 0.5f });
        e.valid = true;
        rel.buildup_events.push_back(e);
        rel.buildup_present = true;
        rel.buildup_genre_upper_present = true;
    }
}

// A tolerance provider whose ranges are set per product key (any genre, any non-empty stem
// type). Stem types resolve from a name table.
class FakeProvider : public IToleranceProvider
{
public:
    // Ranges are keyed only by product metric key; once genre and stem type are both non-empty,
    // lookup ignores their values.
    std::map<std::string, ToleranceRange> ranges;
    // Maps a chip display name to its stem type for resolveStemType; a name that is not in the
    // table resolves to an empty string.
    std::map<std::string, std::string> stemTypes;
    // Every key passed to lookup is appended here, including keys that return no range; the member
    // is mutable because lookup is const, and tests read it to see which product key, genre and
    // stem type were asked.
    mutable std::vector<ToleranceKey> lookups;

    // Stores a calibrated range with rung 1 and full confidence, replacing any earlier range under
    // the same key; ideal defaults to 0.
    void set(const std::string& key, double lo, double hi, double ideal = 0.0)
    {
        ToleranceRange r;
        r.calibrated = true;
        r.lo = lo;
        r.hi = hi;
        r.ideal = ideal;
        r.rung = 1;
        r.donor = "Techno";
        r.confidence = 1.0f;
        ranges[key] = r;
    }

    ToleranceRange lookup(const ToleranceKey& key) const override
    {
        lookups.push_back(key);
        // An empty genre or stem type returns the default, uncalibrated range before the map is
        // read, which lets tests reach the no-genre and unresolved-stem refusals.
        if (key.genre.empty() || key.stem_type.empty())
            return {};
        auto it = ranges.find(key.metric);
        return it != ranges.end() ? it->second : ToleranceRange{};
    }
    mv2::CharacterPolicy characterPolicy(const ToleranceKey&) const override
    {
        return mv2::CharacterPolicy::ENVELOPE_ONLY;
    }
    std::int32_t displayDecimals(const ToleranceKey& key) const override
    {
        // Uses the product key's own decimal count and falls back to 1 when productDisplayDecimals
        // reports a negative value.
        const int d = productDisplayDecimals(key.metric.c_str());
        return d < 0 ? 1 : d;
    }
    ConventionSet conventions(const std::string& genre, const std::string& stemType) const override
    {
        ConventionSet set;
        set.rung = 1;
        // The notes echo the genre and stem type, so a test can see which pair was asked for.
        set.notes = genre + "/" + stemType;
        return set;
    }
    conv::Profile processConventions(const std::string& genre, const std::string& stemType) const override
    {
        conv::Profile p;
        p.genre = genre;
        p.stem_type = stemType;
        p.values.push_back({ "ratio", 2.0, 4.0, 3.0, ":1" });
        return p;
    }
    conv::MixingRules mixingRules(const std::string& genre) const override
    {
        conv::MixingRules rules;
        rules.genre = genre;
        rules.relations.push_back({ "kick_vs_bass", -3.0, 3.0, 0.0, "dB" });
        return rules;
    }
    std::string resolveStemType(const std::string& name) const override
    {
        auto it = stemTypes.find(name);
        return it != stemTypes.end() ? it->second : std::string();
    }
};

inline int countOf(const std::vector<std::string>& lines, const std::string& line)
{
    // Counts whole-line exact matches, so a test can require that a line appears exactly once
    // rather than merely somewhere.
    int n = 0;
    for (const auto& l : lines)
        if (l == line)
            ++n;
    return n;
}
} // namespace evidence_test

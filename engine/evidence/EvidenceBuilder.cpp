// The evidence builder: chooses the subjects of a request by its context, attaches
// relationships, references, conventions and mixing rules, and for a re-analysis compares
// the new capture with the subject's previous package.

#include "engine/evidence/EvidenceBuilder.h"

#include "engine/measurement/VerdictEngine.h"

#include <utility>

namespace nemro::evidence
{
using nemro::box_v2::MeasurementBoxV2;

namespace
{
// Context codes compared with request.context. kFollowUp on the last of these lines is compared
// with request.intent instead, so its value 1 is unrelated to kFullMix.
constexpr std::uint8_t kStem = 0;
constexpr std::uint8_t kFullMix = 1;
constexpr std::uint8_t kMastering = 2;
constexpr std::uint8_t kSpectrum = 3;
constexpr std::uint8_t kFollowUp = 1;

// Maps masking states 1 to 4 to their names; 0, negative or any other unlisted value gives "NONE".
const char* maskingStateName(std::int32_t state)
{
    switch (state)
    {
        case 1: return "SPECTRAL_OVERLAP";
        case 2: return "MASKING_RISK";
        case 3: return "ACTIONABLE_MASKING";
        case 4: return "SEVERE_MASKING";
        default: break;
    }
    return "NONE";
}

// Maps buildup states 1 to 5 to their names; any other value, 0 included, gives "NONE".
const char* buildupStateName(int state)
{
    switch (state)
    {
        case 1: return "DENSE_IN_SPEC";
        case 2: return "HOT_SINGLE_SOURCE";
        case 3: return "BUILDUP_RISK";
        case 4: return "ACTIONABLE_BUILDUP";
        case 5: return "CRITICAL_BUILDUP";
        default: break;
    }
    return "NONE";
}

// Converts one masking event to relationship evidence with kind 0 (buildup uses kind 1). Event
// slots are zero-based and chips one-based, so masker_slot 0 becomes masker_chip 1.
RelationshipEvidence maskingEvidence(const nemro::masking::MaskingEvent& event)
{
    RelationshipEvidence out;
    out.kind = 0;
    out.masker_chip = event.masker_slot + 1;
    out.target_chip = event.target_slot + 1;
    out.band_start_hz = event.band_start_hz;
    out.band_end_hz = event.band_end_hz;
    out.target_excitation_db = event.target_excitation_db;
    out.masking_threshold_db = event.masking_threshold_db;
    out.audibility_margin_db = event.audibility_margin_db;
    out.target_active_fraction = event.target_active_fraction;
    out.masked_fraction = event.masked_fraction;
    out.required_reduction_db = event.required_reduction_db;
    out.unfixable_fraction = event.unfixable_fraction;
    out.single_source_fix_possible = event.single_source_fix_possible;
    out.severity = event.severity;
    out.confidence = event.confidence;
    out.state = maskingStateName(event.state);
    return out;
}

// An unusable fact adds only a blocker line under `what` and no events; a usable fact adds one
// entry per non-null event pointer, in the fact's order.
void attachMasking(EvidencePackage& package, const MeasurementBoxV2::MaskingFact& fact, const std::string& what)
{
    if (!fact.usable)
    {
        refuse(package.blockers, what, fact.blocker);
        return;
    }
    for (const auto* event : fact.events)
        if (event != nullptr)
            package.masking.push_back(maskingEvidence(*event));
}

// Same rule as attachMasking, with the blocker always labelled "buildup"; null event pointers are
// skipped.
void attachBuildup(EvidencePackage& package, const MeasurementBoxV2::BuildupFact& fact)
{
    if (!fact.usable)
    {
        refuse(package.blockers, "buildup", fact.blocker);
        return;
    }
    for (const auto* event : fact.events)
    {
        if (event == nullptr)
            continue;
        RelationshipEvidence out;
        fillBuildupEvidence(out, *event);
        package.buildup.push_back(std::move(out));
    }
}

// An empty `from` returns at once, since find("") matches at every position and the loop would
// never end. Each search resumes after the inserted text, so a `to` that contains `from` is not
// replaced again: "a" to "ab" turns "aa" into "abab".
void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The comparison input made of one side of a re-analysis.
nemro::measurement_v2::MeasurementSnapshot snapshotOf(const EvidencePackage& package)
{
    // Uses only the first subject; with no subjects the default snapshot is returned. Only
    // measurements and vectors whose source equals that subject's key are read.
    nemro::measurement_v2::MeasurementSnapshot snapshot;
    if (package.subjects.empty())
        return snapshot;

    const SubjectEvidence& subject = package.subjects.front();
    const std::string& key = subject.key;
    snapshot.sourceId = key;
    // A master subject maps to Master, any subject with a positive chip to ReaderChannel, and
    // every other subject to Unspecified.
    snapshot.sourceKind = subject.is_master ? nemro::measurement_v2::SourceKind::Master
                        : subject.chip > 0  ? nemro::measurement_v2::SourceKind::ReaderChannel
                                            : nemro::measurement_v2::SourceKind::Unspecified;

    // Each flag keeps the first matching measurement of its metric; later rows with the same
    // metric are ignored.
    bool haveRate = false, haveDuration = false, haveRms = false, haveWidth = false;
    for (const auto& m : package.measurements)
    {
        if (m.source != key)
            continue;
        if (!haveRate && m.metric == "sample_rate")
        {
            snapshot.sample_rate = static_cast<double>(m.value);
            haveRate = true;
        }
        else if (!haveDuration && m.metric == "duration_sec")
        {
            snapshot.duration_sec = m.value;
            haveDuration = true;
        }
        else if (!haveRms && m.metric == "active_rms_db")
        {
            snapshot.active_rms_db = m.value;
            haveRms = true;
        }
        else if (!haveWidth && m.metric == "stereo_width")
        {
            snapshot.stereo_width = m.value;
            haveWidth = true;
        }
    }

    for (const auto& v : package.vectors)
    {
        if (v.label != "signalFingerprint" || v.source != key)
            continue;
        // Copies at most 16 lanes; a shorter vector leaves the remaining fingerprint entries as
        // the snapshot's defaults.
        for (std::size_t i = 0; i < v.values.size() && i < 16; ++i)
            snapshot.signal_fingerprint[i] = v.values[i];
        // Only the first fingerprint vector of the subject is used.
        break;
    }

    // Both transport bounds are set to -1 whatever the package holds, so the comparison receives
    // no transport range from either side.
    snapshot.transportStartSample = -1;
    snapshot.transportEndSample = -1;
    return snapshot;
}
} // namespace

// Trailing separators are stripped before the last segment is taken, so "/a/b/" gives "b",
// "C:\music\ref.wav" gives "ref.wav", and "/" gives an empty name. Both '/' and '\' count as
// separators.
std::string fileNameOnly(const std::string& path)
{
    std::size_t end = path.size();
    while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\'))
        --end;
    // When every character is a separator (end is 0) the search position is 0 and the start is
    // forced to 0 below, so the name is empty.
    const std::size_t slash = path.find_last_of("/\\", end == 0 ? 0 : end - 1);
    const std::size_t start = (slash == std::string::npos || end == 0) ? 0 : slash + 1;
    // The drive check below needs a stripped trailing separator (end < size): "C:\" gives an empty
    // name, while a bare "C:" is returned as it stands.
    std::string name = path.substr(start, end - start);
    // A drive prefix such as "C:" is no file name either.
    if (name.size() == 2 && name[1] == ':' && start == 0 && end < path.size())
        return {};
    // The name, without any trailing separators.
    return name;
}

// Returns the text unchanged when the path is empty or has no folder part. Otherwise the full path
// is first replaced by its file name, then any remaining occurrence of the folder prefix is
// deleted.
std::string withoutFolders(std::string text, const std::string& filePath)
{
    const std::string name = fileNameOnly(filePath);
    if (filePath.empty() || name == filePath)
        return text;
    replaceAll(text, filePath, name);
    // Example: "/home/x/ref.wav" gives name "ref.wav" at 8 and folder "/home/x/", so "cannot open
    // /home/x/ref.wav in /home/x/" becomes "cannot open ref.wav in ".
    const std::size_t at = filePath.rfind(name);
    // With an empty name (a path ending in separators) the whole path is treated as the folder.
    const std::string folder = name.empty() ? filePath : filePath.substr(0, at);
    // A folder of one character, such as "/", is not removed, because that would strip every slash
    // from the text.
    if (folder.size() > 1)
        replaceAll(text, folder, std::string());
    return text;
}

// Display names for the context codes above; any other code gives "?".
const char* contextDisplayName(std::uint8_t context) noexcept
{
    switch (context)
    {
        case kStem: return "Stem";
        case kFullMix: return "Full Mix";
        case kMastering: return "Mastering";
        case kSpectrum: return "Spectrum";
        default: break;
    }
    return "?";
}

// Resets `out` first, so no field from an earlier use survives; kind 1 marks buildup.
// contributor_chips and contributor_overlap are filled in parallel, index for index, with
// zero-based slots turned into one-based chips.
void fillBuildupEvidence(RelationshipEvidence& out, const nemro::buildup::BuildupEvent& event)
{
    out = RelationshipEvidence{};
    out.kind = 1;
    out.band_start_hz = event.start_hz;
    out.band_end_hz = event.end_hz;
    out.measured_level_db = event.measured_level_db;
    out.genre_upper_db = event.genre_upper_db;
    out.excess_db = event.excess_db;
    out.median_excess_db = event.median_excess_db;
    out.peak_excess_db = event.peak_excess_db;
    out.active_fraction = event.active_fraction;
    out.excess_fraction = event.excess_fraction;
    out.broad_band = event.broad_band;
    out.transient_dominated = event.transient_dominated;
    out.coexist_fraction = event.coexist_fraction;
    out.confidence = event.confidence;
    out.state = buildupStateName(event.state);
    for (const auto& contributor : event.contributors)
    {
        out.contributor_chips.push_back(static_cast<std::int32_t>(contributor.slot + 1));
        out.contributor_overlap.push_back(contributor.active_overlap);
    }
}

// Dereferences `box`, so it must be set before any build. Blockers never stop the build except for
// a missing Stem chip; they are recorded and the remaining evidence is still collected.
EvidencePackage EvidenceBuilder::buildUnsealed(const EvidenceRequest& request) const
{
    const MeasurementBoxV2& b = *box;

    EvidencePackage package;
    package.context = request.context;
    package.intent = request.intent;
    package.genre = request.genre;
    package.capture_id = b.identity.capture_id;
    package.capture_generation = b.identity.generation;

    // A missing genre is only recorded; the build goes on.
    if (package.genre.empty())
        refuse(package.blockers, "genre", "none selected -- every verdict in this package is NONE");

    // Supporting chips in a Mastering request that is not a follow-up are refused further down,
    // inside the Mastering case.
    if (!request.supporting_chips.empty() && request.context != kMastering)
        refuse(package.blockers, "supportingChips",
               std::string("ignored: supporting chips exist for Mastering follow-ups only, and this is a ")
                   + contextDisplayName(request.context) + " request");

    // Chip subjects have kind 1, the master kind 0 and references kind 2.
    auto chipSubject = [&](std::int32_t n) {
        Subject subject;
        subject.kind = 1;
        subject.chip = n;
        subject.stem_type = resolveStemType(subject, request);
        return subject;
    };
    // The range check comes first, so chip 0 or 33 is reported as absent instead of indexing
    // chip_ingested out of bounds.
    auto chipInBox = [&](std::int32_t n) {
        return n >= 1 && n <= 32 && b.chip_ingested[static_cast<std::size_t>(n - 1)];
    };

    Subject master;
    master.kind = 0;
    master.stem_type = "master";

    switch (request.context)
    {
        // Readiness is read before the chip check, so even a refused chip's package carries the
        // box's stemReady answer.
        case kStem:
        {
            const std::int32_t n = request.chip;
            package.readiness = b.stemReady(n);
            if (!chipInBox(n))
            {
                refuse(package.blockers, "chip:" + std::to_string(n), "no such chip in this capture");
                // Early return: a missing chip gets no references, conventions or mixing rules.
                return package;
            }
            const Subject subject = chipSubject(n);
            package.stem_type = subject.stem_type;
            // An unresolved stem type is recorded but the chip's evidence is still collected.
            if (subject.stem_type.empty())
                refuse(package.blockers, "stem type",
                       "unresolved for channel '" + b.chip(n).display_name + "' -- no calibrated ranges apply");

            addSubject(package, subject, false);
            collectScalars(package, subject, request);
            collectVectors(package, subject);

            if (request.include_relationships)
                attachMasking(package, b.maskingFactsForChip(n), "masking");
            break;
        }

        case kFullMix:
        {
            // Example: 3 active chips of which 1 is stemReady gives the blocker "... have 1".
            const std::vector<int> active = b.activeChips();
            int ready = 0;
            for (int n : active)
                if (b.stemReady(n).ready)
                    ++ready;
            if (ready < 2)
                package.readiness.blockers.push_back("full mix needs at least 2 capture-final chips; have "
                                                     + std::to_string(ready));

            const auto masking = b.maskingFacts();
            const auto buildup = b.buildupFacts();
            // One usable relationship family is enough; only when both fail are the three lines
            // added.
            if (!masking.usable && !buildup.usable)
            {
                package.readiness.blockers.emplace_back(
                    "full mix is a relational analysis and neither relationship family is usable here");
                package.readiness.blockers.push_back("masking: " + masking.blocker);
                package.readiness.blockers.push_back("buildup: " + buildup.blocker);
            }
            package.readiness.ready = package.readiness.blockers.empty();

            // With no active chips only a refusal is added, but usable relationships are still
            // attached below.
            if (active.empty())
            {
                refuse(package.blockers, "full mix", "no active chips in this capture");
            }
            else
            {
                for (int n : active)
                {
                    const Subject subject = chipSubject(n);
                    addSubject(package, subject, false);
                    collectScalars(package, subject, request);
                    collectVectors(package, subject);
                }
            }

            if (request.include_relationships)
            {
                attachMasking(package, masking, "masking");
                attachBuildup(package, buildup);
            }
            break;
        }

        case kMastering:
        {
            package.stem_type = "master";
            package.readiness = b.masteringReady();

            // An absent master and a master from another capture are both refused, yet the master
            // subject is still added and collected.
            if (b.master.provenance == nemro::box_v2::ABSENT)
                refuse(package.blockers, "master", "no master measurement ingested -- mastering has no ground truth");
            else if (!b.belongsToCapture(b.master))
                refuse(package.blockers, "master", "master snapshot is consistent but NOT current for this capture");

            addSubject(package, master, false);
            collectScalars(package, master, request);
            collectVectors(package, master);

            // Mastering attaches buildup only; masking appears only per supporting chip.
            if (request.include_relationships)
                attachBuildup(package, b.buildupFacts());

            if (!request.supporting_chips.empty())
            {
                // Supporting chips are honoured only when the intent is a follow-up. They are
                // added with the flag true, unlike every other subject, and each chip's masking is
                // labelled with its chip key.
                if (request.intent == kFollowUp)
                {
                    for (std::int32_t n : request.supporting_chips)
                    {
                        if (!chipInBox(n))
                        {
                            refuse(package.blockers, "chip:" + std::to_string(n),
                                   "requested as supporting evidence, but no such chip is in this capture");
                            continue;
                        }
                        const Subject subject = chipSubject(n);
                        addSubject(package, subject, true);
                        collectScalars(package, subject, request);
                        collectVectors(package, subject);
                        if (request.include_relationships)
                            attachMasking(package, b.maskingFactsForChip(n), "masking chip:" + std::to_string(n));
                    }
                }
                else
                {
                    refuse(package.blockers, "supportingChips",
                           "ignored: supporting chips are honoured only on a Mastering FOLLOW-UP, not on the "
                           "initial Analyze");
                }
            }
            break;
        }

        case kSpectrum:
        {
            // Spectrum is ready only with a usable master ERB fact and at least one active chip
            // whose ERB fact is usable.
            const auto masterErb = b.masterErbFact();
            if (!masterErb.usable)
                package.readiness.blockers.push_back(masterErb.blocker);

            const std::vector<int> active = b.activeChips();
            int usableErb = 0;
            for (int n : active)
                if (b.chipErbFact(n).usable)
                    ++usableErb;
            if (active.empty() || usableErb == 0)
                package.readiness.blockers.emplace_back("no chip provides a usable ERB spectrum");
            package.readiness.ready = package.readiness.blockers.empty();

            // The master's vectors are collected but not its scalars; only the five metrics listed
            // next are read, one at a time.
            addSubject(package, master, false);
            collectVectors(package, master);

            static constexpr nemro::box_v2::Metric kSpectrumMetrics[] = {
                nemro::box_v2::STEREO_CORRELATION, nemro::box_v2::STEREO_WIDTH, nemro::box_v2::MONO_FOLD_LOSS_DB,
                nemro::box_v2::LR_IMBALANCE_DB, nemro::box_v2::DC_OFFSET
            };
            for (const auto metric : kSpectrumMetrics)
            {
                const auto fact = b.masterFact(metric);
                // Each unusable metric is refused individually under "master" and its row key, so
                // the rest are still reported.
                if (fact.usable)
                    package.measurements.push_back(
                        makeEvidence(fact, metric, master, package.genre, false, package));
                else
                    refuseMetric(package, "master", nemro::box_v2::metricRow(metric).key, fact.blocker);
            }

            // Chips get no scalars here, only erbBandDb and bandCorrelation vectors, each refused
            // separately as "chip:N erbBandDb" or "chip:N bandCorrelation".
            for (int n : active)
            {
                const Subject subject = chipSubject(n);
                addSubject(package, subject, false);
                const std::string key = "chip:" + std::to_string(n);

                const auto erb = b.chipErbFact(n);
                if (erb.usable)
                {
                    VectorEvidence vector;
                    vector.label = "erbBandDb";
                    // A null unit becomes an empty string.
                    vector.unit = erb.unit != nullptr ? erb.unit : "";
                    vector.source = erb.source;
                    vector.provenance = erb.provenance;
                    vector.basis = erb.basis;
                    vector.values.assign(erb.values.begin(), erb.values.end());
                    package.vectors.push_back(std::move(vector));
                }
                else
                {
                    refuse(package.blockers, key + " erbBandDb", erb.blocker);
                }

                const auto correlation = b.chipCorrelationFact(n);
                if (correlation.usable)
                {
                    VectorEvidence vector;
                    vector.label = "bandCorrelation";
                    vector.unit = correlation.unit != nullptr ? correlation.unit : "";
                    vector.source = correlation.source;
                    vector.provenance = correlation.provenance;
                    vector.basis = correlation.basis;
                    vector.values.assign(correlation.values.begin(), correlation.values.end());
                    package.vectors.push_back(std::move(vector));
                }
                else
                {
                    refuse(package.blockers, key + " bandCorrelation", correlation.blocker);
                }
            }
            break;
        }

        default: break;
    }

    // References.
    package.reference_requested = !request.references.empty();
    package.requested_refs = request.references;
    // requested_refs keeps every requested slot, refused ones included; usable_refs gets only
    // slots that are loaded and measured.
    for (std::int32_t n : request.references)
    {
        const std::string key = "ref:" + std::to_string(n);
        // Slots run from 1 to 3; the short-circuit means reference(n) is never called for a slot
        // outside that range.
        const bool inRange = n >= 1 && n <= 3;
        if (!inRange || !b.reference(n).loaded)
        {
            refuse(package.blockers, key, "requested, but no reference is loaded in this slot");
            continue;
        }

        const auto& referenceBox = b.reference(n);
        ReferenceEvidence reference;
        reference.ref = n;
        // Only the file's name travels; its folders would name the user.
        reference.file = fileNameOnly(referenceBox.file_path);
        reference.measured = referenceBox.measured;

        if (referenceBox.measured)
        {
            Subject subject;
            subject.kind = 2;
            subject.ref = n;
            subject.stem_type = "master";

            // A scratch package holds the reference's rows apart from package.measurements and
            // package.vectors, which belong to the subjects and feed snapshotOf and the
            // re-analysis. A default request is used, and the scratch blockers are copied with the
            // slot key as prefix.
            EvidencePackage scratch;
            scratch.genre = package.genre;
            collectScalars(scratch, subject, EvidenceRequest{});
            collectVectors(scratch, subject);

            package.usable_refs.push_back(n);
            reference.measurements = std::move(scratch.measurements);
            reference.vectors = std::move(scratch.vectors);
            for (const auto& line : scratch.blockers)
                package.blockers.push_back(key + " " + line);
            for (auto& refusal : scratch.refusals)
                package.refusals.push_back(std::move(refusal));
        }
        else
        {
            // The unmeasured reason has the reference's folders removed; an empty result is
            // replaced by a fixed message.
            reference.unmeasured_reason = withoutFolders(referenceBox.source.unmeasured_reason, referenceBox.file_path);
            if (reference.unmeasured_reason.empty())
                reference.unmeasured_reason = "reference is loaded but carries no measurements";
            refuse(package.blockers, key, "LOADED but NOT MEASURED -- " + reference.unmeasured_reason);
        }
        package.references.push_back(std::move(reference));
    }

    // Conventions and mixing rules.
    if (!package.genre.empty() && !package.stem_type.empty())
        package.genre_conventions = provider->conventions(package.genre, package.stem_type);

    // Genre conventions above need package.stem_type, which only Stem and Mastering set, whereas
    // production conventions are looked up per subject. The master uses "master", other subjects
    // resolve their stem from display_name, and a subject with no resolved stem gets none.
    if (!package.genre.empty())
    {
        for (auto& subject : package.subjects)
        {
            std::string stem;
            if (subject.is_master)
                stem = "master";
            else if (!subject.display_name.empty())
                stem = provider->resolveStemType(subject.display_name);
            if (!stem.empty())
                subject.production_conventions = provider->processConventions(package.genre, stem);
        }
        package.mixing_rules = provider->mixingRules(package.genre);
    }

    return package;
}

// Every result from here is marked as a re-analysis and sealed; buildUnsealed never seals.
EvidencePackage EvidenceBuilder::build(const EvidenceRequest& request, const EvidencePackage& previous) const
{
    EvidencePackage package = buildUnsealed(request);
    package.reanalysis_requested = true;

    // Full Mix and Spectrum are never comparable, whatever the captures hold.
    if (request.context != kStem && request.context != kMastering)
    {
        package.reanalysis_comparable = false;
        package.reanalysis_reason = std::string("re-analysis is defined for Stem and Mastering only; ")
                                  + contextDisplayName(request.context)
                                  + " has multiple subjects and no agreed rule for matching or aggregating them "
                                    "across captures";
    }
    else if (package.subjects.size() != 1 || previous.subjects.size() != 1)
    {
        package.reanalysis_comparable = false;
        package.reanalysis_reason = "expected exactly one subject on each side, got "
                                  + std::to_string(previous.subjects.size()) + " and "
                                  + std::to_string(package.subjects.size());
    }
    else
    {
        using nemro::measurement_v2::ReanalysisEngine;
        // Each side is reduced to its first subject's snapshot by snapshotOf.
        const auto comparison = ReanalysisEngine::compareCaptures(snapshotOf(previous), snapshotOf(package));
        package.reanalysis_comparable = comparison.comparable;
        package.reanalysis_reason = comparison.reason;
        package.same_source = comparison.same_source;
        package.same_section = comparison.same_section;
        package.audio_changed = comparison.audio_changed;
        package.fingerprint_distance = comparison.fingerprint_distance;

        // Changes are listed only for comparable captures. Each current measurement with a verdict
        // is paired with the first previous row of the same metric_id from the previous subject.
        // If that row has no verdict, no change is added and the search stops.
        if (comparison.comparable)
        {
            const std::string& previousKey = previous.subjects.front().key;
            for (const auto& now : package.measurements)
            {
                if (!now.has_verdict)
                    continue;
                for (const auto& before : previous.measurements)
                {
                    if (before.metric_id != now.metric_id || before.source != previousKey)
                        continue;
                    if (before.has_verdict)
                        package.changes.push_back(ReanalysisEngine::compareMetric(before.verdict, now.verdict, 0.0));
                    break;
                }
            }
        }
    }

    // Every non-comparable outcome, including the context and subject-count cases, also adds a
    // blocker carrying the reason.
    if (!package.reanalysis_comparable)
        refuse(package.blockers, "reanalysis", "captures are not comparable -- " + package.reanalysis_reason);

    package.sealed = true;
    return package;
}
} // namespace nemro::evidence

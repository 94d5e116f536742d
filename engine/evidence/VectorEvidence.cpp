// Vector evidence: the spectral vectors of one subject, read through the box's vector facts.
// Band shares are judged lane by lane as relative levels with a band condition, band
// correlations lane by lane as plain verdicts; the other vectors are carried unjudged.

#include "engine/evidence/EvidenceBuilder.h"

#include "engine/measurement/VerdictEngine.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace nemro::evidence
{
using nemro::box_v2::MeasurementBoxV2;
using nemro::box_v2::SourceBox;
using nemro::box_v2::VectorCell;
using nemro::measurement_v2::BandCondition;
using nemro::measurement_v2::CharacterPolicy;
using nemro::measurement_v2::MetricVerdict;
using nemro::measurement_v2::RangeSpec;
using nemro::measurement_v2::VerdictEngine;

namespace
{
// Lane i of bandFraction is looked up under kBandKeys[i], and i is also passed to
// bandConditionFor, so reordering these keys changes both the range and the condition a lane gets.
const char* const kBandKeys[7] = { "sub", "mud", "box", "mid", "presence", "harsh", "air" };
// Lane i of bandCorrelation is looked up under kCorrelationKeys[i]; lanes past the fourth get no
// lane entries.
const char* const kCorrelationKeys[4] = { "correlation_sub", "correlation_low_mid", "correlation_mid",
                                          "correlation_high" };

// Blocker for a band that has a calibrated range but a share that is zero, negative or NaN.
const char* const kNoShareLine = "band carries no measurable share of the spectrum, so there is no level to "
                                 "place inside or outside a range -- band condition NONE";
const char* const kNoBandRangeLine = "no calibrated band range -- band condition NONE";
const char* const kNoCorrelationRangeLine = "no calibrated range -- lane verdict NONE";
const char* const kBandDbLine =
    "the band curve is a RELATIVE shape (band level against the source's own broadband RMS); absolute band dBFS "
    "has no calibrated envelope of its own -- lanes carried, not judged. The relative judgement is on bandFraction.";

// The validity flag comes from the caller rather than the range: the band path passes
// range.calibrated, and the correlation path passes true only after checking calibration itself.
RangeSpec rangeSpecOf(const ToleranceRange& range, bool valid)
{
    RangeSpec result;
    result.lo = range.lo;
    result.hi = range.hi;
    result.valid = valid;
    result.character_policy = static_cast<CharacterPolicy>(range.character_policy);
    return result;
}
} // namespace

// Each vector fact either adds a blocker or is appended to package.vectors. Lane judgement needs
// both a genre and a stem type; without them, usable vectors are appended with values only and
// empty lane arrays.
void EvidenceBuilder::collectVectors(EvidencePackage& package, const Subject& subject) const
{
    // Kind of lane judgement a vector gets.
    enum Lanes : std::uint8_t
    {
        NO_JUDGEMENT = 0,
        CORRELATION_LANES = 1,
        BAND_SHARE_LANES = 2
    };

    const MeasurementBoxV2& b = *box;
    const std::string sourceKey = subjectKeyFor(subject);
    // Without a genre or a stem type no ToleranceKey can be formed, so every vector is carried
    // unjudged.
    const bool judge = !package.genre.empty() && !subject.stem_type.empty();

    // Refuses or appends one vector.
    auto take = [&](const char* label, const auto& fact, Lanes lanes) {
        // An unusable fact adds only a blocker, with the fact's own reason; no vector is appended
        // for it.
        if (!fact.usable)
        {
            refuse(package.blockers, label, fact.blocker);
            return;
        }

        VectorEvidence vector;
        vector.label = label;
        // A null unit becomes an empty string.
        vector.unit = fact.unit != nullptr ? fact.unit : "";
        vector.source = fact.source;
        vector.provenance = fact.provenance;
        vector.basis = fact.basis;
        vector.values.assign(fact.values.begin(), fact.values.end());

        if (lanes == BAND_SHARE_LANES && judge)
        {
            vector.normalization = "band_relative_db = 10*log10(band_fraction)";
            // At most seven lanes are judged, so the lane arrays can be shorter than values. A
            // shorter vector yields fewer lane entries.
            for (std::size_t i = 0; i < vector.values.size() && i < 7; ++i)
            {
                const ToleranceKey key{ package.genre, subject.stem_type, kBandKeys[i] };
                const ToleranceRange range = provider->lookup(key);
                const int decimals = provider->displayDecimals(key);

                const float share = vector.values[i];
                const bool hasValue = share > 0.0f; // false for zero, negative and NaN
                // Example: a share of 0.1 gives 10*log10(0.1) = -10 dB. A share with no value
                // records 0.0, and classify is told there is no value.
                const double relativeDb = hasValue ? 10.0 * std::log10(static_cast<double>(share)) : 0.0;

                const MetricVerdict verdict =
                    VerdictEngine::classify(kBandKeys[i], relativeDb, hasValue, rangeSpecOf(range, range.calibrated),
                                            decimals);
                // A lane is judged only when the range is calibrated and the share is positive.
                // The verdict is stored either way, and an unjudged lane's condition is NONE.
                const bool judged = range.calibrated && hasValue;
                const BandCondition condition = judged ? nemro::measurement_v2::bandConditionFor(
                                                             static_cast<int>(i), verdict.status)
                                                       : BandCondition::NONE;

                // The five lane arrays grow together, so index i in each of them refers to the
                // same band.
                vector.lane_tolerance.push_back(range);
                vector.lane_status.push_back(verdict);
                vector.lane_judged.push_back(judged ? 1 : 0);
                vector.lane_condition.push_back(static_cast<std::uint8_t>(condition));
                vector.lane_relative_db.push_back(relativeDb);

                // Each unjudged band lane adds exactly one blocker under its band key. The
                // missing-share reason is used only when a range exists.
                if (range.calibrated && !hasValue)
                    refuse(package.blockers, kBandKeys[i], kNoShareLine);
                else if (!range.calibrated)
                    refuse(package.blockers, kBandKeys[i], kNoBandRangeLine);
            }
        }
        else if (lanes == CORRELATION_LANES && judge)
        {
            for (std::size_t i = 0; i < vector.values.size() && i < 4; ++i)
            {
                const ToleranceKey key{ package.genre, subject.stem_type, kCorrelationKeys[i] };
                const ToleranceRange range = provider->lookup(key);

                // An uncalibrated correlation lane keeps a default-constructed verdict and is
                // marked unjudged. Unlike band lanes, the value always counts as present, and no
                // condition or relative dB is pushed.
                MetricVerdict verdict;
                if (range.calibrated)
                {
                    verdict = VerdictEngine::classify(kCorrelationKeys[i], static_cast<double>(vector.values[i]), true,
                                                      rangeSpecOf(range, true), provider->displayDecimals(key));
                }
                else
                {
                    refuse(package.blockers, kCorrelationKeys[i], kNoCorrelationRangeLine);
                }

                vector.lane_tolerance.push_back(range);
                vector.lane_status.push_back(verdict);
                vector.lane_judged.push_back(range.calibrated ? 1 : 0);
            }
        }

        package.vectors.push_back(std::move(vector));
    };

    // A vector fact over one of the subject's own cells, after the subject's freshness tests.
    auto ownFact = [&](const auto& member, const char* name, const char* unit) {
        using Cell = std::decay_t<decltype(b.master.*member)>;
        using Fact = decltype(MeasurementBoxV2::makeVectorFact(std::declval<const Cell&>(), sourceKey, name, unit));
        // The fallback fact already carries name, unit and source, so a refusal still says what
        // was asked for; each refusing branch below fills in only the blocker.
        Fact refused;
        refused.unit = unit;
        refused.name = name;
        refused.source = sourceKey;

        // Kind 0 is the master: it must have been ingested and must belong to the current capture
        // generation.
        if (subject.kind == 0)
        {
            if (b.master.provenance == nemro::box_v2::ABSENT)
                refused.blocker = "no master measurement was ingested";
            else if (b.belongsToCapture(b.master))
                return MeasurementBoxV2::makeVectorFact(b.master.*member, sourceKey, name, unit);
            else
                refused.blocker =
                    "the master snapshot is not from capture generation " + std::to_string(b.identity.generation);
            return refused;
        }

        // Kind 1 is a chip numbered 1..32. It must be ingested, hold a fresh lease and match the
        // capture generation. The range test comes first, so chip_ingested is indexed only for a
        // valid n.
        if (subject.kind == 1)
        {
            const int n = subject.chip;
            const std::string prefix = "chip " + std::to_string(n);
            if (n < 1 || n > 32 || !b.chip_ingested[static_cast<std::size_t>(n - 1)])
                refused.blocker = prefix + " is not in the box";
            else if (!b.chip(n).lease_fresh)
                refused.blocker = prefix + " lease is not fresh";
            else if (b.belongsToCapture(b.chip(n)))
                return MeasurementBoxV2::makeVectorFact(b.chip(n).*member, sourceKey, name, unit);
            else
                refused.blocker = prefix + " generation " + std::to_string(b.chip(n).analysis_run_id)
                                + " does not match capture generation " + std::to_string(b.identity.generation);
            return refused;
        }

        // Any other kind is read as a reference numbered 1..3. It must be loaded and measured; no
        // generation test applies.
        const int n = subject.ref;
        const std::string prefix = "reference " + std::to_string(n);
        const auto& reference = b.reference(n);
        if (n < 1 || n > 3 || !reference.loaded)
            refused.blocker = prefix + " is not loaded";
        else if (!reference.measured)
            refused.blocker = prefix + " is loaded but not measured";
        else
            return MeasurementBoxV2::makeVectorFact(reference.source.*member, sourceKey, name, unit);
        return refused;
    };

    // The order of these calls is the order of package.vectors: bandFraction, bandDb,
    // bandCorrelation, erbBandDb for master and chip only, then signalFingerprint.
    take("bandFraction", ownFact(&SourceBox::band_fraction, "bandFraction", "0..1"), BAND_SHARE_LANES);
    take("bandDb", ownFact(&SourceBox::band_db, "bandDb", "dBFS"), NO_JUDGEMENT);

    // A chip's correlation comes from the box's chip correlation fact rather than from its own
    // band_correlation cell.
    if (subject.kind == 1)
        take("bandCorrelation", b.chipCorrelationFact(subject.chip), CORRELATION_LANES);
    else
        take("bandCorrelation", ownFact(&SourceBox::band_correlation, "bandCorrelation", "-1..1"), CORRELATION_LANES);

    // A reference gets no erbBandDb entry at all, neither a vector nor a blocker.
    if (subject.kind == 0)
        take("erbBandDb", b.masterErbFact(), NO_JUDGEMENT);
    else if (subject.kind == 1)
        take("erbBandDb", b.chipErbFact(subject.chip), NO_JUDGEMENT);

    take("signalFingerprint", ownFact(&SourceBox::signal_fingerprint, "signalFingerprint", "-"), NO_JUDGEMENT);

    if (!package.genre.empty())
        refuse(package.blockers, "bandDb", kBandDbLine);
}
} // namespace nemro::evidence

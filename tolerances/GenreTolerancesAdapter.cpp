/*
 * Translates the evidence layer's tolerance queries into calls on a GenreTolerances instance and
 * reshapes its juce::var blocks into the provider's plain structures. lookup sends band metrics
 * through resolveStem and reads their "band_db_below_rms" entry, and sends every other metric
 * through getTripleResolved. conventions, processConventions and mixingRules read the genre's stem
 * block through stemBlockFor, and only conventions falls back to the "family_sound_design" table.
 * Each call fetches the root or blocks from the tolerance object again, so the adapter holds no
 * document state. Its policy and decimals maps are filled once in the constructor and only read
 * after that.
 */
#include "tolerances/GenreTolerancesAdapter.h"

namespace nemro::evidence
{
namespace
{
// Scans the properties and compares names as strings. It returns a void var when the value is not
// an object or the name is absent, so callers can chain member calls over missing levels without
// checking each step.
juce::var member(const juce::var& object, const juce::String& name)
{
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            if (property.name.toString() == name)
                return property.value;

    return {};
}

bool isObject(const juce::var& value) { return value.getDynamicObject() != nullptr; }

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
}

// Gives empty text when the units table is not an object or lacks the key, because a void member
// converts to an empty string.
juce::String unitFor(const juce::var& units, const juce::String& key)
{
    return isObject(units) ? member(units, key).toString() : juce::String();
}

// An exact, case-sensitive match against the seven band keys. Only these metrics take the
// "band_db_below_rms" path in lookup.
bool isBandKey(const std::string& metric)
{
    for (const auto* band : GenreTolerances::kBandKeys)
        if (metric == band)
            return true;
    return false;
}

// Field names that processConventions leaves out of a stem's process profile, along with
// underscore fields and the document's measured keys.
bool isMasteringTarget(const juce::String& name)
{
    static const char* const targets[] = { "true_peak", "pre_limiter_peak_db", "softclip_threshold_db",
                                           "lufs_integrated", "lufs_streaming_target", "lufs_apple_target",
                                           "lufs_club_target", "lra", "crest_factor", "spectral_slope" };
    for (const auto* target : targets)
        if (name == target)
            return true;
    return false;
}
} // namespace

// Only three metrics get an explicit policy, and characterPolicy returns ENVELOPE_ONLY for any
// other metric. The true_peak and lra entries therefore equal the default, and lufs_integrated is
// the only one that differs.
GenreTolerancesAdapter::GenreTolerancesAdapter(GenreTolerances& source) : tolerances(&source)
{
    policies["lufs_integrated"] = nemro::measurement_v2::CharacterPolicy::TOWARD_HIGH;
    policies["true_peak"] = nemro::measurement_v2::CharacterPolicy::ENVELOPE_ONLY;
    policies["lra"] = nemro::measurement_v2::CharacterPolicy::ENVELOPE_ONLY;

    // kAllKeys ends with a null entry, which stops the loop. A key with a negative
    // productDisplayDecimals gets no entry, so displayDecimals gives it 1.
    for (int i = 0; kAllKeys[i] != nullptr; ++i)
    {
        const int d = productDisplayDecimals(kAllKeys[i]);
        if (d >= 0)
            decimals[kAllKeys[i]] = d;
    }
}

ToleranceRange GenreTolerancesAdapter::lookup(const ToleranceKey& key) const
{
    ToleranceRange range;
    // A default ToleranceRange is returned when any key part is empty or when no sane triple is
    // found, and calibrated keeps its default value in that case.
    if (key.genre.empty() || key.stem_type.empty() || key.metric.empty())
        return range;

    const auto genre = fromUtf8(key.genre);
    const auto stemType = fromUtf8(key.stem_type);
    const auto metric = fromUtf8(key.metric);

    GenreTolerances::BandTargets::Triple triple;
    GenreTolerances::ProfileSource source = GenreTolerances::NONE;
    juce::String genreUsed, display, warning;
    float confidence = 0.0f;

    if (isBandKey(key.metric))
    {
        const auto resolved = tolerances->resolveStem(genre, stemType);
        source = resolved.source;
        genreUsed = resolved.genreUsed;
        display = resolved.display;
        warning = resolved.criticalWarning;
        confidence = resolved.confidence;

        // Missing levels come back void, and the isObject checks then leave triple.valid false.
        // tripleIsSane both fills min, max and ideal and reports whether they are usable.
        const auto bands = member(resolved.block, "band_db_below_rms");
        const auto value = member(bands, metric);
        if (isObject(resolved.block) && isObject(bands) && value.isArray())
            triple.valid = GenreTolerances::tripleIsSane(value.getArray(), triple.min, triple.max, triple.ideal);

        // Band ranges that came from the stem family are widened by 25% about their centre, and
        // ideal is left as it is. For example, [-20, -10] has centre -15 and half-width 5 × 1.25 =
        // 6.25, which gives [-21.25, -8.75].
        if (source == GenreTolerances::FAMILY && triple.valid)
        {
            const float centre = (triple.min + triple.max) * 0.5f;
            const float half = (triple.max - triple.min) * 0.5f * 1.25f;
            triple.min = centre - half;
            triple.max = centre + half;
        }
    }
    else
    {
        // Non-band metrics take the triple and its provenance from getTripleResolved, without any
        // widening.
        const auto resolved = tolerances->getTripleResolved(genre, stemType, metric);
        triple = resolved.triple;
        source = resolved.source;
        genreUsed = resolved.genreUsed;
        display = resolved.display;
        warning = resolved.criticalWarning;
        confidence = resolved.confidence;
    }

    if (! triple.valid)
        return range;

    range.calibrated = true;
    range.lo = static_cast<double>(triple.min);
    range.hi = static_cast<double>(triple.max);
    range.ideal = static_cast<double>(triple.ideal);
    // Maps EXACT through DEFAULT_GENRE (0 to 3) onto rungs 1 to 4, and NONE onto 0. For example,
    // NEIGHBOUR (1) becomes rung 2.
    range.rung = static_cast<std::uint8_t>(source < GenreTolerances::NONE ? static_cast<int>(source) + 1 : 0);
    range.donor = genreUsed.toStdString();
    range.donor_display = display.toStdString();
    range.guardrail = warning.toStdString();
    range.confidence = confidence;
    range.character_policy = static_cast<std::uint8_t>(characterPolicy(key));
    return range;
}

nemro::measurement_v2::CharacterPolicy GenreTolerancesAdapter::characterPolicy(const ToleranceKey& key) const
{
    const auto it = policies.find(key.metric);
    return it != policies.end() ? it->second : nemro::measurement_v2::CharacterPolicy::ENVELOPE_ONLY;
}

std::int32_t GenreTolerancesAdapter::displayDecimals(const ToleranceKey& key) const
{
    const auto it = decimals.find(key.metric);
    return it != decimals.end() ? it->second : 1;
}

// A block counts only if it has at least one property, and the set is written only when at least
// one convention was built. A block holding nothing but "_notes" therefore returns false and
// leaves the set untouched.
bool GenreTolerancesAdapter::fill(ConventionSet& set, const juce::var& block, const juce::var& units)
{
    auto* dynamic = block.getDynamicObject();
    if (dynamic == nullptr || dynamic->getProperties().isEmpty())
        return false;

    juce::String notes;
    std::vector<Convention> items;

    for (const auto& property : dynamic->getProperties())
    {
        const auto name = property.name.toString();
        const auto& value = property.value;

        if (name == "_notes")
        {
            // A later "_notes" property replaces any earlier one. An array form is joined with
            // single spaces, and any other value is taken as its text.
            notes.clear();
            if (const auto* parts = value.getArray())
            {
                for (const auto& part : *parts)
                {
                    if (notes.isNotEmpty())
                        notes << " ";
                    notes << part.toString();
                }
            }
            else
            {
                notes = value.toString();
            }
            continue;
        }

        const auto* array = value.getArray();
        // Only arrays of exactly three elements become conventions, read as min, max and typical
        // in that order. Every other value is skipped without error.
        if (array == nullptr || array->size() != 3)
            continue;

        Convention convention;
        convention.key = name.toStdString();
        convention.min = static_cast<double>(array->getReference(0));
        convention.max = static_cast<double>(array->getReference(1));
        convention.typical = static_cast<double>(array->getReference(2));
        convention.unit = unitFor(units, name).toStdString();
        items.push_back(std::move(convention));
    }

    if (items.empty())
        return false;

    set.notes = notes.toStdString();
    set.items = std::move(items);
    return true;
}

// Rung 1 is the stem block's own "sound_design". Rung 2 is family_sound_design[genre][family],
// where the family comes from _stem_family[stemType]. When neither yields a convention, the set
// keeps its defaults.
ConventionSet GenreTolerancesAdapter::conventions(const std::string& genre, const std::string& stemType) const
{
    ConventionSet set;
    if (genre.empty() || stemType.empty())
        return set;

    const auto root = tolerances->getRoot();
    if (! isObject(root))
        return set;

    const auto units = member(root, "_field_units");

    const auto stemBlock = tolerances->stemBlockFor(genre, stemType);
    if (isObject(stemBlock) && fill(set, member(stemBlock, "sound_design"), units))
    {
        set.rung = 1;
        return set;
    }

    const auto stemFamily = member(root, "_stem_family");
    if (isObject(stemFamily))
    {
        // The family is empty when the stem type has no entry in "_stem_family", because a void
        // member converts to empty text.
        const auto family = member(stemFamily, fromUtf8(stemType)).toString();
        const auto familyDesign = member(root, "family_sound_design");
        const auto genreDesign = member(familyDesign, fromUtf8(genre));

        if (family.isNotEmpty() && isObject(familyDesign) && isObject(genreDesign)
            && fill(set, member(genreDesign, family), units))
        {
            set.rung = 2;
            set.family = family.toStdString();
        }
    }

    return set;
}

conv::Profile GenreTolerancesAdapter::processConventions(const std::string& genre, const std::string& stemType) const
{
    conv::Profile profile;
    if (genre.empty() || stemType.empty())
        return profile;

    // Genre and stem type are recorded before the block is fetched, so an empty profile still
    // names the query it answers.
    profile.genre = genre;
    profile.stem_type = stemType;

    const auto stemBlock = tolerances->stemBlockFor(genre, stemType);
    auto* dynamic = stemBlock.getDynamicObject();
    if (dynamic == nullptr)
        return profile;

    const auto units = member(tolerances->getRoot(), "_field_units");
    const auto measured = tolerances->getMeasuredKeys();

    for (const auto& property : dynamic->getProperties())
    {
        const auto name = property.name.toString();
        const auto* array = property.value.getArray();

        // Arrays need at least three elements, and any extra elements are ignored. Underscore
        // fields, measured keys and mastering targets are left out, so the profile holds only the
        // stem's remaining numeric fields.
        if (array == nullptr || array->size() < 3 || name.startsWithChar('_') || measured.contains(name)
            || isMasteringTarget(name))
            continue;

        conv::Value value;
        value.key = name.toStdString();
        value.min = static_cast<double>(array->getReference(0));
        value.max = static_cast<double>(array->getReference(1));
        value.typical = static_cast<double>(array->getReference(2));
        value.unit = unitFor(units, name).toStdString();
        profile.values.push_back(std::move(value));
    }

    return profile;
}

conv::MixingRules GenreTolerancesAdapter::mixingRules(const std::string& genre) const
{
    conv::MixingRules rules;
    if (genre.empty())
        return rules;

    rules.genre = genre;

    // The genre's mixing rules are stored as a block under the pseudo stem type "mixing_rules".
    const auto block = tolerances->stemBlockFor(genre, "mixing_rules");
    auto* dynamic = block.getDynamicObject();
    if (dynamic == nullptr)
        return rules;

    const auto units = member(tolerances->getRoot(), "_field_units");

    for (const auto& property : dynamic->getProperties())
    {
        const auto name = property.name.toString();
        if (name.startsWithChar('_'))
            continue;

        // This array test runs before the name test. As a result, any non-underscore field holding
        // an array of three or more elements becomes a relation, whatever its name.
        if (const auto* array = property.value.getArray(); array != nullptr && array->size() >= 3)
        {
            conv::Relation relation;
            relation.key = name.toStdString();
            relation.min = static_cast<double>(array->getReference(0));
            relation.max = static_cast<double>(array->getReference(1));
            relation.typical = static_cast<double>(array->getReference(2));
            relation.unit = unitFor(units, name).toStdString();
            rules.relations.push_back(std::move(relation));
            continue;
        }

        // Each entry name in this object is a stem type. The unit is fixed to dB, and entries
        // without an array of at least three elements are skipped.
        if (name == "stem_hierarchy_db")
        {
            if (auto* hierarchy = property.value.getDynamicObject())
            {
                rules.stem_hierarchy_unit = "dB";
                for (const auto& entry : hierarchy->getProperties())
                {
                    const auto* triple = entry.value.getArray();
                    if (triple == nullptr || triple->size() < 3)
                        continue;

                    conv::HierarchyEntry row;
                    row.stem_type = entry.name.toString().toStdString();
                    row.min = static_cast<double>(triple->getReference(0));
                    row.max = static_cast<double>(triple->getReference(1));
                    row.typical = static_cast<double>(triple->getReference(2));
                    rules.stem_hierarchy_db.push_back(std::move(row));
                }
            }
        }
    }

    return rules;
}

std::string GenreTolerancesAdapter::resolveStemType(const std::string& name) const
{
    return tolerances->resolveStemType(fromUtf8(name)).toStdString();
}
} // namespace nemro::evidence

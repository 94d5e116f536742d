// Checks of the genre tolerance document that ships inside the plug-in.

#include "tests/tolerances/TestSupport.h"
#include "tolerances/GenreTolerances.h"
#include "tolerances/GenreTolerancesAdapter.h"

#include <set>
#include <vector>

namespace
{
// Decoded once and shared by all tests in this file, which only read it.
const GenreTolerances& shipped()
{
    static GenreTolerances tolerances { GenreTolerances::embeddedDocument() };
    return tolerances;
}

// Looks up a member by name with a linear scan over the properties. Anything that is not an
// object, or lacks the name, gives a void var.
juce::var member(const juce::var& object, const juce::String& name)
{
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& p : dynamic->getProperties())
            if (p.name.toString() == name)
                return p.value;
    return {};
}

// Master keys that every menu genre must serve from its own master block, not through a fallback.
const char* const kMasterKeys[] = { "lufs_integrated", "true_peak", "lra", "stereo_correlation", "stereo_width",
                                    "crest_factor", "spectral_slope", "correlation_sub", "correlation_low_mid",
                                    "correlation_mid", "correlation_high", "transient_index", "attack_ms", "decay_ms",
                                    "spectral_flatness" };
// Keys that every stem of every genre must resolve, whether from its own block or by fallback.
const char* const kChipKeys[] = { "attack_ms", "decay_ms", "spectral_flatness", "stereo_correlation", "stereo_width",
                                  "correlation_sub", "correlation_low_mid", "correlation_mid", "correlation_high" };

// Every triple in the document, with its path.
void collectTriples(const juce::var& value, const juce::String& path, std::vector<std::pair<juce::String, juce::var>>& out)
{
    // Objects are descended member by member, extending the path with each name. Arrays are not
    // descended, so triples nested inside arrays are not collected.
    if (auto* dynamic = value.getDynamicObject())
    {
        for (const auto& p : dynamic->getProperties())
            collectTriples(p.value, path + "/" + p.name.toString(), out);
    }
    else if (const auto* array = value.getArray())
    {
        // Adding the two checks acts as an or: a three-element array counts as a triple when its
        // first element is an integer or a real.
        if (array->size() == 3 && (*array)[0].isDouble() + (*array)[0].isInt() > 0)
            out.emplace_back(path, value);
    }
}
} // namespace

TEST(ShippedDocument, CoversEveryGenreOfTheMenuWithMasterAndMixingRules)
{
    const auto root = shipped().getRoot();
    // If decoding failed, every check below would fail for the same reason, so the test stops
    // here.
    ASSERT_TRUE(root.getDynamicObject() != nullptr) << "the embedded document does not decode";
    EXPECT_EQ(shipped().defaultGenre(), "Pop");

    const juce::StringArray genres { "Afro House", "Ambient", "Classical", "Club", "Drum & Bass", "Dubstep", "EDM",
                                     "Hip-Hop", "Jazz", "Lo-Fi", "Melodic", "Minimal", "Pop", "R&B", "Rock",
                                     "Tech House", "Techno", "Trap" };
    for (const auto& genre : genres)
    {
        // Every menu genre must also have a built-in neighbour list, so that neighbour fallback
        // can reach another genre.
        EXPECT_FALSE(GenreTolerances::builtInNeighbours(genre).isEmpty()) << genre;
        EXPECT_TRUE(shipped().hasGenre(genre)) << genre;

        const auto bands = shipped().getBandTargets(genre, "master");
        EXPECT_EQ(bands.source, GenreTolerances::EXACT) << genre;
        // Bands are indexed 0 to 6, and all seven must be valid for the master of each genre.
        for (int i = 0; i < 7; ++i)
            EXPECT_TRUE(bands.band(i).valid) << genre << " band " << i;

        for (const auto& key : shipped().getMeasuredKeys())
        {
            // A whole mix has no single fundamental: pitch metrics have no master range by design.
            if (key == "fundamental_hz" || key == "thd_pct" || key == "odd_even_ratio")
                continue;
            EXPECT_TRUE(shipped().getTripleResolved(genre, "master", key).triple.valid) << genre << " " << key;
        }

        for (const auto* key : kMasterKeys)
        {
            const auto t = shipped().getTripleResolved(genre, "master", key);
            EXPECT_TRUE(t.triple.valid && t.source == GenreTolerances::EXACT) << genre << " " << key;
        }

        // Classical and Ambient are the only genres allowed to lack a kick hierarchy target.
        EXPECT_TRUE(shipped().getStemHierarchyTarget(genre, "kick").valid || genre == "Classical"
                    || genre == "Ambient") << genre;

        // The adapter is built from a non-const reference, so the shared const instance is cast
        // for it.
        nemro::evidence::GenreTolerancesAdapter adapter(const_cast<GenreTolerances&>(shipped()));
        const auto rules = adapter.mixingRules(genre.toStdString());
        EXPECT_FALSE(rules.relations.empty()) << genre;
        EXPECT_FALSE(rules.stem_hierarchy_db.empty()) << genre;
        EXPECT_EQ(adapter.lookup({ genre.toStdString(), "master", "lufs_integrated" }).rung, 1) << genre;
    }
}

TEST(ShippedDocument, EveryStemOfEveryGenreServesTheChipKeysAndBands)
{
    // Walks the genres object as it appears in the document rather than the menu list, so every
    // genre present in the document is checked.
    const auto genres = member(shipped().getRoot(), "genres");
    auto* dynamic = genres.getDynamicObject();
    ASSERT_NE(dynamic, nullptr);

    for (const auto& g : dynamic->getProperties())
    {
        auto* stems = g.value.getDynamicObject();
        ASSERT_NE(stems, nullptr);
        for (const auto& s : stems->getProperties())
        {
            const auto stem = s.name.toString();
            // master and mixing_rules sit beside the stems inside a genre but are not stems, so
            // they are skipped.
            if (stem == "master" || stem == "mixing_rules")
                continue;

            const auto label = g.name.toString() + " / " + stem;
            const auto bands = shipped().getBandTargets(g.name.toString(), stem);
            for (int i = 0; i < 7; ++i)
                EXPECT_TRUE(bands.band(i).valid) << label << " band " << i;
            for (const auto* key : kChipKeys)
                EXPECT_TRUE(shipped().getTripleResolved(g.name.toString(), stem, key).triple.valid) << label << " " << key;
        }
    }
}

TEST(ShippedDocument, EveryRangeIsSane)
{
    std::vector<std::pair<juce::String, juce::var>> triples;
    collectTriples(shipped().getRoot(), "", triples);
    // The lower bound guards against the collector silently finding nothing, which would let the
    // loop below pass vacuously.
    ASSERT_GT(triples.size(), 5000u);

    for (const auto& [path, value] : triples)
    {
        float min = 0, max = 0, ideal = 0;
        EXPECT_TRUE(GenreTolerances::tripleIsSane(value.getArray(), min, max, ideal)) << path;
        // The shipped document is held to a stricter rule than tripleIsSane, which accepts an
        // ideal outside the range: here each ideal must lie within min and max.
        EXPECT_TRUE(min <= ideal && ideal <= max) << path << " " << juce::JSON::toString(value, true);
    }
}

TEST(ShippedDocument, NoGenreCopiesAnother)
{
    const auto genres = member(shipped().getRoot(), "genres");
    auto* dynamic = genres.getDynamicObject();
    ASSERT_NE(dynamic, nullptr);

    juce::StringArray identical;
    const auto& props = dynamic->getProperties();
    // Each unordered pair of genres is compared once, because b always starts after a.
    for (int a = 0; a < props.size(); ++a)
        for (int b = a + 1; b < props.size(); ++b)
        {
        {
            // The master block, and every stem type the two genres share, must differ.
            auto* stemsA = props.getValueAt(a).getDynamicObject();
            ASSERT_NE(stemsA, nullptr);
            for (const auto& stem : stemsA->getProperties())
            {
                const auto other = member(props.getValueAt(b), stem.name.toString());
                // Only blocks that both genres have as objects are compared, and mixing_rules is
                // left out of the comparison.
                if (other.getDynamicObject() == nullptr || stem.name.toString() == "mixing_rules")
                    continue;
                // Blocks are compared as serialised JSON text. The same members in a different
                // order would therefore count as different.
                if (juce::JSON::toString(stem.value, true) == juce::JSON::toString(other, true))
                    identical.add(props.getName(a).toString() + " = " + props.getName(b).toString() + " ("
                                  + stem.name.toString() + ")");
            }
        }
        }
    EXPECT_TRUE(identical.isEmpty()) << identical.joinIntoString(", ");
}

TEST(ShippedDocument, StemTypesTheSystemNamesAreKnownAndFamiliesResolve)
{
    const auto known = shipped().knownStemTypes();
    for (const char* type : { "kick", "snare", "hihat", "percussion", "bass", "sub_bass", "mallets", "backing_vocal",
                              "lead_vocal", "choir", "fx", "harp", "woodwinds", "pad", "lead_synth", "piano",
                              "electric_guitar", "acoustic_guitar", "organ", "strings", "brass" })
        EXPECT_TRUE(known.contains(type)) << type;

    // Every key of the built-in instrument groups has an alias and a family, so it resolves somewhere.
    const auto families = member(shipped().getRoot(), "_stem_family");
    // Each type in the built-in instrument groups needs an alias entry and a _stem_family entry,
    // and must resolve to some source for Techno.
    for (const auto& group : GenreTolerances::extendedInstrumentGroups())
        for (const auto& type : group.second)
        {
            EXPECT_TRUE(known.contains(type)) << type;
            EXPECT_FALSE(member(families, type).toString().isEmpty()) << type;
            EXPECT_NE(shipped().resolveStem("Techno", type).source, GenreTolerances::NONE) << type;
        }

    struct Case
    {
        const char* name;
        const char* type;
    };
    // Names are matched against the shipped alias table. Mix Bus matches no alias, so it has no
    // type.
    for (const auto& c : std::vector<Case> {
             { "Kick", "kick" }, { "Kicks", "kick" }, { "BD_Main", "kick" }, { "808", "bass" }, { "808 Kick", "kick" },
             { "Sub", "sub_bass" }, { "Lead Vox", "lead_vocal" }, { "BVs", "backing_vocal" }, { "Hats", "hihat" },
             { "Open Hat", "hihat" }, { "Perc Loop", "percussion" }, { "Synth Bass", "bass" }, { "Bass Synth", "bass" },
             { "Pad Synth", "pad" }, { "Supersaw Lead", "lead_synth" }, { "Rhodes", "rhodes" }, { "Vibes", "vibraphone" },
             { "Acoustic Guitar", "acoustic_guitar" }, { "Gtr L", "electric_guitar" }, { "Strings", "strings" },
             { "Horns", "brass" }, { "Riser FX", "riser" }, { "Vocal Chops", "vocal_chop" }, { "Drum Bus", "drums" },
             { "Mix Bus", "" } })
        EXPECT_EQ(shipped().resolveStemType(c.name), juce::String(c.type)) << c.name;
}

TEST(ShippedDocument, EmbeddedDocumentMatchesItsReadableSource)
{
    // The readable JSON sits in resources beside the parent of the test source directory.
    const auto source = juce::File(NEMRO_TEST_SOURCE_DIR).getParentDirectory().getChildFile("resources/genre_tolerances.json");
    ASSERT_TRUE(source.existsAsFile());

    juce::var parsed;
    ASSERT_TRUE(juce::JSON::parse(source.loadFileAsString(), parsed).wasOk());
    // Both sides are serialised the same way, so whitespace in the file does not matter, but
    // member order and values do.
    EXPECT_EQ(juce::JSON::toString(parsed, true), juce::JSON::toString(shipped().getRoot(), true));
}

/*
 * Tests of how track names are mapped to stem types. An alias counts only where it stands as a
 * whole word, with no letter on either side; the longest alias wins, and ties go to the smaller
 * type name. Overrides for exact names take precedence over aliases. Further tests cover the list
 * of known types, display names and the built-in instrument groups. The last test checks the
 * shipped alias table against a direct reference matcher, and checks that answers change when a
 * new document is set.
 */
#include "tests/tolerances/TestSupport.h"
#include "tolerances/GenreTolerances.h"

#include <vector>

using nemro::tests::parseJson;

namespace
{
// Decodes the literal as UTF-8, so names holding umlauts, dashes or CJK text reach the resolver as
// the intended characters.
juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }
} // namespace

TEST(StemTypes, LongestWholeWordAliasWins)
{
    // Member order deliberately puts the longer and the alphabetically later keys first.
    GenreTolerances tolerances { parseJson(R"({"stem_type_aliases": {
        "low_end": ["sub bass"], "kick": ["kick", "bd"], "bass": ["bass", "sub"], "_comment": "not a list"}})") };

    struct Case
    {
        const char* name;
        const char* expected;
    };
    // Worked ties: in 808 Sub Bass, the alias sub bass is 8 characters long and beats bass (4) and
    // sub (3). In Kick Bass, kick and bass are both 4 long, so the smaller key, bass, wins.
    // Underscores, digits and dashes are not letters, so they end a word; é and ä are letters, so
    // they do not.
    const std::vector<Case> cases = {
        { "Kick 2", "kick" },          // followed by a space
        { "Kicks", "" },               // followed by a letter
        { "BD_Main", "kick" },         // "_" is not a letter
        { "Kick2", "kick" },           // a digit is not a letter
        { "Subkick", "" },             // letters on both sides
        { "808 Sub Bass", "low_end" }, // the longest alias wins
        { "Kick Bass", "bass" },       // equally long: the smaller key wins
        { "kick", "kick" },
        { "", "" },
        { "b", "" },                   // shorter than every alias
        { "Grüne Kick", "kick" },      // non-ASCII neighbours of other words
        { "Bass Ä", "bass" },
        { "Bässe", "" },
        { "Kické", "" },               // a Latin-1 letter right after the alias
        { "Kick\xe2\x80\x94Main", "kick" }, // an em dash is not a letter
        { "日本 bass", "bass" },
    };

    for (const auto& c : cases)
        EXPECT_EQ(tolerances.resolveStemType(utf8(c.name)), utf8(c.expected)) << c.name;
}

TEST(StemTypes, OverridesWinAndCanBeRemoved)
{
    // Overrides match the whole name case-insensitively and are returned exactly as set. An empty
    // type removes an override, and the alias match answers again.
    GenreTolerances tolerances { parseJson(R"({"stem_type_aliases": {"kick": ["kick"], "lead_vocal": ["vox"]}})") };

    EXPECT_EQ(tolerances.resolveStemType("Lead Vox"), "lead_vocal");
    tolerances.setStemTypeOverrideForName("LEAD VOX", "Backing_Vocal");
    EXPECT_EQ(tolerances.resolveStemType("Lead Vox"), "Backing_Vocal"); // returned exactly as set
    EXPECT_EQ(tolerances.resolveStemType("lead vox"), "Backing_Vocal");
    EXPECT_EQ(tolerances.resolveStemType("Lead Vox 2"), "lead_vocal");  // overrides match the whole name only

    tolerances.setStemTypeOverrideForName(utf8("Grüne Spur"), "fx");
    EXPECT_EQ(tolerances.resolveStemType(utf8("Grüne Spur")), "fx");

    tolerances.setStemTypeOverrideForName("lead vox", "");
    EXPECT_EQ(tolerances.resolveStemType("Lead Vox"), "lead_vocal");
    tolerances.setStemTypeOverrideForName("never set", ""); // removing a missing override is harmless
    EXPECT_EQ(tolerances.resolveStemType("never set"), "");
}

TEST(StemTypes, WithoutAnAliasTableOnlyOverridesAnswer)
{
    // When stem_type_aliases is an array rather than an object, there is no alias table and no
    // known types, so only overrides resolve names.
    GenreTolerances tolerances { parseJson(R"({"stem_type_aliases": ["kick"]})") };
    EXPECT_EQ(tolerances.resolveStemType("kick"), "");
    tolerances.setStemTypeOverrideForName("kick", "kick");
    EXPECT_EQ(tolerances.resolveStemType("Kick"), "kick");
    EXPECT_TRUE(tolerances.knownStemTypes().isEmpty());
}

TEST(StemTypes, KnownTypesSkipNotesAndAnnotationsAndSortIgnoringCase)
{
    // The _comment, notes and Footnote_keys entries and the pad entry with a non-list value are
    // all left out. The rest are sorted ignoring case, so Bass comes before kick.
    GenreTolerances tolerances { parseJson(R"({"stem_type_aliases": {
        "kick": ["kick"], "_comment": ["x"], "notes": ["y"], "Footnote_keys": ["z"], "Bass": ["bass"], "pad": "not a list"}})") };
    EXPECT_EQ(tolerances.knownStemTypes(), juce::StringArray({ "Bass", "kick" }));
}

TEST(StemTypes, DisplayNamesAndBuiltInGroups)
{
    struct Case
    {
        const char* key;
        const char* shown;
    };
    // Underscores become spaces and the letter after each underscore, or at the start, is
    // capitalised. Spaces already present start no new capital, and the case of other letters is
    // kept.
    for (const auto& c : std::vector<Case> { { "french_horn", "French Horn" }, { "backing_vocal", "Backing Vocal" },
                                             { "hihat", "Hihat" }, { "lead vocal", "Lead vocal" },
                                             { "_x", " X" }, { "", "" }, { "ÉCHO_x", "ÉCHO X" } })
        EXPECT_EQ(GenreTolerances::displayStemType(utf8(c.key)), utf8(c.shown)) << c.key;

    // Eight groups in a fixed order, with Percussion first holding 16 types.
    const auto groups = GenreTolerances::extendedInstrumentGroups();
    ASSERT_EQ(groups.size(), 8u);
    EXPECT_EQ(groups[0].first, "Percussion");
    EXPECT_EQ(groups[0].second.size(), 16);
    EXPECT_EQ(groups[3].first, "Strings");
    EXPECT_EQ(groups[7].first, "FX & Transitions");
    EXPECT_EQ(groups[7].second, juce::StringArray({ "noise", "riser", "downlifter", "impact", "foley" }));
}

namespace
{
// The resolution as it was written before the aliases were prepared once per document: every
// alias lower-cased and converted on each call. The reference the prepared table must match.
bool referenceIsLetter(juce::juce_wchar c)
{
    // ASCII letters, then the Latin-1 letters: three single symbols plus the range from 0xC0 up,
    // without the two arithmetic signs. Anything beyond that is left to JUCE.
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c <= 0xFF)
        return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    return juce::CharacterFunctions::isLetter(c);
}

// Converting to UTF-32 code points makes every index one whole character, so boundary checks never
// land inside a multi-byte sequence.
std::u32string codePoints(const juce::String& text)
{
    std::u32string out;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        out.push_back(static_cast<char32_t>(p.getAndAdvance()));
    return out;
}

// A brute-force matcher: it lower-cases the name and every alias on each call and tries each alias
// at every position.
juce::String referenceStemType(const juce::var& aliases, const juce::String& name)
{
    const auto subject = codePoints(name.toLowerCase());
    juce::String best;
    std::size_t bestLength = 0;
    auto* object = aliases.getDynamicObject();
    if (object == nullptr)
        return {};
    for (const auto& property : object->getProperties())
    {
        const auto* list = property.value.getArray();
        if (list == nullptr)
            continue;
        const auto type = property.name.toString();
        for (const auto& element : *list)
        {
            const auto alias = codePoints(element.toString().toLowerCase());
            // An empty alias or one longer than the name can never match, so it is skipped before
            // the scan.
            if (alias.empty() || alias.size() > subject.size())
                continue;
            bool whole = false;
            // A hit counts only if the character before it and the character after it, where they
            // exist, are not letters. The scan stops at the first whole-word hit.
            for (std::size_t p = 0; !whole && p + alias.size() <= subject.size(); ++p)
                whole = subject.compare(p, alias.size(), alias) == 0
                        && !(p > 0 && referenceIsLetter(static_cast<juce::juce_wchar>(subject[p - 1])))
                        && !(p + alias.size() < subject.size()
                             && referenceIsLetter(static_cast<juce::juce_wchar>(subject[p + alias.size()])));
            // A longer alias replaces the best so far. At equal length the type name that sorts
            // first wins, which matches the Kick Bass case above.
            if (whole && (alias.size() > bestLength || (alias.size() == bestLength && type < best)))
            {
                best = type;
                bestLength = alias.size();
            }
        }
    }
    return best;
}
} // namespace

TEST(StemTypes, TheShippedAliasesResolveAsBeforeAndOnceAgainAfterANewDocument)
{
    // Uses the global instance after loadBest, so the aliases tested are those the plug-in itself
    // would use.
    GenreTolerances& shipped = GenreTolerances::get();
    shipped.loadBest();
    const juce::var aliases = shipped.getRoot()["stem_type_aliases"];
    ASSERT_NE(aliases.getDynamicObject(), nullptr);

    juce::StringArray all;
    for (const auto& property : aliases.getDynamicObject()->getProperties())
        if (const auto* list = property.value.getArray())
            for (const auto& element : *list)
                all.add(element.toString());
    ASSERT_GT(all.size(), 20);

    // Each alias alone, cased, numbered, inside other words, and beside the next alias.
    juce::StringArray names { "", "Channel 1", "Audio 7", "master" };
    for (int i = 0; i < all.size(); ++i)
    {
        const juce::String& a = all[i];
        // Each alias is tried alone, upper-cased, prefixed and suffixed, followed by a letter,
        // inside another word, beside a foreign word, and next to two other aliases.
        names.addArray({ a, a.toUpperCase(), "01 " + a, a + " 2", a + "s", "x" + a, a + "_L", "Grüne " + a,
                         a + " " + all[(i + 1) % all.size()], all[(i + 7) % all.size()] + "-" + a });
    }
    int typed = 0;
    for (const juce::String& name : names)
    {
        const juce::String expected = referenceStemType(aliases, name);
        typed += expected.isNotEmpty() ? 1 : 0;
        EXPECT_EQ(shipped.resolveStemType(name), expected) << name;
        // Asking a second time checks that a cached answer matches the first.
        EXPECT_EQ(shipped.resolveStemType(name), expected) << name << " (asked again)";
    }
    // More than half the names must get a type, so the comparison is not passing merely because
    // both sides return empty.
    EXPECT_GT(typed, names.size() / 2);

    // A name resolved against one document is resolved again against the next.
    GenreTolerances own { parseJson(R"({"stem_type_aliases": {"kick": ["thump"]}})") };
    EXPECT_EQ(own.resolveStemType("Big Thump"), "kick");
    // The same name must follow the new table, so setting a document has to replace the aliases
    // prepared for the previous one.
    own.setDocument(parseJson(R"({"stem_type_aliases": {"bass": ["thump"]}})"));
    EXPECT_EQ(own.resolveStemType("Big Thump"), "bass");
}

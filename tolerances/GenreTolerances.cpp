/*
 * Holds a replaceable tolerance document, a JSON-shaped juce::var decoded from a packed blob, and
 * answers range queries against it for genre and stem type pairs. Loading prefers an on-disk cache
 * whose SHA-256 matches a stored digest and otherwise falls back to the embedded blob;
 * installCache verifies and writes that cache. Each query copies the current Document pointer
 * under a mutex and works on that snapshot, so a concurrent setDocument or loadBest never swaps
 * data mid-query. Resolution walks exact, neighbour, family and default-genre levels, and the
 * results feed band verdicts and formatted tolerance text. Stem names map to types through cached
 * whole-word alias matching.
 */
#include "tolerances/GenreTolerances.h"

#include "tolerances/TolerancePacking.h"

#include "engine/platform/SafeFile.h"

#include "NemroToleranceData.h"

#include <juce_cryptography/juce_cryptography.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string_view>

namespace
{
//-------------------------------------------------------------------------------------------
// Document access helpers. Member lookups walk the object's properties comparing names as
// text, so arbitrary user strings never enter JUCE's global identifier pool.

const juce::var* findMember(const juce::var& object, const juce::String& name)
{
    // Linear scan with one text comparison per member; the returned pointer addresses the object's
    // own property storage and is only meaningful while that object is alive and unchanged.
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            if (property.name.toString() == name)
                return &property.value;

    return nullptr;
}

// Returns a copy of the value, or a void var when the input is not a dynamic object or lacks the
// name, so calls can be chained through missing levels.
juce::var member(const juce::var& object, const juce::String& name)
{
    if (const auto* value = findMember(object, name))
        return *value;
    return {};
}

bool isObject(const juce::var& value) { return value.getDynamicObject() != nullptr; }

// Underscore names carry metadata such as _display, _confidence or _genre_neighbours rather than
// measured ranges.
bool isAnnotation(const juce::String& name) { return name.startsWithChar('_'); }

// Grows the range by 25% about its midpoint and leaves ideal alone; e.g. [-10, -6] has centre -8
// and half-width 2 × 1.25 = 2.5, giving [-10.5, -5.5].
void widen(GenreTolerances::BandTargets::Triple& t)
{
    const float centre = (t.min + t.max) * 0.5f;
    const float half = (t.max - t.min) * 0.5f * 1.25f;
    t.min = centre - half;
    t.max = centre + half;
}

// A non-array value leaves the triple untouched; otherwise valid takes tripleIsSane's answer, and
// min, max and ideal may already be overwritten even when that answer is false.
void readTriple(const juce::var& value, GenreTolerances::BandTargets::Triple& t)
{
    if (value.isArray())
        t.valid = GenreTolerances::tripleIsSane(value.getArray(), t.min, t.max, t.ideal);
}

// A number printed with n decimals in the classic locale: fixed-point for n >= 1, the
// stream's general form (six significant digits, no trailing zeros) for n <= 0.
juce::String fmt(double value, int decimals)
{
    std::ostringstream out;
    // The classic locale keeps the decimal separator a '.' whatever the process locale is; e.g.
    // fmt(1.25, 2) gives "1.25" and fmt(3.0, 0) gives "3".
    out.imbue(std::locale::classic());

    if (decimals > 0)
    {
        out.setf(std::ios::fixed, std::ios::floatfield);
        out.precision(decimals);
    }

    out << value;
    return juce::String(out.str());
}

// Letters for whole-word alias matching: ASCII letters, Latin-1 letters, and above that
// what the C library's wide classification calls alphabetic. No narrow <cctype> call ever
// sees a code point above 127.
bool isLetter(juce::juce_wchar c)
{
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');

    if (c <= 0xFF)
        return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);

    return juce::CharacterFunctions::isLetter(c);
}

// One element per Unicode code point, so matching, boundaries and alias lengths count characters
// rather than UTF-8 bytes.
std::u32string toCodePoints(const juce::String& text)
{
    std::u32string out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        out.push_back(static_cast<char32_t>(p.getAndAdvance()));
    return out;
}

// True when alias occurs at some position not flanked by a letter on either side; digits,
// underscores, spaces and punctuation count as boundaries. E.g. "bass" matches "bass_2" and "sub
// bass" but not "bassline"; every occurrence is tried, so "bassline bass" still matches at the
// second.
bool matchesWholeWord(const std::u32string& subject, const std::u32string& alias)
{
    const size_t length = alias.size();
    // Writing the bound as p + length <= size avoids the unsigned wrap that size - length would
    // give for an alias longer than the subject.
    for (size_t p = 0; p + length <= subject.size(); ++p)
    {
        if (subject.compare(p, length, alias) != 0)
            continue;

        const bool letterBefore = p > 0 && isLetter(static_cast<juce::juce_wchar>(subject[p - 1]));
        const bool letterAfter = p + length < subject.size()
                                 && isLetter(static_cast<juce::juce_wchar>(subject[p + length]));
        if (! letterBefore && ! letterAfter)
            return true;
    }
    return false;
}

// With 1 decimal a confidence of 0.8 prints "0.8"; with 2 decimals 0.6 prints "0.60".
juce::String sourceNoteConfidence(float confidence, int decimals) { return fmt(static_cast<double>(confidence), decimals); }
} // namespace

// Index i means the same band here, in band() and in the display names of buildBandVerdictBlock,
// so the three orders must stay aligned.
const char* const GenreTolerances::kBandKeys[7] = { "sub", "mud", "box", "mid", "presence", "harsh", "air" };

const GenreTolerances::BandTargets::Triple& GenreTolerances::BandTargets::band(int index) const noexcept
{
    // Any index outside 0 to 6, negatives included, falls through to air instead of failing.
    switch (index)
    {
        case 0: return sub;
        case 1: return mud;
        case 2: return box;
        case 3: return mid;
        case 4: return presence;
        case 5: return harsh;
        default: return air;
    }
}

GenreTolerances::BandTargets::Triple& GenreTolerances::BandTargets::band(int index) noexcept
{
    // Reuses the const switch; casting away const is sound because *this is non-const in this
    // overload.
    return const_cast<Triple&>(static_cast<const BandTargets&>(*this).band(index));
}

//===========================================================================================
// Document and loading

GenreTolerances& GenreTolerances::get()
{
    // Function-local static, built once on first use with thread-safe initialisation; its
    // constructor already runs loadBest.
    static GenreTolerances instance;
    return instance;
}

// The empty placeholder means snapshot never returns null, even before loadBest publishes the real
// document.
GenreTolerances::GenreTolerances() : document(makeDocument({}, false))
{
    loadBest();
}

GenreTolerances::GenreTolerances(const juce::var& doc) : document(makeDocument(doc, true)) {}

// Derives the alias list once per document: each array under stem_type_aliases adds one (type,
// lowercased code-point text) entry per element in property order. Non-array properties add
// nothing, and elements that lower to empty text are dropped because an empty alias would match
// any name.
std::shared_ptr<const GenreTolerances::Document> GenreTolerances::makeDocument(const juce::var& root, bool copy)
{
    auto doc = std::make_shared<Document>();
    // A document handed in from outside is deep-copied so that nobody else can modify it once
    // it is published; a freshly decoded one is already private.
    doc->root = copy ? root.clone() : root;
    // A root that is not an object yields a void aliases var, so the list stays empty and
    // resolveStemType answers empty unless an override exists.
    doc->aliases = isObject(doc->root) ? member(doc->root, "stem_type_aliases") : juce::var();
    if (auto* aliases = doc->aliases.getDynamicObject())
        for (const auto& property : aliases->getProperties())
            if (const auto* list = property.value.getArray())
                for (const auto& element : *list)
                {
                    // Lowercasing here matches the lowercasing of names in resolveStemType, so
                    // matching ignores case on both sides.
                    auto text = toCodePoints(element.toString().toLowerCase());
                    if (! text.empty())
                        doc->aliasList.push_back({ property.name.toString(), std::move(text) });
                }
    return doc;
}

std::shared_ptr<const GenreTolerances::Document> GenreTolerances::snapshot() const
{
    std::lock_guard<std::mutex> lock(documentMutex);
    // Copying the shared_ptr under the lock keeps this document alive for the caller even after a
    // later publish replaces it.
    return document;
}

void GenreTolerances::setDocument(const juce::var& doc) { publish(makeDocument(doc, true)); }

void GenreTolerances::publish(std::shared_ptr<const Document> fresh)
{
    std::lock_guard<std::mutex> lock(documentMutex);
    document.swap(fresh);
    // The previous document (now in `fresh`) is released after the lock, outside the readers' way.
}

// The var shares the document's objects by reference count rather than deep-copying them.
juce::var GenreTolerances::getRoot() const { return snapshot()->root; }

juce::File GenreTolerances::cacheFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("NEMRO")
        .getChildFile("tolerances_current.dat");
}

juce::File GenreTolerances::cacheDigestFile() { return cacheFile().getSiblingFile("tolerances_current.sha256"); }

juce::File GenreTolerances::previousCacheFile() { return cacheFile().getSiblingFile("tolerances_prev.dat"); }

juce::String GenreTolerances::sha256Hex(const void* data, size_t size)
{
    return juce::SHA256(data, size).toHexString().toLowerCase();
}

namespace
{
bool isHexDigest(const juce::String& text)
{
    // Exactly 64 hex characters, the hex length of a SHA-256 digest; either letter case is
    // accepted.
    return text.length() == 64 && text.containsOnly("0123456789abcdefABCDEF");
}
} // namespace

// Every rejection (null, empty or over-int-sized data, a malformed or mismatching digest, bytes
// that do not decode to an object) returns false before any file is touched. The in-memory
// document is not replaced here; the new cache is only read by a later loadBest.
bool GenreTolerances::installCache(const void* data, size_t size, const juce::String& expectedSha256)
{
    // The int limit matches decodeDat and loadBest, which carry the size as an int.
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX))
        return false;

    // Trimming tolerates surrounding whitespace such as a trailing newline in the supplied digest.
    const auto expected = expectedSha256.trim();
    if (! isHexDigest(expected))
        return false;

    const auto actual = sha256Hex(data, size);
    if (! actual.equalsIgnoreCase(expected))
        return false;

    // Decoding before writing keeps bytes that hash correctly but do not parse into an object off
    // the disk.
    if (! isObject(decodeDat(static_cast<const char*>(data), static_cast<int>(size))))
        return false;

    const auto target = cacheFile();
    // createDirectory also reports success when the folder already exists.
    if (! target.getParentDirectory().createDirectory())
        return false;

    // Every file goes through the safe writer: a new file of an unpredictable name takes each
    // name, so a link planted at any of them is replaced, never written through; owner-only.
    const auto path = [](const juce::File& file) { return std::filesystem::path(file.getFullPathName().toStdString()); };
    const auto write = [](const std::filesystem::path& file, std::string bytes) {
        return nemro::platform::replaceFileSafely(file, bytes) == nemro::platform::FileWrite::Written;
    };

    // The old cache is backed up only when it is a plain file of this user; a failed backup write
    // does not stop the install.
    if (target.existsAsFile() && nemro::platform::isOwnPlainFileOrAbsent(path(target)))
    {
        juce::MemoryBlock previous;
        if (target.loadFileAsData(previous))
            write(path(previousCacheFile()), std::string(static_cast<const char*>(previous.getData()), previous.getSize()));
    }

    // The digest goes first: a cache whose digest file is stale is refused, never trusted.
    std::error_code ignored;
    // If the process stops after this removal but before the digest write, loadBest finds no
    // digest and falls back to the embedded document instead of pairing new data with an old
    // digest.
    std::filesystem::remove(path(cacheDigestFile()), ignored);
    if (! write(path(target), std::string(static_cast<const char*>(data), size)))
        return false;

    // The stored digest is the lowercase hex computed here, not the caller's text, so the file
    // always has one canonical form.
    return write(path(cacheDigestFile()), actual.toStdString());
}

juce::var GenreTolerances::decodeDat(const char* data, int size)
{
    // A void result is what every caller treats as "no document".
    if (data == nullptr || size <= 0)
        return {};
    return nemro::tolerances::decodeDocument(data, static_cast<size_t>(size));
}

juce::var GenreTolerances::embeddedDocument()
{
    return decodeDat(NemroToleranceData::genre_tolerances_dat, NemroToleranceData::genre_tolerances_datSize);
}

// The cache is used only when it exists, is non-empty and within int size, has a digest file of 64
// hex characters equal to the bytes' SHA-256, and decodes to an object; anything else falls back
// to the embedded blob. The decoded var is published without cloning because nothing else holds
// it.
void GenreTolerances::loadBest()
{
    juce::var fresh;

    const auto file = cacheFile();
    if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
    {
        juce::MemoryBlock bytes;
        if (file.loadFileAsData(bytes) && bytes.getSize() > 0 && bytes.getSize() <= static_cast<size_t>(INT_MAX))
        {
            // The cache replaces the embedded document wholesale and is read at every start,
            // so it must still match the digest it was verified with when it was installed.
            const auto digestFile = cacheDigestFile();
            const auto stored = digestFile.existsAsFile() ? digestFile.loadFileAsString().trim() : juce::String();

            if (isHexDigest(stored) && stored.equalsIgnoreCase(sha256Hex(bytes.getData(), bytes.getSize())))
                fresh = decodeDat(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()));
        }
    }

    // If the embedded blob also fails to decode, a non-object document is published and lookups
    // return empty results or the Pop default.
    if (! isObject(fresh))
        fresh = embeddedDocument();

    publish(makeDocument(fresh, false));
}

// The first three elements must each be an int, int64, double or bool (bools count as 0 or 1) and
// finite; extra elements are ignored and strings fail. Outputs are written once all three pass,
// even when max < min makes the result false. E.g. [-12, -6, -9] gives min -12, max -6, ideal -9
// and true, while [-6, -12, -9] writes them and returns false. Ideal is not checked against the
// range.
bool GenreTolerances::tripleIsSane(const juce::Array<juce::var>* array, float& min, float& max, float& ideal)
{
    if (array == nullptr || array->size() < 3)
        return false;

    double values[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        const auto& element = array->getReference(i);
        if (! (element.isInt() || element.isInt64() || element.isDouble() || element.isBool()))
            return false;

        values[i] = static_cast<double>(element);
        if (! std::isfinite(values[i]))
            return false;
    }

    min = static_cast<float>(values[0]);
    max = static_cast<float>(values[1]);
    ideal = static_cast<float>(values[2]);
    return max >= min;
}

// A family object holding only underscore annotations does not count, so it is never chosen as a
// fallback.
bool GenreTolerances::familyBlockHasData(const juce::var& block)
{
    if (auto* dynamic = block.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            if (! isAnnotation(property.name.toString()))
                return true;

    return false;
}

//===========================================================================================
// Range resolution

juce::StringArray GenreTolerances::builtInNeighbours(const juce::String& genre)
{
    // Consulted only when the document gives no neighbour list for the genre; keys are matched
    // case-sensitively, exactly as written.
    static const std::map<juce::String, juce::StringArray> table = {
        { "Afro House", { "Tech House", "Club", "Pop" } },
        { "Ambient", { "Classical", "Melodic", "Pop" } },
        { "Classical", { "Ambient", "Jazz", "Pop" } },
        { "Club", { "Tech House", "EDM", "Pop" } },
        { "Drum & Bass", { "Dubstep", "EDM", "Pop" } },
        { "Dubstep", { "Drum & Bass", "EDM", "Pop" } },
        { "EDM", { "Club", "Melodic", "Pop" } },
        { "Hip-Hop", { "Trap", "R&B", "Pop" } },
        { "Jazz", { "R&B", "Classical", "Pop" } },
        { "Lo-Fi", { "Hip-Hop", "Jazz", "Pop" } },
        { "Melodic", { "Ambient", "EDM", "Pop" } },
        { "Minimal", { "Techno", "Tech House", "Pop" } },
        { "Pop", { "Rock", "R&B" } },
        { "R&B", { "Pop", "Hip-Hop" } },
        { "Rock", { "Pop", "Jazz" } },
        { "Tech House", { "Techno", "Club", "Pop" } },
        { "Techno", { "Tech House", "Minimal", "Pop" } },
        { "Trap", { "Hip-Hop", "R&B", "Pop" } },
    };

    const auto it = table.find(genre);
    return it != table.end() ? it->second : juce::StringArray();
}

juce::String GenreTolerances::defaultGenreIn(const Document& doc)
{
    // A present default_genre of any type is turned into text; only an absent member, or a root
    // that is not an object, yields Pop.
    if (const auto* value = findMember(doc.root, "default_genre"))
        return value->toString();
    return "Pop";
}

// Tries in order: the stem in the working genre (confidence 1.0), the first listed neighbour genre
// holding it (0.8), the stem's family envelope (its _confidence, else 0.6), then the default genre
// (0.4). When genres is missing, the working genre has no object, or no level matches, the
// default-constructed Resolved is returned unchanged.
GenreTolerances::Resolved GenreTolerances::resolveIn(const Document& doc, const juce::String& genre,
                                                     const juce::String& stemType)
{
    Resolved result;

    const auto genres = member(doc.root, "genres");
    if (! isObject(genres))
        return result;

    const auto defaultName = defaultGenreIn(doc);
    // E.g. a genre "Polka" absent from genres, with default "Pop", makes working "Pop"; the
    // default-genre step at the end is then skipped because working equals the default.
    const auto working = findMember(genres, genre) != nullptr ? genre : defaultName;

    const auto workingBlock = member(genres, working);
    if (! isObject(workingBlock))
        return result;

    // Exact
    {
        const auto block = member(workingBlock, stemType);
        if (isObject(block))
        {
            result.block = block;
            result.source = EXACT;
            result.genreUsed = working;
            result.confidence = 1.0f;
            return result;
        }
    }

    // Neighbours
    juce::StringArray neighbours;
    // A list in the document replaces the built-in table entirely; it is not merged with it.
    const auto listed = member(member(doc.root, "_genre_neighbours"), working);
    if (const auto* array = listed.getArray())
        for (const auto& name : *array)
            neighbours.add(name.toString());

    if (neighbours.isEmpty())
        neighbours = builtInNeighbours(working);

    for (const auto& neighbour : neighbours)
    {
        // The working genre was already tried and the default belongs to the last step at lower
        // confidence; e.g. with default Pop, the trailing Pop in the built-in lists is never used
        // as a neighbour.
        if (neighbour == working || neighbour == defaultName)
            continue;

        const auto block = member(member(genres, neighbour), stemType);
        if (isObject(block))
        {
            result.block = block;
            result.source = NEIGHBOUR;
            result.genreUsed = neighbour;
            result.confidence = 0.8f;
            return result;
        }
    }

    // Family
    const auto stemFamily = member(doc.root, "_stem_family");
    const auto families = member(doc.root, "families");
    if (isObject(stemFamily) && isObject(families))
    {
        // A stem missing from _stem_family gives a void var whose text is empty, which skips this
        // level.
        const auto familyName = member(stemFamily, stemType).toString();
        if (familyName.isNotEmpty())
        {
            const auto block = member(families, familyName);
            if (isObject(block) && familyBlockHasData(block))
            {
                result.block = block;
                result.source = FAMILY;
                // For family results genreUsed holds the family name, not a genre, and display
                // falls back to that name.
                result.genreUsed = familyName;
                const auto* display = findMember(block, "_display");
                result.display = display != nullptr ? display->toString() : familyName;
                result.criticalWarning = member(block, "_critical_warning").toString();
                result.evidenceEmphasis = member(block, "_evidence_emphasis").toString();
                const auto* confidence = findMember(block, "_confidence");
                result.confidence = confidence != nullptr ? static_cast<float>(static_cast<double>(*confidence)) : 0.6f;
                return result;
            }
        }
    }

    // Default genre
    if (working != defaultName)
    {
        const auto block = member(member(genres, defaultName), stemType);
        if (isObject(block))
        {
            result.block = block;
            result.source = DEFAULT_GENRE;
            result.genreUsed = defaultName;
            result.confidence = 0.4f;
            return result;
        }
    }

    return result;
}

GenreTolerances::Resolved GenreTolerances::resolveStem(const juce::String& genre, const juce::String& stemType) const
{
    // Each public query resolves against one snapshot, so it sees a single document even while
    // another thread publishes.
    return resolveIn(*snapshot(), genre, stemType);
}

GenreTolerances::BandTargets GenreTolerances::bandTargetsIn(const Document& doc, const juce::String& genre,
                                                            const juce::String& stemType)
{
    const auto resolved = resolveIn(doc, genre, stemType);

    BandTargets targets;
    targets.source = resolved.source;
    targets.genreUsed = resolved.genreUsed;
    targets.display = resolved.display;
    targets.criticalWarning = resolved.criticalWarning;
    targets.confidence = resolved.confidence;

    // Bands come only from the resolved block; a missing band_db_below_rms or a malformed band
    // leaves that Triple in its default-constructed state.
    const auto bands = member(resolved.block, "band_db_below_rms");
    if (isObject(resolved.block) && isObject(bands))
        for (int i = 0; i < 7; ++i)
            readTriple(member(bands, kBandKeys[i]), targets.band(i));

    // Only family envelopes are widened; exact, neighbour and default-genre ranges are used as
    // stored.
    if (targets.source == FAMILY)
        for (int i = 0; i < 7; ++i)
            if (targets.band(i).valid)
                widen(targets.band(i));

    return targets;
}

GenreTolerances::BandTargets GenreTolerances::getBandTargets(const juce::String& genre,
                                                             const juce::String& stemType) const
{
    return bandTargetsIn(*snapshot(), genre, stemType);
}

GenreTolerances::ResolvedTriple GenreTolerances::tripleIn(const Document& doc, const juce::String& genre,
                                                          const juce::String& stemType, const juce::String& key)
{
    const auto resolved = resolveIn(doc, genre, stemType);

    ResolvedTriple result;
    result.source = resolved.source;
    result.genreUsed = resolved.genreUsed;
    result.display = resolved.display;
    result.criticalWarning = resolved.criticalWarning;
    result.confidence = resolved.confidence;

    // The key is read from the resolved stem block only, so a key absent there leaves the triple
    // in its default state even if another level holds it.
    if (isObject(resolved.block))
        readTriple(member(resolved.block, key), result.triple);

    if (result.source == FAMILY && result.triple.valid)
        widen(result.triple);

    return result;
}

GenreTolerances::ResolvedTriple GenreTolerances::getTripleResolved(const juce::String& genre,
                                                                   const juce::String& stemType,
                                                                   const juce::String& key) const
{
    return tripleIn(*snapshot(), genre, stemType, key);
}

juce::var GenreTolerances::lookupStem(const juce::String& genre, const juce::String& stemType, bool* isFallback,
                                      juce::String* genreUsed) const
{
    // isFallback is true for neighbour, family and default-genre results, and genreUsed receives a
    // family name for family results.
    const auto resolved = resolveStem(genre, stemType);

    if (isFallback != nullptr)
        *isFallback = resolved.source != EXACT && resolved.source != NONE;
    if (genreUsed != nullptr)
        *genreUsed = resolved.genreUsed;

    return resolved.source == NONE ? juce::var() : resolved.block;
}

GenreTolerances::BandTargets::Triple GenreTolerances::getStemHierarchyTarget(const juce::String& genre,
                                                                             const juce::String& stemType) const
{
    BandTargets::Triple result;

    // Hierarchy targets sit in a pseudo-stem named mixing_rules and resolve through the same
    // levels as any stem; unlike tripleIn, no widening is applied to a family result.
    const auto rules = lookupStem(genre, "mixing_rules");
    const auto hierarchy = member(rules, "stem_hierarchy_db");
    if (isObject(rules) && isObject(hierarchy))
        readTriple(member(hierarchy, stemType), result);

    return result;
}

float GenreTolerances::getAntiPatternThreshold(const juce::String& key, float defaultValue) const
{
    // Only int and double values are taken; any other type, or a missing key, returns
    // defaultValue.
    const auto value = member(member(getRoot(), "anti_pattern_thresholds"), key);
    if (value.isDouble() || value.isInt())
        return static_cast<float>(static_cast<double>(value));
    return defaultValue;
}

juce::StringArray GenreTolerances::measuredKeysIn(const Document& doc)
{
    juce::StringArray keys;
    // _measured_keys may be an array or an object wrapping the array under keys; anything else
    // gives an empty list.
    auto list = member(doc.root, "_measured_keys");
    if (! list.isArray() && isObject(list))
        list = member(list, "keys");

    if (const auto* array = list.getArray())
        for (const auto& key : *array)
            keys.add(key.toString());

    return keys;
}

juce::StringArray GenreTolerances::getMeasuredKeys() const { return measuredKeysIn(*snapshot()); }

juce::String GenreTolerances::defaultGenre() const { return defaultGenreIn(*snapshot()); }

bool GenreTolerances::hasGenre(const juce::String& genre) const
{
    // Exact, case-sensitive member lookup with no substitution of the default genre, unlike
    // resolveIn.
    return isObject(member(member(getRoot(), "genres"), genre));
}

//===========================================================================================
// Stem types

juce::String GenreTolerances::resolveStemType(const juce::String& name) const
{
    // Lookups ignore case through lowercasing; a user override wins over the document, and a
    // cached answer wins over a fresh alias scan.
    const auto lowered = name.toLowerCase();
    {
        std::lock_guard<std::mutex> lock(overridesMutex);
        const auto it = overrides.find(lowered);
        if (it != overrides.end())
            return it->second;
    }

    // The name cache lives inside the snapshot's Document, so publishing a new document starts
    // with an empty cache and old answers never outlive the aliases they came from.
    const auto doc = snapshot();
    {
        std::lock_guard<std::mutex> lock(doc->resolvedMutex);
        const auto it = doc->resolved.find(lowered);
        if (it != doc->resolved.end())
            return it->second;
    }

    // The longest alias found as a whole word; among equally long ones the first stem type
    // in name order.
    const auto subject = toCodePoints(lowered);
    juce::String best;
    size_t bestLength = 0;
    for (const auto& alias : doc->aliasList)
    {
        // Aliases longer than the name cannot match and are skipped before the scan.
        if (alias.text.size() > subject.size() || ! matchesWholeWord(subject, alias.text))
            continue;
        // E.g. for "lead vocal 2" with aliases "vocal" and "lead vocal", both match and the
        // ten-character "lead vocal" wins; for equal lengths the type name that sorts first wins.
        if (alias.text.size() > bestLength || (alias.text.size() == bestLength && alias.type < best))
        {
            best = alias.type;
            bestLength = alias.text.size();
        }
    }

    // The cache is locked again only after the scan, so two threads may scan the same name; they
    // compute the same answer and emplace keeps the first. Empty answers are cached too, so names
    // that match nothing are not rescanned.
    std::lock_guard<std::mutex> lock(doc->resolvedMutex);
    // Names come from hosts and files: the memory stays bounded whatever they are.
    if (doc->resolved.size() >= kMaxResolvedNames)
        doc->resolved.clear();
    doc->resolved.emplace(lowered, best);
    return best;
}

void GenreTolerances::setStemTypeOverrideForName(const juce::String& name, const juce::String& stemType)
{
    const auto key = name.toLowerCase();
    std::lock_guard<std::mutex> lock(overridesMutex);

    // An empty stem type removes the override, so the name returns to alias resolution.
    if (stemType.isEmpty())
        overrides.erase(key);
    else
        overrides[key] = stemType;
}

bool GenreTolerances::hasStemTypeOverrideForName(const juce::String& name) const
{
    std::lock_guard<std::mutex> lock(overridesMutex);
    return overrides.count(name.toLowerCase()) != 0;
}

juce::StringArray GenreTolerances::knownStemTypes() const
{
    juce::StringArray types;
    const auto doc = snapshot();

    if (auto* aliases = doc->aliases.getDynamicObject())
        for (const auto& property : aliases->getProperties())
        {
            const auto name = property.name.toString();
            // Only array-valued entries count, and names containing "note" in any case are
            // excluded along with underscore keys.
            if (property.value.isArray() && ! isAnnotation(name) && ! name.containsIgnoreCase("note"))
                types.add(name);
        }

    // The true argument sorts ignoring case.
    types.sort(true);
    return types;
}

std::vector<std::pair<juce::String, juce::StringArray>> GenreTolerances::extendedInstrumentGroups()
{
    // A fixed catalogue that does not depend on the loaded document.
    return {
        { "Percussion",
          { "conga", "bongo", "shaker", "tambourine", "cowbell", "timbale", "cabasa", "guiro", "woodblock", "triangle",
            "djembe", "tabla", "clap", "snap", "rimshot", "tom" } },
        { "Cymbals", { "ride", "crash", "china", "splash" } },
        { "Brass & Winds", { "saxophone", "trumpet", "trombone", "french_horn", "flute", "clarinet", "harmonica", "whistle" } },
        { "Strings", { "violin", "viola", "cello", "double_bass", "banjo", "mandolin", "ukulele", "sitar" } },
        { "Keys", { "electric_piano", "rhodes", "clavinet", "accordion" } },
        { "Mallets & Bells",
          { "marimba", "xylophone", "vibraphone", "glockenspiel", "kalimba", "steel_drum", "bell", "chimes", "gong" } },
        { "Vocals", { "vocal_chop", "adlib" } },
        { "FX & Transitions", { "noise", "riser", "downlifter", "impact", "foley" } },
    };
}

// Underscores become spaces, and the first character plus each one after an underscore is
// uppercased while the rest keep their case; e.g. "double_bass" gives "Double Bass" and
// "lead__vox" gives "Lead  Vox".
juce::String GenreTolerances::displayStemType(const juce::String& stemType)
{
    juce::String out;
    bool capitalNext = true;

    for (auto p = stemType.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '_')
        {
            out += ' ';
            capitalNext = true;
        }
        else
        {
            out += capitalNext ? juce::CharacterFunctions::toUpperCase(c) : c;
            capitalNext = false;
        }
    }

    return out;
}

//===========================================================================================
// Band verdicts and tolerance text blocks

juce::String GenreTolerances::verdictSuffix(const juce::String& genre, const juce::String& stemType,
                                            const juce::String& key, double value, int decimals) const
{
    // One snapshot serves both the measured-key check and the triple, so both come from the same
    // document.
    const auto doc = snapshot();

    const auto measured = measuredKeysIn(*doc);
    // Keys not listed under _measured_keys, and ranges that do not resolve to a valid triple,
    // produce an empty suffix.
    if (! measured.contains(key))
        return {};

    const auto resolved = tripleIn(*doc, genre, stemType, key);
    if (! resolved.triple.valid)
        return {};

    // Everything is rounded to the printed precision before comparing, so the verdict agrees with
    // the printed numbers. E.g. with 1 decimal, range [-12.04, -6.0] and value -12.06: lo rounds
    // to -12.0 and v to -12.1, giving "OUT, 0.1 below min".
    const double scale = std::pow(10.0, decimals);
    const auto r = [scale](double x) { return std::round(x * scale) / scale; };

    const double lo = r(static_cast<double>(resolved.triple.min));
    const double hi = r(static_cast<double>(resolved.triple.max));
    const double v = r(value);

    juce::String text;
    text << " | range " << fmt(lo, decimals) << " to " << fmt(hi, decimals) << ", ideal "
         << fmt(r(static_cast<double>(resolved.triple.ideal)), decimals);

    if (lo <= v && v <= hi)
        text << " -> IN";
    else if (v > hi)
        text << " -> OUT, " << fmt(r(v - hi), decimals) << " above max";
    else
        text << " -> OUT, " << fmt(r(lo - v), decimals) << " below min";

    // Exact results get no source note.
    if (resolved.source == FAMILY)
        text << "  [" << resolved.genreUsed << " family envelope, conf " << sourceNoteConfidence(resolved.confidence, 1)
             << " -- widened]";
    else if (resolved.source == NEIGHBOUR || resolved.source == DEFAULT_GENRE)
        text << "  [" << resolved.genreUsed << " profile, conf " << sourceNoteConfidence(resolved.confidence, 1) << "]";

    return text;
}

// A band below -90 dB is Silent before validity or range are checked. Outside the range, distance
// d picks the word and the severity. E.g. presence range [-10, -6] with value -3.2 gives d 2.8 and
// "Harsh (Problem)"; value -5.7 gives d 0.3 and "Buildup (Watch -- within 0.5 dB of range edge)".
// Below the range, d up to 2 gives Thin, beyond that Weak.
juce::String GenreTolerances::classifyBand(const BandTargets::Triple& range, float value, float bandLevel,
                                           const juce::String& bandKey)
{
    if (bandLevel < -90.0f)
        return "Silent";
    if (! range.valid)
        return "n/a";
    if (range.min <= value && value <= range.max)
        return "Healthy";

    const bool above = value > range.max;
    const float d = above ? value - range.max : range.min - value;

    juce::String word;
    if (above)
    {
        const bool bright = bandKey == "harsh" || bandKey == "air" || bandKey == "presence";
        word = (d > 2.0f && bright) ? "Harsh" : (d > 2.0f ? "Excessive" : "Buildup");
    }
    else
    {
        word = d > 2.0f ? "Weak" : "Thin";
    }

    if (d <= 0.5f)
        return word + " (Watch -- within 0.5 dB of range edge)";
    if (d <= 2.0f)
        return word + " (Watch)";
    return word + " (Problem)";
}

// When non-null, bandLevels must hold seven levels in kBandKeys order; verdicts compare level
// minus referenceLevel with the range, while the Silent test uses the raw level.
juce::String GenreTolerances::buildBandVerdictBlock(const juce::String& genre, const float* bandLevels,
                                                    float referenceLevel, const juce::String& stemType) const
{
    const auto doc = snapshot();
    const auto targets = bandTargetsIn(*doc, genre, stemType);

    bool anyValid = false;
    // One valid band is enough to print the whole table; invalid bands then show n/a.
    for (int i = 0; i < 7; ++i)
        anyValid = anyValid || targets.band(i).valid;

    if (! anyValid || bandLevels == nullptr)
    {
        juce::String text = "BAND BALANCE VERDICTS: NOT_AVAILABLE";
        if (stemType.isNotEmpty())
            text << " for instrument type \"" << stemType << "\"";
        text << ". No calibrated band curve exists for this element. Do NOT invent band targets or present general "
                "knowledge as this genre's curve -- say the calibrated curve is unavailable and describe the measured "
                "balance without stamping a verdict.\n";
        return text;
    }

    // curveGenre is the genre whose curve the table claims to use; an unknown genre is reported
    // under the default genre's name.
    const auto curveGenre = isObject(member(member(doc->root, "genres"), genre)) ? genre : defaultGenreIn(*doc);
    const auto resolved = resolveIn(*doc, genre, stemType);

    juce::String text = "BAND BALANCE VERDICTS (vs " + curveGenre + " curve, V2)";

    // The substitution note takes priority, so source-specific notes appear only when the
    // requested genre is used as its own curve.
    if (curveGenre.compareIgnoreCase(genre) != 0)
    {
        text << "  [NOTE: no calibrated curve exists for \"" << genre << "\"; these verdicts use the " << curveGenre
             << " curve. Say so if you cite them, and do not present them as " << genre << "-specific targets.]";
    }
    else
    {
        juce::String note;
        switch (resolved.source)
        {
            case EXACT:
                break;
            case NEIGHBOUR:
            case DEFAULT_GENRE:
                note << "[NOTE: \"" << curveGenre << "\" has no calibrated \"" << stemType << "\" profile; these use the "
                     << resolved.genreUsed << " profile for that instrument. Say so if you cite them, and do not present "
                     << "them as " << curveGenre << "-specific targets.]";
                break;
            case FAMILY:
                note << "PROFILE SOURCE: " << resolved.genreUsed << " family envelope";
                if (resolved.display.isNotEmpty())
                    note << " (" << resolved.display << ")";
                note << " -- no " << curveGenre << " " << stemType << " data and none in the " << curveGenre
                     << " neighbourhood. Ranges below are family-level and MEASURED-ONLY: no reverb, sidechain, "
                        "hierarchy or bus targets apply. Confidence "
                     << sourceNoteConfidence(resolved.confidence, 2) << " -- widen your ranges accordingly.";
                if (resolved.criticalWarning.isNotEmpty())
                    note << "\nGUARDRAIL: " << resolved.criticalWarning;
                if (resolved.evidenceEmphasis.isNotEmpty())
                    note << "\nJUDGE ON: " << resolved.evidenceEmphasis;
                break;
            case NONE:
            default:
                note << "NO CALIBRATED DATA for \"" << stemType << "\" in \"" << curveGenre
                     << "\" -- and none in any genre or family we hold. Judge it conventionally and say that you are "
                        "doing so. Do NOT state a range, and do NOT present general knowledge as this genre's "
                        "calibration.";
                break;
        }

        if (note.isNotEmpty())
            text << "  " << note;
    }

    // Printed for family results in either branch; fmt(1.25, 2) shows the same factor that widen
    // applies.
    if (resolved.source == FAMILY)
        text << "  [RANGES WIDENED x" << fmt(1.25, 2)
             << " for family-level confidence -- fewer and softer verdicts by design.]";

    text << ":\n"
         << "  Technical verdicts use the exact printed band_db_below_rms RANGE. Healthy means the shown measurement is "
            "inside [min, max]. Values up to 0.5 dB outside are still OUTSIDE but marked Watch/boundary tolerance; they "
            "are never called Healthy. More than 2 dB outside is Problem. When corrective action is warranted, target "
            "the NEAREST EDGE, never the ideal. The ideal/reference center is descriptive, not a bullseye. A Healthy "
            "band must not be corrected merely to approach ideal. Creative enhancement is a separate decision and is "
            "allowed only when another validated metric/context supports it without leaving the healthy envelope.\n";

    static const char* const names[7] = { "Sub", "Mud", "Box", "Mid", "Presence", "Harsh", "Air" };
    for (int i = 0; i < 7; ++i)
    {
        const auto& range = targets.band(i);
        // E.g. a sub level of -20 dB with referenceLevel -14 gives v = -6.0, compared against the
        // sub range.
        const float v = bandLevels[i] - referenceLevel;

        text << "  " << juce::String(names[i]).paddedRight(' ', 9) << " : "
             << classifyBand(range, v, bandLevels[i], kBandKeys[i]);
        if (range.valid)
            text << "   [range " << fmt(static_cast<double>(range.min), 1) << " to "
                 << fmt(static_cast<double>(range.max), 1) << ", measured " << fmt(static_cast<double>(v), 1) << "]";
        text << "\n";
    }

    text << "\n";
    return text;
}

// Writes one line per entry whose value is an array of at least three elements, skipping
// annotations and keys that shouldSkipKey rejects. The padding width is measured over every
// non-skipped key, including ones later dropped for not being arrays.
void GenreTolerances::formatBlock(juce::String& out, const juce::var& block, const juce::Array<juce::String>& skipKeys)
{
    auto* dynamic = block.getDynamicObject();
    if (dynamic == nullptr || dynamic->getProperties().isEmpty())
        return;

    int width = 0;
    for (const auto& property : dynamic->getProperties())
    {
        const auto name = property.name.toString();
        if (! isAnnotation(name) && ! shouldSkipKey(name, skipKeys))
            width = juce::jmax(width, name.length());
    }

    // Precision falls as magnitude grows: 100 or more uses the stream's general form, 1 up to 100
    // one decimal, below 1 two decimals; e.g. 250 gives "250", -12.345 gives "-12.3" and 0.456
    // gives "0.46".
    const auto number = [](double x) {
        const double magnitude = std::abs(x);
        return fmt(x, magnitude >= 100.0 ? 0 : (magnitude >= 1.0 ? 1 : 2));
    };

    for (const auto& property : dynamic->getProperties())
    {
        const auto name = property.name.toString();
        if (isAnnotation(name) || shouldSkipKey(name, skipKeys))
            continue;

        const auto* array = property.value.getArray();
        if (array == nullptr || array->size() < 3)
            continue;

        out << "  " << name.paddedRight(' ', width) << " : [" << number(static_cast<double>(array->getReference(0)))
            << ", " << number(static_cast<double>(array->getReference(1))) << "]  ideal "
            << number(static_cast<double>(array->getReference(2))) << "\n";
    }
}

bool GenreTolerances::shouldSkipKey(const juce::String& key, const juce::Array<juce::String>& skipKeys)
{
    // Converts the JUCE list to std::string for the evidence applicability helper, which makes the
    // actual decision.
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(skipKeys.size()));
    for (const auto& entry : skipKeys)
        list.push_back(entry.toStdString());

    return nemro::evidence::applicability::skipped(key.toStdString(), list);
}

// Returns only the exact stem block, with no neighbour, family or default fallback; the names
// arrive as UTF-8 std::string, and an absent genre or stem gives a void var.
juce::var GenreTolerances::stemBlockFor(const std::string& genre, const std::string& stemType) const
{
    const auto genres = member(getRoot(), "genres");
    const auto genreBlock = member(genres, juce::String::fromUTF8(genre.c_str(), static_cast<int>(genre.size())));
    if (! isObject(genres) || ! isObject(genreBlock))
        return {};

    return member(genreBlock, juce::String::fromUTF8(stemType.c_str(), static_cast<int>(stemType.size())));
}

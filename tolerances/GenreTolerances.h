#pragma once

// The process-wide genre tolerance tables: per-genre and per-stem-type target ranges
// (minimum, maximum, ideal) read from the packed genre tolerance document, with the genre /
// neighbour-genre / stem-family / default-genre resolution chain, stem-type recognition from
// channel names, and the band verdict texts that the prompts carry.
//
// Thread safety: a loaded document is immutable and published as a shared snapshot; every
// query takes one snapshot at its start and works on it, so a reload on the message thread
// never shows a half-replaced document to a worker thread. The per-name stem-type overrides
// are guarded by their own mutex.

#include "engine/evidence/ToleranceProvider.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class GenreTolerances
{
public:
    // Where a resolved block came from.
    enum ProfileSource : int
    {
        EXACT = 0,
        NEIGHBOUR = 1,
        FAMILY = 2,
        DEFAULT_GENRE = 3,
        NONE = 4
    };

    struct Resolved
    {
        juce::var block;
        ProfileSource source = NONE;
        juce::String genreUsed;
        juce::String display;
        juce::String criticalWarning;
        juce::String evidenceEmphasis;
        float confidence = 0.0f;
    };

    struct BandTargets
    {
        struct Triple
        {
            float min = 0.0f;
            float max = 0.0f;
            float ideal = 0.0f;
            bool valid = false;
        };

        Triple sub, mud, box, mid, presence, harsh, air;
        ProfileSource source = NONE;
        juce::String genreUsed;
        juce::String display;
        juce::String criticalWarning;
        float confidence = 0.0f;

        // The seven bands in band order (sub .. air); index 0 to 6.
        const Triple& band(int index) const noexcept;
        Triple& band(int index) noexcept;
    };

    struct ResolvedTriple
    {
        BandTargets::Triple triple;
        ProfileSource source = NONE;
        juce::String genreUsed;
        juce::String display;
        juce::String criticalWarning;
        float confidence = 0.0f;
    };

    // The one process-wide instance, built (and loaded) on first use.
    static GenreTolerances& get();

    // A stand-alone instance holding the given document (tests and tools). It does not read
    // the cache or the embedded resource.
    explicit GenreTolerances(const juce::var& document);

    GenreTolerances(const GenreTolerances&) = delete;
    GenreTolerances& operator=(const GenreTolerances&) = delete;

    //---------------------------------------------------------------------------------------
    // Document and loading

    // (Re)loads the document: the verified cache file when it holds a usable document,
    // otherwise the embedded resource. Overrides are kept.
    void loadBest();

    // Replaces the document with the given value as it stands (an object when usable).
    void setDocument(const juce::var& document);

    // The current document root (a shared handle; never modified in place).
    juce::var getRoot() const;

    static juce::File cacheFile();       // <app data>/NEMRO/tolerances_current.dat
    static juce::File cacheDigestFile(); // <app data>/NEMRO/tolerances_current.sha256
    static juce::File previousCacheFile(); // <app data>/NEMRO/tolerances_prev.dat

    // Installs downloaded packed data as the cache: checks it against the served SHA-256
    // (64 hex digits, any case) and that it decodes to a JSON object, keeps the previous
    // cache as tolerances_prev.dat, writes the data through a temporary file and stores the
    // digest beside it. Returns false (and leaves the old cache in force) on any failure.
    static bool installCache(const void* data, size_t size, const juce::String& sha256Hex);

    // Lower-case hexadecimal SHA-256 of the bytes.
    static juce::String sha256Hex(const void* data, size_t size);

    // Packed bytes -> parsed document; void on any failure.
    static juce::var decodeDat(const char* data, int size);

    // The embedded document, decoded.
    static juce::var embeddedDocument();

    static bool tripleIsSane(const juce::Array<juce::var>* array, float& min, float& max, float& ideal);
    static bool familyBlockHasData(const juce::var& block);

    //---------------------------------------------------------------------------------------
    // Range resolution

    Resolved resolveStem(const juce::String& genre, const juce::String& stemType) const;
    static juce::StringArray builtInNeighbours(const juce::String& genre);
    BandTargets getBandTargets(const juce::String& genre, const juce::String& stemType) const;
    ResolvedTriple getTripleResolved(const juce::String& genre, const juce::String& stemType,
                                     const juce::String& key) const;
    juce::var lookupStem(const juce::String& genre, const juce::String& stemType,
                         bool* found = nullptr, juce::String* genreUsed = nullptr) const;
    BandTargets::Triple getStemHierarchyTarget(const juce::String& genre, const juce::String& stemType) const;
    float getAntiPatternThreshold(const juce::String& key, float defaultValue) const;
    juce::StringArray getMeasuredKeys() const;

    // The document's default genre ("Pop" when it names none).
    juce::String defaultGenre() const;
    // Whether the document's "genres" object has an object under this name.
    bool hasGenre(const juce::String& genre) const;

    //---------------------------------------------------------------------------------------
    // Stem types

    juce::String resolveStemType(const juce::String& name) const;
    void setStemTypeOverrideForName(const juce::String& name, const juce::String& stemType);
    // The user chose a stem type for this channel name (compared lower-cased).
    bool hasStemTypeOverrideForName(const juce::String& name) const;
    juce::StringArray knownStemTypes() const;
    static std::vector<std::pair<juce::String, juce::StringArray>> extendedInstrumentGroups();
    static juce::String displayStemType(const juce::String& stemType);

    //---------------------------------------------------------------------------------------
    // Band verdicts and tolerance text blocks

    juce::String verdictSuffix(const juce::String& genre, const juce::String& stemType,
                               const juce::String& key, double value, int decimals) const;
    static juce::String classifyBand(const BandTargets::Triple& range, float value, float bandLevel,
                                     const juce::String& bandKey);
    juce::String buildBandVerdictBlock(const juce::String& genre, const float* bandLevels,
                                       float referenceLevel, const juce::String& stemType) const;
    static void formatBlock(juce::String& out, const juce::var& block, const juce::Array<juce::String>& skipKeys);
    static bool shouldSkipKey(const juce::String& key, const juce::Array<juce::String>& skipKeys);

    //---------------------------------------------------------------------------------------
    // Used by the tolerance provider adapter only: the stem block of the genre, no fallback.
    juce::var stemBlockFor(const std::string& genre, const std::string& stemType) const;

    // The band keys in band order.
    static const char* const kBandKeys[7];

private:
    GenreTolerances();

    static constexpr std::size_t kMaxResolvedNames = 4096;

    // One loaded document: the root and its alias table, never modified after publication
    // (but for the memory of names resolved against it).
    struct Document
    {
        juce::var root;
        juce::var aliases;
        /** The aliases of "stem_type_aliases", lower-cased code points beside their stem type, in
            the document's order: prepared once per document. */
        struct Alias
        {
            juce::String type;
            std::u32string text;
        };
        std::vector<Alias> aliasList;
        /** Channel names (lower-cased) already resolved against this document's aliases. */
        mutable std::mutex resolvedMutex;
        mutable std::map<juce::String, juce::String> resolved;   // guarded by resolvedMutex
    };

    std::shared_ptr<const Document> snapshot() const;
    static std::shared_ptr<const Document> makeDocument(const juce::var& root, bool copy);
    void publish(std::shared_ptr<const Document> fresh);

    static Resolved resolveIn(const Document& doc, const juce::String& genre, const juce::String& stemType);
    static BandTargets bandTargetsIn(const Document& doc, const juce::String& genre, const juce::String& stemType);
    static ResolvedTriple tripleIn(const Document& doc, const juce::String& genre, const juce::String& stemType,
                                   const juce::String& key);
    static juce::StringArray measuredKeysIn(const Document& doc);
    static juce::String defaultGenreIn(const Document& doc);

    mutable std::mutex documentMutex;
    std::shared_ptr<const Document> document; // guarded by documentMutex (pointer swap only)

    mutable std::mutex overridesMutex;
    std::map<juce::String, juce::String> overrides; // guarded by overridesMutex
};

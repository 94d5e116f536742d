/*
 * Tests the packed tolerance format and the loading of documents from the cache folder. pack and
 * unpack carry text through a scrambled compressed form, and decodeDat must turn any malformed,
 * truncated or deeply nested input into a non-object. The loading tests put the cache under a
 * ScopedTestHome, write data and digest files with writeCache, then call loadBest or installCache
 * and check whether the cached or the embedded document answers. The concurrency tests swap or
 * reload documents on one thread while four reader threads check that every answer comes wholly
 * from one document.
 */
#include "tests/tolerances/TestSupport.h"
#include "RepeatedText.h"
#include "tolerances/GenreTolerances.h"
#include "tolerances/TolerancePacking.h"

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using nemro::tests::parseJson;
using nemro::tests::ScopedTestHome;

namespace
{
// Its default genre Cached does not appear in the embedded document, so holdsEmbedded can tell
// which one is loaded; the alias table lets stem names resolve after a cache load.
const char* const kCacheDoc = R"({"default_genre": "Cached", "genres": {"Cached": {"master": {"lra": [1, 2, 1.5]}}},
                                  "stem_type_aliases": {"kick": ["kick"]}})";

juce::var decode(const juce::MemoryBlock& block)
{
    // decodeDat takes an int length, so the block size is narrowed here.
    return GenreTolerances::decodeDat(static_cast<const char*>(block.getData()), static_cast<int>(block.getSize()));
}

void writeCache(const void* data, size_t size, const juce::String& digest)
{
    // Writes the data, then the digest file beside it; the digest is a parameter so that callers
    // can pair data with a wrong digest.
    const auto file = GenreTolerances::cacheFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithData(data, size));
    ASSERT_TRUE(GenreTolerances::cacheDigestFile().replaceWithText(digest));
}

void writeCache(const juce::MemoryBlock& block)
{
    // This overload pairs the block with its own SHA-256 hex digest.
    writeCache(block.getData(), block.getSize(), GenreTolerances::sha256Hex(block.getData(), block.getSize()));
}

bool holdsEmbedded(const GenreTolerances& tolerances)
{
    // The embedded document is recognised by holding Techno and Classical and lacking Cached.
    return tolerances.hasGenre("Techno") && tolerances.hasGenre("Classical") && ! tolerances.hasGenre("Cached");
}
} // namespace

TEST(TolerancePacking, RoundTripRestoresTheTextExactly)
{
    // The genre name holds a non-ASCII character, so the round trip covers multi-byte UTF-8.
    const juce::String text = juce::String::fromUTF8(u8R"({"genres": {"Grüne Welle": {"kick": {"lra": [1, 2, 3]}}}})");
    const auto packed = nemro::tolerances::pack(text);

    // Scrambled: no zlib header in the clear and none of the text visible.
    ASSERT_GT(packed.getSize(), 2u);
    EXPECT_FALSE(packed[0] == 0x78);

    juce::String back;
    ASSERT_TRUE(nemro::tolerances::unpack(packed.getData(), packed.getSize(), back));
    EXPECT_EQ(back, text);

    // decodeDat on the same bytes must also yield an object.
    const auto doc = decode(packed);
    EXPECT_TRUE(doc.getDynamicObject() != nullptr);
}

TEST(TolerancePacking, KeystreamIsItsOwnInverse)
{
    // Byte i holds i*7 modulo 256, a varying pattern, so any change made by the keystream shows.
    std::vector<std::uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7u);
    const auto original = bytes;

    // One pass must change the bytes and a second pass must restore them.
    nemro::tolerances::applyKeystream(bytes.data(), bytes.size());
    EXPECT_NE(bytes, original);
    nemro::tolerances::applyKeystream(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, original);
}

TEST(TolerancePacking, DecodeRefusesBadInputCleanly)
{
    // A good packing of kCacheDoc is the basis for the truncated and flipped cases.
    const auto good = nemro::tolerances::pack(kCacheDoc);
    const juce::String garbage = "this is not a packed document at all";

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    std::vector<Case> cases;
    cases.push_back({ "garbage", juce::MemoryBlock(garbage.toRawUTF8(), garbage.getNumBytesAsUTF8()) });
    cases.push_back({ "truncated to half", juce::MemoryBlock(good.getData(), good.getSize() / 2) });
    cases.push_back({ "first byte only", juce::MemoryBlock(good.getData(), 1) });
    // A plain zlib stream of the same document, without the keystream, must be refused too.
    cases.push_back({ "unscrambled zlib", [] {
                         juce::MemoryOutputStream out;
                         {
                             juce::GZIPCompressorOutputStream zlib(out, 9);
                             zlib.writeText(kCacheDoc, false, false, nullptr);
                         }
                         return out.getMemoryBlock();
                     }() });
    auto flipped = good;
    // Inverting one byte a third of the way in corrupts an otherwise good stream.
    static_cast<std::uint8_t*>(flipped.getData())[good.getSize() / 3] ^= 0xFF;
    cases.push_back({ "one byte flipped", flipped });

    for (const auto& c : cases)
        EXPECT_FALSE(decode(c.bytes).getDynamicObject() != nullptr) << c.what;

    // A null pointer, zero length or negative length each give a void var.
    EXPECT_TRUE(GenreTolerances::decodeDat(nullptr, 10).isVoid());
    EXPECT_TRUE(GenreTolerances::decodeDat(static_cast<const char*>(good.getData()), 0).isVoid());
    EXPECT_TRUE(GenreTolerances::decodeDat(static_cast<const char*>(good.getData()), -5).isVoid());

    // A valid stream of another JSON type decodes to that type (not an object).
    EXPECT_TRUE(decode(nemro::tolerances::pack("[1, 2, 3]")).isArray());

    // Pathological nesting is refused before the recursive parser sees it, also behind a
    // string in single quotes, which JUCE's parser reads as a string.
    const auto nested = [](const juce::String& head, int levels, const juce::String& tail) {
        // Places the given number of opening brackets, then as many closing ones, between head and
        // tail.
        return head + juce::String::repeatedString("[", levels) + juce::String::repeatedString("]", levels) + tail;
    };
    for (const juce::String& deep : { nested("", 5000, ""), nested("['\"', ", 100000, "]") })
        EXPECT_TRUE(decode(nemro::tolerances::pack(deep)).isVoid()) << deep.substring(0, 8);

    // JUCE's UTF-8 reader decodes C1 9B to '[' and C0 A2 to '"': neither nests, nor hides
    // nesting behind a string, where the look at bytes sees none.
    const auto bytes = [](const std::string& text) {
        return juce::String(juce::CharPointer_UTF8(text.data()), juce::CharPointer_UTF8(text.data() + text.size()));
    };
    const std::string twoByteBrackets = nemro::test::repeated("\xC1\x9B", 100000);
    const std::string bracketsAfterATwoByteQuote = "[\"\xC0\xA2, " + std::string(100000, '[');
    for (const std::string& deep : { twoByteBrackets, bracketsAfterATwoByteQuote })
        EXPECT_TRUE(decode(nemro::tolerances::pack(bytes(deep))).isVoid());
}

TEST(TolerancePacking, DecodeSurvivesRandomAndTruncatedInput)
{
    // A fixed seed makes any failing input reproducible.
    std::mt19937 random(1234);
    const auto good = nemro::tolerances::pack(kCacheDoc);

    for (int round = 0; round < 300; ++round)
    {
        // A random length below 512, filled with random bytes.
        std::vector<char> bytes(static_cast<size_t>(random() % 512u));
        for (auto& b : bytes)
            b = static_cast<char>(random() & 0xFFu);
        // Results are not checked; each call only has to return.
        GenreTolerances::decodeDat(bytes.data(), static_cast<int>(bytes.size()));

        // A good stream cut anywhere, or mutated in a few places.
        std::vector<char> cut(static_cast<const char*>(good.getData()),
                              static_cast<const char*>(good.getData()) + random() % good.getSize());
        GenreTolerances::decodeDat(cut.data(), static_cast<int>(cut.size()));

        std::vector<char> mutated(static_cast<const char*>(good.getData()),
                                  static_cast<const char*>(good.getData()) + good.getSize());
        for (int k = 0; k < 3; ++k)
            mutated[random() % mutated.size()] = static_cast<char>(random() & 0xFFu);
        GenreTolerances::decodeDat(mutated.data(), static_cast<int>(mutated.size()));
    }
    // Reaching this point without a crash is the pass condition.
    SUCCEED();
}

TEST(ToleranceLoading, CacheFilesLiveInTheNemroFolder)
{
    ScopedTestHome home;
    // The cache path follows the home folder that ScopedTestHome supplies.
    EXPECT_EQ(GenreTolerances::cacheFile(), home.root().getChildFile(".config/NEMRO/tolerances_current.dat"));
    EXPECT_EQ(GenreTolerances::cacheDigestFile().getParentDirectory(), GenreTolerances::cacheFile().getParentDirectory());
}

TEST(ToleranceLoading, UnusableCachesLeaveTheEmbeddedDocumentInForce)
{
    const auto good = nemro::tolerances::pack(kCacheDoc);
    const auto array = nemro::tolerances::pack("[{\"genres\": {}}]");
    const juce::String garbage = "garbage garbage garbage";

    struct Case
    {
        const char* what;
        std::function<void()> prepare;
    };
    // Each case leaves the cache unusable in a different way. The digest-mismatch case uses
    // well-formed 64-digit hex that is not the data's digest, and the truncated case keeps the
    // digest of the full data after the file is cut in half.
    const std::vector<Case> cases = {
        { "no cache", [] {} },
        { "0-byte cache", [] { writeCache("", 0, GenreTolerances::sha256Hex("", 0)); } },
        { "cache is a folder", [] { ASSERT_TRUE(GenreTolerances::cacheFile().createDirectory()); } },
        { "garbage", [&] { writeCache(garbage.toRawUTF8(), garbage.getNumBytesAsUTF8(),
                                      GenreTolerances::sha256Hex(garbage.toRawUTF8(), garbage.getNumBytesAsUTF8())); } },
        { "JSON array", [&] { writeCache(array); } },
        { "digest mismatch", [&] { writeCache(good.getData(), good.getSize(), juce::String::repeatedString("ab", 32)); } },
        { "digest missing", [&] {
             writeCache(good);
             ASSERT_TRUE(GenreTolerances::cacheDigestFile().deleteFile());
         } },
        { "digest not hex", [&] { writeCache(good.getData(), good.getSize(), "not a digest"); } },
        { "truncated after install", [&] {
             writeCache(good);
             ASSERT_TRUE(GenreTolerances::cacheFile().replaceWithData(good.getData(), good.getSize() / 2));
         } },
    };

    for (const auto& c : cases)
    {
        // A fresh home per case keeps one case's files out of the next.
        ScopedTestHome home;
        c.prepare();
        // Starting from a void document means only loadBest can supply one; every case must end on
        // the embedded document, whose default genre is Pop.
        GenreTolerances tolerances { juce::var() };
        tolerances.loadBest();
        EXPECT_TRUE(holdsEmbedded(tolerances)) << c.what;
        EXPECT_EQ(tolerances.defaultGenre(), "Pop") << c.what;
    }
}

TEST(ToleranceLoading, ValidCacheReplacesTheEmbeddedDocumentWholly)
{
    ScopedTestHome home;
    writeCache(nemro::tolerances::pack(kCacheDoc));

    GenreTolerances tolerances { juce::var() };
    // The override is set before loading, to show that a load keeps name overrides.
    tolerances.setStemTypeOverrideForName("My Channel", "bass");
    tolerances.loadBest();

    EXPECT_TRUE(tolerances.hasGenre("Cached"));
    EXPECT_FALSE(tolerances.hasGenre("Techno")); // no merge with the embedded document
    EXPECT_EQ(tolerances.defaultGenre(), "Cached");
    EXPECT_EQ(tolerances.resolveStemType("my channel"), "bass"); // overrides survive a reload
    // "Kick 1" resolves through the cached alias table.
    EXPECT_EQ(tolerances.resolveStemType("Kick 1"), "kick");

    // Removing the cache and reloading brings the embedded document back.
    ASSERT_TRUE(GenreTolerances::cacheFile().deleteFile());
    // Once the cache is gone, loadBest returns to the embedded document, and the override still
    // matches a name in another case.
    tolerances.loadBest();
    EXPECT_TRUE(holdsEmbedded(tolerances));
    EXPECT_EQ(tolerances.resolveStemType("MY CHANNEL"), "bass");
}

TEST(ToleranceLoading, InstallCacheChecksTheDigestAndKeepsTheOldCache)
{
    ScopedTestHome home;
    const auto first = nemro::tolerances::pack(kCacheDoc);
    const auto firstDigest = GenreTolerances::sha256Hex(first.getData(), first.getSize());

    // A digest of 64 zeros does not match, so nothing is written; an upper-case copy of the right
    // digest is accepted, so the comparison ignores case.
    EXPECT_FALSE(GenreTolerances::installCache(first.getData(), first.getSize(), juce::String::repeatedString("0", 64)));
    EXPECT_FALSE(GenreTolerances::cacheFile().exists());
    ASSERT_TRUE(GenreTolerances::installCache(first.getData(), first.getSize(), firstDigest.toUpperCase()));
    EXPECT_FALSE(GenreTolerances::previousCacheFile().exists()); // first install: no backup

    const auto array = nemro::tolerances::pack("[1]");
    // A matching digest is not enough: the data must decode to an object.
    EXPECT_FALSE(GenreTolerances::installCache(array.getData(), array.getSize(),
                                               GenreTolerances::sha256Hex(array.getData(), array.getSize())));

    const auto second = nemro::tolerances::pack(R"({"default_genre": "Second", "genres": {"Second": {}}})");
    ASSERT_TRUE(GenreTolerances::installCache(second.getData(), second.getSize(),
                                              GenreTolerances::sha256Hex(second.getData(), second.getSize())));

    // After the second install, the earlier cache survives byte for byte as the previous file.
    juce::MemoryBlock previous;
    ASSERT_TRUE(GenreTolerances::previousCacheFile().loadFileAsData(previous));
    EXPECT_EQ(previous, first);

    GenreTolerances tolerances { juce::var() };
    // loadBest picks up the newest install.
    tolerances.loadBest();
    EXPECT_EQ(tolerances.defaultGenre(), "Second");
}

namespace
{
// Runs four reader threads that count inconsistent answers while `writer` runs on this thread.
int tornAnswersWhile(const std::function<bool()>& readerAnswersConsistently, const std::function<void()>& writer)
{
    // stop ends the reader loops; torn is incremented from several threads at once, hence both are
    // atomics.
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };

    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (! stop.load())
            {
                if (! readerAnswersConsistently())
                    ++torn;
                std::this_thread::yield(); // keep the writer from starving on small CI machines
            }
        });

    // The writer runs on the calling thread while the readers loop, and stop is raised only after
    // it returns.
    writer();
    stop = true;
    for (auto& reader : readers)
        reader.join();
    // The readers are joined before torn is read, so the count includes every reader's last check.
    return torn.load();
}
} // namespace

TEST(ToleranceLoading, ReadersNeverSeeATornDocumentWhileDocumentsAreSwapped)
{
    // Two documents whose answers differ in every field a reader checks.
    const auto docA = parseJson(R"({"default_genre": "A", "genres": {"A": {"kick": {"lra": [1, 2, 1.5]}}},
                                   "_measured_keys": ["lra"], "stem_type_aliases": {"kick": ["kick"]}})");
    const auto docB = parseJson(R"({"default_genre": "B", "genres": {"B": {"kick": {"lra": [5, 6, 5.5]}}},
                                   "_measured_keys": ["lra"], "stem_type_aliases": {"bass": ["kick"]}})");
    GenreTolerances tolerances { docA };

    const int torn = tornAnswersWhile(
        [&] {
            // "whatever" falls back to the default genre, so genreUsed and the range both show
            // which document answered; genre A paired with B's range counts as torn.
            const auto t = tolerances.getTripleResolved("whatever", "kick", "lra");
            const bool isA = t.genreUsed == "A" && t.triple.min == 1.0f && t.triple.max == 2.0f;
            const bool isB = t.genreUsed == "B" && t.triple.min == 5.0f && t.triple.max == 6.0f;
            // "Kick 1" resolves to kick under docA, to bass through docB's alias table, or to
            // override while one is set.
            const auto type = tolerances.resolveStemType("Kick 1");
            const auto suffix = tolerances.verdictSuffix("A", "kick", "lra", 1.5, 1);
            return t.triple.valid && (isA || isB) && (type == "kick" || type == "bass" || type == "override")
                   && (suffix == " | range 1.0 to 2.0, ideal 1.5 -> IN"
                       || suffix == " | range 5.0 to 6.0, ideal 5.5 -> OUT, 3.5 below min  [B profile, conf 0.4]"
                       || suffix == " | range 5.0 to 6.0, ideal 5.5 -> OUT, 3.5 below min");
        },
        [&] {
            for (int i = 0; i < 100; ++i)
            {
                // Even iterations install docB and odd ones docA; the override is set on every
                // third iteration and cleared on the others.
                tolerances.setDocument(i % 2 == 0 ? docB : docA);
                tolerances.setStemTypeOverrideForName("KICK 1", i % 3 == 0 ? "override" : "");
                std::this_thread::yield();
            }
        });
    EXPECT_EQ(torn, 0);
}

TEST(ToleranceLoading, ReadersStayConsistentWhileTheDocumentIsReloaded)
{
    ScopedTestHome home;
    // Reloads alternate between two cache files whose answers differ.
    const auto cacheA = nemro::tolerances::pack(kCacheDoc);
    const auto cacheB = nemro::tolerances::pack(R"({"default_genre": "Other", "genres": {"Other": {"master":
        {"lra": [7, 9, 8]}}}, "stem_type_aliases": {"kick": ["kick"]}})");
    writeCache(cacheA);

    GenreTolerances tolerances { juce::var() };
    tolerances.loadBest();

    const int torn = tornAnswersWhile(
        [&] {
            // Each answer must come whole from one of the two documents.
            const auto t = tolerances.getTripleResolved("Unknown", "master", "lra");
            // "Unknown" falls back to each document's default genre, Cached with [1, 2] or Other
            // with [7, 9], so each answer shows which document served it.
            const bool fromA = t.genreUsed == "Cached" && t.triple.min == 1.0f && t.triple.max == 2.0f;
            const bool fromB = t.genreUsed == "Other" && t.triple.min == 7.0f && t.triple.max == 9.0f;
            const auto genre = tolerances.defaultGenre();
            // Both documents map kick, so the UTF-8 name must resolve to kick throughout.
            return (fromA || fromB) && (genre == "Cached" || genre == "Other")
                   && tolerances.resolveStemType(juce::String::fromUTF8("Gr\xc3\xbcne Kick")) == "kick";
        },
        [&] {
            for (int i = 0; i < 100; ++i)
            {
                // The last iteration, i = 99, writes cacheA, which is why Cached is expected
                // afterwards.
                writeCache(i % 2 == 0 ? cacheB : cacheA);
                tolerances.loadBest();
            }
        });
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(tolerances.defaultGenre(), "Cached");
}

TEST(ToleranceLoading, TheSingletonIsBuiltOnceAndHoldsADocument)
{
    // get returns the same instance on every call; its root is an object and it knows at least one
    // stem type.
    auto& first = GenreTolerances::get();
    EXPECT_EQ(&first, &GenreTolerances::get());
    EXPECT_TRUE(first.getRoot().getDynamicObject() != nullptr);
    EXPECT_FALSE(first.knownStemTypes().isEmpty());
}

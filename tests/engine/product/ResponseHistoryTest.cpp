// Clean-up and sections of an answer, and the per-subject history.

#include "engine/product/ResponseHistory.h"
#include "engine/product/Routes.h"

#include <gtest/gtest.h>

using namespace nemro::render;
using namespace nemro::history;

namespace
{
// Builds a binding with only the context, subject key and chip set, so each splitSections call
// below changes exactly what decides whether sections are bound.
ResponseBinding bindingFor(std::uint8_t context, const std::string& key, std::int32_t chip)
{
    ResponseBinding b;
    b.context = context;
    b.subject_key = key;
    b.chip = chip;
    return b;
}
} // namespace

// Heading markers go only when a space follows them at a line start. Paired double markers go and
// single ones stay, so a triple pair keeps one marker a side. Backticks go whether single or
// triple. Multibyte UTF-8 bytes pass through untouched.
TEST(ResponseRendering, CleanUp)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        { "## LOUDNESS\ntext", "LOUDNESS\ntext" },
        { "a\n### Title", "a\nTitle" },
        { "#Title", "#Title" },                       // no space: the marker stays
        { "##", "##" },
        { "a # b ## c", "a # b ## c" },               // only at a line start
        { "**bold** and __under__", "bold and under" },
        { "*one* _one_ ***three***", "*one* _one_ *three*" },
        { "use `EQ` or ```code```", "use EQ or code" },
        { "", "" },
        { "caf\xc3\xa9 **\xe2\x86\x92**", "caf\xc3\xa9 \xe2\x86\x92" },
    };
    // The raw input is streamed with each failure, so a mismatch names its case.
    for (const auto& c : cases)
        EXPECT_EQ(RendererV2::clean(c.in), c.out) << c.in;
}

// A title is a short line with letters that are all capitals, or a line such as "NEXT STEPS:".
// Each body runs to the next title, with its blank inner lines kept and the line breaks at its
// ends trimmed.
TEST(ResponseRendering, SectionsAreBoundOnStemAndMasteringOnly)
{
    const std::string answer = "## LOUDNESS\nIntegrated: -9.1 LUFS is fine\n\nKeep the limiter gentle.\n"
                               "NEXT STEPS:\n- lower the bass by 1 dB";
    const std::string cleaned = RendererV2::clean(answer);
    // rfind with a start of 0 checks that the cleaned text begins with the title once its marker
    // is gone.
    EXPECT_EQ(cleaned.rfind("LOUDNESS", 0), 0u);

    // A MASTERING request binds every section to the request's subject key and chip.
    auto sections = RendererV2::splitSections(cleaned, bindingFor(nemro::product::MASTERING, "master", 0));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "LOUDNESS");
    EXPECT_EQ(sections[0].body, "Integrated: -9.1 LUFS is fine\n\nKeep the limiter gentle.");
    EXPECT_EQ(sections[1].title, "NEXT STEPS:");
    EXPECT_EQ(sections[1].body, "- lower the bass by 1 dB");
    for (const auto& s : sections)
    {
        EXPECT_TRUE(s.bound);
        EXPECT_EQ(s.subject_key, "master");
        EXPECT_EQ(s.chip, 0);
    }

    // The same "master" key under FULL_MIX leaves the sections unbound with an empty key, so the
    // context alone decides binding.
    sections = RendererV2::splitSections(cleaned, bindingFor(nemro::product::FULL_MIX, "master", 0));
    ASSERT_EQ(sections.size(), 2u);
    for (const auto& s : sections)
    {
        EXPECT_FALSE(s.bound);
        EXPECT_TRUE(s.subject_key.empty());
    }
    // Text before the first title becomes a section with an empty title, and a STEM binding passes
    // its chip 4 on to the later section.
    sections = RendererV2::splitSections("intro text\nKICK\nbody", bindingFor(nemro::product::STEM, "chip:4", 4));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "");
    EXPECT_EQ(sections[0].body, "intro text");
    EXPECT_EQ(sections[1].chip, 4);

    // 80 bytes are a heading, 81 are body text; a line without letters is body text.
    const std::string eighty(80, 'A');
    // A default binding is passed here, since only the title and body rule is under test.
    EXPECT_EQ(RendererV2::splitSections(eighty, {}).front().title, eighty);
    EXPECT_EQ(RendererV2::splitSections(eighty + "A", {}).front().body, eighty + "A");
    EXPECT_EQ(RendererV2::splitSections("-- 1.5 --", {}).front().body, "-- 1.5 --");
    // Blanks around a title are trimmed, and a leading multibyte UTF-8 sequence does not stop the
    // line from counting as a title.
    EXPECT_EQ(RendererV2::splitSections("  \xc3\x84RGER  ", {}).front().title, "\xc3\x84RGER");
    // Input made only of blanks and line breaks yields no section at all, not one empty section.
    EXPECT_TRUE(RendererV2::splitSections("\n  \n", {}).empty());
}

// Neither refused call files anything. The call without a subject reports only the subject refusal
// even though its package is also unsealed, so the subject check runs first and each call reports
// one refusal.
TEST(ResponseHistory, FilingPackages)
{
    HistoryStoreV2 store;
    nemro::evidence::EvidencePackage package;
    package.capture_generation = 2;
    store.recordPackage({ nemro::product::MASTERING, "master" }, package);
    store.recordPackage({ nemro::product::MASTERING, "" }, package);
    EXPECT_EQ(store.refusals,
              (std::vector<std::string> {
                  "recordPackage refused for Mastering/master: the package is not sealed. An unsealed package is "
                  "still being built, and storing it would let a later mutation change what the next reanalysis "
                  "compares against.",
                  "recordPackage refused: the history key carries no subject. A package filed without a subject is a "
                  "package a later request would read for the wrong track." }));
    EXPECT_TRUE(store.subjects.empty());

    package.sealed = true;
    // Two sealed packages under one key count as 2. The first keeps generation 2, while the last
    // package and the capture id come from the latest call.
    store.recordPackage({ nemro::product::STEM, "chip:3" }, package);
    package.capture_generation = 5;
    package.capture_id = 55;
    store.recordPackage({ nemro::product::STEM, "chip:3" }, package);
    const SubjectHistory* h = store.find({ nemro::product::STEM, "chip:3" });
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->package_count, 2u);
    EXPECT_EQ(h->first_package.capture_generation, 2u);
    EXPECT_EQ(h->last_package.capture_generation, 5u);
    EXPECT_EQ(h->capture_id, 55u);

    // A default record has an empty subject key, so it is refused, and the refusal is the last one
    // appended.
    ResponseRecord unnamed;
    store.recordResponse(unnamed);
    EXPECT_EQ(store.refusals.back(),
              "recordResponse refused: the record carries no subject key. A response may only be filed under the "
              "identity the REQUEST carried -- deriving it from the response text is how a section binds to the "
              "wrong Reader.");

    // Keys order by context, then byte by byte.
    EXPECT_TRUE((HistoryKey { 0, "master" } < HistoryKey { 1, "chip:1" }));
    // "chip:1" sorts before "chip:10" because a shorter prefix comes first in a byte-by-byte
    // comparison.
    EXPECT_TRUE((HistoryKey { 1, "chip:1" } < HistoryKey { 1, "chip:10" }));
    // A context outside the four known ones prints as "?" in place of its label.
    EXPECT_EQ((HistoryKey { 9, "x" }).printed(), "?/x");
}

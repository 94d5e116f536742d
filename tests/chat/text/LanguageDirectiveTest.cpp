// The language directive and output block: recognition of the answer language,
// the translation tables and their padding, the generic directive.

#include "chat/text/LanguageDirective.h"

#include "tests/chat/text/GoldenText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using nemro::prompt::buildLanguageDirective;
using nemro::prompt::languageOutputBlock;

// Substring test used by every assertion below.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(LanguageDirective, EnglishAndEmptyCarryNoInstruction)
{
    // English and the empty value produce neither a directive nor an output block.
    for (const char* language : { "English", "" })
    {
        EXPECT_EQ(buildLanguageDirective(language), "") << language;
        EXPECT_EQ(languageOutputBlock(language), "") << language;
    }
}

TEST(LanguageDirective, BothNamesOfALanguageGiveTheSameTexts)
{
    // Each pair gives an English and a native name for the same language, and both must produce
    // identical texts.
    const std::pair<const char*, const char*> aliases[] = {
        { "German", "Deutsch" }, { "Spanish", "Espanol" }, { "Dutch", "Nederlands" } };
    for (const auto& [english, native] : aliases)
    {
        EXPECT_EQ(buildLanguageDirective(english), buildLanguageDirective(native)) << english;
        EXPECT_EQ(languageOutputBlock(english), languageOutputBlock(native)) << english;
        EXPECT_NE(buildLanguageDirective(english), "");
    }
}

// The arrows in each table are aligned by padding the left column. A table ends with a blank line
// before the next heading.
TEST(LanguageDirective, TablesArePaddedAndEndWithAnEmptyLine)
{
    const auto german = buildLanguageDirective("German");
    const auto spanish = buildLanguageDirective("Spanish");
    const auto dutch = buildLanguageDirective("Dutch");

    EXPECT_TRUE(contains(german, "in this language):\n  SOUND DESIGN          -> KLANGDESIGN\n"));
    EXPECT_TRUE(contains(dutch, "\n  GLUE / BUS COHERENCE  -> COHESIE / BUS-LIJM\n"));
    EXPECT_TRUE(contains(german, "\n  IMPACT                -> EINDRUCK\n\nSUB-BLOCK LABELS"));
    // German and Dutch share the status table's column width and several rows.
    for (const auto* text : { &german, &dutch })
    {
        EXPECT_TRUE(contains(*text, "\n  STATUS           -> STATUS\n\nSEVERITY KEYWORDS:\n"));
        // Dutch shares these three rows with German.
        EXPECT_TRUE(contains(*text, "\n  HIERARCHY        -> HIERARCHIE\n"));
        EXPECT_TRUE(contains(*text, "\n  STEREO           -> STEREO\n"));
    }
    // Spanish's verdict column is padded to the width of "NOT YET COMPLIANT", so "Clean" is
    // followed by thirteen spaces.
    EXPECT_TRUE(contains(spanish, "\n  NOT YET COMPLIANT -> AUN NO CUMPLE\n\nINTEGRITY RULE FOR LANGUAGE OUTPUT:\n"));
    EXPECT_TRUE(contains(spanish, "VERDICT KEYWORDS:\n  Clean             -> Limpio\n"));
    EXPECT_TRUE(contains(german, "SEVERITY KEYWORDS:\n  CRITICAL -> KRITISCH | HIGH -> HOCH | MEDIUM -> MITTEL | "
                                 "LOW -> NIEDRIG\n\nVERDICT KEYWORDS:\n"));
    EXPECT_TRUE(contains(german, "Address the engineer using the formal 'Sie' form.\n\nEXCEPTIONS"));

    const std::string integrityEnd = "ONLY parts of the output that stay English.\n\n";
    for (const auto* text : { &german, &spanish, &dutch })
    {
        EXPECT_EQ(text->substr(text->size() - integrityEnd.size()), integrityEnd);
        // Requiring each char to be above 0 and below 127 rejects multibyte UTF-8 whether char is
        // signed or unsigned.
        EXPECT_TRUE(std::all_of(text->begin(), text->end(), [](char c) { return c > 0 && c < 127; }))
            << "7-bit ASCII only";
    }
}

TEST(LanguageDirective, AnyOtherValueGetsTheGenericDirective)
{
    // Lowercase "english" is not recognised as English, so it receives the generic directive, as
    // does a language with no table.
    for (const char* language : { "english", "French" })
    {
        const auto d = buildLanguageDirective(language);
        EXPECT_EQ(d.rfind("LANGUAGE DIRECTIVE (mandatory -- read before generating):\nTHIS DIRECTIVE OVERRIDES", 0), 0u);
        // The generic directive skips the respond-in paragraph and goes straight to the
        // exceptions.
        EXPECT_TRUE(contains(d, "stays English.\nEXCEPTIONS that ALWAYS stay"));   // no respond-in paragraph
        // The section and label headings remain but carry no rows, so no "->" or severity table
        // appears.
        EXPECT_TRUE(contains(d, "(decimal point '.', not comma).\n\nSECTION HEADERS (use these translations -- never "
                                "the English form when responding in this language):\nSUB-BLOCK LABELS (use these "
                                "translations):\nINTEGRITY RULE FOR LANGUAGE OUTPUT:\n"));
        EXPECT_FALSE(contains(d, "->"));
        EXPECT_FALSE(contains(d, "SEVERITY KEYWORDS"));
        EXPECT_EQ(languageOutputBlock(language),
                  "OUTPUT LANGUAGE: write the ENTIRE response in the selected language. This applies at EVERY "
                  "proficiency level, including Expert one-line verdicts: the English examples above show FORMAT "
                  "only; translate canned phrases ('No move.' etc.) using the language directive's table. Units, "
                  "tool/parameter names and [bracket citations] stay English. Never leave an English clause inside "
                  "a translated sentence.\n");
    }
}

TEST(LanguageDirective, GoldenTexts)
{
    // Each golden file holds the directive and the output block joined by a "----" line.
    for (const char* language : { "German", "Spanish", "Dutch" })
        nemro::test::expectGolden(std::string("language_") + language + ".txt",
                                  buildLanguageDirective(language) + "----\n" + languageOutputBlock(language));
}
} // namespace

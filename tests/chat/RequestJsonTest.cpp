// The juce::String forms of the request escaping and envelope, and the request meta that
// the chat panel fills before each request.

#include "chat/AdviceClient.h"
#include "chat/OpenAIThread.h"
#include "chat/RequestJson.h"

#include <gtest/gtest.h>

TEST(RequestJson, StringFormsKeepNonAsciiTextIntact)
{
    const juce::String text = juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x80\x94 \"loud\"\r\n\x01");
    EXPECT_EQ(jsonEscape(text), juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x80\x94 \\\"loud\\\"\\n\\u0001"));
    // An empty value yields an empty string, so a slot with no text adds nothing to the object it
    // would go into.
    EXPECT_EQ(nemroField("advice", ""), "");
    // The envelope begins with a comma and nests the slots under "slots" beside "kind", with the
    // non-ASCII value kept as is.
    EXPECT_EQ(nemroObject("analyze", nemroField("lang_block", juce::String::fromUTF8("\xc3\xa9"))),
              juce::String::fromUTF8(",\"nemro\":{\"kind\":\"analyze\",\"slots\":{\"lang_block\":\"\xc3\xa9\"}}"));
    // Surrounding spaces are trimmed and the non-ASCII character is dropped, leaving only the
    // ASCII letters.
    EXPECT_EQ(OpenAIThread::headerSafe(juce::String::fromUTF8("  Tech H\xc3\xb6use  ")), "Tech Huse");
}

TEST(RequestJson, ApiMetaFromThePanelAndTheProcessor)
{
    int masterReads = 0;
    std::vector<int> slotsAsked;
    ApiMetaFacts facts;
    facts.skill = "Expert";
    facts.language = "German";
    facts.context = 1;
    facts.currentChip = -1;
    // The counter lets the test prove that the master record is read only while the panel has no
    // genre: three fills, one read.
    facts.masterGenre = [&masterReads] { ++masterReads; return juce::String("Techno"); };
    facts.stemTypeOfSlot = [&slotsAsked](int slot) {
        slotsAsked.push_back(slot);
        return slot == 3 ? juce::String("kick") : juce::String();
    };

    ApiMeta meta;
    meta.kind = "analyze";
    meta.model = "gpt-4o";
    meta.stem = "stale";
    fillApiMeta(meta, facts, -1);
    EXPECT_EQ(meta.genre, "Techno");   // the panel has none: the master record's
    EXPECT_EQ(meta.context, "full_mix");
    EXPECT_EQ(meta.skill, "Expert");
    EXPECT_EQ(meta.language, "German");
    EXPECT_EQ(meta.stem, "");          // no chip: no stem header
    EXPECT_EQ(meta.kind, "analyze");
    EXPECT_EQ(meta.model, "gpt-4o");

    facts.genre = "House";
    // A context number with no mapping leaves meta.context at the value the first fill gave it.
    facts.context = 7;                 // not a context: left as it was
    facts.currentChip = 3;
    fillApiMeta(meta, facts, -1);
    EXPECT_EQ(meta.genre, "House");
    EXPECT_EQ(meta.context, "full_mix");
    EXPECT_EQ(meta.stem, "kick");
    // An explicit slot overrides currentChip, and a slot without a stem type yields "unmatched"
    // rather than an empty stem.
    fillApiMeta(meta, facts, 5);
    EXPECT_EQ(meta.stem, "unmatched");
    EXPECT_EQ(masterReads, 1);
    EXPECT_EQ(slotsAsked, (std::vector<int> { 3, 5 }));
}

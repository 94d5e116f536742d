// The stems request of the editor's stem-file analysis, parsed back from the body the
// service receives.

#include "chat/text/StemsRequest.h"
#include "tests/chat/text/TestBodyJson.h"

#include <gtest/gtest.h>

namespace
{
using namespace nemro::prompt;
using nemro::test::render;

// ordered_json keeps members in written order, so the keys come back in the order the request
// wrote its slots.
std::vector<std::string> slotKeys(const nlohmann::ordered_json& json)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : json["nemro"]["slots"].items())
        keys.push_back(key);
    return keys;
}

TEST(StemsRequest, OneUserMessageWithTheReportsAndTheGenre)
{
    const std::string stems = "STEMS ANALYSIS\n==============\n\nKick report\n\n";
    // An empty reference text and empty language strings leave out the reference part and add no
    // language slots.
    auto json = nlohmann::ordered_json::parse(render(buildStemsRequest(stems, "", "Drum & Bass", "", "")));
    ASSERT_EQ(json["messages"].size(), 1u);
    EXPECT_EQ(json["messages"][0]["role"], "user");
    EXPECT_EQ(json["messages"][0]["content"],
              "Here are my stems to analyze:\n\n" + stems + "\n\nGenre context: Drum & Bass");
    EXPECT_EQ(json["model"], "gpt-4o");
    EXPECT_EQ(json["temperature"], 0);
    EXPECT_EQ(json["seed"], 42);
    EXPECT_EQ(json["nemro"]["kind"], "stems");
    EXPECT_TRUE(slotKeys(json).empty());   // English: no language slots

    // With reference reports, the content gains a "Reference tracks for comparison:" block between
    // the stems and the genre line.
    json = nlohmann::ordered_json::parse(
        render(buildStemsRequest(stems, "REF 1 report\n", "Techno", "Antworte auf Deutsch.", "SPRACHE: Deutsch")));
    EXPECT_EQ(json["messages"][0]["content"], "Here are my stems to analyze:\n\n" + stems
                                                  + "\nReference tracks for comparison:\nREF 1 report\n"
                                                  + "\n\nGenre context: Techno");
    // The directive slot is written before the block slot.
    EXPECT_EQ(slotKeys(json), (std::vector<std::string> { "lang_directive", "lang_block" }));
    EXPECT_EQ(json["nemro"]["slots"]["lang_directive"], "Antworte auf Deutsch.");
}
} // namespace

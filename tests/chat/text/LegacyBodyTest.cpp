// The legacy request body as the advice service receives it, checked by parsing it
// back, and the recent chat history the Analyze requests carry.

#include "chat/text/LegacyBody.h"
#include "tests/chat/text/TestBodyJson.h"

#include <gtest/gtest.h>

namespace
{
using namespace nemro::prompt;
using nemro::test::parsed;
using nemro::test::render;

TEST(LegacyBody, RendersMessagesAndEnvelopeInOrder)
{
    LegacyBody body;
    // The contents hold quotes, a newline, a tab, a backslash, a slash and UTF-8, so escaping is
    // checked by parsing back.
    body.messages = { { "user", "Earlier \"question\"" },
                      { "assistant", "Line one\nline two\t\\ caf\xC3\xA9 /" },
                      { "user", "Analyze this stem:\n\nKick" } };
    body.kind = "analyze";
    // A field gives a JSON string, a literal is inserted as raw JSON (true, 3), and a list gives
    // an array of strings.
    body.slots = { BodySlot::field("stem_name", "Kick \"A\""),
                   BodySlot::field("stem_type", ""),
                   BodySlot::literal("has_delta", "true"),
                   BodySlot::literal("reader_count", "3"),
                   BodySlot::list("channels", { "Kick", "Bass \"sub\"" }),
                   BodySlot::list("channel_types", { "kick", "" }) };

    const auto text = render(body);
    // The rendered text must begin with model, temperature 0 and seed 42 in that order.
    EXPECT_EQ(text.rfind("{\"model\":\"gpt-4o\",\"temperature\":0,\"seed\":42,\"messages\":[{\"role\":\"user\",", 0), 0u);
    // ordered_json keeps the keys in document order, so the slot order can be compared.
    const auto json = nlohmann::ordered_json::parse(text);
    ASSERT_EQ(json["messages"].size(), 3u);
    for (std::size_t i = 0; i < body.messages.size(); ++i)
    {
        EXPECT_EQ(json["messages"][i]["role"], body.messages[i].role);
        EXPECT_EQ(json["messages"][i]["content"], body.messages[i].content);
    }
    EXPECT_EQ(json["nemro"]["kind"], "analyze");
    const auto& slots = json["nemro"]["slots"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : slots.items())
        keys.push_back(key);
    // The empty stem type is left out; the others keep their order.
    EXPECT_EQ(keys, (std::vector<std::string> { "stem_name", "has_delta", "reader_count", "channels", "channel_types" }));
    EXPECT_EQ(slots["stem_name"], "Kick \"A\"");
    EXPECT_EQ(slots["has_delta"], true);
    EXPECT_EQ(slots["reader_count"], 3);
    EXPECT_EQ(slots["channels"], nlohmann::ordered_json({ "Kick", "Bass \"sub\"" }));
    // An empty string inside a list is kept, unlike an empty field, which is left out.
    EXPECT_EQ(slots["channel_types"][1], "");
}

TEST(LegacyBody, WithoutEnvelopeOrSlots)
{
    LegacyBody noData;
    noData.messages = { { "system", "SYSTEM NOTE" }, { "user", "Question: why?" } };
    noData.hasEnvelope = false;
    noData.kind = "followup";
    // With hasEnvelope false, the "nemro" object is left out and kind does not appear.
    EXPECT_EQ(render(noData), "{\"model\":\"gpt-4o\",\"temperature\":0,\"seed\":42,\"messages\":[{\"role\":\"system\","
                              "\"content\":\"SYSTEM NOTE\"},{\"role\":\"user\",\"content\":\"Question: why?\"}]}");

    LegacyBody fallback;
    fallback.messages = { { "user", "x" } };
    fallback.kind = "master_fallback";
    fallback.slots = { BodySlot::field("advice", "") };
    // An envelope whose only field is empty still renders, with an empty slots object.
    EXPECT_EQ(render(fallback), "{\"model\":\"gpt-4o\",\"temperature\":0,\"seed\":42,\"messages\":[{\"role\":\"user\","
                                "\"content\":\"x\"}],\"nemro\":{\"kind\":\"master_fallback\",\"slots\":{}}}");
}

TEST(LegacyBody, RecentHistoryDropsCaptureStatusKeepsLastSixAndCutsLongTexts)
{
    std::vector<TranscriptMessage> transcript;
    // Even indices are user messages, and odd ones are assistant replies.
    for (int i = 0; i < 8; ++i)
        transcript.push_back({ "message " + std::to_string(i), i % 2 == 0 });
    transcript.insert(transcript.begin() + 3, { "Keep playing -- 5 s left", false });
    transcript.insert(transcript.begin() + 6, { "Keep playing", false });
    transcript.push_back({ "Play your mix louder please", true });  // the user's own words stay
    // After the two capture-status notes and the no-signal note are dropped, nine messages remain.
    // The last six are message 3 through message 7 and the user's line, so the first is an
    // assistant reply.
    transcript.push_back({ "No audio signal detected on any channel.", false });

    const auto history = recentHistory(transcript);
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history.front().content, "message 3");
    EXPECT_EQ(history.front().role, "assistant");
    EXPECT_EQ(history.back().content, "Play your mix louder please");
    EXPECT_EQ(history.back().role, "user");

    // Cut by code points: 601 two-byte letters keep 600 and "...", 600 stay whole.
    std::string long601;
    for (int i = 0; i < 601; ++i)
        long601 += "\xC3\xA9";
    // The first message has 601 letters and is cut to 600 plus "..."; the second, exactly 600,
    // stays whole.
    const auto cut = recentHistory({ { long601, true }, { long601.substr(2), false } });
    EXPECT_EQ(cut[0].content, long601.substr(2) + "...");
    EXPECT_EQ(cut[1].content, long601.substr(2));
    // An empty transcript gives an empty history.
    EXPECT_TRUE(recentHistory({}).empty());
}

TEST(LegacyBody, ExcerptCountsCodePoints)
{
    const std::string text(1200, 'a');
    // Over the limit, the text is cut to the limit and " [...]" is appended.
    EXPECT_EQ(excerpt(text, 900), std::string(900, 'a') + " [...]");
    // A text of exactly the limit's length is returned unchanged.
    EXPECT_EQ(excerpt(std::string(900, 'a'), 900), std::string(900, 'a'));
    EXPECT_EQ(excerpt(std::string(903, 'a'), 900), std::string(900, 'a') + " [...]");
    // Three three-byte arrows with a limit of 2 keep two whole arrows, so the cut never splits a
    // code point.
    EXPECT_EQ(excerpt("\xE2\x86\x92\xE2\x86\x92\xE2\x86\x92", 2), "\xE2\x86\x92\xE2\x86\x92 [...]");
}
} // namespace

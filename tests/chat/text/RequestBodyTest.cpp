// The escape, the envelope slot and the envelope of concatenated request bodies, byte for
// byte, and the pre-flight check that stops a broken body before it is sent.

#include "chat/text/RequestBody.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

using namespace nemro::chat;

TEST(RequestBody, EscapeTable)
{
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        { "a\r\nb", "a\\nb" },                                   // Windows line end: CR dropped
        { std::string("\x1f"), "\\u001F" },
        { std::string("\x7f"), "\\u007F" },
        { std::string("\x01"), "\\u0001" },
        { std::string("x\0y", 3), "x\\u0000y" },
        { "\b\t\n\f", "\\b\\t\\n\\f" },
        { "say \"hi\" \\ now", "say \\\"hi\\\" \\\\ now" },
        { "caf\xc3\xa9 / dB", "caf\xc3\xa9 / dB" },             // e-acute and solidus unchanged
        { "\xe2\x80\x94\xf0\x9f\x8e\xb5", "\xe2\x80\x94\xf0\x9f\x8e\xb5" },  // dash and a 4-byte sign
        { "", "" },
        // Not UTF-8: every stray byte becomes U+FFFD, so the body stays valid JSON.
        { "a\x8a" "b", "a\xef\xbf\xbd" "b" },
        { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
    };
    for (const auto& c : cases)
    {
        const std::string escaped = jsonEscape(c.in);
        EXPECT_EQ(escaped, c.out) << "input bytes: " << c.in.size();
        EXPECT_TRUE(nlohmann::json::accept("\"" + escaped + "\"")) << escaped;
    }
}

TEST(RequestBody, FieldAndEnvelope)
{
    EXPECT_EQ(nemroField("advice", ""), "");
    EXPECT_EQ(nemroField("advice", "x\"y"), ",\"advice\":\"x\\\"y\"");
    EXPECT_EQ(nemroObject("followup", ""), ",\"nemro\":{\"kind\":\"followup\",\"slots\":{}}");
    EXPECT_EQ(nemroObject("analyze", nemroField("lang_block", "L")),
              ",\"nemro\":{\"kind\":\"analyze\",\"slots\":{\"lang_block\":\"L\"}}");
    EXPECT_EQ(nemroObject("stems", ",,\"a\":\"b\""), ",\"nemro\":{\"kind\":\"stems\",\"slots\":{,\"a\":\"b\"}}");

    // The legacy body shape around them is one JSON document with the slots in order.
    const std::string body = std::string("{\"model\":\"gpt-4o\",\"temperature\":0,\"seed\":42,\"messages\":[")
                             + "{\"role\":\"user\",\"content\":\"" + jsonEscape("Kick \"too\" loud?\r\n") + "\"}]"
                             + nemroObject("analyze", nemroField("stem_name", "Kick") + nemroField("dismissed", "")
                                                          + nemroField("lang_directive", "Antworte auf Deutsch."))
                             + "}";
    ASSERT_TRUE(passesPreflight(body)) << body;
    const auto parsed = nlohmann::ordered_json::parse(body);
    EXPECT_EQ(parsed["messages"][0]["content"], "Kick \"too\" loud?\n");
    EXPECT_EQ(parsed["nemro"]["slots"].dump(), R"({"stem_name":"Kick","lang_directive":"Antworte auf Deutsch."})");
}

TEST(RequestBody, PreflightPassesEmptyAndWholeDocumentsOnly)
{
    EXPECT_TRUE(passesPreflight(""));
    EXPECT_TRUE(passesPreflight("{\"a\":[1,2]}"));
    EXPECT_FALSE(passesPreflight("{\"nemro\":{\"slots\":{,\"a\":\"b\"}}}"));   // two leading commas
    EXPECT_FALSE(passesPreflight("{\"a\":1} trailing"));
    EXPECT_FALSE(passesPreflight("{\"a\":\"\xed\xa0\x80\"}"));                    // not UTF-8
    EXPECT_FALSE(passesPreflight("{\"a\":"));
}

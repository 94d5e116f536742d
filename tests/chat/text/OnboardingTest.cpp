// The bodies the chat posts to the service's "/rate" endpoint beside its requests, and how a
// reply to the consent record is read.

#include "chat/text/Onboarding.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace nemro::chat;

TEST(RateBodies, OnlyAJsonObjectWithStoredTrueConfirmsTheConsentRecord)
{
    const std::pair<std::string, bool> cases[] = {
        { R"({"stored":true})", true },
        { R"( {"error":null,"stored":true} )", true },
        { R"({"stored":false,"error":"invalid_record"})", false },
        { R"({"stored":"true"})", false },
        { R"({"stored":1})", false },
        { R"({"ok":true})", false },
        { R"([{"stored":true}])", false },
        { "true", false },
        { R"({"stored":true)", false },
        { "<html>502 Bad Gateway</html>", false },
        { "", false },
    };
    for (const auto& [reply, stored] : cases)
        EXPECT_EQ(replySaysStored(reply), stored) << reply;
    EXPECT_EQ(kConsentRecord.size(), 33u);
}

TEST(RateBodies, ARatingBodyNamesTheRecordWithoutQuotesAndStaysOneJsonObject)
{
    EXPECT_EQ(ratingBody("rec_42", true), R"({"record":"rec_42","rating":"up"})");
    EXPECT_EQ(ratingBody("rec_42", false), R"({"record":"rec_42","rating":"down"})");
    EXPECT_EQ(ratingBody("r\"e\"c", true), R"({"record":"rec","rating":"up"})");
    EXPECT_EQ(ratingBody("", false), R"({"record":"","rating":"down"})");

    // A record id from a reply can hold anything; the body is still the two members.
    for (const std::string& hostile : { std::string("a\\\",\"rating\":\"up"), std::string("a\\"),
                                       std::string("line\nbreak\x01"), std::string("\xC3\xA9t\xC3\xA9") })
    {
        const nlohmann::json body = nlohmann::json::parse(ratingBody(hostile, false), nullptr, false);
        ASSERT_TRUE(body.is_object()) << hostile;
        EXPECT_EQ(body.size(), 2u) << hostile;
        EXPECT_EQ(body.at("rating"), "down") << hostile;
        std::string unquoted;
        for (const char c : hostile)
            if (c != '"')
                unquoted += c;
        EXPECT_EQ(body.at("record"), unquoted) << hostile;
    }
}

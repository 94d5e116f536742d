// The rating body the chat posts to the service's "/rate" endpoint.

#include "chat/text/Onboarding.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace nemro::chat;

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

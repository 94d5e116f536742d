// Header values and the debug dump's text forms.

#include "chat/text/RequestHeaders.h"

#include <gtest/gtest.h>

#include <string>

using namespace nemro::chat;

TEST(RequestHeaders, HeaderSafeTable)
{
    struct Case
    {
        std::string in, out;
    };
    // It is longer than 60 characters, so headerSafe keeps only its first 60.
    const std::string seventy = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+";
    // Order matters in the third case. Fifty-eight a's plus three blanks and bbb is 64 characters,
    // and the cut to 60 leaves 58 a's and two blanks. The trim then removes the blanks.
    const Case cases[] = {
        { "  Tech H\xc3\xb6use  ", "Tech Huse" },                // outer blanks and the non-ASCII letter go
        { seventy, seventy.substr(0, 60) },
        { std::string(58, 'a') + "   bbb", std::string(58, 'a') },   // cut at 60 first, then trimmed
        { "a\r\nX-Evil: 1", "aX-Evil: 1" },                       // no line can be ended
        { "\t\x7f", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(headerSafe(c.in), c.out) << c.in;
}

TEST(RequestHeaders, UnfilteredValuesAndOwnKey)
{
    // Unlike headerSafe, this check strips nothing; it rejects any value holding a control
    // character, tab and DEL included. An empty value passes.
    EXPECT_TRUE(isCleanHeaderValue("sk-proj-AbC_123-xyz"));
    EXPECT_TRUE(isCleanHeaderValue(""));
    for (const char* bad : { "sk-a\r\nX: y", "gpt\n", "a\tb", "k\x7f", "\x01" })
        EXPECT_FALSE(isCleanHeaderValue(bad)) << bad;

    // The prefix test is case-sensitive, and a bare "sk" without the dash fails.
    EXPECT_TRUE(isOwnKey("sk-abc"));
    EXPECT_FALSE(isOwnKey("SK-abc"));
    EXPECT_FALSE(isOwnKey("sk"));
    EXPECT_FALSE(isOwnKey(""));
}

TEST(RequestHeaders, DebugTextForms)
{
    EXPECT_EQ(withCrLf("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
    // Every occurrence is replaced, even back-to-back ones. An empty secret leaves the text as it
    // is.
    EXPECT_EQ(withoutSecret("key=sk-1 and sk-1sk-1", "sk-1"), "key=[key removed] and [key removed][key removed]");
    EXPECT_EQ(withoutSecret("nothing", ""), "nothing");

    // tm_mon counts from 0 and tm_year from 1900. The hour is printed without padding, while
    // minutes and seconds get two digits.
    std::tm t {};
    t.tm_mday = 5;
    t.tm_mon = 2;
    t.tm_year = 126;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(debugDumpHeading(t, "analyze"), "=== REQUEST 5 Mar 2026 9:05:07 (kind=analyze) ===\n");
    t.tm_mday = 31;
    t.tm_mon = 11;
    t.tm_hour = 23;
    EXPECT_EQ(debugDumpHeading(t, ""), "=== REQUEST 31 Dec 2026 23:05:07 (kind=) ===\n");
}

// The answer of a status-200 reply, and the chat's sentence for every other reply.

#include "chat/text/ServiceReply.h"
#include "tests/chat/text/ErrorTableCases.h"

#include <gtest/gtest.h>

#include <string>

using namespace nemro::chat;

TEST(ServiceReply, AnswerOnlyFromAUsableFirstChoice)
{
    struct Case
    {
        std::string body;
        bool usable;
        std::string answer, record;
    };
    // Only the first choice is read. A number as content or record id is turned into its text (42
    // becomes "42"). An empty content makes the reply unusable, yet its record id is still
    // returned.
    const Case cases[] = {
        { R"({"choices":[{"message":{"content":"Cut 200 Hz."}}],"nemro_record":"rec_1"})", true, "Cut 200 Hz.", "rec_1" },
        { R"({"choices":[{"message":{"content":"caf\u00e9"}},{"message":{"content":"second"}}]})", true, "caf\xc3\xa9", "" },
        { R"({"choices":[{"message":{"content":42}}],"nemro_record":7})", true, "42", "7" },
        { R"({"choices":[]})", false, "", "" },
        { R"({"choices":[{"message":{"content":""}}],"nemro_record":"rec_2"})", false, "", "rec_2" },
        { R"({"choices":[{"message":{}}]})", false, "", "" },
        { R"({"error":"openai_proxy_error","message":"x"})", false, "", "" },   // 200 is never read for a code
        { R"([{"choices":1}])", false, "", "" },
        { "<html>proxy page</html>", false, "", "" },
        { "", false, "", "" },
        // Nested deeper than a received document may: refused whole, the answer with it.
        { test::deeplyNested(R"({"choices":[{"message":{"content":"Cut."}}],"nemro_record":"rec_3","x":)", "}"), false,
          "", "" },
        { test::deeplyNested(R"({"choices":[{"message":{"content":"Cut."}}],"x":)", "}", true), false, "", "" },
    };
    for (const auto& c : cases)
    {
        const auto reply = readAnswer(c.body);
        // Failure messages show at most 80 bytes of the body, since the nested cases are very
        // long.
        const std::string shown = c.body.substr(0, 80);
        EXPECT_EQ(reply.usable, c.usable) << shown;
        EXPECT_EQ(reply.answer, c.answer) << shown;
        EXPECT_EQ(reply.recordId, c.record) << shown;
    }
}

TEST(ServiceReply, EveryRowOfTheErrorTable)
{
    for (const auto& c : test::errorTableCases())
    {
        const auto error = readServiceError(c.body);
        std::string expected = c.text;
        // Rows whose text holds the marker are exactly the ones expected to want a copy of the
        // rejected payload. The marker's 9 characters are then replaced by the path passed to
        // failureText.
        const auto placeholder = expected.find("<PAYLOAD>");
        if (placeholder != std::string::npos)
            expected.replace(placeholder, 9, "/tmp/nemro_400_payload.json");
        EXPECT_EQ(wantsRejectedPayloadCopy(error, c.status), placeholder != std::string::npos) << c.row;
        EXPECT_EQ(failureText(error, c.status, "/tmp/nemro_400_payload.json"), expected) << c.row;
    }
    // A zero status with an empty error gives the timeout sentence.
    EXPECT_EQ(failureText({}, 0, ""), "Connection timed out. Check your internet connection and try again.");
}

TEST(ServiceReply, CutsCountCharactersNotBytes)
{
    // The count is in characters: two of three two-byte characters is 4 bytes. A count beyond the
    // length returns the whole string.
    EXPECT_EQ(utf8Prefix("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(utf8Prefix("ab", 5), "ab");
    // The message is 159 a's, one accented character and zzz. Cutting it to 160 characters keeps
    // the accented character whole and drops zzz.
    const std::string accented = std::string(R"({"error":"x","message":")") + std::string(159, 'a') + "\xc3\xa9zzz\"}";
    const auto error = readServiceError(accented);
    EXPECT_EQ(failureText(error, 500, ""), "NEMRO server error: x (" + std::string(159, 'a') + "\xc3\xa9)");
}

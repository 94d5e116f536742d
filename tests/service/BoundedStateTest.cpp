// What a local caller's requests may leave in the service: the offline answer stays small
// whatever the evidence holds. Through a real server on loopback; after each, the same service
// still answers the plug-in.

#include "chat/text/Markup.h"
#include "service/OfflineAnswer.h"
#include "tests/Sanitizers.h"
#include "tests/service/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace nemro::service;
using namespace nemro::service::test;
using Json = nlohmann::json;

TEST(BoundedState, TheOfflineAnswerStaysSmallWhateverTheEvidenceHolds)
{
    RunningService running(configFor(""));
    ASSERT_TRUE(running.started) << running.startError;

    // One subject named with 100,000 two-byte characters, measured 1,000 times outside its range.
    const std::string name = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += "\xc3\xa9";   // é
        return text;
    }();
    Json measurements = Json::array();
    for (int i = 0; i < 1000; ++i)
        measurements.push_back({ { "metric", "m" + std::to_string(i) + std::string(200, 'x') }, { "unit", "dB" },
                                 { "value", i }, { "source", "long" }, { "technical_status", "OUT_OF_SPEC" },
                                 { "direction", "OUT_HIGH" } });
    measurements.push_back({ { "metric", "lra" }, { "value", 1 }, { "source", "long" }, { "technical_status", "IN_SPEC" } });
    auto body = Json::parse(evidenceRequest(measurements));
    body["nemro"]["slots"]["evidence_v1"]["subjects"].push_back({ { "key", "long" }, { "display_name", name } });

    const long before = residentKiB();
    auto client = running.client();
    const auto result = client.Post("/ai", body.dump(), "application/json");
    const long grown = residentKiB() - before;
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    const std::string content = Json::parse(result->body)["choices"][0]["message"]["content"];

    EXPECT_LE(content.size(), kMaxOfflineAnswerBytes);
    EXPECT_LT(result->body.size(), 2 * kMaxOfflineAnswerBytes);
    EXPECT_NE(content.find("(1000 of 1001 judged):\n"), std::string::npos);
    std::istringstream lines(content);
    int listed = 0;
    std::string last;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("- ", 0) == 0)
        {
            ++listed;
            // The name cut at a character, not a byte, and marked as cut.
            EXPECT_EQ(line.rfind("- " + name.substr(0, 96) + "... m", 0), 0u) << line.substr(0, 120);
            EXPECT_LE(nemro::chat::toUtf32(line).size(), 163u) << line;
        }
        else if (listed > 0 && last.empty())
            last = line;
    }
    EXPECT_EQ(listed, 40);
    EXPECT_EQ(last, "and 960 more");
    if (!NEMRO_SANITIZER_OWNS_MALLOC)
    {
        EXPECT_LT(grown, 64L * 1024) << "resident memory grew by " << grown << " KiB";
    }
    EXPECT_TRUE(answersThePlugin(running));
}

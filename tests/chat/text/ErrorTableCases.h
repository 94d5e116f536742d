#pragma once

// Every row of the request thread's error table as a scripted reply (status and body) and
// the exact sentence the chat must show. Shared by the plain mapping test and the test that
// serves each reply to the real request thread.

#include <cstddef>
#include <string>
#include <vector>

namespace nemro::chat::test
{

struct ErrorCase
{
    const char* row;
    int status;
    std::string body;
    std::string text;   // "<PAYLOAD>" stands for the path of nemro_400_payload.json
};

/** A reply made to end the process that reads it: `head`, a value nested 100,000 arrays deep
    (200 KB) or, with `objects`, 200 KB of objects nested 34,000 deep, then `tail`. */
inline std::string deeplyNested(const std::string& head, const std::string& tail, bool objects = false)
{
    const int levels = objects ? 34000 : 100000;
    std::string text = head;
    text.reserve(head.size() + tail.size() + 6u * static_cast<std::size_t>(levels));
    for (int i = 0; i < levels; ++i)
        text += objects ? "{\"a\":" : "[";
    if (objects)
        text += "1";
    for (int i = 0; i < levels; ++i)
        text += objects ? "}" : "]";
    return text + tail;
}

inline std::vector<ErrorCase> errorTableCases()
{
    const std::string message300(300, 'm');
    std::string nineDetails = "[";
    std::string detailLines;
    for (int i = 0; i < 9; ++i)
    {
        const std::string item = std::string(i == 0 ? 230 : 5, static_cast<char>('a' + i));
        nineDetails += (i > 0 ? "," : "") + ("\"" + item + "\"");
        if (i < 6)
            detailLines += "\n  - " + item.substr(0, 220);
    }
    nineDetails += "]";
    return {
        { "update_required with message", 426, R"({"error":"update_required","message":"Please install 0.9.0."})",
          "Please install 0.9.0." },
        { "update_required without message", 426, R"({"error":"update_required"})",
          "This NEMRO version needs an update before analysing." },
        { "model_not_allowed", 403, R"({"error":"model_not_allowed","message":"x"})",
          "AI model misconfigured. Please report this to support." },
        { "server_misconfigured", 500, R"({"error":"server_misconfigured"})",
          "NEMRO server config error. Please contact support." },
        { "streaming_not_supported", 400, R"({"error":"streaming_not_supported"})",
          "AI streaming not supported by the NEMRO proxy." },
        { "openai_proxy_error", 500, R"({"error":"openai_proxy_error","message":")" + message300 + "\"}",
          "NEMRO server could not reach OpenAI. Try again in a moment.\n(" + message300.substr(0, 160) + ")" },
        { "openai_proxy_error without message", 502, R"({"error":"openai_proxy_error"})",
          "NEMRO server could not reach OpenAI. Try again in a moment." },
        { "other code with details", 422,
          R"({"error":"bad_evidence","message":"refused","details":)" + nineDetails + "}",
          "NEMRO server error: bad_evidence (refused)\nThe server refused for these reasons:" + detailLines
              + "\n  - ... and 3 more" },
        { "other code alone", 418, R"({"error":"teapot"})", "NEMRO server error: teapot" },
        { "no code, status 400", 400, R"({"message":"bad json"})",
          "API error (400): malformed JSON rejected by OpenAI.\nDebug payload saved to:\n<PAYLOAD>\n"
          "Please send that file to support so we can fix the root cause." },
        { "no code, status 401", 401, "", "NEMRO server-side OpenAI key is misconfigured. Contact NEMRO support." },
        { "no code, status 429", 429, "<html>slow down</html>",
          "Rate limit reached - you've sent too many requests. Wait a moment and try again." },
        { "no code, status 500", 500, "", "NEMRO server or OpenAI is having an outage. Try again in a few minutes." },
        { "no code, status 502", 502, "", "NEMRO server or OpenAI is having an outage. Try again in a few minutes." },
        { "no code, status 503", 503, R"({"error":{"message":"down"}})",
          "NEMRO server or OpenAI is having an outage. Try again in a few minutes." },
        { "no code, status 501", 501, "", "API error (501). Check your connection and try again." },
        { "no code, status 404 with error object", 404, R"({"error":{"message":"Not found"}})",
          "API error (404): Not found" },
        { "error object message cut at 120", 409, R"({"error":{"message":")" + std::string(200, 'e') + "\"}}",
          "API error (409): " + std::string(120, 'e') },
        // Nested deeper than a received document may: read as a body that does not parse.
        { "details nested 100,000 levels", 422, deeplyNested(R"({"error":"bad_evidence","details":[)", "]}"),
          "API error (422). Check your connection and try again." },
        { "200 KB of nested objects beside the error object", 404,
          deeplyNested(R"({"error":{"message":"Not found"},"x":)", "}", true),
          "API error (404). Check your connection and try again." },
    };
}

} // namespace nemro::chat::test

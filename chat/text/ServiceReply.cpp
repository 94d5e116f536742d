/*
 * Turns the advice service's reply bodies into the answer or error members, and those into the
 * sentence the chat shows. readAnswer handles a status-200 body and readServiceError any other.
 * failureText then picks a sentence from the error code first and the HTTP status second.
 * wantsRejectedPayloadCopy tells the caller when to save the rejected body, whose path failureText
 * quotes for status 400. The remaining functions return fixed refusal and failure sentences.
 */
#include "chat/text/ServiceReply.h"

#include "chat/text/Markup.h"
#include "chat/text/ReceivedJson.h"

namespace nemro::chat
{

namespace
{
using Json = nlohmann::json;

// A member "as a string": a string as it is, a number or a boolean as its JSON text,
// anything else (absent, null, object, array) empty.
std::string asText(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number() || value.is_boolean())
        return value.dump();
    return {};
}

// Returns a shared static null for a non-object or a missing name, so lookups can be chained, as
// in member(member(...)), without checks in between.
const Json& member(const Json& object, const char* name)
{
    static const Json absent;
    if (!object.is_object())
        return absent;
    const auto found = object.find(name);
    return found == object.end() ? absent : *found;
}
} // namespace

std::string utf8Prefix(std::string_view text, std::size_t count)
{
    const Text codePoints = toUtf32(text);
    // Text that already fits is returned as given. Otherwise its first count code points are
    // encoded again, so a multi-byte character is never cut in half.
    return codePoints.size() <= count ? std::string(text) : toUtf8(codePoints.substr(0, count));
}

AnswerReply readAnswer(std::string_view body)
{
    AnswerReply reply;
    const Json root = parseReceivedJson(body);
    // Anything but a JSON object, including a body parseReceivedJson rejects, leaves the reply
    // unusable with both strings empty.
    if (!root.is_object())
        return reply;
    // The record id is taken before choices are examined, so it is kept even when no answer is
    // found.
    reply.recordId = asText(member(root, "nemro_record"));
    const Json& choices = member(root, "choices");
    if (!choices.is_array() || choices.empty())
        return reply;
    // A numeric or boolean content becomes its JSON text. A null, object or missing content gives
    // an empty answer and leaves the reply unusable.
    reply.answer = asText(member(member(choices.front(), "message"), "content"));
    reply.usable = !reply.answer.empty();
    return reply;
}

ServiceError readServiceError(std::string_view body)
{
    ServiceError error;
    const Json root = parseReceivedJson(body);
    if (!root.is_object())
        return error;
    // A string "error" is the code. An object "error" leaves the code empty and supplies
    // errorMessage instead, which makes failureText fall back to the status.
    const Json& code = member(root, "error");
    if (code.is_string())
        error.code = code.get<std::string>();
    else if (code.is_object())
        error.errorMessage = asText(member(code, "message"));
    error.message = asText(member(root, "message"));
    const Json& details = member(root, "details");
    if (details.is_array())
    {
        std::size_t shown = 0;
        for (const Json& item : details)
        {
            if (shown == 6)
                break;
            // Non-string elements are written as their JSON text, and each line is cut to 220 code
            // points.
            error.details += "\n  - " + utf8Prefix(item.is_string() ? item.get<std::string>() : item.dump(), 220);
            ++shown;
        }
        // Nine details give six lines and then "... and 3 more".
        if (details.size() > 6)
            error.details += "\n  - ... and " + std::to_string(details.size() - 6) + " more";
    }
    return error;
}

bool wantsRejectedPayloadCopy(const ServiceError& error, int status) noexcept
{
    return error.code.empty() && status == 400;
}

std::string failureText(const ServiceError& error, int status, std::string_view payloadPath)
{
    const std::string& code = error.code;
    // Known codes are tested first, then any other non-empty code, and the HTTP status only when
    // the code is empty.
    if (code == "update_required")
        return error.message.empty() ? "This NEMRO version needs an update before analysing." : error.message;
    if (code == "model_not_allowed")
        return "AI model misconfigured. Please report this to support.";
    if (code == "server_misconfigured")
        return "NEMRO server config error. Please contact support.";
    if (code == "streaming_not_supported")
        return "AI streaming not supported by the NEMRO proxy.";
    if (code == "openai_proxy_error")
    {
        std::string text = "NEMRO server could not reach OpenAI. Try again in a moment.";
        if (!error.message.empty())
            text += "\n(" + utf8Prefix(error.message, 160) + ")";
        return text;
    }
    // An unrecognised code is shown by name, with the message cut to 160 code points and the
    // detail lines appended.
    if (!code.empty())
    {
        std::string text = "NEMRO server error: " + code;
        if (!error.message.empty())
            text += " (" + utf8Prefix(error.message, 160) + ")";
        if (!error.details.empty())
            text += "\nThe server refused for these reasons:" + error.details;
        return text;
    }
    switch (status)
    {
        // Status 0 is reported as a timeout.
        case 0:
            return "Connection timed out. Check your internet connection and try again.";
        case 400:
            return "API error (400): malformed JSON rejected by OpenAI.\nDebug payload saved to:\n"
                   + std::string(payloadPath)
                   + "\nPlease send that file to support so we can fix the root cause.";
        case 401:
            return "NEMRO server-side OpenAI key is misconfigured. Contact NEMRO support.";
        case 429:
            return "Rate limit reached - you've sent too many requests. Wait a moment and try again.";
        case 500:
        case 502:
        case 503:
            return "NEMRO server or OpenAI is having an outage. Try again in a few minutes.";
        default:
            break;
    }
    // Statuses not listed above, e.g. 404, give "API error (404)" with errorMessage cut to 120
    // code points, or a generic hint when there is none.
    std::string text = "API error (" + std::to_string(status) + ")";
    if (!error.errorMessage.empty())
        text += ": " + utf8Prefix(error.errorMessage, 120);
    else
        text += ". Check your connection and try again.";
    return text;
}

std::string connectFailureText()
{
    return "Could not connect to OpenAI after a retry.  Likely causes:\n"
           "  - Internet connection is down (check the rest of your network).\n"
           "  - A firewall, VPN, or DNS filter is blocking api.openai.com.\n"
           "  - OpenAI is having an outage (check status.openai.com).\n"
           "Wait a moment and click Analyze again.";
}

std::string preflightFailureText(std::string_view payloadPath)
{
    return "NEMRO internal error: JSON payload failed pre-flight validation.\nPayload written to: "
           + std::string(payloadPath) + "\nPlease send this file to support. No API call was made.";
}

std::string refusedHeaderText(bool theKey)
{
    // theKey selects both the named setting and the advice. The refused value itself is never
    // included.
    return std::string("NEMRO did not send the request: ")
           + (theKey ? "your AI-service key" : "the AI model setting")
           + " contains a line break or another control character, which cannot travel in a "
             "request header. "
           + (theKey ? "Enter the key again." : "Choose the AI model again in the settings.");
}

std::string refusedAddressText(std::string_view settingName, std::string_view problem)
{
    return "NEMRO did not send the request: the advice service address in the settings file (\""
           + std::string(settingName) + "\") is not usable: " + std::string(problem)
           + ". Correct it or remove it to use the local NEMRO service.";
}

} // namespace nemro::chat

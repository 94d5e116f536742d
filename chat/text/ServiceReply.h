#pragma once

// What the request thread makes of the advice service's reply: the answer of a status-200
// reply, the members of an error reply, and the one sentence the chat shows for each kind
// of failure. Plain C++; the texts are the chat's own, byte for byte.

#include <string>
#include <string_view>

namespace nemro::chat
{

/** The answer of a status-200 reply: choices[0].message.content, and the top-level
    "nemro_record". `usable` is false when the reply is not an object with a non-empty
    "choices" array whose first element carries a non-empty content, or nests deeper than a
    received document may. */
struct AnswerReply
{
    bool usable = false;
    std::string answer;
    std::string recordId;
};
AnswerReply readAnswer(std::string_view body);

/** The members of an error reply (all empty when the body is not JSON, or nests deeper than a
    received document may):
    code: top-level "error" when it is a string; message: top-level "message";
    details: up to 6 lines "\n  - " + element (first 220 characters), then
    "\n  - ... and N more"; errorMessage: "error"."message" when "error" is an object. */
struct ServiceError
{
    std::string code;
    std::string message;
    std::string details;
    std::string errorMessage;
};
ServiceError readServiceError(std::string_view body);

/** A reply with status 400 and no error code: the body the service rejected is kept in
    "nemro_400_payload.json" for support. */
bool wantsRejectedPayloadCopy(const ServiceError& error, int status) noexcept;

/** The chat's sentence for a reply with any status but 200 (`payloadPath`: where the
    rejected body was saved; used only when wantsRejectedPayloadCopy). */
std::string failureText(const ServiceError& error, int status, std::string_view payloadPath);

/** No reply at all after the one reconnect. */
std::string connectFailureText();

/** The body failed the pre-flight check and was saved at `payloadPath`; nothing was sent. */
std::string preflightFailureText(std::string_view payloadPath);

/** A status-200 reply without a usable answer. */
inline constexpr const char* kUnexpectedReplyText = "Unexpected API response. Please try again.";

/** Refusals before anything is sent (none of them repeats the refused value). */
std::string refusedHeaderText(bool theKey);
std::string refusedAddressText(std::string_view settingName, std::string_view problem);

/** The first `count` code points of UTF-8 text. */
std::string utf8Prefix(std::string_view text, std::size_t count);

} // namespace nemro::chat

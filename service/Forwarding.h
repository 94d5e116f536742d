#pragma once

// How the service hands an advice request to its upstream: the chat-completions body the
// upstream receives (the plug-in's body without the "nemro" envelope, with a system message
// that carries the envelope's slots and evidence), and the one POST to the upstream with a
// time limit.

#include <nlohmann/json.hpp>

#include <string>

namespace nemro::service
{

using OrderedJson = nlohmann::ordered_json;

/** The system message: the service's instructions, then the envelope's kind, subject,
    snapshot and every slot in the order the plug-in wrote them. */
std::string systemMessage(const OrderedJson& envelope);

/** The upstream body: every member of the plug-in's body except "nemro", in order, with the
    system message placed before the plug-in's messages and "model" set to `model`.
    Reasoning models (gpt-5..., o1..., o3..., o4...) take no "temperature". */
OrderedJson upstreamBody(const OrderedJson& request, const std::string& model);

struct UpstreamReply
{
    enum class Outcome
    {
        Answered,      // a complete HTTP reply: status, body, content type
        Unreachable,   // no connection (refused, no route, name not found, TLS failure)
        TimedOut,      // no complete reply within the time limit
        TooLarge       // the reply was larger than the service accepts
    };
    Outcome outcome = Outcome::Unreachable;
    int status = 0;
    std::string body;
    std::string contentType;
    std::string why;   // for Unreachable: what failed, in words
};

/** POSTs `body` to the chat-completions `endpoint` with "Authorization: Bearer key" (no
    such header for an empty key). The whole exchange ends after `timeoutSeconds`. */
UpstreamReply postToUpstream(const std::string& endpoint, const std::string& key, const std::string& body,
                             int timeoutSeconds);

/** The host part of an address, for messages ("api.openai.com"). */
std::string hostOf(const std::string& address);

} // namespace nemro::service

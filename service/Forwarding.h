#pragma once

// How the service hands an advice request to its upstream (the body it sends is written by
// service/AdviceRequest.h): the one POST to the upstream, held to one deadline and a fixed
// size from the connection to the last byte of the reply.

#include <cstddef>
#include <string>
#include <string_view>

namespace nemro::service
{

/** The most the service reads of an upstream's reply: its head (and any chunk-size line with
    its extensions, or the trailers), and its body. An advice answer is far smaller: the models
    the plug-in names write at most 16,384 (gpt-4o) and 128,000 (gpt-5-mini) tokens of text, a
    few bytes each, about 1 MiB at the very most even with every character escaped. */
inline constexpr std::size_t kMaxUpstreamHeadBytes = 64u << 10;
inline constexpr std::size_t kMaxUpstreamBodyBytes = 2u << 20;

struct UpstreamReply
{
    enum class Outcome
    {
        Answered,      // a complete HTTP reply: status, body, content type
        Unreachable,   // no connection (refused, no route, name not found, TLS failure)
        TimedOut,      // no complete reply within the time limit
        TooLarge,      // the reply's head or body was larger than the service reads
        Unusable       // the reply was not HTTP, or it ended before it was complete
    };
    Outcome outcome = Outcome::Unreachable;
    int status = 0;
    std::string body;
    std::string contentType;
    std::string why;   // but for Answered and TimedOut: what happened, in words ("sent ...")
};

/** POSTs `body` to the chat-completions `endpoint` with "Authorization: Bearer key" (no
    such header for an empty key). The whole exchange, from the connection to the last byte of
    the reply, ends after `timeoutSeconds` (the name lookup before it is bounded by the
    system's resolver); the reply's head, and each chunk-size line or its trailers, may take
    kMaxUpstreamHeadBytes, its body kMaxUpstreamBodyBytes. https addresses are verified
    against the system's certificates. */
UpstreamReply postToUpstream(const std::string& endpoint, const std::string& key, const std::string& body,
                             int timeoutSeconds);

/** What postToUpstream makes of a reply made of `bytes` that ends where they end: the same
    reading, limits and checks, on a connection of the process's own that gives at most
    `readSize` bytes a read (0: as many as asked for). For the fuzz target. */
UpstreamReply upstreamReplyFrom(std::string_view bytes, std::size_t readSize = 0);

/** A JSON text with every string escape decoded (\u0073 to "s", and the others), wherever it
    stands: what a caller that reads the text as JSON could find in it. */
std::string jsonUnescaped(const std::string& text);

/** An address as the log and the output show it: without a user part, a query or a fragment,
    where a key may be written ("https://api.example.com/v1/chat/completions"). */
std::string shownAddress(const std::string& address);

/** The host part of an address, for messages ("api.openai.com"). */
std::string hostOf(const std::string& address);

} // namespace nemro::service

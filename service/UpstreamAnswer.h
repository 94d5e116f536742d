#pragma once

// What the service makes of an upstream's reply to an advice request: the words of an error
// reply, and a 200 answer as the caller gets it (without the keys, with the service's record
// id). Read without a document tree, at a cost in step with the reply's size: an upstream's
// reply may be anything up to the most the service reads of it (service/Forwarding.h).

#include <cstddef>
#include <string>
#include <string_view>

namespace nemro::service
{

/** The words of an upstream's error reply (OpenAI's {"error":{"message":...}} or a plain
    "message", a member named twice counting as its last value), without the keys and cut to
    300 characters; empty when it has none. */
std::string upstreamMessage(std::string_view body, const std::string& key, const std::string& serviceKey);

struct PassedAnswer
{
    enum class Outcome
    {
        Passed,     // `body` is what the caller gets
        KeyKept,    // a key stays in an answer that is not JSON the service reads
        TooLarge    // without its keys the answer would be larger than the limit
    };
    Outcome outcome = Outcome::Passed;
    std::string body;
};

/** An upstream's 200 answer without the keys in any form a caller could read back: a key
    written out becomes "[key removed]" and every other byte stays; a key in JSON escapes
    (\u0073k-...) has the answer written anew, compact, from its decoded strings. Without its
    keys the answer may be at most `limit` bytes (a key shorter than its replacement makes it
    grow). */
PassedAnswer withoutKeys(std::string body, const std::string& key, const std::string& serviceKey, std::size_t limit);

/** The answer with the record id added as its first member ("nemro_record"); every other byte
    unchanged. An answer that is not a JSON object passes unchanged. */
std::string withRecordId(std::string body, const std::string& record);

} // namespace nemro::service

/*
 * Prepares what the upstream sends back before the plug-in sees it. upstreamMessage pulls one
 * short error text out of a reply with a streaming parser that keeps only the top-level message
 * and the error object's message. withoutKeys removes the user's and the service's keys from an
 * answer, first as plain text and then, when a key could hide in JSON escapes, by rewriting the
 * whole answer through KeyFreeWriter. Both removal passes stop once the answer would exceed the
 * caller's size limit. withRecordId puts a nemro_record member first in a JSON object.
 */
#include "service/UpstreamAnswer.h"

#include "chat/text/RequestHeaders.h"
#include "chat/text/ServiceReply.h"
#include "engine/platform/NestingDepth.h"
#include "service/Forwarding.h"
#include "service/JsonText.h"

#include <nlohmann/json.hpp>

namespace nemro::service
{

namespace
{
using Json = nlohmann::json;
// The most characters of an upstream error message passed on; the cut happens after the keys are
// removed.
constexpr std::size_t kMessageCharacters = 300;

// The user's key is removed first, then the service's key, with the string moved through both
// passes.
std::string withoutEitherKey(std::string text, const std::string& key, const std::string& serviceKey)
{
    return nemro::chat::withoutSecret(nemro::chat::withoutSecret(std::move(text), key), serviceKey);
}

// The size of `text` once every `secret` in it is replaced, as withoutSecret replaces them.
std::size_t sizeWithout(std::string_view text, std::string_view secret)
{
    // Gives an upper bound on the result. A secret at least as long as the replacement never makes
    // the text grow, so the current size stands. Otherwise each match adds the difference: with a
    // 10-byte replacement, a 4-byte secret found twice would take 100 bytes to 112. Each search
    // resumes past the previous match, so overlapping matches count once.
    const std::size_t replacement = nemro::chat::kSecretReplacement.size();
    std::size_t size = text.size();
    if (secret.empty() || secret.size() >= replacement)
        return size;
    for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + secret.size()))
        size += replacement - secret.size();
    return size;
}

// The top level's "message" and the "message" of its "error" object, as the parser's events
// bring them; nothing else is kept.
class ErrorWords final : public nlohmann::json_sax<Json>
{
public:
    bool null() override { return scalar(false, {}); }
    bool boolean(bool) override { return scalar(false, {}); }
    bool number_integer(number_integer_t) override { return scalar(false, {}); }
    bool number_unsigned(number_unsigned_t) override { return scalar(false, {}); }
    bool number_float(number_float_t, const string_t&) override { return scalar(false, {}); }
    bool string(string_t& value) override { return scalar(true, value); }
    bool binary(binary_t&) override { return scalar(false, {}); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override
    {
        // Keys are remembered only at depth 1 (top-level members) and at depth 2 inside the error
        // object, the only places begin examines.
        if (depth == 1)
            topKey.assign(name);
        else if (depth == 2 && inError)
            errorKey.assign(name);
        return true;
    }
    // Returning false stops sax_parse, which then reports failure, so a malformed reply gives
    // upstreamMessage no words at all.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // The words, once the whole reply was read.
    std::string words() const
    {
        // Example: {"error":{"message":"bad"},"message":"x"} gives "bad", while
        // {"error":"y","message":"x"} gives "x" because a non-object error is passed over. A reply
        // that is not an object gives nothing.
        if (!topObject)
            return {};
        return errorIsObject && hasErrorMessage ? errorMessage : hasMessage ? message : std::string();
    }

private:
    // A value begins: a string, or another value (or an object, `object`, that opens).
    void begin(bool isString, std::string_view text, bool object)
    {
        // begin runs before open raises depth, so depth 0 is the reply's own value and depth 1 is
        // a top-level member's value.
        if (depth == 0)
        {
            topObject = object;
        }
        else if (depth == 1 && topKey == "error")
        {
            // A repeated error member starts over, so the last one counts. Only an object sets
            // inError for the message inside it.
            errorIsObject = object;
            hasErrorMessage = false;
            errorMessage.clear();
            inError = object;
        }
        else if (depth == 1 && topKey == "message")
        {
            // A non-string message, such as a number, clears any earlier one.
            hasMessage = isString;
            message.assign(isString ? text : std::string_view {});
        }
        else if (depth == 2 && inError && errorKey == "message")
        {
            hasErrorMessage = isString;
            errorMessage.assign(isString ? text : std::string_view {});
        }
    }
    bool scalar(bool isString, std::string_view text)
    {
        begin(isString, text, false);
        return true;
    }
    bool open(bool object)
    {
        begin(false, {}, object);
        ++depth;
        return true;
    }
    bool close()
    {
        // Dropping back to depth 1 means a top-level member's value has closed, which ends any
        // error object. Deeper closes leave inError set, so an object nested inside error does not
        // end it.
        if (--depth == 1)
            inError = false;
        return true;
    }

    int depth = 0;
    std::string topKey, errorKey;
    bool topObject = false;
    bool inError = false;   // the top level's "error" object is being read
    bool errorIsObject = false, hasErrorMessage = false, hasMessage = false;
    std::string errorMessage, message;
};

// The answer written anew, compact, with every string and member name without the keys; it
// stops (false) once it would be larger than the limit.
class KeyFreeWriter final : public nlohmann::json_sax<Json>
{
public:
    KeyFreeWriter(const std::string& k, const std::string& s, std::size_t most) : userKey(k), serviceKey(s), limit(most)
    {
        writer.begin(out);
    }

    bool null() override { return raw("null"); }
    bool boolean(bool value) override { return raw(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return number(value); }
    bool number_unsigned(number_unsigned_t value) override { return number(value); }
    // A float is written as its original text, so its spelling is kept exactly. A binary value is
    // written as null.
    bool number_float(number_float_t, const string_t& text) override { return raw(text); }
    bool binary(binary_t&) override { return raw("null"); }
    bool string(string_t& value) override
    {
        writer.string(withoutEitherKey(value, userKey, serviceKey));
        return within();
    }
    bool key(string_t& name) override
    {
        writer.key(withoutEitherKey(name, userKey, serviceKey));
        return within();
    }
    bool start_object(std::size_t) override { return open('{'); }
    bool start_array(std::size_t) override { return open('['); }
    bool end_object() override { return close('}'); }
    bool end_array() override { return close(']'); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    std::string out;
    bool tooLarge = false;

private:
    bool within()
    {
        // Checked after every event: the first event that takes out past limit stops the parse,
        // and tooLarge tells that stop apart from a syntax error.
        tooLarge = out.size() > limit;
        return !tooLarge;
    }
    bool raw(std::string_view text)
    {
        writer.raw(text);
        return within();
    }
    template <typename Integer>
    bool number(Integer value)
    {
        writer.number(value);
        return within();
    }
    bool open(char bracket)
    {
        writer.open(bracket);
        return within();
    }
    bool close(char bracket)
    {
        writer.close(bracket);
        return within();
    }

    // These are references, so both keys must outlive the writer, as the caller's arguments do in
    // withoutKeys.
    const std::string& userKey;
    const std::string& serviceKey;
    const std::size_t limit;
    JsonTextWriter writer;
};

bool holdsKey(std::string_view text, const std::string& key, const std::string& serviceKey)
{
    // Empty keys are skipped, since finding an empty string matches at position 0 of any text.
    return (!key.empty() && text.find(key) != std::string_view::npos)
           || (!serviceKey.empty() && text.find(serviceKey) != std::string_view::npos);
}

} // namespace

std::string upstreamMessage(std::string_view body, const std::string& key, const std::string& serviceKey)
{
    ErrorWords reader;
    if (!Json::sax_parse(body, &reader))
        return {};
    // The keys are removed before the cut to kMessageCharacters, so the cut cannot leave part of a
    // key behind.
    return nemro::chat::utf8Prefix(withoutEitherKey(reader.words(), key, serviceKey), kMessageCharacters);
}

PassedAnswer withoutKeys(std::string body, const std::string& key, const std::string& serviceKey, std::size_t limit)
{
    PassedAnswer passed;
    // Each key's replacements are counted before they are made: what a key shorter than its
    // replacement would make of a long answer is refused before it is built.
    for (const std::string* secret : { &key, &serviceKey })
    {
        if (sizeWithout(body, *secret) > limit)
        {
            passed.outcome = PassedAnswer::Outcome::TooLarge;
            return passed;
        }
        body = nemro::chat::withoutSecret(std::move(body), *secret);
    }
    // A key in escapes is there only where the text has a backslash.
    if (body.find('\\') != std::string::npos && holdsKey(jsonUnescaped(body), key, serviceKey))
    {
        // Only on this path is the answer parsed and rewritten compact. An answer whose escapes
        // hold no key keeps its exact text.
        KeyFreeWriter writer(key, serviceKey, limit);
        if (!Json::sax_parse(body, &writer))
        {
            // A parse that fails without exceeding the limit means the answer is not valid JSON,
            // so a key cannot be ruled out and the answer is refused as KeyKept.
            passed.outcome = writer.tooLarge ? PassedAnswer::Outcome::TooLarge : PassedAnswer::Outcome::KeyKept;
            return passed;
        }
        body = std::move(writer.out);
    }
    passed.body = std::move(body);
    return passed;
}

std::string withRecordId(std::string body, const std::string& record)
{
    // Only a body that starts with '{', stays within kMaxReceivedNesting and is valid JSON gets
    // the member; anything else, such as an array, returns unchanged. The nesting check runs
    // before accept, so the parser never meets deeper nesting.
    const auto open = body.find_first_not_of(" \t\r\n");
    if (open == std::string::npos || body[open] != '{'
        || !nemro::platform::jsonNestedWithin(body, nemro::platform::kMaxReceivedNesting) || !Json::accept(body))
        return body;
    const auto next = body.find_first_not_of(" \t\r\n", open + 1);
    std::string member = "\"nemro_record\":" + jsonString(record);
    // Example: {} becomes {"nemro_record":"R"} and {"a":1} becomes {"nemro_record":"R","a":1},
    // because the comma is added only when another member follows.
    if (next != std::string::npos && body[next] != '}')
        member += ",";
    body.insert(open + 1, member);
    return body;
}

} // namespace nemro::service

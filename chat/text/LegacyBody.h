#pragma once

// The legacy request body as data, and its one rendering into JSON text.
//
// Every legacy builder describes its request as a LegacyBody: the chat messages
// in order (recent history, then the new user message), the kind of the "nemro"
// envelope and its slots in the order the builder chose. legacyBodyJson writes it
// as the advice service expects it, by concatenation:
//   {"model":"gpt-4o","temperature":0,"seed":42,"messages":[<messages>]<envelope>}
// The escaping and the envelope pieces come in through BodyJson, so every request
// body shares the chat's one JSON string escape.

#include "chat/text/AdviceDigests.h"

#include <string>
#include <string_view>
#include <vector>

namespace nemro::prompt
{
// The escape and envelope pieces of the chat's request bodies: the inside of a
// JSON string; one named string slot (empty for an empty value, else a comma and
// the member); the "nemro" envelope of a kind and its slots (a leading comma, one
// leading comma of the slots dropped).
struct BodyJson
{
    std::string (*escape)(std::string_view utf8) = nullptr;
    std::string (*field)(const char* name, std::string_view value) = nullptr;
    std::string (*object)(const char* kind, std::string_view slots) = nullptr;
};

struct BodyMessage
{
    std::string role; // "system", "user" or "assistant"
    std::string content;
};

// One slot of the envelope.
struct BodySlot
{
    enum class Kind
    {
        Text,    // a string member, left out when the text is empty
        Literal, // a member whose JSON value is `text` as written (true, a number)
        Strings  // a member whose value is an array of the strings
    };

    Kind kind = Kind::Text;
    std::string name; // a plain identifier, written as it is
    std::string text;
    std::vector<std::string> strings;

    static BodySlot field(std::string name, std::string text);
    static BodySlot literal(std::string name, std::string json);
    static BodySlot list(std::string name, std::vector<std::string> strings);
};

struct LegacyBody
{
    std::vector<BodyMessage> messages;
    bool hasEnvelope = true; // false: no "nemro" member at all
    std::string kind;        // "analyze", "followup", "refcompare", "master_fallback", ...
    std::vector<BodySlot> slots;

    // The text of the last message with this role (the request's own user message
    // follows the history); empty when there is none.
    const std::string& contentOf(const std::string& role) const;
    // The slot of this name, or null.
    const BodySlot* slot(const std::string& name) const;
};

// The body text (see the top of this file). Slots of kind Text with an empty text
// are left out; an envelope without slots carries an empty slots object.
std::string legacyBodyJson(const LegacyBody& body, const BodyJson& json);

// The recent chat history the Analyze requests carry: the transcript without the
// capture's own status lines (assistant messages that begin "Recording your mix",
// "Keep playing", "Play your mix" or "No audio signal"), its last six messages in
// order, each longer than 600 code points cut to its first 600 and "...".
std::vector<BodyMessage> recentHistory(const std::vector<TranscriptMessage>& transcript);

// The first `limit` code points of `text` and " [...]" when it is longer; else the text.
std::string excerpt(const std::string& text, std::size_t limit);
} // namespace nemro::prompt

#pragma once

// The legacy request body as data, and its one rendering into JSON text.
//
// Every legacy builder describes its request as a LegacyBody: the chat messages
// in order (recent history, then the new user message), the kind of the "nemro"
// envelope and its slots in the order the builder chose. legacyBodyJson writes it
// as the advice service expects it, by concatenation with the chat's request body
// functions (chat/text/RequestBody.h):
//   {"model":"gpt-4o","temperature":0,"seed":42,"messages":[<messages>]<envelope>}

#include "chat/text/AdviceDigests.h"

#include <string>
#include <vector>

namespace nemro::prompt
{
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
std::string legacyBodyJson(const LegacyBody& body);

// The recent chat history the Analyze requests carry: the transcript without the
// capture's own status lines (assistant messages that begin "Recording your mix",
// "Keep playing", "Play your mix" or "No audio signal"), its last six messages in
// order, each longer than 600 code points cut to its first 600 and "...".
std::vector<BodyMessage> recentHistory(const std::vector<TranscriptMessage>& transcript);

// The first `limit` code points of `text` and " [...]" when it is longer; else the text.
std::string excerpt(const std::string& text, std::size_t limit);
} // namespace nemro::prompt

/*
 * Turns a LegacyBody into request JSON and prepares chat history and long text for it.
 * legacyBodyJson writes the fixed model settings and the messages in order. When the body has an
 * envelope, it renders each slot by kind into one comma-prefixed member string and hands that
 * string to nemroObject under the body's kind. The lookup helpers let callers inspect a body
 * before it is rendered.
 */
#include "chat/text/LegacyBody.h"

#include "chat/text/PromptFormat.h"
#include "chat/text/RequestBody.h"

namespace nemro::prompt
{
// Each factory sets only the members its kind reads; the other members stay empty.
BodySlot BodySlot::field(std::string name, std::string text)
{
    BodySlot s;
    s.kind = Kind::Text;
    s.name = std::move(name);
    s.text = std::move(text);
    return s;
}

BodySlot BodySlot::literal(std::string name, std::string json)
{
    BodySlot s;
    s.kind = Kind::Literal;
    s.name = std::move(name);
    s.text = std::move(json);
    return s;
}

BodySlot BodySlot::list(std::string name, std::vector<std::string> strings)
{
    BodySlot s;
    s.kind = Kind::Strings;
    s.name = std::move(name);
    s.strings = std::move(strings);
    return s;
}

const std::string& LegacyBody::contentOf(const std::string& role) const
{
    static const std::string none;
    // Searched from the end, so the request's own message, which follows the history, wins over
    // earlier messages with the same role. The static empty string keeps the returned reference
    // valid when no message matches.
    for (auto m = messages.rbegin(); m != messages.rend(); ++m)
        if (m->role == role)
            return m->content;
    return none;
}

const BodySlot* LegacyBody::slot(const std::string& name) const
{
    // Returns the first match in slot order, so a later slot with a duplicate name is never
    // returned.
    for (const auto& s : slots)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::string legacyBodyJson(const LegacyBody& body)
{
    using nemro::chat::jsonEscape;
    // Model, temperature and seed are the same in every legacy body; only the messages and the
    // envelope vary.
    std::string out = "{\"model\":\"gpt-4o\",\"temperature\":0,\"seed\":42,\"messages\":[";
    bool first = true;
    for (const auto& m : body.messages)
    {
        if (! first)
            out += ",";
        first = false;
        // The role is written as it is, while the content goes through jsonEscape.
        out += "{\"role\":\"" + m.role + "\",\"content\":\"" + jsonEscape(m.content) + "\"}";
    }
    out += "]";
    if (body.hasEnvelope)
    {
        std::string slots;
        for (const auto& s : body.slots)
        {
            switch (s.kind)
            {
                case BodySlot::Kind::Text:
                    // Unlike the other two kinds, a Text member's leading comma and its omission
                    // for empty text are left to nemroField.
                    slots += nemro::chat::nemroField(s.name.c_str(), s.text);
                    break;
                case BodySlot::Kind::Literal:
                    // The literal text is written unescaped, so it must already be valid JSON.
                    slots += ",\"" + s.name + "\":" + s.text;
                    break;
                case BodySlot::Kind::Strings:
                {
                    slots += ",\"" + s.name + "\":[";
                    for (std::size_t i = 0; i < s.strings.size(); ++i)
                        slots += (i == 0 ? "\"" : ",\"") + jsonEscape(s.strings[i]) + "\"";
                    slots += "]";
                    break;
                }
            }
        }
        out += nemro::chat::nemroObject(body.kind.c_str(), slots);
    }
    return out + "}";
}

std::vector<BodyMessage> recentHistory(const std::vector<TranscriptMessage>& transcript)
{
    std::vector<const TranscriptMessage*> kept;
    for (const auto& m : transcript)
    {
        // Only assistant messages are filtered; a user message that starts with the same words is
        // kept.
        if (! m.isUser
            && (startsWith(m.text, "Recording your mix") || startsWith(m.text, "Keep playing")
                || startsWith(m.text, "Play your mix") || startsWith(m.text, "No audio signal")))
            continue;
        kept.push_back(&m);
    }
    // Example: 10 kept messages give from = 4, keeping indices 4 to 9. Six or fewer kept messages
    // are all carried.
    const std::size_t from = kept.size() > 6 ? kept.size() - 6 : 0;
    std::vector<BodyMessage> history;
    for (std::size_t i = from; i < kept.size(); ++i)
        history.push_back({ kept[i]->isUser ? "user" : "assistant", cutText(kept[i]->text, 600, 600) });
    return history;
}

std::string excerpt(const std::string& text, std::size_t limit)
{
    // The length is counted in code points, not bytes. A text exactly `limit` long is returned
    // unchanged.
    if (codePointCount(text) <= limit)
        return text;
    const auto cut = cutText(text, limit, limit); // the first `limit` code points and "..."
    // Removes the three-character "..." and puts " [...]" in its place.
    return cut.substr(0, cut.size() - 3) + " [...]";
}
} // namespace nemro::prompt

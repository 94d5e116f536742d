#pragma once

// An advice request's body as the service reads it (POST /ai): checked against the
// chat-completions shape, the offline answer's evidence taken from it, and the body the
// upstream receives written from it (the plug-in's body without the "nemro" envelope, with a
// system message that carries the service's instructions and the envelope's slots and
// evidence). Read once by a SAX parser (strict JSON, valid UTF-8), without a document tree:
// its cost in memory and time is in step with the body's size, whatever the body holds. A tree
// would cost 20 to 40 times the text, and an ordered one looks up each new member name among
// all before it. Plain C++.

#include "service/OfflineAnswer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nemro::service
{

class AdviceRequest
{
public:
    /** At most this many of the messages that are not {role, content} strings are named one by
        one among the problems; the rest are counted. */
    static constexpr std::size_t kMaxNamedMessages = 16;

    /** Reads `body`, which the caller has found nested no deeper than it allows. */
    explicit AdviceRequest(std::string_view body);

    /** The body is JSON (false: the parser refused it). */
    bool json() const { return isJson; }
    /** What keeps a JSON body from being forwarded as a chat-completions request, in the order
        the checks run: the top level, "model", "messages" and each message, "nemro". */
    std::vector<std::string> problems() const;
    /** The body's "model" (a string, when the body has no problems); none when it has none. */
    const std::optional<std::string>& model() const { return bodyModel; }
    /** The envelope's "evidence_v1", as the offline answer reads it. */
    const OfflineEvidence& evidence() const { return offline; }

    /** The upstream's body: every member of the plug-in's body except "nemro", in order (a member
        the service reads, named twice, once, with its last value), with the system message placed
        before the plug-in's messages and "model" set to `model`. The system message holds the
        service's instructions, then the envelope's kind, subject, snapshot and every slot in the
        order the plug-in wrote them (a string as it is, any other value but null as compact JSON). Reasoning models (gpt-5...,
        o1..., o3..., o4...) take no "temperature". For a body without problems. */
    std::string upstreamBody(const std::string& model) const;

    class Reader;

private:
    friend class Reader;
    /** The members the service reads at the top level, and where each first stood among the
        others. */
    enum class Special
    {
        Model,
        Temperature,
        Messages
    };
    struct Placed
    {
        std::size_t at;   // in `others`
        Special which;
    };
    /** A part of the envelope the system message shows: none (absent or null), its text (a
        string) or its compact JSON. */
    struct Part
    {
        enum class Kind
        {
            None,
            Text,
            Json
        } kind = Kind::None;
        std::string content;
    };

    bool isJson = false;
    bool topObject = false;
    bool hasModel = false;
    std::optional<std::string> bodyModel;   // "model", when it is a string
    bool messagesArray = false;
    std::size_t messageCount = 0;
    std::vector<std::size_t> badMessages;   // the first kMaxNamedMessages
    std::size_t badMessageCount = 0;
    bool hasEnvelope = false, envelopeObject = false;
    bool hasKind = false;
    bool hasSlots = false, slotsObject = false;

    std::string others;        // the other top-level members, each ',"name":value'
    std::vector<Placed> placed;
    std::string temperature;   // compact JSON
    std::string messages;      // the messages, compact JSON, comma-separated
    Part kind, subject, snapshot;
    std::string slots;         // the slots as the system message shows them
    OfflineEvidence offline;
};

} // namespace nemro::service

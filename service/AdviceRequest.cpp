/*
 * Reads an advice request's body in one pass of SAX events and keeps no tree: only the flags the
 * checks need, the text pieces the upstream body is rebuilt from, and the evidence the offline
 * answer reads. The constructor runs Reader over the body. Each event first goes through begin,
 * which decides what the new value is from its parent frame's role and current key. While
 * writing() holds, each event also goes to the one writer, which begin points at the string that
 * value belongs to. problems() then reads the flags, and upstreamBody() splices the saved pieces
 * together around a system message built from the envelope. upstreamBody is meant for a body whose
 * problems() came back empty.
 */
#include "service/AdviceRequest.h"

#include "service/JsonText.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace nemro::service
{

namespace
{
using Json = nlohmann::json;

// The fixed start of every system message; upstreamBody escapes it into the JSON string, so its
// characters need no care here.
const char* const kInstructions =
    "You are NEMRO, an assistant for mixing and mastering engineers. The NEMRO plug-in measured "
    "the user's audio inside their DAW (loudness to ITU-R BS.1770 / EBU R128, peaks, dynamics, "
    "spectrum, stereo) and judged the values against calibrated ranges for the chosen genre; "
    "that evidence follows. Base every statement on it: never invent a measurement, say so when "
    "something was not measured, and treat a value inside its range as fine. Give concrete, "
    "prioritised steps. Technical terms and measurements stay in English.";

bool isReasoningModel(const std::string& model)
{
    // rfind(prefix, 0) == 0 is a prefix test: "gpt-5-mini" and "o3" match, "gpt-4o" does not.
    return model.rfind("gpt-5", 0) == 0 || model.rfind("o1", 0) == 0 || model.rfind("o3", 0) == 0
           || model.rfind("o4", 0) == 0;
}
} // namespace

// The parser's events. A stack of frames, one per open array or object, knows what each is to
// the service (the top level, the messages, the envelope, the slots, the evidence and its parts;
// anything else is passed over); a member the service reads, named twice, counts as its last
// value. What travels upstream is written out as it is read, through one writer.
class AdviceRequest::Reader final : public nlohmann::json_sax<Json>
{
public:
    // The request being filled is referenced, not owned, and must outlive the parse.
    explicit Reader(AdviceRequest& request) : out(request) {}

    bool null() override { return scalar(Value::Null, "null"); }
    bool boolean(bool value) override { return scalar(Value::Boolean, value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return integerValue(value); }
    bool number_unsigned(number_unsigned_t value) override { return integerValue(value); }
    // The number's own text is forwarded raw, so 1e2 stays 1e2 upstream, while `number` keeps its
    // value for the measurement fields.
    bool number_float(number_float_t value, const string_t& text) override
    {
        number = value;
        return scalar(Value::Float, text);
    }
    bool string(string_t& value) override { return scalar(Value::String, value); }
    bool binary(binary_t&) override { return scalar(Value::Null, "null"); }   // not in JSON text
    bool start_object(std::size_t) override { return open(Value::Object); }
    bool start_array(std::size_t) override { return open(Value::Array); }
    bool end_object() override { return close('}'); }
    bool end_array() override { return close(']'); }

    // The frame's key changes on every key event, so the next begin knows which member it is
    // reading; a repeated key simply overwrites it, which is how a repeated member ends with its
    // last value.
    bool key(string_t& name) override
    {
        if (writer.writing())
            writer.key(name);
        frames.back().key.assign(name);
        return true;
    }

    // Returning false stops the parse, so sax_parse returns false and json() reports the body as
    // not JSON.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Value
    {
        Null,
        Boolean,
        Integer,
        Float,
        String,
        Object,
        Array
    };
    enum class Role
    {
        Other,
        Top,
        Messages,
        Message,
        Envelope,
        Slots,
        Evidence,
        Subjects,
        Subject,
        Measurements,
        Measurement,
        Tolerance
    };
    // One open array or object; `index` is what badMessage names for a message, and `elements`
    // gives each child its place.
    struct Frame
    {
        Role role = Role::Other;
        std::size_t index = 0;      // its place in the array or object around it
        std::size_t elements = 0;   // the values begun in it so far
        std::string key;            // an object's member being read
        bool roleIsString = false, contentIsString = false;   // a message
        bool lo = false, hi = false;                          // a tolerance
    };

    // Keeps the value both as a double, for value, lo and hi, and as a long long, for decimals;
    // the writer gets the typed value, not text.
    template <typename Integer>
    bool integerValue(Integer value)
    {
        number = static_cast<double>(value);
        integer = static_cast<long long>(value);
        begin(Value::Integer, {});
        if (writer.writing())
            writer.number(value);
        return true;
    }

    bool scalar(Value value, std::string_view text)
    {
        begin(value, text);
        if (writer.writing())
        {
            if (value == Value::String)
                writer.string(text);
            else
                writer.raw(text);
        }
        return true;
    }

    // begin runs before the frame is pushed, so the new value is judged by its parent; the new
    // frame then records its place in that parent.
    bool open(Value value)
    {
        const Role role = begin(value, {});
        if (writer.writing())
            writer.open(value == Value::Object ? '{' : '[');
        Frame frame;
        frame.role = role;
        frame.index = beganAt;
        frames.push_back(std::move(frame));
        return true;
    }

    // The writer closes before the frame is popped. A message is judged only here because "role"
    // and "content" may come in any order. A subject or measurement goes to the offline evidence
    // once all its members are read. A tolerance is a range only if both "lo" and "hi" appeared,
    // even when one was not a number.
    bool close(char bracket)
    {
        if (writer.writing())
            writer.close(bracket);
        const Frame& frame = frames.back();
        switch (frame.role)
        {
            case Role::Message:
                if (!frame.roleIsString || !frame.contentIsString)
                    badMessage(frame.index);
                break;
            case Role::Subject: out.offline.subject(subjectKey, subjectName); break;
            case Role::Measurement: out.offline.measurement(facts); break;
            case Role::Tolerance: facts.range = frame.lo && frame.hi; break;
            default: break;
        }
        frames.pop_back();
        return true;
    }

    // A value begins (its text when a scalar): what it is to the service, by the array or
    // object it stands in; the role of its frame when it opens one.
    Role begin(Value value, std::string_view text)
    {
        // An empty stack means the top-level value; only an object gets the Top role, and
        // problems() then reports anything else.
        if (frames.empty())
        {
            out.topObject = value == Value::Object;
            return out.topObject ? Role::Top : Role::Other;
        }
        Frame& parent = frames.back();
        // In an array this is the element's index: the third message gets 2.
        beganAt = parent.elements++;
        const std::string& name = parent.key;
        const bool isString = value == Value::String;
        switch (parent.role)
        {
            case Role::Top: return topMember(name, value, text);
            case Role::Messages:
                // Every element counts, object or not. The comma goes in before the writer starts,
                // so `messages` stays a comma-separated list that upstreamBody can wrap in
                // brackets.
                ++out.messageCount;
                if (beganAt > 0)
                    out.messages += ',';
                writer.begin(out.messages);
                if (value == Value::Object)
                    return Role::Message;
                badMessage(beganAt);
                return Role::Other;
            case Role::Message:
                // Only whether role and content are strings is kept; their values travel through
                // the writer. A repeated name overwrites the flag.
                if (name == "role")
                    parent.roleIsString = isString;
                else if (name == "content")
                    parent.contentIsString = isString;
                return Role::Other;
            case Role::Envelope: return envelopeMember(name, value, text);
            case Role::Slots: return slot(name, value, text);
            case Role::Evidence: return evidenceMember(name, value, text);
            case Role::Subjects:
                // Cleared for each element, so a subject missing "key" or "display_name" does not
                // inherit the previous subject's.
                subjectKey.clear();
                subjectName.clear();
                return value == Value::Object ? Role::Subject : Role::Other;
            case Role::Subject:
                if (name == "key")
                    subjectKey.assign(isString ? text : std::string_view {});
                else if (name == "display_name")
                    subjectName.assign(isString ? text : std::string_view {});
                return Role::Other;
            case Role::Measurements:
                // Reset for each element, so one measurement's fields never carry into the next.
                facts = MeasurementFacts {};
                return value == Value::Object ? Role::Measurement : Role::Other;
            case Role::Measurement: return measurementMember(name, value, text);
            case Role::Tolerance:
                if (name == "lo")
                {
                    parent.lo = true;
                    facts.lo = numberOf(value);
                }
                else if (name == "hi")
                {
                    parent.hi = true;
                    facts.hi = numberOf(value);
                }
                return Role::Other;
            case Role::Other: return Role::Other;
        }
        return Role::Other;
    }

    Role topMember(const std::string& name, Value value, std::string_view text)
    {
        // "model" is not copied into `others`: it is only marked in place, and its string is kept
        // for problems() and model(). A second "model" resets it, so the last value wins while the
        // position stays the first one's.
        if (name == "model")
        {
            place(Special::Model);
            out.hasModel = true;
            out.bodyModel.reset();
            if (value == Value::String)
                out.bodyModel.emplace(text);
            return Role::Other;
        }
        if (name == "temperature")
        {
            place(Special::Temperature);
            out.temperature.clear();
            writer.begin(out.temperature);
            return Role::Other;
        }
        if (name == "messages")
        {
            place(Special::Messages);
            out.messagesArray = value == Value::Array;
            out.messages.clear();
            out.messageCount = 0;
            out.badMessages.clear();
            out.badMessageCount = 0;
            return out.messagesArray ? Role::Messages : Role::Other;
        }
        // The envelope is neither placed nor copied, so it never reaches upstream. A repeated
        // "nemro" clears everything the earlier one left.
        if (name == "nemro")
        {
            out.hasEnvelope = true;
            out.envelopeObject = value == Value::Object;
            out.hasKind = out.hasSlots = out.slotsObject = false;
            out.kind = out.subject = out.snapshot = Part {};
            out.slots.clear();
            out.offline.reset();
            return out.envelopeObject ? Role::Envelope : Role::Other;
        }
        // Any other member is appended as ,"name": and the writer adds its value, keeping the
        // body's order.
        out.others += ',';
        appendJsonString(out.others, name);
        out.others += ':';
        writer.begin(out.others);
        return Role::Other;
    }

    Role envelopeMember(const std::string& name, Value value, std::string_view text)
    {
        // kind, subject and snapshot each keep their last value through part; slots clears the
        // collected slot text and evidence, so only the last "slots" object counts. Other envelope
        // members are ignored.
        if (name == "kind")
        {
            out.hasKind = true;
            part(out.kind, value, text);
        }
        else if (name == "subject")
        {
            part(out.subject, value, text);
        }
        else if (name == "snapshot")
        {
            part(out.snapshot, value, text);
        }
        else if (name == "slots")
        {
            out.hasSlots = true;
            out.slotsObject = value == Value::Object;
            out.slots.clear();
            out.offline.reset();
            return out.slotsObject ? Role::Slots : Role::Other;
        }
        return Role::Other;
    }

    // A slot as the system message shows it: a string as it is, any other value but null as
    // compact JSON after its name.
    Role slot(const std::string& name, Value value, std::string_view text)
    {
        // evidence_v1 is both shown as JSON among the slots and read into the offline evidence,
        // reset first so a repeated name keeps its last value. Example: "genre":"rock" adds
        // "\n\ngenre:\nrock"; "" and null add nothing.
        const bool evidence = name == "evidence_v1";
        if (evidence)
            out.offline.reset();
        if (value == Value::String)
        {
            if (!text.empty())
                out.slots.append("\n\n").append(name).append(":\n").append(text);
        }
        else if (value != Value::Null)
        {
            out.slots.append("\n\n").append(name).append(" (JSON):\n");
            writer.begin(out.slots);
        }
        return evidence && value == Value::Object ? Role::Evidence : Role::Other;
    }

    Role evidenceMember(const std::string& name, Value value, std::string_view text)
    {
        if (name == "genre")
        {
            // A genre that is not a string is passed as an empty view.
            out.offline.genre(value == Value::String ? text : std::string_view {});
        }
        else if (name == "subjects")
        {
            out.offline.beginSubjects();
            return value == Value::Array ? Role::Subjects : Role::Other;
        }
        else if (name == "measurements")
        {
            // A "measurements" that is not an array is reported through noMeasurements, not just
            // passed over.
            if (value != Value::Array)
            {
                out.offline.noMeasurements();
                return Role::Other;
            }
            out.offline.beginMeasurements();
            return Role::Measurements;
        }
        return Role::Other;
    }

    Role measurementMember(const std::string& name, Value value, std::string_view text)
    {
        // A text field that is not a string becomes empty. "value" takes integer or float;
        // "decimals" takes only an integer event, so 2 gives 2 while 2.0 gives none.
        static const std::pair<const char*, std::string MeasurementFacts::*> texts[] = {
            { "technical_status", &MeasurementFacts::status }, { "source", &MeasurementFacts::source },
            { "metric", &MeasurementFacts::metric },           { "unit", &MeasurementFacts::unit },
            { "display", &MeasurementFacts::display },         { "direction", &MeasurementFacts::direction },
        };
        for (const auto& [field, member] : texts)
            if (name == field)
            {
                (facts.*member).assign(value == Value::String ? text : std::string_view {});
                return Role::Other;
            }
        if (name == "value")
            facts.value = numberOf(value);
        else if (name == "decimals")
            facts.decimals = value == Value::Integer ? std::optional<long long>(integer) : std::nullopt;
        else if (name == "tolerance")
        {
            // Cleared before the tolerance's members arrive, so a tolerance that is not an object
            // leaves no range.
            facts.range = false;
            facts.lo.reset();
            facts.hi.reset();
            return value == Value::Object ? Role::Tolerance : Role::Other;
        }
        return Role::Other;
    }

    std::optional<double> numberOf(Value value) const
    {
        // `number` holds the last number event; it belongs to this value because begin runs right
        // after the event sets it.
        return value == Value::Integer || value == Value::Float ? std::optional<double>(number) : std::nullopt;
    }

    // A part of the envelope the system message shows, its last value.
    void part(Part& part, Value value, std::string_view text)
    {
        // Null sets None. For any other non-string value, the writer fills `content` as the value
        // is read.
        part.content.clear();
        if (value == Value::Null)
        {
            part.kind = Part::Kind::None;
        }
        else if (value == Value::String)
        {
            part.kind = Part::Kind::Text;
            part.content.assign(text);
        }
        else
        {
            part.kind = Part::Kind::Json;
            writer.begin(part.content);
        }
    }

    void place(Special which)
    {
        // Only the first occurrence records a position, the current end of `others`, so a
        // rewritten member keeps its first place among the rest.
        for (const Placed& known : out.placed)
            if (known.which == which)
                return;
        out.placed.push_back({ out.others.size(), which });
    }

    void badMessage(std::size_t index)
    {
        // Counts every bad message but names only the first kMaxNamedMessages: 20 bad messages
        // give 16 indices and "and 4 more".
        if (out.badMessageCount++ < kMaxNamedMessages)
            out.badMessages.push_back(index);
    }

    AdviceRequest& out;
    std::vector<Frame> frames;
    JsonTextWriter writer;
    std::size_t beganAt = 0;   // the place of the value begun last in its array or object
    double number = 0;         // of the number event being read
    long long integer = 0;
    std::string subjectKey, subjectName;
    MeasurementFacts facts;
};

// On a parse failure, the fields filled before the failure stay as they are; problems() does not
// look at isJson.
AdviceRequest::AdviceRequest(std::string_view body)
{
    Reader reader(*this);
    isJson = Json::sax_parse(body, &reader);
}

std::vector<std::string> AdviceRequest::problems() const
{
    std::vector<std::string> problems;
    // A body that is not an object gets this one problem, since nothing inside it was read.
    if (!topObject)
    {
        problems.emplace_back("the body must be a JSON object");
        return problems;
    }
    if (hasModel && !bodyModel)
        problems.emplace_back("\"model\" must be a string");
    if (!messagesArray || messageCount == 0)
        problems.emplace_back("\"messages\" must be a non-empty array");
    for (const std::size_t index : badMessages)
        problems.push_back("messages[" + std::to_string(index) + "] must have a string \"role\" and a string \"content\"");
    if (badMessageCount > badMessages.size())
        problems.push_back("and " + std::to_string(badMessageCount - badMessages.size())
                           + " more messages without a string \"role\" and a string \"content\"");
    // The envelope's inner checks need nemro to be an object, so a non-object nemro gives one
    // problem, not three.
    if (hasEnvelope && !envelopeObject)
        problems.emplace_back("\"nemro\" must be an object");
    if (envelopeObject && hasKind && kind.kind != Part::Kind::Text)
        problems.emplace_back("\"nemro\".\"kind\" must be a string");
    if (envelopeObject && hasSlots && !slotsObject)
        problems.emplace_back("\"nemro\".\"slots\" must be an object");
    return problems;
}

std::string AdviceRequest::upstreamBody(const std::string& model) const
{
    std::string body;
    body.reserve(others.size() + temperature.size() + messages.size() + model.size() + slots.size()
                 + snapshot.content.size() + subject.content.size() + kind.content.size() + 1024);
    // Each member in `others` starts with a comma, so every member is written with one, and the
    // extra comma after '{' is erased at the end. Example: others ",\"stream\":true" with placed
    // {0,Model},{14,Messages} gives {"model":M,"stream":true,"messages":[...]}.
    body += '{';
    const auto member = [&body](const char* name) { body.append(",\"").append(name).append("\":"); };
    const auto text = [&body](std::string_view piece) { appendJsonEscaped(body, piece); };
    bool modelWritten = false;
    std::size_t from = 0;
    for (const Placed& special : placed)
    {
        // Copies the other members that stood before this special one, then writes the rewritten
        // member in its place.
        body.append(others, from, special.at - from);
        from = special.at;
        switch (special.which)
        {
            case Special::Model:
                member("model");
                appendJsonString(body, model);
                modelWritten = true;
                break;
            case Special::Temperature:
                // For reasoning models the body's temperature is dropped entirely, not just
                // adjusted.
                if (!isReasoningModel(model))
                {
                    member("temperature");
                    body += temperature;
                }
                break;
            case Special::Messages:
                member("messages");
                // The system message comes first, its content escaped piece by piece into one JSON
                // string.
                body += "[{\"role\":\"system\",\"content\":\"";
                text(kInstructions);
                if (envelopeObject)
                {
                    for (const auto& [name, part] : { std::pair<const char*, const Part&> { "Request kind", kind },
                                                       std::pair<const char*, const Part&> { "Subject", subject },
                                                       std::pair<const char*, const Part&> { "snapshot", snapshot } })
                    {
                        // An absent, null or empty part shows no label at all.
                        if (part.kind == Part::Kind::None || part.content.empty())
                            continue;
                        text("\n\n");
                        text(name);
                        text(part.kind == Part::Kind::Json ? " (JSON):\n" : ":\n");
                        text(part.content);
                    }
                    // The slots already carry their labels and blank lines, so they are escaped as
                    // one piece.
                    text(slots);
                }
                body += "\"}";
                // The plug-in's messages follow the system message unchanged.
                if (!messages.empty())
                    body.append(",").append(messages);
                body += ']';
                break;
        }
    }
    // The members after the last special one.
    body.append(others, from, std::string::npos);
    // A body without "model" still sends one, added after all other members.
    if (!modelWritten)
    {
        member("model");
        appendJsonString(body, model);
    }
    body += '}';
    body.erase(1, 1);   // the first member's comma
    return body;
}

} // namespace nemro::service

#include "service/Forwarding.h"

#include <httplib.h>

#include <chrono>

namespace nemro::service
{

namespace
{
constexpr std::size_t kMaxReplyBytes = 16u << 20;

struct Address
{
    std::string schemeHostPort;   // "https://host:port"
    std::string path;             // "/v1/chat/completions" (with its query)
};

Address splitAddress(const std::string& address)
{
    const auto schemeEnd = address.find("://");
    const auto pathStart = address.find_first_of("/?", schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    Address split;
    split.schemeHostPort = address.substr(0, pathStart);
    split.path = pathStart == std::string::npos ? "/" : address.substr(pathStart);
    if (split.path.front() == '?')
        split.path = "/" + split.path;
    // httplib wants the scheme in lower case.
    for (std::size_t i = 0; i < split.schemeHostPort.size() && i < schemeEnd; ++i)
        split.schemeHostPort[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(split.schemeHostPort[i])));
    return split;
}

bool isReasoningModel(const std::string& model)
{
    return model.rfind("gpt-5", 0) == 0 || model.rfind("o1", 0) == 0 || model.rfind("o3", 0) == 0
           || model.rfind("o4", 0) == 0;
}

void appendSlot(std::string& text, const std::string& name, const OrderedJson& value)
{
    if (value.is_string())
    {
        if (value.get_ref<const std::string&>().empty())
            return;
        text += "\n\n" + name + ":\n" + value.get<std::string>();
    }
    else if (!value.is_null())
    {
        text += "\n\n" + name + " (JSON):\n" + value.dump();
    }
}
} // namespace

std::string hostOf(const std::string& address)
{
    const auto start = address.find("://");
    const std::string rest = start == std::string::npos ? address : address.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

std::string systemMessage(const OrderedJson& envelope)
{
    std::string text =
        "You are NEMRO, an assistant for mixing and mastering engineers. The NEMRO plug-in measured "
        "the user's audio inside their DAW (loudness to ITU-R BS.1770 / EBU R128, peaks, dynamics, "
        "spectrum, stereo) and judged the values against calibrated ranges for the chosen genre; "
        "that evidence follows. Base every statement on it: never invent a measurement, say so when "
        "something was not measured, and treat a value inside its range as fine. Give concrete, "
        "prioritised steps. Technical terms and measurements stay in English.";
    if (!envelope.is_object())
        return text;
    if (const auto kind = envelope.find("kind"); kind != envelope.end())
        appendSlot(text, "Request kind", *kind);
    if (const auto subject = envelope.find("subject"); subject != envelope.end())
        appendSlot(text, "Subject", *subject);
    if (const auto snapshot = envelope.find("snapshot"); snapshot != envelope.end())
        appendSlot(text, "snapshot", *snapshot);
    if (const auto slots = envelope.find("slots"); slots != envelope.end() && slots->is_object())
        for (const auto& [name, value] : slots->items())
            appendSlot(text, name, value);
    return text;
}

OrderedJson upstreamBody(const OrderedJson& request, const std::string& model)
{
    OrderedJson body = OrderedJson::object();
    const OrderedJson envelope = request.contains("nemro") ? request.at("nemro") : OrderedJson();
    for (const auto& [name, value] : request.items())
    {
        if (name == "nemro")
            continue;
        if (name == "model")
        {
            body["model"] = model;
            continue;
        }
        if (name == "temperature" && isReasoningModel(model))
            continue;
        if (name == "messages")
        {
            OrderedJson messages = OrderedJson::array();
            messages.push_back({ { "role", "system" }, { "content", systemMessage(envelope) } });
            for (const auto& message : value)
                messages.push_back(message);
            body["messages"] = std::move(messages);
            continue;
        }
        body[name] = value;
    }
    if (!body.contains("model"))
        body["model"] = model;
    return body;
}

UpstreamReply postToUpstream(const std::string& endpoint, const std::string& key, const std::string& body,
                             int timeoutSeconds)
{
    UpstreamReply reply;
    const Address address = splitAddress(endpoint);
    httplib::Client client(address.schemeHostPort);
    if (!client.is_valid())
    {
        reply.why = "its address could not be used";
        return reply;
    }
    const auto limit = std::chrono::seconds(timeoutSeconds);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    client.set_connection_timeout(std::min(limit, std::chrono::seconds(15)));
    client.set_read_timeout(limit);
    client.set_write_timeout(limit);
    client.set_follow_location(false);
    client.set_keep_alive(false);
    if (!key.empty())
        client.set_bearer_token_auth(key);

    httplib::Request request;
    request.method = "POST";
    request.path = address.path;
    request.headers = { { "Content-Type", "application/json" }, { "Accept", "application/json" } };
    request.body = body;
    bool tooLarge = false;
    bool late = false;
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        if (std::chrono::steady_clock::now() > deadline)
        {
            late = true;
            return false;
        }
        if (reply.body.size() + length > kMaxReplyBytes)
        {
            tooLarge = true;
            return false;
        }
        reply.body.append(data, length);
        return true;
    };

    const httplib::Result result = client.send(request);
    if (tooLarge)
    {
        reply.outcome = UpstreamReply::Outcome::TooLarge;
        return reply;
    }
    if (late || (!result && (result.error() == httplib::Error::Read || result.error() == httplib::Error::Write
                             || result.error() == httplib::Error::ConnectionTimeout)))
    {
        reply.outcome = UpstreamReply::Outcome::TimedOut;
        return reply;
    }
    if (!result)
    {
        switch (result.error())
        {
            case httplib::Error::SSLServerVerification: reply.why = "its certificate could not be verified"; break;
            case httplib::Error::SSLConnection: reply.why = "no secure connection could be made"; break;
            case httplib::Error::Connection: reply.why = "the connection failed"; break;
            default: reply.why = httplib::to_string(result.error()); break;
        }
        return reply;
    }
    reply.outcome = UpstreamReply::Outcome::Answered;
    reply.status = result->status;
    reply.contentType = result->get_header_value("Content-Type");
    return reply;
}

} // namespace nemro::service

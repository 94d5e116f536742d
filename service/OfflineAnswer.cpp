#include "service/OfflineAnswer.h"

#include "chat/text/ServiceAddress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace nemro::service
{

namespace
{
using Json = nlohmann::ordered_json;

// What a reader can use of a request's texts: the answer's size never follows the request's.
constexpr std::size_t kMaxNameCharacters = 48;   // a subject's name, a source, a metric, the genre
constexpr std::size_t kMaxValueCharacters = 24;  // a displayed value, a unit
constexpr std::size_t kMaxLineCharacters = 160;
constexpr int kMaxLines = 40;

// The first `count` characters of UTF-8 text (the parser gave valid UTF-8), "..." when cut.
std::string shortened(std::string_view text, std::size_t count)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && characters++ == count)
            return std::string(text.substr(0, i)) + "...";
    return std::string(text);
}

// A member, or null when there is none.
const Json& memberOf(const Json& object, const char* name)
{
    static const Json none;
    if (!object.is_object())
        return none;
    const auto found = object.find(name);
    return found != object.end() ? *found : none;
}

// A string member as it is (empty when there is none), without a copy.
std::string_view stringOf(const Json& object, const char* name)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? std::string_view(found->get_ref<const std::string&>())
                                                        : std::string_view {};
}

std::string textOf(const Json& object, const char* name, std::size_t count)
{
    return shortened(stringOf(object, name), count);
}

std::string number(const Json& value, int decimals)
{
    if (!value.is_number())
        return "?";
    const double v = value.get<double>();
    if (!std::isfinite(v))
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 6), v);
    return text;
}

const Json* evidenceOf(const Json& request)
{
    if (!request.is_object() || !request.contains("nemro"))
        return nullptr;
    const Json& envelope = request.at("nemro");
    if (!envelope.is_object() || !envelope.contains("slots") || !envelope.at("slots").is_object())
        return nullptr;
    const Json& slots = envelope.at("slots");
    if (!slots.contains("evidence_v1") || !slots.at("evidence_v1").is_object())
        return nullptr;
    return &slots.at("evidence_v1");
}
} // namespace

std::optional<OfflineReason> offlineReasonFor(const std::string& upstream, const std::string& key)
{
    if (upstream.empty())
        return OfflineReason::NoUpstream;
    if (key.empty() && !nemro::chat::checkServiceAddress(upstream).loopback)
        return OfflineReason::NoKey;
    return std::nullopt;
}

std::string offlineAnswerText(const Json& request, OfflineReason reason)
{
    std::string text = "OFFLINE ANSWER -- no AI model was asked: ";
    text += reason == OfflineReason::NoUpstream
                ? "this NEMRO service has no upstream AI service set."
                : "no AI-service key is set, neither in NEMRO nor in the NEMRO service's settings.";
    text += " This is a plain list taken from your measurements, not advice.\n\n";

    const Json* evidence = evidenceOf(request);
    if (evidence == nullptr || !evidence->contains("measurements") || !evidence->at("measurements").is_array())
    {
        text += "This request carried no measurement evidence, so there is nothing to check against the genre ranges.";
    }
    else
    {
        std::map<std::string, std::string, std::less<>> names;
        if (evidence->contains("subjects") && evidence->at("subjects").is_array())
            for (const Json& subject : evidence->at("subjects"))
            {
                const std::string name = textOf(subject, "display_name", kMaxNameCharacters);
                if (!name.empty())
                    names[std::string(stringOf(subject, "key"))] = name;
            }
        const std::string genre = textOf(*evidence, "genre", kMaxNameCharacters);
        int judged = 0;
        std::string lines;
        int outside = 0;
        for (const Json& m : evidence->at("measurements"))
        {
            const std::string status = textOf(m, "technical_status", kMaxNameCharacters);
            if (status != "IN_SPEC" && status != "OUT_OF_SPEC")
                continue;
            ++judged;
            if (status != "OUT_OF_SPEC")
                continue;
            // Only the first lines are written; the rest are counted.
            if (++outside > kMaxLines)
                continue;
            const std::string_view source = stringOf(m, "source");
            const auto named = names.find(source);
            const std::string unit = textOf(m, "unit", kMaxValueCharacters);
            const std::string suffix = unit.empty() ? std::string {} : " " + unit;
            const int decimals = m.contains("decimals") && m.at("decimals").is_number_integer() ? m.at("decimals").get<int>() : 1;
            std::string display = textOf(m, "display", kMaxValueCharacters);
            if (display.empty())
                display = number(memberOf(m, "value"), decimals);
            const std::string direction = textOf(m, "direction", kMaxNameCharacters);
            std::string line = "- " + (named != names.end() ? named->second : shortened(source, kMaxNameCharacters)) + " "
                               + textOf(m, "metric", kMaxNameCharacters) + ": " + display + suffix;
            line += direction == "OUT_HIGH" ? ", above" : direction == "OUT_LOW" ? ", below" : ", outside";
            const Json& tolerance = memberOf(m, "tolerance");
            if (tolerance.is_object() && tolerance.contains("lo") && tolerance.contains("hi"))
                line += " the range " + number(tolerance.at("lo"), decimals) + " to " + number(tolerance.at("hi"), decimals)
                        + suffix;
            else
                line += " its range";
            lines += shortened(line, kMaxLineCharacters) + "\n";
        }
        if (outside > kMaxLines)
            lines += "and " + std::to_string(outside - kMaxLines) + " more\n";
        const std::string ranges = genre.empty() ? "genre ranges" : genre + " ranges";
        if (judged == 0)
            text += "No measurement in this request could be judged against a calibrated " + ranges + ".";
        else if (outside == 0)
            text += "None of the " + std::to_string(judged) + " judged measurements is outside its " + ranges + ".";
        else
            text += "Measurements outside their " + ranges + " (" + std::to_string(outside) + " of "
                    + std::to_string(judged) + " judged):\n" + lines.substr(0, lines.size() - 1);
    }

    text += "\n\nFor written advice, set an upstream AI service and its key in the NEMRO service's settings "
            "(nemro-service --help), or save your own OpenAI key in NEMRO.";
    return text;
}

} // namespace nemro::service

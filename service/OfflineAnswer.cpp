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

std::string textOf(const Json& object, const char* name)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string {};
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
        std::map<std::string, std::string> names;
        if (evidence->contains("subjects") && evidence->at("subjects").is_array())
            for (const Json& subject : evidence->at("subjects"))
            {
                const std::string name = textOf(subject, "display_name");
                if (!name.empty())
                    names[textOf(subject, "key")] = name;
            }
        const std::string genre = textOf(*evidence, "genre");
        int judged = 0;
        std::string lines;
        int outside = 0;
        for (const Json& m : evidence->at("measurements"))
        {
            const std::string status = textOf(m, "technical_status");
            if (status != "IN_SPEC" && status != "OUT_OF_SPEC")
                continue;
            ++judged;
            if (status != "OUT_OF_SPEC")
                continue;
            ++outside;
            const std::string source = textOf(m, "source");
            const auto named = names.find(source);
            const std::string unit = textOf(m, "unit");
            const std::string suffix = unit.empty() ? std::string {} : " " + unit;
            const int decimals = m.contains("decimals") && m.at("decimals").is_number_integer() ? m.at("decimals").get<int>() : 1;
            std::string display = textOf(m, "display");
            if (display.empty())
                display = number(m.contains("value") ? m.at("value") : Json(), decimals);
            const std::string direction = textOf(m, "direction");
            lines += "- " + (named != names.end() ? named->second : source) + " " + textOf(m, "metric") + ": "
                     + display + suffix;
            lines += direction == "OUT_HIGH" ? ", above" : direction == "OUT_LOW" ? ", below" : ", outside";
            const Json tolerance = m.contains("tolerance") ? m.at("tolerance") : Json();
            if (tolerance.is_object() && tolerance.contains("lo") && tolerance.contains("hi"))
                lines += " the range " + number(tolerance.at("lo"), decimals) + " to " + number(tolerance.at("hi"), decimals)
                         + suffix;
            else
                lines += " its range";
            lines += "\n";
        }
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

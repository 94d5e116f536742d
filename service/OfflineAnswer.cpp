/*
 * Decides when a request gets the offline answer, gathers a bounded summary of the request's
 * evidence, and writes that summary as text. OfflineEvidence is told the evidence piece by piece
 * as it is read: beginMeasurements or noMeasurements comes before any measurement, and
 * beginSubjects comes before the subjects. Measurements keep their raw source key. The key becomes
 * a subject's name only in offlineAnswerText, so subjects may be told before or after the
 * measurements.
 */
#include "service/OfflineAnswer.h"

#include "chat/text/ServiceAddress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nemro::service
{

namespace
{
// What a reader can use of a request's texts: the answer's size never follows the request's.
constexpr std::size_t kMaxNameCharacters = 48;   // a subject's name, a source, a metric, the genre
constexpr std::size_t kMaxValueCharacters = 24;  // a displayed value, a unit
constexpr std::size_t kMaxLineCharacters = 160;
constexpr int kMaxLines = 40;

// The first `count` characters of UTF-8 text (the parser gave valid UTF-8), "..." when cut.
std::string shortened(std::string_view text, std::size_t count)
{
    // Counts character starts (bytes not of the form 10xxxxxx) and cuts before the start of
    // character number count. For example, "héllo" with count 2 gives "hé...", so the result can
    // be three characters longer than count.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && characters++ == count)
            return std::string(text.substr(0, i)) + "...";
    return std::string(text);
}

std::string number(const std::optional<double>& value, int decimals)
{
    // A missing, infinite or NaN value shows as "?". The number of decimals is held to 0..6.
    if (!value || !std::isfinite(*value))
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 6), *value);
    return text;
}
} // namespace

std::optional<OfflineReason> offlineReasonFor(const std::string& upstream, const std::string& key)
{
    if (upstream.empty())
        return OfflineReason::NoUpstream;
    // A loopback upstream needs no key. A remote upstream with an empty key gets NoKey.
    if (key.empty() && !nemro::chat::checkServiceAddress(upstream).loopback)
        return OfflineReason::NoKey;
    return std::nullopt;
}

void OfflineEvidence::genre(std::string_view text)
{
    genreName = shortened(text, kMaxNameCharacters);
}

void OfflineEvidence::beginMeasurements()
{
    measured = true;
    judged = 0;
    outside = 0;
    lines.clear();
}

void OfflineEvidence::noMeasurements()
{
    // Clears everything beginMeasurements clears, so measurements told earlier stop counting.
    beginMeasurements();
    measured = false;
}

void OfflineEvidence::measurement(const MeasurementFacts& m)
{
    const std::string status = shortened(m.status, kMaxNameCharacters);
    // A measurement with any other status is neither judged nor listed.
    if (status != "IN_SPEC" && status != "OUT_OF_SPEC")
        return;
    ++judged;
    if (status != "OUT_OF_SPEC")
        return;
    // Only the first lines are written; the rest are counted.
    if (++outside > kMaxLines)
        return;
    const std::string unit = shortened(m.unit, kMaxValueCharacters);
    const std::string suffix = unit.empty() ? std::string {} : " " + unit;
    const int decimals = m.decimals ? static_cast<int>(*m.decimals) : 1;
    std::string display = shortened(m.display, kMaxValueCharacters);
    // An empty display falls back to the value, so -9.46 with decimals 1 gives "-9.5".
    if (display.empty())
        display = number(m.value, decimals);
    const std::string direction = shortened(m.direction, kMaxNameCharacters);
    std::string rest = " " + shortened(m.metric, kMaxNameCharacters) + ": " + display + suffix;
    // For example, metric LUFS, unit dB, OUT_HIGH, lo -16 and hi -12 give " LUFS: -9.5 dB, above
    // the range -16.0 to -12.0 dB".
    rest += direction == "OUT_HIGH" ? ", above" : direction == "OUT_LOW" ? ", below" : ", outside";
    if (m.range)
        rest += " the range " + number(m.lo, decimals) + " to " + number(m.hi, decimals) + suffix;
    else
        rest += " its range";
    lines.push_back({ m.source, std::move(rest) });
}

void OfflineEvidence::beginSubjects()
{
    names.clear();
}

void OfflineEvidence::subject(const std::string& key, std::string_view displayName)
{
    std::string name = shortened(displayName, kMaxNameCharacters);
    if (name.empty())
        return;
    // A key that already has a name is renamed even at the cap. A new key is added only while
    // there are fewer than kMaxNamedSubjects, and an empty name leaves the source key to be shown.
    if (const auto known = names.find(key); known != names.end())
        known->second = std::move(name);
    else if (names.size() < kMaxNamedSubjects)
        names.emplace(key, std::move(name));
}

std::string offlineAnswerText(const OfflineEvidence& evidence, OfflineReason reason)
{
    std::string text = "OFFLINE ANSWER -- no AI model was asked: ";
    text += reason == OfflineReason::NoUpstream
                ? "this NEMRO service has no upstream AI service set."
                : "no AI-service key is set, neither in NEMRO nor in the NEMRO service's settings.";
    text += " This is a plain list taken from your measurements, not advice.\n\n";

    if (!evidence.measured)
    {
        text += "This request carried no measurement evidence, so there is nothing to check against the genre ranges.";
    }
    else
    {
        std::string lines;
        for (const auto& line : evidence.lines)
        {
            const auto named = evidence.names.find(line.source);
            // Uses the subject's name when one was told for this source, otherwise the source cut
            // to 48 characters. The whole line is then cut to 160 characters.
            lines += shortened("- " + (named != evidence.names.end() ? named->second : shortened(line.source, kMaxNameCharacters))
                                   + line.rest,
                               kMaxLineCharacters)
                     + "\n";
        }
        if (evidence.outside > kMaxLines)
            lines += "and " + std::to_string(evidence.outside - kMaxLines) + " more\n";
        const std::string ranges = evidence.genreName.empty() ? "genre ranges" : evidence.genreName + " ranges";
        // judged 0 also means outside 0, since outside only grows after judged. Five judged and
        // none outside give the "None of the 5" sentence.
        if (evidence.judged == 0)
            text += "No measurement in this request could be judged against a calibrated " + ranges + ".";
        else if (evidence.outside == 0)
            text += "None of the " + std::to_string(evidence.judged) + " judged measurements is outside its " + ranges + ".";
        else
            text += "Measurements outside their " + ranges + " (" + std::to_string(evidence.outside) + " of "
                    + std::to_string(evidence.judged) + " judged):\n" + lines.substr(0, lines.size() - 1);
    }

    text += "\n\nFor written advice, set an upstream AI service and its key in the NEMRO service's settings "
            "(nemro-service --help), or save your own OpenAI key in NEMRO.";
    return text;
}

} // namespace nemro::service

/*
 * Splits a cleaned all-channels answer into per-channel sections and files each section under a
 * Reader slot. cutChannelSections walks the text line by line and asks isHeaderFor whether the
 * trimmed line names a listed channel. It collects the following lines until the next header;
 * flush then trims the body, picks a slot and records the section. channelShortName supplies the
 * second form a header may take.
 */
#include "chat/text/AnswerSections.h"

#include "chat/text/CharClass.h"
#include "chat/text/Markup.h"

#include <algorithm>

namespace nemro::chat
{
namespace
{
bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    // Compares code point by code point after upper-casing, so texts of different length in code
    // points never match.
    const Text x = toUtf32(a);
    const Text y = toUtf32(b);
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (upperCase(x[i]) != upperCase(y[i]))
            return false;
    return true;
}

std::string trimmedUtf8(const std::string& text)
{
    return toUtf8(Text(trimmed(toUtf32(text))));
}

bool isHeaderFor(const std::string& line, const std::string& name)
{
    if (equalIgnoringCase(line, name + ":") || equalIgnoringCase(line, name))
        return true;
    const std::string shortName = channelShortName(name);
    return !shortName.empty() && (equalIgnoringCase(line, shortName + ":") || equalIgnoringCase(line, shortName));
}
} // namespace

std::string channelShortName(const std::string& name)
{
    std::size_t run = 0;
    while (run < name.size() && ((name[run] >= '0' && name[run] <= '9') || name[run] == '-'))
        ++run;
    // A leading run of digits and hyphens followed by a blank is taken as a track number: "01
    // Kick" gives "Kick" and "3-2 Pad" gives "Pad". Otherwise the last word is used ("Lead Vox"
    // gives "Vox"); "808" has no blank and stays "808".
    if (run > 0 && run < name.size() && name[run] == ' ')
        return name.substr(run + 1);
    const std::size_t space = name.rfind(' ');
    const std::string last = space == std::string::npos ? name : name.substr(space + 1);
    return last.empty() ? name : last;
}

std::vector<prompt::ChannelSectionText> cutChannelSections(const std::string& cleaned,
                                                            const std::vector<std::string>& names,
                                                            const std::vector<std::optional<std::string>>& slotLabels)
{
    std::vector<prompt::ChannelSectionText> sections;
    std::vector<bool> taken(slotLabels.size(), false);
    std::string current;
    std::string body;

    const auto flush = [&] {
        const std::string text = trimmedUtf8(body);
        if (current.empty() || text.empty())
            return;
        int index = -1;
        // Prefers the first free slot whose label equals the section name in any case, then any
        // free labelled slot; taken keeps two sections from sharing a slot, and when no slot is
        // left the index is -1.
        for (std::size_t slot = 0; slot < slotLabels.size() && index < 0; ++slot)
            if (!taken[slot] && slotLabels[slot] && equalIgnoringCase(*slotLabels[slot], current))
                index = static_cast<int>(slot);
        for (std::size_t slot = 0; slot < slotLabels.size() && index < 0; ++slot)
            if (!taken[slot] && slotLabels[slot])
                index = static_cast<int>(slot);
        if (index >= 0)
            taken[static_cast<std::size_t>(index)] = true;
        sections.push_back({ current, text, index });
    };

    std::size_t start = 0;
    // The <= bound and the min with size handle a last line without a newline: its end becomes
    // cleaned.size(), and start then moves past the end.
    while (start <= cleaned.size())
    {
        const std::size_t end = std::min(cleaned.find('\n', start), cleaned.size());
        const std::string line = cleaned.substr(start, end - start);
        const std::string t = trimmedUtf8(line);
        const std::string* header = nullptr;
        // The first name in request order that matches wins, so two channels with the same short
        // form both go to the earlier one.
        for (const std::string& name : names)
            if (!name.empty() && isHeaderFor(t, name))
            {
                header = &name;
                break;
            }
        if (header != nullptr)
        {
            // Closes the previous section before the new header starts; on the first header
            // current is empty and flush does nothing.
            flush();
            current = *header;
            body.clear();
        }
        else if (!current.empty())
        {
            body += (body.empty() ? "" : "\n") + line;
        }
        start = end + 1;
    }
    flush();
    return sections;
}

} // namespace nemro::chat

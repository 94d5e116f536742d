/*
 * Builds the two conversation digests from plain UTF-8 strings. Answers are split into lines, and
 * each trimmed line is classed as a bracket item, a dash bullet or a lead sentence; the chosen
 * items are shortened by code point count with cutText. buildCrossTabSummary runs answerDigest
 * over each cached channel slice and over the last Full Mix answer. buildAdviceBullets walks the
 * transcript from the last Analyze and collects the advice lines of the assistant's messages. No
 * state is kept between calls.
 */
#include "chat/text/AdviceDigests.h"

#include "chat/text/PromptFormat.h"

#include <algorithm>

namespace nemro::prompt
{
namespace
{
bool isContinuationByte(char c)
{
    // A UTF-8 continuation byte has the bit pattern 10xxxxxx; every other byte starts a code
    // point, which is how codePointCount and byteOffsetOf count.
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// Byte offset of code point `index` (the text's size when it has fewer).
std::size_t byteOffsetOf(const std::string& text, std::size_t index)
{
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (isContinuationByte(text[i]))
            continue;
        // Stopping at a lead byte keeps a multi-byte character whole, so cutText never splits one.
        if (points == index)
            return i;
        ++points;
    }
    return text.size();
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;)
    {
        const auto end = text.find('\n', start);
        // An empty text gives one empty line, and a trailing line feed gives a final empty line;
        // callers skip these after trimming.
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

bool isBracketItem(const std::string& line)
{
    return startsWith(line, "[") && contains(line, "]");
}

bool isDashItem(const std::string& line)
{
    return startsWith(line, "-- ") || startsWith(line, "- ");
}

const char* const kArrow = "\xE2\x86\x92"; // U+2192

// The lead of an assistant message that gave no bullet: its first line, trimmed,
// up to and including its first period when that stands at code point 2..120,
// else the whole line cut at 100.
std::string leadOf(const std::string& text)
{
    const auto line = trimmed(text.substr(0, text.find('\n')));
    const auto period = line.find('.');
    if (period != std::string::npos)
    {
        // The period's 1-based code point position: "Ok." gives 3. A period at the very start
        // gives 1 and falls through to the 100-point cut.
        const auto position = codePointCount(line.substr(0, period)) + 1;
        if (position >= 2 && position <= 120)
            return line.substr(0, period + 1);
    }
    return cutText(line, 100, 97);
}
} // namespace

std::size_t codePointCount(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return ! isContinuationByte(c); }));
}

std::string cutText(const std::string& text, std::size_t limit, std::size_t count)
{
    if (codePointCount(text) <= limit)
        return text;
    // Example: 150 code points with limit 120 and count 117 give the first 117 points plus "...",
    // 120 in all. Text at or under the limit comes back untouched.
    return text.substr(0, byteOffsetOf(text, count)) + "...";
}

std::string trimmed(const std::string& text)
{
    const char* const space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string answerDigest(const std::string& text, int maxItems)
{
    std::string digest;
    int count = 0;
    bool first = true;
    for (const auto& raw : linesOf(text))
    {
        const auto line = trimmed(raw);
        if (line.empty())
            continue;

        std::string item;
        bool counted = true;
        // "- " is found at offset 0 in "- x" and at offset 1 in "-- x", so both bullet forms lose
        // their marker.
        if (isBracketItem(line))
            item = line;
        else if (isDashItem(line))
            item = trimmed(line.substr(line.find("- ") + 2));
        else if (count == 0)
        {
            item = line;   // a lead sentence: item one, which never ends the digest by itself
            count = 1;
            counted = false;
        }
        else
            continue;

        digest += (first ? "" : " | ") + cutText(item, 120, 117);
        first = false;
        // Trace with maxItems 2: "Intro.\n- cut 200 Hz\n- add air" takes the lead (count 1), then
        // "cut 200 Hz" raises count to 2 and stops, giving "Intro. | cut 200 Hz". Plain lines
        // after the first item are skipped.
        if (counted && ++count >= maxItems)
            break;
    }
    return digest;
}

std::string buildCrossTabSummary(const std::vector<ChannelSectionText>& channelSections,
                                 const std::string& lastFullMixAnswer)
{
    if (channelSections.empty() && lastFullMixAnswer.empty())
        return {};

    std::string s;
    if (! channelSections.empty())
    {
        s += "WHAT WAS ALREADY ADDRESSED IN THE STEMS TAB THIS SESSION:\n"
             "(Do not repeat these as new issues. Reference them as 'already handled upstream' if they are still "
             "audible in the full mix or on the master bus.)\n";
        for (const auto& section : channelSections)
        {
            // Sections with no name or no text are dropped, yet the stems header is still written
            // whenever the list is non-empty.
            if (section.channelName.empty() || section.text.empty())
                continue;
            const auto digest = answerDigest(section.text, 2);
            if (! digest.empty())
                s += section.channelName + ": " + digest + "\n";
        }
        // Without a Full Mix answer the stems part is the whole summary; otherwise a blank line
        // separates the two headers.
        if (lastFullMixAnswer.empty())
            return s;
        s += "\n";
    }

    s += "WHAT WAS ALREADY ADDRESSED IN THE FULL MIX TAB THIS SESSION:\n"
         "(Do not repeat these as new issues. Reference them as 'already handled at mix stage' if they are still "
         "present on the master bus.)\n";
    const auto digest = answerDigest(lastFullMixAnswer, 4);
    if (! digest.empty())
        s += digest + "\n";
    return s;
}

std::string buildAdviceBullets(const std::vector<TranscriptMessage>& transcript, int analysisStart)
{
    // Indices below 1, including -1 for no Analyze, start at the beginning of the transcript. An
    // index at or past the end gives no bullets.
    const std::size_t start = analysisStart >= 1 ? static_cast<std::size_t>(analysisStart) : 0;
    if (start >= transcript.size())
        return {};

    std::string bullets;
    int examined = 0;
    // At most 12 assistant messages are examined; user messages do not count toward that limit.
    for (std::size_t i = start; i < transcript.size() && examined < 12; ++i)
    {
        const auto& message = transcript[i];
        if (message.isUser)
            continue;
        ++examined;

        bool gave = false;
        for (const auto& raw : linesOf(message.text))
        {
            const auto line = trimmed(raw);
            if (line.empty())
                continue;
            std::string bullet;
            // Arrow lines and "[...:...]" lines are kept whole up to 140 code points. Dash bullets
            // lose their marker and are cut at 120.
            if (contains(line, kArrow) || contains(line, "->")
                || (startsWith(line, "[") && contains(line, ":") && contains(line, "]")))
                bullet = cutText(line, 140, 137);
            else if (startsWith(line, "-- "))
                bullet = cutText(line.substr(3), 120, 117);
            else if (startsWith(line, "- "))
                bullet = cutText(line.substr(2), 120, 117);
            else
                continue;
            bullets += "- " + bullet + "\n";
            gave = true;
        }

        // A message with no such line contributes its lead sentence instead, and nothing when its
        // first line is blank.
        if (! gave)
        {
            const auto lead = leadOf(message.text);
            if (! lead.empty())
                bullets += "- " + lead + "\n";
        }
    }
    return bullets;
}
} // namespace nemro::prompt

/*
 * Turns saved chat contexts and dismissed entries into text lines and back. encodeLines writes one
 * CTX| header per context, one MSG| line per message under it, then one DIS| line per dismissed
 * entry. decodeLines reads the lines in order and files messages under the latest header. It keeps
 * one context per (context, chip) pair, with the later one winning. It merges the dismissed
 * entries from the lines with those the processor passes in, dropping empties and duplicates.
 */
#include "chat/text/ChatHistoryLines.h"

#include <algorithm>
#include <climits>
#include <map>
#include <utility>

namespace nemro::chat::history
{
namespace
{
constexpr std::string_view kContextPrefix = "CTX|";
constexpr std::string_view kMessagePrefix = "MSG|";
constexpr std::string_view kDismissedPrefix = "DIS|";
constexpr std::string_view kUnitSeparator = "\x1f";

bool startsWith(std::string_view text, std::string_view prefix) noexcept
{
    return text.substr(0, prefix.size()) == prefix;
}

// Returns a copy with every 0x1f byte dropped. Text without one is returned as it is, skipping the
// rebuild.
std::string withoutUnitSeparators(const std::string& text)
{
    if (text.find(kUnitSeparator) == std::string::npos)
        return text;
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text)
        if (c != kUnitSeparator[0])
            kept += c;
    return kept;
}

// Splits at every bar and keeps empty pieces: "a||b" gives "a", "", "b", and a line without a bar
// gives one piece.
std::vector<std::string_view> splitAtBars(std::string_view line)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t bar = line.find('|', start);
        pieces.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos)
            return pieces;
        start = bar + 1;
    }
}

bool isWhite(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

// Works like atoi: it skips leading whitespace, takes one optional sign and then the digits, stops
// at the first non-digit, and returns 0 when no digit follows. The running value is capped at
// INT_MAX + 1 so long digit runs cannot overflow. The final clamp then gives INT_MIN for
// "-2147483648" and INT_MAX for any larger positive run.
int leadingInt(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && isWhite(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::vector<std::string> encodeLines(const std::vector<SavedContext>& contexts, const std::vector<std::string>& dismissed)
{
    std::vector<std::string> lines;
    for (const SavedContext& saved : contexts)
    {
        // Writes the stored messageCount, which need not equal messages.size().
        lines.push_back(std::string(kContextPrefix) + std::to_string(saved.context) + "|" + std::to_string(saved.chip)
                        + "|" + std::to_string(saved.messageCount));
        for (const Message& message : saved.messages)
            lines.push_back(std::string(kMessagePrefix) + (message.isUser ? "U|" : "A|")
                            + withoutUnitSeparators(message.text));
    }
    for (const std::string& entry : dismissed)
        lines.push_back(std::string(kDismissedPrefix) + withoutUnitSeparators(entry));
    return lines;
}

Restored decodeLines(const std::vector<std::string>& lines, const std::vector<std::string>& processorDismissed)
{
    // Keyed by (context, chip), so duplicates collapse and the result comes out ordered by
    // context, then chip, whatever the line order.
    std::map<std::pair<int, int>, SavedContext> contexts;
    SavedContext pending;
    bool open = false;
    std::vector<std::string> dismissed;
    const auto addDismissed = [&dismissed](std::string entry) {
        if (!entry.empty() && std::find(dismissed.begin(), dismissed.end(), entry) == dismissed.end())
            dismissed.push_back(std::move(entry));
    };
    // Stores a copy, so pending can be reused. A later header with the same key replaces the
    // earlier context.
    const auto storePending = [&] { contexts[{ pending.context, pending.chip }] = pending; };

    for (const std::string& line : lines)
    {
        const std::string_view view = line;
        if (startsWith(view, kContextPrefix))
        {
            // The previous context is stored before the new header is checked.
            if (open)
                storePending();
            const std::vector<std::string_view> pieces = splitAtBars(view);
            if (pieces.size() < 4)
                continue;
            pending.context = leadingInt(pieces[1]);
            pending.chip = leadingInt(pieces[2]);
            pending.messageCount = leadingInt(pieces[3]);
            pending.messages.clear();
            open = true;
        }
        else if (startsWith(view, kMessagePrefix))
        {
            const std::size_t second = view.find('|', kMessagePrefix.size());
            // Messages before any header, or without a role bar, are skipped.
            if (!open || second == std::string_view::npos)
                continue;
            const std::string_view role = view.substr(kMessagePrefix.size(), second - kMessagePrefix.size());
            // Any role other than "U" counts as an assistant message.
            pending.messages.push_back({ std::string(view.substr(second + 1)), role == "U" });
        }
        else if (startsWith(view, kDismissedPrefix))
        {
            addDismissed(std::string(view.substr(kDismissedPrefix.size())));
        }
    }
    // The last context has no header after it to trigger storing.
    if (open)
        storePending();

    // The processor's entries come after those from the lines, so for duplicates the lines'
    // position is kept.
    for (const std::string& entry : processorDismissed)
        addDismissed(entry);

    Restored restored;
    restored.dismissed = std::move(dismissed);
    for (auto& [key, saved] : contexts)
        restored.contexts.push_back(std::move(saved));
    return restored;
}

} // namespace nemro::chat::history

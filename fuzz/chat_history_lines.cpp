// Whatever a saved state (or a hand-edited one) holds as chat-history lines, the restore
// reads it without a crash, and what it read survives being written and read again unchanged:
// the lines a pane writes always read back as the histories it wrote.
#include "chat/text/ChatHistoryLines.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
bool same(const nemro::chat::history::Restored& a, const nemro::chat::history::Restored& b)
{
    if (a.dismissed != b.dismissed || a.contexts.size() != b.contexts.size())
        return false;
    for (std::size_t i = 0; i < a.contexts.size(); ++i)
    {
        const auto& x = a.contexts[i];
        const auto& y = b.contexts[i];
        if (x.context != y.context || x.chip != y.chip || x.messageCount != y.messageCount
            || x.messages.size() != y.messages.size())
            return false;
        for (std::size_t m = 0; m < x.messages.size(); ++m)
            if (x.messages[m].text != y.messages[m].text || x.messages[m].isUser != y.messages[m].isUser)
                return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The saved state's separator splits the bytes into lines; a line feed splits the
    // processor's own dismissed list off the end.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines, dismissed;
    std::string* current = nullptr;
    std::string tail = bytes;
    const std::size_t cut = bytes.rfind('\n');
    if (cut != std::string::npos && bytes.size() - cut < 40)
    {
        tail = bytes.substr(0, cut);
        std::string entry;
        for (const char c : bytes.substr(cut + 1))
            if (c != '\x1f')   // the saved state's list cannot hold its own separator
                entry += c;
        dismissed.push_back(entry);
    }
    lines.emplace_back();
    current = &lines.back();
    for (const char c : tail)
    {
        if (c == '\x1f')
        {
            lines.emplace_back();
            current = &lines.back();
        }
        else
            *current += c;
    }

    const auto restored = nemro::chat::history::decodeLines(lines, dismissed);
    // Only the unit separator is dropped when writing, and none can be in a decoded text.
    const auto again = nemro::chat::history::decodeLines(
        nemro::chat::history::encodeLines(restored.contexts, restored.dismissed), {});
    if (!same(restored, again))
        std::abort();
    return 0;
}

#pragma once

// The chat histories as the processor keeps them in the plug-in state: one text line per
// element of its list "chatHistory".
//   "CTX|" context "|" chip "|" message count     opens one saved context
//   "MSG|U|" text   or   "MSG|A|" text             a message of the context opened last
//   "DIS|" entry                                   one dismissed advice
// A message text is kept whole, "|" included (the reader takes everything after the second
// "|"); only the unit separator U+001F, which separates the list's elements in the saved
// state, is left out, since it would cut the message into two elements. Plain UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace nemro::chat::history
{

struct Message
{
    std::string text;
    bool isUser = false;
};

/** One context's transcript as it is saved. */
struct SavedContext
{
    int context = 5;
    int chip = -1;
    int messageCount = 0;
    std::vector<Message> messages;
};

/** The lines of `contexts` in the given order (each a CTX line, then its MSG lines), then
    one DIS line per entry of `dismissed`. */
std::vector<std::string> encodeLines(const std::vector<SavedContext>& contexts, const std::vector<std::string>& dismissed);

/** What a list of lines holds. */
struct Restored
{
    /** Ordered by context, then chip; a key that appears twice keeps its later block. */
    std::vector<SavedContext> contexts;
    /** The DIS entries (not empty, each once, in order), then the entries of the processor's
        own dismissed list that they did not name. */
    std::vector<std::string> dismissed;
};

/** Reads the lines back. A line that fits none of the forms is skipped: a CTX line with
    fewer than four pieces (the messages after it stay with the context opened before it), a
    MSG line before any CTX line or without its second "|", any other line. */
Restored decodeLines(const std::vector<std::string>& lines, const std::vector<std::string>& processorDismissed);

/** The integer at the start of `text`: leading white space, an optional sign, decimal
    digits up to the first other character; 0 without digits; clamped to the int range. */
int leadingInt(std::string_view text) noexcept;

} // namespace nemro::chat::history

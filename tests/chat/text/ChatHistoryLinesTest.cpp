// The chat history lines the processor saves: reading them back line by line (malformed
// lines skipped, never stopping the restore), writing them, and a transcript with "|" in
// its texts surviving the round trip.

#include "chat/text/ChatHistoryLines.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace nemro::chat::history;

namespace
{
using Lines = std::vector<std::string>;

// Flattens a Restored into one string so each case compares a single text: per context
// "[context,chip,messageCount]", then " U:" or " A:" plus each message text, then ";"; after all
// contexts " dis:" and each dismissed entry after a space. An empty restore gives " dis:".
std::string describe(const Restored& restored)
{
    std::string out;
    for (const SavedContext& c : restored.contexts)
    {
        // messageCount is printed as decoded, not counted from the messages, so a case can show a
        // counter that differs from the messages kept, as in "[0,12,0] U:one".
        out += "[" + std::to_string(c.context) + "," + std::to_string(c.chip) + "," + std::to_string(c.messageCount) + "]";
        for (const Message& m : c.messages)
            out += (m.isUser ? " U:" : " A:") + m.text;
        out += ";";
    }
    out += " dis:";
    for (const std::string& d : restored.dismissed)
        out += " " + d;
    return out;
}
} // namespace

// The expected texts pin the reading rules: only the role "U" makes a user message, any other role
// gives an assistant one; MSG splits at its second bar only, so later bars stay in the text; a CTX
// line needs four pieces; a repeated key replaces the earlier block; contexts come back sorted by
// context, then chip.
TEST(ChatHistoryLines, ReadsBackLineByLineSkippingWhatDoesNotFit)
{
    struct Case
    {
        const char* what;
        Lines lines;
        // Added after the entries read from the lines, without empties or repeats: "Bass:sub", "",
        // "Pad:air" after the read "Kick:mud" and "Bass:sub" yields only "Pad:air" more.
        Lines processorDismissed;
        std::string expected;
    };
    const Case cases[] = {
        { "nothing", {}, {}, " dis:" },
        { "a context with a pipe in an answer",
          { "CTX|5|-1|3", "MSG|U|hello", "MSG|A|Hi|there" }, {},
          "[5,-1,3] U:hello A:Hi|there; dis:" },
        { "the role must be exactly U", { "CTX|0|2|1", "MSG|u|x", "MSG|UU|y", "MSG||z" }, {},
          "[0,2,1] A:x A:y A:z; dis:" },
        { "a message before any context, and one without its second bar",
          { "MSG|U|x", "CTX|1|-1|0", "MSG|Ux" }, {}, "[1,-1,0]; dis:" },
        { "a context line of three pieces is ignored: its messages stay with the context before",
          { "CTX|2|-1|1", "MSG|A|a", "CTX|1|-1", "MSG|U|b" }, {}, "[2,-1,1] A:a U:b; dis:" },
        { "a context line of three pieces before any context leaves the messages homeless",
          { "CTX|1|-1", "MSG|U|b" }, {}, " dis:" },
        { "the same key twice: the later block replaces the earlier",
          { "CTX|1|-1|2", "MSG|U|old", "CTX|1|-1|7", "MSG|A|new" }, {}, "[1,-1,7] A:new; dis:" },
        { "contexts come back ordered by context, then chip",
          { "CTX|5|-1|0", "CTX|0|3|0", "CTX|0|-1|0", "CTX|1|-1|0" }, {}, "[0,-1,0];[0,3,0];[1,-1,0];[5,-1,0]; dis:" },
        { "counters are read as written, whatever the number of messages",
          { "CTX| 0 |12abc|x9", "MSG|U|one" }, {}, "[0,12,0] U:one; dis:" },
        { "dismissed entries: empty and repeated ones add nothing; the processor's own follow",
          { "DIS|", "DIS|Kick:mud", "DIS|Kick:mud", "CTX|1|-1|0", "DIS|Bass:sub" }, { "Bass:sub", "", "Pad:air" },
          "[1,-1,0]; dis: Kick:mud Bass:sub Pad:air" },
        { "other lines are skipped", { "ctx|1|-1|0", "HELLO", "", "CTX|1|-1|1", "msg|U|x", "MSG|A|kept" }, {},
          "[1,-1,1] A:kept; dis:" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(decodeLines(c.lines, c.processorDismissed)), c.expected) << c.what;
}

// encodeLines writes each context's CTX line with its MSG lines in the given order, the DIS lines
// last, and leaves the bars in texts untouched, since reading splits MSG at its second bar only.
TEST(ChatHistoryLines, WritesContextsInTheGivenOrderKeepingEveryBar)
{
    const std::vector<SavedContext> contexts = {
        { 0, 2, 3, { { "a", true }, { "b|c", false } } },
        { 1, -1, 1, { { "| table | row |", false } } },
        { 5, -1, 0, {} },
    };
    const Lines expected = { "CTX|0|2|3", "MSG|U|a", "MSG|A|b|c", "CTX|1|-1|1", "MSG|A|| table | row |", "CTX|5|-1|0",
                             "DIS|Kick:mud" };
    const Lines lines = encodeLines(contexts, { "Kick:mud" });
    EXPECT_EQ(lines, expected);

    // The processor's list is empty here, so the dismissed entry can only come from the DIS line.
    const Restored back = decodeLines(lines, {});
    ASSERT_EQ(back.contexts.size(), 3u);
    EXPECT_EQ(back.contexts[0].messages[1].text, "b|c");
    EXPECT_EQ(back.contexts[1].messages[0].text, "| table | row |");
    EXPECT_EQ(back.dismissed, Lines { "Kick:mud" });
}

// The expected text shows encodeLines drops each U+001F and keeps the newline. The embedded
// "CTX|0|0|9" therefore stays part of the message, and "Kick\x1f:mud" comes back as "Kick:mud".
TEST(ChatHistoryLines, AUnitSeparatorInATextCannotSplitItsLineInTheSavedState)
{
    // The saved state joins the lines with U+001F: a text holding one would come back as
    // two lines, the second one lost.
    const Lines lines = encodeLines({ { 1, -1, 1, { { "before\x1f" "CTX|0|0|9\x1f" "after\nnext line", true } } } },
                                    { "Kick\x1f:mud" });
    // Three lines: one CTX, one MSG and one DIS, so no separator started a line of its own.
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find('\x1f'), std::string::npos) << line;
    const Restored back = decodeLines(lines, {});
    ASSERT_EQ(back.contexts.size(), 1u);
    EXPECT_EQ(back.contexts[0].messages[0].text, "beforeCTX|0|0|9after\nnext line");
    EXPECT_EQ(back.dismissed, Lines { "Kick:mud" });
}

// leadingInt skips leading spaces and takes an optional sign only when a digit follows it directly
// ("- 4" gives 0). It stops at the first non-digit, gives 0 without digits, and clamps beyond int
// range to INT_MAX or INT_MIN. The CTX case " 0 |12abc|x9" reads as 0, 12, 0 through it.
TEST(ChatHistoryLines, LeadingInteger)
{
    struct Case
    {
        const char* text;
        int value;
    };
    const Case cases[] = { { "12", 12 },        { "  -3x", -3 },       { "+7", 7 },    { "abc", 0 },
                           { "", 0 },           { "- 4", 0 },          { "0042", 42 }, { "99999999999999", INT_MAX },
                           { "-99999999999999", INT_MIN } };
    for (const Case& c : cases)
        EXPECT_EQ(leadingInt(c.text), c.value) << c.text;
}

// After an answer: the gain-staging note (thresholds, once per kind, languages) and the cut
// of an all-channels answer into channel sections filed under Reader slots.

#include "chat/text/AnswerSections.h"
#include "chat/text/GainStagingNote.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace nemro::chat;

// All steps share one GainNoteFlags, so each expectation depends on the notes already given. Per
// the table, peaks at or below -69 give nothing, peaks above -6 give the hot note, peaks between
// -69 and -18 give the quiet note, and -6 or -18 re-arm both kinds. Reordering rows changes which
// peaks yield a note.
TEST(GainStagingNote, ThresholdsAndOncePerKind)
{
    struct Step
    {
        float peak;
        // An empty string marks a step that must give no note; otherwise the note must begin with
        // this text.
        const char* startsWith;   // empty: no note
    };
    const char* hot = "Gain staging (practice guidance, not a measurement verdict): this capture peaked at ~";
    // The quiet prefix differs from the hot one only by the word "only", so each prefix check
    // tells the two kinds apart.
    const char* quiet = "Gain staging (practice guidance, not a measurement verdict): this capture only peaked at ~";
    const Step steps[] = {
        { -70.0f, "" },   { -69.0f, "" },          // nothing recorded
        { -3.44f, hot },  { -2.0f, "" },           // a second hot capture: no second note
        { -6.0f, "" },                             // the range's edge re-arms both
        { -1.0f, hot },   { -68.9f, quiet },       // hot and quiet each once without a reset
        { -30.0f, "" },   { -18.0f, "" },   { -19.0f, quiet },
    };
    // A single flags object persists across the loop, which makes the second hot capture at -2.0
    // silent until -6.0 re-arms it.
    GainNoteFlags flags;
    for (const Step& s : steps)
    {
        const std::string note = gainStagingNote(s.peak, "English", false, flags);
        // Wrapping in std::string lets an empty C string be tested with empty() rather than by
        // pointer.
        if (std::string(s.startsWith).empty())
            EXPECT_EQ(note, "") << s.peak;
        else
            EXPECT_EQ(note.rfind(s.startsWith, 0), 0u) << s.peak << ": " << note;
    }
    // A new flags object lets the hot note fire again and shows the peak printed to one decimal:
    // -3.44 becomes "-3.4 dBFS", followed by the per-channel target wording.
    GainNoteFlags fresh;
    EXPECT_NE(gainStagingNote(-3.44f, "English", false, fresh).find("peaked at ~-3.4 dBFS. It is common practice to "
                                                                    "keep every channel under"),
              std::string::npos);
}

TEST(GainStagingNote, LanguageAndTarget)
{
    struct Case
    {
        const char* language;
        bool mastering;
        const char* holds;
    };
    // Both "Espanol" and "Spanish" select Spanish, while lowercase "espanol" falls back to
    // English, so language names must match exactly. mastering chooses the master-bus target over
    // the every-channel one.
    const Case cases[] = {
        { "Espanol", true, "Lo habitual es mantener el bus master por debajo" },
        { "Spanish", false, "mantener cada canal por debajo" },
        { "German", true, "Üblich ist es, den Master-Bus unter" },
        { "Nederlands", false, "Gebruikelijk is om elk kanaal onder" },
        { "espanol", true, "It is common practice to keep the master bus under" },   // exact names only
    };
    for (const Case& c : cases)
    {
        // Fresh flags per case, because a shared object would let the -2.0 hot note appear only
        // for the first language.
        GainNoteFlags flags;
        EXPECT_NE(gainStagingNote(-2.0f, c.language, c.mastering, flags).find(c.holds), std::string::npos)
            << c.language;
    }
    GainNoteFlags flags;
    // A -40 peak in German gives the quiet note, with the value printed to one decimal as "-40.0".
    EXPECT_EQ(gainStagingNote(-40.0f, "Deutsch", true, flags).rfind("Gain-Staging: Diese Aufnahme hat nur bei ~-40.0 dBFS", 0), 0u);
}

TEST(AnswerSections, HeadersByFullOrShortNameInAnyCase)
{
    // Per these cases, a multi-word name loses its first word, while a single word, even with a
    // trailing space, and "-1" stay whole.
    EXPECT_EQ(channelShortName("01 Kick"), "Kick");
    EXPECT_EQ(channelShortName("3-2 Pad Low"), "Pad Low");
    EXPECT_EQ(channelShortName("Lead Vox"), "Vox");
    EXPECT_EQ(channelShortName("Bass"), "Bass");
    EXPECT_EQ(channelShortName("Bass "), "Bass ");
    EXPECT_EQ(channelShortName("-1"), "-1");

    // Slots are indexed by position, and most are empty; a section's index is the slot whose label
    // matched, not the channel's list position.
    std::vector<std::optional<std::string>> labels(32);
    labels[2] = "Bass";
    labels[5] = "01 Kick";
    labels[7] = "Ch 8";
    // The header forms cover the short name with a colon, the full name in uppercase with padding,
    // the lowercase short name, and the full name with a colon.
    for (const char* header : { "Kick:", "  01 KICK  ", "kick", "01 Kick:" })
    {
        // Text before the first header is dropped and the body is trimmed, so "  Too much sub."
        // comes back without its indent.
        const std::string answer = std::string("Intro line is dropped.\n") + header + "\n  Too much sub.\nBass:\nFine.\n";
        const auto sections = cutChannelSections(answer, { "01 Kick", "Bass" }, labels);
        ASSERT_EQ(sections.size(), 2u) << header;
        EXPECT_EQ(sections[0].channelName, "01 Kick");
        EXPECT_EQ(sections[0].text, "Too much sub.");
        // 5 because labels[5] holds "01 Kick"; the "Ch 8" label in slot 7 is not taken.
        EXPECT_EQ(sections[0].index, 5);
        EXPECT_EQ(sections[1].channelName, "Bass");
        EXPECT_EQ(sections[1].index, 2);
    }
}

TEST(AnswerSections, SlotsTakenOnceEmptyBodiesAndNoHeaders)
{
    std::vector<std::optional<std::string>> labels(32);
    labels[3] = "Pad";
    labels[9] = "Ch 10";
    // Two sections of one name: the matching slot, then the first free one, then none.
    const auto sections = cutChannelSections("Pad\nA\nPad\nB\nPad\nC\nSynth\n\n  \n", { "Pad", "Synth" }, labels);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].index, 3);
    EXPECT_EQ(sections[1].index, 9);
    // The third "Pad" finds no labelled slot left, so its index is -1, yet the section is still
    // returned with its text.
    EXPECT_EQ(sections[2].index, -1);
    EXPECT_EQ(sections[2].text, "C");

    // An answer of only blank lines gives no sections.
    EXPECT_TRUE(cutChannelSections("\n  \n\n", { "Pad" }, labels).empty());
    // A line that merely mentions a channel inside a sentence ("Pads are nice.") is not a header.
    EXPECT_TRUE(cutChannelSections("Nothing names a channel.\nPads are nice.", { "Pad" }, labels).empty());
    // A Reader without a name is matched under its label.
    const auto unnamed = cutChannelSections("ch 10:\nwide\n", { "Ch 10" }, labels);
    ASSERT_EQ(unnamed.size(), 1u);
    // The lowercase "ch 10:" header matches the label "Ch 10" in slot 9.
    EXPECT_EQ(unnamed[0].index, 9);
}

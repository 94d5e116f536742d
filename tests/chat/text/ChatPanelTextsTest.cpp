// The chat panel's texts without a window: context names, chip labels, input hints and mode
// notices per context, the confirmations of proficiency and language, the reference
// question, the own-key check; and the pane's layout.

#include "chat/text/ChatContexts.h"
#include "chat/text/ChatPaneLayout.h"
#include "chat/text/ChatPanelTexts.h"

#include <gtest/gtest.h>

#include <string>

using namespace nemro::chat;

// Contexts 0 to 5 each have a wire name, an input hint and possibly a notice. 6 and -1 fall back
// to an empty wire name, the general hint and no notice. Only context 0's hint holds the stem name
// passed in.
TEST(ChatContexts, NamesHintsAndNoticesPerContext)
{
    struct Case
    {
        int context;
        const char* wire;
        const char* hint;
        // Null means modeNotice must return null for that context.
        const char* noticeKey;   // null: no notice
    };
    const Case cases[] = {
        { 0, "stem", "Ask about Kick In...", "mode_stem" },
        { 1, "full_mix", "Ask about the full mix...", "mode_full_mix" },
        { 2, "mastering", "Ask about mastering...", "mode_mastering" },
        { 3, "spectrum", "Ask about frequency masking...", nullptr },
        { 4, "stereo_phase", "Ask about stereo & phase...", nullptr },
        { 5, "stems_overview", "Ask about any of your stems...", "mode_stems_overview" },
        { 6, "", "Ask NEMRO anything about your mix...", nullptr },
        { -1, "", "Ask NEMRO anything about your mix...", nullptr },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(contextWireName(c.context), c.wire) << c.context;
        EXPECT_EQ(inputHint(c.context, "Kick In"), c.hint) << c.context;
        const ModeNotice* notice = modeNotice(c.context);
        // Presence is compared first, and the guard below keeps a null notice from being read when
        // that check has already failed.
        EXPECT_EQ(notice == nullptr, c.noticeKey == nullptr) << c.context;
        if (notice != nullptr && c.noticeKey != nullptr)
        {
            EXPECT_STREQ(notice->key, c.noticeKey);
        }
    }
    EXPECT_STREQ(modeNotice(1)->title, "Full Mix mode.");
    EXPECT_STREQ(modeNotice(2)->body, "Click Analyze, then play your track from start to finish. Press Stop when the "
                                      "track ends and NEMRO analyzes immediately.");

    // A non-empty name is used as it is. An empty one gives "Ch " and the index plus one, so 3
    // gives "Ch 4" and -1 gives "Ch 0".
    EXPECT_EQ(chipLabel("Kick In", 3), "Kick In");
    EXPECT_EQ(chipLabel("", 3), "Ch 4");
    EXPECT_EQ(chipLabel("", -1), "Ch 0");

    // True exactly for 0, 1, 2 and 5, the same contexts that have a mode notice.
    for (int context = -1; context <= 6; ++context)
        EXPECT_EQ(hasVisualPicture(context), context == 0 || context == 1 || context == 2 || context == 5) << context;
}

// The proficiency name goes into the sentence verbatim. Languages match only by their exact native
// or English name: "Espanol" without the accent is Spanish, while "Español", lower-case "german"
// and the empty string all get the English confirmation.
TEST(ChatPanelTexts, ConfirmationsOfProficiencyAndLanguage)
{
    EXPECT_EQ(proficiencyMessage("Expert"), "Proficiency set to Expert. I will adapt my language accordingly.");

    const std::string german =
        u8"Sprache auf Deutsch gesetzt. Ich werde alle Antworten auf Deutsch geben (technische Begriffe und Messwerte "
        u8"bleiben auf Englisch).\n\nHinweis: KI-Modelle sind auf Englisch am stärksten. Antworten auf Deutsch können "
        u8"gelegentlich etwas ungenauer ausfallen. Nutzung nach eigenem Ermessen; du kannst jederzeit zurückwechseln.";
    const std::string spanish =
        u8"Idioma configurado a Español. Responderé en español (los términos técnicos y las mediciones permanecen en "
        u8"inglés).\n\nNota: los modelos de IA rinden mejor en inglés. Las respuestas en español pueden ser algo menos "
        u8"precisas. Úsalo a tu criterio; puedes volver a cambiar cuando quieras.";
    const std::string dutch =
        "Taal ingesteld op Nederlands. Ik zal alle antwoorden in het Nederlands geven (technische termen en metingen "
        "blijven Engels).\n\nLet op: AI-modellen presteren het best in het Engels. Antwoorden in het Nederlands kunnen "
        "soms iets minder nauwkeurig zijn. Gebruik naar eigen inzicht; je kunt altijd terugwisselen.";
    const std::string english = "Language set to English. All responses will be in English.";

    struct Case
    {
        std::string language;
        // Refers to one of the strings above, which outlive the array.
        const std::string& message;
    };
    const Case cases[] = { { "Deutsch", german },   { "German", german },      { "Espanol", spanish },
                           { "Spanish", spanish },  { "Nederlands", dutch },   { "Dutch", dutch },
                           { "English", english },  { u8"Español", english }, { "german", english },
                           { "", english } };
    for (const Case& c : cases)
        EXPECT_EQ(languageConfirmation(c.language), c.message) << c.language;
}

// The index shown is the given one plus one, with no clamping: -5 shows as "Reference -4".
// rfind(..., 0) == 0 checks only the prefix of that message.
TEST(ChatPanelTexts, ReferenceQuestionAndHint)
{
    EXPECT_EQ(referenceLoadedMessage(0, "Track A"),
              "Reference 1 loaded - Track A.\n\nWhat do you like about this track? A quick note helps me give targeted "
              "advice.\n(e.g. 'the wide stereo image', 'punchy kick', 'warm low end')\n\nType a note and press Send, or "
              "click Analyze to skip.");
    EXPECT_EQ(referenceNoteHint(0), "What do you like about Ref 1?");
    EXPECT_EQ(referenceLoadedMessage(-5, "x").rfind("Reference -4 loaded - x.", 0), 0u);
}

// An empty result accepts the key. Any refusal is a non-empty text: for an empty key, a space,
// CR/LF, DEL, a tab or a non-ASCII letter.
TEST(ChatPanelTexts, AKeyIsOneWordOfPrintableCharacters)
{
    EXPECT_EQ(apiKeyProblem("sk-proj-AbC_123-xyz"), "");
    EXPECT_EQ(apiKeyProblem("my-service-token"), "");
    for (const char* bad : { "", "sk-abc def", "sk-abc\r\nX-Evil: 1", "sk-\x7f", "sk-\tx", u8"sk-clé" })
    {
        const std::string problem = apiKeyProblem(bad);
        EXPECT_FALSE(problem.empty()) << bad;
        // An empty text is found at position 0 of any string, so the no-echo check runs only on
        // texts longer than three bytes.
        if (std::string(bad).size() > 3)
        {
            EXPECT_EQ(problem.find(bad), std::string::npos) << "the refusal repeats the text";
        }
    }
}

// Worked numbers for 400x600. Analyze sits 6 from the right edge: 400-6-80=314, and the dot sits 8
// left of it: 314-8-10=296, centred in the 4..30 header at y 12. Send is 400-6-52=342 at y
// 600-6-32=562, and input fills 6..338. The rating row sits 7 above at 531, with No at 350, Yes at
// 302 and the label over 6..294. The content ends at 530.
TEST(ChatPaneLayout, TheWorkedExampleAndTheRowsBelowTheContent)
{
    const ChatPaneLayout rated = layoutChatPane(400, 600, false, true);
    EXPECT_EQ(rated.analyze, (PaneBox { 314, 4, 80, 26 }));
    EXPECT_EQ(rated.textMode, (PaneBox { 6, 4, 58, 26 }));
    EXPECT_EQ(rated.visualMode, (PaneBox { 68, 4, 64, 26 }));
    EXPECT_EQ(rated.statusDot, (PaneBox { 296, 12, 10, 10 }));
    EXPECT_EQ(rated.send, (PaneBox { 342, 562, 52, 32 }));
    EXPECT_EQ(rated.input, (PaneBox { 6, 562, 332, 32 }));
    EXPECT_EQ(rated.ratingNo, (PaneBox { 350, 531, 44, 24 }));
    EXPECT_EQ(rated.ratingYes, (PaneBox { 302, 531, 44, 24 }));
    EXPECT_EQ(rated.ratingLabel, (PaneBox { 6, 531, 288, 24 }));
    EXPECT_EQ(rated.content, (PaneBox { 2, 34, 396, 496 }));

    // Without the rating row the content reaches down to 44 above the bottom, with it to 70.
    EXPECT_EQ(layoutChatPane(400, 600, false, false).content, (PaneBox { 2, 34, 396, 522 }));

    // The key row sits on the input row, the rating row above it.
    const ChatPaneLayout keyed = layoutChatPane(400, 600, true, true);
    // The key row ends at 552, 10 above the input. The rating row moves to 528-5-24=499, and the
    // content again ends one pixel above it, at 498.
    EXPECT_EQ(keyed.keyField, (PaneBox { 6, 528, 308, 24 }));
    EXPECT_EQ(keyed.keySave, (PaneBox { 318, 528, 76, 24 }));
    EXPECT_EQ(keyed.ratingNo.y, 499);
    EXPECT_EQ(keyed.content, (PaneBox { 2, 34, 396, 464 }));
    EXPECT_EQ(keyed.input, rated.input);

    // The settings notice across the pane under the header; the content starts below it. It gets
    // no more than the rows below leave.
    const ChatPaneLayout noticed = layoutChatPane(400, 600, true, true, 58);
    EXPECT_EQ(noticed.notice, (PaneBox { 0, 34, 400, 58 }));
    EXPECT_EQ(noticed.content, (PaneBox { 2, 92, 396, 406 }));
    EXPECT_EQ(noticed.input, rated.input);
    EXPECT_EQ(noticed.keyField, keyed.keyField);
    EXPECT_EQ(noticed.ratingNo, keyed.ratingNo);
    // A zero notice height gives an empty box.
    EXPECT_EQ(layoutChatPane(400, 600, false, false, 0).notice, PaneBox {});
    // At height 120 the input lands at 82 and the rating row at 51, so the content must end at 50.
    // That leaves the notice 50-34=16 and the content 0.
    const ChatPaneLayout cramped = layoutChatPane(400, 120, false, true, 58);
    EXPECT_EQ(cramped.notice, (PaneBox { 0, 34, 400, 16 }));
    EXPECT_EQ(cramped.content, (PaneBox { 2, 50, 396, 0 }));
}

// Sweeps sizes from -2 to 140 in steps of 3 with all eight combinations of the key row (bit 0),
// the rating row (bit 1) and a 58-high notice (bit 2). No box may get a negative width or height.
TEST(ChatPaneLayout, NoSizeIsNegativeHoweverSmallThePane)
{
    for (int width = -2; width <= 140; width += 3)
        for (int height = -2; height <= 140; height += 3)
            for (int rows = 0; rows < 8; ++rows)
            {
                const ChatPaneLayout l = layoutChatPane(width, height, (rows & 1) != 0, (rows & 2) != 0, (rows & 4) != 0 ? 58 : 0);
                for (const PaneBox& box : { l.analyze, l.textMode, l.visualMode, l.send, l.input, l.keyField, l.keySave,
                                            l.ratingNo, l.ratingYes, l.ratingLabel, l.notice, l.content })
                {
                    ASSERT_GE(box.width, 0) << width << "x" << height;
                    ASSERT_GE(box.height, 0) << width << "x" << height;
                }
                // Up to width 12 the header buttons and send all collapse to zero width.
                if (width <= 12)
                {
                    EXPECT_EQ(l.analyze.width + l.textMode.width + l.visualMode.width + l.send.width, 0);
                }
                if (height <= 8)
                {
                    EXPECT_EQ(l.analyze.height, 0);
                }
            }
}

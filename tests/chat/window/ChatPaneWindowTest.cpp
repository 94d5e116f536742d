// The plug-in's window with the chat pane on a private X server, once per colour scheme and
// once with a mode notice over it: the screen shows what the window paints. The screenshots
// are kept in the test's temporary folder (their paths are printed) for a look.

#include "tests/XvfbDisplay.h"
#include "tests/chat/window/WindowShots.h"

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/chat/SampleTranscript.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

void putHistory(NemroAudioProcessor& processor)
{
    juce::StringArray lines { "CTX|5|-1|2" };
    for (const auto& [text, isUser] : nemro::test::sampleExchange())
        lines.add((isUser ? "MSG|U|" : "MSG|A|") + text);
    const juce::ScopedLock lock(processor.genreLock);
    processor.chatHistory = lines;
}
} // namespace

TEST(ChatPaneWindow, EachSchemeAndANoticeOnScreenAsPainted)
{
    // No session bus here: the key store finds no keyring (and GLib starts no bus of its own).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 800);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::reader::test::ScopedSegmentName segment;
    NemroAudioProcessor processor(segment.get());
    nemro::chat::test::markOnboarded();   // no consent or welcome card over the pane

    const char* const names[] = { "dark", "high-contrast", "light", "color-blind" };
    for (int scheme = 0; scheme < 4; ++scheme)
    {
        {
            NemroPrefs prefs;
            prefs->setValue("colour_scheme", scheme);
        }
        putHistory(processor);
        auto editor = std::make_unique<NemroPluginEditor>(processor);
        editor->setTopLeftPosition(40, 30);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // The key store's answer (no key in the keyring: the key field shows).
        ASSERT_TRUE(nemro::chat::test::editorSettled(*editor)) << names[scheme];
        EXPECT_TRUE(editor->chat.apiKeyField.isShowing()) << names[scheme];
        EXPECT_TRUE(editor->chat.transcriptViewport.isShowing());
        EXPECT_EQ(editor->chat.transcript.getNumMessages(), 2);
        EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, juce::String("chat-window-") + names[scheme])) << names[scheme];

        if (scheme == 0)
        {
            editor->chat.setContext(ChatComponent::Mastering, -1);
            ASSERT_TRUE(editor->chat.noticeOverlay.isShowing());
            EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "chat-window-notice"));
        }
        editor->removeFromDesktop();
        editor.reset();
    }
    NemroCol::writePalette(0);
    NemroCol::currentScheme = 0;
}

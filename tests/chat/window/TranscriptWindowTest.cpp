// The transcript in a real window on a private X server, scrolled to its end: the screen
// shows what the component paints. The screenshot is kept in the test's temporary folder.

#include "tests/XvfbDisplay.h"
#include "tests/chat/window/WindowShots.h"

#include "chat/ChatHistoryComponent.h"
#include "editor/NemroLookAndFeel.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/SampleTranscript.h"

#include <gtest/gtest.h>

TEST(TranscriptWindow, ScrolledToTheEndTheScreenShowsWhatIsPainted)
{
    nemro::test::XvfbDisplay display(800, 600);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;

    NemroLookAndFeel lookAndFeel;
    ChatHistoryComponent transcript;
    juce::Viewport viewport;
    viewport.setLookAndFeel(&lookAndFeel);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(4);
    viewport.setViewedComponent(&transcript, false);
    viewport.setBounds(40, 30, 440, 420);
    transcript.setBounds(0, 0, 440, 10);
    for (int i = 0; i < 4; ++i)
        for (const auto& [text, isUser] : nemro::test::sampleExchange())
            transcript.addMessage(text, isUser);
    ASSERT_GT(transcript.getHeight(), 3 * viewport.getHeight());

    viewport.addToDesktop(0);
    viewport.setVisible(true);
    viewport.setViewPosition(0, transcript.getHeight() - viewport.getHeight());
    ASSERT_EQ(viewport.getViewPositionY(), transcript.getHeight() - viewport.getHeight());

    // The server maps and paints asynchronously: wait until its screen shows what the window paints.
    const juce::Rectangle<int> area = viewport.getScreenBounds();
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, viewport, "transcript-window"));
    const auto shot = display.screenshot();
    ASSERT_EQ(shot.width, 800);
    const juce::Image onScreen = nemro::test::imageOf(shot, area);

    // The end of the transcript is in view: the last answer's bubble and then the margin.
    const int lastTop = transcript.getMessageTop(transcript.getNumMessages() - 1) - viewport.getViewPositionY();
    EXPECT_GT(lastTop, 0);
    EXPECT_EQ(onScreen.getPixelAt(200, juce::jmin(lastTop + 5, onScreen.getHeight() - 1)), NemroCol::bgCard);
    EXPECT_GT(nemro::test::pixelsNear(onScreen, onScreen.getBounds(), NemroCol::textHi, 40), 200);
    viewport.removeFromDesktop();
    viewport.setLookAndFeel(nullptr);
}

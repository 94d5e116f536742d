// The channel chip's highlight says which channel the chat is about, in the main window as a
// host builds it, on a private X server, clicked as a user clicks: a chip picked, then the
// analysis window opened and closed (by the Spectrum button or its own close button), or
// another tab and back. Each of those leaves the chat in a context with no channel, so no
// chip may stay highlighted, at once and after the refresh.

#include "tests/XvfbDisplay.h"

#include "editor/PluginEditor.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/ScreenViews.h"
#include "tests/editor/window/PeerClicks.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using nemro::chat::test::pump;
using nemro::chat::test::pumpUntil;
using nemro::editor_test::clickThroughPeer;

TEST(ChipHighlight, FollowsTheChatContextThroughTheAnalysisWindowAndTheTabs)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 1100);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::editor_test::settleReturningUser();
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());

    std::unique_ptr<juce::AudioProcessorEditor> hosted(host.p().createEditor());
    auto& editor = dynamic_cast<NemroPluginEditor&>(*hosted);
    editor.setTopLeftPosition(0, 0);
    editor.addToDesktop(0);
    editor.setVisible(true);
    // The Readers play for the whole test, as Reader processes do.
    const nemro::editor_test::PlayingReaders readers([&host] { nemro::editor_test::writeReaders(host); });
    editor.timerCallback();
    ASSERT_TRUE(editor.channelChips[0]->isShowing());

    const auto highlighted = [&editor] {
        std::vector<int> on;
        for (int i = 0; i < 32; ++i)
            if (editor.channelChips[static_cast<std::size_t>(i)]->selected)
                on.push_back(i);
        return on;
    };
    const auto clickTab = [&editor](int tab) { clickThroughPeer(editor, editor.tabBounds[tab].getCentre()); };

    const struct
    {
        const char* road;
        std::function<void()> take;
    } roads[] = {
        { "analysis window opened and closed",
          [&] {
              clickThroughPeer(editor, editor.spectrumButton);
              ASSERT_TRUE(pumpUntil([&] { return editor.analysisWindow != nullptr && editor.analysisWindow->isShowing(); }, 3000));
              EXPECT_EQ(editor.chat.currentContext, ChatComponent::Spectrum);
              EXPECT_TRUE(highlighted().empty()) << "while the analysis window is open";
              clickThroughPeer(editor, editor.spectrumButton);
              EXPECT_FALSE(editor.analysisWindow->isVisible());
          } },
        { "analysis window opened, closed by its own close button",
          [&] {
              clickThroughPeer(editor, editor.spectrumButton);
              ASSERT_TRUE(pumpUntil([&] { return editor.analysisWindow->isShowing(); }, 3000));
              editor.analysisWindow->closeButtonPressed();   // as the window manager's close does
              EXPECT_FALSE(editor.analysisWindow->isVisible());
          } },
        { "Full Mix tab and back to Stems",
          [&] {
              clickTab(1);
              EXPECT_EQ(editor.chat.currentContext, ChatComponent::FullMix);
              clickTab(0);
              EXPECT_EQ(editor.currentTab, 0);
          } },
        { "Mastering tab and back to Stems",
          [&] {
              clickTab(2);
              clickTab(0);
          } },
    };
    for (const auto& road : roads)
    {
        SCOPED_TRACE(road.road);
        editor.timerCallback();
        clickThroughPeer(editor, *editor.channelChips[0]);
        ASSERT_EQ(editor.chat.currentContext, ChatComponent::Stem);
        ASSERT_EQ(editor.chat.currentChip, 0);
        EXPECT_EQ(highlighted(), std::vector<int> { 0 });

        road.take();
        EXPECT_NE(editor.chat.currentContext, ChatComponent::Stem);
        EXPECT_TRUE(highlighted().empty()) << "at once";
        editor.timerCallback();
        EXPECT_TRUE(highlighted().empty()) << "after the refresh";
        pump(100);
    }
}

// The guided tour in a real window on a private X server: the first opening shows it, Next
// and Skip tour answer clicks through the window's peer, and the screen shows each step as
// the tour paints it. The screenshots are kept in the test's temporary folder (their paths are
// printed).

#include "tests/XvfbDisplay.h"

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/chat/window/WindowShots.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/window/PeerClicks.h"

#include <gtest/gtest.h>

#include <cstdlib>

using nemro::chat::test::pumpUntil;
using nemro::editor_test::clickThroughPeer;

TEST(WalkthroughWindow, TheFirstOpeningWalksThroughTheWindowOnScreen)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 800);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    {
        // Agreed to the data use, seen nothing else: a first run.
        NemroPrefs prefs;
        prefs->setValue("training_consent_v4", true);
        prefs->setValue("training_consent_synced_v4", true);
        prefs->removeValue("shown_welcome");
        prefs->removeValue("shown_walkthrough");
        prefs->setValue("colour_scheme", 0);
        prefs.save();
    }
    // Two Readers playing throughout: their chips stay as they are while screens are compared.
    const nemro::editor_test::PlayingReaders readers([&host] {
        host.reader(1, "Kick", { 0.5f, 0.2f, 0.1f, 0.1f, 0.05f, 0.03f, 0.02f }, -12.0f);
        host.reader(6, "Lead Vox", { 0.05f, 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.05f }, -30.0f);
    });

    auto editor = std::make_unique<NemroPluginEditor>(host.p());
    editor->setTopLeftPosition(40, 30);
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto& tour = editor->walkthrough;
    ASSERT_TRUE(nemro::chat::test::paneSettled(editor->chat));
    ASSERT_TRUE(pumpUntil([&] { return tour.isVisible() && editor->channelChips[6]->isVisible() && editor->channelChips[6]->live; },
                          3000));

    const auto nextThroughPeer = [&] {
        clickThroughPeer(*editor, editor->getLocalArea(&tour.nextBtn, tour.nextBtn.getLocalBounds()).getCentre());
    };
    for (int step = 0; step < 12; ++step)
    {
        ASSERT_EQ(tour.stepIndex, step);
        if (WalkthroughOverlay::isAnimatedStep(step))
            tour.stopTimer();   // a still frame, so that screen and painting can be compared
        EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "walkthrough-step-" + juce::String(step + 1)))
            << step;
        if (step == 3)
        {
            // The highlight frames the two live channels' chips.
            const auto chips = tour.targetBounds(3);
            EXPECT_TRUE(chips.contains(editor->getLocalArea(editor->channelChips[1].get(), editor->channelChips[1]->getLocalBounds())));
            EXPECT_TRUE(chips.contains(editor->getLocalArea(editor->channelChips[6].get(), editor->channelChips[6]->getLocalBounds())));
        }
        if (step < 11)
            nextThroughPeer();
    }
    EXPECT_EQ(tour.nextBtn.getButtonText(), "Done");
    // A click outside the card reaches nothing under the overlay.
    const int tabBefore = editor->currentTab;
    clickThroughPeer(*editor, editor->tabBounds[2].getCentre());
    EXPECT_EQ(editor->currentTab, tabBefore);
    nextThroughPeer();
    EXPECT_FALSE(tour.isVisible());
    {
        NemroPrefs prefs;
        EXPECT_TRUE(prefs->getBoolValue("shown_walkthrough", false));
        EXPECT_TRUE(prefs->getBoolValue("shown_welcome", false));
    }
}

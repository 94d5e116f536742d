// The onboarding in the plug-in's window on a private X server, against the advice-service
// stand-in, for a user who took the tour already: consent stored as missing, false and true
// (not yet confirmed), clicked through with mouse events delivered to the window's peer. The screenshots are kept in the test's
// temporary folder (their paths are printed) for a look.

#include "tests/XvfbDisplay.h"

#include "editor/PluginEditor.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/CaptureSupport.h"
#include "tests/chat/window/WindowShots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace nemro::chat::test;

namespace
{
// The consent record, byte for byte.
const std::string kConsentRecord = R"({"type":"consent","version":"v4"})";
} // namespace

namespace
{
// A left click at `at` (window coordinates), pressed and released through the window's peer
// as the windowing system would deliver it.
void clickAt(juce::Component& window, juce::Point<int> at)
{
    juce::ComponentPeer* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    const juce::Point<float> position = at.toFloat();
    const auto time = juce::Time::currentTimeMillis();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position,
                           juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 20);
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 60);
    pump(50);
}

// The centre of `child` in the coordinates of `window`.
juce::Point<int> centreIn(juce::Component& window, juce::Component& child)
{
    return window.getLocalPoint(&child, child.getLocalBounds().getCentre());
}

bool storedTrue(const char* key)
{
    NemroPrefs prefs;
    return prefs->getBoolValue(key, false);
}
} // namespace

TEST(OnboardingWindow, ConsentMissingFalseAndTrueThenTheWelcomeCardInARealWindow)
{
    // No session bus here: the key store finds no keyring (and GLib starts no bus of its own).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 820);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    StandIn standIn;
    ASSERT_TRUE(standIn.running.started);
    nemro::reader::test::ScopedSegmentName segment;
    NemroAudioProcessor processor(segment.get());

    struct Case
    {
        const char* name;
        std::optional<bool> consent;
    };
    const Case cases[] = { { "missing", std::nullopt }, { "false", false }, { "true", true } };
    std::size_t records = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChatComponent::onboardingSession() = {};   // a new process
        {
            NemroPrefs prefs;
            for (const char* key : { "training_consent_v4", "training_consent_synced_v4", "shown_welcome", "shown_walkthrough" })
                prefs->removeValue(key);
            if (c.consent)
                prefs->setValue("training_consent_v4", *c.consent);
            // The tour was taken before: on a first run it takes the welcome card's place.
            prefs->setValue("shown_walkthrough", true);
            prefs.save();
        }
        auto editor = std::make_unique<NemroPluginEditor>(processor);
        editor->setSize(NemroPluginEditor::kDefaultWidth, NemroPluginEditor::kDefaultHeight);
        editor->setTopLeftPosition(40, 30);
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_TRUE(editorSettled(*editor));
        ChatComponent& pane = editor->chat;

        if (c.consent != true)
        {
            ChatComponent::ConsentOverlay& consent = pane.consentOverlay;
            ASSERT_TRUE(consent.isShowing());
            EXPECT_EQ(consent.getParentComponent(), editor.get());
            EXPECT_EQ(consent.getBounds(), editor->getLocalBounds());
            EXPECT_FALSE(pane.welcomeOverlay.isVisible());
            EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, juce::String("onboarding-consent-") + c.name));

            // Neither the dimmed surround nor the pane under it lets the user out.
            clickAt(*editor, { 8, 8 });
            clickAt(*editor, centreIn(*editor, pane.analyzeButton));
            EXPECT_TRUE(consent.isShowing());
            EXPECT_FALSE(pane.armed || pane.requestInFlight);
            EXPECT_EQ(standIn.receivedAt("/rate").size(), records) << "nothing before the user agrees";

            clickAt(*editor, centreIn(*editor, consent.agreeButton));
            EXPECT_FALSE(consent.isVisible());
            EXPECT_TRUE(storedTrue("training_consent_v4"));
        }
        else
        {
            EXPECT_FALSE(pane.consentOverlay.isVisible());
        }

        // Consent given, not yet confirmed: the record reaches the stand-in once, which confirms it.
        const auto posts = standIn.settledAt("/rate", ++records);
        ASSERT_EQ(posts.size(), records);
        EXPECT_EQ(posts.back()["body"], kConsentRecord);
        EXPECT_TRUE(pumpUntil([] { return storedTrue("training_consent_synced_v4"); }, 5000));

        ChatComponent::WelcomeOverlay& welcome = pane.welcomeOverlay;
        ASSERT_TRUE(welcome.isShowing());
        EXPECT_EQ(welcome.getParentComponent(), editor.get());
        EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, juce::String("onboarding-welcome-") + c.name));
        const juce::Rectangle<int> card = welcome.card();
        clickAt(*editor, card.getCentre());   // on the card itself: nothing
        clickAt(*editor, card.getTopLeft());
        EXPECT_TRUE(welcome.isShowing());
        EXPECT_FALSE(storedTrue("shown_welcome"));

        if (c.consent == false)
        {
            clickAt(*editor, centreIn(*editor, welcome.dontShowAgainToggle));
            EXPECT_TRUE(welcome.dontShowAgainToggle.getToggleState());
            clickAt(*editor, centreIn(*editor, welcome.startButton));
        }
        else
        {
            clickAt(*editor, { card.getX() + 250, card.getBottom() + 20 });   // below the card: finished too
            EXPECT_FALSE(editor->walkthrough.isVisible());
        }
        EXPECT_FALSE(welcome.isVisible());
        EXPECT_TRUE(storedTrue("shown_welcome"));
        EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, juce::String("onboarding-done-") + c.name));

        // Another window in this process: no card, no record, once the onboarding step its
        // pane posts when it is built has run.
        editor->removeFromDesktop();
        editor.reset();
        NemroPluginEditor again(processor);
        ASSERT_TRUE(pumpPosted());
        EXPECT_FALSE(again.chat.consentOverlay.isVisible() || again.chat.welcomeOverlay.isVisible());
        EXPECT_EQ(standIn.settledAt("/rate", records + 1, 300).size(), records);
    }
}

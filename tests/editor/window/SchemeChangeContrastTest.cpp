// A colour scheme chosen in the settings while the main window (built as a host builds it), its
// settings popdown and the analysis window are open on a private X server: right after the
// choice, before any timer ticks or anything else happens, every text, value, label and mark
// of the three reads at least 3:1 in the new scheme (tests/editor/ScreenElements.h), and each
// shows then what it shows once every timer has ticked, so nothing keeps the previous
// scheme's colour until some later event. Between the changes the user works on (the analysis
// window and the settings closed and opened), so each change starts from what the scheme
// before it painted.
// The screen after each change is kept in the test's temporary folder (its path is printed).

#include "tests/XvfbDisplay.h"

#include "chat/text/ChatContexts.h"
#include "editor/AnalysisWindow.h"
#include "editor/NemroCol.h"
#include "editor/PluginEditor.h"
#include "processor/Preferences.h"
#include "tests/LoopbackPort.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/chat/window/WindowShots.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/ScreenElements.h"
#include "tests/editor/window/PeerClicks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

using nemro::chat::test::pump;
using nemro::chat::test::pumpUntil;
using nemro::editor_test::clickThroughPeer;
using nemro::editor_test::Element;

TEST(SchemeChangeContrast, EveryElementFollowsASchemeChosenWithTheWindowsOpen)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 1100);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::chat::test::markOnboarded();   // a returning user: no onboarding card over the window
    {
        NemroPrefs prefs;
        // ... who has seen the modes' notices ("Don't show again"): no card over the window when
        // the chat changes its context.
        for (int context = 0; context < 8; ++context)
            if (const auto* notice = nemro::chat::modeNotice(context))
                prefs->setValue(juce::String("notice_off_") + notice->key, true);
        prefs->setValue("colour_scheme", static_cast<int>(NemroColourScheme::Dark));
        // The pane asks the service for its status: a port nothing listens on.
        prefs->setValue(NemroPrefs::serviceAddressKey,
                        "http://127.0.0.1:" + juce::String(nemro::test::unusedLoopbackPort()) + "/ai");
    }
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());

    std::unique_ptr<juce::AudioProcessorEditor> hosted(host.p().createEditor());
    auto& editor = dynamic_cast<NemroPluginEditor&>(*hosted);
    editor.setTopLeftPosition(0, 0);
    editor.addToDesktop(0);
    editor.setVisible(true);
    pump(3 * NemroPluginEditor::kRefreshMs);

    // The analysis window through the Spectrum button, below the main window; the settings
    // popdown through the settings button.
    clickThroughPeer(editor, editor.spectrumButton);
    ASSERT_TRUE(pumpUntil([&] { return editor.analysisWindow != nullptr && editor.analysisWindow->isShowing(); }, 3000));
    editor.analysisWindow->setTopLeftPosition(0, 720);
    clickThroughPeer(editor, editor.settingsButton);
    ASSERT_TRUE(editor.settingsPopdown.isShowing());
    pump(300);

    const struct
    {
        NemroColourScheme scheme;
        const char* name;
    } changes[] = { { NemroColourScheme::Light, "light" },
                    { NemroColourScheme::HighContrast, "high-contrast" },
                    { NemroColourScheme::ColorBlind, "color-blind" },
                    { NemroColourScheme::Dark, "dark" } };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        // As the COLOUR MODE menu reports the choice (item id = label index + 1).
        editor.settingsPopdown.menuChosen(0, static_cast<int>(change.scheme) + 1);
        ASSERT_EQ(NemroCol::currentScheme, static_cast<int>(change.scheme));

        // At once: no message loop turn, no timer tick since the choice.
        std::vector<std::pair<juce::String, nemro::editor_test::Reading>> atOnce;
        nemro::editor_test::readEveryElement(editor, *editor.analysisView, [&](const Element& element) {
            const auto reading = nemro::editor_test::readBox(*element.root, element.box);
            atOnce.emplace_back(element.name, reading);
            EXPECT_GE(reading.ratio, 3.0) << "after choosing " << change.name << ": " << element.name << " reads "
                                          << juce::String(reading.ratio, 2) << " (" << reading.body.toDisplayString(false)
                                          << " on " << reading.background.toDisplayString(false) << ")";
        });
        EXPECT_GT(atOnce.size(), 90u);

        // And nothing waited for a later event: once every timer has ticked (the editor's
        // refresh, the views' ticks, the visual view's), each element shows what it showed at once.
        pump(2 * VisualAdvicePanel::kTickMs);
        std::size_t i = 0;
        nemro::editor_test::readEveryElement(editor, *editor.analysisView, [&](const Element& element) {
            const auto settled = nemro::editor_test::readBox(*element.root, element.box);
            if (i < atOnce.size() && atOnce[i].first == element.name)
            {
                const auto& first = atOnce[i].second;
                EXPECT_TRUE(first.body == settled.body && first.background == settled.background)
                    << "after choosing " << change.name << ": " << element.name << " showed "
                    << first.body.toDisplayString(false) << " on " << first.background.toDisplayString(false)
                    << " at once, " << settled.body.toDisplayString(false) << " on "
                    << settled.background.toDisplayString(false) << " later";
            }
            ++i;
        });
        EXPECT_EQ(i, atOnce.size());

        // The screen, once it has caught up, for a look.
        EXPECT_TRUE(nemro::test::screenShowsWindow(display, editor, juce::String("scheme-change-editor-") + change.name));
        const auto shot = display.screenshot();
        const juce::File kept = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                    .getChildFile(juce::String("scheme-change-screen-") + change.name + ".png");
        EXPECT_TRUE(nemro::test::writePng(nemro::test::imageOf(shot, { 0, 0, shot.width, shot.height }), kept));
        std::printf("screenshot: %s\n", kept.getFullPathName().toRawUTF8());

        // Work on in this scheme before the next change: the analysis window closed and opened
        // again (the chat's context and its input hint change each time) and the settings
        // closed and opened again (the key hint).
        clickThroughPeer(editor, editor.spectrumButton);
        clickThroughPeer(editor, editor.spectrumButton);
        ASSERT_TRUE(pumpUntil([&] { return editor.analysisWindow->isShowing(); }, 3000));
        clickThroughPeer(editor, editor.settingsButton);
        clickThroughPeer(editor, editor.settingsButton);
        ASSERT_TRUE(editor.settingsPopdown.isShowing());
        pump(100);
    }
    hosted.reset();
    NemroCol::writePalette(0);
    NemroCol::currentScheme = 0;
}

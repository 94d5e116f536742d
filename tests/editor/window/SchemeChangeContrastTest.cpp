// A colour scheme chosen in the settings while the main window (built as a host builds it), its
// settings popdown and the analysis window are open on a private X server: right after the
// choice, before any timer ticks or anything else happens, every text and mark that the
// windows paint in each of their views reaches its bar in the new scheme (found and read by
// tests/editor/PaintRecorder.h in the states of tests/editor/ScreenViews.h), and each shows
// then what it shows once every timer has ticked, so nothing keeps the previous scheme's colour
// until some later event; and both windows show on the screen what they paint. Between the
// changes the user works on (the analysis window and the settings closed and opened), so each
// change starts from what the scheme before it painted.
// The screen after each change is kept in the test's temporary folder (its path is printed).

#include "tests/XvfbDisplay.h"

#include "editor/AnalysisWindow.h"
#include "editor/NemroCol.h"
#include "editor/PluginEditor.h"
#include "processor/Preferences.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/chat/window/WindowShots.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/ScreenViews.h"
#include "tests/editor/window/PeerClicks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

using nemro::chat::test::pump;
using nemro::chat::test::pumpUntil;
using nemro::editor_test::clickThroughPeer;
using nemro::editor_test::Reading;
using nemro::editor_test::View;

TEST(SchemeChangeContrast, EveryTextAndMarkFollowsASchemeChosenWithTheWindowsOpen)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 1100);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::editor_test::settleReturningUser();
    {
        NemroPrefs prefs;
        prefs->setValue("colour_scheme", static_cast<int>(NemroColourScheme::Dark));
    }
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());

    // The message loop for `ms` while the Readers keep playing (they write on every block).
    const auto playFor = [&host](int ms) {
        const double end = juce::Time::getMillisecondCounterHiRes() + ms;
        do
        {
            nemro::editor_test::writeReaders(host);
            pump(50);
        } while (juce::Time::getMillisecondCounterHiRes() < end);
    };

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
        // Readers playing (their chips follow at the next refresh) and the "Kick" channel chosen.
        playFor(2 * NemroPluginEditor::kRefreshMs);
        editor.channelChipClicked(3);
        playFor(2 * NemroPluginEditor::kRefreshMs);

        // As the COLOUR MODE menu reports the choice (item id = label index + 1).
        editor.settingsPopdown.menuChosen(0, static_cast<int>(change.scheme) + 1);
        ASSERT_EQ(NemroCol::currentScheme, static_cast<int>(change.scheme));

        // At once: no message loop turn, no timer tick since the choice (the Readers written
        // again, as playing Readers keep doing: that is no event of the editor's).
        nemro::editor_test::writeReaders(host);
        std::map<juce::String, std::vector<Reading>> atOnce;
        int read = 0;
        nemro::editor_test::paintEveryView(editor, *editor.analysisView, host, [&](const View& view) {
            auto readings = nemro::editor_test::readView(view, juce::String("after choosing ") + change.name);
            for (const Reading& r : readings)
                read += r.rule == Reading::Rule::read ? 1 : 0;
            atOnce[view.name] = std::move(readings);
        });
        EXPECT_GT(read, 300);

        // And nothing waited for a later event: once every timer has ticked (the editor's
        // refresh, the views' ticks, the visual view's), each view paints what it painted at once.
        playFor(2 * VisualAdvicePanel::kTickMs);
        nemro::editor_test::writeReaders(host);
        nemro::editor_test::paintEveryView(editor, *editor.analysisView, host, [&](const View& view) {
            const auto settled = nemro::editor_test::readPainting(*view.root);
            const auto& first = atOnce[view.name];
            EXPECT_EQ(first.size(), settled.size()) << "after choosing " << change.name << ", " << view.name;
            for (std::size_t i = 0; i < std::min(first.size(), settled.size()); ++i)
                EXPECT_TRUE(first[i].body == settled[i].body && first[i].beneath == settled[i].beneath)
                    << "after choosing " << change.name << ", " << view.name << ": at once " << describe(first[i])
                    << "; later " << describe(settled[i]);
        });

        // Both windows show on the screen what they paint, once they have caught up (the
        // refresh and the views' ticks put back what the processor holds).
        playFor(2 * VisualAdvicePanel::kTickMs);
        EXPECT_TRUE(nemro::test::screenShowsWindow(display, editor, juce::String("scheme-change-editor-") + change.name));
        EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor.analysisView,
                                                   juce::String("scheme-change-analysis-") + change.name));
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

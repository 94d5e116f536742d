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
#include "tests/chat/ChatPaneSupport.h"
#include "tests/chat/window/WindowShots.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/ScreenViews.h"
#include "tests/editor/window/PeerClicks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

using nemro::chat::test::pump;
using nemro::chat::test::pumpUntil;
using nemro::editor_test::clickThroughPeer;
using nemro::editor_test::Reading;
using nemro::editor_test::View;

namespace
{
/** Every timer that paints in the two windows, and how often each has ticked: the editor's
    refresh (250 ms), the spectrum and phase views' (66 ms, 50 ms), and the visual view's
    (700 ms), counted through its tick hook while this lives. The pane's activity tick (30 ms)
    runs only while a capture or an answer is under way and stops at its first idle tick; the
    tour's animation runs only while the tour shows. The processor's spectral clock paints
    nothing: the views' ticks gather what it pumped. */
class TimerTicks
{
public:
    explicit TimerTicks(NemroPluginEditor& e) : editor(e), panel(&e.chat.visualPanel), tick(e.chat.visualPanel.onTick)
    {
        panel->onTick = [this] {
            ++visual;
            if (tick)
                tick();
        };
    }

    ~TimerTicks()
    {
        if (panel != nullptr)
            panel->onTick = tick;
    }

    struct Counts
    {
        int refresh;
        std::uint32_t spectrum, phase;
        int visual;
    };

    Counts now() const
    {
        return { editor.processor.uiTickCount, editor.spectrumPopdown.ticks, editor.phasePopdown.ticks, visual };
    }

    /** Runs the message loop until every timer has ticked since `since` (and the pane's and the
        tour's are idle), or until the limit `ms` (scaled); names those that have not. */
    ::testing::AssertionResult waitForEveryTick(const Counts& since, int ms) const
    {
        const auto missing = [&] {
            const Counts c = now();
            juce::StringArray names;
            if (c.refresh == since.refresh)
                names.add("the editor's refresh");
            if (c.spectrum == since.spectrum)
                names.add("the spectrum view's tick");
            if (c.phase == since.phase)
                names.add("the phase view's tick");
            if (c.visual == since.visual)
                names.add("the visual view's tick");
            if (editor.chat.isTimerRunning())
                names.add("the pane's activity tick (still running)");
            if (editor.walkthrough.isTimerRunning())
                names.add("the tour's animation (still running)");
            return names;
        };
        if (pumpUntil([&] { return missing().isEmpty(); }, ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no tick yet of " << missing().joinIntoString(", ");
    }

private:
    NemroPluginEditor& editor;
    juce::Component::SafePointer<VisualAdvicePanel> panel;
    std::function<void()> tick;
    int visual = 0;
};
} // namespace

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
    // The Readers play for the whole test (they write on every block), however long a paint takes.
    const nemro::editor_test::PlayingReaders readers([&host] { nemro::editor_test::writeReaders(host); });

    std::unique_ptr<juce::AudioProcessorEditor> hosted(host.p().createEditor());
    auto& editor = dynamic_cast<NemroPluginEditor&>(*hosted);
    editor.setTopLeftPosition(0, 0);
    editor.addToDesktop(0);
    editor.setVisible(true);
    ASSERT_TRUE(nemro::chat::test::paneSettled(editor.chat));
    pump(3 * NemroPluginEditor::kRefreshMs);

    // The analysis window through the Spectrum button, below the main window; the settings
    // popdown through the settings button.
    clickThroughPeer(editor, editor.spectrumButton);
    ASSERT_TRUE(pumpUntil([&] { return editor.analysisWindow != nullptr && editor.analysisWindow->isShowing(); }, 3000));
    editor.analysisWindow->setTopLeftPosition(0, 720);
    clickThroughPeer(editor, editor.settingsButton);
    ASSERT_TRUE(editor.settingsPopdown.isShowing());
    pump(300);
    const TimerTicks timers(editor);

    const struct
    {
        NemroColourScheme scheme;
        const char* name;
    } changes[] = { { NemroColourScheme::Light, "light" },
                    { NemroColourScheme::HighContrast, "high-contrast" },
                    { NemroColourScheme::ColorBlind, "color-blind" },
                    { NemroColourScheme::Dark, "dark" } };
    // The editor shows what the Readers publish (its refresh has read them) with the "Kick"
    // channel chosen: four live chips, the fifth quiet.
    const auto showsTheReaders = [&editor] {
        const auto& chips = editor.channelChips;
        return chips[0]->live && chips[1]->live && chips[2]->live && chips[3]->live && chips[3]->name == "Kick"
               && chips[3]->selected && chips[4]->quiet && editor.chat.currentChip == 3;
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        // Before the choice the live data has arrived, so what differs after it is the scheme's doing.
        editor.channelChipClicked(3);
        ASSERT_TRUE(pumpUntil(showsTheReaders, 3000));

        // As the COLOUR MODE menu reports the choice (item id = label index + 1).
        editor.settingsPopdown.menuChosen(0, static_cast<int>(change.scheme) + 1);
        ASSERT_EQ(NemroCol::currentScheme, static_cast<int>(change.scheme));

        // At once: no message loop turn, no timer tick since the choice (the Readers go on
        // writing, as playing Readers do: that is no event of the editor's).
        std::map<juce::String, std::vector<Reading>> atOnce;
        int read = 0;
        nemro::editor_test::paintEveryView(editor, *editor.analysisView, host, [&](const View& view) {
            auto readings = nemro::editor_test::readView(view, juce::String("after choosing ") + change.name);
            for (const Reading& r : readings)
                read += r.rule == Reading::Rule::read ? 1 : 0;
            atOnce[view.name] = std::move(readings);
        });
        EXPECT_GT(read, 300);

        // And nothing waited for a later event: once every timer has ticked since the choice
        // (the editor's refresh, the views' ticks, the visual view's), each view paints what it
        // painted at once. No message loop has run since the choice, so every tick from here on
        // comes after it (and the phase view's own calls in showPhase are not counted).
        ASSERT_TRUE(timers.waitForEveryTick(timers.now(), 4 * VisualAdvicePanel::kTickMs));
        nemro::editor_test::paintEveryView(editor, *editor.analysisView, host, [&](const View& view) {
            const auto settled = nemro::editor_test::readPainting(*view.root);
            const auto& first = atOnce[view.name];
            EXPECT_EQ(first.size(), settled.size()) << "after choosing " << change.name << ", " << view.name;
            for (std::size_t i = 0; i < std::min(first.size(), settled.size()); ++i)
                EXPECT_TRUE(first[i].body == settled[i].body && first[i].beneath == settled[i].beneath)
                    << "after choosing " << change.name << ", " << view.name << ": at once " << describe(first[i])
                    << "; later " << describe(settled[i]);
        });

        // Both windows show on the screen what they paint, once they have caught up (every
        // timer has ticked again: the refresh and the views' ticks put back what the processor
        // holds). The Readers play on and the ticks go on changing what the views show, so each
        // comparison holds the window still: with no message loop running, what the window owes
        // the screen is painted and put there, and the screen is compared with a painting of
        // that same state (screenShowsWindow); a view that shows the new scheme without being
        // repainted leaves the old one on the screen and never matches.
        ASSERT_TRUE(timers.waitForEveryTick(timers.now(), 4 * VisualAdvicePanel::kTickMs));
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

// A colour scheme chosen in the settings while the main window (built as a host builds it), its
// settings popdown and the analysis window are open on a private X server: right after the
// choice, before any timer ticks or anything else happens, every text and mark that the
// windows paint in each of their views reaches its bar in the new scheme (found and read by
// tests/editor/PaintRecorder.h in the states of tests/editor/ScreenViews.h), and each shows
// then what it shows once every timer has ticked, so nothing keeps the previous scheme's colour
// until some later event; and both windows show on the screen what they paint. And each view
// took the new scheme up whole: what it paints at once after the choice is, pixel for pixel,
// what the same view paints in a main window opened anew in that scheme (built as a host builds
// it, on the same processor, brought to the same state), so a view that keeps a colour of the
// scheme before, however readable, is found. For the choice and what is judged right after it
// the Readers hold still (their hosts stopped), so both windows show the same data. Between the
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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

/** Whether two readings are the same element in the same colours. */
bool sameColours(const Reading& a, const Reading& b)
{
    return a.what == b.what && a.box == b.box && a.colour == b.colour && a.body == b.body && a.beneath == b.beneath;
}

/** Whether `atOnce` (a view painted at once after a choice, in the window that lived through it,
    read as `atOnceReadings`) is, pixel for pixel, `opened` (the same view painted in a window
    opened in the scheme, read as `openedReadings`). A failure names the texts and marks found in
    one painting and not in the other in the same colours, and keeps both paintings in the
    test's temporary folder. */
::testing::AssertionResult paintsAsOpenedInTheScheme(const juce::String& name, const juce::Image& atOnce,
                                                     const std::vector<Reading>& atOnceReadings, const juce::Image& opened,
                                                     const std::vector<Reading>& openedReadings)
{
    ::testing::AssertionResult same = nemro::test::sameRendering(atOnce, opened);
    if (same)
        return same;
    const auto foundIn = [](const std::vector<Reading>& readings, const Reading& r) {
        return std::any_of(readings.begin(), readings.end(), [&r](const Reading& other) { return sameColours(r, other); });
    };
    for (const Reading& r : atOnceReadings)
        if (!foundIn(openedReadings, r))
            same << "\n  at once only: " << describe(r);
    for (const Reading& r : openedReadings)
        if (!foundIn(atOnceReadings, r))
            same << "\n  opened anew only: " << describe(r);
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const juce::String file = juce::File::createLegalFileName("scheme-change " + name).replaceCharacter(' ', '-');
    nemro::test::writePng(atOnce, folder.getChildFile(file + "-at-once.png"));
    nemro::test::writePng(opened, folder.getChildFile(file + "-opened.png"));
    same << "\n  (both paintings kept as " << folder.getChildFile(file).getFullPathName() << "-at-once.png and -opened.png)";
    return same;
}
} // namespace

TEST(SchemeChangeContrast, EveryTextAndMarkFollowsASchemeChosenWithTheWindowsOpen)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const juce::Point<int> screen { 1280, 1100 };
    nemro::test::XvfbDisplay display(screen.x, screen.y);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::editor_test::settleReturningUser();
    {
        NemroPrefs prefs;
        prefs->setValue("colour_scheme", static_cast<int>(NemroColourScheme::Dark));
    }
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    // What keeps the Readers' slots as Reader processes do: playing (they write on every block,
    // however long a paint takes), or held still (their hosts stopped, their leases renewed).
    std::optional<nemro::editor_test::PlayingReaders> readers;
    const auto keepReaders = [&readers, &host](void (*keep)(nemro::editor_test::AnalysisHost&)) {
        readers.reset();
        readers.emplace([&host, keep] { keep(host); });
    };
    const auto play = [&keepReaders] { keepReaders(nemro::editor_test::writeReaders); };
    const auto holdStill = [&keepReaders] { keepReaders(nemro::editor_test::holdReaders); };
    play();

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
    // An editor shows what the Readers publish (its refresh has read them) with the "Kick"
    // channel chosen: four live chips, the fifth quiet.
    const auto showsTheReaders = [](const NemroPluginEditor& e) {
        const auto& chips = e.channelChips;
        return chips[0]->live && chips[1]->live && chips[2]->live && chips[3]->live && chips[3]->name == "Kick"
               && chips[3]->selected && chips[4]->quiet && e.chat.currentChip == 3;
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        // Before the choice the live data has arrived, so what differs after it is the scheme's doing.
        editor.channelChipClicked(3);
        ASSERT_TRUE(pumpUntil([&] { return showsTheReaders(editor); }, 3000));
        // Then the Readers hold still and every view gathers what they hold (every timer has
        // ticked since): a window opened later reads the same.
        holdStill();
        ASSERT_TRUE(timers.waitForEveryTick(timers.now(), 4 * VisualAdvicePanel::kTickMs));
        ASSERT_TRUE(showsTheReaders(editor));

        // As the COLOUR MODE menu reports the choice (item id = label index + 1).
        editor.settingsPopdown.menuChosen(0, static_cast<int>(change.scheme) + 1);
        ASSERT_EQ(NemroCol::currentScheme, static_cast<int>(change.scheme));

        // At once: no message loop turn, no timer tick since the choice. Each painting is kept.
        std::map<juce::String, std::vector<Reading>> atOnce;
        std::map<juce::String, juce::Image> paintedAtOnce;
        int read = 0;
        nemro::editor_test::paintEveryView(editor, *editor.analysisView, host, [&](const View& view) {
            juce::Image painting;
            auto readings = nemro::editor_test::readView(view, juce::String("after choosing ") + change.name, &painting);
            for (const Reading& r : readings)
                read += r.rule == Reading::Rule::read ? 1 : 0;
            atOnce[view.name] = std::move(readings);
            paintedAtOnce[view.name] = painting;
        });
        EXPECT_GT(read, 300);

        // And every view took the new scheme up whole: a main window opened anew in it (the
        // stored choice read as the window is built, as when the user opens it again; built as
        // a host builds it, on the same processor, so with the same data), brought to the same
        // states, paints each view pixel for pixel as the window that lived through the choice
        // painted it at once; a view that keeps a colour of the scheme before differs, however
        // readable. What may differ between the two windows and is no scheme's doing is held the
        // same: the new one is on the desktop too (a field that takes the keyboard focus shows
        // it, as in the first), away from the pointer, its settings open as the first's, and
        // paintEveryView sets the views' states (the transcript, the tab, the cards, the tour's
        // clock) in both. Built only now, as building it applies the stored scheme.
        {
            {
                NemroPrefs prefs;
                prefs->setValue("colour_scheme", static_cast<int>(change.scheme));
            }
            std::unique_ptr<juce::AudioProcessorEditor> reopenedEditor(host.p().createEditor());
            auto& reopened = dynamic_cast<NemroPluginEditor&>(*reopenedEditor);
            reopened.setTopLeftPosition(screen.x, 0);   // beside the screen: it covers nothing of the first windows
            reopened.addToDesktop(0);
            reopened.setVisible(true);
            // The analysis window's content, as the first window's holds and sizes it.
            AnalysisCombinedView analysis(reopened.spectrumPopdown, reopened.phasePopdown);
            analysis.setSize(editor.analysisView->getWidth(), editor.analysisView->getHeight());
            ASSERT_TRUE(nemro::chat::test::editorSettled(reopened));
            reopened.channelChipClicked(3);
            ASSERT_TRUE(showsTheReaders(reopened));
            reopened.settingsButton.setToggleState(true, juce::dontSendNotification);
            reopened.toggleSettings();
            std::set<juce::String> compared;
            nemro::editor_test::paintEveryView(reopened, analysis, host, [&](const View& view) {
                compared.insert(view.name);
                const auto lived = paintedAtOnce.find(view.name);
                ASSERT_NE(lived, paintedAtOnce.end()) << view.name << " painted only in the window opened anew";
                juce::Image painting;
                const auto readings = nemro::editor_test::readPainting(*view.root, &painting);
                EXPECT_TRUE(paintsAsOpenedInTheScheme(juce::String(change.name) + " " + view.name, lived->second,
                                                      atOnce[view.name], painting, readings))
                    << "after choosing " << change.name << ", " << view.name;
            });
            EXPECT_EQ(compared.size(), paintedAtOnce.size());
        }

        // And nothing waited for a later event: once every timer has ticked since the choice
        // (the editor's refresh, the views' ticks, the visual view's), each view paints what it
        // painted at once. Every tick from here on comes after the choice (and the phase view's
        // own calls in showPhase are not counted); the window opened anew is gone, so its
        // refresh counts no more.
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
        // holds). The Readers play again and the ticks go on changing what the views show, so each
        // comparison holds the window still: with no message loop running, what the window owes
        // the screen is painted and put there, and the screen is compared with a painting of
        // that same state (screenShowsWindow); a view that shows the new scheme without being
        // repainted leaves the old one on the screen and never matches.
        play();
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

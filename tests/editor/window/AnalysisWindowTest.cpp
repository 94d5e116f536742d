// Both popdowns side by side in a real desktop window on a private X server, as the
// analysis window holds them (780 x 340, the width split of nemro::analysis), with
// their own timers running while the processor plays and three Readers write. The screen
// shows what they paint; the screenshot is kept in the test's temporary folder.

#include "tests/XvfbDisplay.h"

#include "editor/AnalysisLayout.h"
#include "editor/AnalysisWindow.h"
#include "editor/NemroCol.h"
#include "editor/PhasePopdown.h"
#include "editor/PluginEditor.h"
#include "editor/SpectrumPopdown.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/chat/window/WindowShots.h"
#include "tests/editor/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace
{
// Xlib's error event (<X11/Xlib.h>, whose macros clash with JUCE's names, is not included).
struct XErrorEventFields
{
    int type;
    void* display;
    unsigned long resourceId;
    unsigned long serial;
    unsigned char errorCode, requestCode, minorCode;
};

int noteXError(void*, XErrorEventFields* error)
{
    std::fprintf(stderr, "X error %d of request %d about 0x%lx: noted, and on\n", error->errorCode, error->requestCode,
                 error->resourceId);
    return 0;
}

/** Lets this process answer X errors as a host does, with a handler of its own: JUCE installs
    one only in its standalone programs, and Xlib's default ends the process. Under a window
    manager one comes now and then: the manager destroys a frame window between a focus
    event and JUCE's question about it (JUCE 7.0.5's isFocused asks XQueryTree). */
void answerXErrorsAsAHostDoes()
{
    using Handler = int (*)(void*, XErrorEventFields*);
    if (void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* set = reinterpret_cast<Handler (*)(Handler)>(::dlsym(x11, "XSetErrorHandler")))
            set(noteXError);
}
} // namespace

TEST(AnalysisWindow, BothViewsLiveInARealWindow)
{
    nemro::test::XvfbDisplay display(1280, 800);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;

    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    host.p().setGenre("Techno");
    SpectrumPopdown spectrum(host.p());
    PhasePopdown phase(host.p());
    juce::StringArray notes;
    spectrum.onNote = [&](const juce::String& text, bool) { notes.add(text); };

    {
        AnalysisCombinedView content(spectrum, phase);
        AnalysisFloatingWindow window;
        window.setUsingNativeTitleBar(true);
        window.setContentNonOwned(&content, false);
        window.setResizable(true, false);
        window.setBounds(nemro::analysis::kWindowX, nemro::analysis::kWindowY, nemro::analysis::kWindowWidth,
                         nemro::analysis::kWindowHeight);
        window.showWithin({});
        EXPECT_EQ(phase.getBounds(), juce::Rectangle<int>(content.getWidth() - 300, 0, 300, content.getHeight()));

        // Two seconds of play, and on until the popdowns' own timers have gathered what is
        // checked below (a busy machine ticks them less often).
        const auto signal = [](int channel, juce::int64 n) {
            const double t = static_cast<double>(n) / 48000.0;
            const double low = 0.35 * std::sin(2.0 * juce::MathConstants<double>::pi * 60.0 * t);
            const double high = 0.08 * std::sin(2.0 * juce::MathConstants<double>::pi * 3000.0 * t);
            return static_cast<float>(channel == 0 ? low + high : low - 0.5 * high);
        };
        const auto gathered = [&] {
            return spectrum.masterBands[0] > 0.5f && spectrum.slotLive[7] && spectrum.slotBands[7][3] > 0.0f
                   && !phase.scopeCleared && phase.smoothCorr > 0.7f && !notes.isEmpty();
        };
        const double end = juce::Time::getMillisecondCounterHiRes() + nemro::test::waitLimitMs(2000);
        for (int i = 0; i < 40 || (!gathered() && juce::Time::getMillisecondCounterHiRes() < end); ++i)
        {
            host.reader(0, "Kick", { 0.6f, 0.25f, 0.06f, 0.05f, 0.02f, 0.01f, 0.01f });
            host.reader(2, "Bass", { 0.45f, 0.45f, 0.05f, 0.03f, 0.01f, 0.01f, 0.0f });
            host.reader(7, "Synth Lead", { 0.0f, 0.05f, 0.12f, 0.38f, 0.30f, 0.10f, 0.05f });
            host.play(0.05, signal);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        }
        EXPECT_GT(spectrum.masterBands[0], 0.5f);
        EXPECT_TRUE(spectrum.slotLive[7]);
        EXPECT_GT(spectrum.slotBands[7][3], 0.0f);
        EXPECT_FALSE(phase.scopeCleared);
        EXPECT_GT(phase.smoothCorr, 0.7f);
        ASSERT_FALSE(notes.isEmpty());
        EXPECT_TRUE(notes[0].startsWith("CRITICAL hot in the SUB band")) << notes[0];

        // Stop the gathering so the screen and a fresh paint show the same state.
        spectrum.stopTimer();
        phase.stopTimer();
        content.repaint();
        const juce::Rectangle<int> area = content.getScreenBounds();
        // The screen once it has caught up with what is painted (or the wait's limit).
        const auto screenOnceItShows = [&](const std::function<bool(const juce::Image&)>& shows) {
            return nemro::test::screenOnceItShows(display, area, shows, 2000);
        };
        const juce::Image painted =
            content.createComponentSnapshot(content.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
        nemro::test::XvfbDisplay::Screenshot shot =
            screenOnceItShows([&](const juce::Image& screen) { return bool(nemro::test::imagesMatch(screen, painted)); });
        ASSERT_EQ(shot.width, 1280);
        const juce::File kept = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("analysis-window.png");
        nemro::test::writePng(nemro::test::imageOf(shot, { 0, 0, shot.width, shot.height }), kept);
        std::printf("screenshot: %s\n", kept.getFullPathName().toRawUTF8());

        // Only the phase popdown's eight live dots differ from one paint to the next.
        const juce::Image onScreen = nemro::test::imageOf(shot, area);
        EXPECT_TRUE(nemro::test::imagesMatch(onScreen, painted));
        EXPECT_GT(nemro::test::pixelsNear(onScreen, onScreen.getBounds(), spectrum.channelColour(7).withAlpha(1.0f), 30), 100);

        // The FFT view, with a reference falling 3 dB per octave.
        {
            const juce::ScopedLock sl(host.p().refStemLock);
            auto& ref = host.p().references[1];
            ref.loaded = ref.hasSpectrum = ref.analyzed = true;
            for (int k = 0; k < 1024; ++k)
                ref.spectrum[k] = 2e-2f / std::sqrt(static_cast<float>(std::max(1, k)));
        }
        spectrum.timerCallback();
        spectrum.fftButton.triggerClick();
        ASSERT_TRUE(nemro::chat::test::pumpPosted());
        ASSERT_EQ(spectrum.viewMode, 1);
        const juce::Colour refLine = NemroCol::bgCard.overlaidWith(SpectrumPopdown::kRefColours[1].withAlpha(juce::uint8(0xa6)));
        const auto curvesShown = [&](const juce::Image& screen) {
            return nemro::test::pixelsNear(screen, spectrum.getBounds(), NemroCol::eqLine, 30) > 200
                   && nemro::test::pixelsNear(screen, spectrum.getBounds(), refLine, 30) > 100;
        };
        shot = screenOnceItShows(curvesShown);
        const juce::File fftKept = kept.getSiblingFile("analysis-window-fft.png");
        nemro::test::writePng(nemro::test::imageOf(shot, area), fftKept);
        std::printf("screenshot: %s\n", fftKept.getFullPathName().toRawUTF8());
        const juce::Image fftOnScreen = nemro::test::imageOf(shot, area);
        EXPECT_GT(nemro::test::pixelsNear(fftOnScreen, spectrum.getBounds(), NemroCol::eqLine, 30), 200);
        EXPECT_GT(nemro::test::pixelsNear(fftOnScreen, spectrum.getBounds(), refLine, 30), 100);

        window.clearContentComponent();
    }
    // The window is gone; the popdowns live on, without a parent, for the next opening.
    EXPECT_EQ(spectrum.getParentComponent(), nullptr);
    EXPECT_EQ(phase.getParentComponent(), nullptr);
}

// The editor's Spectrum button opens the analysis window on the desktop in the chat's
// "spectrum" context; the button, the window's close and either popdown's "x" hide it and go
// back to the tab's context; the window keeps the place and size the user gave it, and goes
// with the editor.
TEST(AnalysisWindow, TheSpectrumButtonTogglesTheWindowAndTheChatContext)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 800);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    nemro::chat::test::markOnboarded();
    // What the clicks and closes posted (a button's click among them) has run.
    const auto pump = [] { ASSERT_TRUE(nemro::chat::test::pumpPosted()); };

    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
    auto editor = std::make_unique<NemroPluginEditor>(host.p());
    editor->setTopLeftPosition(20, 20);
    editor->addToDesktop(0);
    editor->setVisible(true);
    editor->showTab(1);
    EXPECT_EQ(editor->analysisWindow, nullptr);

    // First click: the window is built and shown with both popdowns side by side.
    editor->spectrumButton.triggerClick();
    pump();
    ASSERT_NE(editor->analysisWindow, nullptr);
    AnalysisFloatingWindow* const window = editor->analysisWindow.get();
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isAlwaysOnTop());
    EXPECT_EQ(window->getName(), "NEMRO - Analysis");
    EXPECT_EQ(window->getParentComponent(), nullptr);
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::Spectrum);
    EXPECT_EQ(editor->spectrumPopdown.getParentComponent(), editor->analysisView.get());
    EXPECT_EQ(editor->phasePopdown.getParentComponent(), editor->analysisView.get());
    EXPECT_EQ(window->getContentComponent(), editor->analysisView.get());
    const auto content = editor->analysisView->getLocalBounds();
    const auto split = nemro::analysis::layoutFor(content.getWidth(), content.getHeight());
    EXPECT_EQ(editor->phasePopdown.getBounds(), split.phase);
    EXPECT_EQ(editor->spectrumPopdown.getBounds(), split.spectrum);
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, *window, "analysis-window-from-editor"));
    {
        const auto shot = display.screenshot();
        const juce::File kept =
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("analysis-window-desktop.png");
        nemro::test::writePng(nemro::test::imageOf(shot, { 0, 0, shot.width, shot.height }), kept);
        std::printf("screenshot: %s\n", kept.getFullPathName().toRawUTF8());
    }

    // The user moves and widens it; the split follows.
    const juce::Rectangle<int> moved(300, 260, 903, 400);
    window->setBounds(moved);
    pump();
    EXPECT_EQ(editor->phasePopdown.getWidth(), nemro::analysis::layoutFor(editor->analysisView->getWidth(), 1).phase.getWidth());

    // Second click hides it (back to Full Mix); the third shows the same window where it was.
    editor->spectrumButton.triggerClick();
    pump();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::FullMix);
    editor->spectrumButton.triggerClick();
    pump();
    EXPECT_EQ(editor->analysisWindow.get(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getBounds(), moved);
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::Spectrum);

    // The window's close button and each popdown's "x" end in the tab's context.
    const struct
    {
        const char* what;
        std::function<void()> close;
    } closes[] = { { "window", [&] { window->closeButtonPressed(); } },
                   { "spectrum x", [&] { editor->spectrumPopdown.closeButton.triggerClick(); } },
                   { "phase x", [&] { editor->phasePopdown.closeButton.triggerClick(); } } };
    for (const auto& c : closes)
    {
        if (!window->isVisible())
            editor->spectrumButton.triggerClick();
        pump();
        ASSERT_TRUE(window->isVisible()) << c.what;
        ASSERT_EQ(editor->chat.currentContext, ChatComponent::Spectrum) << c.what;
        c.close();
        pump();
        EXPECT_FALSE(window->isVisible()) << c.what;
        EXPECT_EQ(editor->chat.currentContext, ChatComponent::FullMix) << c.what;
        EXPECT_EQ(editor->analysisWindow.get(), window) << c.what;
    }

    // On the Stems tab the return goes to the stems overview.
    editor->showTab(0);
    editor->spectrumButton.triggerClick();
    pump();
    window->closeButtonPressed();
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::StemsOverview);

    // Open when the editor goes: the window goes with it.
    editor->spectrumButton.triggerClick();
    pump();
    ASSERT_TRUE(window->isVisible());
    editor->removeFromDesktop();
    editor.reset();
    pump();
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), windowsBefore);

    // A window nobody answers for hides itself on its close button.
    AnalysisFloatingWindow alone;
    alone.setVisible(true);
    alone.closeButtonPressed();
    EXPECT_FALSE(alone.isVisible());
}

// Under a standard window manager, the analysis window the Spectrum button hides and shows
// again comes back as it first opened: above the main window (_NET_WM_STATE_ABOVE, so a click
// in the main window does not bury it), where it stood, and, frame and all, on the screen the
// main window is on, also when the user had left it hanging off the screen's edge.
TEST(AnalysisWindow, AReopenedWindowStaysOnTopAndOnTheMainWindowsScreen)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1600, 1000);
    ASSERT_TRUE(display.ok()) << display.failure();
    if (!display.startWindowManager())
        GTEST_SKIP() << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    answerXErrorsAsAHostDoes();
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    nemro::chat::test::markOnboarded();
    using Geometry = nemro::test::XvfbDisplay::Geometry;

    std::unique_ptr<juce::AudioProcessorEditor> hosted(host.p().createEditor());
    auto& editor = dynamic_cast<NemroPluginEditor&>(*hosted);
    editor.setTopLeftPosition(420, 300);
    editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    editor.setVisible(true);
    const juce::Rectangle<int> screen(0, 0, 1600, 1000);

    const auto nativeId = [](juce::Component& c) {
        return static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(c.getWindowHandle()));
    };
    const auto windowId = [&] { return nativeId(*editor.analysisWindow); };
    const auto state = [&] { return display.windowProperty(windowId(), "_NET_WM_STATE"); };
    const auto onTop = [&] { return state().find("_NET_WM_STATE_ABOVE") != std::string::npos; };
    const auto framed = [](const Geometry& g) {
        return juce::Rectangle<int>(g.x - g.left, g.y - g.top, g.width + g.left + g.right, g.height + g.top + g.bottom);
    };
    // The window as the server has it once `settled` holds of it and the window's own bounds
    // agree (nothing of what the window manager did is still on its way).
    const auto waitFor = [&](const std::function<bool(const Geometry&)>& settled) {
        Geometry g;
        const juce::uint32 deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(nemro::test::waitLimitMs(5000));
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
            if (editor.analysisWindow == nullptr)
                continue;
            g = display.windowGeometry(windowId());
            if (settled(g) && (!g.viewable || editor.analysisWindow->getScreenBounds() == juce::Rectangle<int>(g.x, g.y, g.width, g.height)))
                break;
        }
        return g;
    };
    // The windows other than the main one that the window manager was asked to map since its
    // log was `from` long.
    const auto mappedSince = [&](std::size_t from) {
        std::set<unsigned long> windows;
        const std::string log = display.managerLog();
        for (const std::string mark : { "Managing window: 0x", "FAILED to manage window 0x" })
            for (std::size_t at = log.find(mark, from); at != std::string::npos; at = log.find(mark, at + 1))
                windows.insert(std::strtoul(log.c_str() + at + mark.size(), nullptr, 16));
        windows.erase(nativeId(editor));
        return windows;
    };
    // A click on the Spectrum button: the window shown, framed and above (with its frame's
    // corner at `corner`, when given: where the test expects it, which a wait for the window
    // and its bounds to agree could miss if the window manager showed it elsewhere for a moment),
    // or hidden. A showing maps the one native window shown and no other (a window mapped
    // while hidden flashes up in the screen's corner).
    const auto click = [&](bool shows, std::optional<juce::Point<int>> corner = {}) {
        const std::size_t logged = display.managerLog().size();
        editor.spectrumButton.triggerClick();
        const Geometry g = waitFor([&](const Geometry& at) {
            return shows ? at.viewable && at.top > 0 && onTop() && (!corner || framed(at).getPosition() == *corner)
                         : !at.viewable;
        });
        if (shows)
        {
            EXPECT_EQ(mappedSince(logged), std::set<unsigned long> { windowId() });
        }
        return g;
    };

    // First where the editor puts it: the analysis window's place on the editor's screen.
    const juce::Point<int> firstCorner(nemro::analysis::kWindowX, nemro::analysis::kWindowY);
    const Geometry first = click(true, firstCorner);
    ASSERT_NE(editor.analysisWindow, nullptr);
    EXPECT_TRUE(first.viewable);
    EXPECT_EQ(framed(first).getPosition(), firstCorner);
    EXPECT_TRUE(onTop()) << state();
    EXPECT_GT(first.top, 0) << "no frame: the window manager does not manage the window";
    EXPECT_TRUE(screen.contains(framed(first))) << framed(first).toString();

    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE("reopened " + std::to_string(round) + " times");
        EXPECT_FALSE(click(false).viewable);
        EXPECT_FALSE(editor.analysisWindow->isVisible());
        const Geometry again = click(true, framed(first).getPosition());
        EXPECT_TRUE(again.viewable);
        EXPECT_TRUE(editor.analysisWindow->isAlwaysOnTop());
        EXPECT_TRUE(onTop()) << state();
        EXPECT_EQ(framed(again).toString(), framed(first).toString());
    }

    // Left hanging off the bottom right corner, it comes back whole, as near as it can.
    editor.analysisWindow->setBounds(1200, 820, 780, 340);
    const Geometry hanging = waitFor([](const Geometry& g) { return g.x == 1200 && g.y == 820; });
    EXPECT_FALSE(screen.contains(framed(hanging))) << framed(hanging).toString();
    click(false);
    const juce::Rectangle<int> cornered =
        framed(first).withPosition(1600 - framed(first).getWidth(), 1000 - framed(first).getHeight());
    const Geometry back = click(true, cornered.getPosition());
    EXPECT_TRUE(onTop()) << state();
    EXPECT_EQ(framed(back).toString(), cornered.toString());
    const auto shot = display.screenshot();
    const juce::File kept =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("analysis-window-reopened.png");
    nemro::test::writePng(nemro::test::imageOf(shot, { 0, 0, shot.width, shot.height }), kept);
    std::printf("screenshot: %s\n", kept.getFullPathName().toRawUTF8());
    editor.removeFromDesktop();
}

#pragma once

// The window tests (chat and editor): compares the window's area on the private X server's
// screen with what the window paints, and keeps the screenshot for a look.

#include "tests/ReferenceImage.h"
#include "tests/XvfbDisplay.h"
#include "tests/plugins/HostEventLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace nemro::test
{

// The server's screen once `area` of it `shows` what is expected, the message loop running
// meanwhile; the last screenshot when a limit of `ms` (scaled) passes first.
inline XvfbDisplay::Screenshot screenOnceItShows(const XvfbDisplay& display, juce::Rectangle<int> area,
                                                 const std::function<bool(const juce::Image&)>& shows, int ms)
{
    XvfbDisplay::Screenshot latest;
    const double end = juce::Time::getMillisecondCounterHiRes() + waitLimitMs(ms);
    do
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        latest = display.screenshot();
    } while (!(latest.width >= area.getRight() && latest.height >= area.getBottom() && shows(imageOf(latest, area)))
             && juce::Time::getMillisecondCounterHiRes() < end);
    return latest;
}

/** Paints now whatever the native window holding `window` still owes the screen (every repaint
    asked for so far) and returns once the X server has put it there: true when it could (the
    native window's previous picture had been taken), false when it has none or could not yet.
    Runs no message loop: nothing the window shows changes meanwhile. Waiting for the server, it
    leaves the events that came before its answer in Xlib's queue (dispatchQueuedXEvents).
    (WindowShots.cpp) */
bool putPendingPaintingOnScreen(juce::Component& window);

// Waits until the window's area on the server's screen matches what the window paints, and
// keeps the screenshot as `name`.
//
// A screen is compared with the painting of the same frame. Timers and live data (playing
// Readers, a view's tick) may change what the window shows at any moment the message loop runs,
// so each try holds the window still: with no message loop running, everything the window
// still owes the screen is painted and put there (putPendingPaintingOnScreen), then the window
// is painted again for the comparison and the screen read. Between those nothing can reach the
// window, so the two show the same state however slow the machine is; a try that finds them
// apart runs the message loop a while and tries again, until the limit. A window that shows a
// state without asking to be repainted (a scheme it has not taken up on the screen) never
// matches.
inline ::testing::AssertionResult screenShowsWindow(const XvfbDisplay& display, juce::Component& window,
                                                    const juce::String& name)
{
    juce::Image onScreen, painted;
    ::testing::AssertionResult matched = ::testing::AssertionFailure() << "the window's painting never reached the screen";
    const double end = juce::Time::getMillisecondCounterHiRes() + waitLimitMs(6000);
    int tries = 0;
    do
    {
        ++tries;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        dispatchQueuedXEvents();   // an exposure the last try's wait for the server left queued
        if (!putPendingPaintingOnScreen(window))
            continue;
        const juce::Rectangle<int> area = window.getScreenBounds();
        painted = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
        const auto shot = display.screenshot();
        if (shot.width < area.getRight() || shot.height < area.getBottom())
        {
            matched = ::testing::AssertionFailure() << "no screenshot of the window";
            continue;
        }
        onScreen = imageOf(shot, area);
        matched = imagesMatch(onScreen, painted);
    } while (!matched && juce::Time::getMillisecondCounterHiRes() < end);
    dispatchQueuedXEvents();
    const juce::File kept = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name + ".png");
    if (onScreen.isValid())
        writePng(onScreen, kept);
    if (!matched && painted.isValid())
        writePng(painted, kept.getSiblingFile(name + "-painted.png"));
    std::printf("screenshot: %s\n", kept.getFullPathName().toRawUTF8());
    if (!matched)
        matched << " (" << tries << " tries; the painting compared is kept beside the screenshot)";
    return matched;
}

} // namespace nemro::test

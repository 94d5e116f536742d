#pragma once

// The chat's window tests: compares the window's area on the private X server's screen with
// what the window paints, and keeps the screenshot for a look.

#include "tests/ReferenceImage.h"
#include "tests/XvfbDisplay.h"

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

// Waits until the window's area on the server's screen matches what the window paints, and
// keeps the screenshot as `name`.
inline ::testing::AssertionResult screenShowsWindow(const XvfbDisplay& display, juce::Component& window,
                                             const juce::String& name)
{
    const juce::Rectangle<int> area = window.getScreenBounds();
    const juce::Image painted =
        window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    const auto shot = screenOnceItShows(
        display, area, [&painted](const juce::Image& screen) { return bool(imagesMatch(screen, painted)); }, 6000);
    const juce::Image onScreen =
        shot.width >= area.getRight() && shot.height >= area.getBottom() ? imageOf(shot, area) : juce::Image();
    const juce::File kept = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name + ".png");
    if (onScreen.isValid())
        writePng(onScreen, kept);
    std::printf("screenshot: %s\n", kept.getFullPathName().toRawUTF8());
    if (!onScreen.isValid())
        return ::testing::AssertionFailure() << "no screenshot of the window";
    return imagesMatch(onScreen, painted);
}

} // namespace nemro::test

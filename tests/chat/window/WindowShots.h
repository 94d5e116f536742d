#pragma once

// The chat's window tests: compares the window's area on the private X server's screen with
// what the window paints, and keeps the screenshot for a look.

#include "tests/ReferenceImage.h"
#include "tests/XvfbDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace nemro::test
{

// Waits until the window's area on the server's screen matches what the window paints, and
// keeps the screenshot as `name`.
inline ::testing::AssertionResult screenShowsWindow(const XvfbDisplay& display, juce::Component& window,
                                             const juce::String& name)
{
    const juce::Rectangle<int> area = window.getScreenBounds();
    const juce::Image painted =
        window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    juce::Image onScreen;
    const double end = juce::Time::getMillisecondCounterHiRes() + waitLimitMs(6000);
    do
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        const auto shot = display.screenshot();
        if (shot.width < area.getRight() || shot.height < area.getBottom())
            continue;
        onScreen = imageOf(shot, area);
        if (imagesMatch(onScreen, painted))
            break;
    } while (juce::Time::getMillisecondCounterHiRes() < end);
    const juce::File kept = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name + ".png");
    if (onScreen.isValid())
        writePng(onScreen, kept);
    std::printf("screenshot: %s\n", kept.getFullPathName().toRawUTF8());
    if (!onScreen.isValid())
        return ::testing::AssertionFailure() << "no screenshot of the window";
    return imagesMatch(onScreen, painted);
}

} // namespace nemro::test

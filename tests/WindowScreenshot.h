#pragma once

// A real window's screenshot against what the window paints: waits until the window's area
// on the private X server's screen matches its own snapshot, and keeps the screenshot in the
// temporary folder as <name>.png (the path is printed) for a look.

#include "tests/ReferenceImage.h"
#include "tests/XvfbDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace nemro::test
{

inline ::testing::AssertionResult screenShowsWindow(const nemro::test::XvfbDisplay& display, juce::Component& window,
                                             const juce::String& name)
{
    const juce::Rectangle<int> area = window.getScreenBounds();
    const juce::Image painted =
        window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    juce::Image onScreen;
    for (int attempt = 0; attempt < 60; ++attempt)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        const auto shot = display.screenshot();
        if (shot.width < area.getRight() || shot.height < area.getBottom())
            continue;
        onScreen = nemro::test::imageOf(shot, area);
        if (nemro::test::imagesMatch(onScreen, painted))
            break;
    }
    const juce::File kept = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name + ".png");
    if (onScreen.isValid())
        nemro::test::writePng(onScreen, kept);
    std::printf("screenshot: %s\n", kept.getFullPathName().toRawUTF8());
    if (!onScreen.isValid())
        return ::testing::AssertionFailure() << "no screenshot of the window";
    return nemro::test::imagesMatch(onScreen, painted);
}

} // namespace nemro::test

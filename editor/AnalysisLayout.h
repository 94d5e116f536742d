#pragma once

// How the analysis window shares its content area between the spectrum popdown (left)
// and the phase popdown (right): the phase popdown takes a third of the width but at
// least 300 pixels (all of a narrower window), the spectrum popdown the rest.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

namespace nemro::analysis
{

/** The window's first size, and its place from the top left of the main window's screen. */
constexpr int kWindowWidth = 780;
constexpr int kWindowHeight = 340;
constexpr int kWindowX = 220;
constexpr int kWindowY = 180;
constexpr int kMinPhaseWidth = 300;

struct Layout
{
    juce::Rectangle<int> spectrum;
    juce::Rectangle<int> phase;
};

inline Layout layoutFor(int width, int height)
{
    const int third = width / 3;
    const int phaseW = std::min(third > kMinPhaseWidth ? third : kMinPhaseWidth, width);
    return { { 0, 0, width - phaseW, height }, { width - phaseW, 0, phaseW, height } };
}

} // namespace nemro::analysis

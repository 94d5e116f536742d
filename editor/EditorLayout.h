#pragma once

// Where the main window puts its header buttons, tabs, reference chips, channel list and
// chat pane, as plain arithmetic on the window's size, the chat text scale and the tab.
// Each zone scales with the window (uiScale, at least 0.65) and grows with the text scale;
// no width or height is ever negative and the chat keeps at least 120 pixels of height.

#include <juce_graphics/juce_graphics.h>

namespace nemro::editor
{

enum Tab : int
{
    StemsTab = 0,
    FullMixTab = 1,
    MasteringTab = 2
};

struct EditorLayout
{
    float uiScale = 1.0f;
    int headerHeight = 64;
    int tabBarHeight = 54;
    int chipHeight = 36;
    int contentTop = 0;
    int third = 0;   // a third of the width: the channel column in the Stems tab

    juce::Rectangle<int> genreButton, spectrumButton, settingsButton, helpButton;
    juce::Rectangle<int> tabs[3];
    juce::Rectangle<int> refChips[3];
    bool stripShown = false;          // the channel list (Stems tab only)
    juce::Rectangle<int> stripViewport;
    juce::Rectangle<int> chat;
};

/** The layout of a `width` x `height` window in `tab` at chat text scale `fontScale`. */
EditorLayout layoutEditor(int width, int height, float fontScale, int tab);

/** The channel list's height: a 32-pixel header band and 48-pixel rows, `rows` of them,
    filling at least the viewport. */
inline int stripHeight(int rows, int viewportHeight)
{
    const int needed = 48 * rows + 32;
    return needed > viewportHeight ? needed : viewportHeight;
}

} // namespace nemro::editor

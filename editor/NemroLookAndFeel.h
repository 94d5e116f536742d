#pragma once

// The look of the main plug-in's window: text buttons, the settings button's icon, label
// fonts, rotary sliders and the resizing corner drawn from the palette NemroCol. Building one
// applies the stored colour scheme to the process-wide palette. The editor owns one and the
// chat pane another. Message thread only.

#include "editor/NemroCol.h"

#include <juce_gui_basics/juce_gui_basics.h>

class NemroLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Reads "colour_scheme" (0 when absent, clamped to 0..3) and applies it. */
    NemroLookAndFeel();
    ~NemroLookAndFeel() override;

    /** Sets NemroCol::currentScheme (also for a value outside 0..3), rewrites the palette
        for schemes 0..3 and sets this instance's JUCE colour ids from it. Repaints nothing
        and stores nothing. */
    void applyScheme(NemroColourScheme scheme);

    /** The editor's answer to a scheme chosen in the settings: applies it here, stores it
        as "colour_scheme", tells every child of `editor` that the look changed, then
        repaints `editor` and `chat` (when given). */
    void chooseScheme(NemroColourScheme scheme, juce::Component& editor, juce::Component* chat);

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /** JUCE's caption, in the button's own text colour for its state, else the palette's as it
        is now (textHi on, textMid off), taken readable on the button's fill (NemroCol::readableOn).
        A button whose text is "__settings__" shows a three-bar icon instead. */
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    juce::Font getLabelFont(juce::Label&) override;
    /** JUCE's thumb, in its colour where that can be read on the chat's ground (the scroll bars
        are the chat pane's), else the palette's nearest that can. */
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    /** JUCE's caption size (at most 16, 0.6 of the height), made smaller where the caption would
        not fit between the button's indents on one line: a caption is never squeezed nor cut. */
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    /** The window's resizing corner: a triangle of small squares on whole pixels, readable on
        the chat pane it lies over. */
    void drawCornerResizer(juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
};

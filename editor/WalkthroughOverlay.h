#pragma once

// The guided tour of the main window: a full-window overlay that dims the editor, cuts a
// highlighted hole around the control the current step explains and shows a card with a
// title, a text, a step counter and "Skip tour" / "Back" / "Next". Steps 7 to 9 (the
// Spectrum window) carry animated demo pictures, driven by a 33 ms timer that runs only while
// one of them is shown. Where a step points is asked of the editor (targetBounds). Message
// thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class WalkthroughOverlay : public juce::Component, public juce::Timer
{
public:
    struct Step
    {
        juce::String title;
        juce::String body;
    };

    /** What dims the window around the highlighted control: a fixed near-black, the same in
        every scheme. */
    static constexpr juce::uint32 kDimmingColour = 0xda05070c;

    /** The twelve steps, in order. */
    static std::vector<Step> tourSteps();
    static bool isAnimatedStep(int index) { return index >= 7 && index <= 9; }
    /** A bounding rectangle in which a rectangle without area does not count. */
    static juce::Rectangle<int> unite(juce::Rectangle<int> a, juce::Rectangle<int> b);

    WalkthroughOverlay();
    ~WalkthroughOverlay() override;

    /** Shows step 0 in front, with keyboard focus (the first run and the "?" button). */
    void start();
    /** Brings everything in line with stepIndex; called after every step change. */
    void refresh();
    /** The tooltip card's rectangle in overlay coordinates. */
    juce::Rectangle<int> tooltipBounds() const;

    void next();
    void back();
    void skip();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    /** A scheme was chosen: the buttons' colours from the palette. */
    void lookAndFeelChanged() override;

    void paintDemoBars(juce::Graphics& g, juce::Rectangle<int> area, int hiA, int hiB);
    void paintDemoGonio(juce::Graphics& g, juce::Rectangle<int> area);

    /** The rectangle (overlay coordinates) to highlight for a step; empty = nothing. */
    std::function<juce::Rectangle<int>(int)> targetBounds;
    /** The tour was completed or skipped. */
    std::function<void()> onFinished;
    /** The shown step changed (called from refresh). */
    std::function<void(int)> onStepChanged;

    std::vector<Step> steps;
    int stepIndex = 0;
    juce::TextButton skipBtn { "Skip tour" };
    juce::TextButton backBtn { "Back" };
    juce::TextButton nextBtn { "Next" };
    float animTime = 0.0f;

private:
    void colourButtons();
    juce::Rectangle<int> target() const;
    void close();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WalkthroughOverlay)
};

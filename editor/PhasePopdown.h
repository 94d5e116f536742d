#pragma once

// The live stereo view of the master bus: a scatter scope of mid against side with a
// fading trace, a phase correlation meter, a stereo width meter, a verdict badge and a
// one-line hint. A 50 ms timer, running from construction to destruction whether or not
// the view is shown, smooths the processor's per-block meters and draws the lasting part
// of the scope into an image; paint adds a few live dots and the meters. The editor owns
// one instance; the analysis window borrows it. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

class NemroAudioProcessor;

class PhasePopdown : public juce::Component, public juce::Timer
{
public:
    static constexpr int kTimerMs = 50;
    static constexpr int kScopeSize = 160;
    static constexpr int kSilentTicksToClear = 45;   // 2.25 s
    static constexpr int kWidthHoldTicks = 90;       // 4.5 s

    explicit PhasePopdown(NemroAudioProcessor& processor);
    ~PhasePopdown() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    /** A scheme was chosen: the close button's colours, and the scope on the new window colour. */
    void lookAndFeelChanged() override;

    /** The close button was pressed (without it the popdown hides itself). */
    std::function<void()> onClose;

    NemroAudioProcessor& processor;
    juce::Image scopeImage;
    juce::Random scopeRandom;
    juce::TextButton closeButton;
    float smoothCorr = 0.0f;
    float smoothWidth = 1.0f;
    float smoothMid = 0.0f;
    float smoothSide = 0.0f;
    int silentTicks = 0;
    bool scopeCleared = false;
    float widthHold = 0.0f;
    int widthHoldTicks = 0;
    std::uint32_t ticks = 0;   // timer callbacks so far (tests wait for them)

    /** The verdict badge: its text and colour. */
    struct Verdict
    {
        const char* text;
        juce::Colour colour;
    };
    static Verdict verdictFor(float smoothedCorrelation, bool cleared);
    static const char* hintFor(float smoothedWidth, bool cleared);
    /** Side over mid limited to 0..2; without mid 2 when there is side, else 0. */
    static float rawWidth(float midRms, float sideRms);
    /** The scope's hue: red at correlation -1, yellow at 0, green at +1. */
    static float scopeHue(float smoothedCorrelation);

    /** Where paint puts things in a popdown `width` wide: s = min(width, 200) places every
        row below the scope, the scope square (X, 22, D, D) with D = s - 40. */
    struct Geometry
    {
        int s = 0;
        int D = 0;
        int X = 0;
    };
    static Geometry geometryFor(int width);

private:
    void colourCloseButton();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhasePopdown)
};

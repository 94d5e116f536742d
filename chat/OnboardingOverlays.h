#pragma once

// The two onboarding cards of the chat pane: the welcome card (shown once per installation)
// and the data-use consent card (modal: it is left only by agreeing; its button has the update
// card's accent look). Both cover the whole plug-in window
// (ChatComponent::showOverlayFullWindow); what they decide is handed back through their
// callbacks. They are ChatComponent::WelcomeOverlay and ChatComponent::ConsentOverlay.
// Message thread only.

#include "chat/ServiceOverlays.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace nemro::chat
{

/** The welcome card: logo, tag line, three feature rows, "Don't show again" and "Get
    started". A 500 x 430 card centred in the window (it keeps that size in a smaller
    window); a click on "Get started" or anywhere outside the card finishes it. */
class WelcomeOverlay : public juce::Component
{
public:
    static constexpr int kCardWidth = 500;
    static constexpr int kCardHeight = 430;

    /** The logo images (PNG bytes of nemro_logo.png and nemro_logo_black.png), the editor's
        embedded ones; without a readable image the card writes the name instead. The black
        one is drawn in the Light scheme. */
    struct LogoBytes
    {
        const void* data;
        int size;
    };
    static LogoBytes logo;
    static LogoBytes logoBlack;

    WelcomeOverlay();
    ~WelcomeOverlay() override;

    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    /** The tick box's colours follow the palette. */
    void lookAndFeelChanged() override;

    /** The card's rectangle at the overlay's current size. */
    juce::Rectangle<int> card() const;

    /** Called with the tick box's state when the card is finished (then it hides). */
    std::function<void(bool dontShowAgain)> onDone;
    juce::ToggleButton dontShowAgainToggle;
    juce::TextButton startButton;

private:
    void finish();
    void colourToggle();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WelcomeOverlay)
};

/** The data-use consent card: what NEMRO keeps of a session and what it never sends, and
    one button, "GOT IT, LET'S GO", which hides the card and calls onAgree. The card is as
    high as its text needs, at most the window minus 24, and at most 540 wide. */
class ConsentOverlay : public juce::Component
{
public:
    /** The accent button look it shares with the update card. */
    using AgreeBtnLaf = AccentButtonLook;

    ConsentOverlay();
    ~ConsentOverlay() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The card's rectangle at the overlay's current size. */
    juce::Rectangle<float> card() const;
    /** The height of `text` laid out at `width` (default typeface, the given height, bold or
        regular, word wrap, left-justified). */
    static float layoutHeight(const juce::String& text, float size, bool bold, float width);

    std::function<void()> onAgree;
    AgreeBtnLaf agreeButtonLaf;
    juce::TextButton agreeButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConsentOverlay)
};

} // namespace nemro::chat

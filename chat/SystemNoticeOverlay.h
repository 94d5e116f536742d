#pragma once

// Short keyed notices (mode hints, "press play", the range reminder) as a modal card over the
// whole plug-in window. One notice is on screen at a time; others wait in a first-in,
// first-out queue. The user can silence a key for good with "Don't show again" (the
// preference "notice_off_" + key), unless the notice is one that must always be seen. A notice
// about a moment that has passed is taken back. The chat pane owns one and shows it
// (ChatComponent::showNotice). Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class SystemNoticeOverlay : public juce::Component
{
public:
    struct QueuedNotice
    {
        juce::String key;
        juce::String title;
        juce::String body;
        bool canSilence = true;
    };

    SystemNoticeOverlay();
    ~SystemNoticeOverlay() override;

    /** Offers a notice. True when the overlay took it while hidden: the caller now shows it.
        False when the key is silenced, the same key is on screen (dropped), or another
        notice is on screen (queued). A notice that cannot be silenced has no "Don't show
        again" and is shown whatever the preference says. */
    bool prepare(const juce::String& noticeKey, const juce::String& noticeTitle, const juce::String& noticeBody,
                 bool canSilence = true);

    /** Takes a notice back once what it is about has passed: dropped from the queue, or
        closed when on screen (the next waiting notice shows). */
    void withdraw(const juce::String& noticeKey);

    /** The preference "notice_off_" + key, read anew. */
    static bool isSilenced(const juce::String& noticeKey);

    /** The card of the current notice at the overlay's current size. */
    juce::Rectangle<float> card() const;

    /** Title and body text: one run, default typeface, word wrap, line spacing 2. */
    static juce::AttributedString attr(const juce::String& text, float size, bool bold, juce::Colour colour);

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** A scheme was chosen: the button's and the toggle's colours from the palette. */
    void lookAndFeelChanged() override;

    juce::String key;     // the notice on screen; empty when none
    juce::String title;
    juce::String body;
    bool canSilence = true;
    std::vector<QueuedNotice> queue;   // waiting, oldest first
    juce::TextButton gotItButton { "GOT IT" };
    juce::ToggleButton dontShowAgainToggle { "Don't show again" };

private:
    void colourControls();
    /** GOT IT: silences the key when ticked, then shows the next waiting notice that is not
        silenced, or hides the overlay. */
    void dismiss();
    /** Shows the next waiting notice that is not silenced, or hides the overlay. */
    void showNext();
    void take(const QueuedNotice& notice);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SystemNoticeOverlay)
};

#pragma once

// Two modal cards of the chat pane, shown over the whole plug-in window: the update card
// (an offered version, its download and where the installer went) and the bug-report form.
// The pane builds both, fills them and handles what their buttons start (the download, the
// report); the cards only draw their state and report clicks. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The fill of a card of the plug-in window: the panel colour, nearly opaque. */
juce::Colour cardFill();

/** What a card of the plug-in window shows its texts and marks on: its fill over the dimmed
    window. */
juce::Colour cardGround();

/** A card's text or mark in the design's colour `wanted` where it can be read on the card,
    else the palette's nearest that can. */
juce::Colour inkOnCard(juce::Colour wanted, float fontHeight);

/** A card's "Don't show again" tick box: its text, tick and box outline readable on `ground`. */
void colourCardToggle(juce::ToggleButton& toggle, juce::Colour ground);

/** The accent button of the consent and update cards: a rounded accent fill (lighter under
    the mouse, darker while pressed) and bold 13 text in the background colour. */
class AccentButtonLook : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
};

class UpdateOverlay : public juce::Component
{
public:
    enum State
    {
        Offer = 0,
        Downloading = 1,
        Downloaded = 2,
        Failed = 3
    };

    UpdateOverlay();
    ~UpdateOverlay() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** A scheme was chosen: LATER's colours from the palette. */
    void lookAndFeelChanged() override;

    /** Stores the state and shows the buttons that belong to it: DOWNLOAD in the offer, the
        file/page button after the download ("SHOW FILE", or "OPEN UPDATE PAGE" when it
        failed), and LATER (CLOSE once downloaded); then lays out and repaints. */
    void setState(int newState);

    /** The card at the overlay's current size. */
    juce::Rectangle<float> card() const;

    std::function<void()> onDownload;
    std::function<void()> onShowFile;
    juce::String headline;
    juce::String notes;
    juce::String detail;
    bool hasInstaller = false;
    int state = Offer;
    float progress = -1.0f;   // 0..1; below 0 while the total size is not known
    AccentButtonLook buttonLaf;
    juce::TextButton downloadButton { "DOWNLOAD NOW" };
    juce::TextButton laterButton { "LATER" };
    juce::TextButton showFileButton { "SHOW FILE" };

private:
    void colourLaterButton();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdateOverlay)
};

class BugReportOverlay : public juce::Component
{
public:
    enum State
    {
        Editing = 0,
        Sending = 1,
        Sent = 2
    };

    BugReportOverlay();
    ~BugReportOverlay() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The card at the overlay's current size. */
    juce::Rectangle<float> card() const;

    /** A fresh form: empty description, editing, "SEND REPORT", the description enabled. */
    void reset();
    /** The service's answer: stored gives Sent ("CLOSE", the description disabled), else
        back to Editing with "TRY AGAIN" and the description kept. */
    void showResult(bool stored);

    /** Called with the trimmed description when a report is to be sent. */
    std::function<void(juce::String)> onSend;
    juce::TextEditor descriptionEditor;
    juce::TextButton sendReportButton { "SEND REPORT" };
    juce::TextButton cancelButton { "CANCEL" };
    int state = Editing;

private:
    /** The send button: closes a sent form, ignores a second press while sending, and sends
        a non-blank description. */
    void sendStep();
    void setSendText(const juce::String& text);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BugReportOverlay)
};

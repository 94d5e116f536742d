/*
 * Paints and lays out two cards drawn over a dimmed window. UpdateOverlay shows an update offer
 * and its download; BugReportOverlay is a form for a bug description. Both share centredCard for
 * the geometry and paintCard for the backdrop, and their colour helpers pick ink readable on the
 * card's composited ground through NemroCol::readableText. Each card's state field chooses which
 * buttons show, their captions and the painted text. Outcomes leave through the onDownload,
 * onShowFile and onSend callbacks. Results come back through setState and showResult, which
 * repaint.
 */
#include "chat/ServiceOverlays.h"

#include "editor/NemroCol.h"

juce::Colour cardFill()
{
    // The panel colour made slightly translucent, so the dimmed window shows faintly through the
    // card.
    return NemroCol::bgPanel.withAlpha(static_cast<juce::uint8>(0xf7));
}

juce::Colour cardGround()
{
    // The colour the translucent fill actually yields over bg; contrast is judged against this
    // rather than against the fill alone.
    return NemroCol::bg.overlaidWith(cardFill());
}

juce::Colour inkOnCard(juce::Colour wanted, float fontHeight)
{
    // The font height is passed on because readableText takes the text size into account when
    // choosing the ink.
    return NemroCol::readableText(wanted, cardGround(), fontHeight);
}

void colourCardToggle(juce::ToggleButton& toggle, juce::Colour ground)
{
    // The framework draws the caption at 15 pixels, and the box's outline in the "disabled" colour.
    toggle.setColour(juce::ToggleButton::textColourId, NemroCol::readableText(NemroCol::textMid, ground, 15.0f));
    // The tick and the box outline (drawn in the disabled tick colour) are both made readable on
    // the given ground.
    toggle.setColour(juce::ToggleButton::tickColourId, NemroCol::readableOn(NemroCol::accent, ground));
    toggle.setColour(juce::ToggleButton::tickDisabledColourId, NemroCol::readableOn(NemroCol::textLow, ground));
}

namespace
{
// One text block of a card: word-wrapped at the column width, drawn at y in the design's
// colour where it can be read on the card, else the palette's nearest that can; y moves past
// it and the space after it.
void drawBlock(juce::Graphics& g, const juce::String& text, juce::Colour colour, float height, bool bold, float x,
               float& y, float width, float spaceAfter)
{
    juce::AttributedString attributed;
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.setJustification(juce::Justification::left);
    attributed.append(text, juce::Font(height, bold ? juce::Font::bold : juce::Font::plain),
                      inkOnCard(colour, height));
    juce::TextLayout layout;
    // Laying out at the column width first gives the wrapped height, which both bounds the drawing
    // and advances y so successive blocks stack.
    layout.createLayout(attributed, width);
    layout.draw(g, { x, y, width, layout.getHeight() });
    y += layout.getHeight() + spaceAfter;
}

// The dimmed window and the card of both overlays.
void paintCard(juce::Graphics& g, juce::Rectangle<float> card, int width, int height)
{
    // The translucent backdrop covers the whole component, then the card, a 3-pixel accent strip
    // along its top, and a thin border over the card's edge.
    g.setColour(NemroCol::bg.withAlpha(static_cast<juce::uint8>(0xe0)));
    g.fillRect(0, 0, width, height);
    g.setColour(cardFill());
    g.fillRoundedRectangle(card, 12.0f);
    g.setColour(NemroCol::accent);
    g.fillRoundedRectangle(card.withHeight(3.0f), 2.0f);
    g.setColour(NemroCol::border.withAlpha(static_cast<juce::uint8>(0x99)));
    g.drawRoundedRectangle(card, 12.0f, 0.75f);
}

juce::Rectangle<float> centredCard(int width, int height, float maxWidth, float maxHeight)
{
    const auto W = static_cast<float>(width);
    const auto H = static_cast<float>(height);
    // A 12-pixel margin on each side: a 400x300 window with maxima 500x340 gives a 376x276 card at
    // (12, 12).
    const float w = juce::jmin(W - 24.0f, maxWidth);
    const float h = juce::jmin(H - 24.0f, maxHeight);
    return { (W - w) * 0.5f, (H - h) * 0.5f, w, h };
}

void setTextIfChanged(juce::TextButton& button, const juce::String& text)
{
    // Text is set and repainted only when it differs, so repeated setState calls with the same
    // state cause no extra repaint.
    if (button.getButtonText() != text)
    {
        button.setButtonText(text);
        button.repaint();
    }
}
} // namespace

// --- the accent button -----------------------------------------------------------------------

void AccentButtonLook::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool highlighted, bool down)
{
    const auto w = static_cast<float>(button.getWidth());
    const auto h = static_cast<float>(button.getHeight());
    // Pressed wins over hover; the fill is inset by one pixel and clamped at zero so a tiny button
    // draws nothing rather than a negative rectangle.
    g.setColour(down ? NemroCol::accentLo : (highlighted ? NemroCol::accentHi : NemroCol::accent));
    g.fillRoundedRectangle(1.0f, 1.0f, juce::jmax(w - 2.0f, 0.0f), juce::jmax(h - 2.0f, 0.0f), 5.0f);
}

void AccentButtonLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The caption is always drawn in bg on the accent fill; the button's own text colour ids are
    // ignored.
    g.setColour(NemroCol::bg);
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    g.drawText(button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(), juce::Justification::centred, false);
}

// --- the update card ---------------------------------------------------------------------------

UpdateOverlay::UpdateOverlay()
{
    // The two accent buttons share buttonLaf, so the destructor must detach them before that
    // member is destroyed.
    downloadButton.setLookAndFeel(&buttonLaf);
    showFileButton.setLookAndFeel(&buttonLaf);
    // The later button's colours are applied here and again on every look-and-feel change, from
    // lookAndFeelChanged.
    colourLaterButton();
    downloadButton.onClick = [this] {
        if (onDownload)
            onDownload();
    };
    showFileButton.onClick = [this] {
        if (onShowFile)
            onShowFile();
    };
    // Later only hides the card; state stays as it was, so showing it again shows the same step.
    laterButton.onClick = [this] { setVisible(false); };
    addAndMakeVisible(downloadButton);
    addAndMakeVisible(laterButton);
    // Added hidden: setState shows it only in the Downloaded and Failed states.
    addChildComponent(showFileButton);
    setInterceptsMouseClicks(true, true);
    setVisible(false);
}

UpdateOverlay::~UpdateOverlay()
{
    downloadButton.setLookAndFeel(nullptr);
    showFileButton.setLookAndFeel(nullptr);
}

void UpdateOverlay::colourLaterButton()
{
    laterButton.setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
    laterButton.setColour(juce::TextButton::textColourOffId, NemroCol::textMid);
}

void UpdateOverlay::lookAndFeelChanged()
{
    colourLaterButton();
    repaint();
}

juce::Rectangle<float> UpdateOverlay::card() const
{
    return centredCard(getWidth(), getHeight(), 500.0f, 340.0f);
}

void UpdateOverlay::setState(int newState)
{
    state = newState;
    // Offer shows the download button; Downloaded and Failed show the second button, captioned for
    // the update page on Failed; any other state, such as Downloading, leaves only the later
    // button.
    downloadButton.setVisible(state == Offer);
    showFileButton.setVisible(state == Downloaded || state == Failed);
    setTextIfChanged(showFileButton, state == Failed ? "OPEN UPDATE PAGE" : "SHOW FILE");
    setTextIfChanged(laterButton, state == Downloaded ? "CLOSE" : "LATER");
    resized();
    repaint();
}

void UpdateOverlay::paint(juce::Graphics& g)
{
    const juce::Rectangle<float> c = card();
    paintCard(g, c, getWidth(), getHeight());

    // 26-pixel side padding, with the text column width clamped at zero for a very narrow card.
    const float x = c.getX() + 26.0f;
    const float cw = juce::jmax(c.getWidth() - 52.0f, 0.0f);
    float y = c.getY() + 24.0f;
    drawBlock(g, "UPDATE AVAILABLE", NemroCol::accent, 17.0f, true, x, y, cw, 10.0f);
    drawBlock(g, headline, NemroCol::textHi, 13.5f, false, x, y, cw, 10.0f);
    if (notes.isNotEmpty())
        drawBlock(g, "What's new: " + notes, NemroCol::textMid, 12.5f, false, x, y, cw, 12.0f);

    switch (state)
    {
        case Downloading:
            // A negative progress draws neither bar nor percentage, only the plain text.
            if (progress >= 0.0f)
            {
                g.setColour(NemroCol::bgCard);
                g.fillRoundedRectangle(x, y, cw, 10.0f, 5.0f);
                g.setColour(NemroCol::readableOn(NemroCol::accent, NemroCol::bgCard));
                // The bar is at least 10 pixels wide so 0% still shows its rounded cap; with cw
                // 448 and progress 0.5 it is 224 pixels.
                g.fillRoundedRectangle(x, y, juce::jmax(cw * progress, 10.0f), 10.0f, 5.0f);
                y += 18.0f;
                // The percentage is truncated, not rounded: 0.999 shows 99%.
                drawBlock(g, "Downloading... " + juce::String(static_cast<int>(progress * 100.0f)) + "%", NemroCol::textMid,
                          12.0f, false, x, y, cw, 0.0f);
            }
            else
                drawBlock(g, "Downloading...", NemroCol::textMid, 12.0f, false, x, y, cw, 0.0f);
            break;
        case Downloaded:
            drawBlock(g, "Downloaded. Close your DAW, then run the installer. The new version loads on your next launch.",
                      NemroCol::textHi, 12.5f, false, x, y, cw, 6.0f);
            drawBlock(g, detail, NemroCol::textMid, 11.0f, false, x, y, cw, 0.0f);
            break;
        case Failed:
            drawBlock(g, "Download failed. You can get the installer from the update page instead.", NemroCol::textHi,
                      12.5f, false, x, y, cw, 0.0f);
            break;
        default:
            break;
    }
}

void UpdateOverlay::resized()
{
    const juce::Rectangle<float> c = card();
    // Buttons are 34 pixels high with their bottom 18 pixels above the card's: a card at y 0 and
    // 340 high puts their top at 288.
    const int b = static_cast<int>(c.getY() + c.getHeight() - 18.0f) - 34;
    downloadButton.setBounds(static_cast<int>(c.getX()) + 26, b, 210, 34);
    showFileButton.setBounds(static_cast<int>(c.getX()) + 26, b, 210, 34);
    // Right-aligned, leaving the same 26-pixel margin as the left-hand buttons (136 minus the
    // 110-pixel width).
    laterButton.setBounds(static_cast<int>(c.getRight()) - 136, b, 110, 34);
}

// --- the bug-report form -----------------------------------------------------------------------

BugReportOverlay::BugReportOverlay()
{
    descriptionEditor.setMultiLine(true, true);
    descriptionEditor.setReturnKeyStartsNewLine(true);
    descriptionEditor.setScrollbarsShown(true);
    // Every click on the send button goes through sendStep, which acts by state.
    sendReportButton.onClick = [this] { sendStep(); };
    cancelButton.onClick = [this] { setVisible(false); };
    addAndMakeVisible(descriptionEditor);
    addAndMakeVisible(sendReportButton);
    addAndMakeVisible(cancelButton);
    setInterceptsMouseClicks(true, true);
    setVisible(false);
}

BugReportOverlay::~BugReportOverlay() = default;

juce::Rectangle<float> BugReportOverlay::card() const
{
    return centredCard(getWidth(), getHeight(), 520.0f, 420.0f);
}

void BugReportOverlay::setSendText(const juce::String& text)
{
    setTextIfChanged(sendReportButton, text);
}

void BugReportOverlay::reset()
{
    // Returns the form to a blank Editing step with the editor re-enabled.
    descriptionEditor.clear();
    state = Editing;
    setSendText("SEND REPORT");
    descriptionEditor.setEnabled(true);
    resized();
    repaint();
}

void BugReportOverlay::sendStep()
{
    // Once sent, the same button closes the card.
    if (state == Sent)
    {
        setVisible(false);
        return;
    }
    // Clicks while Sending are ignored; the form stays in Sending until showResult is called.
    if (state == Sending)
        return;
    const juce::String description = descriptionEditor.getText().trim();
    // A description that is empty after trimming sends nothing and leaves the state unchanged.
    if (description.isEmpty())
        return;
    state = Sending;
    setSendText("SENDING...");
    descriptionEditor.setEnabled(false);
    repaint();
    // onSend receives the trimmed text; the editor stays disabled until showResult.
    if (onSend)
        onSend(description);
}

void BugReportOverlay::showResult(bool stored)
{
    // A failed send returns to Editing with the text kept and the editor enabled, so the user can
    // retry.
    state = stored ? Sent : Editing;
    setSendText(stored ? "CLOSE" : "TRY AGAIN");
    descriptionEditor.setEnabled(!stored);
    repaint();
}

void BugReportOverlay::paint(juce::Graphics& g)
{
    const juce::Rectangle<float> c = card();
    paintCard(g, c, getWidth(), getHeight());

    const int lx = static_cast<int>(c.getX()) + 24;
    const int lw = static_cast<int>(c.getWidth()) - 48;
    const int top = static_cast<int>(c.getY());
    const juce::Colour ground = cardGround();
    g.setColour(NemroCol::readableText(NemroCol::accent, ground, 16.0f));
    g.setFont(juce::Font(16.0f, juce::Font::bold));
    g.drawText("REPORT A BUG", lx, top + 18, lw, 22, juce::Justification::left, false);
    g.setColour(NemroCol::readableText(NemroCol::textHi, ground, 12.0f));
    g.setFont(juce::Font(12.0f, juce::Font::plain));
    g.drawText(state == Sent ? "Sent. Thank you -- this goes straight to the developer."
                             : "What happened, and what did you expect instead?",
               lx, top + 46, lw, 18, juce::Justification::left, false);
    g.setColour(NemroCol::readableText(NemroCol::textMid, ground, 10.0f));
    g.setFont(juce::Font(10.0f, juce::Font::plain));
    // Two lines where one does not hold it: a narrow window never cuts the promise short.
    g.drawFittedText("Attached automatically: plugin version, OS, DAW, sample rate, buffer size, settings. Never any audio.",
                     lx, descriptionEditor.getBottom() + 6, lw, 30, juce::Justification::topLeft, 2, 1.0f);
}

void BugReportOverlay::resized()
{
    const juce::Rectangle<float> c = card();
    const int b = static_cast<int>(c.getY() + c.getHeight() - 16.0f);
    // Two 150-pixel buttons, centred with a 12-pixel gap between them; send is on the right.
    const int cx = static_cast<int>(c.getX() + c.getWidth() * 0.5f);
    sendReportButton.setBounds(cx + 6, b - 32, 150, 32);
    cancelButton.setBounds(cx - 156, b - 32, 150, 32);
    const int t = static_cast<int>(c.getY() + 86.0f);
    // The editor runs from 86 pixels below the card top to 84 pixels above the button bottom; for
    // a card at y 0 and 420 high that is 86 to 320, leaving room for the two-line note at 326 and
    // the buttons at 372.
    descriptionEditor.setBounds(static_cast<int>(c.getX() + 24.0f), t, static_cast<int>(c.getWidth() - 48.0f), b - t - 84);
}

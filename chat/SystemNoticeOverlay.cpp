/*
 * Shows one keyed notice at a time on a card over a dimmed backdrop and keeps the rest in a queue.
 * prepare takes a notice straight away while the overlay is hidden, drops it when silenced or
 * already on screen, and queues it otherwise; GOT IT (dismiss) and withdraw both end in showNext,
 * which pops waiting notices oldest first, skips keys silenced meanwhile and hides the overlay
 * when none are left. A silence is stored in the preferences under the prefix plus the key. card
 * sizes the card from the measured title and body, and paint and resized both use it, so the
 * controls sit at the bottom of the card the text was measured for.
 */
#include "chat/SystemNoticeOverlay.h"

#include "chat/ServiceOverlays.h"
#include "editor/NemroCol.h"
#include "processor/Preferences.h"

#include <algorithm>

namespace
{
const juce::String kSilencePrefix = "notice_off_";

float layoutHeight(const juce::AttributedString& text, float width)
{
    juce::TextLayout layout;
    layout.createLayout(text, width);
    return layout.getHeight();
}
} // namespace

SystemNoticeOverlay::SystemNoticeOverlay()
{
    colourControls();
    gotItButton.onClick = [this] { dismiss(); };
    addAndMakeVisible(gotItButton);
    addAndMakeVisible(dontShowAgainToggle);
    // The dimmed backdrop swallows clicks, so nothing underneath reacts while a notice shows.
    setInterceptsMouseClicks(true, true);
    setVisible(false);
}

SystemNoticeOverlay::~SystemNoticeOverlay() = default;

void SystemNoticeOverlay::colourControls()
{
    gotItButton.setColour(juce::TextButton::buttonColourId, NemroCol::accent);
    gotItButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    // The card is painted in bgPanel, so the toggle is made readable on that colour.
    colourCardToggle(dontShowAgainToggle, NemroCol::bgPanel);
}

void SystemNoticeOverlay::lookAndFeelChanged()
{
    colourControls();
    repaint();
}

bool SystemNoticeOverlay::isSilenced(const juce::String& noticeKey)
{
    // A fresh NemroPrefs each call, so a silence saved by dismiss is seen by the showNext check
    // that follows it.
    NemroPrefs prefs;
    return prefs->getBoolValue(kSilencePrefix + noticeKey, false);
}

void SystemNoticeOverlay::take(const QueuedNotice& notice)
{
    key = notice.key;
    title = notice.title;
    body = notice.body;
    canSilence = notice.canSilence;
    // The tick of the previous notice does not carry over to the new one.
    dontShowAgainToggle.setToggleState(false, juce::dontSendNotification);
    dontShowAgainToggle.setVisible(canSilence);
    // The card's height depends on the new title and body, so the controls are placed again.
    resized();
}

bool SystemNoticeOverlay::prepare(const juce::String& noticeKey, const juce::String& noticeTitle,
                                  const juce::String& noticeBody, bool silenceable)
{
    // A silenced key is rejected before it is queued; queued keys are checked again in showNext.
    if (silenceable && isSilenced(noticeKey))
        return false;
    const QueuedNotice notice { noticeKey, noticeTitle, noticeBody, silenceable };
    // take does not make the overlay visible; the true result tells the caller to show it.
    if (!isVisible())
    {
        take(notice);
        return true;
    }
    // Only the key on screen is compared; waiting notices are not.
    if (noticeKey == key)
        return false;
    queue.push_back(notice);
    return false;
}

void SystemNoticeOverlay::dismiss()
{
    // An empty key would store the prefix alone.
    if (canSilence && dontShowAgainToggle.getToggleState() && key.isNotEmpty())
    {
        NemroPrefs prefs;
        prefs->setValue(kSilencePrefix + key, true);
        // Saved at once, so a later isSilenced reads it.
        prefs.save();
    }
    showNext();
}

void SystemNoticeOverlay::withdraw(const juce::String& noticeKey)
{
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [&noticeKey](const QueuedNotice& waiting) { return waiting.key == noticeKey; }),
                queue.end());
    // Withdrawing a key that is not on screen leaves the current notice as it is.
    if (isVisible() && key == noticeKey)
        showNext();
}

void SystemNoticeOverlay::showNext()
{
    // Cleared first so that, when nothing is left, prepare no longer sees the old key as on
    // screen.
    key = {};
    while (!queue.empty())
    {
        // Copied before erase, which would invalidate a reference to the front.
        const QueuedNotice next = queue.front();
        queue.erase(queue.begin());
        if (!next.canSilence || !isSilenced(next.key))
        {
            take(next);
            repaint();
            return;
        }
    }
    // Title and body keep their last values while hidden; take replaces them when the next notice
    // comes.
    setVisible(false);
}

juce::AttributedString SystemNoticeOverlay::attr(const juce::String& text, float size, bool bold, juce::Colour colour)
{
    juce::AttributedString styled;
    styled.append(text, juce::Font(size, bold ? juce::Font::bold : juce::Font::plain), colour);
    styled.setWordWrap(juce::AttributedString::byWord);
    styled.setLineSpacing(2.0f);
    styled.setJustification(juce::Justification::topLeft);
    return styled;
}

juce::Rectangle<float> SystemNoticeOverlay::card() const
{
    const auto W = static_cast<float>(getWidth());
    const auto H = static_cast<float>(getHeight());
    // Card width: a 300-wide window gives 276, anything 484 or wider gives 460. The text width is
    // 26 less on each side, at least 80.
    const float w = juce::jmin(W - 24.0f, 460.0f);
    const float m = juce::jmax(w - 52.0f, 80.0f);
    float h = 20.0f;
    if (title.isNotEmpty())
        h = layoutHeight(attr(title, 14.5f, true, NemroCol::textHi), m) + 10.0f + 20.0f;
    if (body.isNotEmpty())
        h += layoutHeight(attr(body, 12.5f, false, NemroCol::textMid), m);
    // Room below the text for the toggle row and the button.
    h += 92.0f;
    // At least 150 even in a smaller window; otherwise capped 12 inside top and bottom: h 500 in a
    // window 400 high gives min(500, 376) = 376.
    const float cardH = h < 150.0f ? 150.0f : juce::jmin(h, juce::jmax(H - 24.0f, 150.0f));
    return { (W - w) * 0.5f, (H - cardH) * 0.5f, w, cardH };
}

void SystemNoticeOverlay::paint(juce::Graphics& g)
{
    const juce::Rectangle<float> c = card();
    // The backdrop dims the whole window; the overlay also takes the clicks on it.
    g.fillAll(NemroCol::bg.withAlpha(static_cast<juce::uint8>(0xd9)));
    g.setColour(NemroCol::bgPanel);
    g.fillRoundedRectangle(c, 10.0f);
    g.setColour(NemroCol::accent);
    g.fillRoundedRectangle(c.withHeight(3.0f), 2.0f);
    g.setColour(NemroCol::border.withAlpha(static_cast<juce::uint8>(0x99)));
    g.drawRoundedRectangle(c, 10.0f, 0.75f);

    const float x = c.getX() + 26.0f;
    // The same 26 margins card used when measuring, so the text wraps as it was measured.
    const float tw = juce::jmax(c.getWidth() - 52.0f, 0.0f);
    float y = c.getY() + 20.0f;
    if (title.isNotEmpty())
    {
        juce::TextLayout layout;
        layout.createLayout(attr(title, 14.5f, true, NemroCol::readableText(NemroCol::textHi, NemroCol::bgPanel, 14.5f)), tw);
        layout.draw(g, { x, y, tw, layout.getHeight() });
        y += layout.getHeight() + 10.0f;
    }
    if (body.isNotEmpty())
    {
        juce::TextLayout layout;
        layout.createLayout(attr(body, 12.5f, false, NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 12.5f)), tw);
        layout.draw(g, { x, y, tw, layout.getHeight() });
    }
}

void SystemNoticeOverlay::resized()
{
    const juce::Rectangle<float> c = card();
    // The button sits in the 30 pixels above b, 16 above the card's bottom; the toggle 60 above b.
    const int b = static_cast<int>(c.getBottom() - 16.0f);
    gotItButton.setBounds(static_cast<int>(c.getX() + c.getWidth() * 0.5f) - 60, b - 30, 120, 30);
    dontShowAgainToggle.setBounds(static_cast<int>(c.getX()) + 26, b - 60, 190, 22);
}

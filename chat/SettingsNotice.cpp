/*
 * Draws a one-line-or-more notice band: the card fill, a one-pixel border along the bottom, a
 * warning mark down the left edge and the text word-wrapped between fixed margins. show stores the
 * text, hides the band when it is empty and repaints only when the text changes. heightFor and
 * paint lay the text out with the same font, spacing and width, so the height a parent reserves
 * fits what paint draws. The band lets mouse clicks through to what lies beneath.
 */
#include "chat/SettingsNotice.h"

#include "editor/NemroCol.h"

#include <cmath>

namespace
{
constexpr float kFontHeight = 12.5f;   // times the chat's text scale
constexpr float kMarkWidth = 3.0f;     // the warning mark along the band's left edge
constexpr float kLeft = 12.0f, kRight = 8.0f, kTop = 6.0f, kBottom = 7.0f;

float fontHeight()
{
    return kFontHeight * NemroCol::fontScale;
}

juce::TextLayout laidOut(const juce::String& text, float width, juce::Colour colour)
{
    juce::AttributedString styled;
    styled.append(text, juce::Font(fontHeight(), juce::Font::plain), colour);
    styled.setWordWrap(juce::AttributedString::byWord);
    styled.setLineSpacing(2.0f);
    styled.setJustification(juce::Justification::topLeft);
    juce::TextLayout layout;
    // A band narrower than its margins gives a negative width (15 wide: 15 - 12 - 8 = -5), so the
    // layout is made at least 1 wide.
    layout.createLayout(styled, juce::jmax(width, 1.0f));
    return layout;
}

float textWidth(int bandWidth)
{
    return static_cast<float>(bandWidth) - kLeft - kRight;
}
} // namespace

SettingsNotice::SettingsNotice()
{
    // Neither the band nor its children take clicks, so they reach the components underneath.
    setInterceptsMouseClicks(false, false);
    setVisible(false);
}

bool SettingsNotice::show(const juce::String& text)
{
    // Returning false lets the caller skip a relayout when nothing changed.
    if (text == shown)
        return false;
    shown = text;
    setVisible(shown.isNotEmpty());
    repaint();
    return true;
}

int SettingsNotice::heightFor(int width) const
{
    if (shown.isEmpty())
        return 0;
    // The colour does not change the wrapped height, so textHi stands in for the colour paint
    // picks.
    const float height = laidOut(shown, textWidth(width), NemroCol::textHi).getHeight();
    // A text 30 high gives ceil(6 + 30 + 7) = 43.
    return static_cast<int>(std::ceil(kTop + height + kBottom));
}

void SettingsNotice::paint(juce::Graphics& g)
{
    const juce::Colour background = NemroCol::bgCard;
    g.fillAll(background);
    g.setColour(NemroCol::border);
    g.fillRect(0, getHeight() - 1, getWidth(), 1);
    // The warning's orange as the scheme shows it, where it can be told from the band.
    g.setColour(NemroCol::readableOn(NemroCol::meaning(juce::Colour(0xffe07b00)), background));
    // The mark stops one pixel short of the bottom so the border line stays whole.
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, kMarkWidth, static_cast<float>(getHeight() - 1)));

    const float width = textWidth(getWidth());
    const juce::TextLayout layout = laidOut(shown, width, NemroCol::readableText(NemroCol::textHi, background, fontHeight()));
    layout.draw(g, { kLeft, kTop, width, layout.getHeight() });
}

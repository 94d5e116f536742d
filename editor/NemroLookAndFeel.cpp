/*
 * Copies the shared NemroCol palette into this instance's JUCE colour ids, then draws text
 * buttons, captions, scroll bars, rotary sliders and the resizing corner from it. The constructor
 * applies the stored scheme. chooseScheme applies a newly picked scheme, stores it, then notifies
 * and repaints. A button with no colour of its own is drawn from NemroCol as it is now rather than
 * from this instance's ids, so an instance whose ids were set under an older scheme still paints
 * in the current one. Caption sizing and caption drawing share the same indents, so a font sized
 * to fit is drawn where it was measured.
 */
#include "editor/NemroLookAndFeel.h"

#include "processor/Preferences.h"

NemroLookAndFeel::NemroLookAndFeel()
{
    applyScheme(static_cast<NemroColourScheme>(NemroCol::loadColourScheme()));
}

NemroLookAndFeel::~NemroLookAndFeel() = default;

void NemroLookAndFeel::applyScheme(NemroColourScheme scheme)
{
    NemroCol::currentScheme = static_cast<int>(scheme);
    // The shared palette is rewritten first because every setColour below reads NemroCol's fields;
    // called in the other order, the ids would take the previous scheme's colours.
    NemroCol::writePalette(static_cast<int>(scheme));

    setColour(juce::ResizableWindow::backgroundColourId, NemroCol::bg);
    setColour(juce::Slider::rotarySliderFillColourId, NemroCol::accent);
    setColour(juce::Slider::rotarySliderOutlineColourId, NemroCol::bgCard);
    setColour(juce::Slider::thumbColourId, NemroCol::accentHi);
    setColour(juce::Slider::trackColourId, NemroCol::accent);
    setColour(juce::Slider::backgroundColourId, NemroCol::bgCard);
    setColour(juce::Label::textColourId, NemroCol::textHi);
    setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
    setColour(juce::TextButton::buttonOnColourId, NemroCol::accent);
    setColour(juce::TextButton::textColourOffId, NemroCol::textMid);
    setColour(juce::TextButton::textColourOnId, NemroCol::textHi);
    setColour(juce::TextEditor::backgroundColourId, NemroCol::bgCard);
    setColour(juce::TextEditor::textColourId, NemroCol::textHi);
    setColour(juce::TextEditor::outlineColourId, NemroCol::border);
    setColour(juce::TextEditor::focusedOutlineColourId, NemroCol::accent);
    // The text caret as the text it stands in, readable on the field.
    setColour(juce::CaretComponent::caretColourId, NemroCol::readableOn(NemroCol::textHi, NemroCol::bgCard));
    setColour(juce::ScrollBar::thumbColourId, NemroCol::textLow);
    setColour(juce::ComboBox::backgroundColourId, NemroCol::bgCard);
    setColour(juce::ComboBox::textColourId, NemroCol::textHi);
    setColour(juce::ComboBox::outlineColourId, NemroCol::border);
    setColour(juce::PopupMenu::backgroundColourId, NemroCol::bgPanel);
    setColour(juce::PopupMenu::textColourId, NemroCol::textHi);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, NemroCol::accent);
    // Plain opaque white under every scheme, on the accent highlight.
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffff));
    setColour(juce::PopupMenu::headerTextColourId, NemroCol::textMid);
    setColour(juce::ToggleButton::textColourId, NemroCol::textMid);
    setColour(juce::ToggleButton::tickColourId, NemroCol::accentHi);
    setColour(juce::ToggleButton::tickDisabledColourId, NemroCol::textLow);
}

void NemroLookAndFeel::chooseScheme(NemroColourScheme scheme, juce::Component& editor, juce::Component* chat)
{
    // Applied before sendLookAndFeelChange so that any lookAndFeelChanged reading NemroCol already
    // finds the new palette.
    applyScheme(scheme);
    {
        // A failed save keeps the scheme for this run only (NemroPrefs logs it).
        NemroPrefs prefs;
        prefs->setValue("colour_scheme", static_cast<int>(scheme));
    }
    // Only `editor` and its children get the change message; `chat` is only repainted below.
    editor.sendLookAndFeelChange();
    editor.repaint();
    if (chat != nullptr)
        chat->repaint();
}

namespace
{
// What drawButtonBackground fills a text button with (JUCE passes it the button's colour for
// its state): its own colour where it has one, else the palette's as it is now; brighter when
// highlighted, then darker when down.
juce::Colour buttonFill(const juce::Button& button, bool highlighted, bool down)
{
    // Picks the same colour as drawButtonBackground, but through findColour, because
    // drawButtonText is given no colour. An off button with no colour of its own, both highlighted
    // and down, gives bgCard.brighter(0.15f).darker(0.2f).
    const bool on = button.getToggleState();
    const int ownColourId = on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId;
    juce::Colour colour = button.isColourSpecified(ownColourId) ? button.findColour(ownColourId)
                                                                : (on ? NemroCol::accent : NemroCol::bgCard);
    if (highlighted)
        colour = colour.brighter(0.15f);
    if (down)
        colour = colour.darker(0.2f);
    return colour;
}
} // namespace

void NemroLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                            const juce::Colour& backgroundColour,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The fill is inset by one pixel so the one-pixel outline stays inside the bounds, and jmax
    // keeps buttons under 2 pixels at zero size. A 40x20 button gets the area (1, 1, 38, 18).
    const juce::Rectangle<float> area(1.0f, 1.0f, static_cast<float>(juce::jmax(0, button.getWidth() - 2)),
                                      static_cast<float>(juce::jmax(0, button.getHeight() - 2)));
    const bool on = button.getToggleState();

    // A button without a colour of its own follows the palette as it is now, even when
    // this instance's colour ids were set under another scheme.
    const int ownColourId = on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId;
    // JUCE passes the colour for the state in backgroundColour, so it is used only when the button
    // set that id itself.
    juce::Colour colour = button.isColourSpecified(ownColourId) ? backgroundColour
                                                                : (on ? NemroCol::accent : NemroCol::bgCard);
    if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter(0.15f);
    if (shouldDrawButtonAsDown)
        colour = colour.darker(0.2f);

    g.setColour(colour);
    g.fillRoundedRectangle(area, 4.0f);
    // The outline is accentHi when toggled on and border otherwise, and it is never brightened or
    // darkened.
    g.setColour(on ? NemroCol::accentHi : NemroCol::border);
    g.drawRoundedRectangle(area, 4.0f, 1.0f);
}

namespace
{
// JUCE's placement of a caption (LookAndFeel_V2): indented from each side by 0.6 of the font
// height, or less at a small corner.
int captionIndent(const juce::TextButton& button, const juce::Font& font, bool connected)
{
    // Worked example: an 80x24 button with a 14.4-pixel font has cornerSize 12 and a limit of 2 +
    // 12/2 = 8. Since round(8.64) = 9, the indent is 8; a connected side has 2 + 12/4 = 5.
    const int cornerSize = juce::jmin(button.getHeight(), button.getWidth()) / 2;
    return juce::jmin(juce::roundToInt(font.getHeight() * 0.6f), 2 + cornerSize / (connected ? 4 : 2));
}

int captionWidth(const juce::TextButton& button, const juce::Font& font)
{
    // For the 80x24 example with neither side connected, 80 - 8 - 8 = 64 pixels remain for the
    // caption.
    return button.getWidth() - captionIndent(button, font, button.isConnectedOnLeft())
           - captionIndent(button, font, button.isConnectedOnRight());
}
} // namespace

void NemroLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button,
                                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const juce::Colour fill = buttonFill(button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    // This caption is never drawn as text; the button shows the bar icon instead.
    if (button.getButtonText() == "__settings__")
    {
        juce::Colour colour = shouldDrawButtonAsHighlighted ? NemroCol::textHi : NemroCol::textMid;
        if (shouldDrawButtonAsDown)
            colour = colour.darker(0.2f);
        g.setColour(fill.isOpaque() ? NemroCol::readableOn(colour, fill) : colour);
        // The three bars on whole pixels, so they show their whole colour.
        const float cx = static_cast<float>(button.getWidth()) * 0.5f;
        // Only cy is rounded, because the bars are horizontal. The tops at cy-5, cy-1 and cy+3
        // keep the 1.5-pixel bars 4 pixels apart.
        const float cy = std::round(static_cast<float>(button.getHeight()) * 0.5f);
        for (const float top : { cy - 5.0f, cy - 1.0f, cy + 3.0f })
            g.fillRoundedRectangle(cx - 6.0f, top, 12.0f, 1.5f, 0.75f);
        return;
    }

    // JUCE's own caption (LookAndFeel_V2's placement), in the button's text colour where it has
    // one, else the palette's as it is now, and readable on the fill it stands on.
    const juce::Font font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);
    const bool on = button.getToggleState();
    const int ownColourId = on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    const juce::Colour wanted = button.isColourSpecified(ownColourId) ? button.findColour(ownColourId)
                                                                      : (on ? NemroCol::textHi : NemroCol::textMid);
    // (A see-through fill shows what lies behind the button, which this cannot judge.)
    const juce::Colour colour = fill.isOpaque() ? NemroCol::readableText(wanted, fill, font.getHeight()) : wanted;
    // A disabled caption is drawn at half its alpha.
    g.setColour(colour.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));

    // The vertical indent is at most 4 pixels; a 10-pixel button gets proportionOfHeight(0.3f) =
    // 3.
    const int yIndent = juce::jmin(4, button.proportionOfHeight(0.3f));
    const int textWidth = captionWidth(button, font);
    const int leftIndent = captionIndent(button, font, button.isConnectedOnLeft());
    // Very narrow buttons leave no width, and then nothing is drawn.
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                         juce::Justification::centred, 2);
}

juce::Font NemroLookAndFeel::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    // The starting size is 0.6 of the height, at most 16: a 20-pixel button starts at 12, and a
    // 30-pixel one at 16.
    juce::Font font(juce::jmin(16.0f, static_cast<float>(buttonHeight) * 0.6f));
    const juce::String caption = button.getButtonText();
    // Half a pixel at a time down to 7 pixels, where a caption still fits nowhere.
    while (font.getHeight() > 7.0f && font.getStringWidthFloat(caption) > static_cast<float>(captionWidth(button, font)))
        font.setHeight(font.getHeight() - 0.5f);
    return font;
}

void NemroLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                     bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool)
{
    const juce::Rectangle<int> thumb = isScrollbarVertical ? juce::Rectangle<int>(x, thumbStartPosition, width, thumbSize)
                                                           : juce::Rectangle<int>(thumbStartPosition, y, thumbSize, height);
    // The thumb colour is looked up through the scroll bar, so a colour set on that bar itself
    // wins over this instance's id.
    const juce::Colour c = scrollbar.findColour(juce::ScrollBar::thumbColourId);
    g.setColour(NemroCol::readableOn(isMouseOver ? c.brighter(0.25f) : c, NemroCol::bgChat));
    // The thumb keeps a one-pixel margin inside its track.
    g.fillRoundedRectangle(thumb.reduced(1).toFloat(), 4.0f);
}

juce::Font NemroLookAndFeel::getLabelFont(juce::Label& label)
{
    // Labels 21 pixels or taller get 13-pixel text; shorter ones, such as a 20-pixel label, get
    // 10.
    return juce::Font(label.getHeight() >= 21 ? 13.0f : 10.0f);
}

void NemroLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // Below 8 pixels the radius would turn negative; it stays at 0.
    const float radius = static_cast<float>(juce::jmax(0, juce::jmin(width / 2, height / 2) - 4));
    const float cx = static_cast<float>(x) + static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
    const juce::PathStrokeType stroke(3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    juce::Path track;
    // The full-range track is drawn first, so the value arc from the start to the current angle
    // lies on top of it.
    track.addCentredArc(cx, cy, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(NemroCol::bgCard);
    g.strokePath(track, stroke);

    // sliderPos is the proportion of the range. With angles -2.4 and 2.4 and sliderPos 0.5, the
    // angle is 0 and the pointer points straight up.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    juce::Path value;
    value.addCentredArc(cx, cy, radius, radius, 0.0f, rotaryStartAngle, angle, true);
    g.setColour(NemroCol::accent);
    g.strokePath(value, stroke);

    const float knob = radius * 0.7f;
    g.setColour(NemroCol::bgPanel);
    g.fillEllipse(cx - knob, cy - knob, knob * 2.0f, knob * 2.0f);
    g.setColour(NemroCol::border);
    g.drawEllipse(cx - knob, cy - knob, knob * 2.0f, knob * 2.0f, 1.0f);

    const float length = knob - 5.0f;
    g.setColour(NemroCol::accentHi);
    // JUCE rotary angles run clockwise from twelve o'clock, while cos and sin start at three
    // o'clock, hence the quarter turn; y grows downward.
    g.drawLine(cx, cy, cx + std::cos(angle - juce::MathConstants<float>::halfPi) * length,
               cy + std::sin(angle - juce::MathConstants<float>::halfPi) * length, 2.0f);
}

void NemroLookAndFeel::drawCornerResizer(juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    // The corner brightens to textHi while hovered or dragged.
    g.setColour(NemroCol::readableOn(isMouseOver || isMouseDragging ? NemroCol::textHi : NemroCol::textMid, NemroCol::bgChat));
    // The step is a quarter of the smaller side, at least 3. A 16x16 corner has step 4, giving
    // rows of 3, 2 and 1 two-pixel squares, with the outermost square at (12, 12).
    const int step = juce::jmax(3, juce::jmin(w, h) / 4);
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= 4 - row; ++column)
            g.fillRect(w - column * step, h - row * step, 2, 2);
}

/*
 * Paints the two onboarding cards and places their buttons. Both cards draw their backdrop, shadow
 * and panel through paintCardFrame. Each card() recomputes the card rectangle from the overlay's
 * current size, and resized, paint and (for the welcome card) the mouseUp hit test all use it. The
 * welcome card is a fixed 500 x 430 box whose contents sit at pixel offsets from its corner. The
 * consent card measures every consent block with TextLayout to size itself, then lays out the same
 * blocks again to draw them.
 */
#include "chat/OnboardingOverlays.h"

#include "chat/text/Onboarding.h"
#include "editor/NemroCol.h"

#include "NemroLogoData.h"

namespace nemro::chat
{
// The embedded PNG bytes; paint decodes them through ImageCache and falls back to the written name
// when the data is null or does not decode.
WelcomeOverlay::LogoBytes WelcomeOverlay::logo { NemroLogoData::nemro_logo_png, NemroLogoData::nemro_logo_pngSize };
WelcomeOverlay::LogoBytes WelcomeOverlay::logoBlack { NemroLogoData::nemro_logo_black_png,
                                                      NemroLogoData::nemro_logo_black_pngSize };

namespace
{
// The card's dimmed surround, its soft shadow, its panel with the accent strip and outline.
void paintCardFrame(juce::Graphics& g, juce::Rectangle<float> card, juce::uint8 dimAlpha)
{
    g.fillAll(NemroCol::bg.withAlpha(dimAlpha));
    g.setColour(juce::Colour(0x18000000));
    // Five translucent layers, widest first: layer i is 4i wider and 2i taller, shifted 2i left
    // and 0.5i down. For example, i = 5 gives 20 px wider and 10 px taller, so the overlapping
    // layers darken toward the card. jmax keeps a tiny card from giving negative sizes.
    for (int i = 5; i >= 1; --i)
    {
        const auto f = static_cast<float>(i);
        g.fillRoundedRectangle(card.getX() - 2.0f * f, card.getY() + 0.5f * f,
                               juce::jmax(card.getWidth() + 4.0f * f, 0.0f),
                               juce::jmax(card.getHeight() + 2.0f * f, 0.0f), 14.0f);
    }
    g.setColour(cardFill());
    g.fillRoundedRectangle(card, 12.0f);
    g.setColour(NemroCol::accent);
    // The accent strip is the panel's top 3 pixels, drawn over the fill.
    g.fillRoundedRectangle(card.withHeight(3.0f), 2.0f);
    g.setColour(NemroCol::border.withAlpha(static_cast<juce::uint8>(0x99)));
    g.drawRoundedRectangle(card, 12.0f, 0.75f);
}

juce::Font cardFont(float height, bool bold)
{
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Colour inkColour(ConsentInk ink)
{
    switch (ink)
    {
        case ConsentInk::Accent: return NemroCol::accent;
        case ConsentInk::TextMid: return NemroCol::textMid;
        // TextHi breaks out to the shared return, which also catches any value outside the listed
        // cases.
        case ConsentInk::TextHi: break;
    }
    return NemroCol::textHi;
}

// Measuring and drawing share this builder, so a measured height matches the drawn one; colour
// does not change the height, which is why layoutHeight passes black.
juce::AttributedString blockText(const juce::String& text, float size, bool bold, juce::Colour colour)
{
    juce::AttributedString attributed;
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.setJustification(juce::Justification::left);
    attributed.append(text, cardFont(size, bold), colour);
    return attributed;
}
} // namespace

// --- the welcome card ------------------------------------------------------------------------------

WelcomeOverlay::WelcomeOverlay()
    : dontShowAgainToggle(kWelcomeDontShowAgain), startButton(kWelcomeStart)
{
    // The overlay and its children take the clicks, so a click lands here rather than on what lies
    // behind it.
    setInterceptsMouseClicks(true, true);
    colourToggle();
    startButton.onClick = [this] { finish(); };
    addAndMakeVisible(dontShowAgainToggle);
    addAndMakeVisible(startButton);
}

WelcomeOverlay::~WelcomeOverlay() = default;

void WelcomeOverlay::colourToggle()
{
    colourCardToggle(dontShowAgainToggle, cardGround());
}

void WelcomeOverlay::lookAndFeelChanged()
{
    colourToggle();
    repaint();
}

juce::Rectangle<int> WelcomeOverlay::card() const
{
    // Whole pixels, the division truncating toward zero (the card may reach past the edges).
    return { (getWidth() - kCardWidth) / 2, (getHeight() - kCardHeight) / 2, kCardWidth, kCardHeight };
}

void WelcomeOverlay::finish()
{
    // onDone is optional; the card hides whether or not anyone listens.
    if (onDone)
        onDone(dontShowAgainToggle.getToggleState());
    setVisible(false);
}

void WelcomeOverlay::mouseUp(const juce::MouseEvent& event)
{
    // The dimmed surround finishes the card like "Get started"; the card itself does nothing.
    if (!card().contains(event.getPosition()))
        finish();
}

void WelcomeOverlay::resized()
{
    const auto c = card();
    // Offsets fit the fixed 500 x 430 card: the toggle and the button share a row near the bottom,
    // and the button ends 24 px inside the right edge.
    dontShowAgainToggle.setBounds(c.getX() + 36, c.getY() + 380, 200, 24);
    startButton.setBounds(c.getX() + 370, c.getY() + 378, 106, 30);
}

void WelcomeOverlay::paint(juce::Graphics& g)
{
    const auto c = card();
    const int x0 = c.getX();
    const int y0 = c.getY();
    const auto fx = static_cast<float>(x0);
    paintCardFrame(g, c.toFloat(), 0xd1);

    // The black logo is drawn only in the Light scheme.
    const LogoBytes& bytes = NemroCol::currentScheme == static_cast<int>(NemroColourScheme::Light) ? logoBlack : logo;
    const juce::Image image = bytes.data != nullptr ? juce::ImageCache::getFromMemory(bytes.data, bytes.size) : juce::Image();
    if (image.isValid() && image.getHeight() > 0)
    {
        // Scales the logo to 36 px high, keeping its aspect ratio. For example, a 200 x 100 image
        // gives dw = 72, centred on x0 + 250, the middle of the 500-wide card.
        const int dw = juce::roundToInt(static_cast<float>(image.getWidth()) * 36.0f / static_cast<float>(image.getHeight()));
        g.setOpacity(1.0f);
        g.drawImage(image, juce::roundToInt(fx + 250.0f) - dw / 2, y0 + 18, dw, 36, 0, 0, image.getWidth(),
                    image.getHeight());
    }
    else
    {
        g.setColour(inkOnCard(NemroCol::textHi, 22.0f));
        g.setFont(cardFont(22.0f, true));
        g.drawText(kWelcomeLogoFallback, x0, y0 + 18, kCardWidth, 32, juce::Justification::centred, false);
    }

    g.setColour(inkOnCard(NemroCol::textMid, 11.5f));
    g.setFont(cardFont(11.5f, false));
    g.drawText(kWelcomeTagLine, x0 + 28, y0 + 60, 444, 18, juce::Justification::centred, false);

    g.setColour(NemroCol::accent.withAlpha(static_cast<juce::uint8>(0x2e)));
    g.fillRect(x0 + 28, y0 + 84, 444, 1);

    for (std::size_t row = 0; row < kWelcomeRows.size(); ++row)
    {
        // Rows are 72 px apart; each row's text may wrap to three lines in a 54 px box, squeezed
        // to at most 90% width, and a rule 64 px below its top separates it from the next.
        const int y = y0 + 98 + 72 * static_cast<int>(row);
        g.setColour(NemroCol::readableOn(NemroCol::accent, cardGround()));
        g.fillEllipse(fx + 28.0f, static_cast<float>(y + 5), 6.0f, 6.0f);
        g.setColour(inkOnCard(NemroCol::accent, 13.0f));
        g.setFont(cardFont(13.0f, true));
        g.drawText(kWelcomeRows[row].label, x0 + 40, y, 90, 20, juce::Justification::centredLeft, true);
        g.setColour(inkOnCard(NemroCol::textMid, 12.0f));
        g.setFont(cardFont(12.0f, false));
        g.drawFittedText(kWelcomeRows[row].text, juce::Rectangle<int>(x0 + 138, y, 334, 54),
                         juce::Justification::topLeft, 3, 0.9f);
        if (row + 1 < kWelcomeRows.size())
        {
            g.setColour(NemroCol::border);
            g.fillRect(juce::Rectangle<float>(fx + 38.0f, static_cast<float>(y + 64), 444.0f, 0.75f));
        }
    }
}

// --- the consent card ------------------------------------------------------------------------------

ConsentOverlay::ConsentOverlay() : agreeButton(kConsentAgree)
{
    setInterceptsMouseClicks(true, true);
    // The look is detached in the destructor before the members go.
    agreeButton.setLookAndFeel(&agreeButtonLaf);
    agreeButton.onClick = [this] {
        // The card hides before onAgree runs, so the callback finds it already hidden.
        setVisible(false);
        if (onAgree)
            onAgree();
    };
    addAndMakeVisible(agreeButton);
}

ConsentOverlay::~ConsentOverlay()
{
    agreeButton.setLookAndFeel(nullptr);
}

float ConsentOverlay::layoutHeight(const juce::String& text, float size, bool bold, float width)
{
    juce::TextLayout layout;
    layout.createLayout(blockText(text, size, bold, juce::Colours::black), width);
    return layout.getHeight();
}

juce::Rectangle<float> ConsentOverlay::card() const
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    // For example, a 500 px wide window gives w = 476 and a text width of 408. Height is 26 on
    // top, each block's measured height plus its spaceAfter, then 62, capped at the window height
    // minus 24.
    const float w = juce::jmin(width - 24.0f, 540.0f);
    const float textWidth = w - 68.0f;
    float content = 26.0f;
    for (const ConsentBlock& block : kConsentBlocks)
        content += layoutHeight(block.text, block.height, block.bold, textWidth) + block.spaceAfter;
    content += 62.0f;   // 10 of space, the 34-pixel button and 18 of margin
    const float h = juce::jmin(height - 24.0f, content);
    return { (width - w) * 0.5f, (height - h) * 0.5f, w, h };
}

void ConsentOverlay::resized()
{
    const auto c = card();
    // Centres the 220 x 34 button horizontally, with its bottom 18 px above the card's bottom.
    agreeButton.setBounds(static_cast<int>(c.getX() + c.getWidth() * 0.5f) - 110, static_cast<int>(c.getBottom() - 18.0f) - 34,
                          220, 34);
}

void ConsentOverlay::paint(juce::Graphics& g)
{
    const auto c = card();
    paintCardFrame(g, c, 0xe0);

    // Nothing is clipped: text that needs more than the card runs on below it.
    const float x = c.getX() + 34.0f;
    // Clamps to zero so a very narrow window never lays text out at a negative width.
    const float tw = juce::jmax(c.getWidth() - 68.0f, 0.0f);
    float y = c.getY() + 26.0f;
    for (const ConsentBlock& block : kConsentBlocks)
    {
        juce::TextLayout layout;
        // Each block is laid out again on every paint, with its ink adjusted for the card ground
        // by inkOnCard.
        layout.createLayout(blockText(block.text, block.height, block.bold, inkOnCard(inkColour(block.ink), block.height)), tw);
        layout.draw(g, { x, y, tw, layout.getHeight() });
        y += layout.getHeight() + block.spaceAfter;
    }
}

} // namespace nemro::chat

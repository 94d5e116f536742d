// What NemroLookAndFeel draws: button backgrounds, the settings icon, label fonts, knobs.

#include "editor/NemroLookAndFeel.h"
#include "processor/Preferences.h"
#include "tests/ReferenceImage.h"

#include <gtest/gtest.h>

using nemro::test::channelDistance;
using nemro::test::pixelsNear;

namespace
{
const juce::Colour kPaper { 0xff808080 };

class LookAndFeelTest : public ::testing::Test
{
protected:
    void SetUp() override { NemroPrefs::settingsFile().deleteFile(); }
    void TearDown() override
    {
        NemroCol::writePalette(0);
        NemroCol::currentScheme = 0;
    }

    /** A button of 60 x 24 as `lookAndFeel` paints its background. */
    juce::Image background(juce::TextButton& button, bool highlighted = false, bool down = false)
    {
        button.setBounds(0, 0, 60, 24);
        juce::Image image(juce::Image::ARGB, 60, 24, true);
        juce::Graphics g(image);
        g.fillAll(kPaper);
        const juce::Colour passed = button.findColour(button.getToggleState() ? juce::TextButton::buttonOnColourId
                                                                               : juce::TextButton::buttonColourId);
        lookAndFeel.drawButtonBackground(g, button, passed, highlighted, down);
        return image;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    NemroLookAndFeel lookAndFeel;
};

// Colour::brighter and Colour::darker as plain arithmetic, for an independent expectation.
juce::Colour brighterBy(juce::Colour c, float amount)
{
    const auto channel = [&](juce::uint8 v) { return static_cast<juce::uint8>(255 - (255 - v) / (1.0f + amount)); };
    return juce::Colour(channel(c.getRed()), channel(c.getGreen()), channel(c.getBlue()), c.getAlpha());
}
juce::Colour darkerBy(juce::Colour c, float amount)
{
    const auto channel = [&](juce::uint8 v) { return static_cast<juce::uint8>(v / (1.0f + amount)); };
    return juce::Colour(channel(c.getRed()), channel(c.getGreen()), channel(c.getBlue()), c.getAlpha());
}
} // namespace

TEST_F(LookAndFeelTest, ButtonBackgroundFollowsToggleOwnColourAndPalette)
{
    juce::TextButton button("x");
    button.setLookAndFeel(&lookAndFeel);

    // The outline straddles the area's edge at y = 1: half of it lies on the paper above.
    const auto outlineOver = [](juce::Colour outline) { return kPaper.interpolatedWith(outline, 0.5f); };
    juce::Image off = background(button);
    EXPECT_EQ(off.getPixelAt(30, 12), NemroCol::bgCard);
    EXPECT_LT(channelDistance(off.getPixelAt(30, 0), outlineOver(NemroCol::border)), 6);

    button.setToggleState(true, juce::dontSendNotification);
    juce::Image on = background(button);
    EXPECT_EQ(on.getPixelAt(30, 12), NemroCol::accent);
    EXPECT_LT(channelDistance(on.getPixelAt(30, 0), outlineOver(NemroCol::accentHi)), 6);

    // Highlighted and down together: brighter by 0.15, then darker by 0.2.
    juce::Image both = background(button, true, true);
    EXPECT_EQ(both.getPixelAt(30, 12), darkerBy(brighterBy(NemroCol::accent, 0.15f), 0.2f));

    // Another instance switches to Light: a button without its own colour follows at once,
    // although this instance's colour ids were set under Dark; one with its own keeps it.
    NemroLookAndFeel other;
    other.applyScheme(NemroColourScheme::Light);
    button.setToggleState(false, juce::dontSendNotification);
    EXPECT_EQ(background(button).getPixelAt(30, 12).getARGB(), 0xffe4e4e4u);
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff123456));
    EXPECT_EQ(background(button).getPixelAt(30, 12).getARGB(), 0xff123456u);
    button.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, SettingsButtonShowsThreeBarsNeverItsText)
{
    juce::TextButton settings("__settings__");
    juce::TextButton plain("Settings");
    for (juce::TextButton* button : { &settings, &plain })
    {
        button->setLookAndFeel(&lookAndFeel);
        button->setBounds(0, 0, 80, 20);
    }
    const auto text = [&](juce::TextButton& button, bool highlighted) {
        juce::Image image(juce::Image::ARGB, 80, 20, true);
        juce::Graphics g(image);
        g.fillAll(kPaper);
        lookAndFeel.drawButtonText(g, button, highlighted, false);
        return image;
    };

    // Centre (40, 10): bars 12 wide from x 34, 1.5 high from the whole pixels y 5, 9 and 13.
    const juce::Image icon = text(settings, false);
    EXPECT_EQ(icon.getPixelAt(40, 5), NemroCol::textMid);
    EXPECT_EQ(icon.getPixelAt(40, 9), NemroCol::textMid);
    EXPECT_EQ(icon.getPixelAt(36, 13), NemroCol::textMid);
    EXPECT_EQ(icon.getPixelAt(40, 7), kPaper);
    EXPECT_EQ(icon.getPixelAt(40, 11), kPaper);
    EXPECT_EQ(icon.getPixelAt(33, 5), kPaper);
    EXPECT_EQ(icon.getPixelAt(46, 5), kPaper);
    int outside = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
            if (x < 33 || x > 46 || y < 5 || y > 14)
                outside += icon.getPixelAt(x, y) != kPaper ? 1 : 0;
    EXPECT_EQ(outside, 0);   // no text anywhere
    EXPECT_EQ(text(settings, true).getPixelAt(40, 5), NemroCol::textHi);

    const juce::Image word = text(plain, false);
    EXPECT_GT(pixelsNear(word, word.getBounds(), NemroCol::textMid, 30), 10);
    EXPECT_GT(pixelsNear(word, { 0, 0, 30, 20 }, NemroCol::textMid, 30), 0);   // wider than the icon
    for (juce::TextButton* button : { &settings, &plain })
        button->setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, CaptionsFollowThePaletteAndStayReadableOnTheirFill)
{
    // A caption as the button paints it: the colour of its strokes' core, read against the fill.
    const auto caption = [&](juce::TextButton& button) {
        button.setLookAndFeel(&lookAndFeel);
        button.setBounds(0, 0, 100, 26);
        const juce::Image image = button.createComponentSnapshot(button.getLocalBounds(), true, 1.0f);
        button.setLookAndFeel(nullptr);
        const juce::Colour fill = image.getPixelAt(50, 3);
        juce::Colour core = fill;
        for (int y = 4; y < 22; ++y)
            for (int x = 4; x < 96; ++x)
                if (NemroCol::contrastRatio(image.getPixelAt(x, y), fill) > NemroCol::contrastRatio(core, fill))
                    core = image.getPixelAt(x, y);
        return std::make_pair(core, fill);
    };

    // This instance's colour ids are Dark's; another one switches the palette to High
    // Contrast: a caption without a colour of its own takes the palette's at once, on the fill
    // the button has (the Analyze button's).
    NemroLookAndFeel other;
    other.applyScheme(NemroColourScheme::HighContrast);
    juce::TextButton analyze("Analyze");
    analyze.setColour(juce::TextButton::buttonColourId, NemroCol::accentLo);
    const auto [highContrastText, highContrastFill] = caption(analyze);
    EXPECT_EQ(highContrastFill, NemroCol::accentLo);
    EXPECT_EQ(highContrastText, NemroCol::textMid);   // 0xffcccccc, 8.3:1 on its red
    EXPECT_NE(highContrastText, juce::Colour(0xff6a728a));

    // Back in Dark, a caption whose grey cannot be read on its fill (1.3:1 on the accent)
    // takes the palette's nearest that can.
    other.applyScheme(NemroColourScheme::Dark);
    juce::TextButton onRed("Analyze");
    onRed.setColour(juce::TextButton::buttonColourId, NemroCol::accent);
    const auto [text, fill] = caption(onRed);
    EXPECT_EQ(fill, NemroCol::accent);
    EXPECT_GE(NemroCol::contrastRatio(text, fill), NemroCol::textContrast(15.6f));
    int nearest = 255;
    for (const juce::Colour grey : { NemroCol::textHi, NemroCol::bg, NemroCol::bgPanel, NemroCol::bgCard, NemroCol::bgChat })
        nearest = std::min(nearest, channelDistance(text, grey));
    EXPECT_LE(nearest, 2) << text.toDisplayString(false);   // a grey of the palette (blended over the red)
}

TEST_F(LookAndFeelTest, LabelFontDependsOnTheLabelHeight)
{
    juce::Label label;
    label.setFont(juce::Font(30.0f));
    label.setSize(100, 20);
    EXPECT_FLOAT_EQ(lookAndFeel.getLabelFont(label).getHeight(), 10.0f);
    label.setSize(100, 21);
    EXPECT_FLOAT_EQ(lookAndFeel.getLabelFont(label).getHeight(), 13.0f);
    EXPECT_FALSE(lookAndFeel.getLabelFont(label).isBold());
}

TEST_F(LookAndFeelTest, RotarySliderTrackValueAndPointer)
{
    juce::Slider slider;
    const float start = -juce::MathConstants<float>::halfPi;   // pointing left
    const float end = juce::MathConstants<float>::halfPi;      // pointing right, over the top
    const auto knob = [&](float position) {
        juce::Image image(juce::Image::ARGB, 100, 100, true);
        juce::Graphics g(image);
        g.fillAll(kPaper);
        lookAndFeel.drawRotarySlider(g, 0, 0, 100, 100, position, start, end, slider);
        return image;
    };
    // radius 46 around (50, 50), knob radius 32.2, pointer 27.2 long.
    const juce::Image atStart = knob(0.0f);
    EXPECT_EQ(pixelsNear(atStart, { 0, 0, 100, 30 }, NemroCol::accent, 12), 0);     // no value arc
    EXPECT_EQ(atStart.getPixelAt(50, 4), NemroCol::bgCard);                          // track at the top
    EXPECT_EQ(atStart.getPixelAt(35, 50), NemroCol::accentHi);                       // pointer to the left
    EXPECT_EQ(atStart.getPixelAt(65, 50), NemroCol::bgPanel);

    const juce::Image atEnd = knob(1.0f);
    EXPECT_EQ(atEnd.getPixelAt(50, 4), NemroCol::accent);                            // value arc over the top
    EXPECT_EQ(atEnd.getPixelAt(65, 50), NemroCol::accentHi);                         // pointer to the right
}

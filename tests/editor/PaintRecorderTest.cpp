// The recording the contrast tests read every text and mark through (tests/editor/PaintRecorder.h):
// it finds what a paint routine draws without being told, reads each where it lands (a small
// text by its glyphs' body, not its colour), and leaves out only what its rules name.

#include "editor/NemroCol.h"
#include "tests/editor/PaintRecorder.h"

#include <gtest/gtest.h>

#include <vector>

using nemro::editor_test::Reading;

namespace
{
/** One of everything the rules tell apart, in painting order. */
struct Sample final : juce::Component
{
    void paint(juce::Graphics& g) override
    {
        g.fillAll(NemroCol::bg);                                             // 0 ground (the palette's)
        g.setColour(juce::Colour(0xff3a3f5a));
        g.fillRoundedRectangle(10.0f, 10.0f, 120.0f, 40.0f, 6.0f);          // 1 ground (a text on it)
        g.setColour(juce::Colour(0xfff0f0f0));
        g.drawRect(juce::Rectangle<int>(10, 10, 120, 40), 1);                // 2 frame
        g.setFont(juce::Font(15.0f));
        g.drawText("Card", 20, 18, 100, 20, juce::Justification::centredLeft, false);   // 3 readable
        g.setColour(juce::Colour(0xff3a3d48));
        g.drawText("faint", 150, 18, 100, 20, juce::Justification::centredLeft, false);  // 4 unreadable
        g.setColour(juce::Colours::white);
        g.fillEllipse(20.0f, 70.0f, 10.0f, 10.0f);                          // 5 readable mark
        g.setColour(juce::Colour(0xff24262e));
        g.fillRect(40, 70, 10, 10);                                          // 6 unreadable mark
        g.setColour(juce::Colour(0x30ffffff));
        g.fillRect(60, 60, 60, 30);                                          // 7 tint
        g.drawImage(picture, juce::Rectangle<float>(140.0f, 60.0f, 20.0f, 20.0f));   // 8 picture
        g.setColour(juce::Colours::red);
        g.fillRect(180, 70, 10, 10);                                         // 9 hidden ...
        g.setColour(NemroCol::bg);
        g.fillRect(176, 66, 20, 20);                                         // 10 ... under the ground
        // 11: a text of 9 pixels whose colour reaches its bar but whose thin strokes do not.
        g.setFont(juce::Font(9.0f));
        g.setColour(thinColour);
        g.drawText("small print", 20, 100, 120, 12, juce::Justification::centredLeft, false);
    }

    juce::Image picture { juce::Image::RGB, 4, 4, true };
    juce::Colour thinColour;
};
} // namespace

TEST(PaintRecorder, FindsEveryTextAndMarkAndReadsEachWhereItLands)
{
    juce::ScopedJuceInitialiser_GUI gui;
    NemroCol::writePalette(static_cast<int>(NemroColourScheme::Dark));
    Sample sample;
    sample.setSize(260, 120);
    // The least grey whose colour reaches the bar of 9-pixel type on the window.
    for (int v = 0; v < 256; ++v)
    {
        sample.thinColour = juce::Colour::greyLevel(static_cast<float>(v) / 255.0f);
        if (NemroCol::contrastRatio(sample.thinColour, NemroCol::bg) >= NemroCol::textContrast(9.0f))
            break;
    }

    long unowned = -1;
    int layers = -1;
    juce::Image rendering;
    const std::vector<Reading> r = nemro::editor_test::readPainting(sample, &rendering, &unowned, &layers);
    EXPECT_EQ(unowned, 0);
    EXPECT_EQ(layers, 0);
    ASSERT_EQ(r.size(), 12u);

    const struct
    {
        Reading::Rule rule;
        bool readable;
    } expected[] = {
        { Reading::Rule::ground, true },  { Reading::Rule::ground, true }, { Reading::Rule::frame, true },
        { Reading::Rule::read, true },    { Reading::Rule::read, false },  { Reading::Rule::read, true },
        { Reading::Rule::read, false },   { Reading::Rule::tint, true },   { Reading::Rule::picture, true },
        { Reading::Rule::hidden, true },  { Reading::Rule::ground, true }, { Reading::Rule::read, false },
    };
    for (std::size_t i = 0; i < r.size(); ++i)
    {
        EXPECT_EQ(r[i].rule, expected[i].rule) << i << ": " << describe(r[i]);
        EXPECT_EQ(r[i].readable(), expected[i].readable) << i << ": " << describe(r[i]);
    }
    EXPECT_TRUE(r[3].text);
    EXPECT_TRUE(r[3].what.contains("\"Card\""));
    EXPECT_TRUE(r[4].what.contains("\"faint\"")) << r[4].what;
    EXPECT_TRUE(r[11].what.contains("\"smallprint\"")) << r[11].what;   // spaces draw nothing

    // The small print: its colour reaches the bar, its body, the glyphs as the screen shows them,
    // does not; the text's bar follows its height.
    EXPECT_GE(r[11].colourContrast, r[11].bar);
    EXPECT_LT(r[11].bodyContrast, r[11].bar);
    EXPECT_DOUBLE_EQ(r[11].bar, NemroCol::textContrast(9.0f));
    EXPECT_DOUBLE_EQ(r[3].bar, NemroCol::textContrast(15.0f));
    // Each read on what lay beneath it: the card's text on the card, the mark on the window.
    EXPECT_EQ(r[3].beneath, juce::Colour(0xff3a3f5a));
    EXPECT_EQ(r[5].beneath, NemroCol::bg);
    EXPECT_EQ(r[5].body, juce::Colours::white);

    // The recording paints what the component paints, pixel for pixel.
    const juce::Image snapshot = sample.createComponentSnapshot(sample.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    for (int y = 0; y < snapshot.getHeight(); ++y)
        for (int x = 0; x < snapshot.getWidth(); ++x)
            ASSERT_EQ(rendering.getPixelAt(x, y).getARGB(), snapshot.getPixelAt(x, y).getARGB()) << x << ", " << y;
}

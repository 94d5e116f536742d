// The recording the contrast tests read every text and mark through (tests/editor/PaintRecorder.h):
// it finds what a paint routine draws without being told, reads each where it lands (a small
// text by its glyphs' body, not its colour), and leaves out only what its rules name.

#include "editor/NemroCol.h"
#include "tests/editor/PaintRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using nemro::editor_test::Reading;
using nemro::editor_test::wcagContrast;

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

namespace
{
/** What the rules for pictures and cut texts tell apart. */
struct Cuts final : juce::Component
{
    Cuts()
    {
        // The view's own picture: on its ground, a faint mark and a bright one, each in the
        // shades its anti-aliased edge leaves.
        own.clear(own.getBounds(), NemroCol::bg);
        {
            juce::Graphics g(own);
            g.setColour(juce::Colour(0xff1c2a22));   // 1.3 on the ground
            g.fillEllipse(4.0f, 4.0f, 16.0f, 16.0f);
            g.setColour(juce::Colour(0xffe0e060));
            g.fillEllipse(26.0f, 4.0f, 14.0f, 14.0f);
        }
        label.setText("A caption far too long for its label", juce::dontSendNotification);
        label.setBounds(10, 60, 60, 20);
        addAndMakeVisible(label);
        clipped.setBounds(100, 60, 80, 12);
        addAndMakeVisible(clipped);
        viewport.setBounds(200, 60, 50, 12);
        viewport.setViewedComponent(&scrolled, false);
        scrolled.setSize(50, 40);
        viewport.setViewPosition(0, 6);
        addAndMakeVisible(viewport);
    }

    struct TextRunningPastItsBottom final : juce::Component
    {
        void paint(juce::Graphics& g) override
        {
            g.setColour(juce::Colours::white);
            g.setFont(juce::Font(13.0f));
            g.drawText("Drop or clip", 0, 4, getWidth(), 13, juce::Justification::centredLeft, false);
        }
    };

    void paint(juce::Graphics& g) override
    {
        g.fillAll(NemroCol::bg);
        g.drawImageAt(own, 10, 10);                                             // its ground and two marks
        g.drawImage(fixedPictureOf(), juce::Rectangle<float>(60.0f, 10.0f, 60.0f, 20.0f));   // the logo
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(15.0f));
        g.drawFittedText("Squeezed into its box", 130, 10, 90, 20, juce::Justification::left, 1, 0.5f);
        g.drawText("Whole", 230, 10, 60, 20, juce::Justification::left, false);
    }

    static juce::Image fixedPictureOf()
    {
        int size = 0;
        const char* data = NemroLogoData::getNamedResource(NemroLogoData::namedResourceList[0], size);
        return juce::ImageCache::getFromMemory(data, size);
    }

    juce::Image own { juce::Image::ARGB, 44, 24, true, juce::SoftwareImageType() };
    juce::Label label;
    TextRunningPastItsBottom clipped, scrolled;
    juce::Viewport viewport;
};
} // namespace

TEST(PaintRecorder, ReadsAViewsOwnPictureAndFindsEveryTextNotShownWhole)
{
    juce::ScopedJuceInitialiser_GUI gui;
    NemroCol::writePalette(static_cast<int>(NemroColourScheme::Dark));
    Cuts cuts;
    cuts.setSize(300, 100);
    const std::vector<Reading> r = nemro::editor_test::readPainting(cuts);

    // The own picture: its two marks read (the faint one below the bar), its ground not; the
    // logo is a picture.
    std::vector<const Reading*> marks;
    int pictureGrounds = 0;
    for (const Reading& reading : r)
    {
        if (!reading.picture)
            continue;
        if (reading.rule == Reading::Rule::read)
            marks.push_back(&reading);
        else
            ++pictureGrounds;
    }
    ASSERT_EQ(marks.size(), 2u);
    std::sort(marks.begin(), marks.end(), [](const Reading* a, const Reading* b) { return a->box.getX() < b->box.getX(); });
    EXPECT_FALSE(marks[0]->readable()) << describe(*marks[0]);
    EXPECT_NEAR(marks[0]->bodyContrast, wcagContrast(juce::Colour(0xff1c2a22), NemroCol::bg), 0.01);
    EXPECT_TRUE(marks[1]->readable()) << describe(*marks[1]);
    EXPECT_NEAR(marks[1]->bodyContrast, wcagContrast(juce::Colour(0xffe0e060), NemroCol::bg), 0.01);
    EXPECT_GE(pictureGrounds, 1);
    EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const Reading& x) { return x.rule == Reading::Rule::picture && !x.picture; }));

    const auto textOf = [&r](const char* words) -> const Reading* {
        for (const Reading& reading : r)
            if (reading.text && reading.what.contains(juce::String("\"") + words))
                return &reading;
        return nullptr;
    };
    const struct
    {
        const char* text;
        bool squeezed, clipped, shortened;
    } cases[] = {
        { "Squeezed", true, false, false },   // fitted text narrowed to fit its box
        { "Whole", false, false, false },
        { "Acapt", true, false, true },       // a label's caption squeezed, then cut with an ellipsis
        { "Droporclip", false, true, false }, // its descenders past the component's bottom
    };
    for (const auto& c : cases)
    {
        const Reading* reading = textOf(c.text);
        ASSERT_NE(reading, nullptr) << c.text;
        EXPECT_EQ(reading->squeezed, c.squeezed) << describe(*reading);
        EXPECT_EQ(reading->clippedGlyphs > 0, c.clipped) << describe(*reading);
        EXPECT_EQ(reading->shortened, c.shortened) << describe(*reading);
        EXPECT_EQ(reading->whole(), !c.squeezed && !c.clipped && !c.shortened) << describe(*reading);
    }
    // The same text scrolled in a viewport is clipped by it: that is scrolling, not a cut.
    int inViewport = 0;
    for (const Reading& reading : r)
        if (reading.text && reading.what.contains("\"Drop") && reading.box.getX() >= 195)
        {
            ++inViewport;
            EXPECT_TRUE(reading.whole()) << describe(reading);
        }
    EXPECT_EQ(inViewport, 1);
}

// The FFT view's strokes go through strokeInScanOrder, which must leave exactly the pixels
// Graphics::strokePath leaves: the same image, bit for bit, for every shape the view draws and
// a few it does not, in both pixel formats, unscaled and scaled.

#include "editor/OrderedStroke.h"
#include "tests/ReferenceImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace
{

juce::Path polyline(const std::vector<juce::Point<float>>& points)
{
    juce::Path path;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (i == 0)
            path.startNewSubPath(points[i]);
        else
            path.lineTo(points[i]);
    return path;
}

// A master spectrum's shape: wide steps at the left, then two points (lowest and highest)
// in each pixel column, jumping by tens of pixels.
juce::Path noisySpectrum()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(380.0f, 560.0f);
    std::vector<juce::Point<float>> points;
    for (float x = 20.0f; x < 300.0f; x += 23.7f)
        points.emplace_back(x, level(random));
    for (float x = 300.0f; x < 1058.0f; x += 1.0f)
    {
        const float a = level(random), b = level(random);
        points.emplace_back(x + 0.2f, a);
        points.emplace_back(x + 0.7f, b);
    }
    return polyline(points);
}

juce::Path smoothCurve()
{
    std::vector<juce::Point<float>> points;
    for (float x = 14.0f; x < 1058.0f; x += 2.6f)
        points.emplace_back(x, 300.0f + 120.0f * std::sin(x / 90.0f) + 0.01f * x * x / 10.0f);
    return polyline(points);
}

// Two pieces, one closed, with curves to flatten and a stretch running right to left.
juce::Path mixedShapes()
{
    juce::Path path = polyline({ { 900.0f, 100.0f }, { 600.0f, 180.5f }, { 610.0f, 90.0f }, { 300.0f, 200.0f } });
    path.startNewSubPath(100.0f, 400.0f);
    path.quadraticTo(300.0f, 100.0f, 500.0f, 420.0f);
    path.cubicTo(600.0f, 600.0f, 700.0f, 300.0f, 800.0f, 650.0f);
    path.closeSubPath();
    return path;
}

struct Case
{
    const char* name;
    std::function<juce::Path()> shape;
    juce::PathStrokeType stroke;
    juce::Colour colour;
    juce::AffineTransform transform;
};

long pixelsUnlike(const juce::Image& image, juce::Colour background)
{
    long count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt(x, y).getARGB() != background.getARGB() ? 1 : 0;
    return count;
}

} // namespace

TEST(OrderedStroke, LeavesExactlyThePixelsOfGraphicsStrokePath)
{
    const juce::Colour background(0xff14161f);
    const Case cases[] = {
        { "noisy spectrum, opaque", noisySpectrum, juce::PathStrokeType(1.5f), juce::Colour(0xff388bfd), {} },
        { "noisy spectrum, translucent", noisySpectrum, juce::PathStrokeType(1.2f), juce::Colour(0xa6ffd060), {} },
        { "smooth curve", smoothCurve, juce::PathStrokeType(1.2f), juce::Colour(0xa660d0ff), {} },
        { "pieces, curves, right to left", mixedShapes, juce::PathStrokeType(3.0f), juce::Colour(0xffdde0ec), {} },
        { "rounded joints and ends", mixedShapes,
          juce::PathStrokeType(2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded), juce::Colour(0xc0e87c3a), {} },
        { "noisy spectrum, moved and scaled", noisySpectrum, juce::PathStrokeType(1.5f), juce::Colour(0xff388bfd),
          juce::AffineTransform::scale(0.75f).translated(3.0f, 5.0f) },
        { "noisy spectrum, enlarged", noisySpectrum, juce::PathStrokeType(1.5f), juce::Colour(0xff388bfd),
          juce::AffineTransform::scale(1.5f, 1.25f) },
        // An outline of straight edges whatever the joints, with butt or square ends: the same
        // edges under any transform. Rounded ends are curves, which the renderer flattens after
        // the transform: such a stroke, thick and enlarged, came out different.
        { "curved joints, square ends, thick and enlarged", mixedShapes,
          juce::PathStrokeType(8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::square), juce::Colour(0xc0e87c3a),
          juce::AffineTransform::scale(2.0f) },
        { "bevelled joints, rotated and moved", mixedShapes, juce::PathStrokeType(2.0f, juce::PathStrokeType::beveled),
          juce::Colour(0xffdde0ec), juce::AffineTransform::rotation(0.3f).translated(40.5f, -20.25f) },
        { "rounded ends, thick and enlarged", mixedShapes,
          juce::PathStrokeType(8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded), juce::Colour(0xc0e87c3a),
          juce::AffineTransform::scale(2.0f) },
    };
    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (format == juce::Image::ARGB ? ", ARGB" : ", RGB"));
            juce::Image expected(format, 1100, 700, false), actual(format, 1100, 700, false);
            for (auto* image : { &expected, &actual })
            {
                juce::Graphics g(*image);
                g.fillAll(background);
                g.addTransform(c.transform);
                g.setColour(c.colour);
                if (image == &expected)
                    g.strokePath(c.shape(), c.stroke);
                else
                    strokeInScanOrder(g, c.shape(), c.stroke);
            }
            EXPECT_GT(pixelsUnlike(expected, background), 1000);   // the stroke is there to compare
            EXPECT_EQ(nemro::test::differingPixels(expected, actual), 0);
        }
}

TEST(OrderedStroke, AnEmptyPathDrawsNothing)
{
    juce::Image image(juce::Image::ARGB, 64, 64, true);
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        strokeInScanOrder(g, juce::Path(), juce::PathStrokeType(1.5f));
        juce::Path point;
        point.startNewSubPath(10.0f, 10.0f);
        strokeInScanOrder(g, point, juce::PathStrokeType(1.5f));
    }
    EXPECT_EQ(pixelsUnlike(image, juce::Colour(0x00000000)), 0);
}

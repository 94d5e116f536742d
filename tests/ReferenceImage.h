#pragma once

// Comparing a rendered image with a reference PNG committed beside the tests. Fonts are
// rasterised by the machine's default typeface, so edges of glyphs may differ a little;
// a wrong colour or a shifted layout changes far more pixels than that. Set
// NEMRO_UPDATE_REFERENCE_IMAGES=1 to write new references after a deliberate change, then
// look at them before committing.

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace nemro::test
{

/** The largest difference of red, green or blue. */
inline int channelDistance(juce::Colour a, juce::Colour b)
{
    return juce::jmax(std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()));
}

/** Pixels of `area` within `tolerance` of `colour`. */
inline int pixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 40)
{
    int count = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += channelDistance(image.getPixelAt(x, y), colour) < tolerance ? 1 : 0;
    return count;
}

/** Pixels of two images of one size that are not exactly equal (for what must match bit for bit). */
inline long differingPixels(const juce::Image& a, const juce::Image& b)
{
    long count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB() ? 1 : 0;
    return count;
}

/** `area` of a screenshot (anything with at(x, y) giving 0xAARRGGBB, such as
    XvfbDisplay::Screenshot) as an image. */
template <typename Screenshot>
juce::Image imageOf(const Screenshot& shot, juce::Rectangle<int> area)
{
    juce::Image image(juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            image.setPixelAt(x, y, juce::Colour(static_cast<juce::uint32>(shot.at(area.getX() + x, area.getY() + y))));
    return image;
}

/** Writes `image` as a PNG (for a look at what a test saw). */
inline bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

/** Same size, at most `maxStrongShare` of the pixels differing by more than 64 in a
    channel, and a mean difference below `maxMeanDistance`. */
inline ::testing::AssertionResult imagesMatch(const juce::Image& actual, const juce::Image& expected,
                                              double maxStrongShare = 0.005, double maxMeanDistance = 2.0)
{
    if (expected.getBounds() != actual.getBounds())
        return ::testing::AssertionFailure() << "size " << actual.getWidth() << "x" << actual.getHeight() << ", expected "
                                             << expected.getWidth() << "x" << expected.getHeight();
    long strong = 0;
    double total = 0.0;
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const int d = channelDistance(actual.getPixelAt(x, y), expected.getPixelAt(x, y));
            total += d;
            strong += d > 64 ? 1 : 0;
        }
    const double pixels = static_cast<double>(actual.getWidth()) * actual.getHeight();
    if (static_cast<double>(strong) > pixels * maxStrongShare || total / pixels >= maxMeanDistance)
        return ::testing::AssertionFailure() << strong << " pixels differ strongly, mean difference " << total / pixels;
    return ::testing::AssertionSuccess();
}

/** Compares with the reference PNG `reference` (or writes it, see above). On a mismatch
    the rendered image is kept in the temporary folder for a look. */
inline ::testing::AssertionResult matchesReference(const juce::Image& rendered, const juce::File& reference,
                                                   double maxStrongShare = 0.005, double maxMeanDistance = 2.0)
{
    const juce::Image image = rendered.convertedToFormat(juce::Image::ARGB);
    if (juce::SystemStats::getEnvironmentVariable("NEMRO_UPDATE_REFERENCE_IMAGES", {}) == "1")
    {
        reference.getParentDirectory().createDirectory();
        return writePng(image, reference) ? ::testing::AssertionSuccess()
                                          : ::testing::AssertionFailure() << "cannot write " << reference.getFullPathName();
    }
    const juce::Image expected = juce::ImageFileFormat::loadFrom(reference).convertedToFormat(juce::Image::ARGB);
    if (!expected.isValid())
        return ::testing::AssertionFailure() << "missing reference " << reference.getFullPathName();
    ::testing::AssertionResult result = imagesMatch(image, expected, maxStrongShare, maxMeanDistance);
    if (!result)
    {
        const juce::File kept = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                    .getChildFile(reference.getFileNameWithoutExtension() + ".actual.png");
        writePng(image, kept);
        result << " (rendered image kept in " << kept.getFullPathName() << ")";
    }
    return result;
}

} // namespace nemro::test

#pragma once

// Comparing a rendered image with a reference PNG committed beside the tests. JUCE's software
// renderer draws the same pixels in the normal, ASan and TSan builds, whatever their
// optimisation, and text in the machine's default typeface; so a reference must match to
// within kRenderingNoise in every channel of every pixel, and a changed word, colour or
// position fails. (A machine with another default typeface renders other glyphs: renew the
// references there.) A failing comparison keeps what it rendered in the build's
// Testing/rendered folder and says so.
//
// Renewing the references after a deliberate change: run the tests that compare them with
// NEMRO_UPDATE_REFERENCE_IMAGES=1 (for every reference of a build:
// `NEMRO_UPDATE_REFERENCE_IMAGES=1 ctest --test-dir build`), then look at each new image
// before committing it.

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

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

/** Makes `image` a cleared image (every pixel zero, as a new one starts) of `format` and this
    size, over the pixels it already has where it has that format and size and shares them with
    no other image: a fresh image costs a page fault per page, more than most paintings. */
inline void clearedImage(juce::Image& image, juce::Image::PixelFormat format, int width, int height)
{
    if (!(image.isValid() && image.getReferenceCount() == 1 && image.getFormat() == format && image.getWidth() == width
          && image.getHeight() == height))
    {
        image = juce::Image(format, width, height, true, juce::SoftwareImageType());
        return;
    }
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        std::memset(data.getLinePointer(y), 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(data.pixelStride));
}

/** Pixels of two images of one size that are not exactly equal (for what must match bit for bit). */
inline long differingPixels(const juce::Image& a, const juce::Image& b)
{
    jassert(a.getBounds() == b.getBounds());
    const int width = juce::jmin(a.getWidth(), b.getWidth()), height = juce::jmin(a.getHeight(), b.getHeight());
    // Where only one of them has pixels, they differ.
    long count = static_cast<long>(a.getWidth()) * a.getHeight() + static_cast<long>(b.getWidth()) * b.getHeight()
                 - 2L * width * height;
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly), pb(b, juce::Image::BitmapData::readOnly);
    const bool sameLayout = pa.pixelFormat == pb.pixelFormat && pa.pixelStride == pb.pixelStride;
    for (int y = 0; y < height; ++y)
    {
        // A row of the same bytes in the same format shows the same colours.
        if (sameLayout
            && std::memcmp(pa.getLinePointer(y), pb.getLinePointer(y), static_cast<std::size_t>(width) * static_cast<std::size_t>(pa.pixelStride)) == 0)
            continue;
        for (int x = 0; x < width; ++x)
            count += pa.getPixelColour(x, y).getARGB() != pb.getPixelColour(x, y).getARGB() ? 1 : 0;
    }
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
    channel, and a mean difference below `maxMeanDistance`: for a real window's pixels against
    the same component painted, where the X server's colour handling may shift a little. */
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

/** The largest difference between two rendered images that still counts as the same
    rendering, in any channel (alpha included) of any pixel. */
inline constexpr int kRenderingNoise = 0;

/** Same size, and no channel (alpha included) of any pixel further than `noise` apart. */
inline ::testing::AssertionResult sameRendering(const juce::Image& actual, const juce::Image& expected,
                                               int noise = kRenderingNoise)
{
    if (expected.getBounds() != actual.getBounds())
        return ::testing::AssertionFailure() << "size " << actual.getWidth() << "x" << actual.getHeight() << ", expected "
                                             << expected.getWidth() << "x" << expected.getHeight();
    long beyond = 0;
    int largest = 0;
    juce::Point<int> first { -1, -1 };
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const juce::Colour a = actual.getPixelAt(x, y), e = expected.getPixelAt(x, y);
            const int d = juce::jmax(channelDistance(a, e), std::abs(a.getAlpha() - e.getAlpha()));
            largest = juce::jmax(largest, d);
            if (d > noise)
            {
                if (beyond++ == 0)
                    first = { x, y };
            }
        }
    if (beyond > 0)
        return ::testing::AssertionFailure() << beyond << " pixels differ by more than " << noise
                                             << " (the first at " << first.x << "," << first.y
                                             << "; the largest difference " << largest << ")";
    return ::testing::AssertionSuccess();
}

/** Where a failing comparison keeps its rendering: the build's Testing/rendered folder, under
    the reference's path below tests/ with '/' as '_' (chat_reference_pane-dark.png). */
inline juce::File keptRendering(const juce::File& reference)
{
    const juce::String below = reference.getRelativePathFrom(juce::File(NEMRO_TEST_SOURCE_DIR));
    return juce::File(NEMRO_TEST_OUTPUT_DIR).getChildFile("rendered").getChildFile(below.replaceCharacter('/', '_'));
}

/** Compares with the reference PNG `reference` (sameRendering), or writes it when
    NEMRO_UPDATE_REFERENCE_IMAGES is 1. On a mismatch the rendered image is kept (keptRendering)
    and the message says where; on a match an image kept by an earlier run goes. */
inline ::testing::AssertionResult matchesReference(const juce::Image& rendered, const juce::File& reference)
{
    const juce::Image image = rendered.convertedToFormat(juce::Image::ARGB);
    if (juce::SystemStats::getEnvironmentVariable("NEMRO_UPDATE_REFERENCE_IMAGES", {}) == "1")
    {
        reference.getParentDirectory().createDirectory();
        return writePng(image, reference) ? ::testing::AssertionSuccess()
                                          : ::testing::AssertionFailure() << "cannot write " << reference.getFullPathName();
    }
    const juce::File kept = keptRendering(reference);
    const juce::Image expected = juce::ImageFileFormat::loadFrom(reference).convertedToFormat(juce::Image::ARGB);
    ::testing::AssertionResult result = expected.isValid()
                                            ? sameRendering(image, expected)
                                            : ::testing::AssertionFailure() << "missing reference";
    if (result)
    {
        kept.deleteFile();
        return result;
    }
    result << " against " << reference.getFullPathName();
    if (kept.getParentDirectory().createDirectory() && writePng(image, kept))
        result << "; rendered image kept in " << kept.getFullPathName();
    else
        result << "; the rendered image could not be kept in " << kept.getFullPathName();
    return result << " (NEMRO_UPDATE_REFERENCE_IMAGES=1 renews the references: tests/ReferenceImage.h)";
}

} // namespace nemro::test

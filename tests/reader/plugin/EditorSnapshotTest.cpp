// The status card drawn without a display (software renderer) and compared with
// reference images kept beside this file (found through NEMRO_TEST_SOURCE_DIR, since a
// compiler cache may compile with relative paths). Set NEMRO_UPDATE_REFERENCE_IMAGES=1 to
// write new references after a deliberate change of the card, then look at them.

#include "reader/SegmentAccess.h"
#include "reader/plugin/ReaderEditor.h"
#include "tests/reader/PrivateTmpDir.h"
#include "tests/reader/plugin/ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace nemro::reader;
using namespace nemro::reader::test;

namespace
{
std::atomic<double> fakeNowMs { 8.0e6 };
double fakeClock()
{
    return fakeNowMs.load();
}

const juce::Colour kBackground { 0xff11131a };
const juce::Colour kCard { 0xff181b24 };
const juce::Colour kRed { 0xffe8384f };
const juce::Colour kGreen { 0xff3ecf8e };

int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()));
}

/** Pixels in `area` close to `colour` (text is anti-aliased, so its cores are searched). */
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += channelDistance (image.getPixelAt (x, y), colour) < 40 ? 1 : 0;
    return count;
}

class EditorSnapshotTest : public ::testing::Test
{
protected:
    std::unique_ptr<ReaderAudioProcessor> makeReader (const ScopedSegmentName& segment)
    {
        auto options = optionsFor (segment);
        options.clock = &fakeClock;
        return std::make_unique<ReaderAudioProcessor> (options);
    }

    static juce::Image snapshot (ReaderAudioProcessor& reader)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (reader.createEditor());
        EXPECT_EQ (editor->getWidth(), 360);
        EXPECT_EQ (editor->getHeight(), 200);
        EXPECT_FALSE (editor->isResizable());
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f)
            .convertedToFormat (juce::Image::ARGB);
    }

    /** Compares with the reference image of that name, allowing small differences in
        font rasterisation: few strongly differing pixels and a small mean difference. */
    static void expectMatchesReference (const juce::Image& image, const juce::String& name)
    {
        const auto reference = juce::File (NEMRO_TEST_SOURCE_DIR "/reader/plugin").getChildFile (name + ".png");
        if (juce::SystemStats::getEnvironmentVariable ("NEMRO_UPDATE_REFERENCE_IMAGES", {}) == "1")
        {
            reference.deleteFile();
            juce::FileOutputStream out (reference);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat().writeImageToStream (image, out);
            return;
        }
        const auto expected = juce::ImageFileFormat::loadFrom (reference).convertedToFormat (juce::Image::ARGB);
        ASSERT_TRUE (expected.isValid()) << "missing reference " << reference.getFullPathName();
        ASSERT_EQ (expected.getBounds(), image.getBounds());

        int strong = 0;
        double total = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const int d = channelDistance (image.getPixelAt (x, y), expected.getPixelAt (x, y));
                total += d;
                strong += d > 64 ? 1 : 0;
            }
        const int pixels = image.getWidth() * image.getHeight();
        EXPECT_LE (strong, pixels / 200) << name;   // at most 0.5 % of the card
        EXPECT_LT (total / pixels, 2.0) << name;
    }

    /** What every card shares: background, rounded card, red title. */
    static void expectFrame (const juce::Image& image)
    {
        EXPECT_EQ (image.getPixelAt (2, 2), kBackground);
        EXPECT_EQ (image.getPixelAt (10, 10).getARGB() == kBackground.getARGB()
                       || image.getPixelAt (10, 10) != kCard, true);   // rounded corner
        EXPECT_EQ (image.getPixelAt (30, 185), kCard);
        EXPECT_EQ (image.getPixelAt (345, 20), kCard);
        EXPECT_GT (pixelsNear (image, { 26, 24, 308, 22 }, kRed), 20);   // "NEMRO READER"
    }

    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F (EditorSnapshotTest, ConnectedOnSlotFive)
{
    ScopedSegmentName segment;
    auto first = makeReader (segment);
    RawMapping raw (segment.get());
    ASSERT_TRUE (raw.ok());
    for (int i = 1; i < 4; ++i)
    {
        seg::store (raw.slot (i).ownerId, 500u + static_cast<std::uint64_t> (i));
        seg::store (raw.slot (i).heartbeatMs, static_cast<std::uint64_t> (fakeClock()));
    }
    auto reader = makeReader (segment);
    ASSERT_EQ (reader->getSlotIndex(), 4);
    reader->updateTrackProperties ({ "Kick", {} });
    EXPECT_TRUE (reader->hasEditor());

    const auto image = snapshot (*reader);
    expectFrame (image);
    EXPECT_GT (pixelsNear (image, { 26, 52, 308, 18 }, kGreen), 10);   // "Connected"
    EXPECT_EQ (pixelsNear (image, { 26, 52, 308, 18 }, kRed), 0);
    EXPECT_EQ (pixelsNear (image, { 136, 96, 198, 18 }, kRed), 0);      // slot row in the value colour
    expectMatchesReference (image, "EditorConnectedSlot5");
}

TEST_F (EditorSnapshotTest, NotConnectedWithoutASegment)
{
    ScopedSegmentName segment;
    ASSERT_TRUE (createRawSegment (segment.get(), kSegmentSize, 17));   // another format: never mapped
    auto reader = makeReader (segment);
    ASSERT_FALSE (reader->getChannel().getSharedMemory().isMapped());

    const auto image = snapshot (*reader);
    expectFrame (image);
    EXPECT_EQ (pixelsNear (image, { 26, 52, 308, 18 }, kGreen), 0);
    EXPECT_GT (pixelsNear (image, { 26, 52, 308, 18 }, kRed), 10);      // "Not connected"
    EXPECT_GT (pixelsNear (image, { 136, 96, 198, 18 }, kRed), 10);     // "Shared memory unavailable"
    expectMatchesReference (image, "EditorNoSegment");
}

TEST_F (EditorSnapshotTest, NotConnectedWithAbandonedSlots)
{
    ScopedSegmentName segment;
    auto helper = makeReader (segment);
    RawMapping raw (segment.get());
    ASSERT_TRUE (raw.ok());
    for (int i = 1; i < kNumSlots; ++i)
    {
        seg::store (raw.slot (i).ownerId, 900u + static_cast<std::uint64_t> (i));
        seg::store (raw.slot (i).heartbeatMs, static_cast<std::uint64_t> (fakeClock()));
    }
    auto reader = makeReader (segment);   // no free slot, nothing stale
    ASSERT_EQ (reader->getSlotIndex(), -1);
    const auto now = static_cast<std::uint64_t> (fakeClock());
    for (int i = 1; i <= 3; ++i)
        seg::store (raw.slot (i).heartbeatMs, now - 10001u);
    seg::store (raw.slot (4).heartbeatMs, now - 10000u);

    const auto image = snapshot (*reader);
    expectFrame (image);
    EXPECT_GT (pixelsNear (image, { 136, 96, 198, 18 }, kRed), 10);     // "3 slot(s) look abandoned..."
    expectMatchesReference (image, "EditorAbandonedSlots");
}

// The status card drawn without a display (software renderer) and compared with
// reference images kept beside this file (see tests/ReferenceImage.h to renew them).

#include "reader/SegmentAccess.h"
#include "reader/plugin/ReaderEditor.h"
#include "tests/ReferenceImage.h"
#include "tests/reader/PrivateTmpDir.h"
#include "tests/reader/plugin/ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace nemro::reader;
using namespace nemro::reader::test;
using nemro::test::pixelsNear;

namespace
{
// A fixed time; readers from makeReader read it through fakeClock, so heartbeats stored from it
// are exactly "now" to them.
std::atomic<double> fakeNowMs { 8.0e6 };
double fakeClock()
{
    return fakeNowMs.load();
}

// Pixels are compared against these colours exactly.
const juce::Colour kBackground { 0xff11131a };
const juce::Colour kCard { 0xff181b24 };
const juce::Colour kRed { 0xffe8384f };
const juce::Colour kGreen { 0xff3ecf8e };

class EditorSnapshotTest : public ::testing::Test
{
protected:
    std::unique_ptr<ReaderAudioProcessor> makeReader (const ScopedSegmentName& segment)
    {
        auto options = optionsFor (segment);
        options.clock = &fakeClock;
        return std::make_unique<ReaderAudioProcessor> (options);
    }

    // Checks the fixed 360×200, non-resizable editor, then renders it at scale 1 and converts to
    // ARGB so getPixelAt matches the ARGB colours above. The editor is destroyed when this
    // returns.
    static juce::Image snapshot (ReaderAudioProcessor& reader)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (reader.createEditor());
        EXPECT_EQ (editor->getWidth(), 360);
        EXPECT_EQ (editor->getHeight(), 200);
        EXPECT_FALSE (editor->isResizable());
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f)
            .convertedToFormat (juce::Image::ARGB);
    }

    static void expectMatchesReference (const juce::Image& image, const juce::String& name)
    {
        EXPECT_TRUE (nemro::test::matchesReference (
            image, juce::File (NEMRO_TEST_SOURCE_DIR "/reader/plugin").getChildFile (name + ".png")))
            << name;
    }

    /** What every card shares: background, rounded card, red title. */
    static void expectFrame (const juce::Image& image)
    {
        EXPECT_EQ (image.getPixelAt (2, 2), kBackground);
        // Passes unless the pixel is plain card colour: the corner must be cut away.
        EXPECT_EQ (image.getPixelAt (10, 10).getARGB() == kBackground.getARGB()
                       || image.getPixelAt (10, 10) != kCard, true);   // rounded corner
        EXPECT_EQ (image.getPixelAt (30, 185), kCard);
        EXPECT_EQ (image.getPixelAt (345, 20), kCard);
        // pixelsNear counts pixels close to a colour inside an x, y, width, height rectangle.
        EXPECT_GT (pixelsNear (image, { 26, 24, 308, 22 }, kRed), 20);   // "NEMRO READER"
    }

    // Declared as a member so JUCE is set up before every test body and shut down after it.
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F (EditorSnapshotTest, ConnectedOnSlotFive)
{
    ScopedSegmentName segment;
    // The first reader creates the segment and must stay alive so its slot stays taken.
    auto first = makeReader (segment);
    RawMapping raw (segment.get());
    ASSERT_TRUE (raw.ok());
    // Slots 1–3 are marked owned with fresh heartbeats, so the next reader finds slot index 4
    // first, shown on the card as slot 5.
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
    // Version 17 is another format, so the reader leaves the segment unmapped and the card
    // explains why.
    ASSERT_TRUE (createRawSegment (segment.get(), kSegmentSize, 17));   // another format: never mapped
    auto reader = makeReader (segment);
    ASSERT_FALSE (reader->getChannel().getSharedMemory().isMapped());

    const auto image = snapshot (*reader);
    expectFrame (image);
    EXPECT_EQ (pixelsNear (image, { 26, 52, 308, 18 }, kGreen), 0);
    EXPECT_GT (pixelsNear (image, { 26, 52, 308, 18 }, kRed), 10);      // "Not connected"
    EXPECT_GT (pixelsNear (image, { 136, 96, 198, 18 }, kRed), 10);     // "Shared memory of another version"
    expectMatchesReference (image, "EditorNoSegment");
}

TEST_F (EditorSnapshotTest, ConnectedAfterReplacingASegmentOthersCouldWrite)
{
    ScopedSegmentName segment;
    // The expected version but writable by everyone; the reader replaces the object and then takes
    // slot 0 of the new one.
    ASSERT_TRUE (createRawSegment (segment.get(), kSegmentSize, 18, 0666));
    auto reader = makeReader (segment);
    ASSERT_TRUE (reader->getChannel().getSharedMemory().hasReplacedUntrustedSegment());
    ASSERT_EQ (reader->getSlotIndex(), 0);

    const auto image = snapshot (*reader);
    expectFrame (image);
    EXPECT_GT (pixelsNear (image, { 26, 52, 308, 18 }, kGreen), 10);   // "Connected"
    expectMatchesReference (image, "EditorReplacedSegment");
}

TEST_F (EditorSnapshotTest, NotConnectedWithAbandonedSlots)
{
    ScopedSegmentName segment;
    auto helper = makeReader (segment);
    RawMapping raw (segment.get());
    ASSERT_TRUE (raw.ok());
    // Together with the helper's slot 0, every slot is owned and freshly renewed, so the new
    // reader gets no slot.
    for (int i = 1; i < kNumSlots; ++i)
    {
        seg::store (raw.slot (i).ownerId, 900u + static_cast<std::uint64_t> (i));
        seg::store (raw.slot (i).heartbeatMs, static_cast<std::uint64_t> (fakeClock()));
    }
    auto reader = makeReader (segment);   // no free slot, nothing stale
    ASSERT_EQ (reader->getSlotIndex(), -1);
    const auto now = static_cast<std::uint64_t> (fakeClock());
    // Slots 1–3 are made 10001 ms old and slot 4 exactly 10000 ms, so the card counts 3: 10000 ms
    // does not yet count as abandoned.
    for (int i = 1; i <= 3; ++i)
        seg::store (raw.slot (i).heartbeatMs, now - 10001u);
    seg::store (raw.slot (4).heartbeatMs, now - 10000u);

    const auto image = snapshot (*reader);
    expectFrame (image);
    EXPECT_GT (pixelsNear (image, { 136, 96, 198, 18 }, kRed), 10);     // "3 slot(s) look abandoned..."
    expectMatchesReference (image, "EditorAbandonedSlots");
}

// A typical exchange in each colour scheme, rendered without a display and compared with
// the reference images in reference/ (see tests/ReferenceImage.h to renew them).

#include "chat/ChatHistoryComponent.h"
#include "editor/NemroLookAndFeel.h"
#include "processor/Preferences.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/SampleTranscript.h"

#include <gtest/gtest.h>

namespace
{
class ReferenceImagesTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { NemroPrefs::settingsFile().deleteFile(); }
    void TearDown() override
    {
        NemroCol::writePalette(0);
        NemroCol::currentScheme = 0;
    }
    juce::ScopedJuceInitialiser_GUI juce;
};

const char* const kSchemeFiles[] = { "dark", "high-contrast", "light", "color-blind" };
} // namespace

TEST_P(ReferenceImagesTest, TypicalExchange)
{
    NemroLookAndFeel lookAndFeel;
    lookAndFeel.applyScheme(static_cast<NemroColourScheme>(GetParam()));
    ChatHistoryComponent transcript;
    transcript.setMessageList(nemro::test::sampleExchange());
    transcript.setBounds(0, 0, 440, 10);
    const juce::Image image = transcript.createComponentSnapshot(transcript.getLocalBounds(), true, 1.0f);

    // What must hold whatever the font: background, both bubbles, the verdict colours.
    EXPECT_EQ(image.getPixelAt(2, 2), NemroCol::bgChat);
    const int answerTop = transcript.getMessageTop(1);
    EXPECT_EQ(image.getPixelAt(200, answerTop + 5), NemroCol::bgCard);
    EXPECT_EQ(image.getPixelAt(200, 15), NemroCol::bgPanel);
    // An in-range value green, as readable on the answer's card (the palette's green in Light).
    EXPECT_GT(nemro::test::pixelsNear(image, image.getBounds(), NemroCol::readableOn(juce::Colour(0xff3fb058), NemroCol::bgCard), 40), 20);
    EXPECT_GT(nemro::test::pixelsNear(image, image.getBounds(), NemroCol::accentHi, 24), 20);

    const juce::File reference = juce::File(NEMRO_TEST_SOURCE_DIR "/chat/reference")
                                     .getChildFile(juce::String("transcript-") + kSchemeFiles[GetParam()] + ".png");
    EXPECT_TRUE(nemro::test::matchesReference(image, reference));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ReferenceImagesTest, ::testing::Values(0, 1, 2, 3));

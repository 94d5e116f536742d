// The chat pane as a first-time user sees it (a restored exchange, no key stored yet) in
// each colour scheme, and with a mode notice over it, rendered without a display and
// compared with the reference images in reference/ (see tests/ReferenceImage.h to renew
// them).

#include "tests/ReferenceImage.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/chat/SampleTranscript.h"

#include <gtest/gtest.h>

using namespace nemro::chat::test;

namespace
{
const char* const kSchemeFiles[] = { "dark", "high-contrast", "light", "color-blind" };

juce::StringArray sampleLines()
{
    juce::StringArray lines { "CTX|5|-1|2" };
    for (const auto& [text, isUser] : nemro::test::sampleExchange())
        lines.add((isUser ? "MSG|U|" : "MSG|A|") + text);
    return lines;
}

class PaneImages : public ::testing::TestWithParam<int>
{
protected:
    void TearDown() override
    {
        NemroCol::writePalette(0);
        NemroCol::currentScheme = 0;
    }
};
} // namespace

TEST_P(PaneImages, FirstRunWithARestoredExchange)
{
    PaneRig rig("");
    setPreference("colour_scheme", GetParam());
    ChatComponent& pane = rig.reopenWith(sampleLines());
    pane.setBounds(0, 0, 480, 680);
    pump(50);
    const juce::Image image = pane.createComponentSnapshot(pane.getLocalBounds(), true, 1.0f);

    EXPECT_EQ(NemroCol::currentScheme, GetParam());
    EXPECT_EQ(image.getPixelAt(240, 1), NemroCol::bgChat);   // the header row
    EXPECT_EQ(image.getPixelAt(240, 0), NemroCol::border);
    EXPECT_TRUE(pane.apiKeyField.isVisible());
    EXPECT_GT(nemro::test::pixelsNear(image, pane.analyzeButton.getBounds(), NemroCol::accentLo, 24), 200);
    EXPECT_GT(nemro::test::pixelsNear(image, pane.inputBox.getBounds().reduced(3), NemroCol::bgCard, 8), 1000);
    const juce::File reference = juce::File(NEMRO_TEST_SOURCE_DIR "/chat/reference")
                                     .getChildFile(juce::String("pane-") + kSchemeFiles[GetParam()] + ".png");
    EXPECT_TRUE(nemro::test::matchesReference(image, reference));
}

INSTANTIATE_TEST_SUITE_P(Schemes, PaneImages, ::testing::Values(0, 1, 2, 3));

TEST(PaneImage, ModeNoticeOverThePane)
{
    PaneRig rig;
    ChatComponent& pane = rig.reopenWith(sampleLines());
    pane.setBounds(0, 0, 480, 680);
    pane.setContext(ChatComponent::FullMix, -1);
    ASSERT_TRUE(pane.noticeOverlay.isVisible());
    const juce::Image image = pane.createComponentSnapshot(pane.getLocalBounds(), true, 1.0f);
    const juce::Rectangle<int> card = pane.noticeOverlay.card().toNearestInt();
    EXPECT_EQ(image.getPixelAt(card.getCentreX(), card.getY() + 1), NemroCol::accent);   // the strip along the top
    EXPECT_EQ(image.getPixelAt(card.getX() + 8, card.getCentreY()), NemroCol::bgPanel);
    EXPECT_LE(nemro::test::channelDistance(image.getPixelAt(4, 4), NemroCol::bgChat.overlaidWith(NemroCol::bg.withAlpha(
                                                                        static_cast<juce::uint8>(0xd9)))),
              1);
    EXPECT_TRUE(nemro::test::matchesReference(image, juce::File(NEMRO_TEST_SOURCE_DIR "/chat/reference/pane-notice-dark.png")));
}

// The chat pane as a first-time user sees it (a restored exchange, no key stored yet) in
// each colour scheme, with the settings notice of a preferences file that cannot be read, and
// with a mode notice over it, rendered without a display and
// compared with the reference images in reference/ (see tests/ReferenceImage.h to renew
// them).

#include "chat/text/ChatPanelTexts.h"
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

juce::File paneReference(int scheme)
{
    return juce::File(NEMRO_TEST_SOURCE_DIR "/chat/reference").getChildFile(juce::String("pane-") + kSchemeFiles[scheme] + ".png");
}

/** A pane with the sample exchange restored and no key stored, 480 x 680, its transcript
    scrolled to the end (the scroll is posted when the pane is sized). */
ChatComponent& openFirstRunPane(PaneRig& rig)
{
    ChatComponent& pane = rig.reopenWith(sampleLines());
    pane.setBounds(0, 0, 480, 680);
    EXPECT_TRUE(pumpUntil([&pane] {
        return pane.transcriptViewport.getViewPositionY()
               == juce::jmax(0, pane.transcript.getHeight() - pane.transcriptViewport.getHeight());
    }, 2000));
    return pane;
}

juce::Image snapshotOf(ChatComponent& pane)
{
    return pane.createComponentSnapshot(pane.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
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
    ChatComponent& pane = openFirstRunPane(rig);
    const juce::Image image = snapshotOf(pane);

    EXPECT_EQ(NemroCol::currentScheme, GetParam());
    EXPECT_EQ(image.getPixelAt(240, 1), NemroCol::bgChat);   // the header row
    EXPECT_EQ(image.getPixelAt(240, 0), NemroCol::border);
    EXPECT_TRUE(pane.apiKeyField.isVisible());
    EXPECT_GT(nemro::test::pixelsNear(image, pane.analyzeButton.getBounds(), NemroCol::accentLo, 24), 200);
    EXPECT_GT(nemro::test::pixelsNear(image, pane.inputBox.getBounds().reduced(3), NemroCol::bgCard, 8), 1000);
    EXPECT_TRUE(nemro::test::matchesReference(image, paneReference(GetParam())));
}

// The settings notice of a preferences file that cannot be read, across the pane under its header,
// the transcript below it.
TEST_P(PaneImages, SettingsNoticeUnderTheHeader)
{
    PaneRig rig("");
    setPreference("colour_scheme", GetParam());
    ChatComponent& pane = openFirstRunPane(rig);
    showSettingsNotice(pane);
    const juce::Rectangle<int> notice = pane.settingsNotice.getBounds();
    EXPECT_EQ(notice.getPosition(), juce::Point<int>(0, 34));
    EXPECT_EQ(notice.getWidth(), 480);
    EXPECT_EQ(notice.getHeight(), pane.settingsNotice.heightFor(480));
    EXPECT_EQ(pane.transcriptViewport.getY(), notice.getBottom());
    const juce::Image image = snapshotOf(pane);
    EXPECT_EQ(image.getPixelAt(240, notice.getBottom() - 2), NemroCol::bgCard);
    EXPECT_EQ(image.getPixelAt(240, notice.getBottom() - 1), NemroCol::border);
    EXPECT_TRUE(nemro::test::matchesReference(
        image, juce::File(NEMRO_TEST_SOURCE_DIR "/chat/reference").getChildFile(juce::String("pane-settings-notice-")
                                                                              + kSchemeFiles[GetParam()] + ".png")));
}

INSTANTIATE_TEST_SUITE_P(Schemes, PaneImages, ::testing::Values(0, 1, 2, 3));

// The comparison itself: the dark pane as committed matches; the same pane with another
// placeholder in the key field (the one it showed before, or one word changed) or with the
// other view's button selected does not.
TEST(PaneImage, TheReferenceComparisonFailsOnAChangedTextOrSelection)
{
    if (juce::SystemStats::getEnvironmentVariable("NEMRO_UPDATE_REFERENCE_IMAGES", {}) == "1")
        GTEST_SKIP() << "the references are being written";
    const juce::Image reference = juce::ImageFileFormat::loadFrom(paneReference(0)).convertedToFormat(juce::Image::ARGB);
    ASSERT_TRUE(reference.isValid());
    PaneRig rig("");
    ChatComponent& pane = openFirstRunPane(rig);
    ASSERT_TRUE(nemro::test::sameRendering(snapshotOf(pane), reference));

    for (const char* placeholder : { "Your own AI-service key (optional): paste it, then Return",
                                     "Your own AI-service key, needed for advise: paste it, then Return" })
    {
        pane.apiKeyField.setTextToShowWhenEmpty(placeholder, NemroCol::textMid);
        EXPECT_FALSE(nemro::test::sameRendering(snapshotOf(pane), reference)) << placeholder;
    }
    pane.apiKeyField.setTextToShowWhenEmpty(nemro::chat::kApiKeyFieldHint, NemroCol::textMid);
    ASSERT_TRUE(nemro::test::sameRendering(snapshotOf(pane), reference));

    pane.textModeButton.setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
    pane.visualModeButton.setColour(juce::TextButton::buttonColourId, NemroCol::accentLo);
    EXPECT_FALSE(nemro::test::sameRendering(snapshotOf(pane), reference)) << "VISUAL selected";
}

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

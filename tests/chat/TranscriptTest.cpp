// The transcript model: stored texts, the height cache, its layout and its paint pass.

#include "chat/ChatHistoryComponent.h"
#include "editor/NemroCol.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/SampleTranscript.h"

#include <gtest/gtest.h>

namespace
{
class TranscriptTest : public ::testing::Test
{
protected:
    void TearDown() override { NemroCol::fontScale = 1.0f; }

    static int measured(const juce::String& text, bool isUser, int width, bool isSection = false)
    {
        juce::Image image(juce::Image::ARGB, 1, 1, true);
        juce::Graphics g(image);
        ChatHistoryComponent::ChatMsg message;
        message.text = text;
        message.isUser = isUser;
        message.isSection = isSection;
        return ChatHistoryComponent::renderMessage(g, message, 10, 0, width, true);
    }

    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F(TranscriptTest, EmptyTranscriptIsSixtyHighAndPaintsOnlyTheBackground)
{
    ChatHistoryComponent transcript;
    transcript.setBounds(0, 0, 300, 10);
    EXPECT_EQ(transcript.getHeight(), 60);
    const juce::Image image = transcript.createComponentSnapshot(transcript.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(nemro::test::pixelsNear(image, image.getBounds(), NemroCol::bgChat, 1), 300 * 60);
}

TEST_F(TranscriptTest, StoredTextsAndMessageList)
{
    ChatHistoryComponent transcript;
    transcript.addMessage(juce::String::fromUTF8(u8"too muddy — cut 200–400 Hz"), false);
    transcript.addMessage("keep -- my dashes --- as typed", true);
    transcript.addMessage("----", false);
    const auto list = transcript.getMessageList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].first, "too muddy, cut 200 to 400 Hz");
    EXPECT_FALSE(list[0].second);
    EXPECT_EQ(list[1].first, "keep -- my dashes --- as typed");
    EXPECT_TRUE(list[1].second);
    EXPECT_EQ(list[2].first, "");

    // Restoring a saved list cleans assistant texts again (a run of commas shrinks once more)
    // and resets every cache.
    transcript.setMessageList({ { "a -- b", false }, { "c -- d", true }, { "x,,,y", false } });
    const std::vector<std::pair<juce::String, bool>> expected { { "a, b", false }, { "c -- d", true }, { "x,,y", false } };
    EXPECT_EQ(transcript.getMessageList(), expected);
    for (const auto& message : transcript.getMessages())
    {
        EXPECT_FALSE(message.isSection);
        EXPECT_EQ(message.cachedHeight, -1);   // never laid out: the width is 0
    }
    transcript.setMessageList({});
    EXPECT_EQ(transcript.getNumMessages(), 0);
}

TEST_F(TranscriptTest, LayoutStacksCachedHeightsAndFollowsWidthAndTextScale)
{
    ChatHistoryComponent transcript;
    transcript.setMessageList(nemro::test::sampleExchange());
    transcript.setBounds(0, 0, 440, 10);

    const auto& messages = transcript.getMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].cachedHeight, measured(nemro::test::sampleQuestion(), true, 420));
    EXPECT_EQ(messages[1].cachedHeight, measured(messages[1].text, false, 420));
    EXPECT_EQ(transcript.getHeight(), 10 + messages[0].cachedHeight + messages[1].cachedHeight + 10);
    EXPECT_EQ(transcript.getMessageTop(1), 10 + messages[0].cachedHeight);
    EXPECT_EQ(transcript.getMessageTop(2), transcript.getHeight() - 10);
    for (const auto& message : messages)
    {
        EXPECT_EQ(message.cachedWidth, 420);
        EXPECT_FLOAT_EQ(message.cachedFontScale, 1.0f);
    }

    // Narrower: every cache is stale and the answer wraps to more lines.
    const int wide = messages[1].cachedHeight;
    transcript.setSize(300, transcript.getHeight());
    EXPECT_EQ(messages[1].cachedWidth, 280);
    EXPECT_GT(messages[1].cachedHeight, wide);

    // A larger text scale is stale too: the next layout re-measures every message.
    const int normal = messages[1].cachedHeight;
    NemroCol::fontScale = 1.5f;
    transcript.updateLayout();
    EXPECT_FLOAT_EQ(messages[1].cachedFontScale, 1.5f);
    EXPECT_GT(messages[1].cachedHeight, normal);

    // Width 0 changes nothing.
    const int height = transcript.getHeight();
    transcript.setSize(0, height);
    transcript.updateLayout();
    EXPECT_EQ(transcript.getHeight(), height);
    EXPECT_EQ(messages[1].cachedWidth, 280);
}

TEST_F(TranscriptTest, PaintRemeasuresStaleMessagesOutOfViewAndCountsItself)
{
    ChatHistoryComponent transcript;
    for (int i = 0; i < 6; ++i)
        transcript.addMessage(nemro::test::sampleAnswer(), false);
    transcript.setBounds(0, 0, 440, 10);
    const int height = transcript.getHeight();
    NemroCol::fontScale = 1.25f;

    // Only the first 100 pixels are painted; the messages far below are still re-measured.
    juce::Image image(juce::Image::ARGB, 440, 100, true);
    {
        juce::Graphics g(image);
        transcript.paintEntireComponent(g, false);
    }
    for (const auto& message : transcript.getMessages())
        EXPECT_FLOAT_EQ(message.cachedFontScale, 1.25f);
    EXPECT_EQ(transcript.getHeight(), height);   // paint leaves the height to updateLayout
    EXPECT_EQ(transcript.paintCount, 1);
    EXPECT_GT(transcript.paintMsTotal, 0.0);
    EXPECT_DOUBLE_EQ(transcript.paintMsMax, transcript.paintMsTotal);
    EXPECT_GT(nemro::test::pixelsNear(image, { 46, 0, 380, 100 }, NemroCol::bgCard, 1), 1000);
}

TEST_F(TranscriptTest, EmptyMessageAndTextScaleHeights)
{
    // An empty message: a bubble of 24 + 10 x scale and the 12-pixel gap.
    EXPECT_EQ(measured("", false, 420), 46);
    EXPECT_EQ(measured("", true, 420), 46);
    // One unwrapped line: 19 x scale of text.
    EXPECT_EQ(measured("Hello", true, 420), 65);
    NemroCol::fontScale = 1.5f;
    EXPECT_EQ(measured("", false, 420), 51);
    EXPECT_EQ(measured("Hello", true, 420), 79);   // 28.5 + 24 + 15 + 12
    NemroCol::fontScale = 1.25f;
    EXPECT_EQ(measured("Hello", true, 420), 72);   // 23.75 + 24 + 12.5 + 12
}

TEST_F(TranscriptTest, SectionsBecomeBubblesWhoseHeightsAdd)
{
    const juce::String answer = "OVERVIEW\nThe mix is fine.\n\n[LOW END] the kick is boomy\nCut 60 Hz.";
    const int whole = measured(answer, false, 420);
    const int first = measured("OVERVIEW\nThe mix is fine.", false, 420, true);
    const int second = measured("[LOW END] the kick is boomy\nCut 60 Hz.", false, 420, true);
    EXPECT_EQ(whole, first + second);
    // The same text from the user is one bubble of paragraphs.
    EXPECT_LT(measured(answer, true, 420), whole);
}

// The message renderer drawn into images: the measured height is the drawn extent, values
// take their verdict's colour, lines wrap as the layout rules say.

#include "chat/ChatHistoryComponent.h"
#include "editor/NemroCol.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/SampleTranscript.h"

#include <gtest/gtest.h>

using nemro::test::channelDistance;
using nemro::test::pixelsNear;

namespace
{
const juce::Colour kPaper { 0xff00ff00 };   // no palette colour is near it

class RendererTest : public ::testing::Test
{
protected:
    void TearDown() override { NemroCol::fontScale = 1.0f; }

    static ChatHistoryComponent::ChatMsg message(const juce::String& text, bool isUser)
    {
        ChatHistoryComponent::ChatMsg m;
        m.text = isUser ? text : ChatHistoryComponent::stripEmDashes(text);
        m.isUser = isUser;
        return m;
    }

    /** Draws one line of segments at (0, 0) over a black column of 600 pixels. */
    static juce::Image line(const juce::String& text, float firstX = 0.0f)
    {
        juce::Image image(juce::Image::ARGB, 600, 19, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        ChatHistoryComponent::renderLine(g, ChatHistoryComponent::parse(text), firstX, 0.0f, 0.0f, 19.0f, 12.0f, 0,
                                         600, juce::Colour(0xffdde0ec), kGrey, false);
        return image;
    }

    /** The x range of segment `index` of `text` as renderLine places it from x = 0. */
    static juce::Range<int> segmentSpan(const juce::String& text, std::size_t index)
    {
        const juce::Font font(12.0f);
        float x = 0.0f;
        const auto segments = ChatHistoryComponent::parse(text);
        for (std::size_t i = 0; i < segments.size(); ++i)
        {
            float width = 0.0f;
            if (segments[i].isValue)
                width = font.getStringWidthFloat(segments[i].text + " ");
            else
                for (const auto& word : juce::StringArray::fromTokens(segments[i].text, " ", ""))
                    width += font.getStringWidthFloat(word + " ");
            if (i == index)
                return { static_cast<int>(x), static_cast<int>(x + width) };
            x += width;
        }
        return {};
    }

    static const inline juce::Colour kGrey { 0xff909090 };
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

// The layout is run twice, measuring and drawing; if they ever disagreed (another font, a
// different wrap), the text would leave its bubble or the bubble would end in a gap.
TEST_F(RendererTest, MeasuredHeightIsTheDrawnExtentAtEveryTextScale)
{
    const juce::String texts[] = {
        nemro::test::sampleAnswer(),
        "A long paragraph that has to wrap several times inside a narrow bubble, with 3 values like -14.2 LUFS, "
        "-1.0 dBTP and 250 ms spread over it -> IN_SPEC",
        juce::String::fromUTF8(u8"ÜBERSICHT\nDein Mix ist fast fertig 🎧 — nur der Bass dröhnt.\n"
                               u8"- LAUTHEIT: -9.1 LUFS → zu laut 🔥\nNächste Schritte\nÄNDERUNG: -3 dB -> OUT_HIGH"),
        juce::String::fromUTF8(u8"RESUMEN DEL MÁSTER\nLa mezcla suena bien 👍 — pero los medios están cargados.\n"
                               u8"[GRAVES] el bombo retumba entre 50–80 Hz\nPico -0.3 dBTP -> CLIPPING."),
        juce::String::fromUTF8(u8"OVERZICHT\n• Breedte: 45% ⇒ smal ✅\nVolgende stappen\nDe lage tonen zijn te vol."),
    };
    const juce::String user = "Is -- my mix ok?\n- kick: loud\n-- NOTE: mono check\n====\nthanks";
    for (const float scale : { 1.0f, 1.25f, 1.5f })
    {
        NemroCol::fontScale = scale;
        const float lineHeight = 19.0f * scale;
        std::vector<std::pair<ChatHistoryComponent::ChatMsg, int>> cases;
        for (const auto& text : texts)
            for (const int width : { 420, 260 })
                cases.emplace_back(message(text, false), width);
        cases.emplace_back(message(user, true), 300);

        for (const auto& [msg, width] : cases)
        {
            juce::Image scratch(juce::Image::ARGB, 1, 1, true);
            juce::Graphics measuring(scratch);
            const int height = ChatHistoryComponent::renderMessage(measuring, msg, 10, 0, width, true);

            const int top = 10;
            juce::Image image(juce::Image::ARGB, width + 20, height + 40, true);
            juce::Graphics g(image);
            g.fillAll(kPaper);
            EXPECT_EQ(ChatHistoryComponent::renderMessage(g, msg, 10, top, width, false), height);

            int lowest = -1;   // lowest row with anything drawn
            for (int y = image.getHeight() - 1; y >= 0 && lowest < 0; --y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (image.getPixelAt(x, y) != kPaper)
                    {
                        lowest = y;
                        break;
                    }
            const int bubbleBottom = top + height - 12;
            EXPECT_GE(lowest, bubbleBottom - 1) << msg.text << " at " << scale << ", width " << width;
            EXPECT_LE(lowest, bubbleBottom) << msg.text << " at " << scale << ", width " << width;

            // The last line's glyphs sit in the last line box, 10 pixels above the bubble's end.
            const juce::Colour fill = msg.isUser ? NemroCol::bgPanel : NemroCol::bgCard;
            const int textLeft = 10 + (msg.isUser ? 12 : 48);
            int lowestText = -1;
            for (int y = bubbleBottom - 3; y >= 0 && lowestText < 0; --y)
                for (int x = textLeft; x < textLeft + width - 60; ++x)
                    if (channelDistance(image.getPixelAt(x, y), fill) > 60)
                    {
                        lowestText = y;
                        break;
                    }
            EXPECT_LT(lowestText, bubbleBottom - 10) << msg.text << " at " << scale << ", width " << width;
            EXPECT_GE(lowestText, bubbleBottom - 12 - static_cast<int>(lineHeight))
                << msg.text << " at " << scale << ", width " << width;
        }
    }
}

TEST_F(RendererTest, ValuesTakeTheColourOfTheLinesVerdict)
{
    const juce::Colour green { 0xff3fb058 };
    const juce::Colour amber { 0xffe07b00 };
    // The accent as an answer's card shows a value of 12 pixels: a light shade of it, which the
    // Dark palette's card shows readable at that size.
    const juce::Colour accent = NemroCol::readableText(NemroCol::accentHi.brighter(0.8f), NemroCol::bgCard, 12.0f);
    EXPECT_EQ(accent, NemroCol::accentHi.brighter(0.8f));
    struct Case
    {
        const char* text;
        std::size_t segment;       // the value segment to look at
        juce::Colour expected;     // its colour
    };
    const Case cases[] = {
        { "Integrated: -14.2 LUFS -> IN_SPEC", 1, green },
        { "Integrated: -14.2 LUFS -> OUT_HIGH", 1, accent },
        { "Integrated: -14.2 LUFS -> OUT_HIGH (taste)", 1, amber },
        { "Integrated: -14.2 LUFS -> OUT_HIGH (squeezed)", 1, accent },
        { "Integrated: -14.2 LUFS -> out_high", 1, kGrey },
        { "Low 3 dB healthy, mid 4 dB -> HEALTHY", 1, green },
        { "Low 3 dB healthy, mid 4 dB -> HEALTHY", 3, kGrey },
        { "Low 30 dB, mid 4 dB -> HEALTHY", 1, kGrey },
        { "Low 30 dB, mid 4 dB -> HEALTHY", 3, green },
    };
    for (const Case& c : cases)
    {
        const juce::Image image = line(c.text);
        const juce::Range<int> span = segmentSpan(c.text, c.segment);
        ASSERT_FALSE(span.isEmpty()) << c.text;
        const juce::Rectangle<int> area(span.getStart(), 0, span.getLength(), 19);
        EXPECT_GT(pixelsNear(image, area, c.expected, 40), 5) << c.text << " segment " << c.segment;
        for (const juce::Colour other : { green, amber, accent, kGrey })
        {
            if (other != c.expected)
            {
                EXPECT_EQ(pixelsNear(image, area, other, 24), 0) << c.text << " segment " << c.segment;
            }
        }
    }

    // Two spaces in a row stay two spaces: the next word moves by one space's width.
    const auto firstInkAfter = [](const juce::Image& image, int from) {
        for (int x = from; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt(x, y) != juce::Colours::black)
                    return x;
        return -1;
    };
    const int afterA = static_cast<int>(juce::Font(12.0f).getStringWidthFloat("a ")) + 1;
    const int single = firstInkAfter(line("a b"), afterA - 1);
    const int twice = firstInkAfter(line("a  b"), afterA - 1);
    EXPECT_NEAR(twice - single, juce::Font(12.0f).getStringWidthFloat(" "), 1.01f);
}

TEST_F(RendererTest, WrappingRules)
{
    struct Case
    {
        const char* text;
        float firstX;
        int columnWidth;
        int lines;   // lines used
    };
    const Case cases[] = {
        { "", 0.0f, 100, 1 },
        { "short words only", 0.0f, 400, 1 },
        { "short averyveryveryverylongwordthatcannotfit end", 0.0f, 60, 3 },
        { "averyveryveryverylongwordthatcannotfit", 0.0f, 20, 1 },   // at a line's start it never wraps
        { "value", 90.0f, 100, 2 },                                  // after a key: to the next line
        { "-14.2 LUFS", 0.0f, 30, 1 },                               // one value is one piece
    };
    juce::Image image(juce::Image::ARGB, 1, 1, true);
    juce::Graphics g(image);
    for (const Case& c : cases)
    {
        const float y = ChatHistoryComponent::renderLine(g, ChatHistoryComponent::parse(c.text), c.firstX, 0.0f, 5.0f,
                                                         19.0f, 12.0f, 0, c.columnWidth, juce::Colours::white,
                                                         juce::Colours::white, true);
        EXPECT_FLOAT_EQ(y, 5.0f + 19.0f * static_cast<float>(c.lines - 1)) << c.text;
    }
}

TEST_F(RendererTest, FirstLineOfAnAnswerIsAHeaderInTheHighlightColour)
{
    const auto draw = [](bool isUser) {
        juce::Image image(juce::Image::ARGB, 440, 120, true);
        juce::Graphics g(image);
        g.fillAll(kPaper);
        ChatHistoryComponent::ChatMsg m;
        m.text = "The mix is balanced overall and ready for a check\nSecond line.";
        m.isUser = isUser;
        ChatHistoryComponent::renderMessage(g, m, 10, 0, 420, false);
        return image;
    };
    // Text starts at y 24; the header's first line lies within 24..40.
    const juce::Image answer = draw(false);
    EXPECT_GT(pixelsNear(answer, { 58, 24, 300, 16 }, NemroCol::accentHi, 30), 20);
    EXPECT_GT(pixelsNear(answer, { 10, 0, 30, 30 }, NemroCol::accentLo, 4), 300);    // "AI" avatar
    // "NEMRO" in a light shade of the accent, which the card shows readable at its size.
    EXPECT_GT(pixelsNear(answer, { 58, 8, 60, 14 }, NemroCol::accentHi.brighter(0.8f), 40), 5);
    const juce::Image question = draw(true);
    EXPECT_EQ(pixelsNear(question, { 22, 24, 300, 16 }, NemroCol::accentHi, 30), 0);
    EXPECT_GT(pixelsNear(question, { 404, 0, 30, 30 }, juce::Colour(0xff1e2130), 4), 300);   // "R" avatar right
}

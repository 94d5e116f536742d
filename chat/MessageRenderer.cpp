// The message renderer: one layout routine for measuring and drawing a transcript message.

#include "chat/MessageRenderer.h"

#include "chat/JuceText.h"
#include "editor/NemroCol.h"

#include <unordered_map>

namespace
{
using nemro::chat::LineKind;
using nemro::chat::MarkupLine;
using nemro::chat::Text;
using nemro::chat::toJuce;

const juce::Colour kInRangeColour { 0xff3fb058 };
const juce::Colour kTasteColour { 0xffe07b00 };

/** The accent for small words on a card (a value out of range, the answer's sender): a light
    shade of it, which the dark schemes' cards can show at that size, so the word keeps the
    accent's hue wherever one can be read. */
juce::Colour smallAccent()
{
    return NemroCol::accentHi.brighter(0.8f);
}

/** A section title laid out at a width, wrapped by word. */
juce::TextLayout titleLayout(const Text& title, const juce::Font& font, juce::Colour colour, int width)
{
    juce::AttributedString text;
    text.setJustification(juce::Justification::topLeft);
    text.setWordWrap(juce::AttributedString::byWord);
    text.append(toJuce(title), font, colour);
    juce::TextLayout layout;
    layout.createLayout(text, static_cast<float>(width));
    return layout;
}

/** What laying out transcript text measures, per font height: the advance widths of pieces in
    the plain body font and, per width, the heights of section titles (bold, wrapped by word).
    Laying out a long transcript measures the same words and titles again and again (the
    sections' names, a list shown again on a context switch); a measure depends only on the text,
    the typeface (the default one, fixed for the process), the height and, for a title, the
    width. */
class TextMeasures
{
public:
    float width(const juce::Font& font, const Text& piece)
    {
        return find(widths, font.getHeight(), 0, piece, [&] { return font.getStringWidthFloat(toJuce(piece)); });
    }

    float titleHeight(const juce::Font& font, const Text& title, int width)
    {
        return find(titleHeights, font.getHeight(), width, title,
                    [&] { return titleLayout(title, font, juce::Colours::black, width).getHeight(); });
    }

private:
    struct Table
    {
        float fontHeight;
        int width;
        std::unordered_map<Text, float> values;
    };

    template <typename Measure>
    static float find(std::vector<Table>& tables, float fontHeight, int width, const Text& text, Measure measure)
    {
        Table& table = tableFor(tables, fontHeight, width);
        if (const auto found = table.values.find(text); found != table.values.end())
            return found->second;
        if (table.values.size() > 50000)
            table.values.clear();
        const float value = measure();
        table.values.emplace(text, value);
        return value;
    }

    static Table& tableFor(std::vector<Table>& tables, float fontHeight, int width)
    {
        for (Table& table : tables)
            if (table.fontHeight == fontHeight && table.width == width)
                return table;
        if (tables.size() > 16)
            tables.clear();
        tables.push_back({ fontHeight, width, {} });
        return tables.back();
    }

    std::vector<Table> widths, titleHeights;
};

/** Message thread only, like all transcript painting. */
TextMeasures& textMeasures()
{
    static TextMeasures measures;
    return measures;
}

/** Everything one bubble is laid out with, derived from the palette and the text scale. Each
    text colour is the design's where it can be read on the bubble, else the palette's nearest
    that can (NemroCol::readableOn). */
struct Style
{
    explicit Style(bool isUser)
        : fs(NemroCol::fontScale),
          lineHeight(19.0f * fs),
          bodyHeight(12.0f * fs),
          body(bodyHeight),
          header(12.0f * fs + 1.0f, juce::Font::bold),
          shortTitle(12.0f * fs, juce::Font::bold),
          label(10.0f * fs),
          avatar(9.0f * fs, juce::Font::bold),
          fill(isUser ? NemroCol::bgPanel : NemroCol::bgCard),
          bodyColour(readable(isUser ? NemroCol::textMid.brighter(0.3f) : NemroCol::textHi, bodyHeight)),
          valueColour(readable(NemroCol::bgCard.getBrightness() < 0.5f ? NemroCol::textHi.brighter(0.45f)
                                                                       : NemroCol::textHi.darker(0.45f),
                               bodyHeight)),
          mutedColour(readable(NemroCol::textMid, bodyHeight)),
          headingColour(readable(NemroCol::accentHi, header.getHeight())),
          dotColour(NemroCol::readableOn(NemroCol::accent.withAlpha(static_cast<juce::uint8>(0xa6)), fill))
    {
    }

    juce::Colour readable(juce::Colour wanted, float fontHeight) const
    {
        return NemroCol::readableText(wanted, fill, fontHeight);
    }

    float fs;
    float lineHeight;
    float bodyHeight;
    juce::Font body, header, shortTitle, label, avatar;
    juce::Colour fill;   // the bubble's
    juce::Colour bodyColour, valueColour, mutedColour, headingColour, dotColour;
};

/** The text column of one bubble. */
struct Column
{
    int textX;       // xT
    int textWidth;   // tw
    int bulletX;     // xB
};

/** Draws `text` as Graphics::drawText draws one line at the left of `area`, centred vertically,
    in the current font and colour, unshortened: the same glyphs, laid out here. JUCE's drawText
    keeps its last 128 layouts in a map whose every look-up compares fonts by their names; a
    screen of transcript draws several hundred words, and those look-ups cost its repaint more
    than the glyphs did. */
void drawLeft(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    if (text.isEmpty() || !g.clipRegionIntersects(area))
        return;
    const juce::Rectangle<float> box = area.toFloat();
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText(g.getCurrentFont(), text, 0.0f, 0.0f, box.getWidth(), false);
    glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                         juce::Justification::centredLeft);
    glyphs.draw(g);
}

/** Lays out (and draws, unless measureOnly) the pieces of a line; see renderLine. */
float layoutSegments(juce::Graphics& g, const std::vector<nemro::chat::Segment>& segments, float firstX, float wrapX,
                     float y, float lineHeight, const juce::Font& font, int left, int columnWidth,
                     juce::Colour wordColour, juce::Colour valueColour, juce::Colour fill, bool measureOnly)
{
    std::vector<juce::Colour> valueColours;
    if (!measureOnly)
    {
        const nemro::chat::LineVerdict verdict = nemro::chat::findVerdict(segments);
        juce::Colour verdictColour = valueColour;
        if (verdict.verdict == nemro::chat::Verdict::InRange)
            verdictColour = kInRangeColour;
        else if (verdict.verdict == nemro::chat::Verdict::OutOfRange)
            verdictColour = smallAccent();
        else if (verdict.verdict == nemro::chat::Verdict::OutOfRangeTaste)
            verdictColour = kTasteColour;
        verdictColour = NemroCol::readableText(verdictColour, fill, font.getHeight());
        valueColours.assign(segments.size(), valueColour);
        for (const std::size_t i : verdict.coloured)
            valueColours[i] = verdictColour;
        g.setFont(font);
    }

    const float right = static_cast<float>(left + columnWidth);
    const int clipTop = measureOnly ? 0 : g.getClipBounds().getY();
    const int clipBottom = measureOnly ? 0 : g.getClipBounds().getBottom();
    TextMeasures& measures = textMeasures();
    float x = firstX;
    float cy = y;
    Text piece;
    const auto place = [&](bool isValue, juce::Colour colour) {
        const float width = measures.width(font, piece);
        if (x > wrapX && x + width > right)
        {
            cy += lineHeight;
            x = wrapX;
        }
        if (!measureOnly && cy < static_cast<float>(clipBottom) && cy + lineHeight > static_cast<float>(clipTop))
        {
            g.setColour(colour);
            drawLeft(g, toJuce(piece),
                     juce::Rectangle<int>(static_cast<int>(x), static_cast<int>(cy),
                                          static_cast<int>(width) + (isValue ? 4 : 2), static_cast<int>(lineHeight)));
        }
        x += width;
    };

    for (std::size_t i = 0; i < segments.size(); ++i)
    {
        const nemro::chat::Segment& segment = segments[i];
        if (segment.isValue)
        {
            piece = segment.text + U' ';
            place(true, measureOnly ? valueColour : valueColours[i]);
            continue;
        }
        std::size_t start = 0;
        for (;;)
        {
            const std::size_t space = segment.text.find(U' ', start);
            const std::size_t end = space == Text::npos ? segment.text.size() : space;
            piece.assign(segment.text, start, end - start);
            piece.push_back(U' ');
            place(false, wordColour);
            if (space == Text::npos)
                break;
            start = space + 1;
        }
    }
    return cy;
}

/** Draws a key ("LOUDNESS: ") at `left` and returns its advance width. */
float layoutKey(juce::Graphics& g, const Style& style, const Text& key, int left, float cy, bool measureOnly)
{
    const float width = textMeasures().width(style.body, key);
    if (!measureOnly)
    {
        g.setFont(style.body);
        g.setColour(style.mutedColour);
        drawLeft(g, toJuce(key),
                 juce::Rectangle<int>(left, static_cast<int>(cy), static_cast<int>(width) + 2,
                                      static_cast<int>(style.lineHeight)));
    }
    return width;
}

/** The lines of one bubble from `top`; returns the y below the last line. */
float layoutLines(juce::Graphics& g, const std::vector<MarkupLine>& lines, const Style& style, const Column& column,
                  float top, bool measureOnly)
{
    const float lh = style.lineHeight;
    const int xT = column.textX;
    const int tw = column.textWidth;
    const auto text = [&](const std::vector<nemro::chat::Segment>& body, float firstX, int left, float cy,
                          juce::Colour words) {
        return layoutSegments(g, body, firstX, static_cast<float>(left), cy, lh, style.body, left, xT + tw - left,
                              words, style.valueColour, style.fill, measureOnly);
    };
    // A key and its value, the value wrapping back to the key's left edge.
    const auto keyed = [&](const MarkupLine& line, int left, float cy) {
        const float keyWidth = layoutKey(g, style, line.head, left, cy, measureOnly);
        return text(line.body, static_cast<float>(left) + keyWidth, left, cy, style.bodyColour);
    };

    float cy = top;
    for (const MarkupLine& line : lines)
    {
        switch (line.kind)
        {
            case LineKind::Blank:
                cy += 0.5f * lh;
                break;
            case LineKind::Rule:
                if (!measureOnly && tw > 0)
                {
                    g.setColour(NemroCol::border);
                    g.fillRect(xT, static_cast<int>(cy + 0.5f * lh), tw, 1);
                }
                cy += 0.6f * lh;
                break;
            case LineKind::DashLine:
                if (!line.head.empty())
                    cy = keyed(line, xT, cy) + lh;
                else
                    cy = text(line.body, static_cast<float>(xT), xT, cy, style.mutedColour) + lh;
                break;
            case LineKind::Bullet:
                if (line.gapAbove)
                    cy += 3.0f;
                if (!measureOnly)
                {
                    g.setColour(style.dotColour);
                    g.fillEllipse(static_cast<float>(xT) + 3.0f, cy + 0.5f * lh - 2.5f, 5.0f, 5.0f);
                }
                if (!line.head.empty())
                    cy = keyed(line, column.bulletX, cy) + lh;
                else
                    cy = text(line.body, static_cast<float>(column.bulletX), column.bulletX, cy, style.bodyColour) + lh;
                break;
            case LineKind::SectionHeader:
            {
                if (line.gapAbove)
                    cy += 8.0f;
                const int width = juce::jmax(0, tw);
                const float height = textMeasures().titleHeight(style.header, line.head, width);
                if (!measureOnly)
                    titleLayout(line.head, style.header, style.headingColour, width)
                        .draw(g, { static_cast<float>(xT), cy, static_cast<float>(width), height });
                cy += height + 2.0f;
                if (!line.body.empty())
                    cy = text(line.body, static_cast<float>(xT), xT, cy, style.bodyColour) + lh;
                break;
            }
            case LineKind::ShortTitle:
                if (!measureOnly)
                {
                    g.setFont(style.shortTitle);
                    g.setColour(style.bodyColour);
                    drawLeft(g, toJuce(line.head),
                             juce::Rectangle<int>(xT, static_cast<int>(cy), tw, static_cast<int>(lh)));
                }
                cy += lh;
                break;
            case LineKind::KeyLine:
                cy = keyed(line, xT, cy) + lh;
                break;
            case LineKind::Paragraph:
                cy = text(line.body, static_cast<float>(xT), xT, cy, style.bodyColour) + lh;
                break;
        }
    }
    return cy;
}

void drawFrame(juce::Graphics& g, const Style& style, bool isUser, int x, int y, int width, float bubbleHeight,
               const Column& column)
{
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    const float fw = static_cast<float>(width);

    // Avatar
    const juce::Rectangle<float> avatar(isUser ? fx + fw - 26.0f : fx, fy + 1.0f, 26.0f, 26.0f);
    if (isUser)
    {
        // The scheme's border and bright text: in Dark the disc is the design's 0xff1e2130, and
        // the letter readable on it in every scheme.
        g.setColour(NemroCol::border);
        g.fillRoundedRectangle(avatar, 7.0f);
        g.setColour(NemroCol::readableText(NemroCol::textHi, NemroCol::border, style.avatar.getHeight()));
    }
    else
    {
        g.setColour(NemroCol::accentLo);
        g.fillRoundedRectangle(avatar, 7.0f);
        g.setColour(NemroCol::accentHi);
        g.drawRoundedRectangle(avatar.reduced(0.5f), 7.0f, 1.0f);
        g.setColour(NemroCol::readableText(NemroCol::accentHi, NemroCol::accentLo, style.avatar.getHeight()));
    }
    g.setFont(style.avatar);
    g.drawText(isUser ? "R" : "AI", avatar, juce::Justification::centred, false);

    // Bubble
    if (isUser)
    {
        g.setColour(NemroCol::bgPanel);
        g.fillRoundedRectangle(fx, fy, fw - 36.0f, bubbleHeight, 10.0f);
    }
    else
    {
        const juce::Rectangle<float> bubble(fx + 36.0f, fy, fw - 36.0f, bubbleHeight);
        g.setColour(NemroCol::bgCard);
        g.fillRoundedRectangle(bubble, 10.0f);
        g.setColour(NemroCol::border);
        g.drawRoundedRectangle(bubble.reduced(0.5f), 10.0f, 1.0f);
    }

    // Speaker
    g.setFont(style.label);
    g.setColour(style.readable(isUser ? NemroCol::textMid.brighter(0.2f) : smallAccent(), style.label.getHeight()));
    g.drawText(isUser ? "You" : "NEMRO",
               juce::Rectangle<int>(column.textX, y + 9, column.textWidth, static_cast<int>(2.0f + 10.0f * style.fs)),
               isUser ? juce::Justification::topRight : juce::Justification::topLeft, false);
}

int renderBubble(juce::Graphics& g, const std::vector<MarkupLine>& lines, const Style& style, bool isUser, int x,
                 int y, int width, bool measureOnly)
{
    const int textX = x + (isUser ? 12 : 48);
    const Column column { textX, width - 60, textX + 15 };

    const float content = layoutLines(g, lines, style, column, 0.0f, true);
    const float bubbleHeight = juce::jmax(30.0f, content + 24.0f + 10.0f * style.fs);
    const int height = static_cast<int>(bubbleHeight + 12.0f);
    // Nothing of a bubble wholly above or below the clip would show (a screen of a long answer
    // shows few of its bubbles).
    if (measureOnly || y + height < g.getClipBounds().getY() || y >= g.getClipBounds().getBottom())
        return height;

    drawFrame(g, style, isUser, x, y, width, bubbleHeight, column);
    layoutLines(g, lines, style, column, static_cast<float>(y + 14 + static_cast<int>(10.0f * style.fs)), false);
    return height;
}
} // namespace

int renderBubbles(juce::Graphics& g, const nemro::chat::Bubbles& bubbles, bool isUser, int x, int y, int width,
                  bool measureOnly)
{
    const Style style(isUser);
    int total = 0;
    for (const auto& bubble : bubbles)
        total += renderBubble(g, bubble, style, isUser, x, y + total, width, measureOnly);
    return total;
}

int ChatHistoryComponent::renderMessage(juce::Graphics& g, const ChatMsg& message, int x, int y, int width,
                                        bool measureOnly)
{
    // An answer with several sections is a column of bubbles, one per section.
    return renderBubbles(g, nemro::chat::messageBubbles(nemro::chat::toText(message.text), message.isUser, message.isSection),
                         message.isUser, x, y, width, measureOnly);
}

float ChatHistoryComponent::renderLine(juce::Graphics& g, const std::vector<Segment>& segments, float firstX,
                                       float wrapX, float y, float lineHeight, float fontHeight, int left,
                                       int columnWidth, juce::Colour wordColour, juce::Colour valueColour,
                                       bool measureOnly)
{
    std::vector<nemro::chat::Segment> plain;
    plain.reserve(segments.size());
    for (const Segment& segment : segments)
        plain.push_back({ nemro::chat::toText(segment.text), segment.isValue });
    return layoutSegments(g, plain, firstX, wrapX, y, lineHeight, juce::Font(fontHeight), left, columnWidth,
                          wordColour, valueColour, NemroCol::bgCard, measureOnly);
}

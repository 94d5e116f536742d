/*
 * Paints the model handed in by setModel or setEmpty as one picture: a title, a grid of cards, a
 * subtitle with a legend, bar rows and a footer, or a centred empty-state text. The layout is
 * worked out twice from the same helpers. pictureHeight adds up the part heights through
 * cardRowHeights, subtitleLayout and wrapWords so that updateScrolling can size the scroll bar.
 * paint walks the same parts in the same order, and each paint helper advances a shared y. scrollY
 * is the state they share: updateScrolling clamps it through the bar, paint shifts the origin by
 * it, and the buttons move with it.
 */
#include "chat/VisualAdvicePanel.h"

#include "editor/NemroCol.h"

#include <cmath>

namespace
{
// Fixed colours for statuses 0 and 1, not taken from the palette; markColour can still swap them
// for a nearer readable palette colour.
const juce::Colour kInRange { 0xff3fb058 };
const juce::Colour kWatch { 0xffe07b00 };

juce::Font font(float height, bool bold = false)
{
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}

// A text in `colour` where it can be read on `ground`, else the palette's nearest that can.
// One too wide for its area ends in "..." (texts that may be long are wrapped at words first).
void text(juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, float height, bool bold,
          juce::Colour colour, juce::Colour ground, juce::Justification justification = juce::Justification::centredLeft)
{
    g.setColour(NemroCol::readableText(colour, ground, height));
    g.setFont(font(height, bold));
    // The last argument asks drawText to end the text in an ellipsis when it is wider than its
    // area.
    g.drawText(s, area, justification, true);
}

// The picture from the top: the title, the cards from kPictureTop (a card kCardHeight with a
// one-line note, kCardLine more for a second line, kCardGap between rows of cards, 6 below
// them), the subtitle and legend, the bar rows, the footer's lines, and a margin.
constexpr int kPictureTop = 38;
constexpr float kCardTextHeight = 10.5f;
constexpr int kCardHeight = 62;
constexpr int kCardLine = 13;
constexpr int kCardGap = 8;
// Cards show at most this many note lines. cardRowHeights and paintTiles both pass it to
// wrapWords, so the painted notes match the measured height.
constexpr int kNoteLines = 2;
constexpr int kRowHeight = 30;
constexpr float kFooterHeight = 11.0f;
constexpr int kFooterLine = 15;
constexpr int kBottomMargin = 8;
constexpr int kScrollBarWidth = 4;   // as the transcript's
// The scroll bar's single step; the wheel is routed through the bar and moves by it.
constexpr int kWheelStep = 20;

// The width of each card in a row of `columns` at the panel's `width`.
int cardWidth(int width, int columns)
{
    // There is 12 px of margin at each side and 8 px between cards, so columns*w + (columns-1)*8 +
    // 24 = width. For example, width 400 with 4 columns gives (400-32-16)/4 = 88, and the last
    // card ends at 12+4*88+3*8 = 388. The division floors.
    return (width - 8 * columns - 16) / columns;
}

constexpr float kSubtitleHeight = 11.5f;
constexpr float kLegendHeight = 10.5f;
// One line of the subtitle or of the legend, in both the shared and the wrapped layout.
constexpr int kLineHeight = 15;
constexpr int kSwatchRoom = 13;   // from a swatch's left edge to its word
constexpr int kEntryGap = 15;     // from a word to the next entry's swatch
constexpr int kTextGap = 16;      // between the subtitle and the legend on one line
} // namespace

VisualAdvicePanel::VisualAdvicePanel()
{
    // The timer runs from construction, so onTick is asked for a model every kTickMs even before
    // the first setModel.
    startTimer(kTickMs);
    scrollBar.setSingleStepSize(kWheelStep);
    scrollBar.addListener(this);
    addAndMakeVisible(scrollBar);   // shown only while the picture is taller than the panel

    colourButtons();
    resetButton.onClick = [this] {
        if (onReset)
            onReset();
    };
    // addChildComponent adds the button without making it visible, so it stays hidden until it is
    // shown elsewhere.
    addChildComponent(resetButton);

    peakAvgButton.onClick = [this] {
        // The mode flips before the callback, so onPeakAvg receives the new mode. The caption is
        // set only when it differs from the current one.
        peakMode = !peakMode;
        const juce::String caption = peakMode ? "PEAK" : "AVG";
        if (peakAvgButton.getButtonText() != caption)
            peakAvgButton.setButtonText(caption);
        if (onPeakAvg)
            onPeakAvg(peakMode);
    };
    addChildComponent(peakAvgButton);
}

VisualAdvicePanel::~VisualAdvicePanel()
{
    stopTimer();
}

void VisualAdvicePanel::colourButtons()
{
    // Read from the NemroCol palette; lookAndFeelChanged calls this again so that a scheme change
    // recolours the buttons.
    resetButton.setColour(juce::TextButton::buttonColourId, NemroCol::accentLo);
    resetButton.setColour(juce::TextButton::textColourOffId, NemroCol::textHi);
    peakAvgButton.setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
    peakAvgButton.setColour(juce::TextButton::textColourOffId, NemroCol::textHi);
}

void VisualAdvicePanel::lookAndFeelChanged()
{
    colourButtons();
    repaint();
}

void VisualAdvicePanel::setModel(const juce::String& newTitle, std::vector<Tile> newTiles,
                                 const juce::String& newSubtitle, std::vector<Row> newRows,
                                 const juce::String& newFooter)
{
    // The scroll position is kept while the title stays the same, so the repeated models from the
    // timer do not jump back to the top; a new title starts at the top.
    if (newTitle != title)
        scrollY = 0;
    title = newTitle;
    tiles = std::move(newTiles);
    subtitle = newSubtitle;
    rows = std::move(newRows);
    footer = newFooter;
    // emptyText starts non-empty, so the panel shows the empty state until the first setModel.
    // Clearing it here sends pictureHeight and paint down the picture path.
    emptyText = {};
    // The content height has changed, so the bar's limits and the clamped offset must be redone
    // before painting.
    updateScrolling();
    repaint();
}

void VisualAdvicePanel::setEmpty(const juce::String& textToShow)
{
    title = {};
    subtitle = {};
    footer = {};
    tiles.clear();
    rows.clear();
    emptyText = textToShow;
    scrollY = 0;
    updateScrolling();
    repaint();
}

void VisualAdvicePanel::resized()
{
    updateScrolling();
}

void VisualAdvicePanel::updateScrolling()
{
    const int room = getHeight();
    // The bar takes the right kScrollBarWidth pixels over the full height.
    scrollBar.setBounds(getWidth() - kScrollBarWidth, 0, kScrollBarWidth, room);
    // When the picture is shorter than the panel, the limits equal the visible span and there is
    // nothing to scroll. For example, with a picture of 900 and a panel of 400, the limits are
    // 0..900 and the visible range is scrollY..scrollY+400.
    scrollBar.setRangeLimits(0.0, static_cast<double>(std::max(pictureHeight(getWidth()), room)), juce::dontSendNotification);
    // setCurrentRange keeps the range inside the limits, so reading the start back clamps scrollY.
    // In the example above, it stays at 500 or below. dontSendNotification keeps this from calling
    // scrollBarMoved again.
    scrollBar.setCurrentRange(static_cast<double>(scrollY), static_cast<double>(room), juce::dontSendNotification);
    scrollY = juce::roundToInt(scrollBar.getCurrentRangeStart());
    // The buttons sit at the picture's top right, 70 px in from the edge, and are shifted by
    // -scrollY so they scroll with the picture. Both take the same bounds.
    resetButton.setBounds(getWidth() - 70, 6 - scrollY, 58, 18);
    peakAvgButton.setBounds(resetButton.getBounds());
}

void VisualAdvicePanel::scrollBarMoved(juce::ScrollBar*, double newRangeStart)
{
    const int offset = juce::roundToInt(newRangeStart);
    // Stops a repeat when the offset has not changed. updateScrolling sets the bar without
    // notifying, so no loop arises.
    if (offset == scrollY)
        return;
    scrollY = offset;
    updateScrolling();
    repaint();
}

void VisualAdvicePanel::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // With the bar hidden there is nothing to scroll, so the base Component handles the wheel.
    if (!scrollBar.isVisible())
    {
        Component::mouseWheelMove(event, wheel);
        return;
    }
    scrollBar.mouseWheelMove(event, wheel);
    scrollBarMoved(&scrollBar, scrollBar.getCurrentRangeStart());   // now, not when the bar tells its listeners
}

int VisualAdvicePanel::pictureHeight(int width) const
{
    // In the empty state the height is 0, so updateScrolling's limits become the panel's own
    // height.
    if (emptyText.isNotEmpty())
        return 0;
    // This follows paint's order and spacing step by step; if they drift apart, the bar either
    // cuts off the picture or scrolls past its end. For example, with no cards, no subtitle, three
    // rows and no footer: 38 + 90 + 8 = 136.
    int y = kPictureTop;
    if (!tiles.empty())
    {
        for (const int height : cardRowHeights(width))
            y += height + kCardGap;
        // The 6 px below the cards, matching paintTiles' y = rowY + 6.
        y += 6;
    }
    y += subtitleLayout(width).height;
    y += kRowHeight * static_cast<int>(rows.size());
    if (footer.isNotEmpty())
        y += 4 + kFooterLine * wrapWords(footer, font(kFooterHeight), width - 24).size();
    return y + kBottomMargin;
}

// Tokens are split on single spaces, so each extra space between two words comes through as an
// empty token. gap collects these, so "a  b" becomes "a", "", "b" and rejoins as "a" + " " + " " +
// "b".
juce::StringArray VisualAdvicePanel::wrapWords(const juce::String& text, const juce::Font& font, int width, int maxLines)
{
    const auto fits = [&](const juce::String& s) { return font.getStringWidthFloat(s) <= static_cast<float>(width); };
    // Words keep the spaces between them within a line; a break drops them.
    juce::StringArray lines;
    juce::String line, gap;
    for (const juce::String& word : juce::StringArray::fromTokens(text, " ", ""))
    {
        if (word.isEmpty())
        {
            gap += " ";
            continue;
        }
        // The first word of a line is taken as it stands, even when it is wider than the width, so
        // a word is never broken.
        const juce::String longer = line.isEmpty() ? word : line + gap + " " + word;
        // Only a non-empty line can be broken, which keeps an overlong word alone on its own line.
        if (line.isNotEmpty() && !fits(longer))
        {
            lines.add(line);
            line = word;
        }
        else
            line = longer;
        // The gap is cleared after each word, whether it was kept or broke the line, so the spaces
        // at a break are dropped.
        gap.clear();
    }
    if (line.isNotEmpty())
        lines.add(line);
    // Lines beyond maxLines are dropped. Words then come off the end of the last kept line until
    // it fits together with "...". A last line of one word keeps that word even if it still
    // overflows; drawText's own ellipsis then applies.
    if (maxLines > 0 && lines.size() > maxLines)
    {
        lines.removeRange(maxLines, lines.size());
        juce::String last = lines[maxLines - 1];
        while (!fits(last + "...") && last.containsChar(' '))
            last = last.upToLastOccurrenceOf(" ", false, false);
        lines.set(maxLines - 1, last + "...");
    }
    return lines;
}

void VisualAdvicePanel::timerCallback()
{
    if (onTick)
        onTick();
}

juce::Colour VisualAdvicePanel::statusColour(int status)
{
    switch (status)
    {
        case 0:
            return kInRange;
        case 1:
            return kWatch;
        case 2:
            // Status 2 follows the scheme's accent. Status 3 and any unknown value fall to
            // textMid.
            return NemroCol::accent;
        default:
            return NemroCol::textMid;
    }
}

juce::Colour VisualAdvicePanel::targetColour()
{
    // A mark like the markers (see markColour): readable on the track and the panel alike.
    return NemroCol::readableOn(NemroCol::border.brighter(0.25f), NemroCol::bgCard);
}

juce::Colour VisualAdvicePanel::markColour(int status)
{
    // Readable on the track (NemroCol::bgCard) is readable on the panel too: in every scheme
    // the panel lies further from these colours than the track does.
    return NemroCol::readableOn(statusColour(status), NemroCol::bgCard);
}

void VisualAdvicePanel::paint(juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    // The background is filled before either branch, so an empty emptyText leaves only the
    // background.
    g.fillAll(NemroCol::bgChat);

    if (emptyText.isNotEmpty())
    {
        g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgChat, 13.5f));
        g.setFont(font(13.5f));
        // Keeps a 30 px margin, with jmax so a tiny panel never gives a negative size, and allows
        // up to 4 lines.
        g.drawFittedText(emptyText, { 30, 30, juce::jmax(0, W - 60), juce::jmax(0, H - 60) },
                         juce::Justification::centred, 4);
        return;
    }

    // From here all drawing is shifted up by scrollY, so the parts are laid out in picture
    // coordinates, the same ones pictureHeight measures.
    g.setOrigin(0, -scrollY);
    text(g, title, { 12.0f, 10.0f, static_cast<float>(W - 24), 20.0f }, 15.0f, true, NemroCol::textHi, NemroCol::bgChat);
    // y starts below the title. Each helper adds its part's height; a helper whose part is empty
    // leaves y unchanged, as pictureHeight does.
    float y = static_cast<float>(kPictureTop);
    paintTiles(g, y);
    paintSubtitle(g, y);
    paintRows(g, y);
    // The 4 px gap before the footer, matching pictureHeight.
    y += 4.0f;
    for (const juce::String& line : wrapWords(footer, font(kFooterHeight), W - 24))
    {
        text(g, line, { 12.0f, y, static_cast<float>(W - 24), static_cast<float>(kFooterLine) }, kFooterHeight, false,
             NemroCol::textMid, NemroCol::bgChat);
        y += static_cast<float>(kFooterLine);
    }
}

std::vector<int> VisualAdvicePanel::cardRowHeights(int width) const
{
    std::vector<int> heights;
    // There are one to four columns. With no tiles the loop does not run and the result is empty.
    const int columns = juce::jlimit(1, 4, static_cast<int>(tiles.size()));
    // The same note width as paintTiles' tw - 18, so the measured lines match the painted ones.
    const int noteWidth = cardWidth(width, columns) - 18;
    for (std::size_t i = 0; i < tiles.size(); ++i)
    {
        // A new card row starts at every multiple of columns. Its height is the largest over its
        // cards: a note of two lines gives 62 + 13 = 75.
        if (i % static_cast<std::size_t>(columns) == 0)
            heights.push_back(kCardHeight);
        const int lines = wrapWords(tiles[i].note, font(kCardTextHeight), noteWidth, kNoteLines).size();
        heights.back() = std::max(heights.back(), kCardHeight + kCardLine * std::max(lines - 1, 0));
    }
    return heights;
}

void VisualAdvicePanel::paintTiles(juce::Graphics& g, float& y) const
{
    if (tiles.empty())
        return;
    const int n = static_cast<int>(tiles.size());
    const int columns = juce::jlimit(1, 4, n);
    const int tw = cardWidth(getWidth(), columns);
    const auto w = static_cast<float>(tw);
    const juce::Font cardFont = font(kCardTextHeight);
    // The same heights pictureHeight summed, so the painted card rows take up exactly the measured
    // space.
    const std::vector<int> heights = cardRowHeights(getWidth());
    float x = 12.0f;
    float rowY = static_cast<float>(kPictureTop);
    int column = 0, cardRow = 0;
    for (const Tile& tile : tiles)
    {
        const auto cardHeight = static_cast<float>(heights[static_cast<std::size_t>(cardRow)]);
        const juce::Rectangle<float> cardArea { x, rowY, w, cardHeight };
        g.setColour(NemroCol::bgCard);
        g.fillRoundedRectangle(cardArea, 6.0f);
        g.setColour(NemroCol::border);
        g.drawRoundedRectangle(cardArea, 6.0f, 0.75f);
        // The label is limited to one line, ending in "..." where it is cut.
        text(g, wrapWords(tile.label, cardFont, tw - 18, 1).joinIntoString(""), { x + 9.0f, rowY + 6.0f, w - 18.0f, 13.0f },
             kCardTextHeight, false, NemroCol::textMid, NemroCol::bgCard);
        text(g, tile.valueText, { x + 9.0f, rowY + 20.0f, w - 18.0f, 22.0f }, 19.0f, true, markColour(tile.status),
             NemroCol::bgCard);
        // Notes start 44 px below the card's top. A first line fits in the base 62 px (44 + 13 =
        // 57); a second line needs the extra kCardLine.
        float lineY = rowY + 44.0f;
        for (const juce::String& line : wrapWords(tile.note, cardFont, tw - 18, kNoteLines))
        {
            text(g, line, { x + 9.0f, lineY, w - 18.0f, 13.0f }, kCardTextHeight, false, NemroCol::textMid, NemroCol::bgCard);
            lineY += static_cast<float>(kCardLine);
        }
        x += w + 8.0f;
        // After columns cards, x returns to the left margin and rowY moves down by this row's
        // height plus the gap.
        if (++column == columns)
        {
            column = 0;
            x = 12.0f;
            rowY += cardHeight + static_cast<float>(kCardGap);
            ++cardRow;
        }
    }
    // A partly filled last row has not yet added its height inside the loop. Either way y ends at
    // the summed height + gap per row + 6, as in pictureHeight.
    if (column != 0)
        rowY += static_cast<float>(heights.back() + kCardGap);
    y = rowY + 6.0f;
}

VisualAdvicePanel::SubtitleLayout VisualAdvicePanel::subtitleLayout(int width) const
{
    SubtitleLayout layout;
    if (subtitle.isEmpty())
        return layout;
    const int left = 12, right = width - 12;
    const juce::Font subtitleFont = font(kSubtitleHeight, true);
    const juce::Font legendFont = font(kLegendHeight);
    // Rounded up, so the integer rectangles never clip the text.
    const auto widthOf = [](const juce::Font& f, const juce::String& s) {
        return static_cast<int>(std::ceil(f.getStringWidthFloat(s)));
    };

    // The legend's entries in one row from the right edge, as they stand when they share the
    // subtitle's line; wrapped onto further rows where the width cannot hold them all.
    struct Source
    {
        const char* word;
        juce::Colour colour;
    };
    // The swatches in the colours the bars show: the target band's, the markers'.
    const Source sources[] = { { "genre target", targetColour() },
                               { "act here", markColour(2) },
                               { "watch", markColour(1) },
                               { "in range", markColour(0) } };
    // Places the entries right to left from the right edge. Each word ends at x, its swatch lies
    // kSwatchRoom further left, and the next entry follows after kEntryGap. An entry that would
    // cross the left margin starts a new row, except the first entry of a row, which is always
    // placed.
    const auto layLegend = [&](int top) {
        std::vector<SubtitleLayout::Entry> entries;
        int x = right, row = 0;
        for (const Source& source : sources)
        {
            const int wordWidth = widthOf(legendFont, source.word);
            if (x != right && x - wordWidth - kSwatchRoom < left)
            {
                ++row;
                x = right;
            }
            const int textX = x - wordWidth;
            const int y = top + row * kLineHeight;
            // A 9x9 swatch, 4 px down within its 15 px line.
            entries.push_back({ source.word, source.colour, { textX - kSwatchRoom, y + 4, 9, 9 }, { textX, y, wordWidth, kLineHeight } });
            x = textX - kSwatchRoom - kEntryGap;
        }
        return std::make_pair(entries, row + 1);
    };

    const int oneLine = widthOf(subtitleFont, subtitle);
    auto [legend, legendRows] = layLegend(0);
    int legendLeft = right;
    for (const auto& entry : legend)
        legendLeft = std::min(legendLeft, entry.swatch.getX());
    // The subtitle shares the line only when the legend takes one row and the subtitle plus
    // kTextGap ends at or before the leftmost swatch. The height is then 15 + 9 = 24.
    if (legendRows == 1 && left + oneLine + kTextGap <= legendLeft)
    {
        layout.lines.push_back({ subtitle, { left, 0, oneLine, kLineHeight } });
        layout.legend = std::move(legend);
        layout.height = kLineHeight + 9;
        return layout;
    }

    // The subtitle wrapped word by word over the whole width (a word wider than that stands
    // alone on its line), the legend below it.
    for (const juce::String& line : wrapWords(subtitle, subtitleFont, right - left))
        layout.lines.push_back({ line, { left, static_cast<int>(layout.lines.size()) * kLineHeight,
                                         widthOf(subtitleFont, line), kLineHeight } });
    // The legend starts below the last subtitle line. For example, two subtitle lines and one
    // legend row give 30 + 15 + 9 = 54.
    const int legendTop = static_cast<int>(layout.lines.size()) * kLineHeight;
    auto below = layLegend(legendTop);
    layout.legend = std::move(below.first);
    layout.height = legendTop + below.second * kLineHeight + 9;
    return layout;
}

void VisualAdvicePanel::paintSubtitle(juce::Graphics& g, float& y) const
{
    if (subtitle.isEmpty())
        return;
    const SubtitleLayout layout = subtitleLayout(getWidth());
    // The layout is in integers from the subtitle's top, so it is shifted down by the whole-pixel
    // y.
    const int top = static_cast<int>(y);
    for (const auto& line : layout.lines)
        text(g, line.text, line.area.translated(0, top).toFloat(), kSubtitleHeight, true, NemroCol::textHi, NemroCol::bgChat);
    for (const auto& entry : layout.legend)
    {
        text(g, entry.word, entry.text.translated(0, top).toFloat(), kLegendHeight, false, NemroCol::textMid, NemroCol::bgChat);
        // The swatch is filled with the entry's colour as it stands, with no readability
        // adjustment.
        g.setColour(entry.colour);
        g.fillRect(entry.swatch.translated(0, top));
    }
    y += static_cast<float>(layout.height);
}

void VisualAdvicePanel::paintRows(juce::Graphics& g, float& y) const
{
    if (rows.empty())
        return;
    const int W = getWidth();
    // The value column is a quarter of the panel, capped at 185 px.
    const int vw = juce::jmin(W / 4, 185);
    // The bar runs from 134 to W - vw - 22, which leaves 10 px before the value text at W - vw -
    // 12. For example, at W = 600: vw = 150, bw = 294, the bar spans 134..428 and the text
    // 438..588.
    const auto bw = static_cast<float>(W - vw - 156);
    constexpr float x0 = 134.0f;
    for (const Row& row : rows)
    {
        // The range is floored at 0.001, so a scaleMax at or below scaleMin never divides by zero
        // or flips the bar.
        const float range = juce::jmax(row.scaleMax - row.scaleMin, 0.001f);
        // Values are clamped to the bar's ends: a value off the scale is pinned to an end. For a
        // scale of -30..0, a value of -15 maps to 134 + 0.5 * bw.
        const auto barX = [&](float v) { return x0 + juce::jlimit(0.0f, 1.0f, (v - row.scaleMin) / range) * bw; };
        const juce::Colour colour = markColour(row.status);

        // With a note, the label takes the upper 15 px and the note sits below it; otherwise the
        // label is centred over 26 px, level with the bar.
        text(g, row.label, { 12.0f, y, 112.0f, row.note.isNotEmpty() ? 15.0f : 26.0f }, 12.5f, false, NemroCol::textHi,
             NemroCol::bgChat, juce::Justification::centredRight);
        if (row.note.isNotEmpty())
            text(g, row.note, { 12.0f, y + 15.0f, 112.0f, 12.0f }, 10.0f, false, NemroCol::textMid, NemroCol::bgChat,
                 juce::Justification::centredRight);
        g.setColour(NemroCol::bgCard);
        g.fillRoundedRectangle({ x0, y + 5.0f, bw, 16.0f }, 4.0f);
        if (row.hasTarget)
        {
            const float lo = barX(row.targetLo);
            g.setColour(targetColour());
            // The band is at least 2 px wide, so a zero-width or inverted target still shows.
            g.fillRoundedRectangle({ lo, y + 5.0f, juce::jmax(barX(row.targetHi) - lo, 2.0f), 16.0f }, 3.0f);
        }
        g.setColour(colour);
        // The marker is 3 px wide and centred on the value, standing 2 px above and below the 16
        // px track.
        g.fillRoundedRectangle({ barX(row.value) - 1.5f, y + 3.0f, 3.0f, 20.0f }, 1.5f);
        text(g, row.valueText, { static_cast<float>(W - vw - 12), y + 3.0f, static_cast<float>(vw), 20.0f }, 11.5f,
             false, colour, NemroCol::bgChat, juce::Justification::centredRight);
        y += static_cast<float>(kRowHeight);
    }
}

#include "chat/VisualAdvicePanel.h"

#include "editor/NemroCol.h"

#include <cmath>

namespace
{
const juce::Colour kInRange { 0xff3fb058 };
const juce::Colour kWatch { 0xffe07b00 };

juce::Font font(float height, bool bold = false)
{
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}

// A text in `colour` where it can be read on `ground`, else the palette's nearest that can.
void text(juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, float height, bool bold,
          juce::Colour colour, juce::Colour ground, juce::Justification justification = juce::Justification::centredLeft)
{
    g.setColour(NemroCol::readableText(colour, ground, height));
    g.setFont(font(height, bold));
    g.drawText(s, area, justification, false);
}

constexpr float kSubtitleHeight = 11.5f;
constexpr float kLegendHeight = 10.5f;
constexpr int kLineHeight = 15;
constexpr int kSwatchRoom = 13;   // from a swatch's left edge to its word
constexpr int kEntryGap = 15;     // from a word to the next entry's swatch
constexpr int kTextGap = 16;      // between the subtitle and the legend on one line
} // namespace

VisualAdvicePanel::VisualAdvicePanel()
{
    setInterceptsMouseClicks(false, true);
    startTimer(kTickMs);

    colourButtons();
    resetButton.onClick = [this] {
        if (onReset)
            onReset();
    };
    addChildComponent(resetButton);

    peakAvgButton.onClick = [this] {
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
    title = newTitle;
    tiles = std::move(newTiles);
    subtitle = newSubtitle;
    rows = std::move(newRows);
    footer = newFooter;
    emptyText = {};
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
    repaint();
}

void VisualAdvicePanel::resized()
{
    resetButton.setBounds(getWidth() - 70, 6, 58, 18);
    peakAvgButton.setBounds(getWidth() - 70, 6, 58, 18);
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
    g.fillAll(NemroCol::bgChat);

    if (emptyText.isNotEmpty())
    {
        g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgChat, 13.5f));
        g.setFont(font(13.5f));
        g.drawFittedText(emptyText, { 30, 30, juce::jmax(0, W - 60), juce::jmax(0, H - 60) },
                         juce::Justification::centred, 4);
        return;
    }

    text(g, title, { 12.0f, 10.0f, static_cast<float>(W - 24), 20.0f }, 15.0f, true, NemroCol::textHi, NemroCol::bgChat);
    float y = 38.0f;
    paintTiles(g, y);
    paintSubtitle(g, y);
    paintRows(g, y);
    if (footer.isNotEmpty())
        text(g, footer, { 12.0f, y + 4.0f, static_cast<float>(W - 24), 15.0f }, 11.0f, false, NemroCol::textMid,
             NemroCol::bgChat);
}

void VisualAdvicePanel::paintTiles(juce::Graphics& g, float& y) const
{
    if (tiles.empty())
        return;
    const int n = static_cast<int>(tiles.size());
    const int columns = juce::jlimit(1, 4, n);
    const int tw = (getWidth() - 8 * columns - 16) / columns;
    const auto w = static_cast<float>(tw);
    float x = 12.0f;
    float rowY = 38.0f;
    int column = 0;
    for (const Tile& tile : tiles)
    {
        const juce::Rectangle<float> cardArea { x, rowY, w, 62.0f };
        g.setColour(NemroCol::bgCard);
        g.fillRoundedRectangle(cardArea, 6.0f);
        g.setColour(NemroCol::border);
        g.drawRoundedRectangle(cardArea, 6.0f, 0.75f);
        text(g, tile.label, { x + 9.0f, rowY + 6.0f, w - 18.0f, 13.0f }, 10.5f, false, NemroCol::textMid, NemroCol::bgCard);
        text(g, tile.valueText, { x + 9.0f, rowY + 20.0f, w - 18.0f, 22.0f }, 19.0f, true, markColour(tile.status),
             NemroCol::bgCard);
        text(g, tile.note, { x + 9.0f, rowY + 44.0f, w - 18.0f, 13.0f }, 10.5f, false, NemroCol::textMid, NemroCol::bgCard);
        x += w + 8.0f;
        if (++column == columns)
        {
            column = 0;
            x = 12.0f;
            rowY += 70.0f;
        }
    }
    const int cardRows = (n + columns - 1) / columns;
    y = 38.0f + 70.0f * static_cast<float>(cardRows) + 6.0f;
}

VisualAdvicePanel::SubtitleLayout VisualAdvicePanel::subtitleLayout(int width) const
{
    SubtitleLayout layout;
    if (subtitle.isEmpty())
        return layout;
    const int left = 12, right = width - 12;
    const juce::Font subtitleFont = font(kSubtitleHeight, true);
    const juce::Font legendFont = font(kLegendHeight);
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
    if (legendRows == 1 && left + oneLine + kTextGap <= legendLeft)
    {
        layout.lines.push_back({ subtitle, { left, 0, oneLine, kLineHeight } });
        layout.legend = std::move(legend);
        layout.height = kLineHeight + 9;
        return layout;
    }

    // The subtitle wrapped word by word over the whole width (a word wider than that stands
    // alone on its line), the legend below it.
    juce::String line;
    const auto flush = [&] {
        if (line.isNotEmpty())
            layout.lines.push_back({ line, { left, static_cast<int>(layout.lines.size()) * kLineHeight,
                                             widthOf(subtitleFont, line), kLineHeight } });
        line.clear();
    };
    for (const juce::String& word : juce::StringArray::fromTokens(subtitle, " ", ""))
    {
        if (word.isEmpty())
            continue;
        const juce::String longer = line.isEmpty() ? word : line + " " + word;
        if (line.isNotEmpty() && widthOf(subtitleFont, longer) > right - left)
            flush();
        line = line.isEmpty() ? word : line + " " + word;
    }
    flush();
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
    const int top = static_cast<int>(y);
    for (const auto& line : layout.lines)
        text(g, line.text, line.area.translated(0, top).toFloat(), kSubtitleHeight, true, NemroCol::textHi, NemroCol::bgChat);
    for (const auto& entry : layout.legend)
    {
        text(g, entry.word, entry.text.translated(0, top).toFloat(), kLegendHeight, false, NemroCol::textMid, NemroCol::bgChat);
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
    const int vw = juce::jmin(W / 4, 185);
    const auto bw = static_cast<float>(W - vw - 156);
    constexpr float x0 = 134.0f;
    for (const Row& row : rows)
    {
        const float range = juce::jmax(row.scaleMax - row.scaleMin, 0.001f);
        const auto barX = [&](float v) { return x0 + juce::jlimit(0.0f, 1.0f, (v - row.scaleMin) / range) * bw; };
        const juce::Colour colour = markColour(row.status);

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
            g.fillRoundedRectangle({ lo, y + 5.0f, juce::jmax(barX(row.targetHi) - lo, 2.0f), 16.0f }, 3.0f);
        }
        g.setColour(colour);
        g.fillRoundedRectangle({ barX(row.value) - 1.5f, y + 3.0f, 3.0f, 20.0f }, 1.5f);
        text(g, row.valueText, { static_cast<float>(W - vw - 12), y + 3.0f, static_cast<float>(vw), 20.0f }, 11.5f,
             false, colour, NemroCol::bgChat, juce::Justification::centredRight);
        y += 30.0f;
    }
}

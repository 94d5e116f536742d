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

void text(juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, float height, bool bold,
          juce::Colour colour, juce::Justification justification = juce::Justification::centredLeft)
{
    g.setColour(colour);
    g.setFont(font(height, bold));
    g.drawText(s, area, justification, false);
}
} // namespace

VisualAdvicePanel::VisualAdvicePanel()
{
    setInterceptsMouseClicks(false, true);
    startTimer(kTickMs);

    resetButton.setColour(juce::TextButton::buttonColourId, NemroCol::accentLo);
    resetButton.setColour(juce::TextButton::textColourOffId, NemroCol::textHi);
    resetButton.onClick = [this] {
        if (onReset)
            onReset();
    };
    addChildComponent(resetButton);

    peakAvgButton.setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
    peakAvgButton.setColour(juce::TextButton::textColourOffId, NemroCol::textHi);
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
    return NemroCol::border.brighter(0.25f);
}

void VisualAdvicePanel::paint(juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    g.fillAll(NemroCol::bgChat);

    if (emptyText.isNotEmpty())
    {
        g.setColour(NemroCol::textMid);
        g.setFont(font(13.5f));
        g.drawFittedText(emptyText, { 30, 30, juce::jmax(0, W - 60), juce::jmax(0, H - 60) },
                         juce::Justification::centred, 4);
        return;
    }

    text(g, title, { 12.0f, 10.0f, static_cast<float>(W - 24), 20.0f }, 15.0f, true, NemroCol::textHi);
    float y = 38.0f;
    paintTiles(g, y);
    paintSubtitle(g, y);
    paintRows(g, y);
    if (footer.isNotEmpty())
        text(g, footer, { 12.0f, y + 4.0f, static_cast<float>(W - 24), 15.0f }, 11.0f, false, NemroCol::textMid);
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
        text(g, tile.label, { x + 9.0f, rowY + 6.0f, w - 18.0f, 13.0f }, 10.5f, false, NemroCol::textMid);
        text(g, tile.valueText, { x + 9.0f, rowY + 20.0f, w - 18.0f, 22.0f }, 19.0f, true, statusColour(tile.status));
        text(g, tile.note, { x + 9.0f, rowY + 44.0f, w - 18.0f, 13.0f }, 10.5f, false, NemroCol::textMid);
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

void VisualAdvicePanel::paintSubtitle(juce::Graphics& g, float& y) const
{
    if (subtitle.isEmpty())
        return;
    const int W = getWidth();
    text(g, subtitle, { 12.0f, y, static_cast<float>(W - 24), 15.0f }, 11.5f, true, NemroCol::textHi);

    struct Entry
    {
        const char* word;
        juce::Colour colour;
    };
    // Laid out from the right edge leftwards, so they read "in range", "watch", "act here",
    // "genre target" from left to right.
    const Entry legend[] = { { "genre target", targetColour() },
                             { "act here", NemroCol::accent },
                             { "watch", kWatch },
                             { "in range", kInRange } };
    const juce::Font legendFont = font(10.5f);
    int right = W - 12;
    for (const Entry& entry : legend)
    {
        const int width = static_cast<int>(std::ceil(legendFont.getStringWidthFloat(entry.word)));
        const int textX = right - width;
        text(g, entry.word, juce::Rectangle<int>(textX, static_cast<int>(y), width, 15).toFloat(), 10.5f, false,
             NemroCol::textMid);
        g.setColour(entry.colour);
        g.fillRect(textX - 13, static_cast<int>(y) + 4, 9, 9);
        right = textX - 28;
    }
    y += 24.0f;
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
        const juce::Colour colour = statusColour(row.status);

        text(g, row.label, { 12.0f, y, 112.0f, row.note.isNotEmpty() ? 15.0f : 26.0f }, 12.5f, false,
             NemroCol::textHi, juce::Justification::centredRight);
        if (row.note.isNotEmpty())
            text(g, row.note, { 12.0f, y + 15.0f, 112.0f, 12.0f }, 10.0f, false, NemroCol::textMid,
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
             false, colour, juce::Justification::centredRight);
        y += 30.0f;
    }
}

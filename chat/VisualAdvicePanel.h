#pragma once

// The chat pane's visual view: one picture of the current chat context as a title, a grid
// of value cards, a subtitle with a colour legend, bar rows against their genre target band
// and a footer, or one centred empty-state text; a picture taller than the panel scrolls
// (the wheel, a bar at the right edge). It decides nothing about measurements: the pane's
// model builder hands it a model (setModel / setEmpty) and it paints it. Its 700 ms timer
// only asks the pane for a fresh model (onTick), so the picture follows live audio.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class VisualAdvicePanel : public juce::Component,
                          public juce::Timer,
                          private juce::ScrollBar::Listener
{
public:
    /** One value card. Status: 0 in range, 1 watch, 2 act here, 3 (and any other) not judged. */
    struct Tile
    {
        juce::String label;
        juce::String valueText;
        juce::String note;
        int status = 3;
    };

    /** One bar row: the value's marker on a bar from scaleMin to scaleMax, with the target
        band targetLo..targetHi when hasTarget. */
    struct Row
    {
        juce::String label;
        juce::String note;
        juce::String valueText;
        float targetLo = 0.0f;
        float targetHi = 0.0f;
        float value = 0.0f;
        float scaleMin = 0.0f;
        float scaleMax = 1.0f;
        bool hasTarget = false;
        int status = 3;
    };

    static constexpr int kTickMs = 700;

    VisualAdvicePanel();
    ~VisualAdvicePanel() override;

    /** Replaces the model and leaves the empty state. */
    void setModel(const juce::String& newTitle, std::vector<Tile> newTiles, const juce::String& newSubtitle,
                  std::vector<Row> newRows, const juce::String& newFooter);
    /** Clears the model and shows `text` alone (an empty text leaves only the background). */
    void setEmpty(const juce::String& text);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    /** The wheel scrolls a picture taller than the panel. */
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    /** The picture's height at `width`, from its top to below the footer (0 for the empty
        state). Where it is taller than the panel, the panel scrolls: the wheel and the bar at
        the right edge move it, and a new title starts at the top. */
    int pictureHeight(int width) const;
    /** How far the picture is scrolled up, 0 at its top. */
    int scrollOffset() const noexcept { return scrollY; }

    /** `text`'s words in lines no wider than `width` in `font`, at most `maxLines` of them (0
        for no limit). Where the words do not all fit, the last line ends in "..." after its
        last word that fits with it; a word wider than the width alone stands alone on a line. */
    static juce::StringArray wrapWords(const juce::String& text, const juce::Font& font, int width, int maxLines = 0);

    /** The colour of a status; the first two do not follow the colour scheme. */
    static juce::Colour statusColour(int status);
    /** The target band's colour and the legend's "genre target" swatch. */
    static juce::Colour targetColour();
    /** A status as the bars' markers, the values and the legend's swatches show it: its colour
        where it can be read on the bars' track, else the palette's nearest that can. */
    static juce::Colour markColour(int status);

    /** Where the subtitle and its legend go at a width: the subtitle's lines and each legend
        entry's swatch and word, relative to the subtitle's top. The legend shares the
        subtitle's line where both fit side by side; otherwise the subtitle wraps over the
        whole width and the legend takes lines of its own below it, right-aligned, so no swatch
        or word ever lies on the subtitle's text. */
    struct SubtitleLayout
    {
        struct Line
        {
            juce::String text;
            juce::Rectangle<int> area;   // the text's own extent
        };
        struct Entry
        {
            juce::String word;
            juce::Colour colour;
            juce::Rectangle<int> swatch, text;
        };
        std::vector<Line> lines;
        std::vector<Entry> legend;   // laid out from the right: genre target, act here, watch, in range
        int height = 0;              // from the subtitle's top to where the rows start
    };
    SubtitleLayout subtitleLayout(int width) const;

    /** A scheme was chosen: the buttons' colours from the palette. */
    void lookAndFeelChanged() override;

    std::function<void()> onTick;
    std::function<void()> onReset;
    std::function<void(bool)> onPeakAvg;

    juce::String title;
    juce::String subtitle;
    juce::String footer;
    juce::String emptyText { "Run an analysis and the visual view fills in here." };
    std::vector<Tile> tiles;
    std::vector<Row> rows;
    juce::TextButton resetButton { "RESET" };
    juce::TextButton peakAvgButton { "AVG" };
    bool peakMode = false;
    juce::ScrollBar scrollBar { true };

private:
    void colourButtons();
    /** After a new model or size: the scroll bar's range, the offset kept within it, and the
        buttons moved with the picture. */
    void updateScrolling();
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
    /** The height of each row of cards at `width` (taller where a note takes two lines). */
    std::vector<int> cardRowHeights(int width) const;
    void paintTiles(juce::Graphics& g, float& y) const;
    void paintSubtitle(juce::Graphics& g, float& y) const;
    void paintRows(juce::Graphics& g, float& y) const;

    int scrollY = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VisualAdvicePanel)
};

#pragma once

// The chat pane's visual view: one picture of the current chat context as a title, a grid
// of value cards, a subtitle with a colour legend, bar rows against their genre target band
// and a footer, or one centred empty-state text. It decides nothing about measurements: the
// pane's model builder hands it a model (setModel / setEmpty) and it paints it. Its 700 ms
// timer only asks the pane for a fresh model (onTick), so the picture follows live audio.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class VisualAdvicePanel : public juce::Component,
                          public juce::Timer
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

private:
    void colourButtons();
    void paintTiles(juce::Graphics& g, float& y) const;
    void paintSubtitle(juce::Graphics& g, float& y) const;
    void paintRows(juce::Graphics& g, float& y) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VisualAdvicePanel)
};

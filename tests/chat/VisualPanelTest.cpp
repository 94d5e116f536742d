// The visual advice panel: the worked example's geometry (cards, legend, bars, footer) read
// back from its pixels, the legend's own room beside or below the subtitle at every width the
// chat can give it, the edge cases of its bars, the empty state, the PEAK/AVG button and the
// tick.

#include "chat/VisualAdvicePanel.h"
#include "editor/NemroCol.h"
#include "tests/ReferenceImage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::Image render(VisualAdvicePanel& panel)
{
    juce::Image image(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::Graphics g(image);
    panel.paint(g);
    return image;
}

bool near(const juce::Image& image, int x, int y, juce::Colour colour)
{
    return nemro::test::channelDistance(image.getPixelAt(x, y), colour) <= 3;
}

std::vector<VisualAdvicePanel::Tile> tiles(int n)
{
    std::vector<VisualAdvicePanel::Tile> out;
    for (int i = 0; i < n; ++i)
        out.push_back({ "INTEGRATED LUFS", "-9.2", "target -11.0 to -9.5  (0.3 out)", i % 4 });
    return out;
}

VisualAdvicePanel::Row row(float value, float lo, float hi, bool hasTarget, float scaleMin, float scaleMax, int status)
{
    VisualAdvicePanel::Row r;
    r.label = "Sub";
    r.note = "20-80 Hz";
    r.valueText = "in range  -18.2 dBFS";
    r.value = value;
    r.targetLo = lo;
    r.targetHi = hi;
    r.hasTarget = hasTarget;
    r.scaleMin = scaleMin;
    r.scaleMax = scaleMax;
    r.status = status;
    return r;
}
} // namespace

TEST(VisualPanel, TheWorkedExampleStandsWhereItsGeometrySays)
{
    juce::ScopedJuceInitialiser_GUI gui;
    VisualAdvicePanel panel;
    panel.setSize(400, 420);
    std::vector<VisualAdvicePanel::Row> rows = {
        row(8.0f, 2.0f, 4.0f, true, 0.0f, 10.0f, 0),    // band 162.8..191.6, marker at 249.2
        row(5.0f, 0.0f, 0.0f, false, 5.0f, 5.0f, 2),    // no range: the marker at the bar's left end
        row(20.0f, 5.0f, 5.0f, true, 0.0f, 10.0f, 7),   // a point target is 2 wide; the value past the end
    };
    for (int i = 0; i < 4; ++i)
        rows.push_back(row(1.0f, 0.0f, 0.0f, false, 0.0f, 10.0f, 3));
    panel.setModel("Master bus vs Techno targets", tiles(4), "BAND BALANCE (dB below mix RMS)", rows,
                   "From your last Mastering analysis. NEMRO guides, your ears decide.");
    EXPECT_TRUE(panel.emptyText.isEmpty());
    const juce::Image image = render(panel);

    // Four cards 88 wide, 8 apart, from x 12 at y 38 to 113: a note on two lines makes them 13
    // taller than the 62 of a one-line note.
    for (const int x : { 50, 146, 242, 338 })
    {
        EXPECT_TRUE(near(image, x, 110, NemroCol::bgCard)) << x;
        EXPECT_TRUE(near(image, x, 116, NemroCol::bgChat)) << x;
    }
    EXPECT_TRUE(near(image, 104, 98, NemroCol::bgChat));
    EXPECT_TRUE(near(image, 392, 98, NemroCol::bgChat));
    EXPECT_GT(nemro::test::pixelsNear(image, { 21, 58, 70, 22 }, juce::Colour(0xff3fb058), 40), 20);   // status 0 value

    // The subtitle at y 127; at 400 it and the legend do not fit side by side, so the legend
    // takes the next line (142), from the right: genre target, act here, ...
    const juce::Font legendFont(10.5f, juce::Font::plain);
    int right = 388;
    const std::pair<const char*, juce::Colour> legend[] = { { "genre target", VisualAdvicePanel::targetColour() },
                                                            { "act here", VisualAdvicePanel::markColour(2) },
                                                            { "watch", juce::Colour(0xffe07b00) },
                                                            { "in range", juce::Colour(0xff3fb058) } };
    for (const auto& [word, colour] : legend)
    {
        const int textX = right - static_cast<int>(std::ceil(legendFont.getStringWidthFloat(word)));
        EXPECT_TRUE(near(image, textX - 9, 150, colour)) << word;
        right = textX - 28;
    }
    // In the Dark palette the accent cannot be read on the bars' track: its brighter neighbour.
    EXPECT_EQ(VisualAdvicePanel::markColour(2), NemroCol::accentHi);

    // Bars from x 134, 144 wide, rows 30 apart from y 166.
    EXPECT_TRUE(near(image, 175, 179, VisualAdvicePanel::targetColour()));
    EXPECT_TRUE(near(image, 249, 179, juce::Colour(0xff3fb058)));
    EXPECT_TRUE(near(image, 220, 179, NemroCol::bgCard));
    EXPECT_TRUE(near(image, 134, 209, VisualAdvicePanel::markColour(2)));
    EXPECT_TRUE(near(image, 206, 239, VisualAdvicePanel::targetColour()));
    EXPECT_TRUE(near(image, 277, 239, NemroCol::textMid));   // status 7 paints like 3
    EXPECT_TRUE(near(image, 284, 179, NemroCol::bgChat));    // 10 between the bar and the value column
    // The footer at 166 + 7 x 30 + 4, and the picture's end 8 below it: it fits, nothing scrolls.
    EXPECT_GT(nemro::test::pixelsNear(image, { 12, 380, 376, 15 }, NemroCol::textMid, 30), 30);
    EXPECT_EQ(nemro::test::pixelsNear(image, { 12, 398, 376, 22 }, NemroCol::bgChat, 1), 376 * 22);
    EXPECT_EQ(panel.pictureHeight(400), 403);
    EXPECT_FALSE(panel.scrollBar.isVisible());

    EXPECT_TRUE(nemro::test::matchesReference(image, juce::File(NEMRO_TEST_SOURCE_DIR "/chat/reference/visual-panel-dark.png")));
}

TEST(VisualPanel, TheLegendNeverLiesOnTheSubtitleAtAnyWidth)
{
    juce::ScopedJuceInitialiser_GUI gui;
    VisualAdvicePanel panel;
    const std::vector<VisualAdvicePanel::Row> rows = { row(1.0f, 0.0f, 2.0f, true, 0.0f, 3.0f, 0) };
    const juce::String sentence = "BAND SHARE (% of this stem's energy)  No stem type matched this channel name, so only "
                                  "measurements are shown.";
    const juce::Font subtitleFont(11.5f, juce::Font::bold);
    // Every width the chat pane can give the view (the window 780 to 1920 wide, the pane a
    // third narrower in the Stems tab, the view 4 narrower than the pane), and narrower still.
    for (const juce::String& subtitle : { sentence, juce::String("BAND BALANCE (dB below mix RMS)") })
        for (int width = 160; width <= 1916; ++width)
        {
            panel.setSize(width, 400);
            panel.setModel("T", {}, subtitle, rows, "F");
            const auto layout = panel.subtitleLayout(width);
            juce::String shown;
            for (const auto& line : layout.lines)
            {
                shown += (shown.isEmpty() ? "" : " ") + line.text;
                EXPECT_GE(line.area.getX(), 12);
                // A line holds its words within the width, unless it is one word alone.
                if (line.text.containsChar(' '))
                {
                    EXPECT_LE(line.area.getRight(), width - 12) << width;
                }
                EXPECT_GE(line.area.getWidth(), static_cast<int>(subtitleFont.getStringWidthFloat(line.text))) << width;
                for (const auto& entry : layout.legend)
                {
                    EXPECT_FALSE(entry.swatch.intersects(line.area)) << width << ": " << entry.word << " on " << line.text;
                    EXPECT_FALSE(entry.text.intersects(line.area)) << width << ": " << entry.word << " on " << line.text;
                }
            }
            const auto words = [](const juce::String& text) {
                juce::StringArray list = juce::StringArray::fromTokens(text, " ", "");
                list.removeEmptyStrings();
                return list;
            };
            EXPECT_EQ(words(shown), words(subtitle)) << width;   // every word, once, in order
            ASSERT_EQ(layout.legend.size(), 4u);
            for (std::size_t i = 0; i < layout.legend.size(); ++i)
                for (std::size_t j = i + 1; j < layout.legend.size(); ++j)
                    EXPECT_FALSE(layout.legend[i].text.getUnion(layout.legend[i].swatch)
                                     .intersects(layout.legend[j].text.getUnion(layout.legend[j].swatch)))
                        << width;
            int bottom = 0;
            for (const auto& entry : layout.legend)
            {
                EXPECT_LE(entry.text.getRight(), width - 12) << width;
                bottom = std::max(bottom, entry.text.getBottom());
            }
            EXPECT_LT(bottom, layout.height) << width;   // the rows start below it all
        }

    // As painted, at the narrowest Stems pane: the sentence over two lines, the legend below,
    // every pixel of the band they take inside a line's or an entry's own room (give or take a
    // pixel of anti-aliasing), each swatch whole.
    panel.setSize(516, 400);
    panel.setModel("T", {}, sentence, rows, "F");
    const juce::Image image = render(panel);
    const auto layout = panel.subtitleLayout(516);
    const int top = 38;   // no tiles: the subtitle's top
    ASSERT_GT(layout.lines.size(), 1u);
    juce::RectangleList<int> rooms;
    for (const auto& line : layout.lines)
        rooms.add(line.area.translated(0, top).expanded(1));
    for (const auto& entry : layout.legend)
    {
        rooms.add(entry.swatch.translated(0, top).expanded(1));
        rooms.add(entry.text.translated(0, top).expanded(1));
        EXPECT_EQ(nemro::test::pixelsNear(image, entry.swatch.translated(0, top), entry.colour, 1), 81) << entry.word;
    }
    int painted = 0, astray = 0;
    for (int y = top; y < top + layout.height; ++y)
        for (int x = 0; x < 516; ++x)
            if (image.getPixelAt(x, y) != NemroCol::bgChat)
            {
                ++painted;
                astray += rooms.containsPoint({ x, y }) ? 0 : 1;
            }
    EXPECT_GT(painted, 500);
    EXPECT_EQ(astray, 0);
}

TEST(VisualPanel, CardGridForOneAndFiveTilesAndTinyWidths)
{
    juce::ScopedJuceInitialiser_GUI gui;
    VisualAdvicePanel panel;
    panel.setSize(400, 300);

    panel.setModel("One", tiles(1), "", {}, "");
    juce::Image image = render(panel);
    EXPECT_TRUE(near(image, 380, 98, NemroCol::bgCard));   // one card, W - 24 wide

    panel.setModel("Five", tiles(5), "LEGEND", {}, "");
    image = render(panel);
    EXPECT_TRUE(near(image, 50, 168, NemroCol::bgCard));   // the fifth card starts a second row at y 121
    EXPECT_TRUE(near(image, 146, 168, NemroCol::bgChat));
    // A short subtitle keeps the legend on its line, at 38 + 2 x 83 + 6.
    EXPECT_TRUE(near(image, 388 - static_cast<int>(std::ceil(juce::Font(10.5f).getStringWidthFloat("genre target"))) - 9,
                     218, VisualAdvicePanel::targetColour()));

    for (const int width : { 0, 30, 60, 155 })
    {
        panel.setSize(width, 200);
        panel.setModel("Narrow", tiles(4), "S", { row(1.0f, 0.0f, 2.0f, true, 0.0f, 3.0f, 0) }, "F");
        if (width > 0)
            render(panel);   // the formulas stand as they are; painting must not fail
    }
}

TEST(VisualPanel, EmptyStatePeakAvgAndTick)
{
    juce::ScopedJuceInitialiser_GUI gui;
    VisualAdvicePanel panel;
    panel.setSize(400, 300);
    EXPECT_EQ(panel.emptyText, "Run an analysis and the visual view fills in here.");
    EXPECT_GT(nemro::test::pixelsNear(render(panel), { 30, 130, 340, 40 }, NemroCol::textMid, 30), 30);
    EXPECT_TRUE(panel.isTimerRunning());
    EXPECT_EQ(panel.getTimerInterval(), 700);
    EXPECT_FALSE(panel.resetButton.isVisible() || panel.peakAvgButton.isVisible());
    panel.resized();
    EXPECT_EQ(panel.resetButton.getBounds(), juce::Rectangle<int>(330, 6, 58, 18));
    EXPECT_EQ(panel.peakAvgButton.getBounds(), panel.resetButton.getBounds());

    // A model, then an empty text that is itself empty: nothing but the background.
    panel.setModel("T", tiles(2), "S", { row(1.0f, 0.0f, 2.0f, true, 0.0f, 3.0f, 0) }, "F");
    panel.setEmpty("");
    EXPECT_TRUE(panel.tiles.empty() && panel.rows.empty() && panel.title.isEmpty());
    EXPECT_EQ(nemro::test::pixelsNear(render(panel), { 0, 0, 400, 300 }, NemroCol::bgChat, 1), 400 * 300);

    std::vector<bool> reported;
    int resets = 0, ticks = 0;
    panel.onPeakAvg = [&reported](bool peaks) { reported.push_back(peaks); };
    panel.onReset = [&resets] { ++resets; };
    panel.onTick = [&ticks] { ++ticks; };
    panel.peakAvgButton.onClick();
    EXPECT_EQ(panel.peakAvgButton.getButtonText(), "PEAK");
    panel.peakAvgButton.onClick();
    EXPECT_FALSE(panel.peakMode);
    EXPECT_EQ(panel.peakAvgButton.getButtonText(), "AVG");
    EXPECT_EQ(reported, (std::vector<bool> { true, false }));
    panel.resetButton.onClick();
    panel.timerCallback();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(ticks, 1);
}

TEST(VisualPanel, WordsWrapWithinTheWidthAndEndAtAWord)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::Font f(10.5f);
    const auto width = [&f](const char* s) { return static_cast<int>(std::ceil(f.getStringWidthFloat(s))); };
    const struct
    {
        const char* text;
        int width;
        int maxLines;
        std::vector<juce::String> lines;
    } cases[] = {
        { "no resolvable attack captured", width("no resolvable attack captured"), 2, { "no resolvable attack captured" } },
        { "no resolvable attack captured", width("no resolvable attack"), 2, { "no resolvable attack", "captured" } },
        { "no resolvable attack captured", width("no resolvable attack"), 1, { "no resolvable..." } },
        { "no resolvable attack captured", width("attack captured"), 0, { "no resolvable", "attack captured" } },
        { "target -11.0 to -9.5  (0.3 out)", 400, 2, { "target -11.0 to -9.5  (0.3 out)" } },   // its spacing kept
        { "target -11.0 to -9.5  (0.3 out)", width("target -11.0 to -9.5"), 2, { "target -11.0 to -9.5", "(0.3 out)" } },
        { "unpitched (percussive/noise)", 20, 2, { "unpitched", "(percussive/noise)" } },   // a word alone, however wide
        { "  ", 100, 2, {} },
        { "", 100, 0, {} },
    };
    for (const auto& c : cases)
    {
        const juce::StringArray lines = VisualAdvicePanel::wrapWords(c.text, f, c.width, c.maxLines);
        EXPECT_EQ(std::vector<juce::String>(lines.begin(), lines.end()), c.lines) << c.text << " in " << c.width;
    }
}

// A picture taller than the panel scrolls: the bar shows, the wheel moves it no further than
// its end, the 700 ms refresh of the same picture keeps the place, another picture starts at
// its top, and where it fits the wheel goes on to what lies beneath.
TEST(VisualPanel, ATallPictureScrollsAndKeepsItsPlaceAcrossRefreshes)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Component beneath;
    int wheelsBeneath = 0;
    struct Counting : juce::Component
    {
        int* count;
        explicit Counting(int* c) : count(c) {}
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++*count; }
    } parent(&wheelsBeneath);
    VisualAdvicePanel panel;
    parent.addAndMakeVisible(panel);
    panel.setBounds(0, 0, 400, 250);
    const std::vector<VisualAdvicePanel::Row> rows(7, row(1.0f, 0.0f, 2.0f, true, 0.0f, 3.0f, 0));
    panel.setModel("Kick", tiles(4), "BAND SHARE", rows, "F");
    const int picture = panel.pictureHeight(400);
    ASSERT_GT(picture, 250);
    EXPECT_TRUE(panel.scrollBar.isVisible());
    EXPECT_EQ(panel.scrollBar.getBounds(), juce::Rectangle<int>(396, 0, 4, 250));

    const auto wheel = [&panel](float deltaY) {
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), { 200.0f, 100.0f }, juce::ModifierKeys(),
                                     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &panel, &panel, now, { 200.0f, 100.0f }, now, 1, false);
        panel.mouseWheelMove(event, juce::MouseWheelDetails { 0.0f, deltaY, false, false, false });
    };
    wheel(-0.2f);
    const int step = panel.scrollOffset();
    EXPECT_GT(step, 0);
    for (int i = 0; i < 50; ++i)
        wheel(-0.2f);
    EXPECT_EQ(panel.scrollOffset(), picture - 250);
    // The picture's top went up with it: the RESET and PEAK/AVG buttons too.
    EXPECT_EQ(panel.resetButton.getY(), 6 - panel.scrollOffset());

    panel.setModel("Kick", tiles(4), "BAND SHARE", rows, "F");   // the tick's refresh
    EXPECT_EQ(panel.scrollOffset(), picture - 250);
    panel.setSize(400, 300);   // more room: still at the end, no further
    EXPECT_EQ(panel.scrollOffset(), picture - 300);
    panel.setModel("Bass", tiles(4), "BAND SHARE", rows, "F");
    EXPECT_EQ(panel.scrollOffset(), 0);
    wheel(-0.2f);
    EXPECT_EQ(panel.scrollOffset(), step);
    EXPECT_EQ(wheelsBeneath, 0);

    panel.setSize(400, picture);   // it all fits
    EXPECT_EQ(panel.scrollOffset(), 0);
    EXPECT_FALSE(panel.scrollBar.isVisible());
    wheel(-0.2f);
    EXPECT_EQ(panel.scrollOffset(), 0);
    EXPECT_EQ(wheelsBeneath, 1);
}

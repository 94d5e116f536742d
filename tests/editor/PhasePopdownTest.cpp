// The phase popdown: verdicts and hints at their edges, the raw width, the scope for mono
// and polarity-inverted material fed through the processor, silence, the width hold, the
// geometry, and how the analysis window shares its width between the two popdowns.

#include "editor/AnalysisLayout.h"
#include "editor/NemroCol.h"
#include "editor/PhasePopdown.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/editor/AnalysisTestSupport.h"

#include <gtest/gtest.h>

using nemro::editor_test::AnalysisHost;

// Each row sits just either side of a verdict's edge: 0.7001 is IN PHASE but 0.7 itself drops to
// SLIGHT ISSUE, and 0.3001 stays SLIGHT ISSUE while 0.3 is PHASE PROBLEM. So both edges are
// strictly-greater tests, and 0.0 still counts as a problem rather than out of phase.
TEST(PhaseRules, VerdictsAtTheirEdges)
{
    const struct
    {
        float corr;
        // When set, this wins over any correlation: the last row's 1.0 still reads NO SIGNAL in
        // the palette's textLow.
        bool cleared;
        const char* text;
        juce::uint32 colour;
    } cases[] = {
        { 1.0f, false, "IN PHASE", 0xff3fb058 },
        { 0.7001f, false, "IN PHASE", 0xff3fb058 },
        { 0.7f, false, "SLIGHT ISSUE", 0xffe87c3a },    // the tests are strictly greater
        { 0.3001f, false, "SLIGHT ISSUE", 0xffe87c3a },
        { 0.3f, false, "PHASE PROBLEM", 0xffcc6030 },
        { 0.0f, false, "PHASE PROBLEM", 0xffcc6030 },
        { -0.1f, false, "OUT OF PHASE", 0xffcc3030 },
        { -1.0f, false, "OUT OF PHASE", 0xffcc3030 },
        { 1.0f, true, "NO SIGNAL", NemroCol::textLow.getARGB() },
    };
    for (const auto& c : cases)
    {
        // The colour is compared as exact ARGB, so the verdict colours are fixed values rather
        // than palette members, except for the cleared case.
        const auto v = PhasePopdown::verdictFor(c.corr, c.cleared);
        EXPECT_STREQ(v.text, c.text) << c.corr;
        EXPECT_EQ(v.colour.getARGB(), c.colour) << c.corr;
    }
}

// The hint's edges mirror the verdicts: 1.49 is still good and 1.5 is very wide. A cleared scope
// gives the play-audio hint whatever the width.
TEST(PhaseRules, HintsAndRawWidth)
{
    const struct
    {
        float width;
        bool cleared;
        const char* hint;
    } hints[] = { { 0.0f, false, "Narrow - consider widening" },  { 0.5f, false, "Width looks good" },
                  { 1.49f, false, "Width looks good" },           { 1.5f, false, "Very wide - check mono compatibility" },
                  { 1.0f, true, "Play audio for a reading" } };
    for (const auto& h : hints)
        EXPECT_STREQ(PhasePopdown::hintFor(h.width, h.cleared), h.hint) << h.width;

    // The rows match side over mid capped at 2: 0.5 / 1.0 gives 0.5, while 0.5 / 0.1 and a zero
    // mid both give 2. Levels as small as 1e-7 on both count as no width at all.
    const struct
    {
        float mid, side, width;
    } widths[] = { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.5f, 2.0f }, { 1e-7f, 1e-7f, 0.0f }, { 1.0f, 0.5f, 0.5f }, { 0.1f, 0.5f, 2.0f } };
    for (const auto& w : widths)
        EXPECT_FLOAT_EQ(PhasePopdown::rawWidth(w.mid, w.side), w.width) << w.mid << " / " << w.side;

    // -3 lands on the same hue as -1, so correlations below the range are held at its low end.
    EXPECT_FLOAT_EQ(PhasePopdown::scopeHue(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(PhasePopdown::scopeHue(0.0f), 0.165f);
    EXPECT_FLOAT_EQ(PhasePopdown::scopeHue(1.0f), 0.33f);
    EXPECT_FLOAT_EQ(PhasePopdown::scopeHue(-3.0f), 0.0f);
}

// In these rows s stays at 200 until the width drops below it, and D is 40 less than s. X is
// (width - D) / 2 rounded down: 401 gives (401 - 160) / 2 = 120.
TEST(PhaseRules, GeometryAndTheAnalysisWindowsWidths)
{
    const struct
    {
        int width, s, D, X;
    } geometry[] = { { 300, 200, 160, 70 }, { 200, 200, 160, 20 }, { 150, 150, 110, 20 }, { 401, 200, 160, 120 } };
    for (const auto& g : geometry)
    {
        const auto got = PhasePopdown::geometryFor(g.width);
        EXPECT_EQ(got.s, g.s) << g.width;
        EXPECT_EQ(got.D, g.D) << g.width;
        EXPECT_EQ(got.X, g.X) << g.width;
    }

    // The phase popdown takes a third of the window, at least 300 pixels, at most all of it.
    const struct
    {
        int window, phaseX, phaseW;
    } windows[] = { { 780, 480, 300 }, { 902, 602, 300 }, { 903, 602, 301 }, { 1200, 800, 400 }, { 300, 0, 300 },
                    { 250, 0, 250 } };
    // Worked through the rows: 780 / 3 = 260 is raised to 300, and 903 / 3 = 301 is kept. A
    // 250-pixel window gives the phase side all 250 and leaves the spectrum nothing. The phase
    // side always sits on the right, so phaseX is window minus phaseW.
    for (const auto& w : windows)
    {
        const auto layout = nemro::analysis::layoutFor(w.window, 340);
        EXPECT_EQ(layout.phase, juce::Rectangle<int>(w.phaseX, 0, w.phaseW, 340)) << w.window;
        EXPECT_EQ(layout.spectrum, juce::Rectangle<int>(0, 0, w.window - w.phaseW, 340)) << w.window;
    }
}

namespace
{
class PhasePopdownTest : public ::testing::Test
{
protected:
    // Every test in the fixture relies on the host having built its processor; without it the
    // later calls would have nothing to drive.
    void SetUp() override { ASSERT_TRUE(host.ok()); }

    /** Plays 50 ms of `signal` before each of `ticks` ticks. */
    void run(PhasePopdown& popdown, int ticks, const nemro::processor_test::Generator& signal)
    {
        for (int i = 0; i < ticks; ++i)
        {
            // Fifty milliseconds matches the popdown's 50 ms timer, so each tick reads meters from
            // audio played since the previous tick.
            host.play(0.05, signal);
            popdown.timerCallback();
        }
    }

    /** Columns (or rows) of the scope image that hold more than the background and the
        faint rest that an 8-bit fade leaves behind. */
    static int touchedLines(const juce::Image& image, bool columns)
    {
        int touched = 0;
        for (int i = 0; i < image.getWidth(); ++i)
        {
            bool any = false;
            // A line counts once any pixel differs from the background by more than 24. The margin
            // lets the dim remains of an 8-bit fade go unnoticed.
            for (int j = 0; j < image.getHeight() && !any; ++j)
                any = nemro::test::channelDistance(image.getPixelAt(columns ? i : j, columns ? j : i), NemroCol::bg) > 24;
            touched += any ? 1 : 0;
        }
        return touched;
    }

    // Declared before the host, so the framework is set up before the host is built and torn down
    // after it.
    juce::ScopedJuceInitialiser_GUI gui;
    AnalysisHost host;
};
} // namespace

TEST_F(PhasePopdownTest, MonoIsAVerticalLineInPhaseAndNarrow)
{
    PhasePopdown popdown(host.p());
    EXPECT_TRUE(popdown.isTimerRunning());
    EXPECT_EQ(popdown.getTimerInterval(), 50);
    // Two hundred ticks is ten seconds of audio, long enough for the smoothed values to settle
    // within 1e-3.
    run(popdown, 200, nemro::editor_test::tones({ { 440.0, 0.4 } }, 48000.0, 1.0));

    EXPECT_NEAR(popdown.smoothCorr, 1.0f, 1e-3f);
    EXPECT_LT(popdown.smoothWidth, 1e-3f);
    EXPECT_STREQ(PhasePopdown::verdictFor(popdown.smoothCorr, popdown.scopeCleared).text, "IN PHASE");
    EXPECT_STREQ(PhasePopdown::hintFor(popdown.smoothWidth, popdown.scopeCleared), "Narrow - consider widening");
    // Dots only around the centre column (half a dot each side), all the way up.
    EXPECT_LE(touchedLines(popdown.scopeImage, true), 5);
    EXPECT_GT(touchedLines(popdown.scopeImage, false), 100);

    popdown.setBounds(0, 0, 300, 340);
    const juce::Image shown = nemro::editor_test::render(popdown);
    // s is the scope's height at a 300-pixel width, per the geometry rows, and bw is the bar width
    // both checks below are sized from.
    const int s = 200, bw = 300 - 76;
    // The correlation bar is full and green; the width bar is empty but for its two ticks.
    const juce::Colour green = NemroCol::bgCard.overlaidWith(juce::Colour(0xcc3fb058));
    // The correlation fill is drawn at alpha 0xcc over the card, so the expected green is that
    // blend, not the verdict colour.
    EXPECT_GE(nemro::test::pixelsNear(shown, { 13, s + 11, bw - 2, 12 }, green, 4), (bw - 4) * 12);
    // Every pixel of the width bar is card colour except two ticks, each one pixel wide and 12
    // high, hence the subtracted 2 × 12.
    EXPECT_EQ(nemro::test::pixelsNear(shown, { 20, s + 49, bw - 10, 12 }, NemroCol::bgCard, 2), (bw - 10) * 12 - 2 * 12);
}

TEST_F(PhasePopdownTest, PolarityInvertedIsAHorizontalLineOutOfPhase)
{
    PhasePopdown popdown(host.p());
    // This differs from the mono test only in the last argument, -1 in place of 1, and the scope
    // line turns from vertical to horizontal.
    run(popdown, 200, nemro::editor_test::tones({ { 440.0, 0.4 } }, 48000.0, -1.0));
    EXPECT_NEAR(popdown.smoothCorr, -1.0f, 1e-3f);
    EXPECT_NEAR(popdown.smoothWidth, 2.0f, 1e-3f);
    EXPECT_STREQ(PhasePopdown::verdictFor(popdown.smoothCorr, popdown.scopeCleared).text, "OUT OF PHASE");
    EXPECT_LE(touchedLines(popdown.scopeImage, false), 5);
    EXPECT_GT(touchedLines(popdown.scopeImage, true), 100);
}

TEST_F(PhasePopdownTest, SilenceFadesThenClearsAfterFortyFiveTicks)
{
    PhasePopdown popdown(host.p());
    run(popdown, 40, nemro::editor_test::tones({ { 440.0, 0.4 }, { 660.0, 0.2 } }, 48000.0, 0.5));
    const float width = popdown.smoothWidth;
    // After 44 silent ticks the scope is still only fading; clearing takes exactly one more.
    run(popdown, 44, nemro::processor_test::silence());
    EXPECT_FALSE(popdown.scopeCleared);
    EXPECT_GT(touchedLines(popdown.scopeImage, true), 0);
    run(popdown, 1, nemro::processor_test::silence());
    EXPECT_TRUE(popdown.scopeCleared);
    EXPECT_EQ(popdown.silentTicks, 45);
    EXPECT_EQ(touchedLines(popdown.scopeImage, true), 0);
    // Clearing also drops the width hold, so the next signal starts a fresh hold.
    EXPECT_EQ(popdown.widthHold, 0.0f);
    // The smoothing went on with what the processor reports (the last block's meters).
    EXPECT_NE(popdown.smoothWidth, width);
    // The silent count stops at 45 rather than growing on.
    run(popdown, 5, nemro::processor_test::silence());
    EXPECT_EQ(popdown.silentTicks, 45);

    popdown.setBounds(0, 0, 300, 340);
    const juce::Image shown = nemro::editor_test::render(popdown);
    // No correlation fill while cleared; "No signal" in the scope.
    EXPECT_EQ(nemro::test::pixelsNear(shown, { 14, 200 + 12, 300 - 80, 10 }, NemroCol::bgCard, 2), (300 - 80) * 10 - 10);
    EXPECT_GT(nemro::test::pixelsNear(shown, { 70, 80 + 14, 160, 16 }, NemroCol::textLow, 20), 20);

    run(popdown, 1, nemro::editor_test::tones({ { 440.0, 0.4 } }, 48000.0));
    EXPECT_FALSE(popdown.scopeCleared);
    EXPECT_EQ(popdown.silentTicks, 0);
}

TEST_F(PhasePopdownTest, WidthHoldStaysNinetyTicksThenFollows)
{
    PhasePopdown popdown(host.p());
    NemroAudioProcessor& p = host.p();
    // Writes the processor's meters directly, so ticks can run without playing any audio.
    const auto meters = [&](float mid, float side) {
        p.meterMidRms.store(mid);
        p.meterSideRms.store(side);
        p.meterCorrelation.store(0.5f);
        p.meterSamplePeakDb.store(-10.0f);
    };
    meters(0.5f, 0.25f);
    for (int i = 0; i < 100; ++i)
        popdown.timerCallback();
    meters(0.5f, 0.5f);   // one tick with a larger side share starts a new hold
    popdown.timerCallback();
    const float held = popdown.widthHold;
    // 0.55 is what a smoothed side of 0.275 over a smoothed mid of 0.5 gives.
    EXPECT_NEAR(held, 0.55f, 1e-3f);
    EXPECT_EQ(popdown.widthHoldTicks, 90);

    meters(0.5f, 0.1f);
    // A smaller side share does not lower the hold until all 90 ticks have run out.
    for (int i = 0; i < 90; ++i)
        popdown.timerCallback();
    EXPECT_EQ(popdown.widthHold, held);
    EXPECT_EQ(popdown.widthHoldTicks, 0);
    // Once the hold has expired, the next tick sets it to the current smoothed side share.
    popdown.timerCallback();
    const float current = popdown.smoothSide / std::max(popdown.smoothSide, popdown.smoothMid);
    EXPECT_FLOAT_EQ(popdown.widthHold, current);
    EXPECT_LT(current, 0.5f);

    // Meters that are not numbers leave the smoothed values alone.
    const float corr = popdown.smoothCorr, mid = popdown.smoothMid;
    // A NaN correlation and an infinite mid are both written before the one tick, so neither may
    // reach the smoothing.
    p.meterCorrelation.store(std::numeric_limits<float>::quiet_NaN());
    p.meterMidRms.store(std::numeric_limits<float>::infinity());
    popdown.timerCallback();
    EXPECT_EQ(popdown.smoothCorr, corr);
    EXPECT_EQ(popdown.smoothMid, mid);
}

TEST_F(PhasePopdownTest, CloseButton)
{
    PhasePopdown popdown(host.p());
    popdown.setBounds(0, 0, 300, 340);
    // The button sits 4 pixels in from the right edge of a 300-pixel popdown.
    EXPECT_EQ(popdown.closeButton.getBounds(), juce::Rectangle<int>(278, 2, 18, 14));
    popdown.setVisible(true);
    popdown.closeButton.triggerClick();
    // The click's effect is posted, so the queue must be pumped before checking visibility.
    ASSERT_TRUE(nemro::chat::test::pumpPosted());
    EXPECT_FALSE(popdown.isVisible());
    int closes = 0;
    // With a handler set, the click calls it once and no longer hides the popdown itself.
    popdown.onClose = [&] { ++closes; };
    popdown.setVisible(true);
    popdown.closeButton.triggerClick();
    ASSERT_TRUE(nemro::chat::test::pumpPosted());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(popdown.isVisible());
}

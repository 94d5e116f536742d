/*
 * A guided tour over the editor: it dims everything except a rectangle the owner supplies per step
 * through targetBounds, places a caption card beside or below it, and steps through a fixed list
 * with Skip, Back and Next. Each step change goes through refresh, which reports the index via
 * onStepChanged, runs or stops the animation timer, relabels Next and re-lays out the buttons.
 * Steps for which isAnimatedStep holds get a taller card with a demo drawn from animTime: spectrum
 * at index 7, masking at 8, a goniometer otherwise.
 */
#include "editor/WalkthroughOverlay.h"

#include "editor/NemroCol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// Frame period of the demos; timerCallback adds the matching 1/30 s to animTime on each tick.
constexpr int kAnimationMs = 33;
const juce::Colour kDimming { WalkthroughOverlay::kDimmingColour };

// The demos' captions and marks in the design's colours where they can be read on the demo's
// box, else the palette's nearest that can.
juce::Colour demoText(juce::Colour wanted, float fontHeight)
{
    // Demo captions sit on the demo box's bgChat fill, so readability is judged against that
    // colour at the font height.
    return NemroCol::readableText(wanted, NemroCol::bgChat, fontHeight);
}

// Label in the left 42 px, track in the rest; the track is inset to 6 px tall, or 7 for an odd
// height, so a 20-px area gives an inset of 7.
void paintMeter(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& label, float value, juce::Colour colour)
{
    const int lw = std::min(area.getWidth(), 42);
    g.setFont(juce::Font(10.0f, juce::Font::plain));
    g.setColour(demoText(NemroCol::textMid, 10.0f));
    g.drawText(label, area.withWidth(lw), juce::Justification::centredLeft, false);
    const int inset = area.getHeight() / 2 - 3;
    auto track = juce::Rectangle<int>(area.getX() + lw, area.getY(), std::max(area.getWidth() - lw, 0), area.getHeight())
                     .reduced(0, inset);
    g.setColour(NemroCol::bgCard);
    g.fillRoundedRectangle(track.toFloat(), 3.0f);
    // At least 4 px so a zero still shows: on a 100-px track 0.78 gives 78, 0 gives 4 and 1.3
    // gives 100; the draw below caps it for tracks under 4 px.
    const int fill = juce::jlimit(4, std::max(track.getWidth(), 4), static_cast<int>(value * static_cast<float>(track.getWidth())));
    g.setColour(NemroCol::readableOn(colour, NemroCol::bgCard));
    g.fillRoundedRectangle(track.withWidth(std::min(fill, track.getWidth())).toFloat(), 3.0f);
}
} // namespace

// An empty side is ignored rather than stretching the union toward its position; two empties give
// an empty rectangle.
juce::Rectangle<int> WalkthroughOverlay::unite(juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    if (a.isEmpty())
        return b.isEmpty() ? juce::Rectangle<int>() : b;
    return b.isEmpty() ? a : a.getUnion(b);
}

// Twelve steps in display order. The index identifies a step elsewhere: paint picks the spectrum
// demo at 7 and the masking demo at 8, and targetBounds and isAnimatedStep take the same index.
std::vector<WalkthroughOverlay::Step> WalkthroughOverlay::tourSteps()
{
    return {
        { "Welcome to NEMRO",
          "NEMRO gives you genre-aware mixing and mastering advice right inside your DAW. This quick tour takes about a minute, and you can replay it anytime with the ? button at the top." },
        { "Pick your genre",
          "Start here. Your genre sets the targets NEMRO compares your track against, so Tech House is judged differently from Lo-Fi. Choose the closest match before you analyze." },
        { "Three ways to look at your track",
          "NEMRO has three modes. Stems looks at one channel, Full Mix looks at how your channels work together, and Mastering looks at your final master bus." },
        { "Stems and the Reader",
          "Place the NEMRO Reader on each channel you want analyzed. It has no controls; it just streams that channel to NEMRO. You know it is connected when the channel shows up in this Stems list. Click a channel for advice on just that sound." },
        { "How to analyze",
          "Gain-stage first: keep every channel peaking under -6 dB; that is NEMRO's calibrated sweet spot. Then press Analyze and play in your DAW. For Stems and Full Mix, play the loudest, busiest part of your track, from the same spot each time for consistency." },
        { "Text or visuals",
          "Two ways to read your results. TEXT is the full written advice. VISUAL shows your measurements as bars against the genre targets: green sits in range, red needs your attention. Switch anytime. Both views come from the same analysis." },
        { "Reference tracks",
          "Drop up to three tracks you want to sound closer to. NEMRO steers its advice toward that target sound. References are a guide, not an exact copy." },
        { "Spectrum: two views of your sound",
          "The Spectrum button opens a live analysis window. Bands shows your energy across seven frequency zones; FFT shows the full curve. Your reference tracks appear as dashed lines you can toggle with R1, R2, R3." },
        { "Masking radar",
          "In the Bands view NEMRO watches where your channels compete for the same frequencies. Each band gets a severity rating, from natural overlap to severe masking, with a concrete fix hint. Ask NEMRO about anything you see there." },
        { "Phase and stereo image",
          "Beside the spectrum sits the goniometer: your stereo field drawn live, with phase correlation and width meters below it. If your mix has mono problems, you see them here before your listeners hear them." },
        { "Your setup",
          "In the menu you set your proficiency level (beginner explains everything, expert gives just the fix) plus language and theme. The ? button next to it replays this tour." },
        { "You're ready",
          "A good first run: pick your genre, place Readers on the channels you care about, then analyze your loudest section. One thing to remember: NEMRO tells you what is technically off. How far you follow it is your call. In range is correct; where you land in it is your sound." },
    };
}

WalkthroughOverlay::WalkthroughOverlay() : steps(tourSteps())
{
    setInterceptsMouseClicks(true, true);
    setWantsKeyboardFocus(true);
    colourButtons();
    skipBtn.onClick = [this] { skip(); };
    backBtn.onClick = [this] { back(); };
    nextBtn.onClick = [this] { next(); };
    addAndMakeVisible(skipBtn);
    addAndMakeVisible(backBtn);
    addAndMakeVisible(nextBtn);
}

WalkthroughOverlay::~WalkthroughOverlay()
{
    stopTimer();
}

void WalkthroughOverlay::colourButtons()
{
    // Rerun from lookAndFeelChanged, so the buttons take the NemroCol values current at that
    // moment.
    for (auto* button : { &skipBtn, &backBtn })
    {
        button->setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
        button->setColour(juce::TextButton::textColourOffId, NemroCol::textMid);
    }
    nextBtn.setColour(juce::TextButton::buttonColourId, NemroCol::accent);
    nextBtn.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffffffff));
}

void WalkthroughOverlay::lookAndFeelChanged()
{
    colourButtons();
    repaint();
}

void WalkthroughOverlay::start()
{
    stepIndex = 0;
    setVisible(true);
    toFront(true);
    refresh();
}

void WalkthroughOverlay::refresh()
{
    if (onStepChanged)
        onStepChanged(stepIndex);
    if (isAnimatedStep(stepIndex))
        startTimer(kAnimationMs);
    else
        stopTimer();
    backBtn.setVisible(stepIndex > 0);
    // On the last index (11 of 12) the button reads Done, and next() then closes instead.
    const juce::String nextText = stepIndex >= static_cast<int>(steps.size()) - 1 ? "Done" : "Next";
    if (nextBtn.getButtonText() != nextText)
    {
        nextBtn.setButtonText(nextText);
        nextBtn.repaint();
    }
    // Called directly because the card, and the buttons on it, move with each step's target and
    // height.
    resized();
    repaint();
}

void WalkthroughOverlay::next()
{
    if (stepIndex < static_cast<int>(steps.size()) - 1)
    {
        ++stepIndex;
        refresh();
        return;
    }
    close();
}

void WalkthroughOverlay::back()
{
    if (stepIndex <= 0)
        return;
    --stepIndex;
    refresh();
}

void WalkthroughOverlay::skip()
{
    close();
}

void WalkthroughOverlay::close()
{
    // The timer stops before hiding, and onFinished runs only once the overlay is hidden.
    stopTimer();
    setVisible(false);
    if (onFinished)
        onFinished();
}

void WalkthroughOverlay::timerCallback()
{
    // A fixed step per tick, so demo speed follows how often the timer actually fires.
    animTime += 0.033333335f;
    const auto card = tooltipBounds().getIntersection(getLocalBounds());
    if (!card.isEmpty())
        repaint(card);
}

juce::Rectangle<int> WalkthroughOverlay::target() const
{
    // With no targetBounds callback every step has no target: the card centres and everything
    // dims.
    return targetBounds ? targetBounds(stepIndex) : juce::Rectangle<int>();
}

juce::Rectangle<int> WalkthroughOverlay::tooltipBounds() const
{
    const int W = getWidth();
    const int H = getHeight();
    // Width is the overlay width up to 470, less 40. Height is 356 when animated, else 212, capped
    // at the overlay height less 24 but never below 212: a 300-px overlay gives an animated card
    // 276.
    const int tw = std::min(W, 470) - 40;
    const int th = std::min(std::max(H, 236) - 24, isAnimatedStep(stepIndex) ? 356 : 212);
    const auto T = target();
    if (T.isEmpty())
        return { W / 2 - tw / 2, H / 2 - th / 2, tw, th };
    // A target taller than half the overlay gets the card beside it, to the right if that fits
    // with 12-px gaps, else to the left, centred on the target vertically.
    if (T.getHeight() > H / 2)
    {
        const int x = T.getRight() + tw + 12 <= W - 12 ? T.getRight() + 12 : std::max(12, T.getX() - tw - 12);
        const int y = juce::jlimit(12, std::max(12, std::max(H - th, 24) - 12), T.getY() + T.getHeight() / 2 - th / 2);
        return { x, y, tw, th };
    }
    // Otherwise the card centres on the target within 16-px margins, below it if that fits, else
    // above. Example: 1000 × 700 overlay, 200 × 40 target at (100, 50), still step: the x of -15
    // is raised to 16, and 90 + 212 + 12 fits under 688, so y is 102.
    const int x = juce::jlimit(16, std::max(16, std::max(W - tw, 32) - 16), T.getX() + T.getWidth() / 2 - tw / 2);
    const int y = T.getBottom() + th + 12 <= H - 12 ? T.getBottom() + 12 : std::max(12, T.getY() - th - 12);
    return { x, y, tw, th };
}

void WalkthroughOverlay::resized()
{
    const auto c = tooltipBounds();
    // Buttons share a row 40 px above the card's bottom: Next at the right, Back 90 px left of it,
    // Skip at the left, with the page counter between Skip and Back.
    nextBtn.setBounds(c.getRight() - 98, c.getBottom() - 40, 84, 28);
    backBtn.setBounds(c.getRight() - 188, c.getBottom() - 40, 84, 28);
    skipBtn.setBounds(c.getX() + 12, c.getBottom() - 40, 88, 28);
}

void WalkthroughOverlay::paint(juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    const auto T = target();
    g.setColour(kDimming);
    if (T.isEmpty())
    {
        g.fillAll();
    }
    else
    {
        // A 6-px margin around the target; four strips above, below, left and right of it dim the
        // rest, and sizes clamped at zero drop a strip when the target reaches an edge.
        const int x = T.getX() - 6, y = T.getY() - 6, w = T.getWidth() + 12, h = T.getHeight() + 12;
        const auto fill = [&g](int rx, int ry, int rw, int rh) {
            g.fillRect(rx, ry, std::max(rw, 0), std::max(rh, 0));
        };
        fill(0, 0, W, y);
        fill(0, y + h, W, H - y - h);
        fill(0, y, x, h);
        fill(x + w, y, W - x - w, h);
        g.setColour(NemroCol::accent);
        g.drawRoundedRectangle(juce::Rectangle<int>(x, y, w, h).toFloat(), 6.0f, 2.0f);
    }

    const auto card = tooltipBounds();
    const int tx = card.getX(), ty = card.getY(), tw = card.getWidth(), th = card.getHeight();
    g.setColour(NemroCol::bgPanel);
    g.fillRoundedRectangle(card.toFloat(), 10.0f);
    g.setColour(NemroCol::accent);
    g.fillRoundedRectangle(juce::Rectangle<int>(tx, ty, tw, 3).toFloat(), 2.0f);
    g.setColour(NemroCol::border.withAlpha(static_cast<juce::uint8>(0x99)));
    g.drawRoundedRectangle(card.toFloat(), 10.0f, 0.75f);

    if (stepIndex < 0 || stepIndex >= static_cast<int>(steps.size()))
        return;
    const auto& step = steps[static_cast<size_t>(stepIndex)];
    const bool animated = isAnimatedStep(stepIndex);
    g.setFont(juce::Font(17.0f, juce::Font::bold));
    g.setColour(NemroCol::readableText(NemroCol::textHi, NemroCol::bgPanel, 17.0f));
    g.drawText(step.title, tx + 16, ty + 26, tw - 32, 24, juce::Justification::topLeft, false);
    g.setFont(juce::Font(14.5f, juce::Font::plain));
    g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 14.5f));
    // Animated steps give the body 96 px so the demo box fits from 158 down; others take the card
    // height less 102, clear of the buttons. Six lines at most, never squeezed.
    g.drawFittedText(step.body, juce::Rectangle<int>(tx + 16, ty + 56, tw - 32, animated ? 96 : th - 102),
                     juce::Justification::topLeft, 6, 1.0f);

    if (animated)
    {
        // The box ends 48 px above the card's bottom, above the button row; a 356-px card gives it
        // 150 px.
        const juce::Rectangle<int> box(tx + 16, ty + 158, tw - 32, th - 206);
        g.setColour(NemroCol::bgChat);
        g.fillRoundedRectangle(box.toFloat(), 6.0f);
        g.setColour(NemroCol::border.withAlpha(static_cast<juce::uint8>(0xcc)));
        g.drawRoundedRectangle(box.toFloat(), 6.0f, 0.75f);
        const int x0 = tx + 26, y0 = ty + 166;
        const int cw = std::max(tw - 52, 0);
        // Content is inset 10 px; ch is its height and bh drops a 16-px caption row, so a 150-px
        // box gives ch 134 and bh 118, with the bars running from y0 + 16 to yb.
        const int ch = std::max(th - 206, 16) - 16;
        const int bh = std::max(ch, 16) - 16;
        const int yb = y0 + 16 + bh;
        const juce::Rectangle<int> bars(x0, y0 + 16, cw, bh);
        if (stepIndex == 7)
        {
            paintDemoBars(g, bars, -1, -1);
            juce::Path curve;
            for (int i = 0; i <= 48; ++i)
            {
                const float f = static_cast<float>(i) / 48.0f;
                // A slope from 0.62 to 0.20 over 49 points with a slow and a fine moving ripple,
                // held between 0.05 and 0.95 so it never meets the edges.
                float v = 0.62f - 0.42f * f + 0.07f * std::sin(2.1f * animTime + 9.0f * f) + 0.05f * std::sin(23.0f * f + animTime);
                v = juce::jlimit(0.05f, 0.95f, v);
                const juce::Point<float> p(static_cast<float>(x0) + f * static_cast<float>(cw),
                                           static_cast<float>(yb) - v * static_cast<float>(bh));
                if (i == 0)
                    curve.startNewSubPath(p);
                else
                    curve.lineTo(p);
            }
            g.setColour(NemroCol::readableOn(NemroCol::eqLine, NemroCol::bgChat));
            g.strokePath(curve, juce::PathStrokeType(1.6f));
            const float ry = static_cast<float>(y0 + 16) + 0.34f * static_cast<float>(bh);
            const juce::Line<float> ref(static_cast<float>(x0), ry, static_cast<float>(x0 + cw), ry);
            // Skipped when the content width collapses.
            if (ref.getLength() >= 0.1f)
            {
                // Over the bars as over the box: each dash on a rim of the box's colour.
                const float dashes[] = { 5.0f, 4.0f };
                g.setColour(NemroCol::bgChat);
                g.drawDashedLine(ref, dashes, 2, 3.2f);
                g.setColour(NemroCol::readableOn(NemroCol::channelColors[2].withAlpha(static_cast<juce::uint8>(0xe6)), NemroCol::bgChat));
                g.drawDashedLine(ref, dashes, 2, 1.2f);
            }
            g.setFont(juce::Font(10.0f, juce::Font::plain));
            g.setColour(demoText(NemroCol::textMid, 10.0f));
            g.drawText("BANDS + FFT", x0, y0, 90, 12, juce::Justification::centredLeft, false);
            g.setColour(demoText(NemroCol::channelColors[2], 10.0f));
            g.drawText("- - REF 1", x0 + cw - 60, y0, 60, 12, juce::Justification::centredRight, false);
        }
        else if (stepIndex == 8)
        {
            paintDemoBars(g, bars, 0, 1);
            g.setFont(juce::Font(10.0f, juce::Font::bold));
            g.setColour(demoText(NemroCol::mtrYellow, 10.0f));
            g.drawText("MODERATE MASKING: KICK vs BASS", x0, y0, cw - 70, 12, juce::Justification::centredLeft, false);
            g.setFont(juce::Font(10.0f, juce::Font::plain));
            g.setColour(demoText(NemroCol::textMid, 10.0f));
            g.drawText("SUB / BOOM", x0 + cw - 70, y0, 70, 12, juce::Justification::centredRight, false);
        }
        else
        {
            // Any other animated step draws the goniometer, over the full content height since it
            // has no caption.
            paintDemoGonio(g, { x0, y0, cw, ch });
        }
    }

    g.setFont(juce::Font(12.0f, juce::Font::plain));
    g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 12.0f));
    g.drawText(juce::String(stepIndex + 1) + " / " + juce::String(static_cast<int>(steps.size())),
               tx + 108, ty + th - 35, std::max(tw - 304, 40), 18, juce::Justification::centred, false);
}

void WalkthroughOverlay::paintDemoBars(juce::Graphics& g, juce::Rectangle<int> area, int hiA, int hiB)
{
    // Base heights peak at the second bar and fall after it; each bar wobbles by up to 0.08 at its
    // own speed and phase and is held to 0.06 to 1.0. hiA and hiB pulse between red and yellow; -1
    // matches no bar.
    static constexpr float base[7] = { 0.72f, 0.80f, 0.55f, 0.46f, 0.40f, 0.33f, 0.24f };
    const float bw = static_cast<float>(area.getWidth()) / 7.0f;
    const float height = static_cast<float>(area.getHeight());
    for (int i = 0; i < 7; ++i)
    {
        float v = base[i] + 0.08f * std::sin((1.7f + 0.43f * static_cast<float>(i)) * animTime + 1.3f * static_cast<float>(i));
        v = juce::jlimit(0.06f, 1.0f, v);
        const juce::Rectangle<float> bar(static_cast<float>(area.getX()) + static_cast<float>(i) * bw + 2.0f,
                                         static_cast<float>(area.getBottom()) - v * height, bw - 4.0f, v * height);
        if (i == hiA || i == hiB)
            g.setColour(NemroCol::readableOn(NemroCol::mtrRed.interpolatedWith(NemroCol::mtrYellow, 0.5f + 0.5f * std::sin(4.0f * animTime)),
                                             NemroCol::bgChat));
        else
            g.setColour(NemroCol::readableOn(NemroCol::green.withAlpha(static_cast<juce::uint8>(0xbf)), NemroCol::bgChat));
        g.fillRoundedRectangle(bar, 2.0f);
    }
}

void WalkthroughOverlay::paintDemoGonio(juce::Graphics& g, juce::Rectangle<int> area)
{
    const int x0 = area.getX(), y0 = area.getY(), cw = area.getWidth(), ch = area.getHeight();
    // A square scope whose side is the smaller of half the width and the full height sits at the
    // left; the meters take the rest.
    const int side = std::min(cw / 2, ch);
    const float cx = static_cast<float>(x0) + static_cast<float>(side) / 2.0f;
    const float cy = static_cast<float>(y0) + static_cast<float>(ch) / 2.0f;
    const float half = static_cast<float>(side) / 2.0f;
    // The axes on whole pixels, so they show their whole colour.
    g.setColour(NemroCol::readableOn(NemroCol::textLow, NemroCol::bgChat));
    g.fillRect(juce::Rectangle<float>(std::round(cx), std::round(cy - half), 1.0f, std::round(2.0f * half)));
    g.fillRect(juce::Rectangle<float>(static_cast<float>(x0), std::round(cy), static_cast<float>(side), 1.0f));

    // Spread swings from 0.20 to 0.70, widening the cloud and driving the WIDTH meter.
    const float spread = 0.45f + 0.25f * std::sin(0.9f * animTime);
    // Fixed seed, so each frame repeats the same dot pattern and only spread and jitter move it;
    // draw is a linear congruential step giving a value in [0, 1).
    std::uint64_t state = 42;
    const auto draw = [&state] {
        state = state * 0x5DEECE66DULL + 11ULL;
        const double u = static_cast<double>((state >> 16) & 0xffffffffULL) * (1.0 / 4294967296.0);
        return std::min(u, 0.99999988);
    };
    // One cloud of dots, each too small to show a faded colour: in the readable colour itself.
    juce::Path cloud;
    const float scale = 0.33f * static_cast<float>(side);
    for (int k = 0; k < 140; ++k)
    {
        const double u1 = draw();
        const double u2 = draw();
        // A uniform angle with radius sqrt(u2) spreads the dots evenly over a disc; m runs along
        // one diagonal and s across it, scaled by spread. At spread 0.7 the furthest offset is
        // 0.33 × 1.22 ≈ 0.40 of side, inside the half-side frame.
        const float a = static_cast<float>(2.0 * juce::MathConstants<double>::pi * u1);
        const float r = static_cast<float>(std::sqrt(u2));
        const float m = r * std::cos(a);
        const float s = r * std::sin(a) * spread;
        const float x = cx + scale * (m - s + 0.04f * std::sin(3.0f * animTime + static_cast<float>(k)));
        const float y = cy - scale * (m + s);
        cloud.addEllipse(x - 1.0f, y - 1.0f, 2.0f, 2.0f);
    }
    g.setColour(NemroCol::readableOn(NemroCol::green, NemroCol::bgChat));
    g.fillPath(cloud);

    // Meters sit 14 px right of the scope, one per half; CORR swings from 0.66 to 0.90 and WIDTH
    // follows spread from 0.45 to 0.95.
    const int mx = x0 + side + 14;
    const int mw = std::max(cw - side - 14, 0);
    paintMeter(g, { mx, y0 + 6, mw, std::max(ch / 2 - 12, 0) }, "CORR", 0.78f + 0.12f * std::sin(1.3f * animTime), NemroCol::mtrGreen);
    paintMeter(g, { mx, y0 + ch / 2 + 6, mw, std::max(ch - ch / 2 - 12, 0) }, "WIDTH", spread + 0.25f, NemroCol::eqLine);
}

// The phase popdown: smoothing of the master's per-block stereo meters, the persistent
// scope image, and the meters, verdict and hint. The four meters are atomics the audio
// thread stores once per block; they are read without a lock and need not come from the
// same block.

#include "editor/PhasePopdown.h"

#include "editor/NemroCol.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
inline juce::Colour hsb(float hue, float saturation, float brightness, int alphaByte)
{
    return juce::Colour(hue, saturation, brightness, static_cast<juce::uint8>(alphaByte));
}

// Moves `smoothed` towards `raw`; a value that is not a number leaves it where it is.
inline void follow(float& smoothed, float raw, float k)
{
    if (std::isfinite(raw))
        smoothed += k * (raw - smoothed);
}
} // namespace

PhasePopdown::PhasePopdown(NemroAudioProcessor& p)
    : processor(p), scopeImage(juce::Image::ARGB, kScopeSize, kScopeSize, true)
{
    scopeImage.clear(scopeImage.getBounds(), NemroCol::bg);
    scopeRandom.setSeedRandomly();

    closeButton.setButtonText("x");
    colourCloseButton();
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
        else
            setVisible(false);
    };
    addAndMakeVisible(closeButton);
    setOpaque(true);   // paint covers every pixel
    startTimer(kTimerMs);
}

PhasePopdown::~PhasePopdown()
{
    stopTimer();
}

void PhasePopdown::colourCloseButton()
{
    // The framework draws the caption at 0.6 of the button's 14 pixels.
    closeButton.setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
    closeButton.setColour(juce::TextButton::textColourOffId, NemroCol::readableText(NemroCol::textMid, NemroCol::bgCard, 14.0f * 0.6f));
}

void PhasePopdown::lookAndFeelChanged()
{
    // The scope keeps what it drew on the old window colour: it starts again on the new one.
    colourCloseButton();
    scopeImage.clear(scopeImage.getBounds(), NemroCol::bg);
    repaint();
}

void PhasePopdown::resized()
{
    closeButton.setBounds(getWidth() - 22, 2, 18, 14);
}

float PhasePopdown::rawWidth(float mid, float side)
{
    if (mid > 1e-6f)
        return juce::jlimit(0.0f, 2.0f, side / mid);
    return side > 1e-6f ? 2.0f : 0.0f;
}

float PhasePopdown::scopeHue(float corr)
{
    return corr < -1.0f ? 0.0f : (std::min(corr, 1.0f) + 1.0f) * 0.165f;
}

PhasePopdown::Verdict PhasePopdown::verdictFor(float corr, bool cleared)
{
    // Strict comparisons against float thresholds: exactly 0.7 is a slight issue, exactly
    // 0.3 a phase problem.
    if (cleared)
        return { "NO SIGNAL", NemroCol::textLow };
    if (corr > 0.7f)
        return { "IN PHASE", NemroCol::meaning(juce::Colour(0xff3fb058)) };
    if (corr > 0.3f)
        return { "SLIGHT ISSUE", NemroCol::meaning(juce::Colour(0xffe87c3a)) };
    if (corr > -0.1f)
        return { "PHASE PROBLEM", NemroCol::meaning(juce::Colour(0xffcc6030)) };
    return { "OUT OF PHASE", NemroCol::meaning(juce::Colour(0xffcc3030)) };
}

const char* PhasePopdown::hintFor(float width, bool cleared)
{
    if (cleared)
        return "Play audio for a reading";
    if (width < 0.5f)
        return "Narrow - consider widening";
    if (width < 1.5f)
        return "Width looks good";
    return "Very wide - check mono compatibility";
}

PhasePopdown::Geometry PhasePopdown::geometryFor(int width)
{
    Geometry geometry;
    geometry.s = std::min(width, 200);
    geometry.D = geometry.s - 40;
    geometry.X = (width - geometry.D) / 2;
    return geometry;
}

void PhasePopdown::timerCallback()
{
    ++ticks;
    const float m = processor.meterMidRms.load(std::memory_order_relaxed);
    const float sd = processor.meterSideRms.load(std::memory_order_relaxed);
    const float c = processor.meterCorrelation.load(std::memory_order_relaxed);
    const float p = processor.meterSamplePeakDb.load(std::memory_order_relaxed);

    if (std::isfinite(m) && std::isfinite(sd))
        follow(smoothWidth, rawWidth(m, sd), 0.05f);
    follow(smoothCorr, std::isfinite(c) ? juce::jlimit(-1.0f, 1.0f, c) : c, 0.1f);
    follow(smoothMid, m, 0.1f);
    follow(smoothSide, sd, 0.1f);

    if (p > -60.0f)
    {
        silentTicks = 0;
        scopeCleared = false;

        juce::Graphics g(scopeImage);
        const float icx = static_cast<float>(scopeImage.getWidth()) / 2.0f;
        const float icy = static_cast<float>(scopeImage.getHeight()) / 2.0f;
        const float reach = 0.78f * icx;
        const float hue = scopeHue(smoothCorr);

        g.setColour(NemroCol::bg.withAlpha(static_cast<juce::uint8>(0x21)));
        g.fillAll();

        const float n = std::max({ smoothSide, smoothMid, 1e-6f });
        const float sx = smoothSide / n, sy = smoothMid / n;
        // The scope's hues where they can be read on the window colour, else the palette's
        // nearest; each fresh dot of the trace, and the hold markers, never fainter than
        // readable (the trace fades from there).
        g.setColour(NemroCol::readableFaded(hsb(hue, 0.8f, 0.9f, 0xff), NemroCol::bg, 0x80 / 255.0f));
        for (int i = 0; i < 14; ++i)
        {
            const float a = scopeRandom.nextFloat();
            const float b = scopeRandom.nextFloat();
            g.fillEllipse(icx + (2.0f * a - 1.0f) * sx * reach - 1.5f, icy - (2.0f * b - 1.0f) * sy * reach - 1.5f, 3.0f, 3.0f);
        }

        if (sx > widthHold || widthHoldTicks <= 0)
        {
            widthHold = sx;
            widthHoldTicks = kWidthHoldTicks;
        }
        else
        {
            --widthHoldTicks;
        }
        g.setColour(NemroCol::readableFaded(hsb(hue, 0.5f, 1.0f, 0xff), NemroCol::bg, 0x73 / 255.0f));
        g.fillEllipse(icx + widthHold * reach - 2.0f, icy - 2.0f, 4.0f, 4.0f);
        g.fillEllipse(icx - widthHold * reach - 2.0f, icy - 2.0f, 4.0f, 4.0f);
    }
    else if (silentTicks < kSilentTicksToClear)
    {
        if (++silentTicks == kSilentTicksToClear)
        {
            scopeImage.clear(scopeImage.getBounds(), NemroCol::bg);
            widthHold = 0.0f;
            widthHoldTicks = 0;
            scopeCleared = true;
        }
    }
    repaint();
}

void PhasePopdown::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const auto [s, D, X] = geometryFor(w);
    const float cx = static_cast<float>(X) + static_cast<float>(D) / 2.0f;
    const float cy = 22.0f + static_cast<float>(D) / 2.0f;
    const float fw = static_cast<float>(w), fs = static_cast<float>(s);
    const auto text = [&g](const juce::String& t, int x, int y, int width, int height,
                           juce::Justification j = juce::Justification::centredLeft) {
        g.drawText(t, juce::Rectangle<int>(x, y, width, height), j, false);
    };

    g.fillAll(NemroCol::bgPanel);
    g.setColour(NemroCol::border);
    g.drawRect(getLocalBounds(), 1);
    // The title as the spectrum popdown's beside it.
    g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 11.0f));
    g.setFont(juce::Font(11.0f));
    text("PHASE & STEREO", 12, 4, 160, 14);

    g.drawImage(scopeImage, X, 22, D, D, 0, 0, scopeImage.getWidth(), scopeImage.getHeight());
    if (scopeCleared)
    {
        g.setColour(NemroCol::readableText(NemroCol::textLow, NemroCol::bg, 11.0f));
        g.setFont(juce::Font(11.0f));
        text("No signal", X, D / 2 + 14, D, 16, juce::Justification::centred);
    }

    g.setColour(NemroCol::bgPanel.brighter(0.15f));
    g.drawLine(cx, 26.0f, cx, fs - 22.0f, 0.6f);
    g.drawLine(static_cast<float>(X + 4), cy, static_cast<float>(X + D - 4), cy, 0.6f);

    const float hue = scopeHue(smoothCorr);
    if (!scopeCleared)
    {
        const float reach = static_cast<float>(D) * 0.5f * 0.78f;
        const float a = std::sqrt(std::max(0.0f, (1.0f + smoothCorr) / 2.0f));
        const float b = std::sqrt(std::max(0.0f, (1.0f - smoothCorr) / 2.0f)) * juce::jlimit(0.1f, 2.0f, smoothWidth);
        g.setColour(NemroCol::readableOn(hsb(hue, 0.75f, 1.0f, 0xeb), NemroCol::bg));
        for (int i = 0; i < 8; ++i)
        {
            const float r1 = scopeRandom.nextFloat();
            const float r2 = scopeRandom.nextFloat();
            const float x = juce::jlimit(static_cast<float>(X + 2), static_cast<float>(X + D - 2), cx + (2.0f * r2 - 1.0f) * b * reach);
            const float y = juce::jlimit(24.0f, fs - 20.0f, cy - (2.0f * r1 - 1.0f) * a * reach);
            g.fillEllipse(x - 2.0f, y - 2.0f, 4.0f, 4.0f);
        }
    }

    g.setColour(NemroCol::border);
    g.drawRect(juce::Rectangle<int>(X, 22, D, D), 1);
    // The scope's four marks alike; its signs are single strokes, half as heavy as letters, so
    // their colour must hold as for type of half the height.
    g.setColour(NemroCol::readableText(NemroCol::textLow.brighter(0.6f), NemroCol::bg, 11.0f * 0.5f));
    g.setFont(juce::Font(11.0f));
    text("L", X + 2, D / 2 + 16, 10, 12, juce::Justification::centred);
    text("R", X + D - 12, D / 2 + 16, 10, 12, juce::Justification::centred);
    text("+", X + D / 2 - 6, 24, 12, 10, juce::Justification::centred);
    text("-", X + D / 2 - 6, s - 30, 12, 10, juce::Justification::centred);

    // Correlation meter.
    const int bw = w - 76;
    const juce::Colour label = NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 11.0f);
    g.setColour(label);
    text("PHASE CORRELATION", 12, s - 4, w - 24, 12);
    g.setColour(NemroCol::bgCard);
    g.fillRect(12, s + 10, bw, 14);
    g.setColour(NemroCol::border);
    g.drawRect(12, s + 10, bw, 14, 1);
    g.setColour(NemroCol::readableOn(juce::Colour(0xff2a2d3a), NemroCol::bgCard));
    g.fillRect(12 + bw / 2, s + 11, 1, 12);   // inside the frame, on the track
    if (!scopeCleared)
    {
        const float pos = (smoothCorr + 1.0f) * 0.5f;
        g.setColour(NemroCol::readableOn(NemroCol::meaning(juce::Colour(smoothCorr > 0.5f ? 0xcc3fb058 : smoothCorr > 0.0f ? 0xcce87c3a : 0xcccc3030)),
                                 NemroCol::bgCard));
        const int t = static_cast<int>(pos * static_cast<float>(bw));
        g.fillRect(13, s + 11, t >= 3 ? t - 2 : 0, 12);
    }
    const juce::Colour value = NemroCol::readableText(NemroCol::textHi, NemroCol::bgPanel, 12.0f);
    g.setColour(value);
    g.setFont(juce::Font(12.0f));
    text(scopeCleared ? juce::String("-") : (smoothCorr >= 0.0f ? "+" : "") + juce::String(smoothCorr, 2), w - 60, s + 10, 46, 14);

    // Width meter (its fill shows the smoothed width also after the scope was cleared).
    g.setColour(label);
    g.setFont(juce::Font(11.0f));
    text("STEREO WIDTH", 12, s + 34, w - 24, 12);
    g.setColour(NemroCol::bgCard);
    g.fillRect(12, s + 48, bw, 14);
    g.setColour(NemroCol::border);
    g.drawRect(12, s + 48, bw, 14, 1);
    g.setColour(NemroCol::readableOn(juce::Colour(smoothWidth < 0.3f ? 0xcc4a8fe7 : smoothWidth < 1.5f ? 0xcc3fb058 : 0xcce87c3a),
                             NemroCol::bgCard));
    const int t = static_cast<int>(std::min(smoothWidth * 0.5f, 1.0f) * static_cast<float>(bw));
    g.fillRect(13, s + 49, t >= 3 ? t - 2 : 0, 12);
    g.setColour(NemroCol::readableOn(NemroCol::textLow.brighter(0.6f), NemroCol::bgCard));
    g.fillRect(12 + static_cast<int>(0.3f * static_cast<float>(bw)), s + 49, 1, 12);
    g.fillRect(12 + static_cast<int>(0.75f * static_cast<float>(bw)), s + 49, 1, 12);
    g.setColour(value);
    g.setFont(juce::Font(12.0f));
    text(scopeCleared ? juce::String("-") : juce::String(smoothWidth, 2), w - 60, s + 48, 46, 14);

    // Verdict and hint.
    // The verdict's colour readable on its badge (its own colour, faint, over the panel): the
    // outline and the dot as marks, the words as text of 12 pixels.
    const Verdict verdict = verdictFor(smoothCorr, scopeCleared);
    const juce::Rectangle<float> badge(12.0f, fs + 72.0f, fw - 24.0f, 20.0f);
    const juce::Colour tint = verdict.colour.withAlpha(static_cast<juce::uint8>(0x26));
    const juce::Colour badgeGround = NemroCol::bgPanel.overlaidWith(tint);
    g.setColour(tint);
    g.fillRoundedRectangle(badge, 4.0f);
    g.setColour(NemroCol::readableOn(verdict.colour, badgeGround));
    g.drawRoundedRectangle(badge, 4.0f, 1.0f);
    g.fillEllipse(20.0f, fs + 78.0f, 8.0f, 8.0f);
    g.setColour(NemroCol::readableText(verdict.colour, badgeGround, 12.0f));
    text(verdict.text, 34, s + 72, w - 24 - 26, 20);

    g.setColour(label);
    g.setFont(juce::Font(11.0f));
    text(hintFor(smoothWidth, scopeCleared), 12, s + 100, w - 24, 12);
}

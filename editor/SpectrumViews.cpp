// The spectrum popdown's two painters: the FFT analyzer (master spectrum and level-matched
// references on a log-frequency axis) and the frequency map (band columns with a bar per
// live Reader channel, the master's and the references' shares, and the marks the tick
// computed). They read what the tick gathered and change nothing.

#include "editor/SpectrumPopdown.h"

#include "editor/NemroCol.h"
#include "editor/OrderedStroke.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace nemro::spectrum;

namespace
{

inline int trunc(float v)
{
    return static_cast<int>(v);
}

inline juce::Colour alpha(juce::Colour c, int a)
{
    return c.withAlpha(static_cast<juce::uint8>(a));
}

// A bin's level in dB, -84 for nothing.
inline float levelDb(float magnitude)
{
    return magnitude > 1e-9f ? 20.0f * std::log10(magnitude) : -84.0f;
}

// The points of one spectrum through bins.first..bins.last, one per bin, except where
// several bins share one pixel column (the upper octaves): there the column keeps its
// lowest and highest point, in bin order, which covers what the zigzag through all of them
// covers, at a fraction of the stroking and filling. False when every bin lies below the
// plot (nothing would show but a line on the bottom edge).
bool curvePoints(const float* magnitudes, float gain, const BinRange& bins, float plotW, float plotH,
                 std::vector<juce::Point<float>>& points)
{
    points.clear();
    bool audible = false;
    int column = std::numeric_limits<int>::min();
    std::size_t columnStart = 0;   // index of the column's first point in `points`
    for (int k = bins.first; k <= bins.last; ++k)
    {
        const float db = levelDb(magnitudes[k] * gain);
        audible = audible || db > -84.0f;
        const juce::Point<float> p(fftX(k * bins.binHz, plotW), fftY(db, plotH));
        const int c = static_cast<int>(std::floor(p.x));
        if (c != column || points.size() - columnStart < 2)
        {
            if (c != column)
            {
                column = c;
                columnStart = points.size();
            }
            points.push_back(p);
            continue;
        }
        // A third point in this column: keep the two extremes, in bin order.
        juce::Point<float>& a = points[columnStart];
        juce::Point<float>& b = points[columnStart + 1];
        const float low = std::min(a.y, b.y), high = std::max(a.y, b.y);
        if (p.y < low)
            (a.y == low ? a : b) = p;
        else if (p.y > high)
            (a.y == high ? a : b) = p;
        if (b.x < a.x)
            std::swap(a, b);
    }
    return audible;
}

juce::Path polyline(const std::vector<juce::Point<float>>& points)
{
    juce::Path path;
    path.preallocateSpace(static_cast<int>(points.size()) * 3 + 8);
    for (std::size_t i = 0; i < points.size(); ++i)
        if (i == 0)
            path.startNewSubPath(points[i]);
        else
            path.lineTo(points[i]);
    return path;
}

struct FilledCurve   // one curve of the FFT view, filled down to the plot's floor and stroked
{
    std::vector<juce::Point<float>> points;
    juce::Colour fill, line;
    float thickness;
    bool master;   // filled straight down from its ends; a reference from the plot's corners
};

struct Grid   // the FFT view's grid lines, drawn over the plot's card colour
{
    std::vector<int> columns;                   // 1 px columns, in drawing order
    std::vector<std::pair<int, int>> rows;      // 1 px rows with their border alpha, drawn after

    static juce::Colour columnColour() { return alpha(NemroCol::border, 0x80); }

    /** The pixel the card and these lines leave at (x, y), blended as the renderer blends. */
    juce::PixelARGB pixelAt(int x, int y) const
    {
        juce::PixelARGB p = NemroCol::bgCard.getPixelARGB();
        for (const int c : columns)
            if (c == x)
                p.blend(columnColour().getPixelARGB());
        for (const auto& [r, a] : rows)
            if (r == y)
                p.blend(alpha(NemroCol::border, a).getPixelARGB());
        return p;
    }
};

struct GroundStrip   // whole pixels [left, right) x [top, the plot's floor) that every fill covers
{
    int left, right, top;
};

// Under all the curves the fills blend the same colours over the same few pixels (the card
// and its grid lines): at 1100 x 700 that is a good part of the plot, blended four times on
// every tick. These strips mark out ground that every fill covers whole and no stroke can
// reach; it is painted once in the colours the fills would leave, and the fills stop at its
// edge. Its edges lie on whole pixels, so every other pixel keeps exactly the coverage it had
// and the image stays the same, bit for bit. Points run left to right.
std::vector<GroundStrip> groundUnderCurves(const std::vector<FilledCurve>& curves, int plotLeft, int plotRight, int plotTop,
                                           int floor)
{
    constexpr int kStripWidth = 64;
    // Past its points a stroke reaches its half width and a mitred corner up to three times its
    // thickness, in any direction; the rest is a pixel of anti-aliasing and a margin.
    constexpr float kStrokeReach = 8.0f;

    int left = plotLeft, right = plotRight;
    for (const FilledCurve& c : curves)
    {
        left = std::max(left, static_cast<int>(std::ceil(c.points.front().x)));
        right = std::min(right, static_cast<int>(std::floor(c.points.back().x)));
    }
    std::vector<GroundStrip> strips;
    for (int x = left; x < right; x += kStripWidth)
    {
        const int end = std::min(x + kStripWidth, right);
        float lowest = -std::numeric_limits<float>::infinity();   // the greatest y any curve reaches over the strip
        // The points whose stroke can reach into the strip: those within the stroke's reach of
        // it sideways (a steep stroke beside its edge paints into its first or last column),
        // and the one beyond on each side (the segments that cross into that reach).
        const float reachLeft = static_cast<float>(x) - kStrokeReach, reachRight = static_cast<float>(end) + kStrokeReach;
        for (const FilledCurve& c : curves)
        {
            const auto& p = c.points;
            auto from = std::lower_bound(p.begin(), p.end(), reachLeft,
                                         [](const juce::Point<float>& q, float v) { return q.x < v; });
            if (from != p.begin())
                --from;
            for (auto q = from; q != p.end(); ++q)
            {
                lowest = std::max(lowest, q->y);
                if (q->x > reachRight)
                    break;
            }
        }
        const int top = std::clamp(static_cast<int>(std::floor(lowest + kStrokeReach)) + 1, plotTop, floor);
        strips.push_back({ x, end, top });
    }
    return strips;
}

// Paints the ground strips, down to `floor`, in the colours the curves' fills would leave
// there: the grid's pixel under them, blended with each fill in turn as the renderer blends.
void paintGround(juce::Graphics& g, const std::vector<GroundStrip>& ground, int floor, const Grid& grid,
                 const std::vector<FilledCurve>& curves)
{
    const auto covered = [&](int x, int y) {
        juce::PixelARGB p = grid.pixelAt(x, y);
        for (const FilledCurve& c : curves)
            p.blend(c.fill.getPixelARGB());
        return juce::Colour(p);   // opaque, as the card is
    };
    const auto distinct = [](std::vector<int> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    const std::vector<int> columns = distinct(grid.columns);
    std::vector<int> rowList;
    for (const auto& row : grid.rows)
        rowList.push_back(row.first);
    const std::vector<int> rows = distinct(rowList);
    const juce::Colour plain = covered(-1, -1);

    for (const GroundStrip& s : ground)
    {
        if (s.top >= floor)
            continue;
        const auto inStrip = [&](int x) { return x >= s.left && x < s.right; };
        g.setColour(plain);
        g.fillRect(s.left, s.top, s.right - s.left, floor - s.top);
        for (const int x : columns)
            if (inStrip(x))
            {
                g.setColour(covered(x, -1));
                g.fillRect(x, s.top, 1, floor - s.top);
            }
        for (const int y : rows)
            if (y >= s.top && y < floor)
            {
                g.setColour(covered(-1, y));
                g.fillRect(s.left, y, s.right - s.left, 1);
                for (const int x : columns)
                    if (inStrip(x))
                    {
                        g.setColour(covered(x, y));
                        g.fillRect(x, y, 1, 1);
                    }
            }
    }
}

// The frequency map's column stripes, alternately lighter.
juce::Colour bandStripe(int band)
{
    return alpha(NemroCol::textHi, band % 2 == 0 ? 0x0a : 0x06);
}

struct ChannelEntry   // one live Reader channel of the frequency map
{
    const float* values;
    juce::String name;
    juce::Colour colour;
};

} // namespace

void SpectrumPopdown::paintFftView(juce::Graphics& g)
{
    static const double freqGrids[] = { 20, 30, 50, 80, 100, 200, 300, 500, 800, 1000, 2000, 3000, 5000, 8000, 10000, 20000 };
    static const std::pair<double, const char*> freqLabels[] = { { 20, "20" },    { 50, "50" },   { 100, "100" }, { 200, "200" },
                                                                 { 500, "500" },  { 1000, "1K" }, { 2000, "2K" }, { 5000, "5K" },
                                                                 { 10000, "10K" }, { 20000, "20K" } };

    // The plot's edges are whole pixels: its fills and grid lines take the renderer's
    // integer path.
    // (fftX and fftY place points in the same area.)
    const juce::Rectangle<int> plot = fftPlotArea();
    const int plotWi = plot.getWidth(), plotHi = plot.getHeight();
    const float plotW = static_cast<float>(plotWi), plotH = static_cast<float>(plotHi),
                bottom = static_cast<float>(plot.getBottom()), right = static_cast<float>(plot.getRight());
    g.setColour(NemroCol::bgCard);
    g.fillRect(plot);
    g.setFont(juce::Font(10.0f));

    const BinRange bins = fftBinRange(processor.hostSampleRate.load(std::memory_order_relaxed));

    Grid grid;
    if (plotH > 0.0f)
        for (const double f : freqGrids)
            grid.columns.push_back(trunc(fftX(f, plotW)));
    if (plotW > 0.0f)
        for (int db = -84; db <= -12; db += 6)
            grid.rows.push_back({ trunc(fftY(static_cast<float>(db), plotH)), db == -48 || db == -18 ? 0xb2 : 0x59 });
    g.setColour(grid.columnColour());
    for (const int x : grid.columns)
        g.fillRect(x, plot.getY(), 1, plotHi);
    for (const auto& [y, a] : grid.rows)
    {
        g.setColour(alpha(NemroCol::border, a));
        g.fillRect(plot.getX(), y, plotWi, 1);
    }

    // What is filled, in drawing order: the master, then the references, level-matched to
    // the master's integrated loudness.
    std::vector<FilledCurve> curves;
    std::vector<juce::Point<float>> points;
    points.reserve(kBins);
    if (curvePoints(masterSpectrum, 1.0f, bins, plotW, plotH, points))
        curves.push_back({ points, NemroCol::eqFill, NemroCol::readableOn(NemroCol::eqLine, NemroCol::bgCard), 1.5f, true });
    for (int r = 0; r < kReferences; ++r)
    {
        if (!refCaptured[r] || !refShown[r])
            continue;
        const float m = masterIntegratedLufs, ref = refIntegratedLufs[r];
        const float gain = m > -69.0f && ref > -69.0f ? std::pow(10.0f, (m - ref) / 20.0f) : 1.0f;
        if (!curvePoints(refSpectra[r], gain, bins, plotW, plotH, points))
            continue;
        // Readable where it runs over the master's fill, the worse ground of the two it crosses.
        const juce::Colour line = NemroCol::readableOn(alpha(NemroCol::meaning(kRefColours[r]), 0xa6),
                                                       NemroCol::bgCard.overlaidWith(NemroCol::eqFill));
        curves.push_back({ points, alpha(line, 0x0f), line, 1.2f, false });
    }
    const bool masterHeard = !curves.empty() && curves.front().master;
    if (!masterHeard)
    {
        g.setColour(NemroCol::readableText(NemroCol::textLow.brighter(0.5f), NemroCol::bgCard, 13.0f));
        g.setFont(juce::Font(13.0f));
        g.drawText("No signal. Play audio through the master bus", plot,
                   juce::Justification::centred, false);
        g.setFont(juce::Font(10.0f));
    }

    // The ground every fill covers, painted once in its final colours (see groundUnderCurves).
    // (Only unscaled, with an opaque card and the master drawn: then every pixel there is known.)
    const bool groundKnown = coverFilledGround && masterHeard && NemroCol::bgCard.isOpaque()
                             && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    const std::vector<GroundStrip> ground = groundKnown ? groundUnderCurves(curves, plot.getX(), plot.getRight(), plot.getY(), plot.getBottom())
                                                        : std::vector<GroundStrip>();
    paintGround(g, ground, plot.getBottom(), grid, curves);

    for (const FilledCurve& c : curves)
    {
        juce::Path fill;
        fill.preallocateSpace(static_cast<int>(c.points.size() + 2 * ground.size()) * 3 + 24);
        if (c.master)
            fill.startNewSubPath(c.points.front().x, bottom);
        else
            fill.startNewSubPath(c.points.front());
        for (const auto& p : c.points)
            fill.lineTo(p);
        fill.lineTo(c.master ? c.points.back().x : right, bottom);
        if (!ground.empty())
        {
            // Back along the floor, up and over the ground on whole pixels, down again.
            fill.lineTo(static_cast<float>(ground.back().right), bottom);
            for (auto strip = ground.rbegin(); strip != ground.rend(); ++strip)
            {
                fill.lineTo(static_cast<float>(strip->right), static_cast<float>(strip->top));
                fill.lineTo(static_cast<float>(strip->left), static_cast<float>(strip->top));
            }
            fill.lineTo(static_cast<float>(ground.front().left), bottom);
        }
        if (!c.master)
            fill.lineTo(static_cast<float>(plot.getX()), bottom);
        fill.closeSubPath();
        g.setColour(c.fill);
        g.fillPath(fill);
        g.setColour(c.line);
        strokeInScanOrder(g, polyline(c.points), juce::PathStrokeType(c.thickness));
    }

    g.setColour(NemroCol::border);
    g.drawRect(plot, 1);

    g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 10.0f));
    for (const auto& [f, text] : freqLabels)
        g.drawText(text, juce::Rectangle<int>(trunc(fftX(f, plotW)) - 14, plot.getBottom() + 3, 28, 11),
                   juce::Justification::centred, false);
    for (int db = -78; db <= -18; db += 12)
        g.drawText(juce::String(db), juce::Rectangle<int>(plot.getRight() + 4, trunc(fftY(static_cast<float>(db), plotH)) - 6, 34, 11),
                   juce::Justification::centredLeft, false);
}

juce::Colour SpectrumPopdown::bandTint(int band) const
{
    if (bandMasked[static_cast<std::size_t>(band)])
        return alpha(maskingColour(maskingQuarters(maskStrength[static_cast<std::size_t>(band)])), 0x38);
    if (buildupLevel[static_cast<std::size_t>(band)] >= 3)
        return NemroCol::meaning(juce::Colour(0x2affa040));
    if (genreLevel[static_cast<std::size_t>(band)] >= 2)
        return juce::Colour(0x22ffe050);
    return {};
}

juce::Colour SpectrumPopdown::bandColumn(int band) const
{
    return NemroCol::bgPanel.overlaidWith(bandStripe(band)).overlaidWith(bandTint(band));
}

juce::Colour SpectrumPopdown::channelColour(int slot) const
{
    const juce::Colour wanted = alpha(NemroCol::channelColors[slot & 15], 0xcc);
    juce::Colour worst;
    double worstContrast = std::numeric_limits<double>::max();
    for (int b = 0; b < kBands; ++b)
    {
        const juce::Colour column = bandColumn(b);
        const double contrast = NemroCol::contrastRatio(column.overlaidWith(wanted), column);
        if (contrast < worstContrast)
        {
            worstContrast = contrast;
            worst = column;
        }
    }
    return NemroCol::readableOn(wanted, worst);
}

void SpectrumPopdown::paintBandsView(juce::Graphics& g)
{
    static const char* const bandLabels[kBands] = { "Sub", "Mud", "Box", "Mid", "Pres", "Harsh", "Air" };
    static const char* const standardNames[kBands] = { "Sub", "Bass", "Lo Mid", "Mids", "Hi Mid", "Highs", "Air" };
    static const char* const hzNames[kBands] = { "20-80Hz", "80-300Hz", "300-600Hz", "600-2kHz", "2k-5kHz", "5k-8kHz", "8k-20kHz" };
    static const juce::Colour refColours[kReferences] = { juce::Colour(0xffffd060), juce::Colour(0xff60d0ff), juce::Colour(0xffb060ff) };
    static const juce::Colour refLegCols[kReferences] = { juce::Colour(0xffffd060), juce::Colour(0xff60d0ff), juce::Colour(0xffb060ff) };
    static const float dashes[kReferences][2] = { { 6.0f, 3.0f }, { 4.0f, 3.0f }, { 3.0f, 2.0f } };

    const int width = getWidth();
    const float w = static_cast<float>(width), h = static_cast<float>(getHeight());
    const float plotW = w - 24.0f, plotH = h - 104.0f, y0 = 54.0f + plotH;
    const float cw = plotW / 7.0f, q = plotH / 4.0f, cwi = cw - 4.0f;

    std::vector<ChannelEntry> channels;
    for (int s = 0; s < kSlots; ++s)
        if (slotLive[s])
            channels.push_back({ slotBands[s], channelName(s), channelColour(s) });
    const int n = static_cast<int>(channels.size());

    const float largest = std::max(1e-9f, *std::max_element(std::begin(masterBands), std::end(masterBands)));

    g.setFont(juce::Font(8.0f));
    static const char* const guides[] = { "25", "50", "75" };
    for (int k = 1; k <= 3; ++k)
    {
        const float y = y0 - static_cast<float>(k) * q;
        g.setColour(alpha(NemroCol::textHi, 0x14));
        g.fillRect(12.0f, y, w - 28.0f, 1.0f);
        g.setColour(NemroCol::readableText(alpha(NemroCol::textLow, 0x80), NemroCol::bgPanel, 8.0f));
        g.drawText(guides[k - 1], juce::Rectangle<int>(0, trunc(y) - 5, 10, 10), juce::Justification::centredRight, false);
    }

    for (int b = 0; b < kBands; ++b)
    {
        const float x = 12.0f + static_cast<float>(b) * cw;

        const juce::Colour stripe = bandStripe(b);
        g.setColour(stripe);
        g.fillRect(x, 54.0f, cwi, plotH);
        if (b != kBands - 1)
        {
            g.setColour(alpha(NemroCol::textHi, 0x17));
            g.fillRect(x + cw - 4.0f, 54.0f, 4.0f, plotH);
        }

        g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 12.0f));
        g.setFont(juce::Font(12.0f));
        g.drawText(bandLabels[b], juce::Rectangle<int>(trunc(x), 28, trunc(cwi), 12), juce::Justification::centred, false);
        g.setColour(NemroCol::readableText(alpha(NemroCol::textMid, 0x73), NemroCol::bgPanel, 9.0f));
        g.setFont(juce::Font(9.0f));
        g.drawText(standardNames[b], juce::Rectangle<int>(trunc(x), 41, trunc(cwi), 11), juce::Justification::centred, false);

        // Status mark: masking, else build-up, else genre excess. Its marks and words readable
        // on what they lie on: the stripes over the panel, the badge over those.
        const juce::Colour ground = NemroCol::bgPanel.overlaidWith(stripe);
        const auto badge = [&](const char* text, juce::Colour textColour, juce::Colour under) {
            const juce::Colour badgeColour(0xcc080a10);
            g.setColour(badgeColour);
            g.fillRoundedRectangle(x + 2.0f, 57.0f, cw - 8.0f, 13.0f, 3.0f);
            g.setColour(NemroCol::readableText(textColour, under.overlaidWith(badgeColour), 9.0f));
            g.setFont(juce::Font(9.0f));
            g.drawText(text, juce::Rectangle<int>(trunc(x), 58, trunc(cwi), 13), juce::Justification::centred, true);
        };
        const juce::Colour column = bandColumn(b);
        if (bandMasked[b])
        {
            const int quarters = maskingQuarters(maskStrength[b]);
            const juce::Colour c = maskingColour(quarters);
            g.setColour(bandTint(b));
            for (int k = 1; k <= quarters; ++k)
                g.fillRect(x, y0 - static_cast<float>(k) * q + 1.0f, cwi, q - 2.0f);
            g.setColour(NemroCol::readableOn(alpha(c, 0xd9), column));
            g.fillRect(x, y0 - static_cast<float>(quarters) * q, cwi, 2.0f);
            badge("masking", alpha(c.brighter(0.35f), 0xff), ground);
        }
        else if (buildupLevel[b] >= 3)
        {
            g.setColour(bandTint(b));
            g.fillRect(x, 54.0f, cwi, plotH);
            g.setColour(NemroCol::readableOn(NemroCol::meaning(juce::Colour(0xbbffa040)), column));
            g.fillRect(x, 54.0f, cwi, 2.0f);
            badge("buildup", NemroCol::meaning(juce::Colour(0xffffbb60)), column);
        }
        else if (genreLevel[b] >= 2)
        {
            g.setColour(bandTint(b));
            g.fillRect(x, 54.0f, cwi, plotH);
            g.setColour(NemroCol::readableOn(juce::Colour(0xbbffe050), column));
            g.fillRect(x, 54.0f, cwi, 2.0f);
            badge("hot", juce::Colour(0xffffe070), column);
        }

        if (n > 0)
        {
            const float barW = cwi / static_cast<float>(n);
            for (int k = 0; k < n; ++k)
            {
                const float v = channels[static_cast<std::size_t>(k)].values[b];
                g.setColour(channels[static_cast<std::size_t>(k)].colour);
                g.fillRect(x + static_cast<float>(k) * barW, y0 - v * plotH, barW - 1.0f, v * plotH);
            }
        }

        // The master's and the references' lines cross the bars: then each lies on a keyline of
        // the panel's colour, on which it is read whatever lies under it; else on the column.
        const juce::Colour lineGround = n > 0 ? NemroCol::bgPanel : column;
        const auto keyline = [&g, n](juce::Rectangle<float> line) {
            if (n == 0)
                return;
            g.setColour(NemroCol::bgPanel);
            g.fillRect(line.expanded(0.0f, 1.0f));
        };
        const float m = std::sqrt(masterBands[b] / largest);
        const juce::Rectangle<float> masterLine(x, std::floor(y0 - m * plotH - 1.0f), cwi, 2.0f);   // on whole pixels
        keyline(masterLine);
        g.setColour(NemroCol::readableOn(alpha(NemroCol::textHi, 0x8c), lineGround));
        g.fillRect(masterLine);

        for (int r = 0; r < kReferences; ++r)
        {
            if (!refAnalysed[r])
                continue;
            const float y = std::floor(y0 - refBandShares[r][b] * plotH - 1.0f);   // on whole pixels
            keyline({ x, y, cwi, 1.5f });
            g.setColour(NemroCol::readableOn(alpha(NemroCol::meaning(refColours[r]), 0xbf), lineGround));
            bool dash = true;
            for (float at = x; at < x + cwi;)
            {
                const float length = std::min(dashes[r][dash ? 0 : 1], x + cwi - at);
                if (dash)
                    g.fillRect(at, y, length, 1.5f);
                at += length;
                dash = !dash;
            }
        }

        g.setColour(NemroCol::readableText(NemroCol::textMid.darker(0.15f), NemroCol::bgPanel, 10.0f));
        g.setFont(juce::Font(10.0f));
        g.drawText(hzNames[b], juce::Rectangle<int>(trunc(x), trunc(y0) + 5, trunc(cwi), 11), juce::Justification::centred, false);
    }

    // Legend.
    const float legendY = h - 22.0f;
    if (n == 0)
    {
        g.setColour(NemroCol::readableText(NemroCol::textLow.brighter(0.6f), NemroCol::bgPanel, 13.0f));
        g.setFont(juce::Font(13.0f));
        g.drawText("Place NEMRO Reader on channel strips to see per-channel masking",
                   juce::Rectangle<int>(0, trunc(legendY) - 2, width, 14), juce::Justification::centred, false);
        return;
    }
    const float slotW = static_cast<float>(legendSlotWidth(width, n));
    const juce::Colour legendText = NemroCol::readableText(NemroCol::textMid.brighter(0.1f), NemroCol::bgPanel, 12.0f);
    g.setFont(juce::Font(12.0f));
    float x = 12.0f;
    for (const ChannelEntry& entry : channels)
    {
        g.setColour(entry.colour.withAlpha(1.0f));
        g.fillRect(x, legendY + 3.0f, 7.0f, 7.0f);
        g.setColour(legendText);
        g.drawText(entry.name, juce::Rectangle<int>(trunc(x + 10.0f), trunc(legendY), trunc(slotW - 12.0f), 14),
                   juce::Justification::centredLeft, true);
        x += slotW;
    }
    g.setColour(NemroCol::readableOn(alpha(NemroCol::textHi, 0x8c), NemroCol::bgPanel));
    g.fillRect(x, legendY + 6.0f, 14.0f, 2.0f);
    g.setColour(legendText);
    g.drawText("Master", juce::Rectangle<int>(trunc(x + 18.0f), trunc(legendY), 44, 14), juce::Justification::centredLeft, false);
    x += 62.0f;
    for (int r = 0; r < kReferences; ++r)
    {
        if (!refAnalysed[r])
            continue;
        g.setColour(NemroCol::readableText(alpha(NemroCol::meaning(refLegCols[r]), 0xcc), NemroCol::bgPanel, 12.0f));
        g.fillRect(x, legendY + 6.0f, 5.0f, 2.0f);
        g.fillRect(x + 7.0f, legendY + 6.0f, 5.0f, 2.0f);
        g.drawText("Ref " + juce::String(r + 1), juce::Rectangle<int>(trunc(x + 16.0f), trunc(legendY), 34, 14),
                   juce::Justification::centredLeft, false);
        x += 54.0f;
    }
}

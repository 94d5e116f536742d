#pragma once

// Every text and mark a component paints, found while its real paint code runs, and how
// readable each is where it lands.
//
// PaintRecorder is a graphics context that forwards every call to JUCE's software renderer
// on an image and, around each drawing call, notes which pixels it changed: what lay there
// just before (what the element is read on) and what it left. Consecutive glyphs of one font,
// colour and line are one text. Nothing has to name an element beforehand: a new text or mark
// is found the first time it is painted.
//
// readPainting then judges each one as a user reads it in the finished rendering, against its
// bar: NemroCol::textContrast of the font's height on the screen for a text, kReadableContrast
// for a mark.
// - Its body, the pixels of it still showing at the end whose change is strongest (the
//   strongest tenth, where the strokes cover a pixel whole or nearly so), each against what lay
//   beneath it just before it was painted, reaches the bar; an element that changed no pixel
//   reads 1. This is the measure of a screenshot: the glyphs' body against the background.
// - Its colour as painted (alpha and all) over what lay beneath its body reaches the bar too.
// The contrast is WCAG 2's, written here from the standard as an oracle of its own.
//
// A picture a view painted into an image of its own (the phase scope's trace and width-hold
// markers) is read as what it shows: its pixels are told apart by the colour each is a shade
// of (the direction from the picture's ground, its most common colour, towards the mark's
// colour, however faded), and each such mark is read as any other, its body against the
// picture's ground.
//
// And every text is read for being whole: a text squeezed (drawn narrower than its font, as
// JUCE's fitted text does before it gives up), clipped (a glyph's ink reaching past the area it
// was painted in: its component, or what its painter clipped it to) or shortened (a button's or
// label's caption that is not its whole text) is cut. A text inside a viewport's content may
// be clipped by the viewport: that is scrolling.
//
// What is not read, by rule (each Reading says which):
// - pictures: an image of the product's own embedded pictures (the logo), a picture to look
//   at; and in a view's own picture, its ground (with what has faded to within
//   kPictureFaintest of it) and the blend of two marks where they meet (fewer than
//   kPictureEdgePixels pixels of a shade);
// - grounds: what a text was then painted on (a card, a button, a badge), and what is painted
//   in the palette's own grounds (bg, bgPanel, bgCard, bgChat) or its border colour (panels,
//   frames, grid lines and dividers, which part areas and say nothing of their own);
// - frames: an outline drawn around what was painted just before, in that one's box (a
//   button's or a card's edge), leaving the middle of its box alone;
// - tints: a fill of less than a quarter opacity, which shades an area (a stripe, a glow, a
//   hover or selection tint) and is never the thing read;
// - hidden: whatever later painting covers whole, or all but a tenth of it (a card's dimmed
//   surround over the window), so next to nothing of it is left on the screen.
// A gradient has no one colour: only its body is read.

#include "editor/NemroCol.h"
#include "editor/WalkthroughOverlay.h"
#include "tests/ReferenceImage.h"

#include "NemroLogoData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace nemro::editor_test
{

inline double wcagLuminance(juce::Colour c)
{
    // Each channel's linear value, worked out once for all 256 levels.
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> table {};
        for (int v = 0; v < 256; ++v)
        {
            const double s = v / 255.0;
            table[static_cast<std::size_t>(v)] = s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    return 0.2126 * linear[c.getRed()] + 0.7152 * linear[c.getGreen()] + 0.0722 * linear[c.getBlue()];
}

inline double wcagContrast(juce::Colour a, juce::Colour b)
{
    const double la = wcagLuminance(a), lb = wcagLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/** Whether `picture` is one of the product's fixed pictures (the logo images embedded in the
    plug-in) as the image cache holds them: the same pixel data every painter gets. Asked of
    the cache each time (it lives as long as JUCE does). */
inline bool isFixedPicture(const juce::Image& picture)
{
    for (int i = 0; i < NemroLogoData::namedResourceListSize; ++i)
    {
        int size = 0;
        if (const char* data = NemroLogoData::getNamedResource(NemroLogoData::namedResourceList[i], size))
            if (juce::ImageCache::getFromMemory(data, size).getPixelData() == picture.getPixelData())
                return true;
    }
    return false;
}

/** A shade in a view's own picture with fewer pixels than this is where two marks blend. */
constexpr int kPictureEdgePixels = 6;
/** A pixel of a view's own picture closer to its ground than this shows the ground (a trace
    faded all but away), not a mark. */
constexpr double kPictureFaintest = 1.25;

/** One pixel an element changed: where, what lay there before, what it left (ARGB). */
struct ChangedPixel
{
    int x = 0, y = 0;
    juce::uint32 before = 0, after = 0;
};

/** One drawing call (or one text: a run of glyphs) as the recorder saw it. */
struct Painted
{
    enum class Kind
    {
        text,
        mark,
        picture
    };
    Kind kind = Kind::mark;
    int order = 0;                  // in painting order
    juce::Rectangle<int> box;       // on the image, clipped
    juce::Colour colour;            // as painted: the fill's colour at the context's opacity
    bool flat = true;               // one colour (else a gradient)
    float fontHeight = 0.0f;        // a text's, on the image
    juce::String text;              // a text's characters
    std::vector<ChangedPixel> pixels;   // those it changed and no later element changed again
    int changed = 0;                // all it changed
    juce::Colour groundUnder;       // for an element that changed nothing: the most common colour in its box
    bool textOnIt = false;          // a later text was painted over some of its pixels
    bool hollow = false;            // it left the middle of its box as it was (an outline)
    bool squeezed = false;          // a text drawn narrower than its font
    int clippedGlyphs = 0;          // a text's glyphs whose ink reaches past the clip
    bool inPicture = false;         // a shade of a view's own picture
    bool pictureGround = false;     // the ground of a view's own picture, or a blend of two of its marks
};

/** Whether a colour is one of the palette's grounds or its border, or the tour's dimming of the
    window, whatever its alpha. */
inline bool isPaletteGround(juce::Colour c)
{
    const juce::uint32 rgb = c.getARGB() & 0x00ffffffu;
    for (const juce::Colour ground : { NemroCol::bg, NemroCol::bgPanel, NemroCol::bgCard, NemroCol::bgChat, NemroCol::border,
                                       juce::Colour(WalkthroughOverlay::kDimmingColour) })
        if ((ground.getARGB() & 0x00ffffffu) == rgb)
            return true;
    return false;
}

/** A recording's books of every pixel: the image as the last element left it, and the element
    that last changed each pixel. */
struct PixelBooks
{
    std::vector<juce::uint32> shadow;
    std::vector<int> owner;
};

/** The books the last recording on this thread left, for the next: fresh memory the size of a
    window costs a page fault per page, more than recording a painting into it. */
inline PixelBooks& spareBooks()
{
    thread_local PixelBooks spare;
    return spare;
}

class PaintRecorder final : public juce::LowLevelGraphicsContext
{
public:
    /** Records into `target` (ARGB, the size of what is painted). */
    explicit PaintRecorder(const juce::Image& target)
        : image(target),
          renderer(target),
          width(target.getWidth()),
          height(target.getHeight()),
          books(std::exchange(spareBooks(), {}))
    {
        jassert(target.getFormat() == juce::Image::ARGB);
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        shadow.resize(pixels);
        owner.resize(pixels);
        std::memset(owner.data(), 0xff, pixels * sizeof(int));   // -1 everywhere: no element yet
        copyIntoShadow(target.getBounds(), false);
    }

    ~PaintRecorder() override { spareBooks() = std::move(books); }

    /** Ends the recording: what was painted, in order, each keeping the pixels it changed that
        still show (no later element changed them again). `unowned` receives the count of
        pixels that changed without any element owning them (none, unless an element's bounds
        were reckoned too small). */
    std::vector<Painted> finish(long* unowned = nullptr)
    {
        flushText();
        long stray = 0;
        forEachChanged(image.getBounds(), [&stray](int, int, std::size_t, juce::uint32) { ++stray; });
        if (unowned != nullptr)
            *unowned = stray;
        const int* const owners = owner.data();
        for (auto& element : elements)
            element.pixels.erase(std::remove_if(element.pixels.begin(), element.pixels.end(),
                                                [&](const ChangedPixel& p) { return owners[index(p.x, p.y)] != element.order; }),
                                 element.pixels.end());
        return std::move(elements);
    }

    /** Components painted with an alpha of their own draw through a layer, whose pixels only
        reach the image when it ends: those are not read, and counted here. */
    int unreadLayers() const { return layersSeen; }

    // --- LowLevelGraphicsContext ------------------------------------------------------------
    bool isVectorDevice() const override { return false; }
    void setOrigin(juce::Point<int> o) override
    {
        flushText();
        state.transform = juce::AffineTransform::translation(o).followedBy(state.transform);
        renderer.setOrigin(o);
    }
    void addTransform(const juce::AffineTransform& t) override
    {
        flushText();
        state.transform = t.followedBy(state.transform);
        renderer.addTransform(t);
    }
    float getPhysicalPixelScaleFactor() override { return renderer.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle(const juce::Rectangle<int>& r) override { flushText(); return renderer.clipToRectangle(r); }
    bool clipToRectangleList(const juce::RectangleList<int>& r) override { flushText(); return renderer.clipToRectangleList(r); }
    void excludeClipRectangle(const juce::Rectangle<int>& r) override { flushText(); renderer.excludeClipRectangle(r); }
    void clipToPath(const juce::Path& p, const juce::AffineTransform& t) override { flushText(); renderer.clipToPath(p, t); }
    void clipToImageAlpha(const juce::Image& i, const juce::AffineTransform& t) override { flushText(); renderer.clipToImageAlpha(i, t); }
    bool clipRegionIntersects(const juce::Rectangle<int>& r) override { return renderer.clipRegionIntersects(r); }
    juce::Rectangle<int> getClipBounds() const override { return renderer.getClipBounds(); }
    bool isClipEmpty() const override { return renderer.isClipEmpty(); }
    void saveState() override
    {
        flushText();
        saved.push_back(state);
        renderer.saveState();
    }
    void restoreState() override
    {
        flushText();
        if (!saved.empty())
        {
            state = saved.back();
            saved.pop_back();
        }
        renderer.restoreState();
    }
    void beginTransparencyLayer(float opacity) override
    {
        flushText();
        ++layers;
        ++layersSeen;
        renderer.beginTransparencyLayer(opacity);
    }
    void endTransparencyLayer() override
    {
        renderer.endTransparencyLayer();
        if (--layers == 0)   // the layer's pixels, owned by nothing read
            copyIntoShadow(image.getBounds(), true);
    }
    void setFill(const juce::FillType& f) override
    {
        flushText();
        state.fill = f;
        renderer.setFill(f);
    }
    void setOpacity(float o) override
    {
        flushText();
        state.opacity = o;
        renderer.setOpacity(o);
    }
    void setInterpolationQuality(juce::Graphics::ResamplingQuality q) override { renderer.setInterpolationQuality(q); }

    void fillRect(const juce::Rectangle<int>& r, bool replace) override
    {
        const auto box = deviceBox(r.toFloat(), {});
        renderer.fillRect(r, replace);
        painted(Painted::Kind::mark, box);
    }
    void fillRect(const juce::Rectangle<float>& r) override
    {
        const auto box = deviceBox(r, {});
        renderer.fillRect(r);
        painted(Painted::Kind::mark, box);
    }
    void fillRectList(const juce::RectangleList<float>& list) override
    {
        const auto box = deviceBox(list.getBounds(), {});
        renderer.fillRectList(list);
        painted(Painted::Kind::mark, box);
    }
    void fillPath(const juce::Path& path, const juce::AffineTransform& t) override
    {
        const auto box = deviceBox(path.getBoundsTransformed(t), {});
        renderer.fillPath(path, t);
        painted(Painted::Kind::mark, box);
    }
    void drawImage(const juce::Image& picture, const juce::AffineTransform& t) override
    {
        const auto box = deviceBox(picture.getBounds().toFloat(), t);
        renderer.drawImage(picture, t);
        if (isFixedPicture(picture))
            painted(Painted::Kind::picture, box);
        else
            paintedPicture(picture, t.followedBy(state.transform), box);
    }
    void drawLine(const juce::Line<float>& line) override
    {
        const auto box = deviceBox(juce::Rectangle<float>(line.getStart(), line.getEnd()).expanded(1.0f), {});
        renderer.drawLine(line);
        painted(Painted::Kind::mark, box);
    }
    void setFont(const juce::Font& f) override
    {
        state.font = f;
        renderer.setFont(f);
    }
    const juce::Font& getFont() override { return renderer.getFont(); }
    void drawGlyph(int glyph, const juce::AffineTransform& t) override
    {
        const juce::Font& font = state.font;
        juce::Path outline;
        if (auto* typeface = font.getTypefacePtr().get())
            typeface->getOutlineForGlyph(glyph, outline);
        const auto toImage = juce::AffineTransform::scale(font.getHeight() * font.getHorizontalScale(), font.getHeight())
                                 .followedBy(t)
                                 .followedBy(state.transform);
        const juce::Point<float> origin = juce::Point<float>(0.0f, 0.0f).transformedBy(t.followedBy(state.transform));
        const float heightOnImage = font.getHeight() * std::hypot(state.transform.mat01, state.transform.mat11);
        const auto ink = outline.getBoundsTransformed(toImage);
        const auto box = outline.isEmpty() ? juce::Rectangle<int>() : deviceBox(ink, {}, true);
        // Its ink against the area it may paint in (half a pixel of anti-aliasing aside).
        const auto clip = renderer.getClipBounds().toFloat().transformedBy(state.transform).getIntersection(image.getBounds().toFloat());
        const bool cut = !outline.isEmpty() && !box.isEmpty() && !clip.expanded(0.5f).contains(ink);

        const bool continues = run != nullptr && layers == 0 && run->font == font && run->fill == state.fill
                               && run->opacity == state.opacity && std::abs(origin.y - run->baseline) < 0.5f
                               && origin.x >= run->lastX && origin.x <= run->lastRight + heightOnImage;
        if (!continues)
        {
            flushText();
            run = std::make_unique<Run>(Run { font, state.fill, state.opacity, origin.y, origin.x, origin.x, {}, {}, heightOnImage });
        }
        renderer.drawGlyph(glyph, t);
        run->box = run->box.isEmpty() ? box : (box.isEmpty() ? run->box : run->box.getUnion(box));
        run->text << characterOf(font, glyph);
        run->clippedGlyphs += cut ? 1 : 0;
        run->lastX = origin.x;
        run->lastRight = box.isEmpty() ? origin.x : static_cast<float>(box.getRight());
    }

private:
    struct State
    {
        juce::AffineTransform transform;
        juce::FillType fill;
        float opacity = 1.0f;
        juce::Font font;
    };
    struct Run
    {
        juce::Font font;
        juce::FillType fill;
        float opacity;
        float baseline, lastX, lastRight;
        juce::Rectangle<int> box;
        juce::String text;
        float heightOnImage;
        int clippedGlyphs = 0;
    };

    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }

    /** The image's row `y` from column `x` on, as native ARGB words (what a PixelARGB holds). */
    static const juce::uint32* row(const juce::Image::BitmapData& data, int x, int y)
    {
        static_assert(sizeof(juce::PixelARGB) == sizeof(juce::uint32));
        return reinterpret_cast<const juce::uint32*>(data.getPixelPointer(x, y));
    }

    /** The box on the image of `area` (in the context's coordinates, after `extra`), with two
        pixels' margin for anti-aliasing, within the clip and the image; empty where nothing of
        the area itself can show. */
    juce::Rectangle<int> deviceBox(juce::Rectangle<float> area, const juce::AffineTransform& extra, bool alreadyOnImage = false) const
    {
        const auto onImage = alreadyOnImage ? area : area.transformedBy(extra.followedBy(state.transform));
        const auto clip = renderer.getClipBounds().toFloat().transformedBy(state.transform).getSmallestIntegerContainer();
        const auto shown = onImage.getSmallestIntegerContainer().getIntersection(clip).getIntersection(image.getBounds());
        if (shown.isEmpty())
            return {};   // nothing of it can show
        return onImage.getSmallestIntegerContainer().expanded(2).getIntersection(clip.expanded(1)).getIntersection(image.getBounds());
    }

    void copyIntoShadow(juce::Rectangle<int> area, bool disown)
    {
        if (disown)
            forEachChanged(area, [this](int, int, std::size_t i, juce::uint32) { owner[i] = -1; });
        const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            std::memcpy(&shadow[index(area.getX(), y)], row(data, area.getX(), y),
                        static_cast<std::size_t>(area.getWidth()) * sizeof(juce::uint32));
    }

    /** Calls `changed(x, y, index, now)` for each pixel of `box` the last call changed (it
        differs from the shadow), row by row; a row left as it was is passed over whole. */
    template <typename Changed>
    void forEachChanged(juce::Rectangle<int> box, Changed&& changed)
    {
        if (box.isEmpty())
            return;
        const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
        const int x0 = box.getX(), w = box.getWidth();
        for (int y = box.getY(); y < box.getBottom(); ++y)
        {
            const juce::uint32* now = row(data, x0, y);
            const std::size_t first = index(x0, y);
            const juce::uint32* was = shadow.data() + first;
            if (std::memcmp(now, was, static_cast<std::size_t>(w) * sizeof(juce::uint32)) == 0)
                continue;
            for (int k = 0; k < w; ++k)
                if (now[k] != was[k])
                    changed(x0 + k, y, first + static_cast<std::size_t>(k), now[k]);
        }
    }

    /** Takes note of what the call just forwarded changed within `box`. */
    void painted(Painted::Kind kind, juce::Rectangle<int> box, const Run* text = nullptr)
    {
        if (text == nullptr)
            flushText();
        if (box.isEmpty())
            return;
        if (layers > 0)
            return;   // reaches the image with the layer's end
        Painted element;
        element.kind = text != nullptr ? Painted::Kind::text : kind;
        element.order = static_cast<int>(elements.size());
        element.box = box;
        const juce::FillType& fill = text != nullptr ? text->fill : state.fill;
        const float opacity = text != nullptr ? text->opacity : state.opacity;
        element.flat = fill.isColour();
        element.colour = fill.colour.withMultipliedAlpha(opacity);
        if (text != nullptr)
        {
            element.fontHeight = text->heightOnImage;
            element.text = text->text;
            element.squeezed = text->font.getHorizontalScale() < 0.99f;
            element.clippedGlyphs = text->clippedGlyphs;
        }
        // Grounds, tints and pictures are not read: only what lies on them needs their pixels.
        const bool keep = element.kind == Painted::Kind::text
                          || (element.kind == Painted::Kind::mark
                              && !(element.flat && (isPaletteGround(element.colour) || element.colour.getFloatAlpha() < 0.25f)));
        const juce::Rectangle<int> middle = box.reduced(box.getWidth() / 4, box.getHeight() / 4);
        bool hollow = !middle.isEmpty();
        const int left = middle.getX() - box.getX(), right = middle.getRight() - box.getX();
        const bool isText = element.kind == Painted::Kind::text;
        const int order = element.order;
        int changed = 0;
        std::map<int, int> textOn;   // a text's pixels on each element painted before it
        // As forEachChanged, written out: a window's fill changes millions of pixels, and this
        // runs for each of them.
        const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
        const int x0 = box.getX(), w = box.getWidth();
        for (int y = box.getY(); y < box.getBottom(); ++y)
        {
            const juce::uint32* now = row(data, x0, y);
            const std::size_t first = index(x0, y);
            juce::uint32* was = shadow.data() + first;
            int* who = owner.data() + first;
            if (std::memcmp(now, was, static_cast<std::size_t>(w) * sizeof(juce::uint32)) == 0)
                continue;
            const bool middleRow = y >= middle.getY() && y < middle.getBottom();
            for (int k = 0; k < w; ++k)
            {
                if (now[k] == was[k])
                    continue;
                ++changed;
                if (isText && who[k] >= 0)
                    ++textOn[who[k]];
                if (middleRow && k >= left && k < right)
                    hollow = false;
                if (keep)
                    element.pixels.push_back({ x0 + k, y, was[k], now[k] });
                was[k] = now[k];
                who[k] = order;
            }
        }
        element.changed = changed;
        element.hollow = hollow;
        // What a text lies on (a quarter of its pixels or more; not what its edge only grazes).
        for (const auto& [beneath, count] : textOn)
            if (count * 4 >= element.changed)
                elements[static_cast<std::size_t>(beneath)].textOnIt = true;
        if (element.changed == 0 && keep)   // what it would be read on: the most common colour there
        {
            std::map<juce::uint32, int> under;
            for (int y = box.getY(); y < box.getBottom(); ++y)
            {
                const juce::uint32* line = &shadow[index(box.getX(), y)];
                for (int x = 0, same = 1; x < box.getWidth(); x += same, same = 1)   // a run of one colour at a time
                {
                    while (x + same < box.getWidth() && line[x + same] == line[x])
                        ++same;
                    under[line[x]] += same;
                }
            }
            element.groundUnder = juce::Colour(std::max_element(under.begin(), under.end(), [](const auto& a, const auto& b) {
                                                   return a.second < b.second;
                                               })->first);
        }
        elements.push_back(std::move(element));
    }

    /** A view's own picture, just drawn over `box`: the pixels it changed, told apart by the
        shade of its ground each shows (towards which colour), each shade one mark read against
        the ground. */
    void paintedPicture(const juce::Image& picture, const juce::AffineTransform& toImage, juce::Rectangle<int> box)
    {
        flushText();
        if (box.isEmpty() || layers > 0 || !picture.isValid())
            return;
        const juce::Image::BitmapData source(picture, juce::Image::BitmapData::readOnly);
        std::map<juce::uint32, int> counts;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                ++counts[source.getPixelColour(x, y).getARGB()];
        const juce::Colour ground(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                      return a.second < b.second;
                                  })->first);
        const auto fromImage = toImage.inverted();
        // Each changed pixel with the colour of the picture under it, strongest first.
        struct Seen
        {
            ChangedPixel pixel;
            juce::Colour shown;
            float d[3];
            float strength;
        };
        std::vector<Seen> seen;
        forEachChanged(box, [&](int x, int y, std::size_t i, juce::uint32 now) {
            const auto at = juce::Point<float>(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f).transformedBy(fromImage);
            const int sx = juce::jlimit(0, picture.getWidth() - 1, static_cast<int>(std::floor(at.x)));
            const int sy = juce::jlimit(0, picture.getHeight() - 1, static_cast<int>(std::floor(at.y)));
            const juce::Colour shown = source.getPixelColour(sx, sy);
            Seen s { { x, y, juce::Colour(shadow[i]).overlaidWith(ground).getARGB(), now },   // read on the picture's ground
                     shown,
                     { static_cast<float>(shown.getRed() - ground.getRed()), static_cast<float>(shown.getGreen() - ground.getGreen()),
                       static_cast<float>(shown.getBlue() - ground.getBlue()) },
                     0.0f };
            s.strength = std::sqrt(s.d[0] * s.d[0] + s.d[1] * s.d[1] + s.d[2] * s.d[2]);
            seen.push_back(s);
        });
        std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.strength > b.strength; });

        // The ground (what lies within kPictureFaintest of it) first, then one shade per
        // direction away from the ground, as the strongest pixel of each sets it: a pixel
        // joins the shade whose direction is within about 14 degrees of its own.
        std::vector<Painted> shades(1);
        std::vector<std::array<float, 3>> directions(1, std::array<float, 3> { 0.0f, 0.0f, 0.0f });
        for (const Seen& s : seen)
        {
            std::size_t joined = 0;
            if (wcagContrast(s.shown, ground) >= kPictureFaintest)
            {
                const std::array<float, 3> direction { s.d[0] / s.strength, s.d[1] / s.strength, s.d[2] / s.strength };
                for (joined = 1; joined < shades.size(); ++joined)
                    if (direction[0] * directions[joined][0] + direction[1] * directions[joined][1] + direction[2] * directions[joined][2] >= 0.97f)
                        break;
                if (joined == shades.size())
                {
                    shades.emplace_back();
                    shades.back().colour = s.shown;   // its strongest
                    directions.push_back(direction);
                }
            }
            Painted& shade = shades[joined];
            shade.pixels.push_back(s.pixel);
            const juce::Rectangle<int> one(s.pixel.x, s.pixel.y, 1, 1);
            shade.box = shade.changed == 0 ? one : shade.box.getUnion(one);
            ++shade.changed;
        }
        shades.front().colour = ground;
        for (std::size_t k = 0; k < shades.size(); ++k)
        {
            Painted& shade = shades[k];
            if (shade.changed == 0)
                continue;
            shade.kind = Painted::Kind::mark;
            shade.order = static_cast<int>(elements.size());
            shade.flat = false;
            shade.inPicture = true;
            shade.pictureGround = k == 0 || shade.changed < kPictureEdgePixels;
            for (const auto& p : shade.pixels)
            {
                shadow[index(p.x, p.y)] = p.after;
                owner[index(p.x, p.y)] = shade.order;
            }
            elements.push_back(std::move(shade));
        }
    }

    void flushText()
    {
        if (run == nullptr)
            return;
        const std::unique_ptr<Run> done = std::move(run);
        painted(Painted::Kind::text, done->box, done.get());
    }

    /** The character of a glyph (for the report), from the typeface's own map of the
        printable characters (made once per typeface on the thread); '?' for any other. */
    static juce::String characterOf(const juce::Font& font, int glyph)
    {
        thread_local std::map<juce::String, std::map<int, juce::juce_wchar>> characters;
        const juce::String key = font.getTypefaceName() + "/" + font.getTypefaceStyle();
        auto& map = characters[key];
        if (map.empty())
            if (auto* typeface = font.getTypefacePtr().get())
            {
                juce::String all;
                for (juce::juce_wchar c = 33; c < 0x250; ++c)
                    if (c < 127 || c > 160)
                        all << juce::String::charToString(c);
                for (const juce::juce_wchar c : { 0x2013, 0x2014, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2026, 0x2190,
                                                  0x2191, 0x2192, 0x2193, 0x2212, 0x2713, 0x25b2, 0x25bc, 0x25cf })
                    all << juce::String::charToString(c);
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                typeface->getGlyphPositions(all, glyphs, offsets);
                int i = 0;
                for (auto t = all.getCharPointer(); !t.isEmpty() && i < glyphs.size(); ++t, ++i)
                    map.emplace(glyphs[i], *t);
            }
        const auto found = map.find(glyph);
        return found != map.end() ? juce::String::charToString(found->second) : juce::String("?");
    }

    juce::Image image;
    juce::LowLevelGraphicsSoftwareRenderer renderer;
    const int width, height;
    PixelBooks books;
    std::vector<juce::uint32>& shadow = books.shadow;   // the image as the last element left it
    std::vector<int>& owner = books.owner;              // the element that last changed each pixel
    State state;
    std::vector<State> saved;
    std::unique_ptr<Run> run;
    int layers = 0, layersSeen = 0;
    std::vector<Painted> elements;
};

/** The deepest visible component of `root` at the middle of `box` (whether or not it takes
    clicks). */
inline juce::Component& componentAt(juce::Component& root, juce::Rectangle<int> box)
{
    juce::Component* c = &root;
    juce::Point<int> at = box.getCentre();
    for (bool deeper = true; deeper;)
    {
        deeper = false;
        for (int i = c->getNumChildComponents(); --i >= 0;)
        {
            juce::Component* child = c->getChildComponent(i);
            if (child->isVisible() && child->getBounds().contains(at))
            {
                at -= child->getPosition();
                c = child;
                deeper = true;
                break;
            }
        }
    }
    return *c;
}

/** Calls `visit` with every component inside `root` that shows when `root` is painted (it and
    every parent below `root` visible). */
template <typename Visit>
void forEachShown(juce::Component& root, Visit&& visit)
{
    for (int i = 0; i < root.getNumChildComponents(); ++i)
        if (juce::Component& child = *root.getChildComponent(i); child.isVisible())
        {
            visit(child);
            forEachShown(child, visit);
        }
}

/** Calls `visit` with every component inside `root`, shown or not. */
template <typename Visit>
void forEachPart(juce::Component& root, Visit&& visit)
{
    for (int i = 0; i < root.getNumChildComponents(); ++i)
    {
        visit(*root.getChildComponent(i));
        forEachPart(*root.getChildComponent(i), visit);
    }
}

/** A component's type, and its caption or name where it has one. */
inline juce::String nameOf(juce::Component& component)
{
    juce::Component* c = &component;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> type(abi::__cxa_demangle(typeid(*c).name(), nullptr, nullptr, &status), std::free);
    juce::String name = status == 0 && type != nullptr ? juce::String(type.get()) : juce::String(typeid(*c).name());
    if (auto* button = dynamic_cast<juce::Button*>(c))
        name << " \"" << button->getButtonText() << "\"";
    else if (c->getName().isNotEmpty())
        name << " \"" << c->getName() << "\"";
    return name;
}

/** What painted `box` of `root`: componentAt's type, and its caption or name where it has one. */
inline juce::String painterAt(juce::Component& root, juce::Rectangle<int> box)
{
    return nameOf(componentAt(root, box));
}

/** One element as read in the finished rendering. */
struct Reading
{
    enum class Rule
    {
        read,      // judged
        picture,
        ground,
        frame,
        tint,
        hidden
    };
    Rule rule = Rule::read;
    bool text = false;
    bool picture = false;        // a mark of a view's own picture
    juce::String what;           // the painter, the kind and the text, for the report
    juce::Rectangle<int> box;
    double colourContrast = 0.0; // the colour as painted over what lay beneath (0 for a gradient)
    double bodyContrast = 1.0;   // the body of what shows against what lay beneath it
    double bar = NemroCol::kReadableContrast;   // what both must reach
    juce::Colour colour, body, beneath;
    int bodyPixels = 0;
    // A text not shown whole (see the top of this file).
    bool squeezed = false;
    int clippedGlyphs = 0;
    bool shortened = false;

    bool whole() const { return rule != Rule::read || (!squeezed && clippedGlyphs == 0 && !shortened); }

    bool readable() const
    {
        return rule != Rule::read
               || ((colourContrast >= bar || colourContrast == 0.0) && bodyContrast >= bar);
    }
};

/** A reading as a line of a report. */
inline juce::String describe(const Reading& r)
{
    juce::String line = r.what + " at " + r.box.toString() + ": body " + juce::String(r.bodyContrast, 2) + " ("
                        + r.body.toDisplayString(false) + " on " + r.beneath.toDisplayString(false) + ")";
    line << ", colour " << r.colour.toDisplayString(true);
    if (r.colourContrast > 0.0)
        line << " " << juce::String(r.colourContrast, 2);
    line << ", bar " << juce::String(r.bar, 2);
    if (r.picture)
        line << ", in the view's own picture";
    if (r.squeezed)
        line << ", squeezed";
    if (r.clippedGlyphs > 0)
        line << ", " << r.clippedGlyphs << " glyphs clipped";
    if (r.shortened)
        line << ", shortened";
    return line;
}

inline const char* ruleName(Reading::Rule rule)
{
    switch (rule)
    {
        case Reading::Rule::read: return "read";
        case Reading::Rule::picture: return "picture";
        case Reading::Rule::ground: return "ground";
        case Reading::Rule::frame: return "frame";
        case Reading::Rule::tint: return "tint";
        case Reading::Rule::hidden: return "hidden";
    }
    return "";
}

/** Judges one recorded element (see the top of this file). */
inline Reading readPainted(const Painted& element, juce::Component& root)
{
    Reading reading;
    reading.box = element.box;
    reading.colour = element.colour;
    const bool isText = element.kind == Painted::Kind::text;
    reading.text = isText;
    reading.what = painterAt(root, element.box) + (isText ? " text \"" + element.text + "\"" : juce::String(" mark"));
    if (isText)
    {
        juce::Component& painter = componentAt(root, element.box);
        const bool scrolled = painter.findParentComponentOfClass<juce::Viewport>() != nullptr;
        reading.squeezed = element.squeezed;
        reading.clippedGlyphs = scrolled ? 0 : element.clippedGlyphs;
        // A caption drawn in one run is the whole caption (the recorder's text has no spaces).
        juce::String caption;
        if (auto* button = dynamic_cast<juce::Button*>(&painter))
            caption = button->getButtonText();
        else if (auto* label = dynamic_cast<juce::Label*>(&painter))
            caption = label->getText();
        else if (auto* editor = dynamic_cast<juce::TextEditor*>(&painter) != nullptr ? dynamic_cast<juce::TextEditor*>(&painter)
                                                                                   : painter.findParentComponentOfClass<juce::TextEditor>();
                 editor != nullptr && editor->isEmpty())
            caption = editor->getTextToShowWhenEmpty();   // its hint
        caption = caption.removeCharacters(" \t\n");
        reading.shortened = caption.isNotEmpty() && caption != element.text
                            && caption.startsWith(element.text.trimCharactersAtEnd("."));
    }
    reading.picture = element.inPicture;
    if (element.kind == Painted::Kind::picture || element.pictureGround)
        reading.rule = Reading::Rule::picture;
    else if (!isText && (element.textOnIt || (element.flat && isPaletteGround(element.colour))))
        reading.rule = Reading::Rule::ground;
    else if (!isText && element.flat && element.colour.getFloatAlpha() < 0.25f)
        reading.rule = Reading::Rule::tint;
    else if (element.changed > 0 && element.pixels.size() * 10 < static_cast<std::size_t>(element.changed))
        reading.rule = Reading::Rule::hidden;
    if (reading.rule != Reading::Rule::read)
        return reading;

    // Its body: the strongest tenth of its pixels still showing, each against what lay beneath
    // it, and what lay beneath the body (all of its box, where it changed nothing). Its colour
    // is judged on that same ground.
    std::vector<std::pair<double, std::pair<juce::Colour, juce::Colour>>> changes;
    for (const auto& p : element.pixels)
    {
        const juce::Colour before = juce::Colour(p.before).withAlpha(1.0f), after = juce::Colour(p.after).withAlpha(1.0f);
        changes.push_back({ wcagContrast(after, before), { after, before } });
    }
    reading.beneath = element.groundUnder.withAlpha(1.0f);
    reading.bar = isText ? NemroCol::textContrast(element.fontHeight) : NemroCol::kReadableContrast;
    if (!changes.empty())
    {
        std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::size_t bodySize = std::max<std::size_t>(1, changes.size() / 10);
        const auto& median = changes[changes.size() - 1 - bodySize / 2];
        reading.bodyContrast = median.first;
        reading.body = median.second.first;
        reading.beneath = median.second.second;
        reading.bodyPixels = static_cast<int>(bodySize);
    }
    if (element.flat)
        reading.colourContrast = wcagContrast(reading.beneath.overlaidWith(element.colour), reading.beneath);
    return reading;
}

/** Paints `root` whole through a recorder and reads every element; `rendering` receives the
    finished image, `unowned` the count of changed pixels no element owns. */
inline std::vector<Reading> readPainting(juce::Component& root, juce::Image* rendering = nullptr, long* unowned = nullptr,
                                         int* unreadLayers = nullptr)
{
    thread_local juce::Image spare;   // the last painting's, when no one holds it any more
    nemro::test::clearedImage(spare, juce::Image::ARGB, root.getWidth(), root.getHeight());
    juce::Image image = spare;
    std::vector<Painted> elements;
    {
        PaintRecorder recorder(image);
        {
            juce::Graphics g(recorder);
            root.paintEntireComponent(g, true);
        }
        elements = recorder.finish(unowned);
        if (unreadLayers != nullptr)
            *unreadLayers = recorder.unreadLayers();
    }
    std::vector<Reading> readings;
    readings.reserve(elements.size());
    for (const auto& element : elements)
    {
        readings.push_back(readPainted(element, root));
        // An outline drawn around what was painted before it (a card's or a button's edge): a
        // mark that leaves the middle of its box alone, whose box is that fill's box, give or
        // take the margins.
        Reading& r = readings.back();
        const auto sameBox = [&r](const Reading& g) {
            return !g.text && g.rule != Reading::Rule::picture && std::abs(g.box.getX() - r.box.getX()) <= 3
                   && std::abs(g.box.getY() - r.box.getY()) <= 3 && std::abs(g.box.getRight() - r.box.getRight()) <= 3
                   && std::abs(g.box.getBottom() - r.box.getBottom()) <= 3;
        };
        if (r.rule == Reading::Rule::read && !r.text && element.hollow && std::any_of(readings.begin(), readings.end() - 1, sameBox))
            r.rule = Reading::Rule::frame;
    }
    if (rendering != nullptr)
        *rendering = image;
    return readings;
}

} // namespace nemro::editor_test

// Draws NEMRO's word mark into the two logo images the editor embeds:
//   nemro_logo.png        light letters, for the dark colour schemes
//   nemro_logo_black.png  dark letters, for the Light scheme
// The letters are built from straight strokes and one ring, with no font, so the images are
// the same on every machine; the "O" carries the brand red in both.
//
// Run: nemro_make_logo <output folder>   (the build runs it and embeds what it writes)

#include <juce_graphics/juce_graphics.h>

#include <cstdio>

namespace
{
constexpr int kWidth = 600;
constexpr int kHeight = 180;
constexpr float kTop = 35.0f;      // cap line
constexpr float kBase = 145.0f;    // baseline
constexpr float kStroke = 22.0f;   // every stroke's width
constexpr float kGap = 22.0f;      // between letters

// Each piece is filled on its own, so overlapping pieces never cancel out.

// A vertical stem whose left edge is at x, from the cap line to the baseline.
void stem(juce::Graphics& g, float x)
{
    g.fillRect(juce::Rectangle<float>(x, kTop, kStroke, kBase - kTop));
}

void bar(juce::Graphics& g, float x, float y, float w)
{
    g.fillRect(juce::Rectangle<float>(x, y, w, kStroke));
}

// The letters N, E, M and R from x on; returns where the O starts.
float letters(juce::Graphics& g, float x)
{
    const float h = kStroke * 0.5f;

    // N: two stems joined by a diagonal from the top left to the bottom right.
    const float nW = 92.0f;
    stem(g, x);
    stem(g, x + nW - kStroke);
    {
        juce::Path diagonal;
        diagonal.startNewSubPath(x, kTop);
        diagonal.lineTo(x + kStroke * 1.15f, kTop);
        diagonal.lineTo(x + nW, kBase);
        diagonal.lineTo(x + nW - kStroke * 1.15f, kBase);
        diagonal.closeSubPath();
        g.fillPath(diagonal);
    }
    x += nW + kGap;

    // E: a stem and three arms, the middle one shorter.
    const float eW = 72.0f;
    stem(g, x);
    bar(g, x, kTop, eW);
    bar(g, x, (kTop + kBase) * 0.5f - h, eW - 12.0f);
    bar(g, x, kBase - kStroke, eW);
    x += eW + kGap;

    // M: two stems and a V that meets at two thirds of the height.
    const float mW = 108.0f;
    stem(g, x);
    stem(g, x + mW - kStroke);
    {
        const float mid = x + mW * 0.5f;
        const float low = kTop + (kBase - kTop) * 0.68f;
        juce::Path v;
        v.startNewSubPath(x, kTop);
        v.lineTo(x + kStroke * 1.1f, kTop);
        v.lineTo(mid, low - kStroke * 1.25f);
        v.lineTo(x + mW - kStroke * 1.1f, kTop);
        v.lineTo(x + mW, kTop);
        v.lineTo(mid, low + kStroke * 0.2f);
        v.closeSubPath();
        g.fillPath(v);
    }
    x += mW + kGap;

    // R: a stem, a bowl of the upper half and a leg to the bottom right.
    const float rW = 84.0f;
    stem(g, x);
    {
        const float bowlBottom = (kTop + kBase) * 0.5f + h;
        const float bowlH = bowlBottom - kTop;
        const float r = bowlH * 0.5f;
        juce::Path bowl;
        bowl.startNewSubPath(x, kTop);
        bowl.lineTo(x + rW - r, kTop);
        bowl.addCentredArc(x + rW - r, kTop + r, r, r, 0.0f, 0.0f, juce::MathConstants<float>::pi, false);
        bowl.lineTo(x, bowlBottom);
        bowl.lineTo(x, bowlBottom - kStroke);
        const float ri = r - kStroke;
        bowl.lineTo(x + rW - r, bowlBottom - kStroke);
        bowl.addCentredArc(x + rW - r, kTop + r, ri, ri, 0.0f, juce::MathConstants<float>::pi, 0.0f, false);
        bowl.lineTo(x, kTop + kStroke);
        bowl.closeSubPath();
        g.fillPath(bowl);
        juce::Path leg;   // its top edge hides in the bowl's lower bar
        leg.startNewSubPath(x + rW * 0.36f, bowlBottom - kStroke);
        leg.lineTo(x + rW * 0.36f + kStroke * 1.25f, bowlBottom - kStroke);
        leg.lineTo(x + rW, kBase);
        leg.lineTo(x + rW - kStroke * 1.25f, kBase);
        leg.closeSubPath();
        g.fillPath(leg);
    }
    x += rW + kGap;
    return x;
}

juce::Image wordMark(juce::Colour letterColour, juce::Colour ringColour)
{
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    juce::Graphics g(image);

    const float oW = 110.0f;
    const float total = 92.0f + 72.0f + 108.0f + 84.0f + oW + 4.0f * kGap;
    const float left = (static_cast<float>(kWidth) - total) * 0.5f;

    g.setColour(letterColour);
    const float oX = letters(g, left);

    // O: a ring of the same stroke width.
    juce::Path ring;
    ring.addEllipse(oX, kTop, oW, kBase - kTop);
    ring.addEllipse(oX + kStroke, kTop + kStroke, oW - 2.0f * kStroke, kBase - kTop - 2.0f * kStroke);
    ring.setUsingNonZeroWinding(false);
    g.setColour(ringColour);
    g.fillPath(ring);
    return image;
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out) && (out.flush(), true);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: nemro_make_logo <output folder>\n");
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    if (!folder.createDirectory())
    {
        std::fprintf(stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }
    const juce::Colour red(0xffc01e36);
    if (!writePng(wordMark(juce::Colour(0xffeef0f6), red), folder.getChildFile("nemro_logo.png"))
        || !writePng(wordMark(juce::Colour(0xff14161f), red), folder.getChildFile("nemro_logo_black.png")))
    {
        std::fprintf(stderr, "cannot write the logo images into %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}

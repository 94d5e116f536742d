#pragma once

// The main plug-in's one colour palette (process-wide, read by every painter at
// paint time), its four colour schemes, the chat text scale and the options of the
// per-user preferences file. Static members only; message thread.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>

/** The colour schemes the user can choose, stored as an int ("colour_scheme"). */
enum class NemroColourScheme : int
{
    Dark = 0,
    HighContrast = 1,
    Light = 2,
    ColorBlind = 3
};

class NemroCol
{
public:
    NemroCol() = delete;

    // Palette (the Dark scheme until a scheme is applied).
    static inline juce::Colour bg { 0xff0b0c10 };
    static inline juce::Colour bgPanel { 0xff10121a };
    static inline juce::Colour bgCard { 0xff14161f };
    static inline juce::Colour bgChat { 0xff0d0f18 };
    static inline juce::Colour textHi { 0xffdde0ec };
    static inline juce::Colour textMid { 0xff6a728a };
    static inline juce::Colour textLow { 0xff252a3a };
    static inline juce::Colour accent { 0xffc01e36 };
    static inline juce::Colour accentHi { 0xffd92a3f };
    static inline juce::Colour accentLo { 0xff4a0f18 };
    static inline juce::Colour green { 0xff3fb058 };
    static inline juce::Colour eqLine { 0xff388bfd };
    static inline juce::Colour eqFill { 0x22388bfd };
    static inline juce::Colour mtrGreen { 0xff3fb058 };
    static inline juce::Colour mtrYellow { 0xffe8c84a };
    static inline juce::Colour mtrRed { 0xffc01e36 };
    static inline juce::Colour border { 0xff1e2130 };

    static inline const juce::Colour channelColors[16] = {
        juce::Colour(0xff4a8fe7), juce::Colour(0xff3fb058), juce::Colour(0xffe87c3a), juce::Colour(0xff9b5fe0),
        juce::Colour(0xff3ab8c5), juce::Colour(0xffe05fa0), juce::Colour(0xffd4c44f), juce::Colour(0xffc04040),
        juce::Colour(0xff5bc8af), juce::Colour(0xffb07040), juce::Colour(0xff7090d0), juce::Colour(0xffd0609a),
        juce::Colour(0xff88b840), juce::Colour(0xff50a8e0), juce::Colour(0xffe0a040), juce::Colour(0xff9060c0)
    };

    /** A colour fixed for a meaning (a verdict, a warning mark, a reference's hue) as the
        current scheme shows it: unchanged where it can be read against the window's
        background (at least kReadableContrast), else the palette's colour of its family
        (green, the meters' yellow, the accents). In the colour-blind scheme, whose palette
        keeps red and green apart, always the palette's: greens take its orange, oranges and
        yellows its lavender, reds its blues. Greys and other hues stay; so does the alpha. */
    static juce::Colour meaning(juce::Colour fixed);
    /** WCAG contrast ratio of two opaque colours (1 to 21). */
    static double contrastRatio(juce::Colour a, juce::Colour b);
    /** What every text, value, label and mark must reach against what is behind it, as drawn. */
    static constexpr double kReadableContrast = 3.0;

    /** The colour a text, value, label or mark is painted in where the design names `wanted` for
        it, on `background` (opaque): `wanted` itself (alpha and all) where, blended over the
        background, it reaches `bar`; else the colour of the palette as it is now that is
        nearest to it and reaches the bar, opaque: one of its own hue first (for a coloured
        `wanted`), then the greys of the text and the backgrounds. Where none does, the
        candidate that comes closest. Worked out once per palette (each thread keeps the answers
        until a palette colour changes), so painters may ask on every paint. */
    static juce::Colour readableOn(juce::Colour wanted, juce::Colour background, double bar = kReadableContrast);
    /** What a text of this font height must reach as the screen shows it, its glyphs' body
        against the background: 3.2 from 13 pixels up, and 0.35 more per pixel below 13, as the
        strokes get thinner than the pixel grid (what this system's type needs to be read). */
    static double textContrast(float fontHeight)
    {
        return 3.2 + 0.35 * std::max(0.0, 13.0 - static_cast<double>(fontHeight));
    }
    /** readableOn for a text of this font height: in a colour whose glyphs' body reaches
        textContrast's bar on the screen (textColourContrast). */
    static juce::Colour readableText(juce::Colour wanted, juce::Colour background, float fontHeight)
    {
        return readableOn(wanted, background, textColourContrast(wanted, background, fontHeight));
    }
    /** The contrast a text's colour needs on `background` for its glyphs' body to reach
        textContrast(fontHeight): where small type's strokes are thinner than a pixel, the pixels
        they cover most show only part of the colour, blended with the background (this system's
        type: about 0.075 of the font height, between a half and nine tenths). Worked out for a
        grey as light as the background, towards `wanted`'s side of it; at least textContrast.
        Worked out once per question (each thread keeps the answers), so painters may ask on
        every paint. */
    static double textColourContrast(juce::Colour wanted, juce::Colour background, float fontHeight);
    /** A mark that pulses (fades to `alpha`): readableOn's colour for `wanted`, at `alpha` or
        at the least alpha at which it still reaches the bar on `background`, whichever is more. */
    static juce::Colour readableFaded(juce::Colour wanted, juce::Colour background, float alpha,
                                      double bar = kReadableContrast);

    static inline float fontScale = 1.0f;   // 1.0, 1.25 or 1.5
    static inline int currentScheme = 0;    // NemroColourScheme last applied

    /** The options of the one per-user preferences file "NEMRO.settings"
        (XML): in "Application Support" of the user's Library on macOS, in
        ~/.config/NEMRO on Linux. Pure; touches no file. Build a short-lived
        juce::PropertiesFile from it per use (NemroPrefs does that and saves
        with owner-only permissions). */
    static juce::PropertiesFile::Options getPrefsOptions();

    /** Rewrites the seventeen palette colours (every colour above but channelColors) for
        scheme 0..3; any other value leaves the palette as it is. Does not touch
        currentScheme: NemroLookAndFeel::applyScheme does that and more. */
    static void writePalette(int scheme);

    /** The stored chat text scale ("font_scale", 1.0 when absent), settled by
        settleFontScale. The caller assigns it to fontScale. */
    static float loadFontScale();

    /** A stored scale within 0.01 of 1.0, 1.25 or 1.5 reads as that scale; anything else
        (a hand-edited 0 or 100, not a number) reads as 1.0, so no layout breaks. */
    static float settleFontScale(double stored);

    /** The stored colour scheme ("colour_scheme", 0 when absent), clamped to 0..3. */
    static int loadColourScheme();
};

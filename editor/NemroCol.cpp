#include "editor/NemroCol.h"

#include "processor/Preferences.h"

#include <cmath>
#include <cstdint>

namespace
{
// One row per scheme, in the order of the palette members (bg ... border).
constexpr std::uint32_t kSchemes[4][17] = {
    // Dark
    { 0xff0b0c10, 0xff10121a, 0xff14161f, 0xff0d0f18, 0xffdde0ec, 0xff6a728a, 0xff252a3a, 0xffc01e36, 0xffd92a3f,
      0xff4a0f18, 0xff3fb058, 0xff388bfd, 0x22388bfd, 0xff3fb058, 0xffe8c84a, 0xffc01e36, 0xff1e2130 },
    // High Contrast
    { 0xff000000, 0xff0a0a0a, 0xff141414, 0xff000000, 0xffffffff, 0xffcccccc, 0xff888888, 0xffff2040, 0xffff4060,
      0xff660010, 0xff00ee55, 0xff44aaff, 0x3344aaff, 0xff00ee55, 0xffffdd00, 0xffff2040, 0xff555555 },
    // Light
    { 0xffffffff, 0xfff0f0f0, 0xffe4e4e4, 0xfff8f8f8, 0xff000000, 0xff333333, 0xff888888, 0xffbb0020, 0xffdd0030,
      0xffffcccc, 0xff006620, 0xff0055bb, 0x220055bb, 0xff006620, 0xff885500, 0xffbb0020, 0xffaaaaaa },
    // Color-blind: Dark with a blue accent family and orange for green
    { 0xff0b0c10, 0xff10121a, 0xff14161f, 0xff0d0f18, 0xffdde0ec, 0xff6a728a, 0xff252a3a, 0xff1e60c0, 0xff2a6fd9,
      0xff0f254a, 0xffe87c3a, 0xff388bfd, 0x22388bfd, 0xffe87c3a, 0xff8888ff, 0xff1e60c0, 0xff1e2130 },
};
} // namespace

void NemroCol::writePalette(int scheme)
{
    if (scheme < 0 || scheme > 3)
        return;
    juce::Colour* const members[17] = { &bg, &bgPanel, &bgCard, &bgChat, &textHi, &textMid, &textLow,
                                        &accent, &accentHi, &accentLo, &green, &eqLine, &eqFill,
                                        &mtrGreen, &mtrYellow, &mtrRed, &border };
    const auto& row = kSchemes[scheme];
    for (int i = 0; i < 17; ++i)
        *members[i] = juce::Colour(row[i]);
}

float NemroCol::settleFontScale(double stored)
{
    for (const double scale : { 1.0, 1.25, 1.5 })
        if (std::abs(stored - scale) <= 0.01 + 1.0e-9)
            return static_cast<float>(scale);
    return 1.0f;
}

float NemroCol::loadFontScale()
{
    NemroPrefs prefs;
    return settleFontScale(prefs->getDoubleValue("font_scale", 1.0));
}

int NemroCol::loadColourScheme()
{
    NemroPrefs prefs;
    return juce::jlimit(0, 3, prefs->getIntValue("colour_scheme", 0));
}

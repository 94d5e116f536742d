#include "editor/NemroCol.h"

#include "processor/Preferences.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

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

namespace
{
// A channel's share of light from its sRGB value (0..1), and back.
double linearFromSrgb(double s)
{
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double srgbFromLinear(double l)
{
    return l <= 0.03928 / 12.92 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

// An 8-bit channel in linear light, from a table of its 256 values: the analysis views ask for
// luminances on every frame.
double linearChannel(juce::uint8 v)
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values {};
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = linearFromSrgb(static_cast<double>(i) / 255.0);
        return values;
    }();
    return table[v];
}

double relativeLuminance(juce::Colour c)
{
    return 0.2126 * linearChannel(c.getRed()) + 0.7152 * linearChannel(c.getGreen()) + 0.0722 * linearChannel(c.getBlue());
}

double workOutTextColourContrast(juce::Colour wanted, juce::Colour background, float fontHeight)
{
    const double bar = NemroCol::textContrast(fontHeight);
    const double coverage = std::clamp(0.075 * static_cast<double>(fontHeight), 0.5, 0.9);
    const juce::Colour ground = background.withAlpha(1.0f);
    const double groundL = relativeLuminance(ground);
    const bool lighter = relativeLuminance(ground.overlaidWith(wanted)) >= groundL;
    // The body's luminance at the bar; no colour's body gets there when it lies beyond white or
    // black (the rule then takes its closest).
    const double bodyL = lighter ? bar * (groundL + 0.05) - 0.05 : (groundL + 0.05) / bar - 0.05;
    if (bodyL > 1.0 || bodyL < 0.0)
        return bar;
    // The body is the ground moved `coverage` of the way to the colour, channel by channel.
    const double g = srgbFromLinear(groundL);
    const double colourL = linearFromSrgb(std::clamp(g + (srgbFromLinear(bodyL) - g) / coverage, 0.0, 1.0));
    return std::max(bar, lighter ? (colourL + 0.05) / (groundL + 0.05) : (groundL + 0.05) / (colourL + 0.05));
}
} // namespace

double NemroCol::contrastRatio(juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

juce::Colour NemroCol::meaning(juce::Colour fixed)
{
    const bool colourBlind = currentScheme == 3;
    if (fixed.getSaturation() < 0.25f
        || (!colourBlind && contrastRatio(fixed.withAlpha(1.0f), bg) >= kReadableContrast))
        return fixed;
    // The palette's colour of the same family: for the colour-blind scheme always, elsewhere
    // where the design's own colour cannot be read against the window.
    const float hue = fixed.getHue();
    juce::Colour mapped = fixed;
    if (hue >= 0.2f && hue <= 0.5f)
        mapped = green;       // greens (the colour-blind scheme's is orange)
    else if (hue >= 0.055f && hue < 0.2f)
        mapped = mtrYellow;   // oranges and yellows (its lavender)
    else if (hue >= 0.02f && hue < 0.055f)
        mapped = accentHi;    // red-oranges (its lighter blue)
    else if (hue < 0.02f || hue > 0.92f)
        mapped = accent;      // reds (its blue)
    return mapped.withAlpha(fixed.getAlpha());
}

namespace
{
// A cheap perceptual distance of two colours ("redmean"): green weighs most, red more in
// reddish colours, blue more in bluish ones.
double colourDistance(juce::Colour a, juce::Colour b)
{
    const double meanRed = (a.getRed() + b.getRed()) / 2.0;
    const double r = a.getRed() - b.getRed(), g = a.getGreen() - b.getGreen(), bl = a.getBlue() - b.getBlue();
    return std::sqrt((2.0 + meanRed / 256.0) * r * r + 4.0 * g * g + (2.0 + (255.0 - meanRed) / 256.0) * bl * bl);
}

// Little colour in it: dark blue-greys are greys here too, however saturated they count.
bool isGrey(juce::Colour c)
{
    const int chroma = std::max({ c.getRed(), c.getGreen(), c.getBlue() }) - std::min({ c.getRed(), c.getGreen(), c.getBlue() });
    return chroma < 51;
}

float hueDistance(juce::Colour a, juce::Colour b)
{
    const float d = std::abs(a.getHue() - b.getHue());
    return std::min(d, 1.0f - d);
}

// The palette colours readableOn chooses from: the greys of the text and the backgrounds, then
// the hues.
constexpr std::size_t kGreys = 8;
using Candidates = std::array<juce::Colour, kGreys + 6>;

Candidates candidatesNow()
{
    return { NemroCol::textHi, NemroCol::textMid, NemroCol::textLow,  NemroCol::bg,    NemroCol::bgPanel,
             NemroCol::bgCard, NemroCol::bgChat,  NemroCol::border,   NemroCol::accent, NemroCol::accentHi,
             NemroCol::accentLo, NemroCol::green, NemroCol::eqLine, NemroCol::mtrYellow };
}

juce::Colour searchReadable(juce::Colour wanted, juce::Colour ground, double bar, const Candidates& candidates)
{
    const juce::Colour shown = ground.overlaidWith(wanted);
    if (NemroCol::contrastRatio(shown, ground) >= bar)
        return wanted;

    const juce::Colour* best = nullptr;
    const juce::Colour* closest = nullptr;   // the highest contrast, should nothing reach the bar
    double bestDistance = 0.0, closestContrast = 0.0;
    const auto consider = [&](const juce::Colour& candidate) {
        const double contrast = NemroCol::contrastRatio(candidate.withAlpha(1.0f), ground);
        if (contrast > closestContrast)
        {
            closestContrast = contrast;
            closest = &candidate;
        }
        const double distance = colourDistance(candidate, shown);
        if (contrast >= bar && (best == nullptr || distance < bestDistance))
        {
            best = &candidate;
            bestDistance = distance;
        }
    };
    if (!isGrey(shown))
        for (std::size_t i = kGreys; i < candidates.size(); ++i)
            if (!isGrey(candidates[i]) && hueDistance(candidates[i], shown) < 0.1f)
                consider(candidates[i]);
    if (best == nullptr)
        for (std::size_t i = 0; i < kGreys; ++i)
            consider(candidates[i]);
    return (best != nullptr ? *best : *closest).withAlpha(1.0f);
}

/** Answers to a question of two colours and a number, kept on the thread that asked (no
    lock; plain data, nothing to destroy when a thread ends): the painters ask the same few
    dozen questions for every bubble, line and frame, each costing up to thirty luminances or
    three powers. Open addressing in a fixed table, emptied when it fills up. */
class AnswerTable
{
public:
    bool find(juce::uint32 first, juce::uint32 second, std::uint64_t number, std::uint64_t& answer) const
    {
        for (std::size_t slot = hash(first, second, number);; slot = (slot + 1) & (kSlots - 1))
        {
            const Entry& e = entries[slot];
            if (!e.used)
                return false;
            if (e.first == first && e.second == second && e.number == number)
            {
                answer = e.answer;
                return true;
            }
        }
    }

    void store(juce::uint32 first, juce::uint32 second, std::uint64_t number, std::uint64_t answer)
    {
        if (used == kMaxUsed)
            clear();
        std::size_t slot = hash(first, second, number);
        while (entries[slot].used)
            slot = (slot + 1) & (kSlots - 1);
        entries[slot] = { first, second, number, answer, true };
        ++used;
    }

    void clear()
    {
        for (Entry& e : entries)
            e.used = false;
        used = 0;
    }

private:
    struct Entry
    {
        juce::uint32 first, second;
        std::uint64_t number;
        std::uint64_t answer;
        bool used;
    };
    static constexpr std::size_t kSlots = 512;          // a power of two
    static constexpr std::size_t kMaxUsed = kSlots / 2;  // probe runs stay short

    static std::size_t hash(juce::uint32 first, juce::uint32 second, std::uint64_t number)
    {
        std::uint64_t h = (static_cast<std::uint64_t>(first) << 32 | second) * 0x9e3779b97f4a7c15ull;
        h ^= number * 0xc2b2ae3d27d4eb4full;
        return static_cast<std::size_t>(h ^ (h >> 29)) & (kSlots - 1);
    }

    Entry entries[kSlots] {};
    std::size_t used = 0;
};

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

double doubleOf(std::uint64_t bits)
{
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/** readableOn's answers for the palette they were worked out on: an answer depends only on
    the wanted colour, the background, the bar and the palette, so the table is emptied when
    the palette is no longer the one its answers were worked out on (a scheme change, or any
    other write to a member it chooses from). */
class ReadableAnswers
{
public:
    juce::Colour answer(juce::Colour wanted, juce::Colour ground, double bar)
    {
        const auto candidates = candidatesNow();
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (palette[i] != candidates[i].getARGB())
            {
                table.clear();
                for (std::size_t k = 0; k < candidates.size(); ++k)
                    palette[k] = candidates[k].getARGB();
                break;
            }

        std::uint64_t known = 0;
        if (table.find(wanted.getARGB(), ground.getARGB(), bitsOf(bar), known))
            return juce::Colour(static_cast<juce::uint32>(known));
        const juce::Colour found = searchReadable(wanted, ground, bar, candidates);
        table.store(wanted.getARGB(), ground.getARGB(), bitsOf(bar), found.getARGB());
        return found;
    }

private:
    AnswerTable table;
    juce::uint32 palette[std::tuple_size_v<Candidates>] {};   // all zero, no palette's: the first question clears
};
} // namespace

juce::Colour NemroCol::readableOn(juce::Colour wanted, juce::Colour background, double bar)
{
    thread_local ReadableAnswers answers;
    return answers.answer(wanted, background.withAlpha(1.0f), bar);
}

double NemroCol::textColourContrast(juce::Colour wanted, juce::Colour background, float fontHeight)
{
    // Three powers a question, asked for every text on every paint: kept as readableOn's are
    // (the answer depends on nothing but the question).
    thread_local AnswerTable answers;
    const juce::uint32 ground = background.withAlpha(1.0f).getARGB();
    const std::uint64_t height = bitsOf(static_cast<double>(fontHeight));
    std::uint64_t known = 0;
    if (answers.find(wanted.getARGB(), ground, height, known))
        return doubleOf(known);
    const double contrast = workOutTextColourContrast(wanted, background, fontHeight);
    answers.store(wanted.getARGB(), ground, height, bitsOf(contrast));
    return contrast;
}

juce::Colour NemroCol::readableFaded(juce::Colour wanted, juce::Colour background, float alpha, double bar)
{
    const juce::Colour ground = background.withAlpha(1.0f);
    const juce::Colour colour = readableOn(wanted.withAlpha(1.0f), ground, bar);
    const auto reads = [&](int a) {
        return contrastRatio(ground.overlaidWith(colour.withAlpha(static_cast<juce::uint8>(a))), ground) >= bar;
    };
    // The least alpha byte that still reads (reading grows with the alpha), and two more for
    // the renderer's rounding of the blend.
    int low = 0, high = 255;
    if (!reads(high))
        return colour;
    while (high - low > 1)
    {
        const int middle = (low + high) / 2;
        (reads(middle) ? high : low) = middle;
    }
    const int floor = std::min(255, high + 2);
    const juce::Colour faded = colour.withAlpha(alpha);
    return faded.getAlpha() >= floor ? faded : colour.withAlpha(static_cast<juce::uint8>(floor));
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

// The palette, its four schemes, the stored scheme and text scale, and a scheme change.

#include "editor/NemroLookAndFeel.h"
#include "processor/Preferences.h"
#include "tests/ReferenceImage.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
// The scheme table, one row per palette member: Dark, High Contrast, Light, Color-blind.
struct PaletteRow
{
    const char* name;
    juce::Colour* member;
    std::array<juce::uint32, 4> values;
};

const PaletteRow kTable[] = {
    { "bg", &NemroCol::bg, { 0xff0b0c10, 0xff000000, 0xffffffff, 0xff0b0c10 } },
    { "bgPanel", &NemroCol::bgPanel, { 0xff10121a, 0xff0a0a0a, 0xfff0f0f0, 0xff10121a } },
    { "bgCard", &NemroCol::bgCard, { 0xff14161f, 0xff141414, 0xffe4e4e4, 0xff14161f } },
    { "bgChat", &NemroCol::bgChat, { 0xff0d0f18, 0xff000000, 0xfff8f8f8, 0xff0d0f18 } },
    { "textHi", &NemroCol::textHi, { 0xffdde0ec, 0xffffffff, 0xff000000, 0xffdde0ec } },
    { "textMid", &NemroCol::textMid, { 0xff6a728a, 0xffcccccc, 0xff333333, 0xff6a728a } },
    { "textLow", &NemroCol::textLow, { 0xff252a3a, 0xff888888, 0xff888888, 0xff252a3a } },
    { "accent", &NemroCol::accent, { 0xffc01e36, 0xffff2040, 0xffbb0020, 0xff1e60c0 } },
    { "accentHi", &NemroCol::accentHi, { 0xffd92a3f, 0xffff4060, 0xffdd0030, 0xff2a6fd9 } },
    { "accentLo", &NemroCol::accentLo, { 0xff4a0f18, 0xff660010, 0xffffcccc, 0xff0f254a } },
    { "green", &NemroCol::green, { 0xff3fb058, 0xff00ee55, 0xff006620, 0xffe87c3a } },
    { "eqLine", &NemroCol::eqLine, { 0xff388bfd, 0xff44aaff, 0xff0055bb, 0xff388bfd } },
    { "eqFill", &NemroCol::eqFill, { 0x22388bfd, 0x3344aaff, 0x220055bb, 0x22388bfd } },
    { "mtrGreen", &NemroCol::mtrGreen, { 0xff3fb058, 0xff00ee55, 0xff006620, 0xffe87c3a } },
    { "mtrYellow", &NemroCol::mtrYellow, { 0xffe8c84a, 0xffffdd00, 0xff885500, 0xff8888ff } },
    { "mtrRed", &NemroCol::mtrRed, { 0xffc01e36, 0xffff2040, 0xffbb0020, 0xff1e60c0 } },
    { "border", &NemroCol::border, { 0xff1e2130, 0xff555555, 0xffaaaaaa, 0xff1e2130 } },
};

void expectPalette(int scheme)
{
    for (const PaletteRow& row : kTable)
        EXPECT_EQ(row.member->getARGB(), row.values[static_cast<std::size_t>(scheme)]) << row.name << " in scheme " << scheme;
}

class PaletteTest : public ::testing::Test
{
protected:
    void SetUp() override { NemroPrefs::settingsFile().deleteFile(); }
    void TearDown() override
    {
        NemroPrefs::settingsFile().deleteFile();
        NemroCol::fontScale = 1.0f;
        NemroCol::writePalette(0);
        NemroCol::currentScheme = 0;
    }

    static void store(const juce::String& key, const juce::var& value)
    {
        NemroPrefs prefs;
        prefs->setValue(key, value);
    }

    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F(PaletteTest, NoPreferencesGiveDarkAtNormalSize)
{
    NemroLookAndFeel lookAndFeel;
    EXPECT_EQ(NemroCol::currentScheme, 0);
    expectPalette(0);
    EXPECT_FLOAT_EQ(NemroCol::loadFontScale(), 1.0f);
    EXPECT_FALSE(NemroPrefs::settingsFile().exists());   // reading stores nothing
}

TEST_F(PaletteTest, EverySchemeWritesItsRowAndTheLookAndFeelIds)
{
    NemroLookAndFeel lookAndFeel;
    for (int scheme : { 1, 2, 3, 0 })
    {
        lookAndFeel.applyScheme(static_cast<NemroColourScheme>(scheme));
        EXPECT_EQ(NemroCol::currentScheme, scheme);
        expectPalette(scheme);
        EXPECT_EQ(NemroCol::mtrRed, NemroCol::accent);
        EXPECT_EQ(NemroCol::mtrGreen, NemroCol::green);
        EXPECT_EQ(NemroCol::channelColors[2].getARGB(), 0xffe87c3au);
        EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedTextColourId).getARGB(), 0xffffffffu);
        EXPECT_EQ(lookAndFeel.findColour(juce::ResizableWindow::backgroundColourId), NemroCol::bg);
        EXPECT_EQ(lookAndFeel.findColour(juce::TextButton::buttonColourId), NemroCol::bgCard);
        EXPECT_EQ(lookAndFeel.findColour(juce::TextEditor::focusedOutlineColourId), NemroCol::accent);
        EXPECT_EQ(lookAndFeel.findColour(juce::ScrollBar::thumbColourId), NemroCol::textLow);
        EXPECT_EQ(lookAndFeel.findColour(juce::ToggleButton::tickColourId), NemroCol::accentHi);
    }
}

TEST_F(PaletteTest, AnOutOfRangeSchemeIsStoredButLeavesThePalette)
{
    NemroLookAndFeel lookAndFeel;
    lookAndFeel.applyScheme(NemroColourScheme::Light);
    lookAndFeel.applyScheme(static_cast<NemroColourScheme>(7));
    EXPECT_EQ(NemroCol::currentScheme, 7);
    expectPalette(2);
}

TEST_F(PaletteTest, StoredSchemeIsClampedAtConstruction)
{
    struct Case
    {
        juce::var stored;
        int applied;
    };
    const Case cases[] = { { 9, 3 }, { -1, 0 }, { 2, 2 }, { "High", 0 }, { 1, 1 } };
    for (const Case& c : cases)
    {
        store("colour_scheme", c.stored);
        NemroLookAndFeel lookAndFeel;
        EXPECT_EQ(NemroCol::currentScheme, c.applied) << c.stored.toString();
        expectPalette(c.applied);
    }
}

TEST_F(PaletteTest, DarkLightDarkRestoresTheInitialPalette)
{
    NemroLookAndFeel lookAndFeel;
    lookAndFeel.applyScheme(NemroColourScheme::Light);
    lookAndFeel.applyScheme(NemroColourScheme::Dark);
    expectPalette(0);
}

TEST_F(PaletteTest, StoredFontScaleSettlesOnTheThreeSizes)
{
    struct Case
    {
        juce::var stored;
        float scale;
    };
    const Case cases[] = { { 1.25, 1.25f }, { 1.5, 1.5f }, { 1.24, 1.25f }, { 1.26, 1.25f }, { 1.3, 1.0f },
                           { 1.51, 1.5f }, { 1.52, 1.0f }, { 0.99, 1.0f }, { 0.0, 1.0f }, { 100.0, 1.0f },
                           { -1.5, 1.0f }, { "big", 1.0f }, { "nan", 1.0f }, { "1e308", 1.0f } };
    for (const Case& c : cases)
    {
        store("font_scale", c.stored);
        EXPECT_FLOAT_EQ(NemroCol::loadFontScale(), c.scale) << c.stored.toString();
    }
    EXPECT_FLOAT_EQ(NemroCol::settleFontScale(std::numeric_limits<double>::quiet_NaN()), 1.0f);
    EXPECT_FLOAT_EQ(NemroCol::settleFontScale(std::numeric_limits<double>::infinity()), 1.0f);
}

// The editor's handler: palette, stored preference, every child told, and what is painted
// next uses the new colours; a button without its own colour follows at once.
TEST_F(PaletteTest, ChoosingASchemeRecoloursAndIsStored)
{
    struct Child : juce::Component
    {
        void lookAndFeelChanged() override { ++changes; }
        void paint(juce::Graphics& g) override { g.fillAll(NemroCol::bgChat); }
        int changes = 0;
    };
    NemroLookAndFeel lookAndFeel;
    juce::Component editor;
    Child chat;
    juce::TextButton button("Send");
    editor.setLookAndFeel(&lookAndFeel);
    editor.setBounds(0, 0, 200, 100);
    chat.setBounds(0, 0, 100, 100);
    button.setBounds(120, 10, 60, 24);
    editor.addAndMakeVisible(chat);
    editor.addAndMakeVisible(button);
    const int changesBefore = chat.changes;

    lookAndFeel.chooseScheme(NemroColourScheme::Light, editor, &chat);

    EXPECT_EQ(NemroCol::currentScheme, 2);
    expectPalette(2);
    EXPECT_GT(chat.changes, changesBefore);
    juce::PropertiesFile stored(NemroCol::getPrefsOptions());
    EXPECT_EQ(stored.getIntValue("colour_scheme", -1), 2);

    const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(image.getPixelAt(50, 50).getARGB(), 0xfff8f8f8u);               // Light bgChat
    EXPECT_EQ(image.getPixelAt(150, 22).getARGB(), 0xffe4e4e4u);              // Light bgCard fill
    editor.setLookAndFeel(nullptr);
}

TEST_F(PaletteTest, AColourThatCannotBeReadTakesTheNearestPaletteColourThatCan)
{
    struct Case
    {
        const char* what;
        juce::Colour wanted;
        juce::Colour background;
        double bar;
        juce::Colour expected;
    };
    // Computed by hand from the scheme table and WCAG's formula; the palette is written first.
    const auto check = [](int scheme, const auto& makeCases) {
        NemroCol::writePalette(scheme);
        for (const Case& c : makeCases())
            EXPECT_EQ(NemroCol::readableOn(c.wanted, c.background, c.bar).getARGB(), c.expected.getARGB()) << c.what;
    };
    check(0, [] {
        return std::vector<Case> {
            // Readable as it is: kept, alpha and all.
            { "secondary text on the panel (3.96)", NemroCol::textMid, NemroCol::bgPanel, 3.0, NemroCol::textMid },
            { "a faint mark that still reads", juce::Colour(0xccdde0ec), NemroCol::bgPanel, 3.0, juce::Colour(0xccdde0ec) },
            // Greys to the nearest readable grey.
            { "faint text on the panel (1.3)", NemroCol::textLow, NemroCol::bgPanel, 3.0, NemroCol::textMid },
            { "a grey at alpha 0x73 over the panel", NemroCol::textMid.withAlpha(static_cast<juce::uint8>(0x73)),
              NemroCol::bgPanel, 3.0, NemroCol::textMid },
            // Hues stay in their family: the accent on the card (2.99) to the brighter accent.
            { "accent on the card", NemroCol::accent, NemroCol::bgCard, 3.0, NemroCol::accentHi },
            // No hue of the family reaches the bar: the nearest grey that does.
            { "accent as small type on the card", NemroCol::accent, NemroCol::bgCard, 4.5, NemroCol::textHi },
        };
    });
    check(2, [] {
        return std::vector<Case> {
            { "accent on the card (5.3)", NemroCol::accent, NemroCol::bgCard, 3.0, NemroCol::accent },
            { "faint text on the panel (3.1) as small type", NemroCol::textLow, NemroCol::bgPanel, 3.55, NemroCol::textMid },
            { "white on the panel (1.1)", juce::Colours::white, NemroCol::bgPanel, 3.55, NemroCol::textMid },
            { "in-range green on the card (2.3)", juce::Colour(0xff3fb058), NemroCol::bgCard, 3.0, NemroCol::green },
            { "watch orange on the card (2.5)", juce::Colour(0xffe07b00), NemroCol::bgCard, 3.0, NemroCol::mtrYellow },
        };
    });
    // Answers are kept per palette: the colour-blind scheme has Dark's card and greys but other
    // hues, so Dark's red on that card, asked again, takes its orange, not Dark's brighter red.
    check(3, [] {
        return std::vector<Case> {
            { "Dark's accent on the card (2.99)", juce::Colour(0xffc01e36), NemroCol::bgCard, 3.0, NemroCol::green },
        };
    });

    // The bar grows as type gets smaller than 13 pixels.
    EXPECT_DOUBLE_EQ(NemroCol::textContrast(15.0f), 3.2);
    EXPECT_DOUBLE_EQ(NemroCol::textContrast(13.0f), 3.2);
    EXPECT_DOUBLE_EQ(NemroCol::textContrast(11.0f), 3.9);
    EXPECT_DOUBLE_EQ(NemroCol::textContrast(9.0f), 4.6);
}

// A small text's strokes are thinner than a pixel: the pixels they cover most show only part
// of its colour. Its colour must then reach more than the bar for its body to reach it.
TEST_F(PaletteTest, SmallTypeTakesAColourWhoseGlyphsReachTheBar)
{
    NemroCol::writePalette(0);
    for (const float height : { 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 15.0f })
    {
        const double needed = NemroCol::textColourContrast(NemroCol::textMid, NemroCol::bgPanel, height);
        EXPECT_GT(needed, NemroCol::textContrast(height)) << height;
        EXPECT_LE(needed, NemroCol::textColourContrast(NemroCol::textMid, NemroCol::bgPanel, height - 1.0f)) << height;
    }
    // The Dark panel's secondary grey (3.9) holds for type of 13 pixels, not for labels of 11 or
    // 12, whose strokes show less of it: those take the palette's bright text.
    EXPECT_EQ(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 13.0f), NemroCol::textMid);
    EXPECT_EQ(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 12.0f), NemroCol::textHi);
    EXPECT_EQ(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 11.0f), NemroCol::textHi);
    // Colours far above the bar keep their hue at small sizes: the verdicts' green and orange
    // as the visual view's values of 11.5 pixels.
    for (const juce::Colour status : { juce::Colour(0xff3fb058), juce::Colour(0xffe07b00) })
        EXPECT_EQ(NemroCol::readableText(status, NemroCol::bgChat, 11.5f), status);
    // Dark text on a light ground, likewise: Light's secondary grey (11:1) holds for labels of
    // 12 pixels; as type of 8, whose strokes show little more than half their colour, only its
    // black does.
    NemroCol::writePalette(2);
    EXPECT_EQ(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 12.0f), NemroCol::textMid);
    EXPECT_EQ(NemroCol::readableText(NemroCol::textLow, NemroCol::bgPanel, 8.0f), NemroCol::textHi);
}

TEST_F(PaletteTest, APulsingMarkNeverFadesBelowReadable)
{
    NemroCol::writePalette(0);
    const juce::Colour ground = NemroCol::bgChat;
    const juce::Colour orange(0xffe07b00);
    // At full strength it reads (6.7): the pulse's height stays as it is.
    EXPECT_EQ(NemroCol::readableFaded(orange, ground, 1.0f), orange);
    // At a quarter it would read 1.4: it stops at the least alpha that still reads.
    const juce::Colour faded = NemroCol::readableFaded(orange, ground, 0.25f);
    EXPECT_EQ(faded.withAlpha(1.0f), orange);
    EXPECT_GT(faded.getAlpha(), 0x40);
    EXPECT_GE(NemroCol::contrastRatio(ground.overlaidWith(faded), ground), NemroCol::kReadableContrast);
    EXPECT_LT(NemroCol::contrastRatio(ground.overlaidWith(faded.withAlpha(static_cast<juce::uint8>(faded.getAlpha() - 8))), ground),
              NemroCol::kReadableContrast);
    // A colour that cannot be read even opaque takes the palette's nearest that can, faded no
    // further than it still reads.
    const juce::Colour border = NemroCol::readableFaded(NemroCol::border, ground, 0.5f);
    EXPECT_EQ(border.withAlpha(1.0f), NemroCol::textMid);
    EXPECT_GE(NemroCol::contrastRatio(ground.overlaidWith(border), ground), NemroCol::kReadableContrast);
}

// Every colour scheme keeps the named parts of the main window (as the host builds it), the
// settings popdown and the analysis window readable: for each part, the pixels it paints hold
// a text or mark colour at least 3:1 (WCAG contrast) against its own background. And the
// colour-blind scheme reaches the analysis window: no verdict, mark or reference there keeps
// a red or a green.

#include "chat/ChatHistoryComponent.h"
#include "editor/NemroCol.h"
#include "editor/PhasePopdown.h"
#include "editor/PluginEditor.h"
#include "editor/SpectrumRules.h"
#include "processor/Preferences.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/editor/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

using nemro::chat::test::pump;

namespace
{
// WCAG 2 relative luminance and contrast ratio, written here from the standard as an oracle of
// its own.
double luminance(juce::Colour c)
{
    const auto channel = [](juce::uint8 v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) + 0.0722 * channel(c.getBlue());
}

double contrast(juce::Colour a, juce::Colour b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The background of an area is its most common colour; its text or mark the pixel that stands
// out most from that. Their contrast.
double readability(const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection(image.getBounds());
    std::map<juce::uint32, int> counts;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt(x, y).getARGB()];
    if (counts.empty())
        return 0.0;
    const auto background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
    double best = 1.0;
    for (const auto& [argb, count] : counts)
        best = std::max(best, contrast(juce::Colour(argb), juce::Colour(background)));
    return best;
}

// The user's avatar as the transcript paints it in the scheme now applied: a transcript with one
// user message against an empty one; the 26-pixel square at the top right of what changed is
// the avatar. Inside it, its disc is the most common colour, its letter the one that stands out most
// from it. Their contrast.
double userAvatarReadability()
{
    const auto paintTranscript = [](bool withMessage) {
        ChatHistoryComponent transcript;
        transcript.setSize(400, 120);
        if (withMessage)
            transcript.addMessage("How is my kick?", true);
        transcript.updateLayout();
        transcript.setSize(400, 120);
        return transcript.createComponentSnapshot({ 0, 0, 400, 120 }, true, 1.0f);
    };
    const juce::Image with = paintTranscript(true), without = paintTranscript(false);
    std::map<juce::uint32, int> counts;
    int right = -1;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 400; ++x)
            if (with.getPixelAt(x, y) != without.getPixelAt(x, y))
                right = std::max(right, x);
    int top = 0;
    while (top < 120 && with.getPixelAt(right - 13, top) == without.getPixelAt(right - 13, top))
        ++top;
    const juce::Rectangle<int> box(right - 25, top, 26, 26);
    // Inside the rounded corners only: the disc and its letter, no edge blended with the page.
    std::vector<juce::Colour> avatar;
    const auto inner = box.reduced(5);
    for (int y = inner.getY(); y < inner.getBottom(); ++y)
        for (int x = inner.getX(); x < inner.getRight(); ++x)
        {
            avatar.push_back(with.getPixelAt(x, y));
            ++counts[avatar.back().getARGB()];
        }
    if (counts.empty())
        return 0.0;
    const juce::Colour disc(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first);
    double best = 1.0;
    for (const juce::Colour c : avatar)
        best = std::max(best, contrast(c, disc));
    return best;
}

const char* const kSchemeNames[4] = { "Dark", "High Contrast", "Light", "Colour-blind" };
} // namespace

TEST(SchemeContrast, EveryNamedPartIsReadableInEveryScheme)
{
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::chat::test::markOnboarded();
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    host.reader(2, "Kick", { 0.5f, 0.2f, 0.1f, 0.1f, 0.05f, 0.03f, 0.02f }, -12.0f);

    for (int scheme = 0; scheme < 4; ++scheme)
    {
        SCOPED_TRACE(kSchemeNames[scheme]);
        {
            NemroPrefs prefs;
            prefs->setValue("colour_scheme", scheme);
        }
        std::unique_ptr<juce::AudioProcessorEditor> hosted(host.p().createEditor());
        auto& editor = dynamic_cast<NemroPluginEditor&>(*hosted);
        pump(100);
        editor.chat.transcript.addMessage("How is my kick?", true);
        editor.chat.transcript.addMessage("Your kick sits at -12 LUFS.", false);
        editor.settingsButton.setToggleState(true, juce::dontSendNotification);
        editor.toggleSettings();
        pump(50);
        const juce::Image window = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        const auto inEditor = [&editor](juce::Component& part) { return editor.getLocalArea(&part, part.getLocalBounds()); };

        std::vector<std::pair<juce::String, juce::Rectangle<int>>> parts = {
            { "genre button", inEditor(editor.genreButton) },
            { "Spectrum button", inEditor(editor.spectrumButton) },
            { "help button", inEditor(editor.helpButton) },
            { "Analyze button", inEditor(editor.chat.analyzeButton) },
            { "TEXT button", inEditor(editor.chat.textModeButton) },
            { "VISUAL button", inEditor(editor.chat.visualModeButton) },
        };
        for (int tab = 0; tab < 3; ++tab)
            parts.push_back({ "tab " + juce::String(tab), editor.tabBounds[tab] });
        EXPECT_GE(userAvatarReadability(), 3.0) << "the user's avatar";
        auto& settings = editor.settingsPopdown;
        EXPECT_TRUE(settings.isVisible());
        for (juce::TextButton* row : { &settings.schemeBtn, &settings.skillBtn, &settings.langBtn, &settings.sizeBtn,
                                       &settings.trainingBtn, &settings.bugBtn })
            if (row->isShowing())
                parts.push_back({ "settings: " + row->getButtonText(), inEditor(*row) });
        for (const auto& [name, area] : parts)
            EXPECT_GE(readability(window, area), 3.0) << name << " at " << area.toString();

        // The analysis window's two views as the window shows them.
        SpectrumPopdown& spectrum = editor.spectrumPopdown;
        PhasePopdown& phase = editor.phasePopdown;
        spectrum.setBounds(0, 0, 480, 340);
        phase.setBounds(0, 0, 300, 340);
        spectrum.timerCallback();
        phase.timerCallback();
        const juce::Image spectrumShot = spectrum.createComponentSnapshot(spectrum.getLocalBounds(), true, 1.0f);
        for (juce::TextButton* button : { &spectrum.bandsButton, &spectrum.fftButton, &spectrum.closeButton,
                                          &spectrum.refButtons[0], &spectrum.refButtons[1], &spectrum.refButtons[2] })
            EXPECT_GE(readability(spectrumShot, button->getBounds()), 3.0) << "spectrum " << button->getButtonText();
        EXPECT_GE(readability(spectrumShot, { 12, 26, 456, 16 }), 3.0) << "band names";
        for (const float correlation : { 0.9f, 0.5f, 0.0f, -0.5f })
            EXPECT_GE(contrast(PhasePopdown::verdictFor(correlation, false).colour, NemroCol::bg), 3.0)
                << "phase verdict at " << correlation;

        hosted.reset();
    }
}

TEST(SchemeContrast, TheColourBlindSchemeReachesTheAnalysisWindow)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto redOrGreen = [](juce::Colour c) {
        const float hue = c.getHue();
        return c.getSaturation() >= 0.25f && (hue < 0.03f || hue > 0.92f || (hue >= 0.2f && hue <= 0.5f));
    };
    const int before = NemroCol::currentScheme;
    NemroCol::currentScheme = 3;
    NemroCol::writePalette(3);
    for (const float correlation : { 0.9f, 0.5f, 0.0f, -0.5f })
        EXPECT_FALSE(redOrGreen(PhasePopdown::verdictFor(correlation, false).colour)) << correlation;
    for (int quarters = 1; quarters <= 4; ++quarters)
        EXPECT_FALSE(redOrGreen(nemro::spectrum::maskingColour(quarters))) << quarters;
    for (const juce::Colour reference : SpectrumPopdown::kRefColours)
        EXPECT_FALSE(redOrGreen(NemroCol::meaning(reference))) << reference.toDisplayString(true);
    // Distinct verdicts stay distinct colours.
    EXPECT_NE(PhasePopdown::verdictFor(0.9f, false).colour, PhasePopdown::verdictFor(-0.5f, false).colour);
    EXPECT_NE(PhasePopdown::verdictFor(0.5f, false).colour, PhasePopdown::verdictFor(0.0f, false).colour);

    // Every other scheme keeps the design's own colours.
    NemroCol::currentScheme = 0;
    NemroCol::writePalette(0);
    EXPECT_EQ(PhasePopdown::verdictFor(0.9f, false).colour, juce::Colour(0xff3fb058));
    EXPECT_EQ(nemro::spectrum::maskingColour(4), juce::Colour(0xffff3030));
    NemroCol::currentScheme = before;
    NemroCol::writePalette(before);
}

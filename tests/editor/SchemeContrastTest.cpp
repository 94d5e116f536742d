// Every colour scheme keeps every text, value, label and mark of the main window (built as a
// host builds it), its settings popdown, the chat's visual view and the analysis window
// readable: each read on its own box (tests/editor/ScreenElements.h) at least 3:1 against what
// is around it. And the colour-blind scheme reaches the analysis window: no verdict, mark or
// reference there keeps a red or a green.

#include "editor/AnalysisLayout.h"
#include "editor/AnalysisWindow.h"
#include "editor/NemroCol.h"
#include "editor/PhasePopdown.h"
#include "editor/PluginEditor.h"
#include "editor/SpectrumRules.h"
#include "processor/Preferences.h"
#include "tests/LoopbackPort.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/ScreenElements.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using nemro::chat::test::pump;
using nemro::editor_test::Element;
using nemro::editor_test::readBox;

namespace
{
const char* const kSchemeNames[4] = { "Dark", "High Contrast", "Light", "Colour-blind" };
} // namespace

TEST(SchemeContrast, EveryTextValueLabelAndMarkIsReadableInEveryScheme)
{
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::chat::test::markOnboarded();
    {
        // The pane asks the service for its status: a port nothing listens on.
        NemroPrefs prefs;
        prefs->setValue(NemroPrefs::serviceAddressKey,
                        "http://127.0.0.1:" + juce::String(nemro::test::unusedLoopbackPort()) + "/ai");
    }
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());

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
        editor.settingsButton.setToggleState(true, juce::dontSendNotification);
        editor.toggleSettings();
        pump(50);

        // The analysis window's content, as the window holds and sizes it.
        AnalysisCombinedView analysis(editor.spectrumPopdown, editor.phasePopdown);
        analysis.setSize(nemro::analysis::kWindowWidth, nemro::analysis::kWindowHeight);

        int read = 0;
        const bool print = std::getenv("NEMRO_PRINT_READINGS") != nullptr;   // the figures, for a look
        nemro::editor_test::readEveryElement(editor, analysis, [&](const Element& element) {
            const auto reading = readBox(*element.root, element.box);
            ++read;
            if (print)
                std::printf("%-14s %-48s %5.2f\n", kSchemeNames[scheme], element.name.toRawUTF8(), reading.ratio);
            EXPECT_GE(reading.ratio, 3.0) << kSchemeNames[scheme] << ": " << element.name << " reads "
                                          << juce::String(reading.ratio, 2) << " (" << reading.body.toDisplayString(false)
                                          << " on " << reading.background.toDisplayString(false) << ") in "
                                          << element.box.toString();
        });
        EXPECT_GT(read, 90);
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

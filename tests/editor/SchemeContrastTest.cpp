// Every colour scheme keeps every text and mark readable that the main window (built as a
// host builds it), its channel list, chat pane and settings popdown, and the analysis window
// paint, in each of their views (tests/editor/ScreenViews.h): each found while the real paint
// code runs and read where it lands (tests/editor/PaintRecorder.h). And the colour-blind
// scheme reaches the analysis window: no verdict, mark or reference there keeps a red or a
// green.

#include "editor/AnalysisLayout.h"
#include "editor/AnalysisWindow.h"
#include "editor/NemroCol.h"
#include "editor/PhasePopdown.h"
#include "editor/PluginEditor.h"
#include "editor/SpectrumRules.h"
#include "processor/Preferences.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/ScreenViews.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

using nemro::chat::test::pump;
using nemro::editor_test::Reading;
using nemro::editor_test::View;

namespace
{
const char* const kSchemeNames[4] = { "Dark", "High Contrast", "Light", "Colour-blind" };
} // namespace

TEST(SchemeContrast, EveryTextAndMarkPaintedIsReadableInEveryScheme)
{
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::editor_test::settleReturningUser();
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    const bool print = std::getenv("NEMRO_PRINT_READINGS") != nullptr;   // every reading, for a look
    const char* keep = std::getenv("NEMRO_KEEP_VIEWS");                   // a folder for every view painted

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
        // The Readers in the channel list (the refresh's work), the "Kick" channel selected.
        nemro::editor_test::writeReaders(host);
        editor.timerCallback();
        editor.channelChipClicked(3);
        editor.timerCallback();

        // The analysis window's content, as the window holds and sizes it.
        AnalysisCombinedView analysis(editor.spectrumPopdown, editor.phasePopdown);
        analysis.setSize(nemro::analysis::kWindowWidth, nemro::analysis::kWindowHeight);

        std::map<Reading::Rule, int> counts;
        nemro::editor_test::paintEveryView(editor, analysis, [&](const View& view) {
            juce::Image rendering;
            const auto readings = nemro::editor_test::readView(view, kSchemeNames[scheme], &rendering);
            if (keep != nullptr)
                nemro::test::writePng(rendering, juce::File(keep).getChildFile(juce::String(kSchemeNames[scheme]) + " - "
                                                                               + view.name.replaceCharacter(':', '-') + ".png"));
            for (const Reading& r : readings)
            {
                ++counts[r.rule];
                if (print)
                    std::printf("%-13s %-45s %-8s %s\n", kSchemeNames[scheme], view.name.toRawUTF8(),
                                nemro::editor_test::ruleName(r.rule), describe(r).toRawUTF8());
            }
        });
        std::printf("%s: %d read, %d pictures, %d grounds, %d frames, %d tints, %d hidden\n", kSchemeNames[scheme],
                    counts[Reading::Rule::read], counts[Reading::Rule::picture], counts[Reading::Rule::ground],
                    counts[Reading::Rule::frame], counts[Reading::Rule::tint], counts[Reading::Rule::hidden]);
        EXPECT_GT(counts[Reading::Rule::read], 300);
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

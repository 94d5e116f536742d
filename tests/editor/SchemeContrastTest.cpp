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
#include "tests/chat/ChatPaneSupport.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/ScreenViews.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

using nemro::chat::test::pump;
using nemro::editor_test::Reading;
using nemro::editor_test::View;

namespace
{
const char* const kSchemeNames[4] = { "Dark", "High Contrast", "Light", "Colour-blind" };

/** What one test paints: the main window at one size, either every state of its tabs, pane and
    settings and every card, or every step of the guided tour; or the analysis window (its own
    size, whatever the main window's). */
struct Part
{
    enum What
    {
        tabsAndCards,
        tour,
        analysisWindow
    };
    const char* name;
    What what;
    juce::Point<int> size;   // the main window's
};
// The smallest main window the editor allows, its default size and the largest.
const juce::Point<int> kSmallest { 780, 540 }, kDefault { NemroPluginEditor::kDefaultWidth, NemroPluginEditor::kDefaultHeight },
    kLargest { 1920, 1200 };
const Part kParts[] = { { "780x540", Part::tabsAndCards, kSmallest },     { "780x540 tour", Part::tour, kSmallest },
                        { "default size", Part::tabsAndCards, kDefault }, { "default size tour", Part::tour, kDefault },
                        { "1920x1200", Part::tabsAndCards, kLargest },    { "1920x1200 tour", Part::tour, kLargest },
                        { "analysis window", Part::analysisWindow, kDefault } };
} // namespace

// One scheme and one part per test (each a program of its own, so they run side by side).
class SchemeContrast : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P(SchemeContrast, EveryTextAndMarkPaintedIsReadableAndWhole)
{
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::editor_test::settleReturningUser();
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    const bool print = std::getenv("NEMRO_PRINT_READINGS") != nullptr;   // every reading, for a look
    const char* keep = std::getenv("NEMRO_KEEP_VIEWS");                   // a folder for every view painted

    const int scheme = std::get<0>(GetParam());
    const int partIndex = std::get<1>(GetParam());
    const Part& part = kParts[partIndex];
    const juce::String where(part.name);
    SCOPED_TRACE(juce::String(kSchemeNames[scheme]) + ", " + where);
    {
        NemroPrefs prefs;
        prefs->setValue("colour_scheme", scheme);
    }
    std::unique_ptr<juce::AudioProcessorEditor> hosted(host.p().createEditor());
    auto& editor = dynamic_cast<NemroPluginEditor&>(*hosted);
    pump(100);
    // The key store answers on its own thread (a keyring under load may take seconds): until it
    // has, the pane shows no key field, and the views would never paint one.
    ASSERT_TRUE(nemro::chat::test::paneSettled(editor.chat)) << "the key store never answered";
    // The Readers play for the whole painting (a slow build takes seconds per view) and are in
    // the channel list (the refresh's work), the "Kick" channel selected.
    const nemro::editor_test::PlayingReaders readers([&host] { nemro::editor_test::writeReaders(host); });
    editor.timerCallback();
    editor.channelChipClicked(3);
    editor.timerCallback();

    // The analysis window's content, as the window holds and sizes it.
    AnalysisCombinedView analysis(editor.spectrumPopdown, editor.phasePopdown);
    analysis.setSize(nemro::analysis::kWindowWidth, nemro::analysis::kWindowHeight);

    std::map<Reading::Rule, int> counts;
    std::set<juce::Component*> painted;   // every component some view showed
    std::map<juce::String, int> scopeMarks;   // what the phase scope's own picture shows, per view
    std::set<juce::String> tints;
    const auto read = [&](const View& view) {
        juce::Image rendering;
        const auto readings = nemro::editor_test::readView(view, kSchemeNames[scheme], keep != nullptr ? &rendering : nullptr);
        nemro::editor_test::forEachShown(*view.root, [&painted](juce::Component& c) { painted.insert(&c); });
        if (keep != nullptr)
            nemro::test::writePng(rendering, juce::File(keep).getChildFile(juce::String(kSchemeNames[scheme]) + " " + where + " - "
                                                                           + view.name.replaceCharacter(':', '-') + ".png"));
        for (const Reading& r : readings)
        {
            ++counts[r.rule];
            if (r.rule == Reading::Rule::read && r.what.startsWith("PhasePopdown mark") && r.picture)
                ++scopeMarks[view.name];
            if (r.rule == Reading::Rule::tint)
                tints.insert(r.what.upToFirstOccurrenceOf(" mark", false, false) + " " + r.colour.toDisplayString(true));
            if (print)
                std::printf("%-13s %-17s %-45s %-8s %s\n", kSchemeNames[scheme], where.toRawUTF8(), view.name.toRawUTF8(),
                            nemro::editor_test::ruleName(r.rule), describe(r).toRawUTF8());
        }
    };
    editor.setSize(part.size.x, part.size.y);
    editor.timerCallback();
    if (part.what == Part::analysisWindow)
        nemro::editor_test::paintEveryAnalysisView(editor, analysis, host, read);
    else if (part.what == Part::tour)
    {
        // Over the window as the tabs' and the cards' states leave it (the tour's pictures show
        // the window's own parts, a reference's name among them).
        const auto unpainted = [](const View&) {};
        nemro::editor_test::paintEveryTabView(editor, unpainted);
        nemro::editor_test::paintEveryCard(editor, unpainted);
        nemro::editor_test::paintEveryTourStep(editor, read);
    }
    else
    {
        nemro::editor_test::paintEveryTabView(editor, read);
        nemro::editor_test::paintEveryCard(editor, read);
    }
    std::printf("%s, %s: %d read, %d pictures, %d grounds, %d frames, %d tints, %d hidden\n", kSchemeNames[scheme],
                part.name, counts[Reading::Rule::read], counts[Reading::Rule::picture], counts[Reading::Rule::ground],
                counts[Reading::Rule::frame], counts[Reading::Rule::tint], counts[Reading::Rule::hidden]);
    for (const auto& tint : tints)
        std::printf("  tint: %s\n", tint.toRawUTF8());

    EXPECT_GT(counts[Reading::Rule::read], 300);
    if (part.what == Part::analysisWindow)
    {
        // The scope's picture, fed a playing master bus, shows its trace and its width-hold
        // markers, and each is read: two marks, but one in Light, whose palette gives both the
        // same green (the markers then read as part of the trace).
        for (const char* view : { "analysis: frequency map, phase reading", "analysis: FFT with a spectrum" })
            EXPECT_EQ(scopeMarks[view], scheme == static_cast<int>(NemroColourScheme::Light) ? 1 : 2) << view;
        return;
    }
    if (part.what != Part::tabsAndCards || part.size != kSmallest)
        return;
    // At the smallest size, where every scroll bar shows, every kind of part of the window,
    // every card and overlay it holds by now, was shown in some view (a text caret only shows
    // in a window with the keyboard focus: the window tests show it). The tour's steps are
    // painted by a test of their own at this size; what they show is their states' doing.
    nemro::editor_test::paintEveryTourStep(editor, [&painted](const View& view) {
        nemro::editor_test::forEachShown(*view.root, [&painted](juce::Component& c) { painted.insert(&c); });
    });
    std::set<juce::String> kindsPainted;
    for (juce::Component* c : painted)
        kindsPainted.insert(nemro::editor_test::nameOf(*c));
    nemro::editor_test::forEachPart(editor, [&](juce::Component& c) {
        const juce::String kind = nemro::editor_test::nameOf(c);
        EXPECT_TRUE(kindsPainted.count(kind) > 0 || dynamic_cast<juce::CaretComponent*>(&c) != nullptr)
            << "never painted: " << kind;
    });
}

INSTANTIATE_TEST_SUITE_P(Schemes, SchemeContrast,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, static_cast<int>(std::size(kParts)))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& test) {
                             // "Dark_780x540", "HighContrast_analysis_window", ...
                             const juce::String name = juce::String(kSchemeNames[std::get<0>(test.param)]).removeCharacters(" -")
                                                       + "_" + juce::String(kParts[std::get<1>(test.param)].name).replaceCharacter(' ', '_');
                             return name.toStdString();
                         });

TEST(SchemeColours, TheColourBlindSchemeReachesTheAnalysisWindow)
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

// A fill under a quarter opacity is a tint, which the contrast test does not read: no state the
// window shows may be told by a tint alone. Each state that paints a tint, turned on and off on
// the real component: what is read (every text and mark but the tints) differs between the two.
TEST(SchemeColours, NoStateIsToldByATintAlone)
{
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::editor_test::settleReturningUser();
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    std::unique_ptr<juce::AudioProcessorEditor> hosted(host.p().createEditor());
    auto& editor = dynamic_cast<NemroPluginEditor&>(*hosted);
    const nemro::editor_test::PlayingReaders readers([&host] { nemro::editor_test::writeReaders(host); });
    editor.timerCallback();
    ChannelChip& chip = *editor.channelChips[3];
    ChatComponent& pane = editor.chat;
    SpectrumPopdown& spectrum = editor.spectrumPopdown;
    spectrum.setSize(480, 340);
    nemro::editor_test::showFrequencyMap(spectrum);
    spectrum.bandMasked = {};
    spectrum.buildupLevel = {};
    spectrum.genreLevel = {};

    const struct
    {
        const char* state;
        juce::Component* view;
        std::function<void(bool)> set;
    } states[] = {
        { "a selected chip", &chip, [&](bool on) { chip.selected = on; } },
        { "a live chip (its glow)", &chip, [&](bool on) { chip.live = on; chip.quiet = !on; } },
        { "the active tab", &editor, [&](bool on) { editor.showTab(on ? 1 : 0); } },
        { "a capture (its track)", &pane, [&](bool on) { pane.capturing = on; pane.captureElapsedMs = on ? 7500 : 0; } },
        { "an answer awaited (its track)", &pane, [&](bool on) { pane.requestInFlight = on; pane.busyPhase = 0.5f; } },
        { "a masked band", &spectrum, [&](bool on) { spectrum.bandMasked[1] = on; spectrum.maskStrength[1] = on ? 0.5f : 0.0f; } },
        { "a build-up", &spectrum, [&](bool on) { spectrum.buildupLevel[3] = on ? 3 : 0; } },
        { "a band above the genre's range", &spectrum, [&](bool on) { spectrum.genreLevel[5] = on ? 3 : 0; } },
    };
    for (const auto& s : states)
    {
        SCOPED_TRACE(s.state);
        std::set<juce::String> read[2], tints[2];
        for (const bool on : { false, true })
        {
            s.set(on);
            for (const Reading& r : nemro::editor_test::readPainting(*s.view))
            {
                const juce::String where = r.what + " " + r.box.toString();
                if (r.rule == Reading::Rule::read)
                    read[on].insert(where + " " + r.body.toDisplayString(false));
                else if (!r.text && r.colour.getAlpha() > 0 && r.colour.getFloatAlpha() < 0.25f)   // a tint, a text on it or not
                    tints[on].insert(where + " " + r.colour.toDisplayString(true));
            }
        }
        s.set(false);
        // The state paints a tint of its own (else this case would say nothing) ...
        EXPECT_TRUE(std::any_of(tints[1].begin(), tints[1].end(), [&](const juce::String& t) { return tints[0].count(t) == 0; }));
        // ... and something read shows it too.
        EXPECT_NE(read[0], read[1]);
    }
}

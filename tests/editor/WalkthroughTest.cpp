// The guided tour: its twelve steps word for word, where its card goes, Next / Back / Skip
// tour with the stored flag, and the editor's side (the first run, the Stems tab for steps 3
// and 4, the highlighted targets, a tour left midway comes back in the next window).

#include "editor/PluginEditor.h"

#include "editor/WalkthroughOverlay.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/editor/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace nemro::chat::test;

namespace
{
// Raw UTF-8 text, converted with fromUTF8 before it is compared.
struct Expected
{
    const char* title;
    const char* body;
};

// The expected tour in order; the test first checks there are exactly this many steps.
const Expected kSteps[] = {
    { "Welcome to NEMRO",
      "NEMRO gives you genre-aware mixing and mastering advice right inside your DAW. This quick tour takes about a minute, and you can replay it anytime with the ? button at the top." },
    { "Pick your genre",
      "Start here. Your genre sets the targets NEMRO compares your track against, so Tech House is judged differently from Lo-Fi. Choose the closest match before you analyze." },
    { "Three ways to look at your track",
      "NEMRO has three modes. Stems looks at one channel, Full Mix looks at how your channels work together, and Mastering looks at your final master bus." },
    { "Stems and the Reader",
      "Place the NEMRO Reader on each channel you want analyzed. It has no controls; it just streams that channel to NEMRO. You know it is connected when the channel shows up in this Stems list. Click a channel for advice on just that sound." },
    { "How to analyze",
      "Gain-stage first: keep every channel peaking under -6 dB; that is NEMRO's calibrated sweet spot. Then press Analyze and play in your DAW. For Stems and Full Mix, play the loudest, busiest part of your track, from the same spot each time for consistency." },
    { "Text or visuals",
      "Two ways to read your results. TEXT is the full written advice. VISUAL shows your measurements as bars against the genre targets: green sits in range, red needs your attention. Switch anytime. Both views come from the same analysis." },
    { "Reference tracks",
      "Drop up to three tracks you want to sound closer to. NEMRO steers its advice toward that target sound. References are a guide, not an exact copy." },
    { "Spectrum: two views of your sound",
      "The Spectrum button opens a live analysis window. Bands shows your energy across seven frequency zones; FFT shows the full curve. Your reference tracks appear as dashed lines you can toggle with R1, R2, R3." },
    { "Masking radar",
      "In the Bands view NEMRO watches where your channels compete for the same frequencies. Each band gets a severity rating, from natural overlap to severe masking, with a concrete fix hint. Ask NEMRO about anything you see there." },
    { "Phase and stereo image",
      "Beside the spectrum sits the goniometer: your stereo field drawn live, with phase correlation and width meters below it. If your mix has mono problems, you see them here before your listeners hear them." },
    { "Your setup",
      "In the menu you set your proficiency level (beginner explains everything, expert gives just the fix) plus language and theme. The ? button next to it replays this tour." },
    { "You're ready",
      "A good first run: pick your genre, place Readers on the channels you care about, then analyze your loudest section. One thing to remember: NEMRO tells you what is technically off. How far you follow it is your call. In range is correct; where you land in it is your sound." },
};

// Opens the stored preferences afresh, so only saved values count; a missing key reads as false.
bool storedTrue(const char* key)
{
    NemroPrefs prefs;
    return prefs->getBoolValue(key, false);
}

/** Preferences of a user who agreed to the data use and has seen neither welcome nor tour. */
void storeFirstRun(bool consentGiven)
{
    // Clears the per-process onboarding state, so only the stored preferences decide what the next
    // editor shows.
    ChatComponent::onboardingSession() = {};
    NemroPrefs prefs;
    // The keys are removed rather than set to false, so each one reads back as absent.
    for (const char* key : { "training_consent_v4", "training_consent_synced_v4", "shown_welcome", "shown_walkthrough" })
        prefs->removeValue(key);
    if (consentGiven)
    {
        prefs->setValue("training_consent_v4", true);
        prefs->setValue("training_consent_synced_v4", true);
    }
    // Saved, so that a NemroPrefs opened later by the editor reads these values.
    prefs.save();
}

/** An overlay of `w` x `h` that points at `target` on every step. */
struct Overlay
{
    WalkthroughOverlay overlay;
    Overlay(int w, int h, juce::Rectangle<int> target)
    {
        // The same rectangle is used for every step; an empty one means there is no target and the
        // card is centred.
        overlay.targetBounds = [target](int) { return target; };
        overlay.setBounds(0, 0, w, h);
    }
    // Sets stepIndex directly, without start or next, so no step callbacks fire.
    juce::Rectangle<int> cardOnStep(int step)
    {
        overlay.stepIndex = step;
        return overlay.tooltipBounds();
    }
};
} // namespace

TEST(WalkthroughSteps, TwelveInOrderWordForWord)
{
    const auto steps = WalkthroughOverlay::tourSteps();
    ASSERT_EQ(steps.size(), std::size(kSteps));
    for (size_t i = 0; i < steps.size(); ++i)
    {
        EXPECT_EQ(steps[i].title, juce::String::fromUTF8(kSteps[i].title)) << i;
        EXPECT_EQ(steps[i].body, juce::String::fromUTF8(kSteps[i].body)) << i;
    }
}

TEST(WalkthroughCard, SizeAndPlaceAroundTheTarget)
{
    // Builds JUCE's GUI support before any component is made and tears it down last.
    juce::ScopedJuceInitialiser_GUI gui;
    struct Case
    {
        const char* name;
        int w, h;
        juce::Rectangle<int> target;
        int step;
        juce::Rectangle<int> card;
    };
    const Case cases[] = {
        // The smallest window: 430 wide, 212 high (356 on the animated steps), centred without a target.
        { "centred", 780, 540, {}, 0, { 175, 164, 430, 212 } },
        { "centred animated", 780, 540, {}, 8, { 175, 92, 430, 356 } },
        // Below a short target, centred on it and kept 16 from the edges.
        { "below", 1020, 680, { 100, 10, 100, 30 }, 1, { 16, 52, 430, 212 } },
        { "below, right edge", 1020, 680, { 950, 10, 60, 30 }, 10, { 574, 52, 430, 212 } },
        // No room below: above it.
        { "above", 1020, 680, { 400, 600, 100, 40 }, 4, { 235, 376, 430, 212 } },
        // A tall target: beside it, right when it fits, else left.
        { "tall, right", 1020, 680, { 10, 100, 200, 500 }, 3, { 222, 244, 430, 212 } },
        { "tall, left", 1020, 680, { 600, 100, 400, 500 }, 3, { 158, 244, 430, 212 } },
        { "tall, clamped", 1020, 680, { 10, 0, 200, 350 }, 9, { 222, 12, 430, 356 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Overlay o(c.w, c.h, c.target);
        EXPECT_EQ(o.cardOnStep(c.step), c.card);
    }
}

TEST(WalkthroughButtons, NextBackSkipAndTheAnimationTimer)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Overlay o(1020, 680, {});
    auto& w = o.overlay;
    int finished = 0;
    std::vector<int> shown;
    w.onFinished = [&] { ++finished; };
    w.onStepChanged = [&](int step) { shown.push_back(step); };
    // Hidden first, so the check after start shows that start makes the overlay visible.
    w.setVisible(false);
    w.start();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.stepIndex, 0);
    EXPECT_FALSE(w.backBtn.isVisible());
    EXPECT_EQ(w.nextBtn.getButtonText(), "Next");
    w.backBtn.triggerClick();   // on step 0 Back does nothing
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(w.stepIndex, 0);

    for (int step = 1; step < 12; ++step)
    {
        w.nextBtn.triggerClick();
        ASSERT_TRUE(pumpPosted());
        ASSERT_EQ(w.stepIndex, step);
        EXPECT_TRUE(w.backBtn.isVisible());
        // The animation timer runs only on steps 7 to 9, the same steps that get the taller card.
        EXPECT_EQ(w.isTimerRunning(), step >= 7 && step <= 9) << step;
        EXPECT_EQ(w.nextBtn.getButtonText(), step == 11 ? "Done" : "Next") << step;
    }
    // The buttons sit on the card.
    EXPECT_TRUE(w.tooltipBounds().contains(w.nextBtn.getBounds()));
    EXPECT_TRUE(w.tooltipBounds().contains(w.skipBtn.getBounds()));
    w.backBtn.triggerClick();
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(w.stepIndex, 10);
    EXPECT_EQ(w.nextBtn.getButtonText(), "Next");
    w.backBtn.triggerClick();
    ASSERT_TRUE(pumpPosted());
    // After two Backs the tour is on step 9.
    EXPECT_TRUE(w.isTimerRunning());   // step 9
    EXPECT_EQ(finished, 0);
    w.skipBtn.triggerClick();
    ASSERT_TRUE(pumpPosted());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.isTimerRunning());
    // Skip hides the overlay, stops the timer and calls onFinished just as Done does.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(shown.front(), 0);
    // onStepChanged reported every step, from 0 up to the step that was showing when Skip ended
    // it.
    EXPECT_EQ(shown.back(), 9);

    // A new start begins at step 0; Done on the last step closes it.
    w.start();
    EXPECT_EQ(w.stepIndex, 0);
    // Eleven calls reach step 11, and the twelfth acts as Done.
    for (int i = 0; i < 12; ++i)
        w.next();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(finished, 2);
}

TEST(WalkthroughDemo, TheGoniometerDotsKeepTheirPatternAndTheTimerAdvancesTheClock)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Overlay o(780, 540, {});
    auto& w = o.overlay;
    const auto draw = [&w](float t) {
        w.animTime = t;
        juce::Image image(juce::Image::ARGB, 200, 120, true);
        juce::Graphics g(image);
        w.paintDemoGonio(g, { 0, 0, 200, 120 });
        return image;
    };
    // One spread period apart the dots may move only by their jitter (about a pixel here); a
    // pattern that did not restart at every paint would land elsewhere.
    const auto a = draw(0.0f);
    // One spread period after the first frame.
    const auto b = draw(juce::MathConstants<float>::twoPi / 0.9f);
    int lit = 0, unmatched = 0;
    // Only the left 100 px are compared. A lit pixel counts as matched when frame a has a lit
    // pixel within 3 px on the same row.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 100; ++x)
        {
            if (b.getPixelAt(x, y).getAlpha() == 0)
                continue;
            ++lit;
            bool near = false;
            for (int dx = -3; dx <= 3 && !near; ++dx)
                near = x + dx >= 0 && a.getPixelAt(x + dx, y).getAlpha() > 0;
            unmatched += near ? 0 : 1;
        }
    EXPECT_GT(lit, 200) << "dots and axes drawn";
    EXPECT_LT(unmatched, 5);
    // A redraw at time 0 must match frame a pixel for pixel, so nothing outside animTime changes
    // the drawing.
    const auto c = draw(0.0f);
    int same = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 100; ++x)
            same += c.getPixelAt(x, y) == a.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(same, 100 * 120) << "a frame at the same time is drawn the same";

    w.animTime = 1.0f;
    w.timerCallback();
    // Each tick adds a fixed step to animTime, whatever the wall clock says.
    EXPECT_FLOAT_EQ(w.animTime, 1.0f + 0.033333335f);
}

// --- the editor's side ---------------------------------------------------------------------------

namespace
{
struct EditorTour : ::testing::Test
{
    ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::editor_test::AnalysisHost host;
    // Shared by every MemoryStore the credentials factory makes, so all editors opened by the test
    // see one key.
    std::shared_ptr<MemoryStore::Shared> store = std::make_shared<MemoryStore::Shared>();

    // Every call builds a new editor over the same processor and the same shared store.
    std::unique_ptr<NemroPluginEditor> openEditor()
    {
        store->key = "sk-test-key-0001";
        ChatComponent::Seams seams;
        seams.checkServiceStatus = false;   // these tests count what reaches the service
        seams.credentials = [s = store] { return std::make_unique<MemoryStore>(s); };
        return std::make_unique<NemroPluginEditor>(host.p(), std::move(seams));
    }
};
} // namespace

TEST_F(EditorTour, FirstOpeningStartsTheTourAndOnlyDoneOrSkipMarksItSeen)
{
    ASSERT_TRUE(host.ok());
    storeFirstRun(true);
    auto editor = openEditor();
    // The welcome flag is stored while the editor is being built, but the tour itself is started
    // by a posted message.
    EXPECT_TRUE(storedTrue("shown_welcome")) << "the tour takes the welcome card's place at once";
    EXPECT_FALSE(editor->walkthrough.isVisible()) << "the start is posted";
    ASSERT_TRUE(pumpUntil([&] { return editor->walkthrough.isVisible(); }, 2000));
    auto& tour = editor->walkthrough;
    EXPECT_EQ(tour.stepIndex, 0);
    EXPECT_EQ(tour.getBounds(), editor->getLocalBounds());
    EXPECT_FALSE(editor->chat.welcomeOverlay.isVisible());
    // In front of everything but the window's resize corner.
    int behind = 0;
    // Counts the children in front of the tour that are not always-on-top. With one more than
    // that, all children but the tour and one other lie behind it.
    for (int i = 0; i < editor->getIndexOfChildComponent(&tour); ++i)
        behind += editor->getChildComponent(i)->isAlwaysOnTop() ? 0 : 1;
    EXPECT_EQ(behind + 1, editor->getNumChildComponents() - 1);
    // Step 0: a centred card over a fully dimmed window.
    const auto card = tour.tooltipBounds();
    EXPECT_EQ(card.getCentre(), editor->getLocalBounds().getCentre());
    const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // A corner pixel reads as nearly black because the window is dimmed.
    EXPECT_TRUE(shot.getPixelAt(20, 20).getBrightness() < 0.1f);

    // Left midway: the next window shows the tour again, and never the welcome card.
    tour.next();
    tour.next();
    editor.reset();
    // Going past two steps and closing the editor does not mark the tour as seen.
    EXPECT_FALSE(storedTrue("shown_walkthrough"));
    ChatComponent::onboardingSession() = {};
    editor = openEditor();
    ASSERT_TRUE(pumpUntil([&] { return editor->walkthrough.isVisible(); }, 2000));
    // The tour starts again from step 0, not from where it was left.
    EXPECT_EQ(editor->walkthrough.stepIndex, 0);
    EXPECT_FALSE(editor->chat.welcomeOverlay.isVisible());
    editor->walkthrough.skipBtn.triggerClick();
    ASSERT_TRUE(pumpPosted());
    EXPECT_FALSE(editor->walkthrough.isVisible());
    // Skip is what marks the tour as seen.
    EXPECT_TRUE(storedTrue("shown_walkthrough"));

    // Seen: no tour of its own; "?" replays it from step 0.
    ChatComponent::onboardingSession() = {};
    editor = openEditor();
    pump(300);
    EXPECT_FALSE(editor->walkthrough.isVisible());
    // The help button restarts the tour at step 0 even though it has been seen.
    editor->helpButton.triggerClick();
    ASSERT_TRUE(pumpPosted());
    EXPECT_TRUE(editor->walkthrough.isVisible());
    EXPECT_EQ(editor->walkthrough.stepIndex, 0);
}

TEST_F(EditorTour, WaitsForTheConsentCardAndAClosedEditorGetsNoStart)
{
    ASSERT_TRUE(host.ok());
    storeFirstRun(false);
    auto editor = openEditor();
    // Without consent the consent card comes first, and the tour keeps waiting while it is shown.
    ASSERT_TRUE(pumpUntil([&] { return editor->chat.onboardingCardShown(); }, 2000));
    pump(600);
    EXPECT_FALSE(editor->walkthrough.isVisible()) << "never over a card";
    // Hiding the consent overlay is enough to let the waiting tour start.
    editor->chat.consentOverlay.setVisible(false);   // as once the user agreed
    EXPECT_TRUE(pumpUntil([&] { return editor->walkthrough.isVisible(); }, 2000));

    // An editor closed before its posted start ran: the start does nothing.
    storeFirstRun(true);
    editor = openEditor();
    // The editor is destroyed before the message loop runs its posted start.
    editor.reset();
    pump(300);
    // The dropped start never ran, so the tour was not marked as seen.
    EXPECT_FALSE(storedTrue("shown_walkthrough"));
}

TEST_F(EditorTour, TargetsFollowTheWindowAndSteps3And4ShowTheStemsTab)
{
    ASSERT_TRUE(host.ok());
    markOnboarded();
    auto editor = openEditor();
    ASSERT_TRUE(paneSettled(editor->chat));
    auto& tour = editor->walkthrough;
    const auto target = [&](int step) { return tour.targetBounds(step); };
    // Steps 0 and 11 have no target, so their cards are centred.
    EXPECT_TRUE(target(0).isEmpty());
    EXPECT_TRUE(target(11).isEmpty());
    EXPECT_EQ(target(1), editor->genreButton.getBounds());
    // The target spans the first tab through the third.
    EXPECT_EQ(target(2), editor->tabBounds[0].getUnion(editor->tabBounds[2]));
    EXPECT_EQ(target(4), editor->getLocalArea(&editor->chat.analyzeButton, editor->chat.analyzeButton.getLocalBounds()));
    const auto inEditor = [&](juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); };
    EXPECT_EQ(target(5), inEditor(editor->chat.textModeButton).getUnion(inEditor(editor->chat.visualModeButton)));
    EXPECT_EQ(target(6), editor->refChips[0]->getBounds().getUnion(editor->refChips[2]->getBounds()));
    for (int step : { 7, 8, 9 })
        EXPECT_EQ(target(step), editor->spectrumButton.getBounds());
    EXPECT_EQ(target(10), editor->settingsButton.getBounds());

    // Step 3: the visible chips grown by 4; with none, the whole context strip grown by 4.
    for (auto& chip : editor->channelChips)
        chip->setVisible(false);
    const auto strip = editor->getLocalArea(&editor->contextStrip, editor->contextStrip.getLocalBounds());
    // With no chip visible, step 3 points at the whole context strip grown by 4.
    EXPECT_EQ(target(3), strip.expanded(4));
    editor->channelChips[2]->setVisible(true);
    editor->channelChips[5]->setVisible(true);
    const auto chipArea = [&](int i) {
        auto& chip = *editor->channelChips[static_cast<size_t>(i)];
        return editor->getLocalArea(&chip, chip.getLocalBounds());
    };
    // Only visible chips count: chips 2 and 5, joined and grown by 4.
    EXPECT_EQ(target(3), chipArea(2).getUnion(chipArea(5)).expanded(4));

    // Steps 3 and 4 bring the Stems tab back from another tab; the others leave the tab alone.
    editor->showTab(2);
    tour.start();
    tour.next();
    tour.next();
    // Step 2 leaves the tab that was showing as it is.
    EXPECT_EQ(editor->currentTab, 2);
    tour.next();
    EXPECT_EQ(tour.stepIndex, 3);
    EXPECT_EQ(editor->currentTab, 0);
    // Step 3 brings back tab 0 with the stems overview context and the chip strip visible.
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::StemsOverview);
    EXPECT_TRUE(editor->stripViewport.isVisible());
    editor->showTab(1);
    tour.next();
    // Step 4 brings tab 0 back again after the tab was changed in between.
    EXPECT_EQ(editor->currentTab, 0);
    tour.skip();
}

// The spectrum popdown on a real processor: Readers written into a private segment as a
// Reader process would, the master fed through processBlock, events and references put
// into the processor as its pump and loaders do. The tick is called by hand.

#include "editor/SpectrumPopdown.h"
#include "editor/NemroCol.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/SpectrumEvents.h"
#include "tests/processor/SlotTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using nemro::editor_test::AnalysisHost;
using nemro::editor_test::maskingEvent;

namespace
{

// Records each announced note's text, with its masking flag pushed in step, so notes[i] and
// masking[i] describe the same call; cleared counts the clear callbacks.
struct Announcements
{
    juce::StringArray notes;
    std::vector<bool> masking;
    int cleared = 0;

    // Both callbacks capture this, so the object must stay alive as long as the popdown can
    // announce.
    void attach(SpectrumPopdown& popdown)
    {
        popdown.onNote = [this](const juce::String& text, bool isMasking) {
            notes.add(text);
            masking.push_back(isMasking);
        };
        popdown.onNoteCleared = [this] { ++cleared; };
    }
};

// Takes engineLock as the engine's publisher does and replaces the whole list; an empty vector
// leaves the processor with no masking events.
void setMaskingEvents(NemroAudioProcessor& p, std::vector<nemro::masking::MaskingEvent> events)
{
    const juce::ScopedLock sl(p.engineLock);
    p.recentMaskingEvents = std::move(events);
}

// Replaces the build-up list with one valid event, so an earlier event never lingers beside it.
void setBuildupEvent(NemroAudioProcessor& p, float lowHz, float highHz, int state)
{
    const juce::ScopedLock sl(p.engineLock);
    p.buildupEventList = { nemro::editor_test::buildupEvent(lowHz, highHz, state) };
}

// Every test builds its own popdown over the shared host processor and drives it by calling
// timerCallback directly.
class SpectrumPopdownTest : public ::testing::Test
{
protected:
    // A host that failed to start aborts the test before any popdown is built.
    void SetUp() override { ASSERT_TRUE(host.ok()); }

    // Declared before host, so JUCE's GUI support is built before the processor and torn down
    // after it.
    juce::ScopedJuceInitialiser_GUI gui;
    AnalysisHost host;
};

} // namespace

// The buttons are laid out right to left from the 480 wide bounds: close at 480 - 2 - 20 = 458,
// FFT at 458 - 4 - 40 = 414, Bands at 414 - 4 - 42 = 368.
TEST_F(SpectrumPopdownTest, TimerButtonsAndClose)
{
    SpectrumPopdown popdown(host.p());
    EXPECT_TRUE(popdown.isTimerRunning());
    EXPECT_EQ(popdown.getTimerInterval(), 66);
    EXPECT_EQ(popdown.getParentComponent(), nullptr);
    popdown.setBounds(0, 0, 480, 340);
    EXPECT_EQ(popdown.closeButton.getBounds(), juce::Rectangle<int>(458, 2, 20, 14));
    EXPECT_EQ(popdown.fftButton.getBounds(), juce::Rectangle<int>(414, 2, 40, 14));
    EXPECT_EQ(popdown.bandsButton.getBounds(), juce::Rectangle<int>(368, 2, 42, 14));
    EXPECT_EQ(popdown.refButtons[2].getBounds(), juce::Rectangle<int>(230, 2, 26, 14));
    // The reference toggles start switched on.
    for (const auto& b : popdown.refButtons)
        EXPECT_TRUE(b.getToggleState());

    // triggerClick posts its work, so pumpPosted runs the message loop before the state is
    // checked; an ASSERT here returns only from the lambda.
    const auto click = [](juce::Button& b) {
        b.triggerClick();
        ASSERT_TRUE(nemro::chat::test::pumpPosted());
    };
    click(popdown.fftButton);
    // FFT puts viewMode at 1 and Bands puts it back at 0.
    EXPECT_EQ(popdown.viewMode, 1);
    click(popdown.refButtons[1]);
    // Each reference button toggles only its own refShown entry.
    EXPECT_FALSE(popdown.refShown[1]);
    EXPECT_TRUE(popdown.refShown[0]);
    click(popdown.bandsButton);
    EXPECT_EQ(popdown.viewMode, 0);

    popdown.setVisible(true);
    click(popdown.closeButton);   // no callback: hides itself
    EXPECT_FALSE(popdown.isVisible());
    int closes = 0;
    popdown.onClose = [&] { ++closes; };
    popdown.setVisible(true);
    // With onClose set, the close button calls it and leaves the popdown visible, so hiding is
    // left to the owner.
    click(popdown.closeButton);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(popdown.isVisible());
}

// Slot bands are held from tick to tick: a band that rises takes the new value at once, and one
// that falls loses 7 % of what it held.
TEST_F(SpectrumPopdownTest, SlotBandsAreHeldWhileTheReaderWritesAndClearedWhenItStops)
{
    SpectrumPopdown popdown(host.p());
    host.reader(2, "Kick", { 0.5f, 0.3f, 0.2f, 0, 0, 0, 0 });
    popdown.timerCallback();
    EXPECT_FLOAT_EQ(popdown.slotBands[2][0], 0.5f);
    EXPECT_FLOAT_EQ(popdown.slotBands[2][1], 0.3f);

    host.reader(2, "Kick", { 0.2f, 0.4f, 0.2f, 0, 0, 0, 0 });
    popdown.timerCallback();
    // 0.5 x 0.93 = 0.465, not the new 0.2, because a falling band only decays.
    EXPECT_FLOAT_EQ(popdown.slotBands[2][0], 0.5f * 0.93f);   // falls by 7 %
    EXPECT_FLOAT_EQ(popdown.slotBands[2][1], 0.4f);           // rises at once

    popdown.timerCallback();   // the counter stood still: transport stopped
    EXPECT_FLOAT_EQ(popdown.slotBands[2][0], 0.0f);
    // The slot stays live while its Reader is present, even with the counter stopped.
    EXPECT_TRUE(popdown.slotLive[2]);

    // The last argument is the Reader's level; at -70 dB the bands read as zero whatever values it
    // wrote.
    host.reader(2, "Kick", { 0.5f, 0, 0, 0, 0, 0, 0 }, -70.0f);   // writing, but silent
    popdown.timerCallback();
    EXPECT_FLOAT_EQ(popdown.slotBands[2][0], 0.0f);

    // Once the Reader leaves, the slot is no longer live.
    host.leave(2);
    popdown.timerCallback();
    EXPECT_FALSE(popdown.slotLive[2]);
}

// Both masking events centre in MUD (200 and 150 Hz). Channels are named masker then target, in
// event order and without repeats, so slots 1, 4, 4, 6 become Kick + Bass + Ch 7. The Reader in
// slot 6 has no name, so it is listed by number.
TEST_F(SpectrumPopdownTest, EachNoteIsAnnouncedOncePerChangeOfBandOrKind)
{
    SpectrumPopdown popdown(host.p());
    popdown.setVisible(true);
    Announcements heard;
    heard.attach(popdown);
    host.reader(1, "Kick", { 0.2f, 0.6f, 0, 0, 0, 0, 0 });
    host.reader(4, "Bass", { 0.3f, 0.5f, 0, 0, 0, 0, 0 });
    host.reader(6, "", { 0.1f, 0.4f, 0, 0, 0, 0, 0 });
    setMaskingEvents(host.p(), { maskingEvent(150, 250, 3, 1, 4), maskingEvent(100, 200, 3, 4, 6) });

    popdown.timerCallback();
    // The second tick finds the same band and kind, so it announces nothing new.
    popdown.timerCallback();
    ASSERT_EQ(heard.notes.size(), 1);
    EXPECT_EQ(heard.notes[0],
              "Mild masking in MUD: Kick + Bass + Ch 7 competing. High-pass non-bass elements, notch 200-300Hz.");
    EXPECT_TRUE(heard.masking[0]);
    // Band 1 is MUD; kind 0 is a masking note.
    EXPECT_EQ(popdown.lastNoteBand, 1);
    EXPECT_EQ(popdown.lastNoteKind, 0);
    EXPECT_TRUE(popdown.lastNoteMasking);

    // The FFT view stops note processing; back on the map the same note is not repeated.
    popdown.viewMode = 1;
    setMaskingEvents(host.p(), {});
    popdown.timerCallback();
    setMaskingEvents(host.p(), { maskingEvent(150, 250, 3, 1, 4) });
    popdown.viewMode = 0;
    // The empty event list seen in FFT view produced no clear, so the old note still stands and
    // the same MUD note stays silent.
    popdown.timerCallback();
    EXPECT_EQ(heard.notes.size(), 1);
    EXPECT_EQ(heard.cleared, 0);

    // A hidden popdown announces nothing either.
    popdown.setVisible(false);
    // Build-up state 5 is level 4, which is CRITICAL, and 300 to 500 Hz falls in the BOX band.
    setBuildupEvent(host.p(), 300, 500, 5);
    setMaskingEvents(host.p(), {});
    popdown.timerCallback();
    EXPECT_EQ(heard.notes.size(), 1);

    popdown.setVisible(true);
    popdown.timerCallback();
    ASSERT_EQ(heard.notes.size(), 2);
    EXPECT_EQ(heard.notes[1], "CRITICAL buildup in the BOX band (multiple stems stacking). Box buildup: notch 300-500Hz "
                              "on multiple tracks.");
    EXPECT_FALSE(heard.masking[1]);

    // State 1 gives no build-up level. After these two ticks the note has been cleared once and
    // the last band and kind are reset to -1.
    setBuildupEvent(host.p(), 300, 500, 1);
    popdown.timerCallback();
    popdown.timerCallback();
    EXPECT_EQ(heard.cleared, 1);
    EXPECT_EQ(popdown.lastNoteBand, -1);
    EXPECT_EQ(popdown.lastNoteKind, -1);
}

TEST_F(SpectrumPopdownTest, TheMasterBusIsNeverListedAsAChannel)
{
    // Slot 0 has no Reader; the processor's display fallback would call the master
    // "Master Bus" there.
    host.play(1.0, nemro::editor_test::tones({ { 200.0, 0.3 } }, 48000.0));
    // Playing through processBlock makes slot 0's snapshot valid under the fallback name, even
    // though no Reader ever wrote there.
    ASSERT_TRUE(host.p().getReaderSnapshot(0).valid);
    ASSERT_EQ(host.p().getReaderSnapshot(0).name, "Master Bus");

    SpectrumPopdown popdown(host.p());
    popdown.setBounds(0, 0, 480, 340);
    popdown.setVisible(true);
    Announcements heard;
    heard.attach(popdown);
    setMaskingEvents(host.p(), { maskingEvent(100, 200, 4, 0, 0) });   // a Reader that was in slot 0
    popdown.timerCallback();

    EXPECT_FALSE(popdown.slotLive[0]);
    ASSERT_EQ(heard.notes.size(), 1);
    // Slot 0 is not a live channel, so nobody is named and the text takes the "detected in the
    // band" form.
    EXPECT_EQ(heard.notes[0], "Moderate masking detected in the MUD band. High-pass non-bass elements, notch 200-300Hz.");

    // The legend shows the placement hint, not a channel swatch for the master.
    const juce::Image map = nemro::editor_test::render(popdown);
    // The legend row sits 22 px above the bottom; the first swatch starts at x 12.
    const int legendY = 340 - 22;
    EXPECT_EQ(nemro::test::pixelsNear(map, { 12, legendY + 3, 7, 7 }, popdown.channelColour(0).withAlpha(1.0f), 10), 0);
    const juce::Rectangle<int> hintEnd { 300, legendY - 2, 120, 14 };   // right of where a short legend ends
    // Many pixels in the hint's colour at the right of the row show that the placement hint is
    // drawn.
    EXPECT_GT(nemro::test::pixelsNear(map, hintEnd, NemroCol::textLow.brighter(0.6f), 30), 30);

    // A Reader arriving in slot 3 is the first and only channel.
    host.reader(3, "Pads", { 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.05f, 0.05f });
    popdown.timerCallback();
    const juce::Image withReader = nemro::editor_test::render(popdown);
    // Slot 3's colour now fills the first swatch, and the hint is gone.
    EXPECT_GT(nemro::test::pixelsNear(withReader, { 12, legendY + 3, 7, 7 }, popdown.channelColour(3).withAlpha(1.0f), 10), 40);
    EXPECT_EQ(nemro::test::pixelsNear(withReader, hintEnd, NemroCol::textLow.brighter(0.6f), 30), 0);
}

// Under Rock the SUB thresholds run from 0.28 to 0.70, so a 50 Hz tone holding more than 0.9 of
// the master's energy lies above the top threshold and reads as level 4.
TEST_F(SpectrumPopdownTest, GenreExcessFromTheMasterBandsAndSilenceClearsIt)
{
    SpectrumPopdown popdown(host.p());
    popdown.setVisible(true);
    Announcements heard;
    heard.attach(popdown);
    host.p().setGenre("Rock");

    // Four seconds of the tone through processBlock fill the master bands that the tick reads.
    host.play(4.0, nemro::editor_test::tones({ { 50.0, 0.5 } }, 48000.0));
    popdown.timerCallback();
    EXPECT_GT(popdown.masterBands[0], 0.9f);
    EXPECT_EQ(popdown.genreLevel[0], 4);
    for (int b = 1; b < 7; ++b)
        EXPECT_EQ(popdown.genreLevel[b], 0) << b;
    ASSERT_EQ(heard.notes.size(), 1);
    EXPECT_EQ(heard.notes[0], "CRITICAL hot in the SUB band -- above the genre range in the overall spectrum. Pull the sub "
                              "back toward the genre target.");
    EXPECT_FALSE(heard.masking[0]);

    // The held master spectrum peaks at the 50 Hz bin (about bin 2 at 48 kHz).
    const float* peak = std::max_element(std::begin(popdown.masterSpectrum), std::end(popdown.masterSpectrum));
    // 48000 / 2048 = 23.4375 Hz per bin, and 50 / 23.4375 = 2.13 lands in bin 2.
    EXPECT_EQ(peak - std::begin(popdown.masterSpectrum), 2);

    // A short stretch of silence drops the SUB band to exactly zero at once, which clears the
    // genre level and the note once.
    host.play(0.2, nemro::processor_test::silence());
    popdown.timerCallback();
    EXPECT_EQ(popdown.masterBands[0], 0.0f);
    EXPECT_EQ(popdown.genreLevel[0], 0);
    EXPECT_EQ(heard.cleared, 1);
}

TEST_F(SpectrumPopdownTest, AReferenceReplacedInPlaceShowsTheNewFilesSpectrum)
{
    NemroAudioProcessor& p = host.p();
    // Does under refStemLock what the reference analysis would: fills the spectrum with one level,
    // marks it analysed and sets the integrated loudness.
    const auto analyse = [&](float level) {
        const juce::ScopedLock sl(p.refStemLock);
        auto& r = p.references[0];
        std::fill(std::begin(r.spectrum), std::end(r.spectrum), level);
        r.hasSpectrum = true;
        r.analyzed = true;
        r.analysis.lufsIntegrated = -10.0f;
    };
    nemro::slot_test::TempFolder folder;
    ASSERT_TRUE(p.loadRefFile(0, folder.wav("first.wav", 2, 48000)));
    analyse(0.01f);

    SpectrumPopdown popdown(p);
    popdown.timerCallback();
    ASSERT_TRUE(popdown.refCaptured[0]);
    // The whole spectrum holds one value, so bin 100 stands for all of it.
    EXPECT_EQ(popdown.refSpectra[0][100], 0.01f);
    EXPECT_TRUE(popdown.refAnalysed[0]);
    EXPECT_EQ(popdown.refIntegratedLufs[0], -10.0f);

    // Replaced and analysed again between two ticks: the slot never reported "not loaded".
    ASSERT_TRUE(p.loadRefFile(0, folder.wav("second.wav", 2, 48000)));
    analyse(0.02f);
    popdown.timerCallback();
    EXPECT_EQ(popdown.refSpectra[0][100], 0.02f);

    // Replaced, not yet analysed: the old spectrum is not drawn.
    ASSERT_TRUE(p.loadRefFile(0, folder.wav("third.wav", 2, 48000)));
    popdown.timerCallback();
    // A new file that is not yet analysed drops the captured copy, so the old spectrum is not
    // drawn over the new file.
    EXPECT_FALSE(popdown.refCaptured[0]);
    EXPECT_FALSE(popdown.refAnalysed[0]);
    analyse(0.03f);
    popdown.timerCallback();
    EXPECT_TRUE(popdown.refCaptured[0]);
    EXPECT_EQ(popdown.refSpectra[0][100], 0.03f);

    // While another thread holds the slot lock the tick does not wait and keeps its copy.
    std::atomic<bool> held { false }, done { false }, released { false };
    // Holds refStemLock until the test sets done, or until the wait limit runs out. released is
    // set only when the lock is about to be let go, so if the tick had waited for the lock,
    // released would already be true.
    std::thread holder([&] {
        const juce::ScopedLock sl(p.refStemLock);
        held = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nemro::test::waitLimitMs(5000));
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        released = true;
    });
    // Spin until the lock is really held, so the tick meets a taken lock.
    while (!held)
        std::this_thread::yield();
    popdown.timerCallback();
    EXPECT_FALSE(released.load());
    // The tick keeps its previous capture rather than dropping it.
    EXPECT_TRUE(popdown.refCaptured[0]);
    EXPECT_EQ(popdown.refSpectra[0][100], 0.03f);
    // Lets the holder leave its loop, then joins it before the atomics go out of scope.
    done = true;
    holder.join();
}

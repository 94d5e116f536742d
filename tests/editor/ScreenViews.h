#pragma once

// The states in which the contrast tests paint the main window (its header, tabs, channel
// list, reference slots, chat pane and settings popdown, and every card, overlay and tour step
// it can show) and the analysis window, each whole and through tests/editor/PaintRecorder.h,
// which finds every text and mark they paint. These are states, not elements: whatever a
// state paints is read.

#include "chat/ChatComponent.h"
#include "chat/text/CaptureTexts.h"
#include "chat/text/ChatContexts.h"
#include "chat/text/Onboarding.h"
#include "chat/text/RequestHeaders.h"
#include "chat/text/UpdateOffer.h"
#include "chat/VisualAdvicePanel.h"
#include "editor/PhasePopdown.h"
#include "editor/PluginEditor.h"
#include "editor/SpectrumPopdown.h"
#include "processor/Preferences.h"
#include "tests/LoopbackPort.h"
#include "tests/Sanitizers.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/chat/SampleTranscript.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/PaintRecorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace nemro::editor_test
{

/** A returning user who has seen the onboarding and the modes' notices ("Don't show again"),
    so no card lies over the window, and whose pane asks a port nothing listens on for the
    service's status. */
inline void settleReturningUser()
{
    nemro::chat::test::markOnboarded();
    NemroPrefs prefs;
    for (int context = 0; context < 8; ++context)
        if (const auto* notice = nemro::chat::modeNotice(context))
            prefs->setValue(juce::String("notice_off_") + notice->key, true);
    prefs->setValue(NemroPrefs::serviceAddressKey,
                    "http://127.0.0.1:" + juce::String(nemro::test::unusedLoopbackPort()) + "/ai");
}

/** Three live Readers with names no stem type matches (their chips ask "Set instrument") and
    levels in each of the chips' ranges, a fourth whose name does ("Kick"), and a fifth that
    fell silent a few seconds ago, as Reader processes write them. The editor's chips follow at
    its next refresh. */
inline void writeReaders(AnalysisHost& host)
{
    const std::array<float, 7> bands { 0.3f, 0.25f, 0.12f, 0.15f, 0.1f, 0.05f, 0.03f };
    host.reader(0, "Channel 1", bands, -14.0f);
    host.reader(1, "Channel 2", bands, -8.0f);
    host.reader(2, "Channel 3", bands, -30.0f);
    host.reader(3, "Kick", { 0.5f, 0.2f, 0.1f, 0.1f, 0.05f, 0.03f, 0.02f }, -12.0f);
    // In one write: a refresh between two would see it live.
    host.reader(4, "Vox", bands, -20.0f, 5000);
}

/** The Readers of writeReaders held still (their hosts stopped): each renews its lease as
    writeReaders leaves it, and none writes, so what the editor reads of them stays the same and
    is never a copy the writer stopped in the middle of. Run it in place of writeReaders (by
    PlayingReaders) for as long as they are to hold still. */
inline void holdReaders(AnalysisHost& host)
{
    for (int slot = 0; slot < 4; ++slot)
        host.renew(slot);
    host.renew(4, 5000);
}

/** A whole copy of a playing Reader's slot, as a view that holds the channel takes it. The
    Readers write on a thread of their own, which a busy machine may stop in the middle of a
    write: a copy taken then is refused, and a view held at it would show no figures in one
    painting and all of them in the next. Waits (scaled, no message loop) for a whole one. */
inline ReaderSnapshot wholeReaderCopy(const NemroAudioProcessor& processor, int slot)
{
    ReaderSnapshot copy;
    const double end = juce::Time::getMillisecondCounterHiRes() + nemro::test::waitLimitMs(3000);
    while (!processor.readReaderSlot(slot, copy) && juce::Time::getMillisecondCounterHiRes() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return copy;
}

/** The chat's visual view with a picture of every status: cards, subtitle and legend (the
    long sentence of an unmatched channel, so it wraps), rows with their target bands,
    markers and values, and the footer. */
inline void showEveryStatus(VisualAdvicePanel& panel)
{
    std::vector<VisualAdvicePanel::Tile> tiles;
    std::vector<VisualAdvicePanel::Row> rows;
    for (int status = 0; status < 4; ++status)
    {
        tiles.push_back({ "INTEGRATED LUFS", "-9.2", "target -11.0 to -9.5", status });
        VisualAdvicePanel::Row row;
        row.label = "Sub";
        row.note = "20-80 Hz";
        row.valueText = "in range  -18.2 dBFS";
        row.value = 0.9f;   // the marker clear of the target band
        row.targetLo = 0.2f;
        row.targetHi = 0.4f;
        row.hasTarget = true;
        row.status = status;
        rows.push_back(row);
    }
    panel.setModel("Master bus vs Techno targets", tiles,
                   "BAND SHARE (% of this stem's energy)  No stem type matched this channel name, so only measurements are shown.",
                   rows, "From your last Mastering analysis.");
}

/** The frequency map with three channels, a masked band (Mud), a build-up (Mid), a band above
    the genre range (Harsh) and an analysed reference, as the tick would have gathered them. */
inline void showFrequencyMap(SpectrumPopdown& spectrum)
{
    spectrum.viewMode = 0;
    const std::array<float, 7> one { 0.5f, 0.2f, 0.1f, 0.1f, 0.05f, 0.03f, 0.02f };
    const std::array<float, 7> two { 0.4f, 0.4f, 0.1f, 0.05f, 0.03f, 0.01f, 0.01f };
    const std::array<float, 7> three { 0.2f, 0.3f, 0.3f, 0.3f, 0.2f, 0.1f, 0.1f };
    for (int s = 0; s < nemro::spectrum::kSlots; ++s)
        spectrum.slotLive[s] = false;
    for (const auto& [slot, name, bands] : { std::tuple { 0, "Channel 1", one }, std::tuple { 1, "Channel 2", two },
                                             std::tuple { 2, "Channel 3", three } })
    {
        spectrum.slotLive[slot] = true;
        spectrum.slotNames[slot] = name;
        std::copy(bands.begin(), bands.end(), spectrum.slotBands[slot]);
    }
    spectrum.masterBands = { 0.45f, 0.3f, 0.1f, 0.08f, 0.04f, 0.02f, 0.01f };
    spectrum.bandMasked = { false, true, false, false, false, false, false };
    spectrum.maskStrength = { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    spectrum.buildupLevel = { 0, 0, 0, 3, 0, 0, 0 };
    spectrum.genreLevel = { 0, 0, 0, 0, 0, 3, 0 };
    spectrum.refAnalysed[0] = true;
    spectrum.refAnalysed[1] = spectrum.refAnalysed[2] = false;
    const float shares[7] = { 0.4f, 0.25f, 0.12f, 0.1f, 0.06f, 0.04f, 0.03f };
    std::copy(std::begin(shares), std::end(shares), spectrum.refBandShares[0]);
}

/** The FFT view: with no master signal (its notice shown), or with a master spectrum and a
    captured reference curve. */
inline void showFft(SpectrumPopdown& spectrum, bool signal)
{
    spectrum.viewMode = 1;
    // The ground under the curves is painted ahead in the colours their fills leave, bit for bit
    // (AnalysisImagesTest): the fills themselves are what is read.
    spectrum.coverFilledGround = false;
    const int n = nemro::spectrum::kBins;
    for (int i = 0; i < n; ++i)   // magnitudes falling from -20 to -70 dB, the reference 6 dB under
    {
        const float db = -20.0f - 50.0f * static_cast<float>(i) / static_cast<float>(n);
        spectrum.masterSpectrum[i] = signal ? std::pow(10.0f, db / 20.0f) : 0.0f;
        spectrum.refSpectra[0][i] = std::pow(10.0f, (db - 6.0f) / 20.0f);
    }
    for (bool& captured : spectrum.refCaptured)
        captured = false;
    spectrum.refCaptured[0] = signal;
    spectrum.refShown[0] = true;
}

/** The phase popdown as its own 50 ms ticks leave it after two seconds of a narrow master bus
    in phase (its scope's trace and width-hold markers drawn into its picture), then, for
    `cleared`, after the silence that clears it. From a fresh start each time: the same
    picture whenever it is asked for. */
inline void showPhase(PhasePopdown& phase, AnalysisHost& host, bool cleared)
{
    phase.scopeRandom.setSeed(1);   // the dots of the trace, in the same places every time
    phase.scopeImage.clear(phase.scopeImage.getBounds(), NemroCol::bg);
    phase.smoothCorr = phase.smoothMid = phase.smoothSide = 0.0f;
    phase.smoothWidth = 1.0f;
    phase.widthHold = 0.0f;
    phase.widthHoldTicks = phase.silentTicks = 0;
    phase.scopeCleared = false;
    const auto narrow = [](int channel, juce::int64 n) {
        const double t = static_cast<double>(n) / 48000.0;
        const double low = 0.35 * std::sin(2.0 * juce::MathConstants<double>::pi * 60.0 * t);
        const double high = 0.08 * std::sin(2.0 * juce::MathConstants<double>::pi * 3000.0 * t);
        return static_cast<float>(channel == 0 ? low + high : low - 0.5 * high);
    };
    const auto silence = [](int, juce::int64) { return 0.0f; };
    for (int tick = 0; tick < 40; ++tick)
    {
        host.play(PhasePopdown::kTimerMs / 1000.0, narrow);
        phase.timerCallback();
    }
    for (int tick = 0; cleared && tick < PhasePopdown::kSilentTicksToClear; ++tick)
    {
        host.play(PhasePopdown::kTimerMs / 1000.0, silence);
        phase.timerCallback();
    }
}

/** One painting: what it shows and the component painted whole. */
struct View
{
    juce::String name;
    juce::Component* root;
};

/** Paints `view` whole through the recorder, expects every element found to reach its bar and
    nothing to have been painted unseen, and returns the readings; `context` leads each
    failure's message. `rendering`, when given, receives what was painted. */
inline std::vector<Reading> readView(const View& view, const juce::String& context, juce::Image* rendering = nullptr)
{
    long unowned = 0;
    int layers = 0;
    std::vector<Reading> readings = readPainting(*view.root, rendering, &unowned, &layers);
    EXPECT_EQ(unowned, 0) << context << ", " << view.name << ": pixels changed that no element owns";
    EXPECT_EQ(layers, 0) << context << ", " << view.name << ": painted through a layer, which is not read";
    for (const Reading& r : readings)
    {
        EXPECT_TRUE(r.readable()) << context << ", " << view.name << ": " << describe(r);
        EXPECT_TRUE(r.whole()) << context << ", " << view.name << ": " << describe(r);
    }
    return readings;
}

/** Every card and overlay the window can show, in each of its states, found through the
    product's own entry points: the data-use consent and welcome cards, every notice (each
    context's mode notice and "press play" notice, the range reminder, "No channels
    detected"), the update card in each of its states and the bug-report form in each of its
    states. Each is shown over the Stems tab and painted whole; afterwards none is left up. */
template <typename Paint>
void paintEveryCard(NemroPluginEditor& editor, Paint&& paint)
{
    ChatComponent& pane = editor.chat;
    const auto setPref = [](const char* key, bool on) {
        NemroPrefs prefs;
        if (on)
            prefs->setValue(key, true);
        else
            prefs->removeValue(key);
        prefs.save();
    };

    // Onboarding: the consent card until it is agreed to, then the welcome card (also ticked).
    setPref(nemro::chat::kConsentGivenKey, false);
    pane.showWelcomeIfNeeded();
    paint(View { "card: data-use consent", &editor });
    pane.consentOverlay.setVisible(false);
    setPref(nemro::chat::kConsentGivenKey, true);
    setPref(nemro::chat::kShownWelcomeKey, false);
    ChatComponent::onboardingSession().shownWelcomeThisSession = false;
    pane.showWelcomeIfNeeded();
    paint(View { "card: welcome", &editor });
    pane.welcomeOverlay.dontShowAgainToggle.setToggleState(true, juce::dontSendNotification);
    paint(View { "card: welcome, don't show again ticked", &editor });
    pane.welcomeOverlay.dontShowAgainToggle.setToggleState(false, juce::dontSendNotification);
    pane.welcomeOverlay.setVisible(false);
    setPref(nemro::chat::kShownWelcomeKey, true);

    // Every notice, with its "Don't show again" where it has one (its silence lifted while it shows).
    const auto showNotice = [&](const juce::String& name, const juce::String& key, const juce::String& title,
                                const juce::String& body, bool canSilence) {
        const juce::String silence = "notice_off_" + key;
        bool silenced = false;
        {
            NemroPrefs prefs;
            silenced = prefs->getBoolValue(silence, false);
            prefs->removeValue(silence);
        }
        pane.showNotice(key, title, body, canSilence);
        paint(View { "notice: " + name, &editor });
        pane.noticeOverlay.withdraw(key);
        setPref(silence.toRawUTF8(), silenced);
    };
    std::set<juce::String> noticesSeen;
    for (int context = 0; context < 8; ++context)
    {
        if (const auto* notice = nemro::chat::modeNotice(context); notice != nullptr && noticesSeen.insert(notice->key).second)
            showNotice(notice->key, notice->key, notice->title, notice->body, true);
        const auto& play = nemro::chat::playNotice(context);
        if (noticesSeen.insert(play.key).second)
            showNotice(play.key, play.key, play.title, play.body, true);
    }
    showNotice("range reminder", nemro::chat::kTasteReminderKey,
               juce::String::fromUTF8(nemro::chat::tasteReminder(pane.spokenLanguage.toStdString()).c_str()), {}, true);
    editor.showNoChannelsNotice();
    paint(View { "notice: no channels", &editor });
    pane.noticeOverlay.withdraw("no_channels");

    // The update card: offered, downloading (size unknown, then half way), downloaded, failed.
    UpdateOverlay& update = pane.updateOverlay;
    update.headline = juce::String::fromUTF8(nemro::chat::updateHeadline("9.1.0", nemro::chat::kClientVersion).c_str());
    update.notes = "Faster analysis of long sessions, and the stereo view reads mono problems sooner.";
    update.detail = "/home/user/Downloads/NEMRO-9.1.0.pkg";
    update.setState(UpdateOverlay::Offer);
    pane.showOverlayFullWindow(update);
    const struct
    {
        int state;
        float progress;
        const char* name;
    } updates[] = { { UpdateOverlay::Offer, -1.0f, "offered" },
                    { UpdateOverlay::Downloading, -1.0f, "downloading" },
                    { UpdateOverlay::Downloading, 0.5f, "downloading, half way" },
                    { UpdateOverlay::Downloaded, 1.0f, "downloaded" },
                    { UpdateOverlay::Failed, -1.0f, "failed" } };
    for (const auto& u : updates)
    {
        update.progress = u.progress;
        update.setState(u.state);
        paint(View { juce::String("card: update ") + u.name, &editor });
    }
    update.setVisible(false);

    // The bug-report form: being written, sending, sent, and after a failed send.
    BugReportOverlay& report = pane.bugReportOverlay;
    pane.showBugReport();
    report.onSend = [](juce::String) {};
    paint(View { "card: bug report", &editor });
    report.descriptionEditor.setText("The chat stopped answering after I switched tabs twice.");
    report.sendReportButton.onClick();
    paint(View { "card: bug report, sending", &editor });
    report.showResult(true);
    paint(View { "card: bug report, sent", &editor });
    report.showResult(false);
    paint(View { "card: bug report, try again", &editor });
    report.setVisible(false);
}

/** Every step of the guided tour, through the product's own entry point, over the Stems tab;
    the demo pictures at several moments of their animation. The tour is skipped afterwards. */
template <typename Paint>
void paintEveryTourStep(NemroPluginEditor& editor, Paint&& paint)
{
    editor.replayWalkthrough();
    WalkthroughOverlay& tour = editor.walkthrough;
    for (int step = 0; step < static_cast<int>(tour.steps.size()); ++step)
    {
        tour.stepIndex = step;
        tour.refresh();
        tour.stopTimer();   // the test moves the animation's clock
        const auto times = WalkthroughOverlay::isAnimatedStep(step) ? std::vector<float> { 0.0f, 0.4f, 1.1f, 2.3f, 3.7f }
                                                                   : std::vector<float> { 0.0f };
        for (const float t : times)
        {
            tour.animTime = t;
            paint(View { "tour step " + juce::String(step + 1) + " at " + juce::String(t, 1) + " s", &editor });
        }
    }
    tour.skip();
    tour.animTime = 0.0f;
}

/** Puts the main window into each state of its tabs, pane and settings in turn and calls `paint`
    with it, right away: no timer runs in between (a tick would put back what the processor
    holds). The caller has written the Readers (writeReaders), and the editor has refreshed
    since; the settings popdown is left as it was. */
template <typename Paint>
void paintEveryTabView(NemroPluginEditor& editor, Paint&& paint)
{
    ChatComponent& pane = editor.chat;
    editor.channelChipClicked(3);   // "Kick": the chat in its channel's context
    const bool settingsShown = editor.settingsPopdown.isVisible();
    const auto showSettings = [&editor](bool show) {
        editor.settingsButton.setToggleState(show, juce::dontSendNotification);
        editor.toggleSettings();
    };

    // The Stems tab with the channel list, an exchange in the transcript (an answer with values
    // in each verdict's colour, bullets, labels and a rule), both reference slots'
    // states and the settings popdown open over the pane; then without it, and the selected
    // channel's visual view.
    editor.showTab(0);
    pane.setVisualMode(false);
    pane.transcript.setMessageList(nemro::test::sampleExchange());
    pane.transcript.updateLayout();
    pane.transcriptViewport.setViewPosition(0, 0);
    editor.refChips[0]->setState(false, {}, {});
    editor.refChips[1]->setState(true, "Club master", {});
    showSettings(true);
    paint(View { "Stems tab, settings open", &editor });
    showSettings(false);
    paint(View { "Stems tab, text view", &editor });
    nemro::chat::test::showSettingsNotice(pane);
    paint(View { "Stems tab, settings file not read", &editor });
    nemro::chat::test::showSettingsNotice(pane, false);
    pane.setVisualMode(true);
    paint(View { "Stems tab, visual view", &editor });
    // The channel's view held at its last answer (its RESET shown).
    pane.frozenChannels[3] = wholeReaderCopy(editor.processor, 3);
    pane.liveFollow[3] = false;
    pane.refreshVisualPanel();
    paint(View { "Stems tab, visual view held at the answer", &editor });
    pane.frozenChannels.erase(3);
    pane.liveFollow[3] = true;
    pane.refreshVisualPanel();
    showEveryStatus(pane.visualPanel);
    paint(View { "visual view, every status", &editor });
    pane.setVisualMode(false);

    // An answer the user may rate, and the settings of a user with an own key (its AI MODEL row).
    nemro::chat::test::showRatingRow(pane);
    paint(View { "Stems tab, rating row", &editor });
    nemro::chat::test::showRatingRow(pane, false);
    pane.keyStore.setKey("sk-screens-0000000000000000");
    editor.settingsPopdown.resized();
    showSettings(true);
    paint(View { "Stems tab, settings open with an own key", &editor });
    showSettings(false);
    pane.keyStore.setKey({});
    editor.settingsPopdown.resized();

    // Full Mix and Mastering, with the pane's activity in each of its states.
    editor.showTab(1);
    paint(View { "Full Mix tab", &editor });
    pane.requestInFlight = true;
    pane.busyPhase = 0.5f;
    paint(View { "Full Mix tab, answer awaited", &editor });
    pane.requestInFlight = false;
    pane.capturing = true;
    pane.captureElapsedMs = 7500;   // the progress half way
    paint(View { "Full Mix tab, capturing", &editor });
    editor.showTab(2);
    paint(View { "Mastering tab, capturing", &editor });
    pane.capturing = false;
    pane.captureElapsedMs = 0;
    pane.armed = true;
    pane.busyPhase = 0.0f;   // the pulse at its faintest
    paint(View { "Mastering tab, armed", &editor });
    pane.armed = false;
    editor.showTab(0);
    showSettings(settingsShown);
}

/** The analysis window's content (`analysis`, holding the editor's two views) in each state,
    painted as paintEveryTabView paints: the frequency map (with channels, then none), the FFT
    view (no signal, then a spectrum), beside the phase view (a reading, then cleared). */
template <typename Paint>
void paintEveryAnalysisView(NemroPluginEditor& editor, juce::Component& analysis, AnalysisHost& host, Paint&& paint)
{
    SpectrumPopdown& spectrum = editor.spectrumPopdown;
    showFrequencyMap(spectrum);
    showPhase(editor.phasePopdown, host, false);
    paint(View { "analysis: frequency map, phase reading", &analysis });
    for (int s = 0; s < nemro::spectrum::kSlots; ++s)
        spectrum.slotLive[s] = false;
    showPhase(editor.phasePopdown, host, true);
    paint(View { "analysis: frequency map without channels, phase cleared", &analysis });
    showFft(spectrum, false);
    paint(View { "analysis: FFT without signal", &analysis });
    showFft(spectrum, true);
    showPhase(editor.phasePopdown, host, false);
    paint(View { "analysis: FFT with a spectrum", &analysis });
    spectrum.viewMode = 0;
    spectrum.coverFilledGround = true;
    showPhase(editor.phasePopdown, host, true);   // left as silence leaves it: no live dots
}

/** Every view of both windows: paintEveryTabView, paintEveryAnalysisView, paintEveryCard, then
    paintEveryTourStep. */
template <typename Paint>
void paintEveryView(NemroPluginEditor& editor, juce::Component& analysis, AnalysisHost& host, Paint&& paint)
{
    paintEveryTabView(editor, paint);
    paintEveryAnalysisView(editor, analysis, host, paint);
    paintEveryCard(editor, paint);
    paintEveryTourStep(editor, paint);
}

} // namespace nemro::editor_test

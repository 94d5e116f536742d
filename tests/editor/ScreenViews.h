#pragma once

// The states in which the contrast tests paint the main window (its header, tabs, channel
// list, reference slots, chat pane and settings popdown) and the analysis window, each whole
// and through tests/editor/PaintRecorder.h, which finds every text and mark they paint. These
// are states, not elements: whatever a state paints is read.

#include "chat/ChatComponent.h"
#include "chat/text/ChatContexts.h"
#include "chat/VisualAdvicePanel.h"
#include "editor/PhasePopdown.h"
#include "editor/PluginEditor.h"
#include "editor/SpectrumPopdown.h"
#include "processor/Preferences.h"
#include "tests/LoopbackPort.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/chat/SampleTranscript.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/PaintRecorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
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
    host.reader(4, "Vox", bands, -20.0f);
    auto& silent = host.raw->slot(4);
    nemro::reader::seg::beginSlotWrite(silent);
    silent.heartbeatMs -= 5000;
    nemro::reader::seg::endSlotWrite(silent);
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

/** The phase popdown with a reading (correlation +0.91, width 0.22), or cleared after silence. */
inline void showPhase(PhasePopdown& phase, bool cleared)
{
    phase.scopeRandom.setSeed(1);   // the dots of the trace, in the same places every time
    phase.scopeCleared = cleared;
    phase.smoothCorr = 0.91f;
    phase.smoothWidth = 0.22f;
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
        EXPECT_TRUE(r.readable()) << context << ", " << view.name << ": " << describe(r);
    return readings;
}

/** Puts the main window and the analysis window's content (`analysis`) into each state in turn
    and calls `paint` with it, right away: no timer runs in between (a tick would put back what
    the processor holds). The caller has written the Readers (writeReaders), and the editor has
    refreshed since; the settings popdown is left as it was. */
template <typename Paint>
void paintEveryView(NemroPluginEditor& editor, juce::Component& analysis, Paint&& paint)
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
    pane.setVisualMode(true);
    paint(View { "Stems tab, visual view", &editor });
    showEveryStatus(pane.visualPanel);
    paint(View { "visual view, every status", &editor });
    pane.setVisualMode(false);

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

    // The analysis window: the frequency map (with channels, then none), the FFT view (no
    // signal, then a spectrum), beside the phase view (a reading, then cleared).
    SpectrumPopdown& spectrum = editor.spectrumPopdown;
    showFrequencyMap(spectrum);
    showPhase(editor.phasePopdown, false);
    paint(View { "analysis: frequency map, phase reading", &analysis });
    for (int s = 0; s < nemro::spectrum::kSlots; ++s)
        spectrum.slotLive[s] = false;
    showPhase(editor.phasePopdown, true);
    paint(View { "analysis: frequency map without channels, phase cleared", &analysis });
    showFft(spectrum, false);
    paint(View { "analysis: FFT without signal", &analysis });
    showFft(spectrum, true);
    showPhase(editor.phasePopdown, false);
    paint(View { "analysis: FFT with a spectrum", &analysis });
    spectrum.viewMode = 0;
    spectrum.coverFilledGround = true;
}

} // namespace nemro::editor_test

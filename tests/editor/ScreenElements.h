#pragma once

// How readable the texts, values, labels and marks of the main window, the settings popdown
// and the analysis window are, read from renderings as a user sees them.
//
// Each element is read on its own box, never a whole button or row. The box's most common
// colour is the background; the element's pixels are those that differ from it by more than a
// trace (anti-aliasing leaves the faint ones), and its body the strongest tenth of them, the
// pixels its strokes cover whole or nearly so; the body's colour is their median. The reading
// is the WCAG 2 contrast of body and background, written here from the standard as an oracle
// of its own. A text whose body reads below 3:1 cannot be read, whatever colour its code names.

#include "chat/ChatComponent.h"
#include "chat/VisualAdvicePanel.h"
#include "editor/PhasePopdown.h"
#include "editor/PluginEditor.h"
#include "editor/SpectrumPopdown.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace nemro::editor_test
{

inline double wcagLuminance(juce::Colour c)
{
    const auto channel = [](juce::uint8 v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) + 0.0722 * channel(c.getBlue());
}

inline double wcagContrast(juce::Colour a, juce::Colour b)
{
    const double la = wcagLuminance(a), lb = wcagLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/** A text or mark as a user reads it: its body's colour against its background. */
struct Reading
{
    double ratio = 1.0;   // 1 when nothing stands out of the background
    juce::Colour body, background;
    int bodyPixels = 0;
};

/** Reads `box` (in `root`'s coordinates) of `root` as it paints now, pixel for pixel. */
inline Reading readBox(juce::Component& root, juce::Rectangle<int> box)
{
    Reading reading;
    box = box.getIntersection(root.getLocalBounds());
    if (box.isEmpty())
        return reading;
    const juce::Image image = root.createComponentSnapshot(box, true, 1.0f).convertedToFormat(juce::Image::ARGB);
    std::map<juce::uint32, int> counts;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ++counts[image.getPixelAt(x, y).withAlpha(1.0f).getARGB()];
    reading.background = juce::Colour(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                          return a.second < b.second;
                                      })->first);
    const auto differs = [&reading](juce::Colour c) {
        constexpr int kTrace = 12;   // of 255, in the channel that differs most
        return std::abs(c.getRed() - reading.background.getRed()) > kTrace
               || std::abs(c.getGreen() - reading.background.getGreen()) > kTrace
               || std::abs(c.getBlue() - reading.background.getBlue()) > kTrace;
    };
    std::vector<std::pair<double, juce::Colour>> pixels;   // the element's, by contrast
    for (const auto& [argb, count] : counts)
        if (differs(juce::Colour(argb)))
            for (int i = 0; i < count; ++i)
                pixels.emplace_back(wcagContrast(juce::Colour(argb), reading.background), juce::Colour(argb));
    if (pixels.empty())
        return reading;
    std::sort(pixels.begin(), pixels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t bodySize = std::max<std::size_t>(1, pixels.size() / 10);
    const auto& median = pixels[pixels.size() - 1 - bodySize / 2];
    reading.ratio = median.first;
    reading.body = median.second;
    reading.bodyPixels = static_cast<int>(bodySize);
    return reading;
}

/** One text or mark: what it is, the component whose painting shows it, and its box there. */
struct Element
{
    juce::String name;
    juce::Component* root;
    juce::Rectangle<int> box;
};

inline juce::Rectangle<int> boxIn(juce::Component& root, juce::Component& inner, juce::Rectangle<int> local)
{
    return root.getLocalArea(&inner, local);
}

/** A text button's caption: inside its outline. */
inline Element caption(const juce::String& name, juce::Component& root, juce::Button& button)
{
    return { name, &root, boxIn(root, button, button.getLocalBounds().reduced(3)) };
}

/** The main window's header and tab bar. */
inline std::vector<Element> headerElements(NemroPluginEditor& editor)
{
    std::vector<Element> elements = {
        caption("genre button", editor, editor.genreButton),
        caption("Spectrum button", editor, editor.spectrumButton),
        caption("settings button", editor, editor.settingsButton),
        caption("help button", editor, editor.helpButton),
    };
    const char* const tabs[] = { "tab Stems", "tab Full Mix", "tab Mastering" };
    for (int t = 0; t < 3; ++t)   // the label, clear of the divider, the dot and the underline
        elements.push_back({ tabs[t], &editor, editor.tabBounds[t].reduced(22, 8) });
    return elements;
}

/** The reference slots: slot 1 empty, slot 2 loaded (set directly; the next refresh undoes it). */
inline std::vector<Element> referenceElements(NemroPluginEditor& editor)
{
    RefChip& empty = *editor.refChips[0];
    RefChip& loaded = *editor.refChips[1];
    empty.setState(false, {}, {});
    loaded.setState(true, "Club master", {});
    return {
        { "reference slot \"REF 1\"", &empty, { 7, 4, 36, 10 } },
        { "reference slot \"Drop or click\"", &empty, { 7, 16, empty.getWidth() - 14, 13 } },
        { "loaded reference slot \"REF 2\"", &loaded, { 7, 4, 36, 10 } },
        { "loaded reference slot name", &loaded, { 7, 16, loaded.getWidth() - 14, 13 } },
    };
}

/** The chat pane: its controls, a user question and an answer in its transcript (put there),
    and the activity bar and status dot in their states (set directly). */
inline std::vector<Element> paneElements(ChatComponent& pane)
{
    std::vector<Element> elements = {
        caption("Analyze caption", pane, pane.analyzeButton),
        caption("TEXT caption", pane, pane.textModeButton),
        caption("VISUAL caption", pane, pane.visualModeButton),
        caption("Send caption", pane, pane.sendButton),
        { "chat input placeholder", &pane, boxIn(pane, pane.inputBox, pane.inputBox.getLocalBounds().reduced(3)) },
    };
    if (pane.apiKeyField.isVisible())
        elements.push_back({ "own key field placeholder", &pane,
                          boxIn(pane, pane.apiKeyField, pane.apiKeyField.getLocalBounds().reduced(3)) });

    ChatHistoryComponent& transcript = pane.transcript;
    transcript.setMessageList({ { "How is my kick?", true }, { "Your kick sits at -12 LUFS.", false } });
    transcript.updateLayout();
    pane.transcriptViewport.setViewPosition(0, 0);
    constexpr int margin = 10;   // the transcript's margin around its messages
    const int width = transcript.getWidth() - 2 * margin;
    const int user = transcript.getMessageTop(0), answer = transcript.getMessageTop(1);
    elements.push_back({ "user's avatar", &pane, boxIn(pane, transcript, { margin + width - 26, user + 1, 26, 26 }).reduced(5) });
    elements.push_back({ "user's sender label \"You\"", &pane, boxIn(pane, transcript, { margin + 12, user + 9, width - 60, 12 }) });
    elements.push_back({ "answer's avatar", &pane, boxIn(pane, transcript, { margin, answer + 1, 26, 26 }).reduced(5) });
    elements.push_back({ "answer card sender label \"NEMRO\"", &pane, boxIn(pane, transcript, { margin + 48, answer + 9, 80, 12 }) });
    return elements;
}

/** The pane's activity states, each read at once in `read` (the flags are restored after). */
template <typename Read>
void readActivity(ChatComponent& pane, Read&& read)
{
    const int w = pane.getWidth();
    const auto dot = pane.statusDotBounds.expanded(4);
    read(Element { "status dot, idle", &pane, dot });

    pane.requestInFlight = true;
    pane.busyPhase = 0.5f;   // the sweep at 0.39 w .. 0.61 w
    read(Element { "activity bar, answer awaited", &pane, { static_cast<int>(0.39f * w) + 2, 30, static_cast<int>(0.22f * w) - 4, 9 } });
    pane.requestInFlight = false;

    pane.capturing = true;
    pane.captureElapsedMs = 7500;   // half the width; its faintest end at the left
    read(Element { "activity bar, capturing", &pane, { 2, 30, w / 8, 9 } });
    pane.capturing = false;
    pane.captureElapsedMs = 0;

    pane.armed = true;
    pane.busyPhase = 0.0f;   // the pulse at its faintest
    read(Element { "activity bar, armed", &pane, { w / 4, 30, w / 2, 9 } });
    read(Element { "status dot, armed", &pane, dot });
    pane.armed = false;
    pane.repaint();
}

/** The settings popdown (shown): every row's caption and value, the key field's hint, the
    close button and the version line. */
inline std::vector<Element> settingsElements(SettingsPopdown& popdown)
{
    static const char* const captions[] = { "COLOUR MODE", "PROFICIENCY", "LANGUAGE", "CHAT TEXT",
                                            "AI MODEL",    "TRAINING",    "SUPPORT",  "AI KEY" };
    juce::TextButton* const buttons[] = { &popdown.schemeBtn, &popdown.skillBtn,    &popdown.langBtn, &popdown.sizeBtn,
                                          &popdown.modelBtn,  &popdown.trainingBtn, &popdown.bugBtn };
    std::vector<Element> elements;
    const auto order = popdown.visibleRowOrder();
    for (std::size_t p = 0; p < order.size(); ++p)
    {
        const int row = order[p];
        const juce::String name = juce::String("settings ") + captions[row];
        elements.push_back({ name + " caption", &popdown, { 10, static_cast<int>(p) * 36 + 12, 90, 14 } });
        if (row == SettingsPopdown::kKeyRow)
            elements.push_back({ name + " hint", &popdown, popdown.keyField.getBounds().reduced(3) });
        else
            elements.push_back(caption(name + " value", popdown, *buttons[row]));
    }
    elements.push_back(caption("settings close button", popdown, popdown.closeBtn));
    elements.push_back({ "settings \"NEMRO v0.8.5\"", &popdown, { 10, popdown.getHeight() - 18, popdown.getWidth() - 20, 12 } });
    return elements;
}

/** The frequency map with two channels, a masked band (Mud), a build-up (Mid), a band above
    the genre range (Harsh) and an analysed reference, as the tick would have gathered them. */
inline void showFrequencyMap(SpectrumPopdown& spectrum)
{
    spectrum.viewMode = 0;
    const std::array<float, 7> kick { 0.5f, 0.2f, 0.1f, 0.1f, 0.05f, 0.03f, 0.02f };
    const std::array<float, 7> bass { 0.4f, 0.4f, 0.1f, 0.05f, 0.03f, 0.01f, 0.01f };
    for (int s = 0; s < nemro::spectrum::kSlots; ++s)
        spectrum.slotLive[s] = false;
    for (const auto& [slot, name, bands] : { std::tuple { 2, "Kick", kick }, std::tuple { 5, "Bass", bass } })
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

/** The spectrum popdown's frame: title and buttons. */
inline std::vector<Element> spectrumFrameElements(SpectrumPopdown& spectrum, juce::Component& root, const juce::String& view)
{
    std::vector<Element> elements = { { view + " title", &root, boxIn(root, spectrum, { 8, 4, 150, 12 }) } };
    for (juce::TextButton* b : { &spectrum.bandsButton, &spectrum.fftButton, &spectrum.closeButton, &spectrum.refButtons[0],
                                 &spectrum.refButtons[1], &spectrum.refButtons[2] })
        elements.push_back(caption("spectrum button \"" + b->getButtonText() + "\"", root, *b));
    return elements;
}

/** The frequency map's labels and values (showFrequencyMap's state). */
inline std::vector<Element> frequencyMapElements(SpectrumPopdown& spectrum, juce::Component& root)
{
    static const char* const bandLabels[] = { "Sub", "Mud", "Box", "Mid", "Pres", "Harsh", "Air" };
    static const char* const subLabels[] = { "Sub", "Bass", "Lo Mid", "Mids", "Hi Mid", "Highs", "Air" };
    static const char* const hzLabels[] = { "20-80Hz", "80-300Hz", "300-600Hz", "600-2kHz", "2k-5kHz", "5k-8kHz", "8k-20kHz" };
    const float w = static_cast<float>(spectrum.getWidth()), h = static_cast<float>(spectrum.getHeight());
    const float plotH = h - 104.0f, y0 = 54.0f + plotH, cw = (w - 24.0f) / 7.0f, cwi = cw - 4.0f, q = plotH / 4.0f;
    std::vector<Element> elements = spectrumFrameElements(spectrum, root, "FREQUENCY MAP");
    const auto in = [&](int x, int y, int width, int height) { return boxIn(root, spectrum, { x, y, width, height }); };
    for (int b = 0; b < 7; ++b)
    {
        const int x = static_cast<int>(12.0f + static_cast<float>(b) * cw);
        elements.push_back({ juce::String("band label ") + bandLabels[b], &root, in(x, 28, static_cast<int>(cwi), 12) });
        elements.push_back({ juce::String("band sub-label ") + subLabels[b], &root, in(x, 41, static_cast<int>(cwi), 11) });
        elements.push_back({ juce::String("band frequency label ") + hzLabels[b], &root, in(x, static_cast<int>(y0) + 5, static_cast<int>(cwi), 11) });
        if (spectrum.bandMasked[static_cast<std::size_t>(b)] || spectrum.buildupLevel[static_cast<std::size_t>(b)] >= 3
            || spectrum.genreLevel[static_cast<std::size_t>(b)] >= 2)   // inside the badge
            elements.push_back({ juce::String("band mark on ") + bandLabels[b], &root, in(x + 4, 59, static_cast<int>(cw) - 12, 10) });
    }
    for (int k = 1; k <= 3; ++k)
        elements.push_back({ "y-axis label " + juce::String(25 * k), &root, in(0, static_cast<int>(y0 - static_cast<float>(k) * q) - 5, 10, 10) });

    const float legendY = h - 22.0f;
    int n = 0;
    for (int s = 0; s < nemro::spectrum::kSlots; ++s)
        n += spectrum.slotLive[s] ? 1 : 0;
    const float slotW = std::min((w - 24.0f) / static_cast<float>(std::max(n, 1)), 90.0f);
    float x = 12.0f;
    for (int s = 0; s < nemro::spectrum::kSlots; ++s)
        if (spectrum.slotLive[s])
        {
            elements.push_back({ "legend name " + spectrum.channelName(s), &root,
                              in(static_cast<int>(x + 10.0f), static_cast<int>(legendY), static_cast<int>(slotW - 12.0f), 14) });
            x += slotW;
        }
    elements.push_back({ "legend \"Master\"", &root, in(static_cast<int>(x + 18.0f), static_cast<int>(legendY), 44, 14) });
    x += 62.0f;
    for (int r = 0; r < nemro::spectrum::kReferences; ++r)
        if (spectrum.refAnalysed[r])
        {
            elements.push_back({ "legend \"Ref " + juce::String(r + 1) + "\"", &root,
                              in(static_cast<int>(x + 16.0f), static_cast<int>(legendY), 34, 14) });
            x += 54.0f;
        }
    return elements;
}

/** The frequency map without any channel: the placement hint. */
inline Element placementHint(SpectrumPopdown& spectrum, juce::Component& root)
{
    return { "frequency map placement hint", &root,
             boxIn(root, spectrum, { 0, spectrum.getHeight() - 24, spectrum.getWidth(), 14 }) };
}

/** The FFT view's title and labels, with no master signal (its notice shown). */
inline std::vector<Element> fftElements(SpectrumPopdown& spectrum, juce::Component& root)
{
    std::vector<Element> elements = { { "FFT ANALYZER title", &root, boxIn(root, spectrum, { 8, 4, 150, 12 }) } };
    const juce::Rectangle<int> plot = spectrum.fftPlotArea();
    const auto x = [&plot](double f) {
        return plot.getX() + static_cast<int>(static_cast<float>(plot.getWidth()) * static_cast<float>(std::log(f / 20.0) / std::log(1000.0)));
    };
    for (const auto& [f, label] : { std::pair { 20.0, "20" }, std::pair { 100.0, "100" }, std::pair { 1000.0, "1K" }, std::pair { 10000.0, "10K" } })
        elements.push_back({ juce::String("FFT frequency label ") + label, &root, boxIn(root, spectrum, { x(f) - 14, plot.getBottom() + 3, 28, 11 }) });
    for (const int db : { -78, -42, -18 })
    {
        const int y = plot.getY() + static_cast<int>(static_cast<float>(plot.getHeight()) * (1.0f - (static_cast<float>(db) + 84.0f) / 72.0f));
        elements.push_back({ "FFT level label " + juce::String(db), &root, boxIn(root, spectrum, { plot.getRight() + 4, y - 6, 34, 11 }) });
    }
    elements.push_back({ "FFT \"No signal\" notice", &root,
                      boxIn(root, spectrum, { plot.getX() + 4, plot.getCentreY() - 9, plot.getWidth() - 8, 18 }) });
    return elements;
}

/** The phase popdown with a reading (correlation +0.91, width 0.22), or what changes once it
    is cleared after silence. */
inline std::vector<Element> phaseElements(PhasePopdown& phase, juce::Component& root, bool cleared)
{
    phase.scopeCleared = cleared;
    phase.smoothCorr = 0.91f;
    phase.smoothWidth = 0.22f;
    const int w = phase.getWidth();
    const auto [s, D, X] = PhasePopdown::geometryFor(w);
    const auto in = [&](int x, int y, int width, int height) { return boxIn(root, phase, { x, y, width, height }); };
    const juce::String state = cleared ? " (no signal)" : "";
    std::vector<Element> elements = {
        { "correlation value" + state, &root, in(w - 60, s + 10, 46, 14) },
        { "width value" + state, &root, in(w - 60, s + 48, 46, 14) },
        { "phase verdict" + state, &root, in(34, s + 75, w - 60, 14) },
        { "phase hint" + state, &root, in(12, s + 100, w - 24, 12) },
    };
    if (cleared)
    {
        elements.push_back({ "goniometer \"No signal\"", &root, in(X + 14, D / 2 + 14, D - 28, 16) });
        return elements;
    }
    const std::vector<Element> fixed = {
        { "phase title", &root, in(12, 4, 160, 14) },
        caption("phase close button", root, phase.closeButton),
        { "goniometer L", &root, in(X + 2, D / 2 + 16, 10, 12) },
        { "goniometer R", &root, in(X + D - 12, D / 2 + 16, 10, 12) },
        { "goniometer +", &root, in(X + D / 2 - 6, 24, 12, 10) },
        { "goniometer -", &root, in(X + D / 2 - 6, s - 30, 12, 10) },
        { "\"PHASE CORRELATION\"", &root, in(12, s - 4, w - 24, 12) },
        { "\"STEREO WIDTH\"", &root, in(12, s + 34, w - 24, 12) },
    };
    elements.insert(elements.end(), fixed.begin(), fixed.end());
    return elements;
}

/** The chat's visual view with a picture of every status: its title, the cards' captions,
    values and notes, the subtitle and the legend (the long sentence of an unmatched channel,
    so it wraps), the rows' names, notes, markers and values, and the footer. The legend's
    "genre target" swatch is the target band's colour (its word explains it). */
inline std::vector<Element> visualElements(VisualAdvicePanel& panel)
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
    const int W = panel.getWidth();
    const int tw = (W - 8 * 4 - 16) / 4;
    std::vector<Element> elements = { { "visual view title", &panel, { 12, 10, W - 24, 20 } } };
    for (int i = 0; i < 4; ++i)
    {
        const int x = 12 + i * (tw + 8);
        const juce::String card = "visual card (status " + juce::String(i) + ") ";
        elements.push_back({ card + "caption", &panel, { x + 9, 44, tw - 18, 13 } });
        elements.push_back({ card + "value", &panel, { x + 9, 58, tw - 18, 22 } });
        elements.push_back({ card + "note", &panel, { x + 9, 82, tw - 18, 13 } });
    }
    const int top = 38 + 70 + 6;
    const auto layout = panel.subtitleLayout(W);
    for (const auto& line : layout.lines)
        elements.push_back({ "visual subtitle \"" + line.text.substring(0, 16) + "...\"", &panel, line.area.translated(0, top) });
    for (const auto& entry : layout.legend)
    {
        elements.push_back({ "visual legend \"" + entry.word + "\"", &panel, entry.text.translated(0, top) });
        if (entry.word != "genre target")
            elements.push_back({ "visual legend swatch \"" + entry.word + "\"", &panel, entry.swatch.translated(0, top).expanded(4) });
    }
    const int vw = std::min(W / 4, 185);
    const float bw = static_cast<float>(W - vw - 156);
    int y = top + layout.height;
    for (int status = 0; status < 4; ++status)
    {
        const juce::String row = "visual row (status " + juce::String(status) + ") ";
        elements.push_back({ row + "name", &panel, { 12, y, 112, 15 } });
        elements.push_back({ row + "note", &panel, { 12, y + 15, 112, 12 } });
        const int marker = static_cast<int>(134.0f + 0.9f * bw);
        elements.push_back({ row + "marker", &panel, { marker - 4, y + 1, 8, 24 } });
        elements.push_back({ row + "value", &panel, { W - vw - 12, y + 3, vw, 20 } });
        y += 30;
    }
    elements.push_back({ "visual footer", &panel, { 12, y + 4, W - 24, 15 } });
    return elements;
}

/** Reads every element above, each in the state it names: the editor's header, reference slots,
    chat pane and activity, the settings popdown (shown), the chat's visual view, and the
    analysis window's views, which `analysis` holds. */
template <typename Read>
void readEveryElement(NemroPluginEditor& editor, juce::Component& analysis, Read&& read)
{
    const auto readAll = [&read](const std::vector<Element>& elements) {
        for (const Element& element : elements)
            read(element);
    };
    readAll(headerElements(editor));
    readAll(referenceElements(editor));
    readAll(paneElements(editor.chat));
    readActivity(editor.chat, read);
    readAll(settingsElements(editor.settingsPopdown));
    readAll(visualElements(editor.chat.visualPanel));

    SpectrumPopdown& spectrum = editor.spectrumPopdown;
    showFrequencyMap(spectrum);
    readAll(frequencyMapElements(spectrum, analysis));
    for (int s = 0; s < nemro::spectrum::kSlots; ++s)
        spectrum.slotLive[s] = false;
    read(placementHint(spectrum, analysis));
    spectrum.viewMode = 1;
    std::fill(std::begin(spectrum.masterSpectrum), std::end(spectrum.masterSpectrum), 0.0f);
    for (bool& captured : spectrum.refCaptured)
        captured = false;
    readAll(fftElements(spectrum, analysis));
    spectrum.viewMode = 0;

    readAll(phaseElements(editor.phasePopdown, analysis, false));
    readAll(phaseElements(editor.phasePopdown, analysis, true));
}

} // namespace nemro::editor_test

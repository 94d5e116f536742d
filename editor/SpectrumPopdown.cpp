// The spectrum popdown's frame, its 66 ms gathering tick and the band notes.
//
// Everything the tick reads from the processor goes through a thread-safe path: Reader
// slots through their sequence lock (live Readers only), the master record and the
// display spectrum through their sequence-locked buffers, the meters as atomics, the
// masking list under engineLock, the genre under genreLock and the reference slots under
// refStemLock, one lock at a time. refStemLock is only tried: a loader or the stem worker
// may hold it for a long time, and the message thread does not wait for it; the last copy
// stays until a tick finds the lock free.

#include "editor/SpectrumPopdown.h"

#include "editor/NemroCol.h"
#include "processor/PluginProcessor.h"

#include <algorithm>

namespace
{
// A held value falls by 7 % per tick and jumps up at once.
inline void hold(float& held, float x)
{
    held = held > x ? held * 0.93f : x;
}
} // namespace

using namespace nemro::spectrum;

SpectrumPopdown::SpectrumPopdown(NemroAudioProcessor& p) : processor(p)
{
    closeButton.setButtonText("x");
    bandsButton.setButtonText("Bands");
    fftButton.setButtonText("FFT");
    for (int r = 0; r < kReferences; ++r)
        refButtons[r].setButtonText("R" + juce::String(r + 1));

    applyButtonColours();
    for (juce::TextButton* b : { &closeButton, &bandsButton, &fftButton, &refButtons[0], &refButtons[1], &refButtons[2] })
    {
        b->setClickingTogglesState(false);
        addAndMakeVisible(b);
    }
    for (auto& b : refButtons)
    {
        b.setClickingTogglesState(true);
        b.setToggleState(true, juce::dontSendNotification);
    }

    closeButton.onClick = [this] {
        if (onClose)
            onClose();
        else
            setVisible(false);
    };
    bandsButton.onClick = [this] {
        viewMode = 0;
        repaint();
    };
    fftButton.onClick = [this] {
        viewMode = 1;
        repaint();
    };
    for (int r = 0; r < kReferences; ++r)
        refButtons[r].onClick = [this, r] {
            refShown[r] = refButtons[r].getToggleState();
            repaint();
        };

    lastNoteBand = -1;
    lastNoteMasking = false;
    lastNoteKind = -1;
    setOpaque(true);   // paint covers every pixel
    startTimer(kTimerMs);
}

SpectrumPopdown::~SpectrumPopdown()
{
    stopTimer();
}

void SpectrumPopdown::resized()
{
    const int w = getWidth();
    closeButton.setBounds(w - 22, 2, 20, 14);
    fftButton.setBounds(w - 66, 2, 40, 14);
    bandsButton.setBounds(w - 112, 2, 42, 14);
    for (int r = 0; r < kReferences; ++r)
        refButtons[r].setBounds(170 + 30 * r, 2, 26, 14);
}

void SpectrumPopdown::paint(juce::Graphics& g)
{
    // The FFT plot is filled with an opaque card colour: the panel's fill goes around it
    // only, one pass over the pixels fewer on every tick.
    const juce::Rectangle<int> plot = fftPlotArea();
    if (viewMode == 1 && !plot.isEmpty() && NemroCol::bgCard.isOpaque())
    {
        juce::RectangleList<int> around(getLocalBounds());
        around.subtract(plot);
        g.setColour(NemroCol::bgPanel);
        g.fillRectList(around);
    }
    else
        g.fillAll(NemroCol::bgPanel);
    g.setColour(NemroCol::border);
    g.drawRect(getLocalBounds(), 1);
    g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 11.0f));
    g.setFont(juce::Font(11.0f));
    g.drawText(viewMode != 0 ? "FFT ANALYZER" : "FREQUENCY MAP", juce::Rectangle<int>(8, 4, 150, 12),
               juce::Justification::centredLeft, false);
    if (viewMode == 1)
        paintFftView(g);
    else
        paintBandsView(g);
}

juce::String SpectrumPopdown::channelName(int slot) const
{
    if (slot < 0 || slot >= kSlots)
        return {};
    return slotNames[slot].isNotEmpty() ? slotNames[slot] : "Ch " + juce::String(slot + 1);
}

void SpectrumPopdown::applyButtonColours()
{
    // The editor passes a scheme chosen while the window is open on to it (lookAndFeelChanged);
    // the tick notices one chosen in another editor of this process.
    buttonScheme = NemroCol::currentScheme;
    // The captions (the framework's, 0.6 of the 14-pixel buttons) readable on their fills; a
    // button that is on takes the accent's dark shade, on which so small a caption can be read
    // (as the chat's view switch does).
    constexpr float captionHeight = 14.0f * 0.6f;
    for (juce::TextButton* b : { &closeButton, &bandsButton, &fftButton, &refButtons[0], &refButtons[1], &refButtons[2] })
    {
        b->setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
        b->setColour(juce::TextButton::textColourOffId, NemroCol::readableText(NemroCol::textMid, NemroCol::bgCard, captionHeight));
        b->setColour(juce::TextButton::buttonOnColourId, NemroCol::accentLo);
        b->setColour(juce::TextButton::textColourOnId, NemroCol::readableText(NemroCol::textHi, NemroCol::accentLo, captionHeight));
    }
}

void SpectrumPopdown::lookAndFeelChanged()
{
    applyButtonColours();
    repaint();
}

void SpectrumPopdown::timerCallback()
{
    ++ticks;
    if (buttonScheme != NemroCol::currentScheme)
        applyButtonColours();
    gatherReaderSlots();
    gatherMaster();
    gatherEvents();
    gatherReferences();
    if (onNote && isVisible() && viewMode == 0)
        announceNote();
    repaint();
}

void SpectrumPopdown::gatherReaderSlots()
{
    ReaderSnapshot snapshot;
    for (int s = 0; s < kSlots; ++s)
    {
        // The Reader slot itself: slot 0 without a Reader is no channel (never the master).
        const bool live = processor.readReaderSlot(s, snapshot);
        const std::uint32_t counter = live ? snapshot.writeCounter : 0u;
        if (live && counter != lastWriteCounter[s] && snapshot.activeRmsDb > -65.0f)
            for (int b = 0; b < kBands; ++b)
                hold(slotBands[s][b], snapshot.bandFraction[b]);
        else
            std::fill(std::begin(slotBands[s]), std::end(slotBands[s]), 0.0f);
        lastWriteCounter[s] = counter;
        slotLive[s] = live;
        if (!live)
            slotNames[s] = {};
        else if (slotNames[s] != snapshot.name)
            slotNames[s] = snapshot.name;
    }
}

void SpectrumPopdown::gatherMaster()
{
    const AudioAnalysis master = processor.getMasterAnalysisV2();
    masterIntegratedLufs = master.lufsIntegrated;

    // Bands, held; a silent master clears them (and so every genre level).
    if (processor.meterSamplePeakDb.load(std::memory_order_relaxed) <= -65.0f)
        masterBands.fill(0.0f);
    else if (!master.measurementUnavailable)
        for (std::size_t b = 0; b < masterBands.size(); ++b)
            hold(masterBands[b], master.bandShare[b]);

    juce::String genre;
    {
        const juce::ScopedLock sl(processor.genreLock);
        genre = processor.genre;
    }
    const auto thresholds = genreThresholds(genre);
    for (std::size_t b = 0; b < genreLevel.size(); ++b)
        genreLevel[b] = genreExcessLevel(masterBands[b], thresholds[b], master.rmsDb);

    // Spectrum, held bin by bin; a copy torn by the audio thread is skipped this tick.
    float fresh[kBins];
    if (processor.readDisplaySpectrum(fresh))
        for (int k = 0; k < kBins; ++k)
            hold(masterSpectrum[k], fresh[k]);
}

void SpectrumPopdown::gatherEvents()
{
    {
        const juce::ScopedLock sl(processor.engineLock);
        maskingCopy = processor.recentMaskingEvents;
    }
    summariseMasking(maskingCopy, masking);
    maskLevel = masking.level;
    bandMasked = masking.masked;
    maskStrength = masking.strength;
    maskChannels = masking.channels;
    buildupLevel = summariseBuildup(processor.buildupEvents());
}

void SpectrumPopdown::gatherReferences()
{
    const juce::ScopedTryLock sl(processor.refStemLock);
    if (!sl.isLocked())
        return;
    for (int r = 0; r < kReferences; ++r)
    {
        // A spectrum is copied once per load: again when the slot was given other audio
        // (its load token changed), also when it never reported "not loaded" in between.
        const ReferenceData& ref = processor.references[r];
        if (!ref.loaded || !ref.hasSpectrum)
        {
            refCaptured[r] = false;
        }
        else if (!refCaptured[r] || refLoadToken[r] != ref.loadToken)
        {
            std::copy(std::begin(ref.spectrum), std::end(ref.spectrum), std::begin(refSpectra[r]));
            refLoadToken[r] = ref.loadToken;
            refCaptured[r] = true;
        }
        refAnalysed[r] = ref.analyzed;
        refIntegratedLufs[r] = ref.analysis.lufsIntegrated;
        std::copy(std::begin(ref.analysis.bandShare), std::end(ref.analysis.bandShare), std::begin(refBandShares[r]));
    }
}

void SpectrumPopdown::announceNote()
{
    std::array<bool, kBands> hasChannels {};
    std::array<float, kBands> weights {};
    for (std::size_t b = 0; b < static_cast<std::size_t>(kBands); ++b)
    {
        hasChannels[b] = !maskChannels[b].empty();
        for (const int c : maskChannels[b])
            weights[b] += slotBands[c][b];
    }
    const NoteChoice note = chooseNote(bandMasked, maskLevel, hasChannels, weights, buildupLevel, genreLevel, masterBands);
    if (note.band == lastNoteBand && note.kind == lastNoteKind)
        return;
    lastNoteBand = note.band;
    lastNoteKind = note.kind;
    lastNoteMasking = note.kind == maskingNote;
    if (note.band < 0)
    {
        if (onNoteCleared)
            onNoteCleared();
        return;
    }

    const auto b = static_cast<std::size_t>(note.band);
    juce::StringArray names;
    int level = genreLevel[b];
    if (note.kind == maskingNote)
    {
        level = maskLevel[b];
        for (const int slot : maskChannels[b])
        {
            if (names.size() == 4)
                break;
            if (slotLive[slot])
                names.add(channelName(slot));
        }
    }
    else if (note.kind == buildupNote)
    {
        level = buildupLevel[b];
    }
    onNote(noteText(note, level, names), note.kind == maskingNote);
}

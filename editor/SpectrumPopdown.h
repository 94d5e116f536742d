#pragma once

// The live spectrum view of the main plug-in, with two views: the "FREQUENCY MAP" (per
// channel and master energy in seven bands with masking, build-up and genre marks) and
// the "FFT ANALYZER" (the master bus spectrum with up to three level-matched references).
// A 66 ms timer, running from construction to destruction whether or not the view is
// shown, gathers everything the views draw and announces band notes; the painters only
// read what it gathered. The editor owns one instance; the analysis window borrows it.
//
// Sources: SpectrumPopdown.cpp (frame, timer, notes), SpectrumViews.cpp (the two painters),
// SpectrumRules.h (the decisions as plain functions). Message thread only.

#include "editor/SpectrumRules.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class NemroAudioProcessor;

class SpectrumPopdown : public juce::Component, public juce::Timer
{
public:
    static constexpr int kTimerMs = 66;
    /** The FFT view's colours of references 1..3. */
    static inline const juce::Colour kRefColours[3] = { juce::Colour(0xffe8b84a), juce::Colour(0xff4ec96b),
                                                        juce::Colour(0xffa07ae0) };

    explicit SpectrumPopdown(NemroAudioProcessor& processor);
    ~SpectrumPopdown() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    /** The buttons' colours from the palette of the scheme now applied. */
    void applyButtonColours();
    /** A scheme was chosen: the buttons' colours, and a repaint. */
    void lookAndFeelChanged() override;

    /** The two views, called only from paint. */
    void paintFftView(juce::Graphics&);
    /** The FFT view's plot (its grid and curves), in the popdown's coordinates. */
    juce::Rectangle<int> fftPlotArea() const { return { 12, 22, getWidth() - 52, getHeight() - 50 }; }
    void paintBandsView(juce::Graphics&);

    /** A new band note (its text, and whether it is a masking note); no note applies any
        more; the close button was pressed (without it the popdown hides itself). */
    std::function<void(const juce::String&, bool)> onNote;
    std::function<void()> onNoteCleared;
    std::function<void()> onClose;

    // ----- What the timer gathered (read by the painters and by tests). -----------------
    NemroAudioProcessor& processor;
    juce::TextButton closeButton, bandsButton, fftButton;
    std::uint8_t viewMode = 0;   // 0 frequency map, 1 FFT analyzer
    /** The FFT view paints the ground all its fills cover once, in their final colours (the
        same pixels, fewer blends); tests turn it off to compare. */
    bool coverFilledGround = true;
    int buttonScheme = -1;       // the scheme whose palette the buttons show
    std::uint32_t ticks = 0;     // timer callbacks so far (tests wait for them)
    float slotBands[nemro::spectrum::kSlots][nemro::spectrum::kBands] = {};
    std::array<float, nemro::spectrum::kBands> masterBands {};
    std::array<bool, nemro::spectrum::kBands> bandMasked {};
    std::array<int, nemro::spectrum::kBands> maskLevel {};
    std::array<float, nemro::spectrum::kBands> maskStrength {};
    std::array<int, nemro::spectrum::kBands> genreLevel {};
    std::array<int, nemro::spectrum::kBands> buildupLevel {};
    std::uint32_t lastWriteCounter[nemro::spectrum::kSlots] = {};
    std::array<std::vector<int>, nemro::spectrum::kBands> maskChannels;
    float masterSpectrum[nemro::spectrum::kBins] = {};
    float refSpectra[nemro::spectrum::kReferences][nemro::spectrum::kBins] = {};
    bool refCaptured[nemro::spectrum::kReferences] = {};   // refSpectra[r] is reference r's current spectrum
    std::uint64_t refLoadToken[nemro::spectrum::kReferences] = {};   // the slot's load token when it was copied
    bool refShown[nemro::spectrum::kReferences] = { true, true, true };
    juce::TextButton refButtons[nemro::spectrum::kReferences];
    int lastNoteBand = -1;
    bool lastNoteMasking = false;
    int lastNoteKind = -1;

    // Copies of the Reader slots and references as of the last tick. Only live Reader
    // slots are channels: slot 0 without a Reader is not the master bus here.
    bool slotLive[nemro::spectrum::kSlots] = {};
    juce::String slotNames[nemro::spectrum::kSlots];
    float masterIntegratedLufs = -70.0f;
    bool refAnalysed[nemro::spectrum::kReferences] = {};
    float refIntegratedLufs[nemro::spectrum::kReferences] = { -70.0f, -70.0f, -70.0f };
    float refBandShares[nemro::spectrum::kReferences][nemro::spectrum::kBands] = {};

    /** A channel's display name: its own, or "Ch " and its number. */
    juce::String channelName(int slot) const;
    /** The band's tint in the frequency map (its mark's: masking, else build-up, else genre
        excess; transparent for none), and what its column shows under the bars: a stripe over
        the panel and that tint, as the palette is now. */
    juce::Colour bandTint(int band) const;
    juce::Colour bandColumn(int band) const;
    /** The colour the frequency map shows a channel's bars in (and, opaque, its legend swatch):
        its own where it can be read on the column that shows it worst, else the palette's
        nearest that can; one colour in every column. */
    juce::Colour channelColour(int slot) const;

private:
    void gatherReaderSlots();
    void gatherMaster();
    void gatherEvents();
    void gatherReferences();
    void announceNote();

    nemro::spectrum::MaskingSummary masking;
    std::vector<nemro::masking::MaskingEvent> maskingCopy;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SpectrumPopdown)
};

#pragma once

// What the spectrum popdown decides from its data, as plain functions of their inputs:
// the seven display bands, the per-genre share thresholds and the genre excess level, the
// masking and build-up summaries of the engines' events, the masking mark's quarters and
// colours, the choice and text of the band note, and the FFT view's bin range and axes.
// Bands are always Sub 0, Mud 1, Box 2, Mid 3, Presence 4, Harsh 5, Air 6.

#include "engine/measurement/BuildupEngine.h"
#include "engine/measurement/MaskingEngine.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace nemro::spectrum
{

constexpr int kBands = 7;
constexpr int kSlots = 32;
constexpr int kReferences = 3;
constexpr int kBins = 1024;

/** The band of a centre frequency: Sub 20..80 Hz, Mud ..300, Box ..600, Mid ..2000,
    Presence ..5000, Harsh ..8000, Air ..20000 (each edge belongs to the upper band);
    -1 below 20 Hz, at 20 kHz and above, and for a value that is not a number. */
int bandOfFrequency(float hz);

/** Four share thresholds t1 < t2 < t3 < t4 of one band. */
using Thresholds = std::array<float, 4>;

/** The thresholds of every band for a genre (names compared exactly; an unknown genre
    keeps 0.35, 0.50, 0.65, 0.80 in every band). */
std::array<Thresholds, kBands> genreThresholds(const juce::String& genre);

/** How far a master band share exceeds its thresholds, 0..4, corrected by the band's
    level (share in dB plus the master RMS level) when that level is known. */
int genreExcessLevel(float share, const Thresholds& t, float masterRmsDb);

/** One masking event's strength 0..1 from its audibility margin and masked fraction. */
float maskingStrength(const nemro::masking::MaskingEvent& event);

/** The masking findings per band. */
struct MaskingSummary
{
    std::array<int, kBands> level {};            // largest state - 1 for states 2..4, else 0
    std::array<bool, kBands> masked {};          // level 2 or more
    std::array<float, kBands> strength {};       // largest strength of events with severity above 1
    std::array<std::vector<int>, kBands> channels;   // Reader slots involved, in order of first appearance
};

/** Summarises the valid events inside 20..20000 Hz. Slots outside 0..31 are not listed. */
void summariseMasking(const std::vector<nemro::masking::MaskingEvent>& events, MaskingSummary& out);

/** Per band the build-up level: largest state - 1 for states 3..5, else 0. */
std::array<int, kBands> summariseBuildup(const std::vector<nemro::buildup::BuildupEvent>& events);

/** The number of marked quarters (1..4) of a masked band with this strength; a strength
    of 0 or less counts as 0.4. */
int maskingQuarters(float strength);
/** The masking mark's colour for 1..4 quarters. */
juce::Colour maskingColour(int quarters);

/** Band note kinds. */
enum NoteKind
{
    noNote = -1,
    maskingNote = 0,
    buildupNote = 1,
    genreNote = 2
};

struct NoteChoice
{
    int band = -1;
    int kind = noNote;
};

/** The band that earns the note, and why: the strongest masking band (ties: larger summed
    channel share `maskWeight`, then the lower band), else the strongest build-up band,
    else the band with the largest master share among those hot for the genre. */
NoteChoice chooseNote(const std::array<bool, kBands>& bandMasked, const std::array<int, kBands>& maskLevel,
                      const std::array<bool, kBands>& hasMaskChannels, const std::array<float, kBands>& maskWeight,
                      const std::array<int, kBands>& buildupLevel, const std::array<int, kBands>& genreLevel,
                      const std::array<float, kBands>& masterBands);

/** The note's text. `level` is the band's masking, build-up or genre level for the kind;
    `names` the channel names of a masking note (at most four are used). */
juce::String noteText(NoteChoice note, int level, const juce::StringArray& names);

/** The short band name of the notes ("SUB" .. "AIR"). */
const char* noteBandName(int band);

/** The FFT bins drawn at a sample rate: first and last bin inside 20..20000 Hz (last < first
    when there is none) and the width of one bin (21.5 Hz when the rate is not known). */
struct BinRange
{
    double binHz = 21.5;
    int first = 1;
    int last = 0;
};
BinRange fftBinRange(double sampleRate);

/** The FFT view's axes inside the plot (left edge 12, top 22): 20 Hz..20 kHz on a
    logarithmic scale, -84..-12 dB; below -84 dB is the bottom edge. */
float fftX(double hz, float plotW);
float fftY(float db, float plotH);

/** The width of one channel's legend slot in a frequency map `width` wide. */
int legendSlotWidth(int width, int channels);

} // namespace nemro::spectrum

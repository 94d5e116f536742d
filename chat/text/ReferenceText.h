#pragma once

// The text side of the reference-track blocks: the loudness anchor and level
// shift, the title of one reference, the "REFERENCE TRACKS" block with its
// normalisation or mastering notice, and the band shares taken from a
// reference's averaged magnitude spectrum. The slots, their first-use analysis
// and the spectrum itself belong to the processor.

#include "processor/AudioFigures.h"

#include <optional>
#include <string>

namespace nemro::prompt
{
// Integrated loudness at or below this (LUFS) is never shifted and is no usable anchor.
constexpr float kLevelShiftFloorLufs = -69.0f;
// The anchor when no usable loudness of the engineer's own exists.
constexpr float kDefaultAnchorLufs = -14.0f;

// With an anchor other than 0 (NaN counts as other) and an integrated loudness
// above the floor: the momentary maximum, integrated and short-term loudness,
// sample and true peak, RMS and the seven band levels move by anchor minus the
// integrated loudness. Everything else keeps its measured value.
void applyLoudnessAnchor(AudioFigures& reference, float anchorLufs);

// "Ref " and the 1-based slot number, then " (" note ")" when the note is not empty.
std::string referenceTitle(int slot, const std::string& note);

// The block over the references' reports (each already followed by "\n\n"):
// empty when the body is empty, else the heading, the notice for the anchor
// (normalisation when not 0, mastering when 0) and the body.
std::string referenceBlock(const std::string& body, float anchorLufs);

// The engineer's loudness to match references to: the live master's integrated
// loudness, else the saved master analysis', else the saved Full Mix
// analysis' (a saved value counts only when present), else -14 LUFS.
float levelMatchAnchor(float liveMasterLufs, std::optional<float> savedMasterLufs,
                       std::optional<float> savedFullMixLufs);

// The seven band shares (Sub .. Air) of an averaged 1024-bin magnitude spectrum
// (bin width sampleRate / 2048; 21.5 Hz when the rate is not positive).
void referenceBandShares(const float* spectrum1024, double sampleRate, float shares[7]);
} // namespace nemro::prompt

#pragma once

// What the legacy request texts read besides the figures themselves: one Reader
// channel's value with its name, a live slot as the channel loops see it, the
// channel label, the loudness a request uses, the matching of cached answer
// sections, and the class words that several legacy texts share.

#include "chat/text/AdviceDigests.h"
#include "chat/text/PromptRecords.h"
#include "chat/text/PromptTolerances.h"
#include "processor/ReaderFigures.h"

#include <string>
#include <vector>

namespace nemro::prompt
{
// One Reader channel's value (the plain side of a ReaderSnapshot).
struct ChannelValue
{
    ReaderFigures figures;
    bool valid = false;
    std::string name; // as published; may be empty
};

// One Reader slot as the channel loops see it: its value and whether the slot is
// live (fresh heartbeat, owner, active flag).
struct LiveChannel
{
    int slot = 0;
    bool active = false;
    ChannelValue value;
};

// The channel's name, or "Ch " and slot + 1 when it has none.
std::string channelLabel(const std::string& name, int slot);

// The figures with the loudness a request uses: the integrated loudness when it
// is above -119 LUFS, else the loudness as published.
ReaderFigures withIntegratedLoudness(ReaderFigures figures);

// Two channel names are the same when, trimmed, they agree up to letter case
// (Latin, Greek and Cyrillic letters).
bool sameChannelName(const std::string& a, const std::string& b);

// A cached section belongs to a channel when its slot is known and equal, or else
// when its name is the same channel name.
bool sectionMatches(const ChannelSectionText& section, int slot, const std::string& name);

// Class words shared by the channel texts (single precision, strict bounds).
// Crest factor: VERY LOW DR / NARROW / MODERATE / PUNCHY.
const char* dynamicRangeClass(float crestDb);
// Odd/even harmonic ratio: odd-dominant / mild odd lean / balanced / even-dominant.
const char* oddEvenClass(float ratio);
// THD percent: "minimal harmonics (clean / processed signal)" .. "extremely saturated / heavily processed".
const char* harmonicRichnessClass(float thdPercent);
// Spectral flatness: "very tonal / pure (direct DI signal -- near-sine wave)" .. "noise-like / very complex".
const char* flatnessClass(float flatness);

// The note appended to a THD class for a percussive source whose harmonics are natural.
extern const char* const kPercussiveThdNote;
// A single small percussion instrument by its lower-cased name (conga, shaker, clap, ...).
bool isSingleSmallPercussion(const std::string& lowerName);
// A percussive source: a kick, snare, hi-hat or mallets stem type, or a percussion
// stem type whose name is a single small percussion instrument.
bool isPercussiveSource(const std::string& stemType, const std::string& lowerName);

// The note of a frequency above 0 Hz ("A4", "C#-1"): 12 x log2(hz / 440) + 69 in
// single precision, rounded half to even.
std::string noteName(float hz);

// The paragraph that stands in for an empty masking and buildup report.
extern const char* const kMaskingReportNotAvailable;
// The report followed by "\n", or the NOT AVAILABLE paragraph when it is empty.
std::string maskingReportOrNotice(const std::string& report);

// The value text when `bit` is set in the mask, else "NOT_MEASURED".
std::string gated(std::uint64_t validityMask, MetricValidityBit bit, const std::string& value);

// The "advice" slot of the Analyze requests: the heading and the bullets, empty without bullets.
std::string adviceSlotText(const std::string& adviceBullets);

// The question line of the follow-ups: "Question: ", the question as typed, then
// "\n\n" and the level-matched reference block when it is not empty.
std::string questionLine(const std::string& question, const std::string& referenceBlock);

// Whether a change of `magnitude` (0 or more) reaches `threshold`. The figures are
// single precision, so a change that prints as the threshold (4.2 - 3.2 is
// 0.99999976 in floats) counts as reaching it; a NaN never does.
bool reaches(float magnitude, float threshold);

// The verdict word of a band that moved by `d` dB between two captures of one
// channel: judged against the band's range (relative to RMS) when the range is
// valid and both captures' RMS is above -68 dBFS: moving toward the range is
// IMPROVED, away from it DEGRADED; inside the range or unjudged, CHANGED.
const char* bandChangeVerdict(float previousLevel, float previousRms, float currentRms, const ResolvedRange& range,
                              float d);
// "shifted +2.0 dB" or "cut -2.0 dB".
std::string bandShiftText(float d);
} // namespace nemro::prompt

#pragma once

// The measurement of the loaded stem files for the stems request: each stem's tempo, key and
// a window of it at the host's play position, stored in its slot and written as its report.
// Runs on a slot worker: every stem is measured on a copy of its audio, so the slot lock is
// held only while the copy is taken, and the result is stored only while the slot still
// holds that audio.

#include <juce_core/juce_core.h>

#include <atomic>

class NemroAudioProcessor;

namespace nemro::editor
{
/** Where a stem of `numSamples` samples is measured from, for analyzeBuffer: the play
    position while it lies inside the stem; the stem's start (0) once the position is at or
    past its end (the window would otherwise hold its last sample only); a negative position
    stays negative (the whole stem). */
juce::int64 stemWindowStart(juce::int64 playPosition, int numSamples);

/** "STEMS ANALYSIS\n==============\n\n", then for every loaded stem slot in slot order its
    report and a blank line. A stem given other audio while it was measured is left out (its
    new audio is measured by the next analysis). Stops between stems once `cancelled`. */
juce::String measureLoadedStems(NemroAudioProcessor& processor, juce::int64 playPosition,
                                const std::atomic<bool>& cancelled);
} // namespace nemro::editor

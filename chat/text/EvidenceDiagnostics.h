/*
 * Holds the constant notes the diagnostics file writes beside its groups of figures, one note per
 * group, and the mapping from a refusal-kind byte to its printed name. Nothing here measures or
 * keeps state; the writer chooses which strings to emit.
 */
#pragma once

// The fixed texts of "v2_diagnostics.json", the developer's window on the evidence path
// (written by ChatComponent::writeV2Diagnostics), and the names it gives the refusal kinds.

#include <cstdint>

namespace nemro::chat::diagnostics
{

inline constexpr const char* kFileName = "v2_diagnostics.json";

// Written beside the timing figures that separate work inside the timer callback from the paint
// that runs after it returns.
inline constexpr const char* kNoteThreadSplit =
    "DEBUG ONLY. observed_ticks_per_s says the timer is starved; these say by what. tick_work_ms is time INSIDE "
    "timerCallback. paint_ms is time inside ChatComponent::paint, which JUCE runs separately AFTER the callback "
    "returns -- timing the callback alone would miss the repaint cost entirely. Tick period is 30 ms. If both "
    "figures are small while the interval is ~100 ms, the thread is owned by something OUTSIDE ChatComponent and "
    "the repaint work is not the remaining cost.";

// Written beside the editor timer's interval and per-callback work figures.
inline constexpr const char* kNoteEditorTick =
    "DEBUG ONLY. The editor's own timer is nominally 4 Hz, so editor_tick_interval_ms should read ~250. "
    "editor_tick_work_ms is how long each of its callbacks takes; it walks all 32 channel chips. At 4 Hz, ~200 ms "
    "of work per callback would consume most of the message thread and would explain the starvation. ~1-5 ms would "
    "exonerate it, which does NOT by itself point at the host: message-thread work in this plug-in that is not "
    "timer-driven -- async updates, layout, component callbacks, response handling -- has not been measured yet.";

// Written beside the field that names which path finalized the last capture; it states that this
// field is never part of the evidence.
inline constexpr const char* kNoteMasteringTrigger =
    "DEBUG ONLY -- never an evidence field. Which path finalized the last capture: silence_gate (master peak under "
    "-60 dBFS for ~2 s), transport_stop (DAW transport halted), manual (user pressed Analyze), fixed_window "
    "(Stem/Full Mix 15 s), none (never fired). mastering_active false means end-detection was never armed.";

// Written beside the timer-rate figures: the thresholds are elapsed milliseconds, and the tick
// counts remain only to measure delivery.
inline constexpr const char* kNoteTimerRate =
    "DEBUG ONLY. The thresholds are ELAPSED MILLISECONDS -- the tick counts no longer decide anything and survive "
    "only to measure timer delivery. observed_ticks_per_s is recording_ticks over recording_ms: the timer is "
    "nominally 33/s, so a lower figure is the UI thread falling behind, and worst_tick_gap_ms is the single worst "
    "delivery gap an average would hide. This is a MEASUREMENT of the rate, not an inference from how long "
    "something took.";

// Written beside the full refusal list of the last request; it keeps the two refusal meanings
// apart.
inline constexpr const char* kNoteRefusals =
    "Every refusal of the LAST request, complete and untruncated. NOT_MEASURED means nothing arrived to judge. "
    "NOT_CALIBRATED means the reading is real and was sent, and there is no range to judge it against. The two are "
    "different claims and are never merged.";

// Written beside the counter of entries into the displaced legacy prompt builder, with the way to
// prove that the counter can fire.
inline constexpr const char* kNoteLegacyHits =
    "Entries into a DISPLACED legacy prompt builder. MUST be 0 on a healthy V2 build. A zero is only meaningful if "
    "the counter can be shown to fire: set NEMRO_V2_FORCE_LEGACY=1, run one Analyze, and this must go above zero.";

// Written beside the count of master seqlock reads that lost their race.
inline constexpr const char* kNoteMasterReadFail =
    "The master V2 seqlock read lost its race. Non-zero means a request was answered with the master MISSING rather "
    "than with a fabricated default. That is the correct behaviour, not a silent failure.";

/** A refusal kind as this file names it: 1 "NOT_MEASURED" (the package's NOT_SUPPLIED),
    2 "NOT_CALIBRATED", 3 "NOT_COMPARABLE", any other "UNSPECIFIED". */
constexpr const char* refusalKindName(std::uint8_t kind) noexcept
{
    // Being constexpr with a plain switch, this can be evaluated at compile time.
    switch (kind)
    {
        case 1: return "NOT_MEASURED";
        case 2: return "NOT_CALIBRATED";
        case 3: return "NOT_COMPARABLE";
        // Covers 0 and every value above 3.
        default: return "UNSPECIFIED";
    }
}

} // namespace nemro::chat::diagnostics

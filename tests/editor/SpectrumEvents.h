/*
 * Builds masking and build-up events the way the engines publish them, filling only the fields the
 * spectrum tests read, so one call gives a band, a state and the slots. Both helpers return a
 * fresh event by value and share no state.
 */
#pragma once

// Masking and build-up events as the processor's engines publish them, for the spectrum
// view's tests.

#include "engine/measurement/BuildupEngine.h"
#include "engine/measurement/MaskingEngine.h"

namespace nemro::editor_test
{

// Severity is always state minus one, so state 3 gives severity 2 and state 1 gives severity 0.
// Margin and masked fraction default to zero, and the event defaults to valid.
inline nemro::masking::MaskingEvent maskingEvent(float lowHz, float highHz, int state, int masker, int target,
                                                 float marginDb = 0.0f, float maskedFraction = 0.0f, bool valid = true)
{
    nemro::masking::MaskingEvent e;
    e.band_start_hz = lowHz;
    e.band_end_hz = highHz;
    e.state = state;
    e.severity = state - 1;
    e.masker_slot = masker;
    e.target_slot = target;
    e.audibility_margin_db = marginDb;
    e.masked_fraction = maskedFraction;
    e.valid = valid;
    return e;
}

// Sets only the band edges, the state and the valid flag; every other field keeps BuildupEvent's
// default.
inline nemro::buildup::BuildupEvent buildupEvent(float lowHz, float highHz, int state, bool valid = true)
{
    nemro::buildup::BuildupEvent e;
    e.start_hz = lowHz;
    e.end_hz = highHz;
    e.state = state;
    e.valid = valid;
    return e;
}

} // namespace nemro::editor_test

#pragma once

// The genre's upper envelope on the 34-band ERB grid, for the build-up engine
// (and for the evidence assembly, which records it beside the build-up events).

#include <juce_core/juce_core.h>

/** Fills the 34 floats at `out` with the upper bounds (dB relative to the
    master's level) of the genre's seven band ranges for the stem "master",
    mapped onto the ERB bands by each band's centre frequency; a band without a
    usable range gives 0 dB. */
void buildGenreEnvelopeErb(const juce::String& genre, float* out);

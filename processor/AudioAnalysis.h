#pragma once

// The main plug-in's measurement record of one source (master bus, reference
// track or stem file): the figures (AudioFigures: levels, loudness, bands,
// dynamics, stereo, spectral, pitch and resonance values with the validity
// mask, the capture identity and the signal fingerprint) and three texts. A
// plain value type, copied whole.

#include "engine/measurement/MeasurementSnapshot.h"
#include "engine/measurement/MeasurementTypes.h"
#include "processor/AudioFigures.h"

#include <juce_core/juce_core.h>

struct AudioAnalysis : AudioFigures
{
    juce::String validityNotes;
    juce::String genre { "Unknown" };
    juce::String skillLevel { "Beginner" };

    // Copies every value field (not the three texts) from another record.
    void copyValuesFrom(const AudioAnalysis& other) noexcept;
};

// Fills a default record from a capture record or a live record (the value
// fields share their names). validityNotes, genre and skill level stay at the
// defaults; the caller sets them.
AudioAnalysis analysisFromCapture(const nemro::measurement_v2::MeasurementSnapshot& capture);
AudioAnalysis analysisFromCapture(const nemro::measurement_v2::RealtimeSnapshot& capture);

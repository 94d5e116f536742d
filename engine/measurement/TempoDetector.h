#pragma once

namespace nemro::measurement_v2 {

// Result of a whole-buffer tempo estimate. An invalid estimate is {false, 0, 0}.
struct TempoEstimate
{
    bool valid = false;
    float bpm = 0.0f;        // 50..220 when valid
    float confidence = 0.0f; // 0..1
};

// Estimates the tempo of a whole buffer from the autocorrelation of an onset
// envelope at 5 ms steps. Of the periodicity's octaves (bar, half bar, beat)
// it reports the beat: the fastest level whose pulses are all accented
// alike, not its quieter subdivisions. Channel 1 is channels[0]; when
// numChannels is not 1 the second pointer is channel 2 and the two are mixed
// at half gain. A null
// channel-1 pointer reads as silence, a null channel-2 pointer leaves
// channel 1 alone. Non-finite samples are read as silence. Stateless; runs on
// the caller's thread and allocates its work arrays per call.
TempoEstimate detectTempo(const float* const* channels, int numChannels, int numSamples, double sampleRate);

} // namespace nemro::measurement_v2

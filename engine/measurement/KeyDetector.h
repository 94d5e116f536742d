#pragma once

#include <array>
#include <string>

namespace nemro::measurement_v2 {

// Pitch-class energy, index 0 = C.
using Chroma = std::array<double, 12>;

// Correlation scores of a chroma against the 24 key candidates in the order
// C major, C minor, C# major, C# minor, ..., B minor (index 2 x root + minor).
std::array<double, 24> keyCandidateScores(const Chroma& chroma);

// Names the best-scoring key of a chroma ("C major" ... "B minor"), or
// "Unknown" when the chroma is empty or the best score is below 0.15.
std::string keyFromChroma(const Chroma& chroma);

// Chroma of a whole buffer: Goertzel probes at the semitones C2..B6 at up to
// 128 frame centres spread over it (the centres of 4096-sample frames at
// least 2048 apart), each probe over a Hann window that resolves a semitone
// in its own octave, on the signal halved in rate as far as the probe allows;
// the bass octave counts a tenth. Returns false (chroma zeroed) when the
// buffer is unusable (no channel, fewer than 4096 samples, a rate that is not
// positive). Non-finite samples are read as silence.
bool computeChroma(const float* const* channels, int numChannels, int numSamples, double sampleRate, Chroma& chroma);

// Estimates the musical key of a whole buffer: a note name followed by
// " major" or " minor", or "Unknown". Channel 1 is channels[0]; with two or
// more channels the first two are mixed at half gain; further ones are ignored.
std::string detectKey(const float* const* channels, int numChannels, int numSamples, double sampleRate);

} // namespace nemro::measurement_v2

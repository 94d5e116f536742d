#pragma once

// Offline analysis of a whole audio buffer: a local StreamingAnalyzer is fed
// in blocks of at most 1024 samples and the capture record is finalised once
// from its accumulators over the whole capture. Plain C++; the processor's
// analyzeBufferV2 / analyzeBuffer wrap it (adding the legacy per-source record,
// the genre and the skill level).

#include "engine/measurement/MeasurementSnapshot.h"
#include "engine/measurement/MeasurementTypes.h"

#include <cstdint>
#include <string>

namespace nemro {
namespace measurement_v2 {

class StreamingAnalyzer;

// The part of a buffer that is analysed.
struct OfflineWindow
{
    std::int64_t offset = 0; // first sample analysed
    std::int64_t length = 0; // samples analysed
};

// startSample < 0: the whole buffer. Otherwise offset = min(startSample, n - 1)
// and at most 30 s (30 x rate, rounded half to even, at least 1) from there.
// Requires numSamples >= 1 and sampleRate > 0.
OfflineWindow offlineWindow(std::int64_t numSamples, double sampleRate, std::int64_t startSample);

// Analyzer settings for an offline capture of `length` samples: FFT 8192, hop
// 4096, gate -60 dB, top 20 kHz, pitch 45..2000 Hz and series sized for the
// capture (at least 60 s).
AnalyzerConfig offlineAnalyzerConfig(std::int64_t length, double sampleRate);

// The low-confidence texts of the set bits of a confidence mask, in bit
// order, joined with "; " (empty for 0).
std::string confidenceNoteFor(std::uint32_t confidenceReasonMask);

// Builds the capture record from the analyzer's accumulators (identity,
// levels, gated loudness, loudness range, noise floor, stereo, spectrum,
// pitch, transients, events and the confidence mask and note). Overwrites
// every field of `out`.
void finaliseCapture(const StreamingAnalyzer& analyzer, MeasurementSnapshot& out);

// Analyses a planar buffer. Channel 1 is channels[0], channel 2 channels[1]
// when numChannels >= 2; further channels are ignored. startSample < 0 means
// no position is given (the whole buffer; transportStartSample -1).
// Non-finite samples are analysed as silence. Returns false, with `out` reset
// to a default record, when the buffer is refused (rate not positive, no
// channel, no sample, null channel array); true with the finalised record
// otherwise. Memory exhaustion propagates; `out` then keeps its default.
bool analyzeBufferOffline(const float* const* channels, int numChannels, int numSamples, double sampleRate,
                          SourceKind kind, const std::string& sourceId, std::int64_t startSample,
                          MeasurementSnapshot& out);

} // namespace measurement_v2
} // namespace nemro

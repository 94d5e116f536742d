#pragma once

// The channel Analyze texts of the legacy path: one Reader channel's measurement
// report (evidence contract, spectral balance with the band verdicts, level,
// dynamics, transients, stereo, harmonic content, resonances, space, with the
// alerts of their fixed rules) and the report of what changed since the chip's
// previous Analyze. The figures carry the loudness the request uses
// (withIntegratedLoudness).

#include "chat/text/PromptTolerances.h"
#include "processor/ReaderFigures.h"

#include <string>

namespace nemro::prompt
{
std::string channelMeasurementText(const ReaderFigures& channel, const std::string& name, const std::string& genre,
                                   const std::string& stemType, const ITolerances& tolerances);

// `current` and `previous` hold the same chip's figures now and at its previous
// Analyze; the band verdicts use the genre's band ranges for the stem type.
std::string channelChangeReport(const ReaderFigures& current, const ReaderFigures& previous,
                                const std::string& genre, const std::string& stemType,
                                const ITolerances& tolerances);

// "23%  (-18.4 dBFS)": the share x 100 truncated, the level with 1 decimal.
std::string bandShareText(float share, float levelDb);
// "0.21  (moderate harmonic content)".
std::string flatnessText(float flatness);
// "A4 (440 Hz)"; "N/A" at or below 0 Hz.
std::string noteNameText(float hz);
} // namespace nemro::prompt

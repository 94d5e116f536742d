#pragma once

// Detectors of well-known production errors in one set of measurements: the
// master bus (over its figures) and one Reader channel (over its figures, with
// the stem kind guessed from the channel name). Each finding is a tagged line
// with the measured evidence and a corrective action; no finding gives an
// empty text. Every threshold has a default the tolerance document may replace
// by key; every comparison is strict, so a NaN never trips a rule.

#include "chat/text/PromptTolerances.h"
#include "processor/AudioFigures.h"
#include "processor/ReaderFigures.h"

#include <string>

namespace nemro::prompt
{
std::string detectAntiPatternsMaster(const AudioFigures& master, const std::string& genre,
                                     const ITolerances& tolerances);

std::string detectAntiPatterns(const ReaderFigures& channel, const std::string& channelName, const std::string& genre,
                               const ITolerances& tolerances);

// The stem kinds a channel name carries (independent flags).
struct StemKinds
{
    bool kick = false;
    bool snare = false;
    bool hat = false;
    bool vocal = false;
    bool bass = false;
    bool percussion = false;
    bool lead = false;
};
StemKinds stemKindsOf(const std::string& channelName);
} // namespace nemro::prompt

#pragma once

// The genre and stereo context of the legacy requests: the genre's master-bus
// target ranges (and, when asked, its cross-stem mixing rules), the master
// band-balance verdicts wrapped in their rules of use, the master's stereo and
// phase block, and the class word of a stereo width.

#include "chat/text/PromptRecords.h"
#include "chat/text/PromptTolerances.h"

#include <string>

namespace nemro::prompt
{
std::string followupGenreToleranceBlock(const std::string& genre, bool includeMixingRules,
                                        const ITolerances& tolerances);

// `liveMaster`: the live master bus's figures; empty without valid bands or verdicts.
std::string buildMasterVerdictBlock(const AudioFigures& liveMaster, const std::string& genre,
                                    const ITolerances& tolerances);

// The verdict suffixes use the record's own genre and the stem type "master".
std::string stereoPhaseBlock(const SourceRecord& master, const ITolerances& tolerances);

std::string nemroWidthLabel(float width);

// The warning written after a mono fold loss: above 6 dB heavy widening, above 3 dB side content.
std::string monoFoldWarning(float lossDb);
} // namespace nemro::prompt

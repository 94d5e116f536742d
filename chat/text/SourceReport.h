#pragma once

// The measurement report of one source (a stem file, a reference track or the
// mixdown of the loaded stems): a title, tempo and key, the analysis window,
// then loudness, spectral balance with genre verdicts, dynamics, stereo,
// extended, advanced and harmonic sections. A value is printed only while its
// validity bit is set; otherwise its line says NOT_MEASURED.

#include "chat/text/PromptRecords.h"
#include "chat/text/PromptTolerances.h"

#include <string>

namespace nemro::prompt
{
// `bpm` <= 0: no tempo known. `stemType` is the key the genre ranges are looked up
// under ("master" for references and the mixdown); the genre is the record's own.
std::string formatAnalysis(const SourceRecord& source, const std::string& name, float bpm, const std::string& key,
                           const std::string& stemType, const ITolerances& tolerances);

// The word class of a harmonic-distortion percentage (the number itself is never printed).
std::string harmonicContentWord(float thdPercent);
} // namespace nemro::prompt

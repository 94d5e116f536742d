#pragma once

// The master analysis summary of the legacy requests: every master value that
// the measurement marked valid (NOT_MEASURED otherwise), then technical and
// creative verdict lines for four master metrics against the genre's master
// ranges, the capture line and the genre and skill. Also one master metric as
// a verdict and the master capture record made from the master figures, both
// for the before / after comparison of the mastering request.

#include "chat/text/PromptRecords.h"
#include "chat/text/PromptTolerances.h"
#include "engine/measurement/MeasurementSnapshot.h"

#include <string>

namespace nemro::prompt
{
std::string buildAnalysisSummary(const SourceRecord& master, const ITolerances& tolerances);

nemro::measurement_v2::MetricVerdict makeMasterMetricVerdict(const AudioFigures& master, const std::string& genre,
                                                             const char* metricKey, double value,
                                                             MetricValidityBit bit, int decimals,
                                                             nemro::measurement_v2::CharacterPolicy policy,
                                                             const ITolerances& tolerances);

nemro::measurement_v2::MeasurementSnapshot toV2MasterSnapshot(const AudioFigures& master);

// Verdict words of the status and zone that VerdictEngine::classify returns.
const char* masterStatusWord(nemro::measurement_v2::VerdictStatus status);
const char* masterZoneWord(nemro::measurement_v2::VerdictZone zone);
} // namespace nemro::prompt

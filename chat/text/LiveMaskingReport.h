#pragma once

// The cross-channel masking and buildup report of the running capture: at most
// six masking records between Reader channels (judged over the whole capture)
// and four build-up records on the master, framed by fixed guidance. An empty
// result is never given: a masking engine that compared no source pair is
// reported as not assessed, one that compared pairs and found nothing as none
// detected with the number of cells it assessed.

#include "engine/measurement/BuildupEngine.h"
#include "engine/measurement/MaskingEngine.h"

#include <functional>
#include <string>
#include <vector>

namespace nemro::prompt
{
// `sourceName(slot)`: the display name of a source slot.
std::string buildMaskingReport(const std::vector<nemro::masking::MaskingEvent>& wholeCaptureMasking,
                               const std::vector<nemro::buildup::BuildupEvent>& buildup,
                               const std::function<std::string(int)>& sourceName);

// "HIGH" above 0.66, "MEDIUM" above 0.33, else "LOW" (single precision, strict).
const char* confidenceWord(float confidence);
} // namespace nemro::prompt

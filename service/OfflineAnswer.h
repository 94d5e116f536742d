#pragma once

// The answer the service gives when no AI model can be asked: a clearly labelled, plain list
// of the measurements that the plug-in's own evidence marks as outside their genre ranges.
// Nothing is inferred; what the evidence does not say is not said.

#include <nlohmann/json.hpp>

#include <string>

namespace nemro::service
{

enum class OfflineReason
{
    NoUpstream,   // the service has no upstream
    NoKey         // the upstream is remote and neither the plug-in nor the service has a key
};

/** The answer text for the plug-in's request body (its "nemro" envelope's evidence_v1). */
std::string offlineAnswerText(const nlohmann::ordered_json& request, OfflineReason reason);

} // namespace nemro::service

#pragma once

// The answer the service gives when no AI model can be asked: a clearly labelled, plain list
// of the measurements that the plug-in's own evidence marks as outside their genre ranges.
// Nothing is inferred; what the evidence does not say is not said.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace nemro::service
{

enum class OfflineReason
{
    NoUpstream,   // the service has no upstream
    NoKey         // the upstream is remote and neither the plug-in nor the service has a key
};

/** Why a request with `key` (the plug-in's, else the service's) gets the offline answer
    from a service with this upstream; nothing when it can be forwarded. A loopback upstream
    (a local model server) needs no key. */
std::optional<OfflineReason> offlineReasonFor(const std::string& upstream, const std::string& key);

/** The longest answer text, whatever the request holds: names and lines are cut to what a
    reader can use, and past the first 40 lines the rest are only counted ("and N more"). */
inline constexpr std::size_t kMaxOfflineAnswerBytes = 32u << 10;

/** The answer text for the plug-in's request body (its "nemro" envelope's evidence_v1). */
std::string offlineAnswerText(const nlohmann::ordered_json& request, OfflineReason reason);

} // namespace nemro::service

// The evidence path's members of the pane. The request product (the box filling and the
// orchestrator) has not landed, so the pane has no product engine (`orchestrator` is
// empty): sendV2Request declines and every entry builds its legacy request. Each member
// below says what it does once the engine is there.

#include "chat/ChatComponent.h"

namespace
{
const char* const kUnboundResponse =
    "NEMRO received a response it could not bind to a subject, so it was not filed. Please re-run the analysis.";
} // namespace

bool ChatComponent::sendV2Request(ChatContext, int, const juce::String&, bool)
{
    // With an engine: route the context, chip and question (the Analyze road or the question
    // road with its word lists), execute, keep pendingBinding / pendingRefusals /
    // lastMetricRefusals and the canonical snapshot, then acknowledge, refuse or send the
    // evidence body (v2RequestPending true) and write the diagnostics and chain report;
    // return true whatever happened. Without one (the case until it lands, and always with
    // NEMRO_V2_FORCE_LEGACY=1) it declines, having done nothing.
    return false;
}

void ChatComponent::v2HandleResponse(bool, const juce::String&)
{
    // Reached only when v2RequestPending is set, which only the evidence path's sender does.
    // With an engine: bind the reply through the orchestrator (pendingBinding,
    // pendingRefusals), file it, rate it, cache the channel section, show the display text,
    // the gain-staging note, the diagnostics and the trend row. Without one there is no
    // binding, so the reply is never filed: the unbound road.
    v2RequestPending = false;
    endBusyState();
    sendMessage(kUnboundResponse);
    repaint();
}

void ChatComponent::writeV2Diagnostics() const
{
    // "v2_diagnostics.json" in nemro::reader::userNemroFolder(), written by the evidence path
    // after every request and answer (the capture's trigger and timing members, the paint and
    // tick probes, the processor's uiTick... counters and legacyPromptHits). Nothing yet.
}

void ChatComponent::startEvidenceCapture()
{
    // Arming: with an engine, its current capture generation becomes the processor's
    // captureGeneration and the value it keeps after it is set to 0. Nothing without one.
}

#pragma once

// The evidence path's request and reply without a window: the route a chat context asks on,
// the request body with its "nemro" envelope, the texts the chat shows on the roads that send
// nothing, the canonical snapshot's completeness test, and the two developer files the reply
// writes (the V2 record of "last_response.txt" and a row of "ui_thread_trend.tsv").
// Plain C++ on UTF-8 text.

#include "engine/evidence/CanonicalSnapshot.h"
#include "engine/product/Routes.h"

#include <string>
#include <vector>

namespace nemro::chat
{

/** The user message of an Analyze (a question travels as it was typed). */
inline constexpr const char* kEvidenceAnalyzeContent =
    "Analyze this capture. The measured evidence, the calibrated ranges and the deterministic verdicts are in the "
    "structured evidence object.";
/** A dismissal the product engine recorded: nothing is sent. */
inline constexpr const char* kEvidenceDismissalNoted = "Noted -- I won't raise that again for this track.";
/** A refusal that came with no reason. */
inline constexpr const char* kEvidenceNotAssembled = "NEMRO could not assemble the evidence for this request.";
/** An answer the engine could not file under the subject its request carried. */
inline constexpr const char* kEvidenceUnbound =
    "NEMRO received a response it could not bind to a subject, so it was not filed. Please re-run the analysis.";

/** The route a chat context (ChatComponent::ChatContext numbers) asks on: the Analyze route
    or the route of a question before the router looks at its words. The stereo and phase
    view asks as Full Mix; any other number as a channel. */
nemro::product::Route routeOfChatContext(int chatContext, bool isAnalyze) noexcept;

/** The refusal lines, each after "- ", joined by line feeds; the generic sentence when there
    are none. */
std::string refusalText(const std::vector<std::string>& refusals);

/** A snapshot of the box can travel: an analysis run, no ingest after the seal, at least one
    source, and a completeness declaration that matches (its source count, 50 scalar and 5
    vector fields per source, complete). */
bool snapshotComplete(const nemro::canon::RunDump& dump);

/** One item of "chip_types": a subject of the evidence package with its stem type. */
struct ChipTypeItem
{
    std::string name;
    std::string stemType;
    bool userSelected = false;
};

/** What the evidence body is made of. Empty texts leave their members out (the kind, the
    content and the evidence always travel). */
struct EvidenceBody
{
    std::string kind;       // "analyze" or "followup"
    std::string content;    // the user message
    std::string subjectKey; // "master", "chip:N"
    std::string snapshotJson;
    std::string langDirective;
    std::string langBlock;
    std::vector<ChipTypeItem> chipTypes;
    std::string evidenceJson; // the evidence wire document, copied unchanged
};

/** {"model":"gpt-4o","temperature":0,"seed":42,"messages":[{"role":"user","content":...}],
    "nemro":{"kind":...,"subject":...,"snapshot":{...},"slots":{"lang_directive":...,
    "lang_block":...,"chip_types":[...],"evidence_v1":{...}}}}, texts escaped with the
    evidence wire's escape. The model is always "gpt-4o": a user's own choice travels only
    in its header. */
std::string evidenceRequestBody(const EvidenceBody& body);

/** The V2 record appended to "last_response.txt" (CR LF line ends): a heading with the
    context's wire name ("unknown" when it has none), the proficiency, "1" or "0" and the
    time, then the reply as it came. */
std::string v2ResponseRecord(int chatContext, const std::string& skill, bool ok, const std::string& isoTime,
                             const std::string& text);

/** "ui_thread_trend.tsv": written first when no file is at the name. */
extern const char* const kTrendHeader;

/** One row of the trend file after a bound answer. */
struct TrendRow
{
    std::string utc; // ISO 8601 local time with milliseconds and offset
    int analysis = 0;
    int componentCount = 0;
    int messageCount = 0;
    int paintCount = 0;
    double paintMsTotal = 0.0;
    double paintMsMax = 0.0;
    int recordingTicks = 0;
    int recordingMs = 0;
    int worstTickGapMs = 0;
    double editorTickSumMs = 0.0;
    int editorTickCount = 0;
};

/** The row, tab-separated and ended by a line feed: ticks per second with 1 decimal (0 for
    no recording time), milliseconds with 2, the editor tick's mean work (0 without ticks). */
std::string trendRow(const TrendRow& row);

} // namespace nemro::chat

/*
 * Turns chat state into the evidence path's wire texts. A chat context number becomes a product
 * route, refusal reasons become a bulleted reply, and a canonical run dump is tested for
 * completeness. The request body JSON is assembled by string concatenation, with every quoted text
 * passed through the evidence wire's escape. The developer records are formatted here too. The
 * functions share no state; only kTrendHeader and trendRow must agree on column order.
 */
#include "chat/text/EvidenceRequest.h"

#include "chat/text/ChatContexts.h"
#include "chat/text/RequestHeaders.h"
#include "engine/product/EvidenceWire.h"

#include <cstdio>

namespace nemro::chat
{
namespace
{
using nemro::product::Route;

std::string escaped(const std::string& text)
{
    // Every text placed inside JSON quotes in this file goes through this one helper.
    return nemro::wire::EvidenceWireV1::escape(text);
}

std::string fixed(double value, int decimals)
{
    char text[64];
    // The precision comes from decimals: fixed(3.14159, 2) gives "3.14".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}
} // namespace

Route routeOfChatContext(int chatContext, bool isAnalyze) noexcept
{
    using namespace nemro::product;
    // An int outside the enum's values matches no case and reaches the fallback below.
    switch (static_cast<ChatContextId>(chatContext))
    {
        case ChatContextId::Stem: return isAnalyze ? STEM_ANALYZE : STEM_FOLLOWUP;
        case ChatContextId::FullMix:
        // Stereo and phase shares Full Mix's routes; Spectrum and StemsOverview ignore isAnalyze.
        case ChatContextId::StereoPhase: return isAnalyze ? FULLMIX_ANALYZE : FULLMIX_FOLLOWUP;
        case ChatContextId::Mastering: return isAnalyze ? MASTERING_ANALYZE : MASTERING_FOLLOWUP;
        case ChatContextId::Spectrum: return SPECTRUM_FOLLOWUP;
        case ChatContextId::StemsOverview: return STEMS_OVERVIEW;
    }
    // Any unknown context number asks on the channel Analyze route, whatever isAnalyze is.
    return STEM_ANALYZE;
}

std::string refusalText(const std::vector<std::string>& refusals)
{
    if (refusals.empty())
        return kEvidenceNotAssembled;
    std::string text;
    for (const std::string& line : refusals)
        text += (text.empty() ? "- " : "\n- ") + line;
    return text;
}

bool snapshotComplete(const nemro::canon::RunDump& dump)
{
    // Every condition must hold; the declared source count is compared with the actual number of
    // sources after casting it to int32.
    return dump.has_analysis_run && dump.seal_violations.empty() && !dump.sources.empty() && dump.complete
        && dump.source_count == static_cast<std::int32_t>(dump.sources.size())
        && dump.scalar_fields_per_source == nemro::canon::kScalarFieldCount
        && dump.vector_fields_per_source == nemro::canon::kVectorFieldCount;
}

std::string evidenceRequestBody(const EvidenceBody& body)
{
    std::string slots;
    if (!body.langDirective.empty())
        slots += ",\"lang_directive\":\"" + escaped(body.langDirective) + "\"";
    if (!body.langBlock.empty())
        slots += ",\"lang_block\":\"" + escaped(body.langBlock) + "\"";
    if (!body.chipTypes.empty())
    {
        std::string items;
        // Items are joined by commas, with no comma before the first; userSelected becomes a bare
        // JSON true or false.
        for (const ChipTypeItem& item : body.chipTypes)
            items += std::string(items.empty() ? "" : ",") + "{\"name\":\"" + escaped(item.name) + "\",\"stem_type\":\""
                   + escaped(item.stemType) + "\",\"user_selected\":" + (item.userSelected ? "true" : "false") + "}";
        slots += ",\"chip_types\":[" + items + "]";
    }
    // Spliced in unescaped, so evidenceJson must already be a JSON value. Because this slot is
    // always appended, slots is never empty when its leading comma is stripped below.
    slots += ",\"evidence_v1\":" + body.evidenceJson;

    // The model, temperature and seed are fixed in every body; the objects opened here are closed
    // at the end.
    std::string text = "{\"model\":\"" + escaped("gpt-4o") + "\",\"temperature\":0,\"seed\":42,\"messages\":["
                     + "{\"role\":\"user\",\"content\":\"" + escaped(body.content) + "\"}]" + ",\"nemro\":{\"kind\":\""
                     + escaped(body.kind) + "\"";
    if (!body.subjectKey.empty())
        text += ",\"subject\":\"" + escaped(body.subjectKey) + "\"";
    if (!body.snapshotJson.empty())
        text += ",\"snapshot\":" + body.snapshotJson;
    // substr(1) drops the comma every slot begins with; "}}}" closes slots, nemro and the outer
    // object.
    text += ",\"slots\":{" + slots.substr(1) + "}}}";
    return text;
}

std::string v2ResponseRecord(int chatContext, const std::string& skill, bool ok, const std::string& isoTime,
                             const std::string& text)
{
    std::string context(contextWireName(chatContext));
    if (context.empty())
        context = "unknown";
    // The whole record, heading included, passes through withCrLf, which provides the CR LF line
    // ends the record needs.
    return withCrLf("\n=== V2 RESPONSE  context=" + context + "  skill=" + skill + "  ok=" + (ok ? "1" : "0")
                    + "  at=" + isoTime + " ===\n" + text + "\n");
}

// Lines starting with "#" describe the file, then one row names the ten tab-separated columns that
// trendRow fills in order.
const char* const kTrendHeader =
    "# NEMRO UI-thread trend -- one row per analysis, APPENDED.\n"
    "# transcript_component_count is expected FLAT (the transcript is a\n"
    "# custom renderer, not one component per message). message count and\n"
    "# transcript paint are what can grow. chat timer is nominally 33/s.\n"
    "utc\tanalysis\ttranscript_component_count\ttranscript_message_count\ttranscript_paint_count\t"
    "transcript_paint_ms_total\ttranscript_paint_ms_max\tchat_timer_ticks_per_s\tchat_timer_worst_gap_ms\t"
    "editor_timer_work_ms\n";

std::string trendRow(const TrendRow& row)
{
    // 330 ticks over 10000 ms gives 33.0; a recording time of zero or less gives 0 instead of
    // dividing.
    const double ticksPerSecond =
        row.recordingMs > 0 ? static_cast<double>(row.recordingTicks) * 1000.0 / row.recordingMs : 0.0;
    // Mean work per editor callback: 40 ms over 8 ticks gives 5.00.
    const double editorWork = row.editorTickCount > 0 ? row.editorTickSumMs / row.editorTickCount : 0.0;
    // Column order must match the header's final row.
    return row.utc + "\t" + std::to_string(row.analysis) + "\t" + std::to_string(row.componentCount) + "\t"
         + std::to_string(row.messageCount) + "\t" + std::to_string(row.paintCount) + "\t"
         + fixed(row.paintMsTotal, 2) + "\t" + fixed(row.paintMsMax, 2) + "\t" + fixed(ticksPerSecond, 1) + "\t"
         + std::to_string(row.worstTickGapMs) + "\t" + fixed(editorWork, 2) + "\n";
}

} // namespace nemro::chat

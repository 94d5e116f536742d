/*
 * Builds the JSON for a bug report and reads the server's reply. bugDiagnosticsJson turns the
 * diagnostics into a compact object with keys in a fixed order, cutting os, cpu and daw to their
 * last path part. bugReportBody wraps that object with the escaped description, and replyStored
 * checks the answer.
 */
#include "chat/text/BugReport.h"

#include "chat/text/ReceivedJson.h"
#include "chat/text/RequestBody.h"

#include <nlohmann/json.hpp>

namespace nemro::chat
{

namespace
{
// Only the last part of a text that names a file or folder.
std::string withoutFolders(const std::string& text)
{
    // Either separator counts: "/opt/x/host" and "C:\x\host" both give "host", and text with no
    // separator is returned whole.
    const auto separator = text.find_last_of("/\\");
    return separator == std::string::npos ? text : text.substr(separator + 1);
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}
} // namespace

std::string cpuNameForReport(std::string_view name)
{
    std::string_view cut = name.substr(0, 64);
    if (cut.size() < name.size())
        // Step back over continuation bytes so no character is split.
        while (!cut.empty() && (static_cast<unsigned char>(name[cut.size()]) & 0xc0) == 0x80)
            cut.remove_suffix(1);
    return trimmed(cut);
}

std::string bugDiagnosticsJson(const BugDiagnostics& d)
{
    nlohmann::ordered_json j;
    j["plugin_version"] = d.pluginVersion;
    j["shm_schema"] = d.shmSchema;
    j["juce_version"] = d.juceVersion;
    j["os"] = withoutFolders(d.os);
    j["arch"] = d.arch;
    j["cpu"] = withoutFolders(cpuNameForReport(d.cpu));
    j["cpu_cores"] = d.cpuCores;
    j["ram_mb"] = d.ramMb;
    j["daw"] = withoutFolders(d.daw);
    j["sample_rate"] = d.sampleRate;
    j["buffer_size"] = d.bufferSize;
    j["active_readers"] = d.activeReaders;
    j["skill"] = d.skill;
    j["language"] = d.language;
    j["ai_model"] = d.aiModel;
    j["font_scale"] = d.fontScale;
    j["v2_active"] = d.v2Active;
    j["v2_legacy_hits"] = d.legacyHits;
    j["v2_master_read_fail"] = d.masterReadFail;
    j["v2_capture_gen"] = d.captureGeneration;
    // Produces compact output with non-ASCII kept as UTF-8, and invalid UTF-8 is replaced with
    // U+FFFD instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string bugReportBody(std::string_view description, std::string_view diagnosticsJson)
{
    // diagnosticsJson goes in verbatim, so it must already be valid JSON, such as the output of
    // bugDiagnosticsJson.
    return "{\"type\":\"bug\",\"description\":\"" + jsonEscape(description) + "\",\"diagnostics\":"
           + std::string(diagnosticsJson) + "}";
}

bool replyStored(std::string_view reply)
{
    const auto json = parseReceivedJson(reply);
    // True only for an object whose "stored" member equals true; a missing key, any other value or
    // a non-object reply gives false.
    return json.is_object() && json.contains("stored") && json.at("stored") == true;
}

} // namespace nemro::chat

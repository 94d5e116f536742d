#pragma once

// A bug report as the advice service's "/rate" endpoint receives it: the user's description
// and a diagnostics object (versions, system, host, audio and chat settings, a few health
// counters; never audio, never the user's key, never a file path), and how its reply is read.
// Plain C++ on UTF-8 text.

#include <cstdint>
#include <string>
#include <string_view>

namespace nemro::chat
{

struct BugDiagnostics
{
    std::string pluginVersion;
    int shmSchema = 0;
    std::string juceVersion;   // the JUCE the plug-in was built with
    std::string os;
    std::string arch;
    std::string cpu;
    int cpuCores = 0;
    std::int64_t ramMb = 0;
    std::string daw;
    double sampleRate = 0.0;
    int bufferSize = 0;
    int activeReaders = 0;
    std::string skill;
    std::string language;
    std::string aiModel;
    double fontScale = 1.0;
    bool v2Active = false;
    std::int64_t legacyHits = 0;
    std::int64_t masterReadFail = 0;
    std::int64_t captureGeneration = 0;
};

/** The diagnostics object on one line, keys in this order: plugin_version, shm_schema,
    juce_version, os, arch, cpu, cpu_cores, ram_mb, daw, sample_rate, buffer_size,
    active_readers, skill, language, ai_model, font_scale, v2_active, v2_legacy_hits,
    v2_master_read_fail, v2_capture_gen. The texts the system reports (os, cpu, daw) keep only
    what follows their last path separator, so no folder name leaves the machine; the CPU
    name is cut to at most 64 bytes at a character boundary. */
std::string bugDiagnosticsJson(const BugDiagnostics& diagnostics);

/** {"type":"bug","description":"...","diagnostics":{...}} without blanks: the description
    escaped as a JSON string, the diagnostics inserted as they are. */
std::string bugReportBody(std::string_view description, std::string_view diagnosticsJson);

/** The reply's top-level "stored" is the JSON value true (false for anything else: not JSON,
    an HTML page, nested too deeply, no such member, another type). */
bool replyStored(std::string_view reply);

/** The CPU name as sent: at most 64 bytes, cut at a character boundary, trimmed. */
std::string cpuNameForReport(std::string_view name);

} // namespace nemro::chat

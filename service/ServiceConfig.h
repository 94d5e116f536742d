#pragma once

// The advice service's settings: built-in defaults, then the settings file, then the
// environment, then the command line (each one overrides the one before). The upstream key
// is read only from the settings file (which must be private to its owner) or from the
// environment, never from the command line, where other users could see it.

#include "chat/text/ServiceAddress.h"
#include "service/HttpServer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nemro::service
{

/** What the status reply announces (all empty: no update, no notice). */
struct Announcements
{
    std::string updateVersion, updateUrl, updateNotes, updateMac, updateSha256;
    std::string noticeMessage, noticeUrl;
};

struct Config
{
    std::string listen = "127.0.0.1";   // an IP address; only loopback unless told otherwise
    int port = nemro::chat::kDefaultServicePort;   // 0: any free port (printed at start)
    std::string upstream = "https://api.openai.com/v1/chat/completions";   // empty: offline answers
    std::string upstreamKey;            // used when a request brings no key of its own
    std::string model;                  // replaces the request's model unless the user chose one
    int upstreamTimeoutSeconds = 80;    // below the plug-in's 90 s, so it hears why
    int stopSeconds = static_cast<int>(   // a stop delivers the replies its workers compute this long
        std::chrono::duration_cast<std::chrono::seconds>(HttpLimits {}.stopTime).count());
    std::size_t maxBodyBytes = HttpLimits {}.maxBodyBytes;
    bool record = false;                // keep the last requests for GET /received (tests)
    // A head's, a body's and a reply's time, the turn and the linger this many times as long (tests).
    double timeScale = 1;
    std::string tolerancesFile;         // served under /files/ and announced in the status reply
    std::string tolerancesVersion;
    std::string updateFile;             // an installer served under /files/, announced as update.mac
    std::string publicAddress;          // base of download links; default http://listen:port
    Announcements announce;
    std::string recordsFile;            // ratings, consent records and bug reports, one a line
    std::uint64_t recordsMaxBytes = 32u << 20;   // the oldest records go first past this size
    std::string logFile;                // one line per request; empty: no log
    std::uint64_t logMaxBytes = 4u << 20;   // the log's size, and its previous file's, at most
    std::string configFile;             // the settings file that was read (empty: none)
};

struct ConfigResult
{
    Config config;
    bool showHelp = false;
    bool checkOnly = false;             // --check: report the settings and exit
    bool writeSettings = false;         // --write-settings: write the settings file if absent
    std::string settingsPath;           // the settings file looked for (read when it exists)
    std::string error;                  // not empty: refuse to start
    std::vector<std::string> warnings;
};

using Environment = std::map<std::string, std::string>;

/** Reads the settings. `args` are the command-line arguments after the program name;
    `env` holds the environment variables (HOME, XDG_CONFIG_HOME, XDG_STATE_HOME,
    NEMRO_SERVICE_*). */
ConfigResult loadConfig(const std::vector<std::string>& args, const Environment& env);

/** The settings file used when --config and NEMRO_SERVICE_CONFIG name none:
    $XDG_CONFIG_HOME/NEMRO/service.conf, else $HOME/.config/NEMRO/service.conf. */
std::string defaultConfigPath(const Environment& env);

/** Where the accepted records are kept: $XDG_STATE_HOME/NEMRO/service-records.jsonl, else
    $HOME/.local/state/NEMRO/service-records.jsonl. */
std::string defaultRecordsPath(const Environment& env);

/** Where the log is written: service.log beside the records. */
std::string defaultLogPath(const Environment& env);

/** The --help text (names the settings file, the keys and the environment variables). */
std::string helpText(const Environment& env);

/** A commented settings file with the given upstream, as the set-up writes it. */
std::string settingsTemplate(const std::string& upstream, int port);

} // namespace nemro::service

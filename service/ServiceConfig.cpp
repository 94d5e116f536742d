/*
 * Builds the service's Config from layers in a fixed order: built-in defaults and state-folder
 * paths, then the settings file, then the NEMRO_SERVICE_* environment variables, then the
 * command-line options, each later layer overriding the earlier ones. loadConfig first scans the
 * arguments only to find the settings file and to collect option values. It then reads the file
 * through apply, sets the environment values, and feeds the collected options through the same
 * apply, so a file line and its option obey one set of ranges. Final checks turn bad addresses or
 * keys into an error and risky settings into warnings, and helpText prints the defaults that
 * Config and HttpLimits hold.
 */
#include "service/ServiceConfig.h"

#include "chat/text/ServiceAddress.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace nemro::service
{

namespace
{
// Strips spaces, tabs and carriage returns at both ends, so a file saved with CRLF endings reads
// like one with LF. A line holding only these becomes empty and is skipped as blank.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A missing variable and an empty one both come back empty here, so the callers that must tell
// them apart, such as the upstream override, look the entry up themselves.
std::string envValue(const Environment& env, const char* name)
{
    const auto found = env.find(name);
    return found == env.end() ? std::string {} : found->second;
}

// Accepts only plain decimal digits, at most nine of them, so a sign, a space or a fraction fails
// and std::stol never sees a value beyond the int range. The value must then fall within [low,
// high], and out is written only on success, so a failed setting keeps its previous value.
bool parseInt(const std::string& text, long low, long high, int& out)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::stol(text);
    if (value < low || value > high)
        return false;
    out = static_cast<int>(value);
    return true;
}

// A number from 1 to 1000, with a fraction or not.
bool parseScale(const std::string& text, double& out)
{
    // Only digits and dots pass, so signs and exponents fail. strtod must then consume the whole
    // text, so "1.2.3" is refused because strtod stops at the second dot, while "2.5" passes as
    // 2.5.
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !(value >= 1 && value <= 1000))
        return false;
    out = value;
    return true;
}

bool isLoopbackListen(const std::string& address)
{
    in_addr v4 {};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return address == "::1";
}

// The listen address must be a literal of either family, so a host name such as localhost fails
// both inet_pton calls.
bool isIpAddress(const std::string& address)
{
    in_addr v4 {};
    in6_addr v6 {};
    return ::inet_pton(AF_INET, address.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

// Applies one setting; returns an error text or empty.
std::string apply(Config& config, const std::string& name, const std::string& value)
{
    // Names are matched exactly. Numeric settings go through parseInt with their own ranges, while
    // text settings are taken as given, an empty value included, so a line "upstream =" empties
    // the upstream and selects offline answers.
    if (name == "listen")
        config.listen = value;
    else if (name == "port")
    {
        if (!parseInt(value, 0, 65535, config.port))
            return "port must be a number from 0 to 65535";
    }
    else if (name == "upstream")
        config.upstream = value;
    else if (name == "upstream_key")
        config.upstreamKey = value;
    else if (name == "model")
        config.model = value;
    else if (name == "upstream_timeout")
    {
        if (!parseInt(value, 1, 600, config.upstreamTimeoutSeconds))
            return "upstream_timeout must be a number of seconds from 1 to 600";
    }
    else if (name == "stop_time")
    {
        if (!parseInt(value, 1, 600, config.stopSeconds))
            return "stop_time must be a number of seconds from 1 to 600";
    }
    else if (name == "log_file")
        config.logFile = value;
    else if (name == "log_max_bytes")
    {
        // The value is parsed into an int first because parseInt writes an int. The upper bound 1
        // << 30 fits in one, and the result is widened to the 64-bit field.
        int bytes = 0;
        if (!parseInt(value, 65536, 1L << 30, bytes))
            return "log_max_bytes must be a number from 65536 to 1073741824";
        config.logMaxBytes = static_cast<std::uint64_t>(bytes);
    }
    else if (name == "max_body_bytes")
    {
        int bytes = 0;
        // 256 << 20 is 268435456, the bound the message names. A value outside the range leaves
        // maxBodyBytes as it was.
        if (!parseInt(value, 1024, 256L << 20, bytes))
            return "max_body_bytes must be a number from 1024 to 268435456";
        config.maxBodyBytes = static_cast<std::size_t>(bytes);
    }
    else if (name == "tolerances_file")
        config.tolerancesFile = value;
    else if (name == "tolerances_version")
        config.tolerancesVersion = value;
    else if (name == "public_address")
        config.publicAddress = value;
    else if (name == "update_version")
        config.announce.updateVersion = value;
    else if (name == "update_url")
        config.announce.updateUrl = value;
    else if (name == "update_notes")
        config.announce.updateNotes = value;
    else if (name == "update_mac")
        config.announce.updateMac = value;
    else if (name == "update_sha256")
        config.announce.updateSha256 = value;
    else if (name == "update_file")
        config.updateFile = value;
    else if (name == "notice_message")
        config.announce.noticeMessage = value;
    else if (name == "notice_url")
        config.announce.noticeUrl = value;
    else
        return "unknown setting \"" + name + "\"";
    return {};
}

// Returns an error text, or empty on success. A missing file is an error only when mustExist is
// set; otherwise the defaults stand and configFile stays empty.
std::string readSettingsFile(const std::string& path, bool mustExist, Config& config)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return mustExist ? "cannot read the settings file " + path + ": " + std::strerror(errno) : std::string {};
    // Anything other than a regular file, such as a directory, is refused even when the file was
    // not required, because stat did find something at that path.
    if (!S_ISREG(st.st_mode))
        return "the settings file " + path + " is not a regular file";
    std::ifstream in(path);
    if (!in)
        return "cannot read the settings file " + path;

    // Recorded before parsing, so it names the file even when a later line turns out to be bad.
    config.configFile = path;
    std::string line;
    int number = 0;
    bool holdsKey = false;
    // Lines are applied in order, so a name given twice keeps its last value. The first bad line
    // stops the read, and the error carries the path and line number, e.g. "service.conf:7: port
    // must be a number from 0 to 65535".
    while (std::getline(in, line))
    {
        ++number;
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            return path + ":" + std::to_string(number) + ": expected \"name = value\"";
        const std::string name = trimmed(text.substr(0, equals));
        const std::string value = trimmed(text.substr(equals + 1));
        // Only a non-empty key triggers the privacy check, so the template's empty "upstream_key
        // =" line does not.
        if (name == "upstream_key" && !value.empty())
            holdsKey = true;
        const std::string problem = apply(config, name, value);
        if (!problem.empty())
            return path + ":" + std::to_string(number) + ": " + problem;
    }
    // 077 masks the group and other permission bits, so a file of mode 0640 holding a key is
    // refused while 0600 passes. This check runs after the parse, so a bad line is reported first.
    if (holdsKey && (st.st_mode & 077) != 0)
        return "the settings file " + path + " holds a key but other users may read it; make it private with: chmod 600 " + path;
    return {};
}
} // namespace

// XDG_CONFIG_HOME counts only when it is an absolute path. A relative value is treated as unset,
// and the path falls back to HOME/.config.
std::string defaultConfigPath(const Environment& env)
{
    const std::string xdg = envValue(env, "XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return xdg + "/NEMRO/service.conf";
    return envValue(env, "HOME") + "/.config/NEMRO/service.conf";
}

namespace
{
// Uses the same absolute-path rule as defaultConfigPath, with XDG_STATE_HOME and
// HOME/.local/state. The records file and the log share this folder.
std::string stateFolder(const Environment& env)
{
    const std::string xdg = envValue(env, "XDG_STATE_HOME");
    const std::string state = !xdg.empty() && xdg[0] == '/' ? xdg : envValue(env, "HOME") + "/.local/state";
    return state + "/NEMRO";
}
} // namespace

std::string defaultRecordsPath(const Environment& env)
{
    return stateFolder(env) + "/service-records.jsonl";
}

std::string defaultLogPath(const Environment& env)
{
    return stateFolder(env) + "/service.log";
}

// Returns at the first error. Even on success, the result may carry warnings for the caller to
// print.
ConfigResult loadConfig(const std::vector<std::string>& args, const Environment& env)
{
    ConfigResult result;
    Config& config = result.config;
    // Set before the file is read, so log_file in the file, in the environment or from --log-file
    // can replace it. No setting names the records file, so it always keeps this path.
    config.recordsFile = defaultRecordsPath(env);
    config.logFile = defaultLogPath(env);

    // The command line first, only to find the settings file and the switches.
    std::string configPath = envValue(env, "NEMRO_SERVICE_CONFIG");
    // A settings file named by NEMRO_SERVICE_CONFIG or --config must exist, while the default one
    // may be absent.
    bool configNamed = !configPath.empty();
    std::vector<std::pair<std::string, std::string>> flags;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h")
        {
            // Help returns at once and ignores the arguments after it, but a bad option placed
            // earlier has already returned its error.
            result.showHelp = true;
            return result;
        }
        if (arg == "--check")
        {
            result.checkOnly = true;
            continue;
        }
        if (arg == "--write-settings")
        {
            result.writeSettings = true;
            continue;
        }
        if (arg == "--record")
        {
            // --record and --time-scale write the Config directly. The settings file has no such
            // names, so no later layer overrides them.
            config.record = true;
            continue;
        }
        if (arg == "--time-scale")
        {
            if (i + 1 >= args.size() || !parseScale(args[i + 1], config.timeScale))
            {
                result.error = "--time-scale needs a number from 1 to 1000";
                return result;
            }
            ++i;
            continue;
        }
        // Maps each option that takes a value to its settings name. --config maps to an empty
        // name, which marks it as naming the file instead. Because the map is static, it is built
        // only once.
        static const std::map<std::string, std::string> valued = {
            { "--config", "" }, { "--listen", "listen" }, { "--port", "port" },
            { "--upstream", "upstream" }, { "--upstream-timeout", "upstream_timeout" }, { "--stop-time", "stop_time" },
            { "--log-file", "log_file" }, { "--log-max-bytes", "log_max_bytes" },
            { "--model", "model" }, { "--max-body-bytes", "max_body_bytes" },
            { "--tolerances-file", "tolerances_file" }, { "--tolerances-version", "tolerances_version" },
            { "--public-address", "public_address" },
            { "--update-file", "update_file" }
        };
        // These options are refused by name with their own reason instead of the generic
        // unknown-option error, and the value that follows is never kept.
        if (arg == "--key" || arg == "--upstream-key")
        {
            result.error = "the key is not taken from the command line (other users could read it there); "
                           "put it in the settings file as upstream_key, or in NEMRO_SERVICE_KEY";
            return result;
        }
        const auto found = valued.find(arg);
        if (found == valued.end())
        {
            result.error = "unknown option " + arg + " (see --help)";
            return result;
        }
        if (i + 1 >= args.size())
        {
            result.error = arg + " needs a value";
            return result;
        }
        // The value is always the next argument, whatever it looks like. So "--port --check" sets
        // the port's text to "--check", which later fails parseInt with the port's range message.
        const std::string& value = args[++i];
        if (found->second.empty())
        {
            configPath = value;
            configNamed = true;
        }
        else
        {
            // Options are only collected here and are applied after the file and the environment,
            // so they override both. When an option is given twice, the later one wins.
            flags.emplace_back(found->second, value);
        }
    }

    if (configPath.empty())
        configPath = defaultConfigPath(env);
    result.settingsPath = configPath;
    // A file named that is not there is an error, but for --write-settings, which makes it.
    result.error = readSettingsFile(configPath, configNamed && !result.writeSettings, config);
    // Settings the file applied before a bad line stay in config, but the non-empty error ends the
    // load here.
    if (!result.error.empty())
        return result;

    // Environment, then flags.
    if (const auto upstream = env.find("NEMRO_SERVICE_UPSTREAM"); upstream != env.end())
        config.upstream = trimmed(upstream->second);
    // The key is taken untrimmed and only when it is non-empty, so an empty NEMRO_SERVICE_KEY
    // keeps the file's key. NEMRO_SERVICE_UPSTREAM, by contrast, applies even when empty and then
    // selects offline answers.
    if (const auto key = env.find("NEMRO_SERVICE_KEY"); key != env.end() && !key->second.empty())
        config.upstreamKey = key->second;
    // An empty NEMRO_SERVICE_PORT is ignored; any other value must pass the same 0 to 65535 range
    // as the port setting.
    if (const auto port = env.find("NEMRO_SERVICE_PORT"); port != env.end() && !port->second.empty())
        if (!parseInt(port->second, 0, 65535, config.port))
        {
            result.error = "NEMRO_SERVICE_PORT must be a number from 0 to 65535";
            return result;
        }
    for (const auto& [name, value] : flags)
    {
        // Errors from options carry no file-and-line prefix, unlike errors from the settings file.
        const std::string problem = apply(config, name, value);
        if (!problem.empty())
        {
            result.error = problem;
            return result;
        }
    }

    // Checks.
    if (!isIpAddress(config.listen))
        result.error = "listen is \"" + config.listen + "\", not an IP address such as 127.0.0.1";
    else if (!isLoopbackListen(config.listen))
        result.warnings.push_back("listening on " + config.listen
                                  + ": other computers can reach this service and use its upstream key");
    // The upstream is checked only when no error came before and it is not empty, since an empty
    // upstream means offline mode.
    if (result.error.empty() && !config.upstream.empty())
    {
        const auto check = nemro::chat::checkServiceAddress(config.upstream);
        if (!check.ok)
            result.error = "the upstream address is not usable: " + check.problem;
    }
    // A public address, when one is set, must pass the same address check as the upstream.
    if (result.error.empty() && !config.publicAddress.empty() && !nemro::chat::checkServiceAddress(config.publicAddress).ok)
        result.error = "public_address is not usable: " + nemro::chat::checkServiceAddress(config.publicAddress).problem;
    // Tolerance data served under /files/ is announced together with its version, so a file
    // without a version is refused.
    if (result.error.empty() && !config.tolerancesFile.empty() && config.tolerancesVersion.empty())
        result.error = "tolerances_file needs a tolerances_version";
    // Any byte below 32 counts as a control character, as does DEL (127). A tab or trailing
    // carriage return left in an environment key, which is not trimmed, fails here.
    for (const char c : config.upstreamKey)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
        {
            result.error = "the upstream key contains a control character";
            break;
        }
    // This is only a warning: values up to 600 are valid, but at 90 s or more the plug-in stops
    // waiting before the service can report the upstream's failure.
    if (config.upstreamTimeoutSeconds >= 90)
        result.warnings.push_back("upstream_timeout of 90 s or more: the plug-in gives up after 90 s and will not hear why");
    return result;
}

std::string helpText(const Environment& env)
{
    const HttpLimits limits;
    // Converts a duration to whole seconds by truncation. The figures come from default-built
    // HttpLimits and Config, so the text follows any change to those defaults.
    const auto seconds = [](auto time) { return std::chrono::duration_cast<std::chrono::seconds>(time).count(); };
    std::ostringstream out;
    out << "nemro-service: the local NEMRO advice service.\n"
           "\n"
           "It listens on 127.0.0.1 and answers the NEMRO plug-in: POST /ai (advice requests in\n"
           "the chat-completions shape), POST /rate (ratings, consent records, bug reports),\n"
           "GET /status (update, notice and tolerance-data information) and GET /files/ (tolerance\n"
           "data). Advice requests are forwarded to an OpenAI-compatible chat-completions endpoint,\n"
           "the upstream, with the key the plug-in sends (a user's own key saved in NEMRO) or,\n"
           "without one, the key set here. With no upstream, or no key for a remote upstream, it\n"
           "answers offline: a plain list of the measurements outside their genre ranges.\n"
           "\n"
           "Settings file: " << defaultConfigPath(env) << "\n"
           "  (\"name = value\" lines, # for comments; it must be private (chmod 600) when it holds a key)\n"
           "  upstream = https://api.openai.com/v1/chat/completions   the upstream endpoint (default);\n"
           "             any OpenAI-compatible endpoint, e.g. http://127.0.0.1:11434/v1/chat/completions\n"
           "             for a local model server; empty for offline answers. An address outside this\n"
           "             computer must use https.\n"
           "  upstream_key = sk-...      the key for the upstream when the plug-in sends none\n"
           "  model = NAME               the model to ask (default: the one the plug-in names)\n"
           "  port = " << Config {}.port << "               listen = " << Config {}.listen
        << "               upstream_timeout = " << Config {}.upstreamTimeoutSeconds << "\n"
           "  max_body_bytes = " << Config {}.maxBodyBytes << "   tolerances_file = PATH           tolerances_version = TEXT\n"
           "  public_address = URL       update_version, update_url, update_notes, update_mac,\n"
           "                             update_sha256, notice_message, notice_url (the status reply)\n"
           "  update_file = PATH         an installer served under /files/ and announced as update.mac\n"
           "                             with its SHA-256\n"
           "  stop_time = " << Config {}.stopSeconds << "              at a stop, how many seconds the replies being computed\n"
           "                             still get; every other caller is answered 503\n"
           "  log_file = PATH            the log (default below; empty: none)\n"
           "  log_max_bytes = " << Config {}.logMaxBytes << "    past this size the log becomes PATH.1 (the older one goes)\n"
           "\n"
           "Records (ratings, consent records, bug reports), one a line: " << defaultRecordsPath(env) << "\n"
           "  (private to you; past " << (Config {}.recordsMaxBytes >> 20) << " MiB the oldest are dropped first)\n"
           "Log, one line a request: " << defaultLogPath(env) << "\n"
           "  (private to you; past " << (Config {}.logMaxBytes >> 20) << " MiB it becomes service.log.1, replacing the older one)\n"
           "A records file, log or their folder that another user owns or may write is not written.\n"
           "\n"
           "Environment (overrides the file): NEMRO_SERVICE_UPSTREAM, NEMRO_SERVICE_KEY,\n"
           "  NEMRO_SERVICE_PORT, NEMRO_SERVICE_CONFIG (another settings file).\n"
           "\n"
           "Options (override both): --config FILE, --listen ADDRESS, --port N, --upstream URL,\n"
           "  --upstream-timeout SECONDS, --model NAME, --max-body-bytes N, --tolerances-file PATH,\n"
           "  --tolerances-version TEXT, --public-address URL, --update-file PATH, --stop-time SECONDS,\n"
           "  --log-file PATH, --log-max-bytes N, --record (keep the last requests for\n"
           "  GET /received, for tests), --time-scale N (a head's " << seconds(limits.headTime) << " s, a body's "
        << seconds(limits.bodyTime) << " s,\n"
           "  a reply's " << seconds(limits.writeTime) << " s, a request's " << seconds(limits.book.queueTime)
        << " s turn and a closing connection's " << seconds(limits.lingerTime) << " s linger N times as long,\n"
           "  for tests on a busy machine),\n"
           "  --check (check the settings and exit),\n"
           "  --write-settings (write a commented settings file, private to you, if there is none:\n"
           "  the one --config or NEMRO_SERVICE_CONFIG names, else the one above), --help.\n"
           "  The key is never taken from the command line.\n"
           "\n"
           "The plug-in finds the service through its preference \"advice_service_url\" in\n"
           "~/.config/NEMRO/NEMRO.settings (default " << nemro::chat::kDefaultServiceAddress << ").\n";
    return out.str();
}

// The key line is left empty, so a freshly written file holds no key and passes readSettingsFile's
// privacy check whatever its mode. The upstream and the port come from the caller.
std::string settingsTemplate(const std::string& upstream, int port)
{
    return "# Settings of the local NEMRO advice service (nemro-service --help lists them all).\n"
           "# Keep this file private (chmod 600): it may hold a key.\n"
           "\n"
           "# The OpenAI-compatible chat-completions endpoint that writes the advice. Empty: the\n"
           "# service answers offline with the measurements outside their genre ranges.\n"
           "upstream = " + upstream + "\n"
           "\n"
           "# The key for the upstream, used when the plug-in sends no key of its own.\n"
           "upstream_key =\n"
           "\n"
           "# The port on 127.0.0.1; the plug-in's \"advice_service_url\" preference must match.\n"
           "port = " + std::to_string(port) + "\n";
}

} // namespace nemro::service

// nemro-service: the local advice service (see --help and service/CONTRACT.md).

#include "service/AdviceService.h"
#include "service/Forwarding.h"
#include "service/LogFile.h"
#include "service/PrivateFile.h"
#include "service/ServiceConfig.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

namespace
{
using nemro::service::Environment;

Environment readEnvironment()
{
    Environment env;
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "NEMRO_SERVICE_UPSTREAM", "NEMRO_SERVICE_KEY",
                              "NEMRO_SERVICE_PORT", "NEMRO_SERVICE_CONFIG" })
        if (const char* value = std::getenv(name))
            env[name] = value;
    return env;
}

// Every line the program prints, as the log shows it (shownText): a line may quote a setting's
// name or value, a path or the words of a failure, none of which may reach a terminal as
// characters it acts on.
std::mutex outputMutex;

void say(std::ostream& to, const std::string& line)
{
    const std::lock_guard<std::mutex> lock(outputMutex);
    to << nemro::service::shownText(line, nemro::service::LogFile::kMaxLineBytes) << std::endl;
}

// Writes the commented settings file unless one is there (a file, or a link to one, is kept as
// it is), by the rules of the service's own files: the user's alone (0600), in a folder no one
// else may write (made 0700 where missing), reached through folders and links of the user's or
// root's only, never through a link itself.
int writeSettings(const nemro::service::Config& config, const std::string& path)
{
    const auto [folderPath, name] = nemro::service::splitPath(path);
    std::string why;
    const nemro::service::Descriptor folder = nemro::service::openPrivateFolder(folderPath, why);
    struct stat st {};
    if (folder.ok() && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    {
        // Kept when it is what the service reads: a file, or a link to one (the settings are
        // read through links). A link to nothing is neither kept nor written through.
        struct stat target {};
        const bool reached = ::fstatat(folder.get(), name.c_str(), &target, 0) == 0;
        const int error = reached ? 0 : errno;
        if (reached && S_ISREG(target.st_mode))
        {
            say(std::cout, "settings kept: " + path);
            return 0;
        }
        if (reached || S_ISLNK(st.st_mode))
        {
            say(std::cerr, "nemro-service: the settings file is not written: "
                               + (reached ? path + " is not a regular file"
                                          : path + " is a link that leads to no file (" + std::strerror(error) + ")"));
            return 1;
        }
        // Gone since the look: made as if it had not been there.
    }
    const nemro::service::Descriptor file =
        folder.ok() ? nemro::service::openPrivateFile(folder.get(), name, O_WRONLY | O_CREAT | O_EXCL, path, why)
                    : nemro::service::Descriptor();
    if (!file.ok())
    {
        say(std::cerr, "nemro-service: the settings file is not written: " + why);
        return 1;
    }
    const std::string text = nemro::service::settingsTemplate(config.upstream, config.port == 0 ? nemro::service::Config {}.port : config.port);
    if (!nemro::service::writeAll(file.get(), text))
    {
        const int error = errno;
        ::unlinkat(folder.get(), name.c_str(), 0);   // no part of it left to be kept next time
        say(std::cerr, "nemro-service: the settings file is not written: " + path + " (" + std::strerror(error) + ")");
        return 1;
    }
    say(std::cout, "settings written: " + path);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Environment env = readEnvironment();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto loaded = nemro::service::loadConfig(args, env);
    if (loaded.showHelp)
    {
        std::istringstream help(nemro::service::helpText(env));
        for (std::string line; std::getline(help, line);)
            say(std::cout, line);
        return 0;
    }
    if (!loaded.error.empty())
    {
        say(std::cerr, "nemro-service: " + loaded.error);
        return 2;
    }
    for (const auto& warning : loaded.warnings)
        say(std::cerr, "nemro-service: warning: " + warning);
    const auto& config = loaded.config;
    if (loaded.writeSettings)
        return writeSettings(config, loaded.settingsPath);
    // Never its user part or query, where a key may be written.
    const std::string upstream =
        config.upstream.empty() ? "none (offline answers)" : nemro::service::shownAddress(config.upstream);
    if (loaded.checkOnly)
    {
        say(std::cout, "settings file: " + (config.configFile.empty() ? "none" : config.configFile));
        say(std::cout, "listen: " + config.listen + ":" + std::to_string(config.port));
        say(std::cout, "upstream: " + upstream);
        say(std::cout, std::string("upstream key: ") + (config.upstreamKey.empty() ? "not set" : "set"));
        return 0;
    }

    // One malloc arena for every thread: what one request frees the next one takes, whichever
    // thread it runs on, so the service's size follows what its requests hold at once, and
    // giving memory back reaches all of it (glibc cuts back the top of its main arena only).
    // Blocks up to a body's size stay in that arena and its top is not cut back after each
    // request (the next one would touch it all again): memory goes back once the service is
    // quiet (service/MemoryGiveBack.h).
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);

    // Signals are taken by this thread only, with sigwait; the server's threads inherit the mask.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes a write fail (the log tries again later, a record is refused)
    // rather than end the service.
    std::signal(SIGXFSZ, SIG_IGN);
    // A shell that started us in the background may have left SIGINT ignored.
    for (const int stop : { SIGINT, SIGTERM, SIGHUP })
        std::signal(stop, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The request lines go to the log file alone, which the service keeps within its size; the
    // output gets only the start, the stop and what goes wrong.
    nemro::service::LogFile logFile(config.logFile, config.logMaxBytes);
    auto logLine = [&](const std::string& line) {
        std::string why;
        if (config.logFile.empty() || logFile.write(line, why) || why.empty())
            return;
        say(std::cerr, "nemro-service: warning: the log is not written until it can be again: " + why);
    };
    // The start and the stop: in the log and on the output.
    auto announce = [&](const std::string& line) {
        logLine(line);
        say(std::cout, line);
    };
    if (std::string why; !config.logFile.empty() && !logFile.open(why))
        say(std::cerr, "nemro-service: warning: the log is not written: " + why);

    nemro::service::AdviceService service(config);
    service.log = logLine;
    std::string error;
    if (!service.start(error))
    {
        say(std::cerr, "nemro-service: " + error);
        return 3;
    }
    announce("nemro-service " + std::to_string(::getpid()) + " listening on http://"
             + (config.listen.find(':') != std::string::npos ? "[" + config.listen + "]" : config.listen) + ":"
             + std::to_string(service.port()) + " (upstream: " + upstream + ")");
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop();
    announce("nemro-service stopped (signal " + std::to_string(signal) + ")");
    // Every caller has its answer. A worker still waiting on the upstream would hold the exit
    // until the upstream's timeout; its exchange ends with the process instead.
    std::fflush(nullptr);
    std::_Exit(0);
}

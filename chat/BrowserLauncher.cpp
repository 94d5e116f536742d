/*
 * Starts a desktop opener as a detached child process with posix_spawnp, passing the address or
 * folder as a separate argv entry. Every launch records the child's pid in a shared list under a
 * mutex, and first reaps any children that have ended, so finished openers do not linger as
 * zombies. openInBrowser checks the address first; revealInFileBrowser accepts only absolute
 * paths.
 */
#include "chat/BrowserLauncher.h"

#include "chat/text/UpdateOffer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

extern char** environ;

namespace nemro::chat
{

namespace
{
std::mutex launchedMutex;
std::vector<pid_t> launched;   // openers not reaped yet

void reapFinished()
{
    launched.erase(std::remove_if(launched.begin(), launched.end(),
                                  [](pid_t pid) {
                                      int status = 0;
                                      const pid_t r = ::waitpid(pid, &status, WNOHANG);
                                      // waitpid with WNOHANG returns 0 while the child still runs,
                                      // so it stays listed; a negative result drops it as well, so
                                      // the list cannot keep a pid forever.
                                      return r == pid || r < 0;   // ended, or not ours to wait for
                                  }),
                   launched.end());
}

// Starts `program` (looked up in PATH) with `argument` as its only argument.
bool spawn(const char* program, const char* option, const std::string& argument)
{
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&files) != 0)
        return false;
    if (::posix_spawnattr_init(&attributes) != 0)
    {
        ::posix_spawn_file_actions_destroy(&files);
        return false;
    }
    for (int fd = 0; fd <= 2; ++fd)
        ::posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The host may block or catch signals; the opener starts with the defaults.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    // A session of its own: a signal to the host's terminal or process group misses it.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    // argv holds pointers into these local strings, which stay alive through the posix_spawnp
    // call; the order is the program name, then the option when given, then the argument.
    std::vector<char*> argv;
    std::string name = program;
    std::string optionText = option != nullptr ? option : "";
    std::string value = argument;
    argv.push_back(name.data());
    if (option != nullptr)
        argv.push_back(optionText.data());
    argv.push_back(value.data());
    argv.push_back(nullptr);

    // The lock covers both the reap and the spawn, so only one thread at a time changes the pid
    // list.
    const std::lock_guard<std::mutex> lock(launchedMutex);
    reapFinished();
    pid_t pid = 0;
    const int result = ::posix_spawnp(&pid, program, &files, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&files);
    ::posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return false;
    launched.push_back(pid);
    return true;
}
} // namespace

bool openInBrowser(const std::string& address)
{
    if (!isOpenableWebAddress(address))
        return false;
#if defined(__APPLE__)
    return spawn("/usr/bin/open", nullptr, address);
#else
    return spawn("xdg-open", nullptr, address);
#endif
}

bool revealInFileBrowser(const std::string& file)
{
    if (file.empty() || file.front() != '/')
        return false;
#if defined(__APPLE__)
    return spawn("/usr/bin/open", "-R", file);
#else
    // For "/a/b.txt" the folder is "/a"; for "/b.txt" the slash is at 0, so the root "/" is opened
    // instead of an empty path.
    const auto slash = file.find_last_of('/');
    return spawn("xdg-open", nullptr, slash == 0 ? std::string("/") : file.substr(0, slash));
#endif
}

} // namespace nemro::chat

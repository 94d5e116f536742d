#pragma once

// A NEMRO Reader in a process of its own: a copy of the Reader test executable
// (test_reader_plugin, built beside every test executable that uses this) that runs one
// Reader processor on the given segment, playing a -6 dBFS 220/330 Hz signal with a playing
// play head. Commands go to it on descriptor 3 ("tick": one 500 ms timer duty and five more
// blocks; "quit"), reports ("<slot> <name>") come back on descriptor 4. The child inherits
// this process's environment (HOME, NEMRO_V2_CHAIN_TRACE, ...).

#include "tests/Sanitizers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace nemro::test
{

constexpr int kCommandFd = 3;
constexpr int kReportFd = 4;

inline std::string readerExecutable()
{
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string self = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1) + "test_reader_plugin";
}

class ReaderProcess
{
public:
    explicit ReaderProcess(const std::string& segmentName)
    {
        int commandPipe[2];
        int reportPipe[2];
        if (::pipe(commandPipe) != 0)
            return;
        if (::pipe(reportPipe) != 0)
        {
            ::close(commandPipe[0]);
            ::close(commandPipe[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, commandPipe[0], kCommandFd);
        posix_spawn_file_actions_adddup2(&actions, reportPipe[1], kReportFd);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("NEMRO_READER_TEST_CHILD_SEGMENT=", 0) != 0)
                environment.emplace_back(*e);
        environment.push_back("NEMRO_READER_TEST_CHILD_SEGMENT=" + segmentName);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::string exe = readerExecutable();
        std::string filter = "--gtest_filter=ReaderProcessChild.Run";
        char* argv[] = { exe.data(), filter.data(), nullptr };
        const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(commandPipe[0]);
        ::close(reportPipe[1]);
        commands = commandPipe[1];
        reports = reportPipe[0];
        if (rc != 0)
            pid = -1;
    }

    ~ReaderProcess()
    {
        if (pid > 0)
        {
            send("quit");
            int status = 0;
            // It leaves its slot as it quits: tests read the slot right after.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimitMs(2000));
            while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
                ::usleep(10000);
            if (::waitpid(pid, &status, WNOHANG) == 0)
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
        if (commands >= 0)
            ::close(commands);
        if (reports >= 0)
            ::close(reports);
    }

    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    bool started() const { return pid > 0; }

    bool send(const char* command) const
    {
        const std::string line = std::string(command) + "\n";
        return ::write(commands, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    /** Waits for the next report; returns the slot (-2 on failure). */
    int receive(std::string* name = nullptr)
    {
        std::string line;
        for (;;)
        {
            pollfd p { reports, POLLIN, 0 };
            if (::poll(&p, 1, waitLimitMs(20000)) <= 0)
                return -2;
            char c = 0;
            if (::read(reports, &c, 1) != 1)
                return -2;
            if (c == '\n')
                break;
            line += c;
        }
        const auto space = line.find(' ');
        if (space == std::string::npos)
            return -2;
        if (name != nullptr)
            *name = line.substr(space + 1);
        reported = std::atoi(line.substr(0, space).c_str());
        return reported;
    }

    int tick() { return send("tick") ? receive() : -2; }

    /** The slot of the last report (-2 before the first). */
    int lastSlot() const { return reported; }

private:
    pid_t pid = -1;
    int commands = -1;
    int reports = -1;
    int reported = -2;
};

/** One timer duty for each Reader, which renews its lease. A Reader here stamps its heartbeat
    when it claims its slot and again only when told to tick, and the main plug-in counts it live
    for 3 s after the stamp: starting the next Reader process or building a pane can take longer
    than that on a busy or sanitized machine. Call it right before whatever needs the Readers
    live. A renewed lease keeps its slot: false when a Reader did not answer, or answered from
    another slot than the one it reported before. */
template <typename Readers>
bool renewLeases(const Readers& readers)
{
    for (const auto& reader : readers)
    {
        const int held = reader->lastSlot();
        if (held < 0 || reader->tick() != held)
            return false;
    }
    return true;
}

} // namespace nemro::test

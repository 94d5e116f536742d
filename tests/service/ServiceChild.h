#pragma once

// The nemro-service program run by a test: a child process with an environment of its own and
// its output collected through a pipe, a scratch HOME for it, and a copy of the service on a
// free loopback port whose resident memory the tests read as the system reports it.

#include "tests/Sanitizers.h"
#include "tests/service/ServiceTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nemro::service::test
{

inline const std::string kProgram = NEMRO_SERVICE_PROGRAM;

// A fresh HOME for one test, removed afterwards.
struct ScratchHome
{
    ScratchHome()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/nemro-service-home-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchHome() { std::filesystem::remove_all(path); }
    std::string path;
};

// A child process with its own environment and its output collected through a pipe.
class Child
{
public:
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    {
        int out[2];
        ::pipe2(out, O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            // The test's own XDG folders would lead the child out of its scratch HOME.
            if (env.count(name) == 0 && name.rfind("NEMRO_SERVICE_", 0) != 0 && name.rfind("XDG_", 0) != 0)
                envText.push_back(entry);
        }
        for (const auto& [name, value] : env)
            envText.push_back(name + "=" + value);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        fd = out[0];
    }

    ~Child()
    {
        if (pid > 0 && status < 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(fd);
    }

    // Reads output until `pattern` appears or the pipe closes; false after `seconds` (a wait
    // limit on a quiet machine, scaled: tests/Sanitizers.h).
    bool readUntil(const std::string& pattern, double seconds)
    {
        const auto end = std::chrono::steady_clock::now()
                         + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds * nemro::test::waitScale()));
        while (output.find(pattern) == std::string::npos)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return output.find(pattern) != std::string::npos;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads everything until the child closes its output, then its exit code (-1: not within
    // `seconds`, scaled as readUntil's).
    int finish(double seconds)
    {
        if (!readUntil("\x01never\x01", seconds) && !closed())
            return -1;
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status;
    }

    bool closed()
    {
        pollfd p { fd, POLLIN, 0 };
        char c;
        return ::poll(&p, 1, 0) == 1 && ::read(fd, &c, 1) == 0;
    }

    pid_t pid = -1;
    int status = -1;
    int fd = -1;
    std::string output;
};

/** nemro-service on a free loopback port with a scratch HOME (its records in its state
    folder), answering offline unless `args` name an upstream, its limits in time as long as
    the test's waits unless `args` give --time-scale; stopped when it goes. What it writes is read
    and dropped as it comes, so that a full pipe never holds it up. */
class RunningProgram
{
public:
    explicit RunningProgram(const std::vector<std::string>& args = {})
        : child(withProgram(args), { { "HOME", home.path }, { "NEMRO_SERVICE_UPSTREAM", "" } })
    {
        started = child.readUntil("listening on", 10);
        std::smatch match;
        if (started && std::regex_search(child.output, match, std::regex("http://127\\.0\\.0\\.1:(\\d+)")))
            port = std::stoi(match[1]);
        started = port > 0;
        drainer = std::thread([fd = child.fd] {
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0)
            {
            }
        });
    }

    ~RunningProgram()
    {
        if (child.pid > 0)
        {
            ::kill(child.pid, SIGTERM);
            int raw = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nemro::test::waitLimitMs(10000));
            while (::waitpid(child.pid, &raw, WNOHANG) == 0)
            {
                if (std::chrono::steady_clock::now() >= end)
                {
                    ::kill(child.pid, SIGKILL);
                    ::waitpid(child.pid, &raw, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            child.status = 0;   // reaped here
        }
        drainer.join();   // its output ends with it
    }

    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    /** Its resident memory, as the system reports it (/proc/PID/status). */
    long residentKiB() const { return nemro::service::test::residentKiB(std::to_string(child.pid)); }

    ScratchHome home;   // made before the child, removed after it
    Child child;
    bool started = false;
    int port = 0;

private:
    static std::vector<std::string> withProgram(const std::vector<std::string>& args)
    {
        std::vector<std::string> all { kProgram, "--port", "0" };
        if (std::find(args.begin(), args.end(), "--time-scale") == args.end())
            all.insert(all.end(), { "--time-scale", std::to_string(nemro::test::waitScale()) });
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    std::thread drainer;
};

/** The highest resident memory a program reached while this lives, sampled every few
    milliseconds. */
class ResidentPeak
{
public:
    explicit ResidentPeak(const RunningProgram& program)
        : peak(program.residentKiB()), sampler([this, &program] {
              while (!done)
              {
                  peak = std::max(peak.load(), program.residentKiB());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }

    ~ResidentPeak() { stop(); }

    /** The peak so far, in KiB; sampling ends. */
    long stop()
    {
        done = true;
        if (sampler.joinable())
            sampler.join();
        return peak;
    }

private:
    std::atomic<bool> done { false };
    std::atomic<long> peak;
    std::thread sampler;
};

} // namespace nemro::service::test

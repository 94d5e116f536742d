// The built Standalone programs as a user runs them: real processes on a private segment, with
// a display of their own (Xvfb) and a HOME of their own. SIGTERM and SIGINT quit through the
// message loop exactly as closing the window does: the plug-in's state is saved, the program
// exits normally, and a Reader's slot is free the moment the process is gone. SIGKILL, which
// no program can catch, is the control: it leaves the slot owned until its lease goes stale.

#include "SegmentBytes.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using namespace std::chrono_literals;

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}

/** Starts a program with stdout and stderr thrown away; extra fds are dup2'ed as given. */
pid_t spawn (std::vector<std::string> arguments, std::vector<std::string> environment,
             const std::vector<std::pair<int, int>>& dupTo = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    for (const auto& [from, to] : dupTo)
        posix_spawn_file_actions_adddup2 (&actions, from, to);
    auto argv = pointersTo (arguments);
    auto envp = pointersTo (environment);
    pid_t pid = -1;
    if (::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

std::vector<std::string> environmentWith (const std::vector<std::string>& overrides)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = false;
        for (const auto& o : overrides)
            replaced = replaced || entry.compare (0, o.find ('=') + 1, o, 0, o.find ('=') + 1) == 0;
        if (! replaced)
            environment.push_back (entry);
    }
    environment.insert (environment.end(), overrides.begin(), overrides.end());
    return environment;
}

/** Waits for the child to end; false when it is still running after the limit. */
bool waitForExit (pid_t pid, int& status, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (20ms);
    }
}

/** An X server of the test's own on the first free display, with the atoms JUCE's windows
    need on a bare server. */
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        int numberPipe[2];
        if (::pipe (numberPipe) != 0)
            return;
        pid = spawn ({ "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24" },
                     environmentWith ({}), { { numberPipe[1], 3 } });
        ::close (numberPipe[1]);
        std::string number;
        pollfd p { numberPipe[0], POLLIN, 0 };
        char c = 0;
        while (pid > 0 && ::poll (&p, 1, 20000) > 0 && ::read (numberPipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (numberPipe[0]);
        if (number.empty())
            return;
        name = ":" + number;
        for (const char* atom : { "WM_PROTOCOLS", "WM_STATE" })
        {
            const std::string property = std::string ("_NEMRO_") + atom;
            int status = -1;
            const pid_t xprop = spawn ({ "xprop", "-root", "-f", property, "32a", "-set", property, atom },
                                       environmentWith ({ "DISPLAY=" + name }));
            if (xprop <= 0 || ! waitForExit (xprop, status, 20s) || status != 0)
                name.clear();
        }
    }
    ~PrivateDisplay()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }
    PrivateDisplay (const PrivateDisplay&) = delete;
    PrivateDisplay& operator= (const PrivateDisplay&) = delete;

    const std::string& get() const { return name; }

private:
    pid_t pid = -1;
    std::string name;
};

/** Whether the display shows a window of this title (xwininfo quotes each window's name). */
bool windowShown (const std::string& display, const char* title)
{
    int status = -1;
    const pid_t pid = spawn ({ "sh", "-c", "xwininfo -root -tree | grep -qF \"$0\"", std::string ("\"") + title + "\"" },
                             environmentWith ({ "DISPLAY=" + display }));
    return pid > 0 && waitForExit (pid, status, 20s) && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

struct Case
{
    const char* label;
    const char* program;      // path of the built Standalone program
    const char* windowTitle;
    const char* settingsFile; // below the program's HOME
    int signalNumber;
    bool quitsCleanly;        // exits with status 0, its state saved
    bool ownsASlot;           // a Reader: it holds a slot while it runs
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.label;
}

class StandaloneProgram : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (StandaloneProgram, QuitsOnSignalsLikeClosingItsWindow)
{
    const Case& c = GetParam();
    static const PrivateDisplay display;
    ASSERT_FALSE (display.get().empty()) << "Xvfb and xprop must be installed";

    const std::string segmentName = "/nemro_standalone_test_" + std::to_string (::getpid()) + "_" + c.label;
    ::shm_unlink (segmentName.c_str());
    const char* testHome = std::getenv ("HOME");
    ASSERT_NE (testHome, nullptr);
    const std::string home = std::string (testHome) + "/" + c.label;
    std::filesystem::remove_all (home);
    ASSERT_TRUE (std::filesystem::create_directory (home));

    const pid_t pid = spawn ({ c.program },
                             environmentWith ({ "HOME=" + home, "DISPLAY=" + display.get(),
                                                "NEMRO_SHARED_MEMORY_NAME=" + segmentName }));
    ASSERT_GT (pid, 0);

    // Running: its window is shown (and a Reader owns a slot).
    int status = 0;
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (! ready && std::chrono::steady_clock::now() < deadline && ::waitpid (pid, &status, WNOHANG) == 0)
    {
        const SegmentBytes segment (segmentName);
        ready = (! c.ownsASlot || (segment.ok() && ! segment.ownedSlots().empty())) && windowShown (display.get(), c.windowTitle);
        if (! ready)
            std::this_thread::sleep_for (50ms);
    }
    if (! ready)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        ::shm_unlink (segmentName.c_str());
        FAIL() << "the program did not start";
    }
    ASSERT_EQ (::kill (pid, c.signalNumber), 0);
    const bool ended = waitForExit (pid, status, 30s);
    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
    ASSERT_TRUE (ended) << "still running 30 s after the signal";

    // Read right after the exit: nothing but the program itself can have freed the slot.
    const SegmentBytes segment (segmentName);
    const std::string owned = segment.ok() ? segment.ownedSlots() : "";
    ::shm_unlink (segmentName.c_str());

    std::ifstream settingsStream (home + "/" + c.settingsFile);
    std::stringstream settings;
    settings << settingsStream.rdbuf();
    if (c.quitsCleanly)
    {
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
        EXPECT_EQ (owned, "");
        EXPECT_NE (settings.str().find ("filterState"), std::string::npos) << "the plug-in's state is saved";
    }
    else
    {
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == c.signalNumber) << "status " << status;
        if (c.ownsASlot)
        {
            EXPECT_NE (owned, "") << "a killed Reader leaves its slot owned";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    BuiltPrograms,
    StandaloneProgram,
    ::testing::Values (
        Case { "ReaderTerm", NEMRO_ARTEFACTS_READER "/Standalone/NEMRO_Reader", "NEMRO Reader", ".config/NEMRO Reader.settings", SIGTERM, true, true },
        Case { "ReaderInt", NEMRO_ARTEFACTS_READER "/Standalone/NEMRO_Reader", "NEMRO Reader", ".config/NEMRO Reader.settings", SIGINT, true, true },
        Case { "ReaderKill", NEMRO_ARTEFACTS_READER "/Standalone/NEMRO_Reader", "NEMRO Reader", ".config/NEMRO Reader.settings", SIGKILL, false, true },
        Case { "NemroTerm", NEMRO_ARTEFACTS_NEMRO "/Standalone/NEMRO", "NEMRO", ".config/NEMRO.settings", SIGTERM, true, false }),
    [] (const ::testing::TestParamInfo<Case>& p) { return std::string (p.param.label); });

// The Standalone programs run beside a JACK or PipeWire session: their device list has JACK.
TEST (StandaloneDevices, JackIsOfferedBesideAlsa)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::AudioDeviceManager devices;
    juce::StringArray names;
    for (auto* type : devices.getAvailableDeviceTypes())
        names.add (type->getTypeName());
    EXPECT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ").toStdString();
    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ").toStdString();
}

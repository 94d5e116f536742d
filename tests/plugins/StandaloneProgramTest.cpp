// The built Standalone programs as a user runs them: real processes on a private segment, with
// a display of their own (Xvfb) and a HOME of their own. SIGTERM and SIGINT quit through the
// message loop exactly as closing the window does: the plug-in's state is saved, the program
// exits normally, and a Reader's slot is free the moment the process is gone. SIGKILL, which
// no program can catch, is the control: it leaves the slot owned until its lease goes stale.
// A Reader set to JACK joins a private JACK server as a client named after it. A settings file
// JUCE must not read is left as it is, and the program starts on the defaults.

#include "RepeatedText.h"
#include "SegmentBytes.h"
#include "XvfbDisplay.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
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

/** Starts a program with stdout thrown away, and stderr too unless a file is named for it. */
pid_t spawn (std::vector<std::string> arguments, std::vector<std::string> environment, const std::string& stderrFile = "/dev/null")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

/** The bytes of a file (none when it cannot be read). */
std::string contentsOf (const std::string& path)
{
    std::ifstream stream (path, std::ios::binary);
    std::stringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

/** A wait limit of `quiet` on a quiet machine, scaled (tests/Sanitizers.h). */
std::chrono::milliseconds scaled (std::chrono::milliseconds quiet)
{
    return std::chrono::milliseconds (nemro::test::waitLimitMs (static_cast<int> (quiet.count())));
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

/** Runs a program to its end; true when it exits with status 0 within the limit. */
bool succeeds (std::vector<std::string> arguments, std::vector<std::string> environment,
               std::chrono::milliseconds limit = scaled (20s))
{
    int status = -1;
    const pid_t pid = spawn (std::move (arguments), std::move (environment));
    if (pid <= 0)
        return false;
    if (! waitForExit (pid, status, limit))
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        return false;
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/** Whether the display shows a window of this title (xwininfo quotes each window's name). */
bool windowShown (const std::string& display, const char* title)
{
    return succeeds ({ "sh", "-c", "xwininfo -root -tree | grep -qF \"$0\"", std::string ("\"") + title + "\"" },
                     environmentWith ({ "DISPLAY=" + display }));
}

const nemro::test::XvfbDisplay& privateDisplay()
{
    static const nemro::test::XvfbDisplay display;
    return display;
}

/** Starts a program and waits until `ready` holds (polled); false when the program ended or
    the limit passed first. */
template <typename Ready>
bool startedAndReady (pid_t pid, Ready&& ready, std::chrono::milliseconds limit = scaled (60s))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && ::waitpid (pid, nullptr, WNOHANG) == 0)
    {
        if (ready())
            return true;
        std::this_thread::sleep_for (50ms);
    }
    return false;
}

void stop (pid_t pid)
{
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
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
    const auto& display = privateDisplay();
    ASSERT_TRUE (display.ok()) << display.failure();

    const std::string segmentName = "/nemro_standalone_test_" + std::to_string (::getpid()) + "_" + c.label;
    ::shm_unlink (segmentName.c_str());
    const char* testHome = std::getenv ("HOME");
    ASSERT_NE (testHome, nullptr);
    const std::string home = std::string (testHome) + "/" + c.label;
    std::filesystem::remove_all (home);
    ASSERT_TRUE (std::filesystem::create_directory (home));

    const pid_t pid = spawn ({ c.program },
                             environmentWith ({ "HOME=" + home, "DISPLAY=" + display.name(),
                                                "NEMRO_SHARED_MEMORY_NAME=" + segmentName }));
    ASSERT_GT (pid, 0);

    // Running: its window is shown (and a Reader owns a slot).
    const bool ready = startedAndReady (pid, [&] {
        const SegmentBytes segment (segmentName);
        return (! c.ownsASlot || (segment.ok() && ! segment.ownedSlots().empty())) && windowShown (display.name(), c.windowTitle);
    });
    if (! ready)
    {
        stop (pid);
        ::shm_unlink (segmentName.c_str());
        FAIL() << "the program did not start";
    }
    ASSERT_EQ (::kill (pid, c.signalNumber), 0);
    int status = 0;
    const bool ended = waitForExit (pid, status, scaled (30s));
    if (! ended)
        stop (pid);
    ASSERT_TRUE (ended) << "still running " << scaled (30s).count() << " ms after the signal";

    // Read right after the exit: nothing but the program itself can have freed the slot.
    const SegmentBytes segment (segmentName);
    const std::string owned = segment.ok() ? segment.ownedSlots() : "";
    ::shm_unlink (segmentName.c_str());

    const std::string settings = contentsOf (home + "/" + c.settingsFile);
    if (c.quitsCleanly)
    {
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
        EXPECT_EQ (owned, "");
        EXPECT_NE (settings.find ("filterState"), std::string::npos) << "the plug-in's state is saved";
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

// A Standalone Reader set to JACK runs as a client of a JACK server (here a private one on the
// dummy driver), named after the program, and measures what the server's cycle hands it.
TEST (StandaloneJack, ReaderIsAJackClientNamedAfterItself)
{
    const auto& display = privateDisplay();
    ASSERT_TRUE (display.ok()) << display.failure();
    const std::string server = "nemro_test_" + std::to_string (::getpid());
    const auto jackEnvironment = environmentWith ({ "JACK_DEFAULT_SERVER=" + server, "JACK_NO_AUDIO_RESERVATION=1" });
    const auto jackHas = [&] (const char* port) {
        const std::string limit = std::to_string (static_cast<double> (scaled (10s).count()) / 1000.0);   // seconds
        return succeeds ({ "sh", "-c", "timeout \"$1\" jack_lsp | grep -qxF \"$0\"", port, limit }, jackEnvironment);
    };

    const pid_t jackd = spawn ({ "jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "512" },
                               jackEnvironment);
    ASSERT_GT (jackd, 0) << "jackd must be installed";
    if (! startedAndReady (jackd, [&] { return jackHas ("system:playback_1"); }))
    {
        stop (jackd);
        FAIL() << "the JACK server did not start";
    }

    const std::string home = std::string (std::getenv ("HOME")) + "/jack";
    std::filesystem::remove_all (home);
    std::filesystem::create_directories (home + "/.config");
    std::ofstream (home + "/.config/NEMRO Reader.settings")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"audioSetup\">\n"
           "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"/>\n"
           "  </VALUE>\n</PROPERTIES>\n";
    const std::string segmentName = "/nemro_standalone_test_" + std::to_string (::getpid()) + "_jack";
    ::shm_unlink (segmentName.c_str());

    const pid_t reader = spawn ({ NEMRO_ARTEFACTS_READER "/Standalone/NEMRO_Reader" },
                               environmentWith ({ "JACK_DEFAULT_SERVER=" + server, "JACK_NO_AUDIO_RESERVATION=1",
                                                  "HOME=" + home, "DISPLAY=" + display.name(),
                                                  "NEMRO_SHARED_MEMORY_NAME=" + segmentName }));
    ASSERT_GT (reader, 0);

    // Audio flows: the slot's write counter moves with the server's cycles (no host transport
    // in a Standalone program counts as playing).
    const auto writeCounter = [&] {
        const SegmentBytes segment (segmentName);
        return segment.ok() ? segment.at<std::uint32_t> (slotAt (0) + kSlotWriteCounter) : 0u;
    };
    const bool running = startedAndReady (reader, [&] { return jackHas ("NEMRO Reader:out_1") && writeCounter() > 10; });
    EXPECT_TRUE (running) << "no JACK client \"NEMRO Reader\" measuring in slot 0";

    ::kill (reader, SIGTERM);
    int status = 0;
    if (! waitForExit (reader, status, scaled (30s)))
        stop (reader);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
    EXPECT_FALSE (jackHas ("NEMRO Reader:out_1")) << "the client leaves the server when the program quits";
    ::kill (jackd, SIGTERM);
    if (! waitForExit (jackd, status, scaled (30s)))
        stop (jackd);
    ::shm_unlink (segmentName.c_str());
}

namespace
{
std::string settingsWith (const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n"
           + values + "</PROPERTIES>\n";
}

// JUCE's compressed settings form: "CPRP", then zlib data of the value count (32 bits,
// little-endian) and each name and value as text ending in a zero byte; here one value,
// shouldMuteInput = 0, in a stored block.
std::string compressedSettings()
{
    const std::string binary = std::string ("\x01\x00\x00\x00", 4) + "shouldMuteInput" + std::string (1, '\0') + "0"
                               + std::string (1, '\0');
    std::string zlib = "\x78\x01";   // a zlib head, then one stored block and the Adler-32 sum
    const auto length = static_cast<std::uint16_t> (binary.size());
    zlib += '\x01';
    zlib += static_cast<char> (length & 0xff);
    zlib += static_cast<char> (length >> 8);
    zlib += static_cast<char> (~length & 0xff);
    zlib += static_cast<char> ((~length >> 8) & 0xff);
    zlib += binary;
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : binary)
    {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const std::uint32_t sum = (b << 16) | a;
    for (int shift : { 24, 16, 8, 0 })
        zlib += static_cast<char> ((sum >> shift) & 0xff);
    return "CPRP" + zlib;
}

struct HostileSettings
{
    const char* label;
    const char* program;
    const char* windowTitle;
    const char* settingsFile;   // below the program's HOME
    std::string (*bytes)();
    const char* reason;         // in the log's sentence
};

void PrintTo (const HostileSettings& c, std::ostream* os)
{
    *os << c.label;
}

class StandaloneSettings : public ::testing::TestWithParam<HostileSettings>
{
};

constexpr const char* kReaderProgram = NEMRO_ARTEFACTS_READER "/Standalone/NEMRO_Reader";
constexpr const char* kNemroProgram = NEMRO_ARTEFACTS_NEMRO "/Standalone/NEMRO";
constexpr const char* kReaderSettings = ".config/NEMRO Reader.settings";
constexpr const char* kNemroSettings = ".config/NEMRO.settings";
constexpr const char* kPreferences = ".config/NEMRO/NEMRO.settings";

std::string entityHidesLevelsInContent()
{
    return settingsWith ("  <VALUE name=\"x\">&<!--;" + nemro::test::nested ("<a>", "</a>", 200000) + "--></VALUE>\n");
}
std::string entityHidesLevelsInAnAttribute()
{
    return settingsWith ("  <VALUE name=\"x\" a=\"&y\" b=';\">" + nemro::test::nested ("<a>", "</a>", 200000) + "'/>\n");
}
std::string nestedAudioSetup()
{
    return settingsWith ("  <VALUE name=\"audioSetup\" val=\"" + nemro::test::nested ("<a>", "</a>", 60000) + "\"/>\n");
}
std::string nestedAudioSetupInReferences()
{
    return settingsWith ("  <VALUE name=\"audioSetup\" val=\"" + nemro::test::nested ("&lt;a&gt;", "&lt;/a&gt;", 60000) + "\"/>\n");
}
std::string twoByteAngles()
{
    return settingsWith ("  <VALUE name=\"x\">" + nemro::test::nestedInTwoByteAngles (100000) + "</VALUE>\n");
}
// The device manager parses a channel mask at a cost that grows with the square of its digits.
std::string longChannelMask()
{
    return settingsWith ("  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\" audioDeviceInChans=\""
                         + std::string (2000000, '1') + "\"/>\n  </VALUE>\n");
}
std::string longChannelMasksInAValue()
{
    const std::string mask (1000000, '1');
    return settingsWith ("  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP audioDeviceInChans=&quot;" + mask
                         + "&quot; audioDeviceOutChans=&quot;" + mask + "&quot;/&gt;\"/>\n");
}
// A save writes the value back as an element two levels down, past the file's own limit.
std::string valueNestedPastASave()
{
    return settingsWith ("  <VALUE name=\"x\" val=\"" + nemro::test::nested ("&lt;a&gt;", "&lt;/a&gt;", 64) + "\"/>\n");
}
// JUCE wraps a start tag's attributes after 60 characters, each line indented past its name:
// a save would write this 74 KB file back as 20 MB.
std::string wrappedPastTheSizeLimit()
{
    return settingsWith ("  <VALUE name=\"x\">" + nemro::test::elementWrappedOnEveryAttribute (40000) + "</VALUE>\n");
}
std::string oversized()
{
    return settingsWith ("  <VALUE name=\"lastStateFile\" val=\"" + std::string ((16 << 20) + 1, 'a') + "\"/>\n");
}
} // namespace

// A settings file JUCE's reader must not see (edited by hand, damaged, or written by another
// program): the program starts on the default settings and shows its window, says in its log
// which file it did not read and why (and, for its own settings file, in a notice beside its
// window), quits normally, and leaves the file byte for byte.
TEST_P (StandaloneSettings, ARefusedFileIsLeftAsItIsAndTheProgramStartsOnDefaults)
{
    const HostileSettings& c = GetParam();
    const auto& display = privateDisplay();
    ASSERT_TRUE (display.ok()) << display.failure();

    const std::string home = std::string (std::getenv ("HOME")) + "/settings-" + c.label;
    std::filesystem::remove_all (home);
    const std::string settingsPath = home + "/" + c.settingsFile;
    std::filesystem::create_directories (std::filesystem::path (settingsPath).parent_path());
    const std::string bytes = c.bytes();
    std::ofstream (settingsPath, std::ios::binary) << bytes;
    ASSERT_EQ (contentsOf (settingsPath), bytes);

    const std::string segmentName = "/nemro_standalone_settings_" + std::to_string (::getpid()) + "_" + c.label;
    ::shm_unlink (segmentName.c_str());
    const std::string log = home + "/stderr.log";
    const pid_t pid = spawn ({ c.program },
                             environmentWith ({ "HOME=" + home, "DISPLAY=" + display.name(),
                                                "NEMRO_SHARED_MEMORY_NAME=" + segmentName }),
                             log);
    ASSERT_GT (pid, 0);
    const bool ready = startedAndReady (pid, [&] { return windowShown (display.name(), c.windowTitle); },
                                        std::chrono::milliseconds (nemro::test::waitLimitMs (60000)));
    // The program's own settings are said beside its window; the plug-in's preferences in its chat.
    const bool ownSettings = std::string (c.settingsFile) != kPreferences;
    const std::string notice = std::string (c.windowTitle) + ": settings not read";
    const bool noticeShown = ready && ownSettings
                             && startedAndReady (pid, [&] { return windowShown (display.name(), notice.c_str()); },
                                                 std::chrono::milliseconds (nemro::test::waitLimitMs (30000)));
    int status = 0;
    const bool ended = ready && ::kill (pid, SIGTERM) == 0
                       && waitForExit (pid, status, std::chrono::milliseconds (nemro::test::waitLimitMs (30000)));
    if (! ended)
        stop (pid);
    ::shm_unlink (segmentName.c_str());

    EXPECT_TRUE (ready) << "no window";
    EXPECT_TRUE (noticeShown || ! ownSettings) << notice;
    EXPECT_TRUE (ended && WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
    const std::string logged = contentsOf (log);
    // In the words of the program whose settings they are: the plug-in's preferences are NEMRO's.
    const std::string program = ownSettings ? c.windowTitle : "NEMRO";
    const std::string refusal = program + " did not read the settings file " + settingsPath + ": ";
    const auto first = logged.find (refusal);
    EXPECT_NE (first, std::string::npos) << logged;
    EXPECT_TRUE (first == std::string::npos || logged.find (refusal, first + 1) == std::string::npos) << "said more than once";
    EXPECT_NE (logged.find (c.reason), std::string::npos) << logged;
    EXPECT_NE (logged.find (" saves no settings, and what you change holds only until " + program + " closes."), std::string::npos)
        << logged;
    EXPECT_TRUE (contentsOf (settingsPath) == bytes) << "the file was changed";
    std::filesystem::remove_all (home);
}

INSTANTIATE_TEST_SUITE_P (
    HostileFiles,
    StandaloneSettings,
    ::testing::Values (
        HostileSettings { "EntityInContent", kReaderProgram, "NEMRO Reader", kReaderSettings, entityHidesLevelsInContent,
                          "character reference" },
        HostileSettings { "EntityInAttribute", kReaderProgram, "NEMRO Reader", kReaderSettings, entityHidesLevelsInAnAttribute,
                          "character reference" },
        HostileSettings { "NestedAudioSetup", kReaderProgram, "NEMRO Reader", kReaderSettings, nestedAudioSetup,
                          "read as XML again" },
        HostileSettings { "NestedAudioSetupInReferences", kReaderProgram, "NEMRO Reader", kReaderSettings,
                          nestedAudioSetupInReferences, "read as XML again" },
        HostileSettings { "CompressedForm", kReaderProgram, "NEMRO Reader", kReaderSettings, compressedSettings, "not XML text" },
        HostileSettings { "Oversized", kReaderProgram, "NEMRO Reader", kReaderSettings, oversized, "larger than 16 MiB" },
        HostileSettings { "NemroNestedAudioSetup", kNemroProgram, "NEMRO", kNemroSettings, nestedAudioSetup, "read as XML again" },
        HostileSettings { "NemroCompressedForm", kNemroProgram, "NEMRO", kNemroSettings, compressedSettings, "not XML text" },
        HostileSettings { "NemroPreferences", kNemroProgram, "NEMRO", kPreferences, entityHidesLevelsInContent,
                          "character reference" },
        HostileSettings { "TwoByteAngles", kReaderProgram, "NEMRO Reader", kReaderSettings, twoByteAngles, "longer form" },
        HostileSettings { "NemroTwoByteAngles", kNemroProgram, "NEMRO", kNemroSettings, twoByteAngles, "longer form" },
        HostileSettings { "NemroPreferencesTwoByteAngles", kNemroProgram, "NEMRO", kPreferences, twoByteAngles,
                          "longer form" },
        HostileSettings { "LongChannelMask", kReaderProgram, "NEMRO Reader", kReaderSettings, longChannelMask, "audio set-up" },
        HostileSettings { "NemroLongChannelMasks", kNemroProgram, "NEMRO", kNemroSettings, longChannelMasksInAValue,
                          "audio set-up" },
        HostileSettings { "ValueNestedPastASave", kReaderProgram, "NEMRO Reader", kReaderSettings, valueNestedPastASave,
                          "read as XML again" },
        HostileSettings { "WrittenBackPastTheSizeLimit", kReaderProgram, "NEMRO Reader", kReaderSettings,
                          wrappedPastTheSizeLimit, "write it back larger" }),
    [] (const ::testing::TestParamInfo<HostileSettings>& p) { return std::string (p.param.label); });

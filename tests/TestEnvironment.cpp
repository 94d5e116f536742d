// Linked into every test executable. CTest gives each executable a HOME of its own; before any
// test runs, the configuration folder and the temporary folder move inside it too, so no test
// writes into the user's configuration or the shared temporary folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{
struct PrivateFolders
{
    PrivateFolders()
    {
        // Only under CTest, whose HOME is the executable's folder in the build's test folder.
        // CTest runs the tests of one executable as parallel processes, so each process moves
        // into a folder of its own below it (preferences, caches and temporary files are then
        // never shared between two tests running at once); child processes inherit it.
        const char* home = std::getenv ("HOME");
        const std::string root = NEMRO_TEST_HOME_ROOT;
        if (home == nullptr || std::string (home).rfind (root, 0) != 0)
        {
            // Run by hand: at least the files a test puts in the temporary folder are this
            // run's own, never another run's of the same name in the shared /tmp.
            char scratch[] = "/tmp/nemro-test-XXXXXX";
            if (std::getenv ("NEMRO_TEST_OWN_TMPDIR") == nullptr && ::mkdtemp (scratch) != nullptr)
            {
                ::setenv ("TMPDIR", scratch, 1);
                ::setenv ("NEMRO_TEST_OWN_TMPDIR", scratch, 1);   // inherited by child processes
                ownFolder = scratch;
                owner = ::getpid();
            }
            return;
        }
        std::string folder = home;
        if (folder.find ('/', root.size()) == std::string::npos)
        {
            folder += "/p" + std::to_string (::getpid());
            ::mkdir (folder.c_str(), 0700);
            ::setenv ("HOME", folder.c_str(), 1);
            ownFolder = folder;
            owner = ::getpid();
        }
        const std::string config = folder + "/.config";
        const std::string tmp = folder + "/tmp";
        ::mkdir (config.c_str(), 0700);
        ::mkdir (tmp.c_str(), 0700);
        ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv ("TMPDIR", tmp.c_str(), 1);

        // With no DISPLAY, JUCE connects to ":0", which may be another test's private X server
        // (or another user's): its windows would land there, and the test would die with that
        // server when its own test ends. A display name no server can have keeps such a test
        // headless; tests that need a window set their own (tests/XvfbDisplay.h).
        const char* display = std::getenv ("DISPLAY");
        if (display == nullptr || *display == '\0')
            ::setenv ("DISPLAY", ":nemro-no-display", 1);
    }

    ~PrivateFolders()
    {
        // Only the process that made the folder removes it (a forked child exits first).
        if (! ownFolder.empty() && owner == ::getpid())
        {
            std::error_code ignored;
            std::filesystem::remove_all (ownFolder, ignored);
        }
    }

    std::string ownFolder;
    pid_t owner = 0;
};

const PrivateFolders privateFolders;
} // namespace

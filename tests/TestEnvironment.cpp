// Linked into every test executable. CTest gives each executable a HOME of its own; before any
// test runs, the configuration folder and the temporary folder move inside it too, so no test
// writes into the user's configuration or the shared temporary folder.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace
{
struct PrivateFolders
{
    PrivateFolders()
    {
        // Only under CTest, whose HOME lies in the build's test folder.
        const char* home = std::getenv ("HOME");
        const std::string root = NEMRO_TEST_HOME_ROOT;
        if (home == nullptr || std::string (home).rfind (root, 0) != 0)
            return;
        const std::string config = std::string (home) + "/.config";
        const std::string tmp = std::string (home) + "/tmp";
        ::mkdir (config.c_str(), 0700);
        ::mkdir (tmp.c_str(), 0700);
        ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv ("TMPDIR", tmp.c_str(), 1);
    }
};

const PrivateFolders privateFolders;
} // namespace

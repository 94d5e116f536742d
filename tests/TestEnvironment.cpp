// Linked into every test executable. CTest gives each executable a HOME of its own; before any
// test runs, the configuration folder and the temporary folder move inside it too, so no test
// writes into the user's configuration or the shared temporary folder. And no test reaches the
// advice service a developer runs at the default address: every test process points the
// service's address (where no preference names one) at a loopback port of its own.

#include "TestEnvironment.h"

#include "chat/text/ServiceAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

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

// A loopback port bound for the whole process and never listened on: a connection there is
// refused at once, and no other program can listen there meanwhile. The address is set for
// child processes too (a copy of this program binds a port of its own). Should no port be had,
// the address is one the plug-in refuses, so nothing is sent anywhere.
struct ServicePort
{
    ServicePort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            port = ntohs(address.sin_port);
        }
        else if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
        const std::string url = port > 0 ? "http://127.0.0.1:" + std::to_string(port) + "/ai" : "no-port-for-the-tests";
        ::setenv(nemro::chat::kServiceAddressVariable, url.c_str(), 1);
    }

    int fd = -1;
    int port = 0;
};

ServicePort reservedPort;
} // namespace

int nemro::test::servicePort()
{
    return reservedPort.port;
}

int nemro::test::takeServicePortSocket()
{
    return std::exchange(reservedPort.fd, -1);
}

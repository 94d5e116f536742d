#pragma once

// A private X server for tests that need a real window: starts Xvfb on a free display
// (-displayfd), without resets between clients (-noreset), with its screen kept in a file
// (-fbdir) so a test can take a screenshot without any X client library, creates the two
// atoms whose absence kills a JUCE window on a bare server (WM_PROTOCOLS, WM_STATE), and
// points DISPLAY at it. Dropping it stops the server and restores DISPLAY.
//
// Build it before anything opens the X display: in a test executable of its own, or
// before the first JUCE window and before JUCE's desktop is first used. Needs the Debian
// packages xvfb and x11-utils. Plain POSIX, no JUCE.
//
// Bare, the server has no window manager: windows stand where their program puts them and
// nothing keeps one above another. startWindowManager() adds a standard one (openbox) for
// tests of what a window manager does with our windows; windowProperty(), windowGeometry() and
// managerLog() read back what it did.

#include "Sanitizers.h"   // beside this file: every test target finds it

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nemro::test
{

class XvfbDisplay
{
public:
    /** One screenshot: 0xAARRGGBB pixels, rows top to bottom. */
    struct Screenshot
    {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;

        std::uint32_t at(int x, int y) const
        {
            return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        }
    };

    explicit XvfbDisplay(int screenWidth = 1280, int screenHeight = 800)
    {
        start(screenWidth, screenHeight);
    }

    ~XvfbDisplay()
    {
        if (managerPid > 0)
        {
            ::kill(managerPid, SIGTERM);
            int status = 0;
            ::waitpid(managerPid, &status, 0);
        }
        if (pid > 0)
        {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (!frameFolder.empty())
        {
            std::remove((frameFolder + "/Xvfb_screen0").c_str());
            std::remove((frameFolder + "/xvfb.log").c_str());
            std::remove((frameFolder + "/manager.log").c_str());
            ::rmdir(frameFolder.c_str());
        }
        if (hadDisplay)
            ::setenv("DISPLAY", previousDisplay.c_str(), 1);
        else if (!displayName.empty())
            ::unsetenv("DISPLAY");
    }

    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return error.empty(); }
    /** Why the server is not there (empty when ok). */
    const std::string& failure() const { return error; }
    /** ":N". */
    const std::string& name() const { return displayName; }

    /** The whole screen as the server holds it now. Empty (width 0) when it cannot be read. */
    Screenshot screenshot() const
    {
        Screenshot shot;
        std::ifstream in(frameFolder + "/Xvfb_screen0", std::ios::binary);
        const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An XWD file: a header of big-endian 32-bit words, a colour map, then the pixels.
        const auto word = [&](std::size_t index) {
            const std::size_t at = index * 4;
            return at + 4 <= file.size() ? (std::uint32_t(file[at]) << 24) | (std::uint32_t(file[at + 1]) << 16)
                                               | (std::uint32_t(file[at + 2]) << 8) | std::uint32_t(file[at + 3])
                                         : 0u;
        };
        const std::uint32_t headerSize = word(0), width = word(4), height = word(5), byteOrder = word(7),
                            bitsPerPixel = word(11), bytesPerLine = word(12), colours = word(19);
        const std::size_t start = std::size_t(headerSize) + std::size_t(colours) * 12;
        if (bitsPerPixel != 32 || width == 0 || height == 0 || bytesPerLine < width * 4
            || start + std::size_t(bytesPerLine) * height > file.size())
            return shot;
        shot.width = static_cast<int>(width);
        shot.height = static_cast<int>(height);
        shot.pixels.resize(std::size_t(width) * height);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
            {
                const unsigned char* p = &file[start + std::size_t(y) * bytesPerLine + std::size_t(x) * 4];
                const std::uint32_t value = byteOrder == 0 ? (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16)
                                                                 | (std::uint32_t(p[1]) << 8) | p[0]
                                                           : (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16)
                                                                 | (std::uint32_t(p[2]) << 8) | p[3];
                shot.pixels[std::size_t(y) * width + x] = 0xff000000u | (value & 0x00ffffffu);
            }
        return shot;
    }

    /** Starts a standard window manager (openbox) on the server and waits until it manages
        the screen (it has announced itself on the root window). False, with failure() saying
        why, when there is none to start: the caller skips what needs one. */
    bool startWindowManager()
    {
        if (!ok())
            return false;
        if (managerPid > 0)
            return true;
        const std::string log = frameFolder + "/manager.log";
        managerPid = ::fork();
        if (managerPid == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (logFd >= 0)
            {
                ::dup2(logFd, STDOUT_FILENO);
                ::dup2(logFd, STDERR_FILENO);
            }
            ::execlp("openbox", "openbox", "--sm-disable", "--debug", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (managerPid < 0)
        {
            error = "fork: " + std::string(std::strerror(errno));
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimitMs(20000));
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (output({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).find("window id #") != std::string::npos)
                return true;
            int status = 0;
            if (::waitpid(managerPid, &status, WNOHANG) == managerPid)
            {
                managerPid = -1;
                break;
            }
            ::usleep(50 * 1000);
        }
        error = "no window manager runs on the test's X server (is the openbox package installed?): " + managerLog();
        return false;
    }

    /** What the window manager has logged so far. It runs with --debug: each window it was asked
        to map shows as "Managing window: 0x..." or, gone before it got to it, "FAILED to manage
        window 0x...". */
    std::string managerLog() const
    {
        std::ifstream in(frameFolder + "/manager.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    /** What `xprop` prints for the property `name` of the X window `window`: "NAME(TYPE) = ..."
        or "NAME:  not found.". */
    std::string windowProperty(unsigned long window, const std::string& name) const
    {
        return output({ "xprop", "-id", std::to_string(window), name });
    }

    /** Where an X window stands on the screen, as the server has it: its own area and the
        frame a window manager put around it (_NET_FRAME_EXTENTS; none without one). */
    struct Geometry
    {
        int x = 0, y = 0, width = 0, height = 0;   // the window's own area, in root coordinates
        int left = 0, right = 0, top = 0, bottom = 0;   // the frame around it
        bool viewable = false;
    };

    Geometry windowGeometry(unsigned long window) const
    {
        Geometry geometry;
        const std::string info = output({ "xwininfo", "-id", std::to_string(window) });
        const auto number = [&info](const char* label) {
            const std::size_t at = info.find(label);
            return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + std::strlen(label));
        };
        geometry.x = number("Absolute upper-left X:");
        geometry.y = number("Absolute upper-left Y:");
        geometry.width = number("Width:");
        geometry.height = number("Height:");
        geometry.viewable = info.find("IsViewable") != std::string::npos;
        const std::string extents = windowProperty(window, "_NET_FRAME_EXTENTS");
        const std::size_t equals = extents.find('=');
        if (equals != std::string::npos)
            std::sscanf(extents.c_str() + equals + 1, "%d, %d, %d, %d", &geometry.left, &geometry.right, &geometry.top,
                        &geometry.bottom);
        return geometry;
    }

private:
    void start(int screenWidth, int screenHeight)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nemro-xvfb-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr)
        {
            error = "no folder for the X server's screen: " + std::string(std::strerror(errno));
            return;
        }
        frameFolder = folder;

        int fds[2];
        if (::pipe(fds) != 0)
        {
            error = "pipe: " + std::string(std::strerror(errno));
            return;
        }
        const std::string fdText = std::to_string(fds[1]);
        const std::string screen = std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24";
        const std::string log = frameFolder + "/xvfb.log";
        pid = ::fork();
        if (pid == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);   // never outlive a crashed test
            ::close(fds[0]);
            const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (logFd >= 0)
            {
                ::dup2(logFd, STDOUT_FILENO);
                ::dup2(logFd, STDERR_FILENO);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                     screen.c_str(), "-fbdir", frameFolder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0)
        {
            ::close(fds[0]);
            error = "fork: " + std::string(std::strerror(errno));
            return;
        }

        // Xvfb writes its display number and a newline once it accepts clients.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimitMs(20000));
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        {
            pollfd poller { fds[0], POLLIN, 0 };
            if (::poll(&poller, 1, 200) <= 0)
                continue;
            char buffer[32];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos)
        {
            std::ifstream logIn(log);
            const std::string text((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
            error = "Xvfb did not start (is the xvfb package installed?): " + text;
            return;
        }
        displayName = ":" + number.substr(0, number.find('\n'));

        const char* previous = std::getenv("DISPLAY");
        hadDisplay = previous != nullptr;
        previousDisplay = previous != nullptr ? previous : "";
        ::setenv("DISPLAY", displayName.c_str(), 1);

        for (const char* atom : { "WM_PROTOCOLS", "WM_STATE" })
            if (run({ "xprop", "-root", "-f", "_NEMRO_ATOM", "32a", "-set", "_NEMRO_ATOM", atom }) != 0)
            {
                error = "xprop could not create the atom " + std::string(atom) + " (is x11-utils installed?)";
                return;
            }
    }

    /** Runs a program to its end, its errors dropped: its exit code (-1 when it could not run
        or was killed), and what it printed on its standard output into `printed` if given. */
    static int run(const std::vector<std::string>& arguments, std::string* printed = nullptr)
    {
        // Built before fork: the child of a threaded process only calls exec-safe functions.
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int fds[2] = { -1, -1 };
        if (printed != nullptr && ::pipe(fds) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0)
        {
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0)
                ::dup2(devNull, STDERR_FILENO);
            if (fds[1] >= 0)
            {
                ::close(fds[0]);
                ::dup2(fds[1], STDOUT_FILENO);
            }
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (fds[1] >= 0)
        {
            ::close(fds[1]);
            char buffer[4096];
            ssize_t n = 0;
            while (child > 0 && ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
                if (n > 0)
                    printed->append(buffer, static_cast<std::size_t>(n));
            ::close(fds[0]);
        }
        if (child < 0)
            return -1;
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string output(const std::vector<std::string>& arguments)
    {
        std::string printed;
        run(arguments, &printed);
        return printed;
    }

    pid_t pid = -1;
    pid_t managerPid = -1;
    std::string frameFolder;
    std::string displayName;
    std::string previousDisplay;
    bool hadDisplay = false;
    std::string error;
};

} // namespace nemro::test

#pragma once

// A settings file swapped right after it was read (nemro::reader::afterSettingsFileRead), and
// the swaps the preferences' and the Standalone settings' tests both make: what is read must be
// what was checked, never what the file holds a moment later. And a settings file that is
// there but cannot be opened or read, as in a host: it must never be taken for an empty one.

#include "RepeatedText.h"
#include "Sanitizers.h"
#include "reader/plugin/SettingsFile.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace nemro::test
{

/** While it lives, a settings file is replaced by `bytes` right after each read of it. */
class SwapSettingsAfterRead
{
public:
    explicit SwapSettingsAfterRead(std::string bytes)
    {
        replacement() = std::move(bytes);
        swapCount() = 0;
        nemro::reader::afterSettingsFileRead = swap;
    }
    ~SwapSettingsAfterRead() { nemro::reader::afterSettingsFileRead = nullptr; }

    SwapSettingsAfterRead(const SwapSettingsAfterRead&) = delete;
    SwapSettingsAfterRead& operator=(const SwapSettingsAfterRead&) = delete;

    /** How many times the file was swapped. */
    int swaps() const { return swapCount(); }

private:
    static std::string& replacement()
    {
        static std::string bytes;
        return bytes;
    }
    static int& swapCount()
    {
        static int count = 0;
        return count;
    }
    static void swap(const juce::File& file)
    {
        if (file.replaceWithData(replacement().data(), replacement().size()))
            ++swapCount();
    }
};

inline std::string settingsDocument(const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + values + "</PROPERTIES>\n";
}

struct SettingsSwap
{
    const char* what;
    std::string read;      // the file when it is read
    std::string swapped;   // the file right after
    const char* refusal;   // nullptr: the settings of `read` are used; else part of why it is refused
};

/** The settings of every `read` that is used: an audio set-up and a colour scheme. */
inline bool holdsTheReadSettings(const juce::PropertySet& settings)
{
    const auto audioSetup = settings.getXmlValue("audioSetup");
    return settings.getIntValue("colour_scheme", 0) == 2 && audioSetup != nullptr
           && audioSetup->getStringAttribute("deviceType") == "ALSA";
}

inline std::vector<SettingsSwap> settingsSwaps()
{
    const std::string settings = settingsDocument(
        "<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\"/></VALUE><VALUE name=\"colour_scheme\" val=\"2\"/>");
    return {
        // JUCE's reader recurses once per level and overflows the stack.
        { "100,000 levels after settings", settings,
          settingsDocument("<VALUE name=\"colour_scheme\" val=\"5\"/><VALUE name=\"audioSetup\">"
                           + nested("<a>", "</a>", 100000) + "</VALUE>"),
          nullptr },
        { "other settings after settings", settings,
          settingsDocument("<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"JACK\"/></VALUE>"
                           "<VALUE name=\"colour_scheme\" val=\"5\"/>"),
          nullptr },
        // Whether a file without settings may be saved over is decided on the bytes read too.
        { "a blank file after another program's", "<SETTINGS><VALUE name=\"colour_scheme\" val=\"2\"/></SETTINGS>\n", "\n",
          "not a settings file" },
    };
}

/** While it lives, this process has no file descriptor free, as a host with many plug-ins and
    files open may have none: its soft limit is the lowest descriptor not in use, so the next
    open fails with EMFILE. */
class NoFileDescriptorFree
{
public:
    NoFileDescriptorFree()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0)
            return;
        ::close(lowestFree);
        rlimit none = saved;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        limited = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    ~NoFileDescriptorFree() { ::setrlimit(RLIMIT_NOFILE, &saved); }

    NoFileDescriptorFree(const NoFileDescriptorFree&) = delete;
    NoFileDescriptorFree& operator=(const NoFileDescriptorFree&) = delete;

    bool ok() const { return limited; }

private:
    rlimit saved {};
    bool limited = false;
};

/** While it lives, a settings file fails with `error` as a host's may: its open fails
    (nemro::reader::openSettingsFileForReading; EACCES cannot be made for real where the tests run
    as root), or, given `bytesFirst`, its reads (nemro::reader::readSettingsFileBytes) give that
    many bytes and then fail, as on a failing disk or a network home. */
class SettingsFileFails
{
public:
    static constexpr std::size_t kAtOpen = static_cast<std::size_t>(-1);

    explicit SettingsFileFails(int error, std::size_t bytesFirst = kAtOpen)
    {
        failure() = error;
        before() = bytesFirst;
        if (bytesFirst == kAtOpen)
            nemro::reader::openSettingsFileForReading = failOpen;
        else
            nemro::reader::readSettingsFileBytes = readThenFail;
    }
    ~SettingsFileFails()
    {
        nemro::reader::openSettingsFileForReading = nullptr;
        nemro::reader::readSettingsFileBytes = nullptr;
    }

    SettingsFileFails(const SettingsFileFails&) = delete;
    SettingsFileFails& operator=(const SettingsFileFails&) = delete;

private:
    static int& failure()
    {
        static int error = 0;
        return error;
    }
    static std::size_t& before()
    {
        static std::size_t bytes = 0;
        return bytes;
    }
    static int failOpen(const char*, int)
    {
        errno = failure();
        return -1;
    }
    static ssize_t readThenFail(int fd, void* buffer, std::size_t count)
    {
        if (before() == 0)
        {
            errno = failure();
            return -1;
        }
        const ssize_t got = ::read(fd, buffer, std::min(count, before()));
        if (got > 0)
            before() -= static_cast<std::size_t>(got);
        return got;
    }
};

/** A way an existing settings file fails to be read, and the system's words for it. */
struct ReadFailure
{
    const char* what;
    std::string reason;                              // strerror's text, as the refusal gives it
    std::function<std::shared_ptr<void>()> begin;    // the failure lasts while what it returns lives
                                                     // (nullptr: it could not be made)
};

/** The ways an existing settings file fails to open or to be read: no file descriptor free, for
    real where no sanitizer runs (a sanitizer needs descriptors of its own to check and report:
    without one it reports what it cannot check as a fault), and stood in for; no permission,
    stood in for; a read that fails before the first byte, and one that fails part-way (stood
    in for), where what was read so far must not be taken for the whole file. */
inline std::vector<ReadFailure> settingsReadFailures()
{
    const auto failing = [](int error, std::size_t bytesFirst = SettingsFileFails::kAtOpen) {
        return [error, bytesFirst] { return std::shared_ptr<void>(std::make_shared<SettingsFileFails>(error, bytesFirst)); };
    };
    std::vector<ReadFailure> failures = {
        { "no file descriptor free, stood in for", std::strerror(EMFILE), failing(EMFILE) },
        { "no permission", std::strerror(EACCES), failing(EACCES) },
        { "a read that fails at once", std::strerror(EIO), failing(EIO, 0) },
        { "a read that fails part-way", std::strerror(EIO), failing(EIO, 60) },
    };
#if !NEMRO_SANITIZER_OWNS_MALLOC
    failures.push_back({ "no file descriptor free", std::strerror(EMFILE), [] {
                            auto limit = std::make_shared<NoFileDescriptorFree>();
                            return limit->ok() ? std::shared_ptr<void>(limit) : nullptr;
                        } });
#endif
    return failures;
}

} // namespace nemro::test

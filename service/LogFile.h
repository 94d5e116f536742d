#pragma once

// The service's log: one line per request served (and its start and stop), in a file of the
// user's alone (service/PrivateFile.h) that the service writes itself, so that no caller can
// make it fill the disk: once a line would take the file past its size, the file becomes
// PATH.1 (any older one goes) and a new one begins. At most twice its size is on disk.

#include "service/PrivateFile.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace nemro::service
{

class LogFile
{
public:
    /** The longest line written; a longer one is cut. */
    static constexpr std::size_t kMaxLineBytes = 1024;

    /** The log at `path`, at most `maxBytes` (at least kMaxLineBytes) in each of its two files. */
    LogFile(std::string path, std::uint64_t maxBytes);

    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    /** Opens the file (its folders made, private to the user) to add to it. False with `why`
        set, in words, when it cannot be written safely: nothing is written then. */
    bool open(std::string& why);

    /** Adds `line` (line breaks become blanks). False when the log is not written: `why` says
        why the first time it fails, and the log then stays closed. Any thread. */
    bool write(std::string_view line, std::string& why);

    const std::string& path() const noexcept { return filePath; }

private:
    bool reopen(std::string& why);

    const std::string filePath;
    const std::uint64_t maxBytes;
    std::mutex mutex;   // everything below
    Descriptor folder;
    Descriptor file;
};

} // namespace nemro::service

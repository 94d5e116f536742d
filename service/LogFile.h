#pragma once

// The service's log: one line per request served (and its start and stop), in a file of the
// user's alone (service/PrivateFile.h) that the service writes itself, so that no caller can
// make it fill the disk: once a line would take the file past its size, the file becomes
// PATH.1 (any older one goes) and a new one begins. At most twice its size is on disk. Every
// line passes through one filter (shownText), whatever it holds: a caller's method and path, a
// setting, a file's name, the words of a failure.

#include "service/PrivateFile.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace nemro::service
{

/** Text from outside as the log and the service's output show it: at most `most` characters
    ("..." marks the cut), bytes that are not UTF-8 as U+FFFD, and every character a terminal or
    a text viewer could act on or hide instead of showing (the controls C0, DEL and C1, the
    format characters of Unicode's general category Cf, such as the marks that reorder text,
    and the line and paragraph separators) as '?'. */
std::string shownText(std::string_view text, std::size_t most);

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

    /** Adds `line` as shownText shows it, cut to kMaxLineBytes. False when the log is not
        written: `why` then says why when the log stops being written (the first line lost since
        one was written, or since open() failed), and is empty for the lines lost after it. A log
        that is not open (a write failed, the disk was full) is opened again for each line, so
        it is written again once it can be. Any thread. */
    bool write(std::string_view line, std::string& why);

    const std::string& path() const noexcept { return filePath; }

private:
    bool openLocked(std::string& why);
    bool reopen(std::string& why);
    void close();

    const std::string filePath;
    const std::uint64_t maxBytes;
    std::mutex mutex;   // everything below
    Descriptor folder;
    Descriptor file;
    bool told = false;   // why the log is not written has been said, and no line was written since
};

} // namespace nemro::service

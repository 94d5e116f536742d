#pragma once

// Where the service keeps what it accepts on POST /rate (ratings, consent records, bug
// reports): one JSON text per line in a file of its own, private to the user, that never grows
// past a fixed size. When a record would not fit, the oldest lines are dropped first (the file
// is rewritten with the newest half and renamed over the old one). Nothing of it is held in
// memory, and what was stored survives the service. The file and its folder are the user's
// alone (service/PrivateFile.h): a record is refused rather than written where another user
// could read it back or put something else in its place.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace nemro::service
{

class RecordFile
{
public:
    /** The file at `path` (its folders are made, private to the user, when missing), at most
        `maxBytes` long. */
    RecordFile(std::string path, std::uint64_t maxBytes);

    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    /** Adds `line` (one line: no line break in it, at most maxLineBytes()) at the end, after
        dropping the oldest lines when the file would grow past its size. False with `why`
        set, in words, when it cannot be written, or not safely (a file or folder that is not
        private to the user); the file then holds what it held. Any thread. */
    bool append(std::string_view line, std::string& why);

    /** The longest line taken: a quarter of the file's size, so dropping the oldest half
        always makes room. */
    std::uint64_t maxLineBytes() const noexcept { return maxBytes / 4; }

    const std::string& path() const noexcept { return filePath; }

private:
    bool rewriteWithNewest(int folder, const std::string& name, int fd, std::uint64_t size, std::string_view line,
                           std::string& why);

    const std::string filePath;
    const std::uint64_t maxBytes;
    std::mutex mutex;   // one writer at a time
};

} // namespace nemro::service

#include "reader/ProbeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace nemro::reader
{

namespace
{
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

/** Writes all of `text` to `fd`; false on any failure. */
bool writeAll(int fd, const std::string& text) noexcept
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
            return false;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

/** A regular file of this user with no other name: the only kind the probe writes. */
bool isOwnPlainFile(const struct stat& st) noexcept
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

std::string temporarySibling(const std::filesystem::path& target)
{
    thread_local std::mt19937 generator { std::random_device {}() };
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(generator()));
    std::filesystem::path temp = target.parent_path() / target.stem();
    temp += "_temp";
    temp += hex;
    temp += target.extension();
    return temp.string();
}

/** Writes the legend into a new temporary file beside `target` and lets it take
    the target's name (rename replaces a planted link instead of following it). */
void writeLegend(const std::filesystem::path& target)
{
    const std::string temp = temporarySibling(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return;
    const bool written = writeAll(fd, probeLegend());
    ::close(fd);

    if (written)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (::rename(temp.c_str(), target.c_str()) == 0)
                return;
            if (errno == EISDIR)
                break;   // a folder at the name does not go away by waiting
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ::unlink(temp.c_str());
}
} // namespace

bool isSwitchOn(const char* value) noexcept
{
    return value != nullptr && std::strcmp(value, "1") == 0;
}

const std::string& probeLegend()
{
    static const std::string legend =
        "# NEMRO V14 RUNTIME PROBE -- READER.  Read-only; changes no behaviour.\n"
        "#\n"
        "# armed     the publication gate: capturing AND transport known AND owner != 0\n"
        "# tk        host playhead reported a usable sample position\n"
        "# published temporal ERB records written to the ring\n"
        "# refusedNotArmed  accepted frames dropped because the gate was closed\n"
        "# refusedNoSlot    dropped for no slot / no mapping / short frame\n"
        "# writeIndex       the ring's monotonic write counter\n"
        "# spectralFrames   the analyzer's accepted-frame count, for comparison:\n"
        "#                  published should track it once armed\n"
        "#\n"
        "# WHAT TO READ:\n"
        "#   armed=0 while playing        -> no playhead, or owner/slot not held.\n"
        "#                                   V14 publishes nothing; NOT_COMPARABLE.\n"
        "#   published flat, spectralFrames climbing -> frames accepted but refused\n"
        "#   published climbing, Main frames=0       -> the two are not on the same\n"
        "#                                              mapping (check schema/name)\n";
    return legend;
}

std::string formatProbeLine(const ProbeSnapshot& s, double nowMs)
{
    char line[512];
    const int length = std::snprintf(
        line, sizeof(line),
        "t=%8.2f slot=%2d owner=%016llx gen=%u epoch=%u armed=%d tk=%d tpos=%lld | published=%llu "
        "refusedNotArmed=%llu refusedNoSlot=%llu | writeIndex=%llu spectralFrames=%u\n",
        nowMs * 0.001, static_cast<int>(s.slot), static_cast<unsigned long long>(s.owner),
        static_cast<unsigned>(s.gen), static_cast<unsigned>(s.epoch), s.armed ? 1 : 0, s.tk ? 1 : 0,
        static_cast<long long>(s.tpos), static_cast<unsigned long long>(s.published),
        static_cast<unsigned long long>(s.refusedNotArmed), static_cast<unsigned long long>(s.refusedNoSlot),
        static_cast<unsigned long long>(s.writeIndex), static_cast<unsigned>(s.spectralFrames));
    if (length <= 0)
        return {};
    return std::string(line, static_cast<std::size_t>(length) < sizeof(line) ? static_cast<std::size_t>(length)
                                                                               : sizeof(line) - 1);
}

ProbeWrite writeProbeTick(const std::filesystem::path& folder, const std::string& line)
{
    if (folder.empty())
        return ProbeWrite::Failed;
    const std::filesystem::path target = folder / kProbeFileName;

    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
    {
        if (errno != ENOENT)
            return ProbeWrite::Failed;
        writeLegend(target);
    }
    else if (S_ISDIR(st.st_mode))
    {
        writeLegend(target);   // cannot take a folder's name: the append below fails
    }
    else if (!isOwnPlainFile(st))
    {
        return ProbeWrite::Refused;
    }

    // O_NOFOLLOW: a link planted since the check is not followed; O_NONBLOCK: a
    // FIFO planted there cannot hold the timer. The descriptor is checked again.
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return errno == ELOOP ? ProbeWrite::Refused : ProbeWrite::Failed;
    if (::fstat(fd, &st) != 0 || !isOwnPlainFile(st))
    {
        ::close(fd);
        return ProbeWrite::Refused;
    }
    const bool written = writeAll(fd, line);
    ::close(fd);
    return written ? ProbeWrite::Appended : ProbeWrite::Failed;
}

} // namespace nemro::reader

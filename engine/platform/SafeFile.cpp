#include "engine/platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace nemro::platform
{

namespace
{
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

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

bool isOwnPlainFile(const struct stat& st) noexcept
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

std::string temporarySibling(const std::filesystem::path& target)
{
    thread_local std::mt19937 generator { std::random_device {}() };
    char hex[20];
    std::snprintf(hex, sizeof(hex), "%08x%08x", static_cast<unsigned>(generator()),
                  static_cast<unsigned>(generator()));
    std::filesystem::path temp = target.parent_path() / ("." + target.filename().string());
    temp += ".tmp";
    temp += hex;
    return temp.string();
}
} // namespace

bool isOwnPlainFileOrAbsent(const std::filesystem::path& target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
        return errno == ENOENT;
    return isOwnPlainFile(st);
}

FileWrite replaceFileSafely(const std::filesystem::path& target, const std::string& contents)
{
    if (target.empty() || !target.has_filename())
        return FileWrite::Failed;
    const std::string temp = temporarySibling(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return FileWrite::Failed;
    const bool written = writeAll(fd, contents);
    const bool closed = ::close(fd) == 0;
    if (written && closed)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (::rename(temp.c_str(), target.c_str()) == 0)
                return FileWrite::Written;
            if (errno == EISDIR || errno == ENOTDIR || errno == EACCES || errno == EPERM)
                break;   // a folder at the name, or a folder we may not write, does not go away by waiting
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ::unlink(temp.c_str());
    return FileWrite::Failed;
}

FileWrite appendFileSafely(const std::filesystem::path& target, const std::string& text,
                           const std::string& header)
{
    if (target.empty() || !target.has_filename())
        return FileWrite::Failed;

    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
    {
        if (errno != ENOENT)
            return FileWrite::Failed;
        // Nothing at the name: create it exclusively (O_EXCL never follows a link, and fails
        // on anything planted since the check). Another writer that creates it first makes
        // this fail with EEXIST, and the checked append below adds to its file.
        const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kFileMode);
        if (fd >= 0)
        {
            const bool written = writeAll(fd, header + text);
            const bool closed = ::close(fd) == 0;
            return written && closed ? FileWrite::Written : FileWrite::Failed;
        }
        if (errno != EEXIST)
            return FileWrite::Failed;
    }
    else if (S_ISDIR(st.st_mode))
    {
        return FileWrite::Failed;   // a folder cannot take a file's place
    }
    else if (!isOwnPlainFile(st))
    {
        return FileWrite::Refused;
    }

    // O_NOFOLLOW: a link planted since the check is not followed; O_NONBLOCK: a FIFO planted
    // there cannot hold the caller. The descriptor is checked again after opening.
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? FileWrite::Refused : FileWrite::Failed;
    if (::fstat(fd, &st) != 0 || !isOwnPlainFile(st))
    {
        ::close(fd);
        return FileWrite::Refused;
    }
    const bool written = writeAll(fd, text);
    const bool closed = ::close(fd) == 0;
    return written && closed ? FileWrite::Written : FileWrite::Failed;
}

} // namespace nemro::platform

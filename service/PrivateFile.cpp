#include "service/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nemro::service
{

namespace
{
std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why `st` may not be used as this user's own, or empty.
std::string notOwn(const struct stat& st, const std::string& shown, const char* mayWrite)
{
    if (st.st_uid != ::geteuid())
        return shown + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "other users may write " + std::string(mayWrite) + " " + shown + " (mode " + modeText(st.st_mode) + ")";
    return {};
}
} // namespace

void Descriptor::reset(int descriptor) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = descriptor;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty())
    {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void makePrivateFolders(const std::string& folder)
{
    for (auto at = folder.find('/', 1);; at = folder.find('/', at + 1))
    {
        const std::string part = folder.substr(0, at);
        ::mkdir(part.c_str(), 0700);
        if (at == std::string::npos)
            break;
    }
}

std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return { ".", path };
    return { slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1) };
}

Descriptor openPrivateFolder(const std::string& folder, std::string& why)
{
    makePrivateFolders(folder);
    Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!opened.ok() || ::fstat(opened.get(), &st) != 0)
    {
        why = "cannot open the folder " + folder + " (" + std::strerror(errno) + ")";
        return Descriptor();
    }
    why = notOwn(st, "the folder " + folder, "in");
    return why.empty() ? std::move(opened) : Descriptor();
}

Descriptor openPrivateFile(int folder, const std::string& name, int flags, const std::string& shown, std::string& why)
{
    Descriptor opened(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!opened.ok())
    {
        why = "cannot open " + shown + " (" + std::strerror(errno) + ")";
        return Descriptor();
    }
    struct stat st {};
    if (::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode))
    {
        why = shown + " is not a regular file";
        return Descriptor();
    }
    why = notOwn(st, shown, "to");
    if (why.empty() && st.st_nlink > 1)
        why = shown + " has another name (a hard link)";
    if (!why.empty())
        return Descriptor();
    if ((st.st_mode & 077) != 0)
        ::fchmod(opened.get(), 0600);
    return opened;
}

} // namespace nemro::service

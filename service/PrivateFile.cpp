#include "service/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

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

// Why a folder or link met on the way to the service's folder could let another user lead the
// way elsewhere, or empty: it must be this user's or root's, and a folder no other user may
// write in, unless it is a shared folder with the sticky bit (/tmp), where none may move or
// remove what is not theirs.
std::string notOnTheWay(const struct stat& st, const std::string& shown)
{
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return shown + " belongs to another user";
    if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "other users may write in " + shown + " (mode " + modeText(st.st_mode) + ")";
    return {};
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names of a path's parts, in order, put before `rest`.
void prependParts(std::vector<std::string>& rest, const std::string& path)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < path.size();)
    {
        const auto slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    rest.insert(rest.end(), parts.rbegin(), parts.rend());   // `rest` is a stack: its last is next
}

// The most links a walk follows, as the system does (ELOOP).
constexpr int kMaxLinks = 40;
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
    std::string path = folder.empty() ? "." : folder;
    if (path.front() != '/')
    {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here) == nullptr)
        {
            why = "cannot tell the folder it runs in (" + std::string(std::strerror(errno)) + ")";
            return Descriptor();
        }
        path = std::string(here) + "/" + path;
    }
    // From the root, one name at a time, each folder and link checked as it is met and before
    // anything in it is opened or made; a link's target takes its place in what is left.
    auto cannot = [&why](const std::string& what) {
        why = "cannot open the folder " + what + " (" + std::strerror(errno) + ")";
        return Descriptor();
    };
    std::vector<std::string> rest;
    prependParts(rest, path);
    Descriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string shown = "/";
    struct stat st {};
    if (!at.ok() || ::fstat(at.get(), &st) != 0)
        return cannot(shown);
    if (why = notOnTheWay(st, "the folder /"); !why.empty())
        return Descriptor();
    for (int links = 0; !rest.empty();)
    {
        const std::string name = std::move(rest.back());
        rest.pop_back();
        if (name == ".")
            continue;
        const std::string next = name == ".." ? shown.substr(0, std::max<std::size_t>(1, shown.rfind('/'))) : joined(shown, name);
        Descriptor opened(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.ok() && errno == ENOENT)
        {
            ::mkdirat(at.get(), name.c_str(), 0700);
            opened.reset(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!opened.ok() || ::fstat(opened.get(), &st) != 0)
            return cannot(next);
        if (S_ISLNK(st.st_mode))
        {
            if (why = notOnTheWay(st, "the link " + next); !why.empty())
                return Descriptor();
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(opened.get(), "", target, sizeof target);
            if (++links > kMaxLinks || length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            {
                why = "cannot follow the link " + next;
                return Descriptor();
            }
            const std::string to(target, static_cast<std::size_t>(length));
            prependParts(rest, to);
            if (to.front() == '/')
            {
                at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                shown = "/";
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode))
        {
            why = next + " is not a folder";
            return Descriptor();
        }
        if (why = notOnTheWay(st, "the folder " + next); !why.empty())
            return Descriptor();
        at = std::move(opened);
        shown = next;
    }
    // The folder itself, the user's alone, opened to read.
    Descriptor opened(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.ok() || ::fstat(opened.get(), &st) != 0)
        return cannot(shown);
    why = notOwn(st, "the folder " + shown, "in");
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

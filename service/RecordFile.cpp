#include "service/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace nemro::service
{

namespace
{
constexpr std::size_t kCopyBlock = 64u << 10;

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

bool readAt(int fd, char* into, std::size_t count, std::uint64_t at)
{
    while (count > 0)
    {
        const ssize_t n = ::pread(fd, into, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        count -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::string failure(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + " (" + std::strerror(errno) + ")";
}

// Closes the descriptor however the function that opened it ends.
struct Descriptor
{
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};
} // namespace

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

RecordFile::RecordFile(std::string path, std::uint64_t limit) : filePath(std::move(path)), maxBytes(limit) {}

bool RecordFile::append(std::string_view line, std::string& why)
{
    if (filePath.empty())
    {
        why = "no records file is set";
        return false;
    }
    if (line.size() > maxLineBytes() || line.find('\n') != std::string_view::npos)
    {
        why = "the record is not one line of at most " + std::to_string(maxLineBytes()) + " bytes";
        return false;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    const auto slash = filePath.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        makePrivateFolders(filePath.substr(0, slash));
    // Never through a link, and never waiting on something that is not a file (a FIFO).
    const Descriptor file(::open(filePath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (file.fd < 0)
    {
        why = failure("cannot open", filePath);
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        why = filePath + " is not a regular file";
        return false;
    }
    if ((st.st_mode & 077) != 0)
        ::fchmod(file.fd, 0600);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // A line cut short (the disk was full, the machine stopped) ends before the next one.
    char last = '\n';
    if (size > 0 && !readAt(file.fd, &last, 1, size - 1))
    {
        why = failure("cannot read", filePath);
        return false;
    }
    std::string text = last == '\n' ? std::string() : "\n";
    text.append(line);
    text += '\n';
    if (size + text.size() > maxBytes)
        return rewriteWithNewest(file.fd, size, line, why);
    if (!writeAll(file.fd, text))
    {
        why = failure("cannot write", filePath);
        if (::ftruncate(file.fd, static_cast<off_t>(size)) != 0)
            why += ", and a part of the record may be left at its end";
        return false;
    }
    return true;
}

bool RecordFile::rewriteWithNewest(int fd, std::uint64_t size, std::string_view line, std::string& why)
{
    // The newest whole lines that fill at most half the file with the new one.
    const std::uint64_t keep = maxBytes / 2 - (line.size() + 1);
    std::uint64_t start = size > keep ? size - keep : 0;
    std::vector<char> block(kCopyBlock);
    if (start > 0)
    {
        // The first line that begins at or after `start`.
        char before = 0;
        if (!readAt(fd, &before, 1, start - 1))
        {
            why = failure("cannot read", filePath);
            return false;
        }
        while (before != '\n' && start < size)
        {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - start));
            if (!readAt(fd, block.data(), count, start))
            {
                why = failure("cannot read", filePath);
                return false;
            }
            const void* found = std::memchr(block.data(), '\n', count);
            if (found == nullptr)
            {
                start += count;
                continue;
            }
            start += static_cast<std::uint64_t>(static_cast<const char*>(found) - block.data()) + 1;
            before = '\n';
        }
    }

    const std::string fresh = filePath + ".new";
    ::unlink(fresh.c_str());   // left by a rewrite that did not finish
    bool written = false;
    {
        const Descriptor out(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.fd < 0)
        {
            why = failure("cannot write", fresh);
            return false;
        }
        written = true;
        char last = '\n';
        for (std::uint64_t at = start; written && at < size;)
        {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
            written = readAt(fd, block.data(), count, at) && writeAll(out.fd, { block.data(), count });
            last = block[count - 1];
            at += count;
        }
        std::string text = last == '\n' ? std::string() : "\n";
        text.append(line);
        text += '\n';
        written = written && writeAll(out.fd, text) && ::fsync(out.fd) == 0;
        if (!written)
            why = failure("cannot write", fresh);
    }
    if (written && ::rename(fresh.c_str(), filePath.c_str()) != 0)
    {
        why = failure("cannot replace", filePath);
        written = false;
    }
    if (!written)
        ::unlink(fresh.c_str());
    return written;
}

} // namespace nemro::service

/*
 * Appends one record line to a size-capped file, one caller at a time under `mutex`, reopening the
 * private folder and file on every call so the checks apply to what is written. append checks the
 * line, reads the file's last byte to close off a cut-short final line, and then either writes at
 * the end or, when the file would pass `maxBytes`, hands over to rewriteWithNewest. That rewrite
 * copies the newest whole lines into "<name>.new" beside the file, adds the line, syncs it and
 * renames it over the old file, so a failure leaves the old file as it was.
 */
#include "service/RecordFile.h"

#include "service/PrivateFile.h"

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

// Reads exactly `count` bytes from offset `at`, retrying on EINTR and resuming after short reads;
// false on an error or when the file ends first (pread returns 0).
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

// Takes its reason from errno, so it must be called before anything else can change errno.
std::string failure(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + " (" + std::strerror(errno) + ")";
}
} // namespace

RecordFile::RecordFile(std::string path, std::uint64_t limit) : filePath(std::move(path)), maxBytes(limit) {}

bool RecordFile::append(std::string_view line, std::string& why)
{
    if (filePath.empty())
    {
        why = "no records file is set";
        return false;
    }
    // A line longer than a quarter of the file could not be sure of room after the oldest half is
    // dropped, and a line break would split one record into two.
    if (line.size() > maxLineBytes() || line.find('\n') != std::string_view::npos)
    {
        why = "the record is not one line of at most " + std::to_string(maxLineBytes()) + " bytes";
        return false;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    const auto [folderPath, name] = splitPath(filePath);
    const Descriptor folder = openPrivateFolder(folderPath, why);
    if (!folder.ok())
        return false;
    const Descriptor file = openPrivateFile(folder.get(), name, O_RDWR | O_APPEND | O_CREAT, filePath, why);
    if (!file.ok())
        return false;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
    {
        why = failure("cannot read", filePath);
        return false;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // A line cut short (the disk was full, the machine stopped) ends before the next one.
    char last = '\n';
    // On an empty file `last` stays '\n', so no separator is added.
    if (size > 0 && !readAt(file.get(), &last, 1, size - 1))
    {
        why = failure("cannot read", filePath);
        return false;
    }
    std::string text = last == '\n' ? std::string() : "\n";
    text.append(line);
    text += '\n';
    // E.g. with maxBytes 1000, a 900-byte file and a 150-byte line, 900 + 151 > 1000, so the file
    // is rewritten instead of appended to.
    if (size + text.size() > maxBytes)
        return rewriteWithNewest(folder.get(), name, file.get(), size, line, why);
    if (!writeAll(file.get(), text))
    {
        why = failure("cannot write", filePath);
        // Cutting back to the old size removes a partly written record.
        if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0)
            why += ", and a part of the record may be left at its end";
        return false;
    }
    return true;
}

bool RecordFile::rewriteWithNewest(int folder, const std::string& name, int fd, std::uint64_t size, std::string_view line,
                                   std::string& why)
{
    // The newest whole lines that fill at most half the file with the new one.
    const std::uint64_t keep = maxBytes / 2 - (line.size() + 1);
    // E.g. with maxBytes 1000 and a 99-byte line, keep = 500 - 100 = 400, so copying from a
    // 900-byte file starts no earlier than 500.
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
        // When the byte before `start` is already '\n', the scan is skipped; when no break
        // remains, `start` reaches `size` and nothing old is copied.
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

    const std::string freshName = name + ".new";
    const std::string fresh = filePath + ".new";
    ::unlinkat(folder, freshName.c_str(), 0);   // left by a rewrite that did not finish
    bool written = false;
    {
        const Descriptor out = openPrivateFile(folder, freshName, O_WRONLY | O_CREAT | O_EXCL, fresh, why);
        if (!out.ok())
            return false;
        written = true;
        char last = '\n';
        for (std::uint64_t at = start; written && at < size;)
        {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
            // The first failed read or write ends the loop.
            written = readAt(fd, block.data(), count, at) && writeAll(out.get(), { block.data(), count });
            last = block[count - 1];
            at += count;
        }
        std::string text = last == '\n' ? std::string() : "\n";
        text.append(line);
        text += '\n';
        written = written && writeAll(out.get(), text) && ::fsync(out.get()) == 0;
        if (!written)
            why = failure("cannot write", fresh);
    }
    if (written && ::renameat(folder, freshName.c_str(), folder, name.c_str()) != 0)
    {
        why = failure("cannot replace", filePath);
        written = false;
    }
    // On any failure the partial new file is removed, and the records file is left untouched.
    if (!written)
        ::unlinkat(folder, freshName.c_str(), 0);
    return written;
}

} // namespace nemro::service

#include "service/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nemro::service
{

LogFile::LogFile(std::string path, std::uint64_t limit)
    : filePath(std::move(path)), maxBytes(std::max<std::uint64_t>(limit, kMaxLineBytes + 1))
{
}

bool LogFile::open(std::string& why)
{
    const std::lock_guard<std::mutex> lock(mutex);
    folder = openPrivateFolder(splitPath(filePath).first, why);
    return folder.ok() && reopen(why);
}

// The file opened again in its folder, once it has been moved aside.
bool LogFile::reopen(std::string& why)
{
    file = openPrivateFile(folder.get(), splitPath(filePath).second, O_WRONLY | O_APPEND | O_CREAT, filePath, why);
    if (!file.ok())
        folder.reset();
    return file.ok();
}

bool LogFile::write(std::string_view line, std::string& why)
{
    std::string text(line.substr(0, kMaxLineBytes));
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    text += '\n';

    const std::lock_guard<std::mutex> lock(mutex);
    if (!file.ok())
        return false;
    // The size on disk, not a count of this process's lines: another copy of the service may
    // write the same file.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        st.st_size = 0;
    if (static_cast<std::uint64_t>(st.st_size) + text.size() > maxBytes)
    {
        const std::string name = splitPath(filePath).second;
        if (::renameat(folder.get(), name.c_str(), folder.get(), (name + ".1").c_str()) != 0)
        {
            why = "cannot move " + filePath + " aside (" + std::strerror(errno) + ")";
            file.reset();
            folder.reset();
            return false;
        }
        if (!reopen(why))
            return false;
    }
    if (!writeAll(file.get(), text))
    {
        why = "cannot write " + filePath + " (" + std::strerror(errno) + ")";
        file.reset();
        folder.reset();
        return false;
    }
    return true;
}

} // namespace nemro::service

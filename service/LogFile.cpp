#include "service/LogFile.h"

#include "chat/text/Markup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace nemro::service
{

namespace
{
// Unicode's format characters (general category Cf, Unicode 15.0), first and last of each run.
constexpr char32_t kFormatCharacters[][2] = {
    { 0x00ad, 0x00ad },   { 0x0600, 0x0605 },   { 0x061c, 0x061c },   { 0x06dd, 0x06dd },   { 0x070f, 0x070f },
    { 0x0890, 0x0891 },   { 0x08e2, 0x08e2 },   { 0x180e, 0x180e },   { 0x200b, 0x200f },   { 0x202a, 0x202e },
    { 0x2060, 0x2064 },   { 0x2066, 0x206f },   { 0xfeff, 0xfeff },   { 0xfff9, 0xfffb },   { 0x110bd, 0x110bd },
    { 0x110cd, 0x110cd }, { 0x13430, 0x1343f }, { 0x1bca0, 0x1bca3 }, { 0x1d173, 0x1d17a }, { 0xe0001, 0xe0001 },
    { 0xe0020, 0xe007f },
};

bool isFormatCharacter(char32_t c)
{
    const auto* run = std::upper_bound(std::begin(kFormatCharacters), std::end(kFormatCharacters), c,
                                       [](char32_t value, const char32_t(&range)[2]) { return value < range[0]; });
    return run != std::begin(kFormatCharacters) && c <= (*std::prev(run))[1];
}

bool isHidden(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || isFormatCharacter(c);
}
} // namespace

std::string shownText(std::string_view text, std::size_t most)
{
    // No character is longer than four bytes: nothing past those is looked at.
    nemro::chat::Text shown = nemro::chat::toUtf32(text.substr(0, 4 * most + 4));
    const bool cut = shown.size() > most;
    shown.resize(std::min(shown.size(), most));
    std::replace_if(shown.begin(), shown.end(), isHidden, U'?');
    return nemro::chat::toUtf8(shown) + (cut ? "..." : "");
}

LogFile::LogFile(std::string path, std::uint64_t limit)
    : filePath(std::move(path)), maxBytes(std::max<std::uint64_t>(limit, kMaxLineBytes + 1))
{
}

bool LogFile::open(std::string& why)
{
    const std::lock_guard<std::mutex> lock(mutex);
    told = !openLocked(why);
    return !told;
}

bool LogFile::openLocked(std::string& why)
{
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

void LogFile::close()
{
    file.reset();
    folder.reset();
}

bool LogFile::write(std::string_view line, std::string& why)
{
    std::string text = shownText(line, kMaxLineBytes);
    if (text.size() > kMaxLineBytes)
    {
        std::size_t end = kMaxLineBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0u) == 0x80u)
            --end;   // within a character
        text.resize(end);
    }
    text += '\n';

    const std::lock_guard<std::mutex> lock(mutex);
    std::string failed;
    auto lost = [&] {
        if (!told)
            why = failed;
        told = true;
        return false;
    };
    if (!file.ok() && !openLocked(failed))
        return lost();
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
            failed = "cannot move " + filePath + " aside (" + std::strerror(errno) + ")";
            close();
            return lost();
        }
        if (!reopen(failed))
            return lost();
        if (::fstat(file.get(), &st) != 0)
            st.st_size = 0;
    }
    if (!writeAll(file.get(), text))
    {
        failed = "cannot write " + filePath + " (" + std::strerror(errno) + ")";
        // No part of a line is left for the next one to continue.
        if (::ftruncate(file.get(), st.st_size) != 0)
            failed += ", and a part of a line may be left at its end";
        close();
        return lost();
    }
    told = false;
    return true;
}

} // namespace nemro::service

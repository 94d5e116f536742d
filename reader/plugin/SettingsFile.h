#pragma once

// Opening a settings file written through JUCE's PropertiesFile (the main plug-in's
// preferences, the Standalone programs' own settings) when the user may have edited it by
// hand or another program may have written it. The file is read once; those bytes are checked
// (engine/platform/SettingsFileText.h) and, when they pass, parsed as JUCE parses the file, so
// a file changed after the read changes nothing. A file JUCE could not read safely is never
// parsed, and one holding no settings (another program's, or cut short) or that is there but
// could not be opened or read (no permission, no file descriptor free, a read error part-way)
// is never saved over: only where there is no file at all (nothing by that name, or a folder on
// its way that is no folder) do the settings start empty and save. Otherwise they
// start empty and are never saved, so the file stays as it is, and the log says which file
// was not read and why. Header-only; used by both plug-ins' programs.

#include "engine/platform/SettingsFileText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace nemro::reader
{
/** Called, when set, with the file's path right after a settings file was read, before its
    bytes are checked and parsed. For tests, which change the file there; never set otherwise. */
inline void (*afterSettingsFileRead)(const juce::File&) = nullptr;

/** Where a Standalone program named `applicationName` keeps its settings: ~/.config/<name>.settings. */
inline juce::PropertiesFile::Options standaloneSettingsOptions(const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
   #endif
    return options;
}

/** Opens a settings file for reading as ::open does; a test stands in for it to make the open
    fail as it can in a host (no file descriptor free, no permission). Never set otherwise. */
inline int (*openSettingsFileForReading)(const char* path, int flags) = nullptr;

/** Reads from an open settings file as ::read does; a test stands in for it to make a read fail
    part-way, as a failing disk or a network home can. Never set otherwise. */
inline ssize_t (*readSettingsFileBytes)(int fd, void* buffer, std::size_t count) = nullptr;

namespace detail
{
struct SettingsFileBytes
{
    nemro::platform::SettingsFileProblem problem = nemro::platform::SettingsFileProblem::none;
    std::string bytes;   // what was read: nothing where there is no file to read
    int error = 0;       // the system's reason for `unreadable`
};

/** The bytes of the file at `target`, read once, and why JUCE must not read them; `none` also
    when there is no such file, nor can be (JUCE reads nothing there and saves where it can). A
    file that is there but cannot be opened or read whole is `unreadable`, never taken for an
    empty one: the settings it holds would be lost at the next save. At most
    kMaxSettingsFileBytes + 1 bytes are read, and nothing but a regular file (JUCE would read a
    device or a pipe without end, or wait on it): one is neither opened when it is something
    else, nor read when it became something else before it was opened. */
inline SettingsFileBytes readSettingsFile(const juce::File& target)
{
    using nemro::platform::SettingsFileProblem;
    SettingsFileBytes read;
    const auto cannotRead = [&read](int error) {
        read.problem = SettingsFileProblem::unreadable;
        read.error = error;
        read.bytes.clear();
    };
    // No such file, or a folder on the way that is no folder: no file can be there to lose.
    const auto noFileThere = [](int error) { return error == ENOENT || error == ENOTDIR; };
    const char* const path = target.getFullPathName().toRawUTF8();
    struct stat status {};
    if (::stat(path, &status) != 0)
    {
        if (!noFileThere(errno))
            cannotRead(errno);
        return read;
    }
    if (S_ISDIR(status.st_mode))
        return read;
    if (!S_ISREG(status.st_mode))
    {
        read.problem = SettingsFileProblem::notRegularFile;
        return read;
    }
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = openSettingsFileForReading != nullptr ? openSettingsFileForReading(path, kFlags) : ::open(path, kFlags);
    if (fd < 0)
    {
        if (!noFileThere(errno))   // gone since it was looked at: there is nothing to lose
            cannotRead(errno);
        return read;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        read.problem = SettingsFileProblem::notRegularFile;
    else
    {
        constexpr std::size_t kLimit = nemro::platform::kMaxSettingsFileBytes + 1;
        char chunk[16384];
        while (read.bytes.size() < kLimit)
        {
            const std::size_t wanted = std::min(sizeof(chunk), kLimit - read.bytes.size());
            const ssize_t got = readSettingsFileBytes != nullptr ? readSettingsFileBytes(fd, chunk, wanted)
                                                                 : ::read(fd, chunk, wanted);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                cannotRead(errno);
                break;
            }
            if (got == 0)
                break;
            read.bytes.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (afterSettingsFileRead != nullptr)
        afterSettingsFileRead(target);
    if (read.problem == SettingsFileProblem::none)
        read.problem = nemro::platform::settingsFileProblem(read.bytes);
    return read;
}

/** Bytes already read, for juce::XmlDocument in place of its file: it reads them exactly as it
    reads a file's (the first 8 KiB alone first, then all of them, as UTF-8 after a byte-order
    mark unless they start with a UTF-16 one), and finds no other file beside them. */
class ReadBytesSource final : public juce::InputSource
{
public:
    explicit ReadBytesSource(std::string_view bytesToRead) : bytes(bytesToRead) {}

    juce::InputStream* createInputStream() override
    {
        return new juce::MemoryInputStream(bytes.data(), bytes.size(), false);
    }
    juce::InputStream* createInputStreamFor(const juce::String&) override { return nullptr; }
    juce::int64 hashCode() const override { return static_cast<juce::int64>(std::hash<std::string_view>{}(bytes)); }

private:
    const std::string_view bytes;
};

/** PropertiesFile::loadAsXml over `bytes` in place of the file: every VALUE element of a
    PROPERTIES document with a name, as its first element written on one line, or else its
    attribute "val", put into `settings` (no change message, nothing to save). False when the
    outermost element is not PROPERTIES. JUCE tries its binary forms first, which the check
    never passes. */
inline bool readSettings(juce::PropertySet& settings, std::string_view bytes)
{
    juce::XmlDocument document { juce::String() };
    document.setInputSource(new ReadBytesSource(bytes));
    const auto properties = document.getDocumentElementIfTagMatches("PROPERTIES");
    if (properties == nullptr)
        return false;
    for (auto* value : properties->getChildWithTagNameIterator("VALUE"))
    {
        const auto name = value->getStringAttribute("name");
        if (name.isNotEmpty())
            settings.getAllProperties().set(
                name, value->getFirstChildElement() != nullptr
                          ? value->getFirstChildElement()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                          : value->getStringAttribute("val"));
    }
    return true;
}

/** Empty settings of type `Settings` (a juce::PropertiesFile) that save to `target` and never
    read it. PropertiesFile reads its file by path when it is made and has no way in for bytes
    read already; made for no file, it reads nothing. Its file is then set to `target` through
    getFile(), whose const reference is to a member that is not const itself, so the write is
    defined; JUCE 7.0.5 uses that member only to save (and to reload, which nothing here calls).
    A subclass could not do it (the member is private, save() is not virtual), nor a copy of the
    bytes in another file (which JUCE would read by path again). */
template <class Settings>
std::unique_ptr<Settings> settingsSavedTo(const juce::File& target, const juce::PropertiesFile::Options& options)
{
    auto settings = std::make_unique<Settings>(juce::File(), options);
    const_cast<juce::File&>(settings->getFile()) = target;
    return settings;
}
} // namespace detail

/** Writes `text` to JUCE's log unless it is what was last written here: the preferences are
    opened anew for every use, and say the same refusal or failure once. */
inline void logOnce(const juce::String& text)
{
    static std::mutex lock;
    static juce::String lastLogged;
    const std::lock_guard<std::mutex> hold(lock);
    if (text != lastLogged)
    {
        lastLogged = text;
        juce::Logger::writeToLog(text);
    }
}

/** The settings of `options`' file as JUCE reads them, from the bytes that were checked; or,
    for a file JUCE must not parse or could not read, an empty set that is never saved, with
    `refusal` saying why (else left as it was). The refusal names the program whose settings they
    are (`options.applicationName`: "NEMRO" for the preferences and the NEMRO program, "NEMRO
    Reader" for the Reader's), and goes to JUCE's log too, once while it stays the same.
    `Settings` is juce::PropertiesFile or a class made from a file and options like it. */
template <class Settings = juce::PropertiesFile>
std::unique_ptr<Settings> openSettingsFile(juce::PropertiesFile::Options options, juce::String& refusal)
{
    const juce::File target = options.getDefaultFile();
    auto read = detail::readSettingsFile(target);
    auto problem = read.problem;
    if (problem == nemro::platform::SettingsFileProblem::none)
    {
        // JUCE saves over a file it found no settings in; only a blank one has nothing to lose.
        auto settings = detail::settingsSavedTo<Settings>(target, options);
        if (detail::readSettings(*settings, read.bytes)
            || nemro::platform::isBlankSettingsText(read.bytes))
            return settings;
        problem = nemro::platform::SettingsFileProblem::notSettings;
    }

    juce::String why(nemro::platform::describeSettingsFileProblem(problem));
    if (read.error != 0)
        why << " (" << juce::String(std::strerror(read.error)) << ")";
    const juce::String& program = options.applicationName;
    refusal = program + " did not read the settings file " + target.getFullPathName() + ": " + why
              + ". It was left as it is: until it is corrected or removed, " + program
              + " saves no settings, and what you change holds only until " + program + " closes.";
    logOnce(refusal);
    options.doNotSave = true;
    return std::make_unique<Settings>(juce::File(), options);
}
} // namespace nemro::reader

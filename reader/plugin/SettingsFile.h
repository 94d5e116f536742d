#pragma once

// Opening a settings file written through JUCE's PropertiesFile (the main plug-in's
// preferences, the Standalone programs' own settings) when the user may have edited it by
// hand or another program may have written it. A file JUCE could not read safely
// (engine/platform/SettingsFileText.h) is never handed to it, and one JUCE read but found no
// settings in (another program's, or cut short) is never saved over: the settings then start
// empty and are never saved, so the file stays as it is, and the log says which file was not
// read and why. Header-only; used by both plug-ins' programs.

#include "engine/platform/SettingsFileText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace nemro::reader
{
namespace detail
{
/** Why JUCE must not read the file at `target`; `none` also when there is no such file. At
    most kMaxSettingsFileBytes + 1 bytes are read, and nothing but a regular file (JUCE would
    read a device or a pipe without end, or wait on it). */
inline nemro::platform::SettingsFileProblem settingsFileProblemAt(const juce::File& target)
{
    using nemro::platform::SettingsFileProblem;
    struct stat status {};
    if (::stat(target.getFullPathName().toRawUTF8(), &status) != 0 || S_ISDIR(status.st_mode))
        return SettingsFileProblem::none;   // JUCE reads nothing there, and saves where it can
    if (!S_ISREG(status.st_mode))
        return SettingsFileProblem::notRegularFile;
    juce::FileInputStream in(target);
    if (!in.openedOk())
        return SettingsFileProblem::none;   // JUCE cannot read it either
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock(bytes, static_cast<ssize_t>(nemro::platform::kMaxSettingsFileBytes + 1));
    return nemro::platform::settingsFileProblem(
        std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
}
} // namespace detail

/** The settings of `options`' file as JUCE reads them; or, for a file JUCE must not parse,
    an empty set that is never saved, with `refusal` saying why (else left as it was). The
    refusal goes to JUCE's log too, once while it stays the same. */
inline std::unique_ptr<juce::PropertiesFile> openSettingsFile(juce::PropertiesFile::Options options,
                                                              juce::String& refusal)
{
    const juce::File target = options.getDefaultFile();
    auto problem = detail::settingsFileProblemAt(target);
    if (problem == nemro::platform::SettingsFileProblem::none)
    {
        // JUCE saves over a file it found no settings in; only a blank one has nothing to lose.
        auto settings = std::make_unique<juce::PropertiesFile>(options);
        if (settings->isValidFile() || target.loadFileAsString().trim().isEmpty())
            return settings;
        problem = nemro::platform::SettingsFileProblem::notSettings;
    }

    refusal = "NEMRO did not read the settings file " + target.getFullPathName() + ": "
              + juce::String(nemro::platform::describeSettingsFileProblem(problem))
              + ". It was left as it is; until it is corrected or removed, NEMRO uses the default "
                "settings and saves none.";
    {
        // The preferences are opened anew for every use: the same refusal is logged once.
        static std::mutex lock;
        static juce::String lastLogged;
        const std::lock_guard<std::mutex> hold(lock);
        if (refusal != lastLogged)
        {
            lastLogged = refusal;
            juce::Logger::writeToLog(refusal);
        }
    }
    options.doNotSave = true;
    return std::make_unique<juce::PropertiesFile>(juce::File(), options);
}
} // namespace nemro::reader

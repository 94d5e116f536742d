// A settings file's text through the check both plug-ins' programs run before JUCE reads one
// (reader/plugin/SettingsFile.h), and every text it passes through what JUCE then does with
// it: PropertiesFile reads it, the Standalone window parses its audio set-up again, and a save
// parses every value again and writes the file. No text the check passes may crash any of it.

#include "reader/plugin/SettingsFile.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
// Refusals are logged once each; a fuzz run makes thousands.
class QuietLogger final : public juce::Logger
{
    void logMessage(const juce::String&) override {}
};

const juce::PropertiesFile::Options& settingsOptions()
{
    static const juce::PropertiesFile::Options options = [] {
        static QuietLogger quiet;
        juce::Logger::setCurrentLogger(&quiet);
        // In memory where there is such a folder: JUCE syncs every file it saves to the disk.
        const juce::File memory("/dev/shm");
        static const juce::File folder =
            (memory.isDirectory() ? memory : juce::File::getSpecialLocation(juce::File::tempDirectory))
                .getChildFile("nemro_fuzz_settings_" + juce::String(static_cast<int>(::getpid())));
        folder.createDirectory();
        std::atexit([] { folder.deleteRecursively(); });
        juce::PropertiesFile::Options o;
        o.applicationName = "fuzz";
        o.filenameSuffix = ".settings";
        o.folderName = folder.getFullPathName();
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        return o;
    }();
    return options;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& options = settingsOptions();
    if (!options.getDefaultFile().replaceWithData(data, size))
        std::abort();
    juce::String refusal;
    const auto settings = nemro::reader::openSettingsFile(options, refusal);
    if (refusal.isEmpty())
    {
        settings->getXmlValue("audioSetup");
        settings->setNeedsToBeSaved(true);
        settings->save();
    }
    return 0;
}

// A settings file's text through the opening both plug-ins' programs use
// (reader/plugin/SettingsFile.h): the file is read once and checked, and every text the check
// passes goes through what JUCE then does with it: its XML reader parses the checked bytes into
// the settings, the Standalone window parses its audio set-up again and its device manager the
// channel masks, and a save parses every value again and writes the file. No text the check
// passes may crash any of it or keep it busy; the file is swapped right after the read for one
// whose parse would end the run, and JUCE must parse the checked bytes, not the file again; its
// UTF-8 reader must read them as the characters they encode in their shortest form (what the
// check read); and the settings must save to their file, which must pass the check again.

#include "reader/plugin/SettingsFile.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// The check logs each refusal; a fuzz run makes thousands.
class QuietLogger final : public juce::Logger
{
    void logMessage(const juce::String&) override {}
};

// A folder of this run's own for the settings file, in memory where there is such a folder
// (JUCE syncs every file it saves to the disk), removed when the run ends (its name is never
// destroyed, so the exit handler may still read it).
const std::string& settingsFolder()
{
    static const std::string* const folder = [] {
        const char* temporary = std::getenv("TMPDIR");
        const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                 : temporary != nullptr                    ? temporary
                                                                           : "/tmp";
        std::string pattern = base + "/nemro-fuzz-settings-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] { std::filesystem::remove_all(settingsFolder()); });
        return new std::string(pattern);
    }();
    return *folder;
}

const juce::PropertiesFile::Options& settingsOptions()
{
    static const juce::PropertiesFile::Options options = [] {
        static QuietLogger quiet;
        juce::Logger::setCurrentLogger(&quiet);
        juce::PropertiesFile::Options o;
        o.applicationName = "fuzz";
        o.filenameSuffix = ".settings";
        o.folderName = juce::String(settingsFolder());
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        return o;
    }();
    return options;
}

// What the file holds once it was read: settings of 100,000 levels, on which JUCE's reader
// overflows the stack.
void swapAfterRead(const juce::File& file)
{
    static const std::string deep = [] {
        std::string text = "<PROPERTIES><VALUE name=\"x\">";
        for (int i = 0; i < 100000; ++i)
            text += "<a>";
        for (int i = 0; i < 100000; ++i)
            text += "</a>";
        return text + "</VALUE></PROPERTIES>";
    }();
    if (!file.replaceWithData(deep.data(), deep.size()))
        std::abort();
}

// The text as JUCE's UTF-8 reader walks it, each character written again in its shortest form.
std::string asJuceReadsIt(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    juce::CharPointer_UTF8 reader(text.c_str());
    juce::MemoryOutputStream again;
    while (reader.getAddress() < text.c_str() + size)
        again.appendUTF8Char(reader.getAndAdvance());
    return std::string(static_cast<const char*>(again.getData()), again.getDataSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& options = settingsOptions();
    const juce::File file = options.getDefaultFile();
    if (!file.replaceWithData(data, size))
        std::abort();
    juce::String refusal;
    nemro::reader::afterSettingsFileRead = swapAfterRead;
    const auto settings = nemro::reader::openSettingsFile(options, refusal);
    nemro::reader::afterSettingsFileRead = nullptr;
    if (refusal.isNotEmpty())
        return 0;

    if (asJuceReadsIt(data, size) != std::string(reinterpret_cast<const char*>(data), size))
        std::abort();   // JUCE reads other characters than the check did

    if (const auto audioSetup = settings->getXmlValue("audioSetup"); audioSetup != nullptr && audioSetup->hasTagName("DEVICESETUP"))
    {
        juce::BigInteger channels;
        channels.parseString(audioSetup->getStringAttribute("audioDeviceInChans", "11"), 2);
        channels.parseString(audioSetup->getStringAttribute("audioDeviceOutChans", "11"), 2);
    }
    settings->setNeedsToBeSaved(true);
    // They save to their file, over what was swapped in (the folder is this run's own), and
    // the check must then pass it.
    if (!settings->save())
        std::abort();
    juce::String refusedOnceSaved;
    nemro::reader::openSettingsFile(options, refusedOnceSaved);
    if (refusedOnceSaved.isNotEmpty())
    {
        std::fprintf(stderr, "%s\n", refusedOnceSaved.toRawUTF8());
        std::abort();
    }
    return 0;
}

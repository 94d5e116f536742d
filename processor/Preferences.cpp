#include "processor/Preferences.h"

#include "chat/text/ServiceAddress.h"
#include "engine/platform/SettingsFileText.h"
#include "reader/plugin/SettingsFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

juce::PropertiesFile::Options NemroCol::getPrefsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "NEMRO";
    options.filenameSuffix = ".settings";
   #if JUCE_LINUX || JUCE_BSD
    // JUCE places a Linux settings file under ~/<folderName>.
    options.folderName = ".config/NEMRO";
   #else
    options.folderName = {};
   #endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

namespace
{
// Why JUCE must not save these settings, or `none`. Its save parses every value that looks like
// XML again (to write it as an element), at a cost and a depth the value decides, and a value
// set at run time may come from outside (the tolerance version the advice service announces).
// The values are held to the look every value read from the file passes, on a file of them all
// as attributes, which JUCE's writer writes without parsing any.
nemro::platform::SettingsFileProblem unsavable(juce::PropertiesFile& settings)
{
    juce::XmlElement document("PROPERTIES");
    const juce::ScopedLock held(settings.getLock());
    const auto& all = settings.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
    {
        auto* value = document.createNewChildElement("VALUE");
        value->setAttribute("name", all.getAllKeys()[i]);
        value->setAttribute("val", all.getAllValues()[i]);
    }
    const juce::String text = document.toString();
    return nemro::platform::settingsFileProblem(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}
} // namespace

NemroPrefs::NemroPrefs()
    : file(nemro::reader::openSettingsFile(NemroCol::getPrefsOptions(), refused))
{
}

NemroPrefs::~NemroPrefs()
{
    // A file that was not read is never saved over; opening it said so in the log already.
    const SaveResult result = save();
    if (!result.ok && refused.isEmpty())
        juce::Logger::writeToLog(result.error);
    // What save() refused, JUCE's own save as the settings go must not write either.
    file->setNeedsToBeSaved(false);
}

juce::File NemroPrefs::settingsFile()
{
    return NemroCol::getPrefsOptions().getDefaultFile();
}

NemroPrefs::SaveResult NemroPrefs::save()
{
    SaveResult result;
    if (!file->needsToBeSaved())
        return result;
    if (refused.isNotEmpty())
    {
        result.ok = false;
        result.error = refused;
        return result;
    }

    if (const auto problem = unsavable(*file); problem != nemro::platform::SettingsFileProblem::none)
    {
        result.ok = false;
        result.error = "NEMRO did not save its settings: "
                       + juce::String(nemro::platform::describeSettingsFileProblem(problem))
                       + ". The settings file was left as it is.";
        return result;
    }

    const juce::File target = file->getFile();
    const juce::File folder = target.getParentDirectory();
    // The folder is private to its owner, so the file is never readable by
    // others, not even between its creation and the permission change below.
    const bool folderExisted = folder.isDirectory();
    if (!folderExisted && !folder.createDirectory())
    {
        result.ok = false;
        result.error = "NEMRO could not save its settings: the folder " + folder.getFullPathName()
                       + " could not be created.";
        return result;
    }
    if (!folderExisted)
        ::chmod(folder.getFullPathName().toRawUTF8(), 0700);

    if (!file->save())
    {
        result.ok = false;
        result.error = "NEMRO could not save its settings to " + target.getFullPathName() + ".";
        return result;
    }
    if (::chmod(target.getFullPathName().toRawUTF8(), 0600) != 0)
    {
        result.ok = false;
        result.error = "NEMRO saved its settings to " + target.getFullPathName()
                       + " but could not make the file private: " + juce::String(std::strerror(errno)) + ".";
    }
    return result;
}

NemroPrefs::ServiceAddress NemroPrefs::adviceServiceAddress()
{
    ServiceAddress address;
    juce::String value = file->getValue(serviceAddressKey).trim();
    if (value.isEmpty())
        value = juce::SystemStats::getEnvironmentVariable(nemro::chat::kServiceAddressVariable, {}).trim();
    if (value.isEmpty())
    {
        address.url = nemro::chat::kDefaultServiceAddress;
        return address;
    }
    const auto check = nemro::chat::checkServiceAddress(value.toStdString());
    if (check.ok)
        address.url = value;
    else
        address.problem = juce::String(check.problem);
    return address;
}

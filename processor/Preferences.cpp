#include "processor/Preferences.h"

#include "chat/text/ServiceAddress.h"
#include "engine/platform/SettingsFileText.h"
#include "reader/plugin/SettingsFile.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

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
nemro::platform::SettingsFileProblem unsavable(juce::PropertySet& settings)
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

struct FolderNotMade
{
    juce::File folder;   // the first folder on the way that could not be made
    int error = 0;       // why; 0 when every folder is there
};

/** Makes `folder` and every folder on its way that is missing, from the top down, and says which
    one could not be made and why (a file where a folder should be gives EEXIST for it). */
FolderNotMade makeFolder(const juce::File& folder)
{
    std::vector<juce::File> missing;
    for (juce::File f = folder; !f.isDirectory(); f = f.getParentDirectory())
    {
        missing.push_back(f);
        if (f.isRoot())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->getFullPathName().toRawUTF8(), 0777) != 0)
            if (const int error = errno; error != EEXIST || !it->isDirectory())
                return { *it, error };
    return {};
}
} // namespace

namespace nemro::preferences
{
/** Changes to the preferences: values set and keys removed. Keys are case-sensitive. */
struct Changes
{
    juce::StringPairArray values { false };
    juce::StringArray removed;

    bool empty() const { return values.size() == 0 && removed.isEmpty(); }

    /** What turned `from` into `to`. */
    static Changes between(const juce::StringPairArray& from, const juce::StringPairArray& to)
    {
        Changes changes;
        for (int i = 0; i < to.size(); ++i)
        {
            const auto& key = to.getAllKeys()[i];
            if (!from.containsKey(key) || from[key] != to.getAllValues()[i])
                changes.values.set(key, to.getAllValues()[i]);
        }
        for (const auto& key : from.getAllKeys())
            if (!to.containsKey(key))
                changes.removed.add(key);
        return changes;
    }
};
} // namespace nemro::preferences

namespace
{
using nemro::preferences::Changes;

// What this process holds for the preferences file beyond what the file holds: the changes
// made while it was refused or could not be written, until a save writes them, and why its
// last read was refused.
struct Held
{
    std::mutex lock;
    juce::String path;   // the file they belong to
    Changes changes;
    juce::String refusal;             // empty once a read passed
    std::atomic<bool> refused { false };   // `refusal` is not empty: read without the lock

    /** Under `lock`: why the file's last read was refused, or empty. */
    void refuse(const juce::String& why)
    {
        refusal = why;
        refused.store(why.isNotEmpty(), std::memory_order_release);
    }

    /** Under `lock`: what is held belongs to `file` (another file starts with nothing). */
    void belongTo(const juce::File& file)
    {
        if (path == file.getFullPathName())
            return;
        path = file.getFullPathName();
        changes = {};
        refuse({});
    }

    /** Under `lock`: `newer` over what is held. */
    void keep(const Changes& newer)
    {
        for (int i = 0; i < newer.values.size(); ++i)
        {
            changes.values.set(newer.values.getAllKeys()[i], newer.values.getAllValues()[i]);
            changes.removed.removeString(newer.values.getAllKeys()[i]);
        }
        for (const auto& key : newer.removed)
        {
            changes.values.remove(juce::StringRef(key));
            changes.removed.addIfNotAlreadyThere(key);
        }
    }

    /** Under `lock`: `written` is in the file now; what was changed again since stays held. */
    void forget(const Changes& written)
    {
        for (int i = 0; i < written.values.size(); ++i)
        {
            const auto& key = written.values.getAllKeys()[i];
            if (changes.values.containsKey(key) && changes.values[key] == written.values.getAllValues()[i])
                changes.values.remove(juce::StringRef(key));
        }
        for (const auto& key : written.removed)
            if (!changes.values.containsKey(key))
                changes.removed.removeString(key);
    }
};

Held& held()
{
    static Held instance;
    return instance;
}
} // namespace

// The settings of one handle. JUCE's PropertiesFile saves by itself as it goes and on its timer
// 3 s after a change; neither save is virtual, so this class takes both paths (its destructor
// runs before JUCE's, and it answers the timer), and save() is not reachable through the
// handle: every save of the preferences is saveChecked().
class NemroPrefs::File final : public juce::PropertiesFile
{
public:
    File(const juce::File& target, const Options& settingsOptions) : juce::PropertiesFile(target, settingsOptions) {}

    ~File() override
    {
        // A file that was not read is never saved over; opening it said so in the log already.
        if (const SaveResult result = saveChecked(); !result.ok && refused.isEmpty())
            nemro::reader::logOnce(result.error);
        setNeedsToBeSaved(false);
    }

    /** Takes in what this process holds, after the file was read (or refused, with `why`). */
    void begin(const juce::String& why)
    {
        refused = why;
        {
            Held& h = held();
            const std::lock_guard<std::mutex> hold(h.lock);
            h.belongTo(NemroPrefs::settingsFile());
            h.refuse(refused);
            taken = h.changes;
        }
        for (int i = 0; i < taken.values.size(); ++i)
            setValue(taken.values.getAllKeys()[i], taken.values.getAllValues()[i]);
        for (const auto& key : taken.removed)
            removeValue(key);
        if (refused.isNotEmpty())
            setNeedsToBeSaved(false);   // nothing new yet: what is held stays held
        else if (!needsToBeSaved())
            forgetTaken();              // the file holds it already
        startedWith = getAllProperties();
    }

    SaveResult saveChecked()
    {
        const juce::ScopedLock settingsHeld(getLock());
        SaveResult result;
        if (!needsToBeSaved())
            return result;
        if (refused.isNotEmpty())
        {
            keepChanges();
            result.ok = false;
            result.error = refused;
            return result;
        }
        if (const auto problem = unsavable(*this); problem != nemro::platform::SettingsFileProblem::none)
        {
            // Not held either: every later save would meet the same value.
            result.ok = false;
            result.error = "NEMRO did not save its settings: "
                           + juce::String(nemro::platform::describeSettingsFileProblem(problem))
                           + ". The settings file was left as it is.";
            return result;
        }

        const juce::File target = getFile();
        const juce::File folder = target.getParentDirectory();
        // The folder is private to its owner, so the file is never readable by
        // others, not even between its creation and the permission change below.
        const bool folderExisted = folder.isDirectory();
        if (const FolderNotMade notMade = makeFolder(folder); notMade.error != 0)
        {
            keepChanges();
            result.ok = false;
            result.error = "NEMRO could not save its settings: the folder " + notMade.folder.getFullPathName()
                           + " could not be created (" + juce::String(std::strerror(notMade.error)) + ").";
            return result;
        }
        if (!folderExisted)
            ::chmod(folder.getFullPathName().toRawUTF8(), 0700);

        if (!save())
        {
            keepChanges();
            result.ok = false;
            result.error = "NEMRO could not save its settings to " + target.getFullPathName() + ".";
            return result;
        }
        forgetTaken();
        startedWith = getAllProperties();
        if (::chmod(target.getFullPathName().toRawUTF8(), 0600) != 0)
        {
            result.ok = false;
            result.error = "NEMRO saved its settings to " + target.getFullPathName()
                           + " but could not make the file private: " + juce::String(std::strerror(errno)) + ".";
        }
        return result;
    }

    juce::String refused;   // why the file was not read; empty when it was or there is none

private:
    void timerCallback() override
    {
        // At most once a change, so said each time.
        if (const SaveResult result = saveChecked(); !result.ok && refused.isEmpty())
            juce::Logger::writeToLog(result.error);
    }

    /** What this handle changed is held for the process, as the file did not take it. */
    void keepChanges()
    {
        const Changes changes = Changes::between(startedWith, getAllProperties());
        startedWith = getAllProperties();
        Held& h = held();
        const std::lock_guard<std::mutex> hold(h.lock);
        h.keep(changes);
    }

    void forgetTaken()
    {
        if (taken.empty())
            return;
        Held& h = held();
        const std::lock_guard<std::mutex> hold(h.lock);
        h.forget(taken);
        taken = {};
    }

    juce::StringPairArray startedWith { false };   // the values once what is held was taken in
    Changes taken;                                 // what was held when this handle began
};

NemroPrefs::NemroPrefs()
{
    juce::String refused;
    file = nemro::reader::openSettingsFile<File>(NemroCol::getPrefsOptions(), refused);
    file->begin(refused);
}

NemroPrefs::~NemroPrefs() = default;

juce::PropertySet& NemroPrefs::props() noexcept
{
    return *file;
}

juce::File NemroPrefs::settingsFile()
{
    return NemroCol::getPrefsOptions().getDefaultFile();
}

juce::String NemroPrefs::refusal()
{
    Held& h = held();
    if (!h.refused.load(std::memory_order_acquire))
        return {};
    const std::lock_guard<std::mutex> hold(h.lock);
    h.belongTo(settingsFile());
    return h.refusal;
}

NemroPrefs::SaveResult NemroPrefs::save()
{
    return file->saveChecked();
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

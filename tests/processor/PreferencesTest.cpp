// The per-user preferences file: where it lives, its permissions, and a save
// that fails being reported.

#include "chat/text/ServiceAddress.h"
#include "engine/platform/SettingsFileText.h"
#include "processor/Preferences.h"
#include "RepeatedText.h"
#include "SettingsFileSwap.h"
#include "Sanitizers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Points HOME at a fresh folder for one test.
class ScopedHome
{
public:
    ScopedHome()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("prefs-home-" + juce::String(juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
        const char* old = std::getenv("HOME");
        previous = old != nullptr ? old : "";
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedHome()
    {
        ::setenv("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }
    juce::File folder;
    juce::String previous;
};

int modeOf(const juce::File& file)
{
    struct stat st {};
    if (::stat(file.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

TEST(Preferences, OptionsDescribeOneXmlFileNamedNemroSettings)
{
    const auto options = NemroCol::getPrefsOptions();
    EXPECT_EQ(options.applicationName, "NEMRO");
    EXPECT_EQ(options.filenameSuffix, ".settings");
    EXPECT_EQ(options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE(options.commonToAllUsers);
    EXPECT_FALSE(options.ignoreCaseOfKeyNames);
    EXPECT_FALSE(options.doNotSave);
    EXPECT_EQ(options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ(options.processLock, nullptr);
}

TEST(Preferences, WrittenUnderConfigPrivateAndVisibleToASecondReaderAtOnce)
{
    ScopedHome home;
    const juce::File expected = home.folder.getChildFile(".config/NEMRO/NEMRO.settings");
    EXPECT_EQ(NemroPrefs::settingsFile(), expected);
    {
        NemroPrefs prefs;
        prefs->setValue("font_scale", 1.25);
        prefs->setValue("Skill_Level", "Expert");
        const auto result = prefs.save();
        EXPECT_TRUE(result.ok) << result.error;
    }
    ASSERT_TRUE(expected.existsAsFile());
    EXPECT_EQ(modeOf(expected), 0600);
    EXPECT_EQ(modeOf(expected.getParentDirectory()), 0700);

    juce::PropertiesFile second(NemroCol::getPrefsOptions());
    EXPECT_DOUBLE_EQ(second.getDoubleValue("font_scale", 1.0), 1.25);
    EXPECT_EQ(second.getValue("skill_level", "Beginner"), "Beginner"); // keys are case-sensitive
    EXPECT_EQ(second.getValue("Skill_Level"), "Expert");
    EXPECT_TRUE(expected.loadFileAsString().contains("<PROPERTIES>"));

    // A file left readable by an older version becomes private at the next save.
    ::chmod(expected.getFullPathName().toRawUTF8(), 0644);
    {
        NemroPrefs prefs;
        prefs->setValue("debug_dump", true);
        EXPECT_TRUE(prefs.save().ok);
    }
    EXPECT_EQ(modeOf(expected), 0600);

    // The change is on disk as soon as the writer returns (no 3 s delay).
    {
        NemroPrefs writer;
        writer->setValue("colour_scheme", 2);
        writer.save();
        NemroPrefs reader;
        EXPECT_EQ(reader->getIntValue("colour_scheme", 0), 2);
    }
}

// Where something that is no folder stands on the preferences' way (~/.config or
// ~/.config/NEMRO a plain file), no settings file can be there: nothing is refused, so the window
// says nothing of a file; the save names the folder it could not make and why, and what the user
// changed holds for the process. What stands in the way is left as it is.
TEST(Preferences, AFolderThatCannotBeMadeIsNamedAndNoFileIsTakenForRefused)
{
    for (const char* inTheWay : { ".config", ".config/NEMRO" })
    {
        SCOPED_TRACE(inTheWay);
        ScopedHome home;
        const juce::File blocker = home.folder.getChildFile(inTheWay);
        ASSERT_TRUE(blocker.getParentDirectory().createDirectory());
        ASSERT_TRUE(blocker.replaceWithText("not a folder"));
        {
            NemroPrefs prefs;
            prefs->setValue("visual_mode", true);
            const auto result = prefs.save();
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, "NEMRO could not save its settings: the folder " + blocker.getFullPathName()
                                        + " could not be created (" + juce::String(std::strerror(EEXIST)) + ").");
        }
        EXPECT_EQ(NemroPrefs::refusal(), juce::String());
        {
            NemroPrefs later;
            EXPECT_TRUE(later->getBoolValue("visual_mode", false)) << "held for the process";
        }
        EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
        EXPECT_FALSE(NemroPrefs::settingsFile().exists());
    }
}

TEST(Preferences, MissingFileReadsAsDefaults)
{
    ScopedHome home;
    NemroPrefs prefs;
    EXPECT_EQ(prefs->getIntValue("colour_scheme", 0), 0);
    EXPECT_EQ(prefs->getValue("spoken_language", "English"), "English");
    EXPECT_TRUE(prefs.save().ok); // nothing to write
    EXPECT_FALSE(NemroPrefs::settingsFile().exists());
}

// Keeps what is written to JUCE's log while it lives.
class LogCapture final : public juce::Logger
{
public:
    LogCapture() { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override { messages.add(message); }
    juce::StringArray messages;
};

juce::MemoryBlock bytesOf(const std::string& text)
{
    return juce::MemoryBlock(text.data(), text.size());
}

// Puts `bytes` in place as the preferences file; true when they are there.
bool preferencesFileHolds(const juce::MemoryBlock& bytes)
{
    const juce::File file = NemroPrefs::settingsFile();
    return file.getParentDirectory().createDirectory() && file.replaceWithData(bytes.getData(), bytes.getSize());
}

// The preferences file still holds `bytes`, every one.
bool preferencesFileStillHolds(const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock now;
    return NemroPrefs::settingsFile().loadFileAsData(now) && now == bytes;
}

// The preferences file in a form JUCE's PropertiesFile reads besides XML, holding `value`.
juce::MemoryBlock binarySettings(juce::PropertiesFile::StorageFormat format, const juce::String& value)
{
    auto options = NemroCol::getPrefsOptions();
    options.storageFormat = format;
    options.getDefaultFile().deleteFile();
    juce::PropertiesFile file(options);
    file.setValue("colour_scheme", value);
    EXPECT_TRUE(file.save());
    juce::MemoryBlock bytes;
    EXPECT_TRUE(options.getDefaultFile().loadFileAsData(bytes));
    return bytes;
}

// A file that JUCE's PropertiesFile cannot read safely (hand-edited, damaged, or written by
// another program) is never parsed: the settings read as their defaults, the log says which
// file was not read and why, a change is refused with the reason and the file keeps every byte.
TEST(Preferences, AFileJuceCannotReadSafelyIsLeftAsItIsAndReadsAsDefaults)
{
    ScopedHome home;
    LogCapture log;
    const std::string scheme = "<VALUE name=\"colour_scheme\" val=\"2\"/>";
    const auto settings = [&](const std::string& values) {
        return bytesOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + scheme + values + "</PROPERTIES>");
    };
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* reason;
    };
    const Case cases[] = {
        { "100,000 levels", settings("<VALUE name=\"x\">" + nemro::test::nested("<a>", "</a>", 100000) + "</VALUE>"), "nest deeper" },
        { "a document type", bytesOf("<!DOCTYPE PROPERTIES [<!ENTITY e \"&xe;\">]><PROPERTIES>" + scheme
                                     + "<VALUE name=\"y\" val=\"&e;\"/></PROPERTIES>"), "document type" },
        // An entity name that hides the levels after it from a look that takes it for markup.
        { "an entity name that starts a comment, in content",
          settings("<VALUE name=\"x\">&<!--;" + nemro::test::nested("<a>", "</a>", 1000) + "--></VALUE>"), "character reference" },
        { "an entity name that starts an instruction, in content",
          settings("<VALUE name=\"x\">&<?;" + nemro::test::nested("<a>", "</a>", 1000) + "?></VALUE>"), "character reference" },
        { "an entity name past a closing quote",
          settings("<VALUE name=\"x\" a=\"&y\" b=';\">" + nemro::test::nested("<a>", "</a>", 1000) + "'/>"), "character reference" },
        // Every value whose text starts with '<' is parsed again when the settings are saved.
        { "a value of 60,000 levels", settings("<VALUE name=\"x\" val=\"" + nemro::test::nested("<a>", "</a>", 60000) + "\"/>"),
          "read as XML again" },
        { "a value of 60,000 levels in references",
          settings("<VALUE name=\"x\" val=\"" + nemro::test::nested("&lt;a&gt;", "&lt;/a&gt;", 60000) + "\"/>"), "read as XML again" },
        // JUCE writes a value held as an element out on one line, and fails on an element after
        // text inside it.
        { "a value with an element after text", settings("<VALUE name=\"x\"><a>t<b><c/></b></a></VALUE>"), "holds text" },
        // JUCE's reader decodes the longer forms of '<' and '>', which are no markup to a look at bytes.
        { "100,000 levels of '<' and '>' in two bytes",
          settings("<VALUE name=\"x\">" + nemro::test::nestedInTwoByteAngles(100000) + "</VALUE>"),
          "longer form" },
        { "the compressed form", binarySettings(juce::PropertiesFile::storeAsCompressedBinary, "2"), "not XML text" },
        { "the binary form", binarySettings(juce::PropertiesFile::storeAsBinary, "2"), "not XML text" },
        // JUCE reads no settings from these, and would save over them.
        { "another program's root element", bytesOf("<SETTINGS>" + scheme + "</SETTINGS>"), "not a settings file" },
        { "an element left open", bytesOf("<PROPERTIES>" + scheme), "not a settings file" },
        { "larger than the limit",
          settings("<VALUE name=\"x\" val=\"" + std::string(nemro::platform::kMaxSettingsFileBytes, 'A') + "\"/>"),
          "larger than" },
    };
    for (const Case& c : cases)
    {
        // Each file as a new user's: what a refused file's user changes is held for the rest
        // of the process (AChangeMadeWhileTheFileIsRefusedHoldsForTheProcess).
        ScopedHome user;
        const juce::File file = NemroPrefs::settingsFile();
        ASSERT_TRUE(preferencesFileHolds(c.bytes));
        juce::String refusal;
        {
            NemroPrefs prefs;
            EXPECT_EQ(prefs->getIntValue("colour_scheme", 0), 0) << c.what;
            prefs->setValue("colour_scheme", 3);
            const auto result = prefs.save();
            EXPECT_FALSE(result.ok) << c.what;
            EXPECT_TRUE(result.error.startsWith("NEMRO did not read the settings file " + file.getFullPathName()))
                << c.what << ": " << result.error;
            EXPECT_TRUE(result.error.contains(c.reason)) << c.what << ": " << result.error;
            EXPECT_TRUE(log.messages.contains(result.error)) << c.what;
            refusal = result.error;
        }
        // Said once, however often the preferences are opened, changed and let go of.
        {
            NemroPrefs again;
            again->setValue("colour_scheme", 1);
        }
        EXPECT_EQ(std::count(log.messages.begin(), log.messages.end(), refusal), 1) << c.what;
        EXPECT_TRUE(preferencesFileStillHolds(c.bytes)) << c.what;
    }
}

// A save writes every value back (one that is XML as an element two levels down, any other
// as an attribute, escaped) and gives every value element a "val": a file that is read must be
// read again after that, or the next start would use the defaults and save none, for good.
TEST(Preferences, AFileThatIsReadIsReadAgainAfterASave)
{
    ScopedHome home;
    LogCapture log;
    const auto settings = [](const std::string& values) {
        return bytesOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + values + "</PROPERTIES>");
    };
    const auto nestedValue = [&](int levels) {
        return settings("<VALUE name=\"x\" val=\"" + nemro::test::nested("&lt;a&gt;", "&lt;/a&gt;", levels) + "\"/>");
    };
    std::string namesOnly;
    for (int i = 0; i < nemro::platform::kMaxSettingsNames / 3 + 1; ++i)
        namesOnly += "<VALUE name=\"k" + std::to_string(i) + "\"/>";
    const auto wrappedOnEveryAttribute = [&](std::size_t name) {
        return settings("<VALUE name=\"x\">" + nemro::test::elementWrappedOnEveryAttribute(name) + "</VALUE>");
    };
    // Four bytes below the size limit: a save alone writes more (CR LF line ends, indentation).
    const auto nearlyFull = [&] {
        const auto empty = settings("\n<VALUE name=\"x\" val=\"\"/>\n").getSize();
        return settings("\n<VALUE name=\"x\" val=\"" + std::string(nemro::platform::kMaxSettingsFileBytes - empty - 4, 'A')
                        + "\"/>\n");
    };
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        bool read;
    };
    const Case cases[] = {
        { "a value nested as deep as a save keeps", nestedValue(nemro::platform::kMaxSettingsValueNesting), true },
        { "as deep as the file's own limit", nestedValue(nemro::platform::kMaxReceivedNesting), false },
        { "a value that costs more to read once written in references",
          settings("<VALUE name=\"x\" val=\"" + nemro::test::repeated("\xC3\xA9", 3000) + "\"/>"), true },
        { "value elements without a val", settings(namesOnly), false },
        { "a value element holding text", settings("<VALUE name=\"x\">" + nemro::test::repeated("&amp;", 5000) + "</VALUE>"),
          false },
        { "a long element name wrapped on every attribute", wrappedOnEveryAttribute(20000), true },
        { "one that a save writes back past the size limit", wrappedOnEveryAttribute(40000), false },
        { "a file just below the size limit", nearlyFull(), false },
    };
    for (const Case& c : cases)
    {
        ScopedHome user;
        ASSERT_TRUE(preferencesFileHolds(c.bytes));
        juce::String value;
        {
            NemroPrefs prefs;
            value = prefs->getValue("x");
            prefs->setValue("colour_scheme", 3);
            const auto result = prefs.save();
            EXPECT_EQ(result.ok, c.read) << c.what << ": " << result.error;
        }
        if (!c.read)
        {
            EXPECT_TRUE(preferencesFileStillHolds(c.bytes)) << c.what;
            continue;
        }
        NemroPrefs again;
        EXPECT_EQ(again->getIntValue("colour_scheme", 0), 3) << c.what;
        // A value that is XML comes back as JUCE writes it (an empty element as <a/>).
        const auto before = juce::parseXML(value);
        const auto after = juce::parseXML(again->getValue("x"));
        EXPECT_TRUE(before != nullptr ? after != nullptr && after->isEquivalentTo(before.get(), false)
                                      : again->getValue("x") == value)
            << c.what;
        again->setValue("colour_scheme", 1);
        const auto result = again.save();
        EXPECT_TRUE(result.ok) << c.what << ": " << result.error;
    }
}

// A value set at run time may come from outside (the tolerance version the advice service
// announces is kept as "tol_cached_version"). JUCE's save parses every value that looks like XML
// again: such a value is held to the look every value read from the file passes, before the
// save. One that fails is never parsed, and the file stays as it was.
TEST(Preferences, AValueSetAtRunTimeIsHeldToTheLookOfTheFilesOwnBeforeASave)
{
    ScopedHome home;
    LogCapture log;
    {
        NemroPrefs prefs;
        prefs->setValue("colour_scheme", 2);
        ASSERT_TRUE(prefs.save().ok);
    }
    const auto value = [](int levels) { return juce::String(nemro::test::nested("<a>", "</a>", levels)); };
    struct Case
    {
        const char* what;
        juce::String value;
        bool saved;
    };
    const Case cases[] = {
        { "as deep as a save keeps", value(nemro::platform::kMaxSettingsValueNesting), true },
        { "a level deeper", value(nemro::platform::kMaxSettingsValueNesting + 1), false },
        { "100,000 levels, which JUCE's reader would recurse through", value(100000), false },
        { "text inside an element, which no read would take back", "<a>2026.1</a>", false },
        { "a plain version", "2026.1", true },
    };
    for (const Case& c : cases)
    {
        juce::MemoryBlock before;
        ASSERT_TRUE(NemroPrefs::settingsFile().loadFileAsData(before));
        {
            NemroPrefs prefs;
            prefs->setValue("tol_cached_version", c.value);
            const auto result = prefs.save();
            EXPECT_EQ(result.ok, c.saved) << c.what << ": " << result.error;
            if (!c.saved)
            {
                EXPECT_TRUE(result.error.startsWith("NEMRO did not save its settings: ")) << c.what << ": " << result.error;
            }
        }
        if (!c.saved)
        {
            EXPECT_TRUE(preferencesFileStillHolds(before)) << c.what;
        }
        NemroPrefs again;
        EXPECT_EQ(again->getIntValue("colour_scheme", 0), 2) << c.what;
        if (c.saved)
        {
            const auto written = juce::parseXML(c.value);
            const auto read = juce::parseXML(again->getValue("tol_cached_version"));
            EXPECT_TRUE(written != nullptr ? read != nullptr && read->isEquivalentTo(written.get(), false)
                                           : again->getValue("tol_cached_version") == c.value)
                << c.what;
        }
    }
}

// The file is read once: the check decides on the bytes that are parsed, so a file swapped
// right after the read (by a process that can write the user's settings) changes nothing.
TEST(Preferences, AFileChangedAfterItWasReadIsNotWhatIsRead)
{
    LogCapture log;
    for (const auto& c : nemro::test::settingsSwaps())
    {
        ScopedHome home;
        ASSERT_TRUE(preferencesFileHolds(bytesOf(c.read)));
        {
            const nemro::test::SwapSettingsAfterRead swap(c.swapped);
            NemroPrefs prefs;
            ASSERT_EQ(swap.swaps(), 1) << c.what;
            EXPECT_EQ(nemro::test::holdsTheReadSettings(prefs.props()), c.refusal == nullptr) << c.what;
            EXPECT_EQ(prefs->getAllProperties().size(), c.refusal == nullptr ? 2 : 0) << c.what;
            prefs->setValue("font_scale", 1.5);
            const auto result = prefs.save();
            EXPECT_EQ(result.ok, c.refusal == nullptr) << c.what << ": " << result.error;
            if (c.refusal != nullptr)
            {
                EXPECT_TRUE(result.error.contains(c.refusal)) << c.what << ": " << result.error;
            }
        }
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE(preferencesFileStillHolds(bytesOf(c.swapped))) << c.what;
            continue;
        }
        // Saved over what was swapped in: what was read, and the change.
        NemroPrefs again;
        EXPECT_TRUE(nemro::test::holdsTheReadSettings(again.props())) << c.what;
        EXPECT_DOUBLE_EQ(again->getDoubleValue("font_scale", 1.0), 1.5) << c.what;
        EXPECT_EQ(modeOf(NemroPrefs::settingsFile()), 0600) << c.what;
    }
}

// A preferences file that is there but cannot be opened or read whole (no file descriptor free,
// as in a host with many plug-ins and files open; no permission; a read error) is no empty one:
// nothing is saved over it, and a later read, which can read it, finds every value it held and
// what was changed meanwhile.
TEST(Preferences, AFileThatCannotBeOpenedOrReadIsNeverSavedOverAndALaterReadLosesNothing)
{
    LogCapture log;
    const auto held = bytesOf(nemro::test::settingsDocument(
        "<VALUE name=\"advice_service_url\" val=\"http://127.0.0.1:47999/ai\"/><VALUE name=\"colour_scheme\" val=\"2\"/>"
        "<VALUE name=\"training_consent_v4\" val=\"1\"/>"));
    for (const auto& failure : nemro::test::settingsReadFailures())
    {
        SCOPED_TRACE(failure.what);
        ScopedHome home;
        ASSERT_TRUE(preferencesFileHolds(held));
        {
            std::unique_ptr<NemroPrefs> prefs;
            {
                const auto failing = failure.begin();
                ASSERT_NE(failing, nullptr);
                prefs = std::make_unique<NemroPrefs>();
            }
            EXPECT_FALSE((*prefs)->getBoolValue("training_consent_v4", false));
            (*prefs)->setValue("shown_welcome", true);   // as the first-run tour does
            const auto result = prefs->save();
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(result.error.startsWith("NEMRO did not read the settings file "
                                                + NemroPrefs::settingsFile().getFullPathName() + ": it could not be read ("
                                                + juce::String(failure.reason) + ")"))
                << result.error;
            EXPECT_TRUE((*prefs)->getBoolValue("shown_welcome", false));
        }
        EXPECT_TRUE(preferencesFileStillHolds(held));

        {
            NemroPrefs later;
            EXPECT_EQ(later->getValue(NemroPrefs::serviceAddressKey), "http://127.0.0.1:47999/ai");
            EXPECT_EQ(later->getIntValue("colour_scheme", 0), 2);
            EXPECT_TRUE(later->getBoolValue("training_consent_v4", false));
            EXPECT_TRUE(later->getBoolValue("shown_welcome", false));
        }
        // And saved with them, as JUCE itself reads the file.
        const juce::PropertiesFile juces(NemroCol::getPrefsOptions());
        EXPECT_EQ(juces.getValue(NemroPrefs::serviceAddressKey), "http://127.0.0.1:47999/ai");
        EXPECT_EQ(juces.getIntValue("colour_scheme", 0), 2);
        EXPECT_TRUE(juces.getBoolValue("training_consent_v4", false));
        EXPECT_TRUE(juces.getBoolValue("shown_welcome", false));
    }
}

// While the file is refused, what the user changes (a value set, one removed) holds for the rest
// of the process in every handle, though the file stays as it is; the window is told why while
// it holds.
// Once the file is corrected, the first handle that reads it saves what was held over what it
// holds, and from then on the file alone decides.
TEST(Preferences, AChangeMadeWhileTheFileIsRefusedHoldsForTheProcess)
{
    ScopedHome home;
    LogCapture log;
    const auto refused = bytesOf("<!DOCTYPE PROPERTIES><PROPERTIES><VALUE name=\"colour_scheme\" val=\"2\"/></PROPERTIES>");
    ASSERT_TRUE(preferencesFileHolds(refused));
    juce::String refusal;
    {
        NemroPrefs prefs;
        EXPECT_EQ(prefs->getIntValue("colour_scheme", 0), 0);
        prefs->setValue("colour_scheme", 3);
        prefs->setValue("shown_walkthrough", true);
        prefs->setValue("training_consent_v4", true);
        refusal = prefs.save().error;
    }
    EXPECT_TRUE(refusal.startsWith("NEMRO did not read the settings file " + NemroPrefs::settingsFile().getFullPathName()))
        << refusal;
    EXPECT_TRUE(refusal.endsWith("until it is corrected or removed, NEMRO saves no settings, and what you change "
                                 "holds only until NEMRO closes."))
        << refusal;
    {
        NemroPrefs prefs;
        EXPECT_EQ(prefs->getIntValue("colour_scheme", 0), 3);
        EXPECT_TRUE(prefs->getBoolValue("shown_walkthrough", false));
        prefs->removeValue("shown_walkthrough");
    }
    {
        NemroPrefs prefs;
        EXPECT_FALSE(prefs->containsKey("shown_walkthrough"));
        EXPECT_TRUE(prefs->getBoolValue("training_consent_v4", false));
    }
    EXPECT_TRUE(preferencesFileStillHolds(refused));
    // The window is told while it holds, as often as it asks.
    EXPECT_EQ(NemroPrefs::refusal(), refusal);
    EXPECT_EQ(NemroPrefs::refusal(), refusal);

    // Corrected: what was held goes over what the file holds, and is saved with the rest.
    ASSERT_TRUE(preferencesFileHolds(bytesOf(nemro::test::settingsDocument(
        "<VALUE name=\"colour_scheme\" val=\"2\"/><VALUE name=\"font_scale\" val=\"1.5\"/>"
        "<VALUE name=\"shown_walkthrough\" val=\"1\"/>"))));
    {
        NemroPrefs prefs;
        EXPECT_EQ(prefs->getIntValue("colour_scheme", 0), 3);
        EXPECT_DOUBLE_EQ(prefs->getDoubleValue("font_scale", 1.0), 1.5);
        EXPECT_FALSE(prefs->containsKey("shown_walkthrough"));
    }
    EXPECT_EQ(NemroPrefs::refusal(), juce::String());
    {
        juce::PropertiesFile juces(NemroCol::getPrefsOptions());
        EXPECT_EQ(juces.getIntValue("colour_scheme", 0), 3);
        EXPECT_DOUBLE_EQ(juces.getDoubleValue("font_scale", 1.0), 1.5);
        EXPECT_TRUE(juces.getBoolValue("training_consent_v4", false));
        EXPECT_FALSE(juces.containsKey("shown_walkthrough"));
        // Another instance changes the file: nothing is held any more to go over it.
        juces.setValue("colour_scheme", 1);
        ASSERT_TRUE(juces.save());
    }
    {
        NemroPrefs prefs;
        EXPECT_EQ(prefs->getIntValue("colour_scheme", 0), 1);
    }

    // Refused again after a read passed: the window is told again.
    ASSERT_TRUE(preferencesFileHolds(refused));
    {
        NemroPrefs prefs;
    }
    EXPECT_EQ(NemroPrefs::refusal(), refusal);
}

// JUCE's PropertiesFile also saves by itself on a timer 3 s after a change, for a handle that
// lives that long: that save meets the same check as every other, and a value the check refuses
// leaves the file as it was.
TEST(Preferences, TheSaveJucesTimerMakesMeetsTheSameCheck)
{
    ScopedHome home;
    LogCapture log;
    juce::ScopedJuceInitialiser_GUI juce;
    {
        NemroPrefs prefs;
        prefs->setValue("colour_scheme", 2);
        ASSERT_TRUE(prefs.save().ok);
    }
    juce::MemoryBlock before;
    ASSERT_TRUE(NemroPrefs::settingsFile().loadFileAsData(before));
    const juce::String refusedValues[] = { juce::String(nemro::test::nested("<a>", "</a>", nemro::platform::kMaxSettingsValueNesting + 1)),
                                           "<a>2026.1</a>" };
    for (const juce::String& value : refusedValues)
    {
        log.messages.clear();
        {
            NemroPrefs prefs;
            prefs->setValue("tol_cached_version", value);
            // Until the timer's save has run: it said why it did not save, or the file changed.
            const auto saidOrSaved = [&] {
                return log.messages.joinIntoString("\n").contains("NEMRO did not save its settings: ")
                       || !preferencesFileStillHolds(before);
            };
            const double end = juce::Time::getMillisecondCounterHiRes() + 3000 + nemro::test::waitLimitMs(5000);
            while (!saidOrSaved() && juce::Time::getMillisecondCounterHiRes() < end)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            EXPECT_TRUE(preferencesFileStillHolds(before)) << value.substring(0, 40);
            EXPECT_TRUE(saidOrSaved()) << "the timer's save never ran";
        }
        EXPECT_TRUE(preferencesFileStillHolds(before)) << value.substring(0, 40);
    }
}

} // namespace

namespace {

TEST(Preferences, AdviceServiceAddressDefaultsToTheLocalServiceAndRefusesUnsafeHandEdits)
{
    ScopedHome home;
    // The test environment points the variable at a port of its own: put back after the test.
    struct RestoreVariable
    {
        const char* given = std::getenv(nemro::chat::kServiceAddressVariable);
        const std::string value = given != nullptr ? given : "";
        ~RestoreVariable()
        {
            if (given != nullptr)
                ::setenv(nemro::chat::kServiceAddressVariable, value.c_str(), 1);
            else
                ::unsetenv(nemro::chat::kServiceAddressVariable);
        }
    } restore;
    struct Case
    {
        const char* stored;     // nullptr: no such preference
        const char* variable;   // NEMRO_ADVICE_SERVICE_URL, nullptr: not set
        const char* url;
        bool refused;
    };
    const Case cases[] = {
        { nullptr, nullptr, "http://127.0.0.1:47630/ai", false },
        { "   ", nullptr, "http://127.0.0.1:47630/ai", false },
        { nullptr, " ", "http://127.0.0.1:47630/ai", false },
        { " https://advice.example.com/ai ", nullptr, "https://advice.example.com/ai", false },
        { "http://localhost:9000/ai", nullptr, "http://localhost:9000/ai", false },
        { "http://advice.example.com/ai", nullptr, "", true },
        { "https://me:secret@advice.example.com/ai", nullptr, "", true },
        { "not an address", nullptr, "", true },
        // The variable stands in for an absent preference only, and is checked alike.
        { nullptr, "http://127.0.0.1:9/ai", "http://127.0.0.1:9/ai", false },
        { "  ", "http://127.0.0.1:9/ai", "http://127.0.0.1:9/ai", false },
        { "http://localhost:9000/ai", "http://127.0.0.1:9/ai", "http://localhost:9000/ai", false },
        { nullptr, "http://advice.example.com/ai", "", true },
        { nullptr, "https://me:secret@advice.example.com/ai", "", true },
    };
    for (const auto& c : cases)
    {
        const std::string label = std::string(c.stored ? c.stored : "(absent)") + " / " + (c.variable ? c.variable : "(unset)");
        if (c.variable == nullptr)
            ::unsetenv(nemro::chat::kServiceAddressVariable);
        else
            ::setenv(nemro::chat::kServiceAddressVariable, c.variable, 1);
        {
            NemroPrefs writer;
            if (c.stored == nullptr)
                writer->removeValue(NemroPrefs::serviceAddressKey);
            else
                writer->setValue(NemroPrefs::serviceAddressKey, c.stored);
            ASSERT_TRUE(writer.save().ok);
        }
        NemroPrefs prefs;
        const auto address = prefs.adviceServiceAddress();
        EXPECT_EQ(address.url, c.url) << label;
        EXPECT_EQ(address.problem.isNotEmpty(), c.refused) << label;
        EXPECT_FALSE(address.problem.contains("secret"));
    }
}

} // namespace

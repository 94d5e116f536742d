// Opening a settings file (reader/plugin/SettingsFile.h): the settings are what JUCE's
// PropertiesFile reads from the same file, and the file is read once, so what is read is what
// was checked; for the Standalone programs' own settings, opened as the programs open them.

#include "SettingsFileSwap.h"
#include "reader/plugin/SettingsFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
bool fileHolds (const juce::File& file, const std::string& bytes)
{
    juce::MemoryBlock now;
    return file.loadFileAsData (now) && now == juce::MemoryBlock (bytes.data(), bytes.size());
}

// The settings parsed from the bytes read are those JUCE's PropertiesFile reads from the file
// itself: values as attributes (references decoded) or as elements (written on one line), a
// byte-order mark, a file longer than the 8 KiB JUCE reads alone first, and what it skips.
TEST (SettingsFile, ReadsWhatJucesPropertiesFileReads)
{
    const auto options = nemro::reader::standaloneSettingsOptions ("reading");
    const juce::File file = options.getDefaultFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const std::string longValue (20000, 'v');
    const std::string documents[] = {
        nemro::test::settingsDocument ("<VALUE name=\"text\" val=\"a &amp; b &lt;c&gt; &#233;&#x1F600; \xC3\xA9\xF0\x9F\x98\x80\"/>"
                                       "<VALUE name=\"number\" val=\"-1.5\"/>"),
        nemro::test::settingsDocument ("\r\n  <VALUE name=\"audioSetup\">\r\n    <DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"d &amp; e\">\r\n"
                                       "      <MIDIINPUT name=\"m\" identifier=\"1\"/>\r\n    </DEVICESETUP>\r\n  </VALUE>\r\n"),
        "\xEF\xBB\xBF" + nemro::test::settingsDocument ("<VALUE name=\"marked\" val=\"1\"/>"),
        nemro::test::settingsDocument ("<VALUE name=\"long\" val=\"" + longValue + "\"/><VALUE name=\"after\" val=\"2\"/>"),
        // No name, an empty one, a second of the same name, both an element and "val", and
        // elements that are no VALUE.
        nemro::test::settingsDocument ("<!-- a comment --><VALUE val=\"1\"/><VALUE name=\"\" val=\"2\"/><VALUE name=\"twice\" val=\"3\"/>"
                                       "<VALUE name=\"twice\" val=\"4\"/><VALUE name=\"both\" val=\"5\"><b c=\"6\"/></VALUE><OTHER name=\"o\" val=\"7\"/>"),
        nemro::test::settingsDocument (""),
    };
    for (const std::string& document : documents)
    {
        ASSERT_TRUE (file.replaceWithData (document.data(), document.size()));
        juce::String refusal;
        const auto settings = nemro::reader::openSettingsFile (options, refusal);
        ASSERT_TRUE (refusal.isEmpty()) << refusal << "\n" << document.substr (0, 300);
        juce::PropertiesFile juces (options);
        ASSERT_TRUE (juces.isValidFile()) << document.substr (0, 300);
        EXPECT_TRUE (settings->getAllProperties() == juces.getAllProperties())
            << settings->getAllProperties().getDescription() << "\n" << juces.getAllProperties().getDescription();
    }
}

// A file swapped right after the read (by a process that can write the user's settings) changes
// nothing: a document JUCE's reader overflows the stack on is never parsed, other settings are
// not used, and a file without settings is never saved over, whatever replaced it.
TEST (StandaloneSettingsFile, AFileChangedAfterItWasReadIsNotWhatIsRead)
{
    const auto options = nemro::reader::standaloneSettingsOptions ("NEMRO Reader");
    const juce::File file = options.getDefaultFile();
    ASSERT_EQ (file, juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/NEMRO Reader.settings"));
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    for (const auto& c : nemro::test::settingsSwaps())
    {
        ASSERT_TRUE (file.replaceWithData (c.read.data(), c.read.size()));
        juce::String refusal;
        std::unique_ptr<juce::PropertiesFile> settings;
        {
            const nemro::test::SwapSettingsAfterRead swap (c.swapped);
            settings = nemro::reader::openSettingsFile (options, refusal);
            ASSERT_EQ (swap.swaps(), 1) << c.what;
        }
        EXPECT_EQ (nemro::test::holdsTheReadSettings (*settings), c.refusal == nullptr) << c.what;
        EXPECT_EQ (settings->getAllProperties().size(), c.refusal == nullptr ? 2 : 0) << c.what;
        EXPECT_EQ (refusal.isEmpty(), c.refusal == nullptr) << c.what << ": " << refusal;
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE (refusal.contains (c.refusal)) << c.what << ": " << refusal;
        }
        // What the Standalone window writes, saved as the program saves when it quits.
        settings->setValue ("shouldMuteInput", false);
        ASSERT_EQ (settings->saveIfNeeded(), c.refusal == nullptr) << c.what;
        settings.reset();
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE (fileHolds (file, c.swapped)) << c.what;
            continue;
        }
        // Saved over what was swapped in, as JUCE itself reads the file back.
        juce::PropertiesFile again (options);
        EXPECT_TRUE (nemro::test::holdsTheReadSettings (again)) << c.what;
        EXPECT_FALSE (again.getBoolValue ("shouldMuteInput", true)) << c.what;
    }
}
// A Standalone program's settings file that is there but cannot be opened or read whole (no
// file descriptor free, no permission, a read error) is no empty one: the program starts on the
// default settings, says why in words that name that program, and its save as it quits leaves
// the file as it was.
TEST (StandaloneSettingsFile, AFileThatCannotBeOpenedOrReadIsNeverSavedOverAndTheProgramSaysSo)
{
    const std::string held = nemro::test::settingsDocument (
        "<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\"/></VALUE><VALUE name=\"colour_scheme\" val=\"2\"/>");
    for (const char* program : { "NEMRO", "NEMRO Reader" })
    {
        const auto options = nemro::reader::standaloneSettingsOptions (program);
        const juce::File file = options.getDefaultFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        for (const auto& failure : nemro::test::settingsReadFailures())
        {
            SCOPED_TRACE (std::string (program) + ", " + failure.what);
            ASSERT_TRUE (file.replaceWithData (held.data(), held.size()));
            juce::String refusal;
            std::unique_ptr<juce::PropertiesFile> settings;
            {
                const auto failing = failure.begin();
                ASSERT_NE (failing, nullptr);
                settings = nemro::reader::openSettingsFile (options, refusal);
            }
            const juce::String name (program);
            EXPECT_EQ (refusal, name + " did not read the settings file " + file.getFullPathName() + ": it could not be read ("
                                    + juce::String (failure.reason) + "). It was left as it is: until it is corrected or removed, "
                                    + name + " saves no settings, and what you change holds only until " + name + " closes.");
            EXPECT_EQ (settings->getAllProperties().size(), 0);
            settings->setValue ("shouldMuteInput", false);
            EXPECT_FALSE (settings->saveIfNeeded());
            settings.reset();
            EXPECT_TRUE (fileHolds (file, held));
        }
    }
}
} // namespace

// The Standalone programs' own settings file, opened as the programs open it: read once, and
// what is read is what was checked.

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

// A file swapped right after the read (by a process that can write the user's settings) changes
// nothing: a document JUCE's reader overflows the stack on is never parsed, other settings are
// not used, and a file without settings is never saved over, whatever replaced it.
TEST (StandaloneSettings, AFileChangedAfterItWasReadIsNotWhatIsRead)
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
        EXPECT_EQ (settings->saveIfNeeded(), c.refusal == nullptr) << c.what;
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
} // namespace

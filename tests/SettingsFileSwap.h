#pragma once

// A settings file swapped right after it was read (nemro::reader::afterSettingsFileRead), and
// the swaps the preferences' and the Standalone settings' tests both make: what is read must be
// what was checked, never what the file holds a moment later.

#include "RepeatedText.h"
#include "reader/plugin/SettingsFile.h"

#include <string>
#include <utility>
#include <vector>

namespace nemro::test
{

/** While it lives, a settings file is replaced by `bytes` right after each read of it. */
class SwapSettingsAfterRead
{
public:
    explicit SwapSettingsAfterRead(std::string bytes)
    {
        replacement() = std::move(bytes);
        swapCount() = 0;
        nemro::reader::afterSettingsFileRead = swap;
    }
    ~SwapSettingsAfterRead() { nemro::reader::afterSettingsFileRead = nullptr; }

    SwapSettingsAfterRead(const SwapSettingsAfterRead&) = delete;
    SwapSettingsAfterRead& operator=(const SwapSettingsAfterRead&) = delete;

    /** How many times the file was swapped. */
    int swaps() const { return swapCount(); }

private:
    static std::string& replacement()
    {
        static std::string bytes;
        return bytes;
    }
    static int& swapCount()
    {
        static int count = 0;
        return count;
    }
    static void swap(const juce::File& file)
    {
        if (file.replaceWithData(replacement().data(), replacement().size()))
            ++swapCount();
    }
};

inline std::string settingsDocument(const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + values + "</PROPERTIES>\n";
}

struct SettingsSwap
{
    const char* what;
    std::string read;      // the file when it is read
    std::string swapped;   // the file right after
    const char* refusal;   // nullptr: the settings of `read` are used; else part of why it is refused
};

/** The settings of every `read` that is used: an audio set-up and a colour scheme. */
inline bool holdsTheReadSettings(const juce::PropertySet& settings)
{
    const auto audioSetup = settings.getXmlValue("audioSetup");
    return settings.getIntValue("colour_scheme", 0) == 2 && audioSetup != nullptr
           && audioSetup->getStringAttribute("deviceType") == "ALSA";
}

inline std::vector<SettingsSwap> settingsSwaps()
{
    const std::string settings = settingsDocument(
        "<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\"/></VALUE><VALUE name=\"colour_scheme\" val=\"2\"/>");
    return {
        // JUCE's reader recurses once per level and overflows the stack.
        { "100,000 levels after settings", settings,
          settingsDocument("<VALUE name=\"colour_scheme\" val=\"5\"/><VALUE name=\"audioSetup\">"
                           + nested("<a>", "</a>", 100000) + "</VALUE>"),
          nullptr },
        { "other settings after settings", settings,
          settingsDocument("<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"JACK\"/></VALUE>"
                           "<VALUE name=\"colour_scheme\" val=\"5\"/>"),
          nullptr },
        // Whether a file without settings may be saved over is decided on the bytes read too.
        { "a blank file after another program's", "<SETTINGS><VALUE name=\"colour_scheme\" val=\"2\"/></SETTINGS>\n", "\n",
          "not a settings file" },
    };
}

} // namespace nemro::test

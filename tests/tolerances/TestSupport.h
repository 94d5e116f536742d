/*
 * Test helpers: parseJson turns JSON text into a juce::var and records a failed expectation on a
 * parse error, while ScopedTestHome points the home and config environment variables at a private
 * temporary folder, then restores them and deletes the folder when it goes out of scope.
 */
#pragma once

#include "tolerances/GenreTolerances.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nemro::tests
{
inline juce::var parseJson(const char* text)
{
    juce::var parsed;
    const auto result = juce::JSON::parse(juce::String::fromUTF8(text), parsed);
    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
    return parsed;
}

// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for the life of the object and
// removes the folder afterwards.
class ScopedTestHome
{
public:
    ScopedTestHome()
    {
        // mkdtemp replaces the trailing six X characters in place, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/nemro_tol_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        folder = juce::File(juce::String(made != nullptr ? made : "/tmp/nemro_tol_test_fallback"));
        saveAndSet("HOME", savedHome, hadHome, folder.getFullPathName());
        saveAndSet("XDG_CONFIG_HOME", savedConfig, hadConfig, folder.getChildFile(".config").getFullPathName());
    }

    ~ScopedTestHome()
    {
        restore("HOME", savedHome, hadHome);
        restore("XDG_CONFIG_HOME", savedConfig, hadConfig);
        folder.deleteRecursively();
    }

    ScopedTestHome(const ScopedTestHome&) = delete;
    ScopedTestHome& operator=(const ScopedTestHome&) = delete;

    juce::File root() const { return folder; }

private:
    static void saveAndSet(const char* name, std::string& saved, bool& had, const juce::String& value)
    {
        const char* old = std::getenv(name);
        had = old != nullptr;
        // Whether the variable existed is kept apart from its text, so a variable that was unset
        // is unset again rather than restored as empty.
        saved = had ? old : "";
        setenv(name, value.toRawUTF8(), 1);
    }

    static void restore(const char* name, const std::string& saved, bool had)
    {
        if (had)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

    juce::File folder;
    std::string savedHome, savedConfig;
    bool hadHome = false, hadConfig = false;
};
} // namespace nemro::tests

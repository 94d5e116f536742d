#pragma once

// Shared by the chat tests: a private HOME and temporary folder per test, the message loop,
// and the preferences the request thread reads.

#include "processor/Preferences.h"
#include "tests/Sanitizers.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace nemro::chat::test
{

/** HOME and TMPDIR in a fresh folder for one test (set before any thread starts, restored
    after), so parallel tests never share preferences or payload files. */
class ScopedTestHome
{
public:
    ScopedTestHome()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/chat-home-XXXXXX";
        folder = juce::File(juce::String(::mkdtemp(pattern.data())));
        save("HOME", oldHome);
        save("TMPDIR", oldTmp);
        tmp_ = folder.getChildFile("tmp");
        tmp_.createDirectory();
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv("TMPDIR", tmp_.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTestHome()
    {
        restore("HOME", oldHome);
        restore("TMPDIR", oldTmp);
        folder.deleteRecursively();
    }

    juce::File home() const { return folder; }
    juce::File tmp() const { return tmp_; }

private:
    static void save(const char* name, std::string& into)
    {
        const char* value = std::getenv(name);
        into = value != nullptr ? value : "";
    }
    static void restore(const char* name, const std::string& value)
    {
        if (value.empty())
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    }

    juce::File folder;
    juce::File tmp_;
    std::string oldHome, oldTmp;
};

/** Sets an environment variable (unsets it for a null value) for one scope. */
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* variable, const char* value) : name(variable)
    {
        const char* old = std::getenv(variable);
        had = old != nullptr;
        previous = had ? old : "";
        if (value != nullptr)
            ::setenv(variable, value, 1);
        else
            ::unsetenv(variable);
    }
    ~ScopedEnvironment()
    {
        if (had)
            ::setenv(name, previous.c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    bool had = false;
    std::string previous;
};
/** The legacy text requests for one scope: a pane built inside it has no product engine. */
struct ScopedLegacyRequests
{
    ScopedEnvironment variable { "NEMRO_V2_FORCE_LEGACY", "1" };
};

/** Runs the message loop until `done`, or until the wait limit `ms` (scaled for a busy
    machine, tests/Sanitizers.h) has passed; returns `done()`. */
inline bool pumpUntil(const std::function<bool()>& done, int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + nemro::test::waitLimitMs(ms);
    while (!done() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return done();
}

/** Runs the message loop until every message posted before the call has run (a click that
    triggerClick posted, a scroll, a step a constructor posted: the queue is first in, first
    out, so a marker posted now runs after them), or until the wait limit `ms` (scaled) has
    passed; returns whether they have. */
inline bool pumpPosted(int ms = 5000)
{
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([ran] { ran->store(true); });
    return pumpUntil([ran] { return ran->load(); }, ms);
}

/** Runs the message loop for `ms` (not scaled: a time to let things happen, not a limit). */
inline void pump(int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

template <typename Value>
void setPreference(const char* key, const Value& value)
{
    NemroPrefs prefs;
    prefs->setValue(key, value);
    ASSERT_TRUE(prefs.save().ok);
}

/** The preferences of a user who agreed to the data-use terms (confirmed by the service) and
    has seen the welcome card and the tour: a pane opened now shows no onboarding card and
    sends no consent record. For tests about anything but the onboarding. */
inline void markOnboarded()
{
    NemroPrefs prefs;
    for (const char* key : { "training_consent_v4", "training_consent_synced_v4", "shown_welcome", "shown_walkthrough" })
        prefs->setValue(key, true);
    prefs.save();
}

/** Runs this test program again as a child with `environment` ("NAME=value ..." words put
    before it) and returns what it printed. The child does its job in a static initialiser
    keyed by that environment and exits before any test runs. */
inline std::string runThisProgram(const std::string& environment)
{
    const juce::File self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    const std::string command = "env " + environment + " '" + self.getFullPathName().toStdString() + "'";
    std::string out;
    if (FILE* child = ::popen(command.c_str(), "r"))
    {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, child) != nullptr)
            out += buffer;
        ::pclose(child);
    }
    return out;
}

/** Every regular file under `folder` (hidden ones too) that holds `needle` as raw bytes. */
inline juce::StringArray filesHolding(const juce::File& folder, const std::string& needle)
{
    juce::StringArray holding;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock data;
        if (!entry.getFile().loadFileAsData(data))
            continue;
        const char* begin = static_cast<const char*>(data.getData());
        const char* end = begin + data.getSize();
        if (std::search(begin, end, needle.begin(), needle.end()) != end)
            holding.add(entry.getFile().getFullPathName());
    }
    return holding;
}

} // namespace nemro::chat::test

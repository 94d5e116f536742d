#pragma once

// A short-lived handle on the per-user preferences file: build one per use,
// read or set values, save, let it go. Saving writes the file at once, keeps it
// readable by its owner only and reports a failure instead of dropping it.
// A hand-edited file that JUCE's XML parser could not read safely is never parsed
// (reader/plugin/SettingsFile.h): the handle then reads as defaults and never
// writes, so the file stays as it is.

#include "editor/NemroCol.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class NemroPrefs
{
public:
    struct SaveResult
    {
        bool ok = true;
        juce::String error;   // empty when ok
    };

    NemroPrefs();
    /** Saves a pending change; a failure is written to the JUCE log. */
    ~NemroPrefs();

    NemroPrefs(const NemroPrefs&) = delete;
    NemroPrefs& operator=(const NemroPrefs&) = delete;

    juce::PropertiesFile& props() noexcept { return *file; }
    juce::PropertiesFile* operator->() noexcept { return file.get(); }

    /** Writes pending changes now (nothing to do counts as success; a refused file is
        never written, and a change then fails with the reason). */
    SaveResult save();

    /** Where the preferences live. */
    static juce::File settingsFile();

    /** The advice service's AI endpoint ("advice_service_url"). When the preference is absent
        or empty, the environment variable NEMRO_ADVICE_SERVICE_URL stands in for it
        (nemro::chat::kServiceAddressVariable), and without that the local service
        (http://127.0.0.1:47630/ai). A value that is not a usable address (anything but https
        outside this computer, a user name or password in it, ...) gives an empty `url` and
        the reason in `problem`: the request is refused, never sent elsewhere. */
    struct ServiceAddress
    {
        juce::String url;
        juce::String problem;
    };
    static constexpr const char* serviceAddressKey = "advice_service_url";
    ServiceAddress adviceServiceAddress();

private:
    juce::String refused;   // why the file was not read; empty when it was or there is none
    std::unique_ptr<juce::PropertiesFile> file;
};

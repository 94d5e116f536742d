#pragma once

// A short-lived handle on the per-user preferences file: build one per use,
// read or set values, save, let it go. Saving writes the file at once, keeps it
// readable by its owner only and reports a failure instead of dropping it; every save,
// whichever path asks for it (this handle's, JUCE's own as the handle goes or on its
// timer), passes the same check and the same writing.
// A hand-edited file that JUCE's XML parser could not read safely, or that is there but
// could not be read, is never parsed (reader/plugin/SettingsFile.h): the handle then never
// writes, so the file stays as it is. What the user changes while the file is refused, or
// while it cannot be written, is not lost: this process holds it, every later handle reads it
// over what the file holds, and the first one whose file is read and written again saves it.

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

    /** The values: what the file holds, and over it what this process holds for it. Saving goes
        through save() alone. */
    juce::PropertySet& props() noexcept;
    juce::PropertySet* operator->() noexcept { return &props(); }

    /** Writes pending changes now (nothing to do counts as success; a refused file is
        never written, and a change then fails with the reason). */
    SaveResult save();

    /** Where the preferences live. */
    static juce::File settingsFile();

    /** Why this process does not read the preferences file: the refusal its last read gave,
        empty once a read passed (or while none was refused). For the window, which says so
        while it holds. While nothing is refused it asks nothing of JUCE: the editor asks on
        every refresh. */
    static juce::String refusal();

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
    class File;   // the file's settings, saved only through the check (Preferences.cpp)
    std::unique_ptr<File> file;
};

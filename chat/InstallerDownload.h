#pragma once

// The update installer's download into the user's Downloads folder (the desktop when there
// is none). The bytes go to a hidden file beside the target through the safe file writer;
// when the body has arrived whole, the file is judged (more than 1 MiB, an installer
// package's first bytes, the SHA-256 the status reply announced) and only then given its
// name, a new one when a file of that name exists. Anything else removes it. Nothing is
// ever run. The work runs as one of the pane's service calls; the pane polls the shared
// state on its 700 ms refresh.

#include "chat/ServiceCalls.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct InstallerDownload
{
    std::atomic<std::int64_t> received { 0 };
    std::atomic<std::int64_t> total { -1 };   // -1 while the server gives no length
    std::atomic<bool> finished { false };
    // Written by the download before `finished` is set, read after it.
    bool saved = false;
    juce::File file;

    std::shared_ptr<ServiceCalls::Call> call;   // cancels it (a new download, the pane closing)

    /** 0..1, or -1 while the total is not known. */
    float progress() const;

    /** The folder an installer goes to: ~/Downloads when it is a folder, else the desktop. */
    static juce::File downloadFolder();

    /** At most this much is downloaded. */
    static constexpr std::int64_t kMaxBytes = std::int64_t { 1 } << 30;
};

/** Starts downloading `address` (already checked by the caller) as `name` into `folder`;
    it is kept only when its SHA-256 is `sha256`. */
std::shared_ptr<InstallerDownload> startInstallerDownload(ServiceCalls& calls, const juce::String& address,
                                                          const std::string& sha256, const juce::File& folder,
                                                          const std::string& name);

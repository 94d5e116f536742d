#pragma once

// Opening a web page or a folder for the user. Addresses come from the advice service, so
// only those that isOpenableWebAddress accepts are opened, and the desktop's opener
// (xdg-open on Linux, open on macOS) is started directly with the address as its one
// argument: no shell ever reads it (JUCE 7's launchInDefaultBrowser and revealToUser run
// "sh -c" on Linux). The opener runs detached from the host's terminal with its standard
// streams on /dev/null; finished openers are reaped on the next launch. Any thread.

#include <string>

namespace nemro::chat
{

/** Opens `address` in the web browser. False when the address is refused (nothing is
    started) or the opener could not be started. */
bool openInBrowser(const std::string& address);

/** Shows `file` in the file browser (its folder on Linux, the file selected on macOS).
    False when the opener could not be started. */
bool revealInFileBrowser(const std::string& file);

} // namespace nemro::chat

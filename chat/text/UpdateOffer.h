#pragma once

// An update the advice service offers: whether it is offered at all (only a newer version,
// compared as numbers), which addresses may be opened in the browser, the name an installer
// is saved under, what the chat and the update card say, and whether a downloaded installer
// is kept. Plain C++ on UTF-8 text.

#include "chat/text/ServiceStatus.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nemro::chat
{

/** The parts of a version such as "0.8.5", "1.0" or "v2.1.0.3" (one to four parts of at
    most six digits, an optional leading "v"); empty for anything else ("0.9-beta", "",
    "1..2"). */
std::vector<unsigned> versionParts(std::string_view version);

/** `offered` is a later version than `own`, part by part (a missing part counts as 0, so
    "1.0" equals "1.0.0"); false when either does not read as a version. */
bool isNewerVersion(std::string_view offered, std::string_view own);

/** An address that may be handed to the web browser: "https://", a host name of letters,
    digits, "-" and ".", an optional port, then only letters, digits and - . _ ~ / ? = + : #
    and "%" followed by two hexadecimal digits; at most 2048 bytes. No user name, no space,
    quote, "$", "&", ";", "|", back-tick, bracket or other character a shell or a desktop
    launcher could read as more than a letter of the address. */
bool isOpenableWebAddress(std::string_view address);

/** The update is offered: the version is later than ours and its page can be opened. */
bool offersUpdate(const ServiceStatus::Update& update, std::string_view ownVersion);

/** The chat message of an offered update. */
std::string updateOfferMessage(const ServiceStatus::Update& update, std::string_view ownVersion);

/** The update card's first line. */
std::string updateHeadline(std::string_view version, std::string_view ownVersion);

/** The name an installer from `address` is saved under: the last segment of its path
    (without query and fragment), with every character but letters, digits, "-", "_" and
    "." replaced by "_", leading dots removed and at most 100 bytes; "NEMRO_Setup" when
    nothing is left. */
std::string installerFileName(std::string_view address);

/** A downloaded installer is kept: more than 1 MiB, it begins with "xar!" (a macOS
    installer package) or "MZ", and its SHA-256 is the announced one (64 hexadecimal digits,
    any case). */
bool installerAccepted(std::uint64_t size, std::string_view firstBytes, std::string_view sha256Hex,
                       std::string_view announcedSha256);

/** 64 hexadecimal digits. */
bool isSha256Hex(std::string_view text);

} // namespace nemro::chat

#pragma once

// The advice service's status reply (GET /status: an offered update, a notice for the user,
// the newest genre tolerance data) and the rules the chat pane applies to it: when a notice
// is posted and what it reads, when tolerance data is downloaded and how much of it is read.
// Plain C++ on UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nemro::chat
{

struct ServiceStatus
{
    struct Update
    {
        std::string version;   // the offered plug-in version
        std::string url;       // its web page
        std::string notes;     // what is new
        std::string mac;       // the macOS installer's address (may be empty)
        std::string sha256;    // the installer's SHA-256 (64 hexadecimal digits)
    } update;

    struct Notice
    {
        std::string message;
        std::string url;
    } notice;

    struct Tolerances
    {
        std::string version;
        std::string url;
        std::string sha256;
        std::int64_t bytes = 0;   // 0 when not announced
    } tolerances;
};

/** At most this much of a status reply is read. */
inline constexpr std::size_t kStatusReplyLimit = 256u << 10;

/** Reads a status reply. False when the body is not a JSON object or nests deeper than a
    received document may; a member that is missing or of another type reads as empty text
    or 0 (a negative or fractional byte count too). */
bool parseServiceStatus(std::string_view body, ServiceStatus& status);

/** The notice as the chat posts it: the message, then "\n\nUpdate here: " and the address
    when there is one we would open (see isOpenableWebAddress); empty when the message is. */
std::string serviceNoticeText(const ServiceStatus::Notice& notice);

/** How many bytes of a tolerance download are read: twice the announced size, 4 MiB when
    none is announced (0 or less); never more than 64 MiB whatever is announced. A longer
    body is cut there, so its digest fails. */
std::size_t toleranceReadLimit(std::int64_t announcedBytes);

/** The longest tolerance version taken. */
inline constexpr std::size_t kMaxToleranceVersionBytes = 64;

/** Whether the announced tolerance data is to be downloaded: a version is announced (at most
    kMaxToleranceVersionBytes of printable ASCII but '<' and '&') and differs from the one
    installed last, an address is given and the digest is 64 characters long, no download runs
    and the reply arrived whole. */
bool wantsToleranceDownload(const ServiceStatus::Tolerances& offered, std::string_view installedVersion,
                            bool downloadRunning, bool replyReceived);

} // namespace nemro::chat

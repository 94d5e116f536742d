/*
 * Reads the service's status reply into a ServiceStatus and decides what to do with it.
 * parseServiceStatus fills the update offer, the notice and the tolerance-data offer, leaving an
 * empty field for anything missing or of the wrong type. The resulting struct feeds
 * serviceNoticeText for the chat, toleranceReadLimit for capping a download, and
 * wantsToleranceDownload for deciding whether to start one.
 */
#include "chat/text/ServiceStatus.h"

#include "chat/text/ReceivedJson.h"
#include "chat/text/UpdateOffer.h"

#include <algorithm>
#include <cmath>

namespace nemro::chat
{

namespace
{
using Json = nlohmann::json;

const Json& member(const Json& object, const char* name)
{
    static const Json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

std::string text(const Json& object, const char* name)
{
    const Json& value = member(object, name);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Integers above INT64_MAX clamp to INT64_MAX and negative integers become 0. Floating-point
// values, strings and missing members also give 0. The unsigned test comes first so large values
// are not read as signed.
std::int64_t byteCount(const Json& object, const char* name)
{
    const Json& value = member(object, name);
    if (value.is_number_unsigned())
    {
        const auto n = value.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer())
        return std::max<std::int64_t>(value.get<std::int64_t>(), 0);
    return 0;
}
} // namespace

bool parseServiceStatus(std::string_view body, ServiceStatus& status)
{
    // Reset first, so a body that is not an object leaves every field empty when false is
    // returned.
    status = {};
    const Json reply = parseReceivedJson(body);
    if (!reply.is_object())
        return false;

    // A missing or non-object section yields empty strings through member's null, not a failure.
    const Json& update = member(reply, "update");
    status.update.version = text(update, "version");
    status.update.url = text(update, "url");
    status.update.notes = text(update, "notes");
    status.update.mac = text(update, "mac");
    status.update.sha256 = text(update, "sha256");

    const Json& notice = member(reply, "update_notice");
    status.notice.message = text(notice, "message");
    status.notice.url = text(notice, "url");

    const Json& tolerances = member(reply, "tolerances");
    status.tolerances.version = text(tolerances, "version");
    status.tolerances.url = text(tolerances, "url");
    status.tolerances.sha256 = text(tolerances, "sha256");
    status.tolerances.bytes = byteCount(tolerances, "bytes");
    return true;
}

std::string serviceNoticeText(const ServiceStatus::Notice& notice)
{
    if (notice.message.empty())
        return {};
    std::string text = notice.message;
    // The URL is appended only when isOpenableWebAddress accepts it, so a notice with a rejected
    // URL still shows its message alone.
    if (isOpenableWebAddress(notice.url))
        text += "\n\nUpdate here: " + notice.url;
    return text;
}

std::size_t toleranceReadLimit(std::int64_t announcedBytes)
{
    constexpr std::int64_t unannounced = 4 << 20;
    constexpr std::int64_t ceiling = 64 << 20;
    // Zero or a negative size gives 4 MiB. An announced 1000 bytes allows 2000. Anything from 32
    // MiB upward is capped at 64 MiB, which also keeps the doubling from overflowing.
    if (announcedBytes <= 0)
        return static_cast<std::size_t>(unannounced);
    if (announcedBytes >= ceiling / 2)
        return static_cast<std::size_t>(ceiling);
    return static_cast<std::size_t>(announcedBytes * 2);
}

bool wantsToleranceDownload(const ServiceStatus::Tolerances& offered, std::string_view installedVersion,
                            bool downloadRunning, bool replyReceived)
{
    // The version is kept in the preferences once its data is installed: a name such as
    // "2026.03", never markup or a text of any length.
    const auto plain = [](char c) { return c >= ' ' && c <= '~' && c != '<' && c != '&'; };
    // The version is screened first because it is stored once installed: too long, non-printable,
    // '<' or '&' refuses the offer.
    if (offered.version.size() > kMaxToleranceVersionBytes
        || !std::all_of(offered.version.begin(), offered.version.end(), plain))
        return false;
    if (offered.version.empty() || downloadRunning || !replyReceived)
        return false;
    if (offered.version == installedVersion)
        return false;
    // Needs a URL and a checksum exactly 64 characters long, the length of a hexadecimal SHA-256
    // digest.
    return !offered.url.empty() && offered.sha256.size() == 64;
}

} // namespace nemro::chat

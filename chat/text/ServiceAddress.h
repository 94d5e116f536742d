#pragma once

// Addresses of the advice service (the plug-in's preference) and of the service's upstream
// (the stand-in's setting). The user's key travels in a header, so an address that leaves
// this computer must use https; plain http is accepted only for loopback hosts.

#include <cstddef>
#include <string>
#include <string_view>

namespace nemro::chat
{

/** The port the local advice service listens on unless told otherwise (the service's own
    default too: the one place it is written). */
inline constexpr int kDefaultServicePort = 47630;

namespace detail
{
struct AddressText
{
    char text[32] {};
};

// "http://127.0.0.1:PORT" and `path`, made when compiled.
constexpr AddressText loopbackAddress(int port, std::string_view path)
{
    AddressText address;
    std::size_t at = 0;
    for (const char c : std::string_view("http://127.0.0.1:"))
        address.text[at++] = c;
    int unit = 1;
    while (port / unit >= 10)
        unit *= 10;
    for (; unit > 0; unit /= 10)
        address.text[at++] = static_cast<char>('0' + port / unit % 10);
    for (const char c : path)
        address.text[at++] = c;
    return address;
}

inline constexpr AddressText kDefaultServiceAddressText = loopbackAddress(kDefaultServicePort, "/ai");
} // namespace detail

/** The plug-in's default advice service address: the local service's AI endpoint. */
inline constexpr const char* kDefaultServiceAddress = detail::kDefaultServiceAddressText.text;
/** The environment variable that stands in for an absent address preference (every test
    process points it at a loopback port of its own). */
inline constexpr const char* kServiceAddressVariable = "NEMRO_ADVICE_SERVICE_URL";

struct AddressCheck
{
    bool ok = false;
    bool loopback = false;   // the host is 127.x.y.z, [::1] or localhost
    std::string problem;     // why it was refused (never repeats the address)
};

/** Accepts "http://" or "https://" (any case) + host [+ ":" port] [+ path and query], with
    no user name or password, no fragment, no white space or control characters and at most
    2048 bytes; http only for a loopback host. */
AddressCheck checkServiceAddress(std::string_view address);

/** The address of another endpoint of the same service: a final "/ai" replaced by "/" and
    the name (for example "rate" or "status"); an address without that ending unchanged. */
std::string siblingEndpoint(std::string_view aiAddress, std::string_view name);

} // namespace nemro::chat

/*
 * Validates a user-supplied service address before any request goes to it, and derives sibling
 * endpoint addresses. checkServiceAddress runs a fixed sequence: length and character checks,
 * scheme, authority and fragment, host and port, then the https-or-loopback rule. It returns at
 * the first failure with a problem sentence. The helpers in the unnamed namespace each test one
 * piece of the split address. siblingEndpoint only rewrites text and does not validate.
 */
#include "chat/text/ServiceAddress.h"

#include <cctype>

namespace nemro::chat
{

namespace
{
// Only the text side is lower-cased, so callers must pass the prefix in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool isDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Splits on dots and accepts exactly four parts, each 1 to 3 digits no greater than 255, with the
// first part "127". A trailing dot leaves an empty part, which fails isDigits.
bool isLoopbackIPv4(std::string_view host)
{
    int parts = 0;
    std::size_t start = 0;
    bool first127 = false;
    while (start <= host.size())
    {
        const auto dot = host.find('.', start);
        const auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The three-digit limit is checked before stoi, so the conversion cannot overflow.
        if (!isDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255)
            return false;
        if (parts == 0)
            first127 = part == "127";
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 4 && first127;
}

bool isHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            return false;
    // Letters, digits, hyphens and dots only, up to 253 characters, not starting with a hyphen or
    // a dot.
    return host.front() != '-' && host.front() != '.';
}

bool isIPv6Literal(std::string_view inside)
{
    if (inside.empty())
        return false;
    for (const char c : inside)
        if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
            return false;
    // Only the character set and the presence of a colon are checked, e.g. "::1" or "fe80::1"
    // pass.
    return inside.find(':') != std::string_view::npos;
}

AddressCheck refuse(std::string problem)
{
    AddressCheck check;
    check.problem = std::move(problem);
    return check;
}
} // namespace

AddressCheck checkServiceAddress(std::string_view address)
{
    if (address.empty())
        return refuse("it is empty");
    if (address.size() > 2048)
        return refuse("it is longer than 2048 characters");
    for (const char ch : address)
    {
        const auto c = static_cast<unsigned char>(ch);
        // The bound includes 32, so a plain space is refused along with control and non-ASCII
        // bytes.
        if (c <= 32 || c >= 127)
            return refuse("it contains a space, a control character or a non-ASCII character");
    }

    bool https = false;
    std::string_view rest;
    if (startsWithNoCase(address, "https://"))
    {
        https = true;
        rest = address.substr(8);
    }
    else if (startsWithNoCase(address, "http://"))
    {
        rest = address.substr(7);
    }
    else
    {
        return refuse("it must begin with https:// (or http:// for this computer)");
    }

    // The authority ends at the first '/', '?' or '#'. Any '#' in the address therefore lands in
    // tail, so the fragment check below sees it.
    const auto authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view {} : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        return refuse("it must not contain a user name or password");
    if (tail.find('#') != std::string_view::npos)
        return refuse("it must not contain a fragment (#)");

    std::string_view host;
    std::string_view port;
    bool ipv6 = false;
    // Bracketed form: the host is the text between '[' and ']', and only an empty remainder or
    // ":port" may follow.
    if (!authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return refuse("its host is not a valid address");
        host = authority.substr(1, close - 1);
        if (!isIPv6Literal(host))
            return refuse("its host is not a valid address");
        ipv6 = true;
        const auto after = authority.substr(close + 1);
        if (!after.empty())
        {
            if (after.front() != ':')
                return refuse("its host is not a valid address");
            port = after.substr(1);
            if (port.empty())
                return refuse("its port is not a number from 1 to 65535");
        }
    }
    else
    {
        // Unbracketed form: the first colon splits host from port. An unbracketed "::1" leaves an
        // empty host and is refused as no valid host.
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
        {
            port = authority.substr(colon + 1);
            if (port.empty())
                return refuse("its port is not a number from 1 to 65535");
        }
        if (!isHostName(host))
            return refuse("it names no valid host");
    }
    // At most five digits keeps stoi in range. "0" and "65536" are refused, while "00080" passes
    // as 80.
    if (!port.empty() && (!isDigits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1
                          || std::stoi(std::string(port)) > 65535))
        return refuse("its port is not a number from 1 to 65535");

    std::string lowerHost;
    for (const char c : host)
        lowerHost += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Host names compare in lower case, so "LocalHost" counts. For IPv6, only the exact text "::1"
    // counts as loopback.
    const bool loopback = ipv6 ? lowerHost == "::1" : (lowerHost == "localhost" || isLoopbackIPv4(lowerHost));
    // This is the last check, so an http address is refused for being non-loopback only after it
    // has passed every syntax check.
    if (!https && !loopback)
        return refuse("an address outside this computer must begin with https://, because your key travels with the request");

    AddressCheck check;
    check.ok = true;
    check.loopback = loopback;
    return check;
}

std::string siblingEndpoint(std::string_view aiAddress, std::string_view name)
{
    constexpr std::string_view ending = "/ai";
    if (aiAddress.size() < ending.size() || aiAddress.substr(aiAddress.size() - ending.size()) != ending)
        return std::string(aiAddress);
    std::string out(aiAddress.substr(0, aiAddress.size() - ending.size()));
    out += '/';
    out += name;
    return out;
}

} // namespace nemro::chat

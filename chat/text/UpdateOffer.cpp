/*
 * Checks a status reply's update offer and prepares what the pane shows and saves for it. Versions
 * are split into up to four numeric parts and compared part by part. An offer counts only when it
 * is newer and its address passes the https check. A downloaded installer is accepted by its size,
 * its leading signature and a digest equal to the announced one, and installerFileName derives the
 * local file name from the download address.
 */
#include "chat/text/UpdateOffer.h"

#include <algorithm>
#include <cctype>

namespace nemro::chat
{

namespace
{
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetterOrDigit(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
} // namespace

std::vector<unsigned> versionParts(std::string_view version)
{
    // One leading v or V is dropped, so v1.2 and 1.2 give the same parts.
    if (!version.empty() && (version.front() == 'v' || version.front() == 'V'))
        version.remove_prefix(1);
    std::vector<unsigned> parts;
    std::size_t start = 0;
    for (;;)
    {
        const auto dot = version.find('.', start);
        const std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part, a part over six digits, a non-digit or a fifth part makes the whole
        // version invalid, so 1..2, 1.2. and 1.2.3.4.5 each give an empty vector. The six-digit
        // limit keeps stoul well inside the unsigned range.
        if (part.empty() || part.size() > 6 || !std::all_of(part.begin(), part.end(), isDigit) || parts.size() == 4)
            return {};
        parts.push_back(static_cast<unsigned>(std::stoul(std::string(part))));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

bool isNewerVersion(std::string_view offered, std::string_view own)
{
    const auto a = versionParts(offered);
    const auto b = versionParts(own);
    // An unreadable version on either side means no update is offered.
    if (a.empty() || b.empty())
        return false;
    // Missing parts count as 0, so 1.2 and 1.2.0 are equal and neither is newer. Parts compare as
    // numbers, so 1.10 is newer than 1.9.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    {
        const unsigned x = i < a.size() ? a[i] : 0;
        const unsigned y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

bool isOpenableWebAddress(std::string_view address)
{
    constexpr std::string_view scheme = "https://";
    if (address.size() > 2048 || address.substr(0, scheme.size()) != scheme)
        return false;
    const std::string_view rest = address.substr(scheme.size());
    // The host runs up to the first port, path, query or fragment sign; everything after it is
    // checked separately below.
    const auto hostEnd = rest.find_first_of(":/?#");
    const std::string_view host = rest.substr(0, hostEnd);
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.'
        || !std::all_of(host.begin(), host.end(), [](char c) { return isLetterOrDigit(c) || c == '-' || c == '.'; }))
        return false;
    if (hostEnd == std::string_view::npos)
        return true;

    std::string_view tail = rest.substr(hostEnd);
    if (tail.front() == ':')
    {
        const auto portEnd = tail.find_first_of("/?#", 1);
        const std::string_view port = tail.substr(1, portEnd == std::string_view::npos ? std::string_view::npos : portEnd - 1);
        // A port must have one to five digits and lie in 1..65535, so :0 and :70000 are refused.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit))
            return false;
        const unsigned long number = std::stoul(std::string(port));
        if (number == 0 || number > 65535)
            return false;
        tail = portEnd == std::string_view::npos ? std::string_view {} : tail.substr(portEnd);
    }
    // The rest of the address may hold only letters, digits, these marks and percent escapes; an
    // ampersand, a blank or a quote makes it unopenable.
    constexpr std::string_view allowed = "-._~/?=+:#";
    for (std::size_t i = 0; i < tail.size(); ++i)
    {
        const char c = tail[i];
        if (isLetterOrDigit(c) || allowed.find(c) != std::string_view::npos)
            continue;
        // A percent sign needs two hexadecimal digits after it, and the loop then steps over both.
        if (c == '%' && i + 2 < tail.size() && isHex(tail[i + 1]) && isHex(tail[i + 2]))
        {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

bool offersUpdate(const ServiceStatus::Update& update, std::string_view ownVersion)
{
    return isNewerVersion(update.version, ownVersion) && isOpenableWebAddress(update.url);
}

std::string updateOfferMessage(const ServiceStatus::Update& update, std::string_view ownVersion)
{
    // The address is printed as given; offersUpdate is the function that tests it.
    std::string text = "A new NEMRO version is available: " + update.version + " (you have " + std::string(ownVersion)
                       + ").\n";
    if (!update.notes.empty())
        text += "What's new: " + update.notes + "\n";
    text += "Download: " + update.url + "\nClose your DAW before running the installer.";
    return text;
}

std::string updateHeadline(std::string_view version, std::string_view ownVersion)
{
    return "NEMRO " + std::string(version) + " is ready. You have " + std::string(ownVersion) + ".";
}

std::string installerFileName(std::string_view address)
{
    const auto end = address.find_first_of("?#");
    std::string_view path = address.substr(0, end);
    const auto schemeEnd = path.find("://");
    if (schemeEnd != std::string_view::npos)
    {
        // The host is not a file name: without a path there is no name.
        const auto pathStart = path.find('/', schemeEnd + 3);
        path = pathStart == std::string_view::npos ? std::string_view {} : path.substr(pathStart);
    }
    const auto slash = path.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);

    std::string name;
    for (const char c : last)
        name += isLetterOrDigit(c) || c == '-' || c == '_' || c == '.' ? c : '_';
    // Leading dots are removed; a name made only of dots becomes empty and falls back to
    // NEMRO_Setup.
    name.erase(0, name.find_first_not_of('.'));
    if (name.size() > 100)
    {
        // Keep the extension: the file is recognised by it.
        const auto dot = name.find_last_of('.');
        // An extension of up to ten characters, dot included, survives the cut to 100 characters;
        // a longer one is cut along with the rest.
        const std::string extension = dot != std::string::npos && name.size() - dot <= 10 ? name.substr(dot) : std::string();
        name = name.substr(0, 100 - extension.size()) + extension;
    }
    return name.empty() ? "NEMRO_Setup" : name;
}

bool isSha256Hex(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), isHex);
}

bool installerAccepted(std::uint64_t size, std::string_view firstBytes, std::string_view sha256Hex,
                       std::string_view announcedSha256)
{
    // A file of 1 MiB or less is refused outright.
    if (size <= (1u << 20))
        return false;
    // The file must begin with xar! or MZ; a view shorter than the signature simply fails the
    // comparison.
    if (firstBytes.substr(0, 4) != "xar!" && firstBytes.substr(0, 2) != "MZ")
        return false;
    if (!isSha256Hex(announcedSha256) || !isSha256Hex(sha256Hex))
        return false;
    // Both digests are 64 hexadecimal digits by this point, so the lengths match and letters
    // compare without regard to case.
    return std::equal(sha256Hex.begin(), sha256Hex.end(), announcedSha256.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

} // namespace nemro::chat

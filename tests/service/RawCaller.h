#pragma once

// A caller of the advice service over a raw socket (a client library would refuse to send
// many of the bytes a hostile caller sends), and the checks the hostile-caller tests share.

#include "tests/Sanitizers.h"
#include "tests/service/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace nemro::service::test
{

/** Waits for `condition` at most `seconds` (scaled, tests/Sanitizers.h); its last answer. */
template <typename Condition>
bool eventually(Condition condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * nemro::test::waitScale());
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/** One TCP connection to the service, as a caller of any kind would hold it. */
class RawConnection
{
public:
    /** Connected at once, unless `connectNow` is false: then only its socket is made. */
    explicit RawConnection(int port, bool connectNow = true) : servicePort(port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (connectNow)
            connect();
    }

    /** False (and no socket left) when the connection fails. */
    bool connect()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(servicePort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            ::close(fd);
            fd = -1;
        }
        return fd >= 0;
    }
    ~RawConnection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool ok() const { return fd >= 0; }
    int descriptor() const { return fd; }

    /** False once the service has closed or reset the connection. */
    bool send(std::string_view bytes) const
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    /** Sends `start`, then `filler` again and again up to `total` bytes in all, then `end`
        (a caller that offers more than any limit); stops once the service has closed the
        connection. The bytes sent. */
    std::size_t offer(const std::string& start, const std::string& filler, std::size_t total, const std::string& end = {}) const
    {
        if (!send(start))
            return 0;
        std::string block;
        while (block.size() < (1u << 20))
            block += filler;
        std::size_t sent = start.size();
        while (sent < total)
        {
            const std::size_t piece = std::min(block.size(), total - sent);
            if (!send(std::string_view(block).substr(0, piece)))
                return sent;
            sent += piece;
        }
        return send(end) ? sent + end.size() : sent;
    }

    /** Everything the service sends until it closes the connection or `seconds` pass. */
    std::string readAll(double seconds)
    {
        const auto end = deadline(seconds);
        while (receive(end) != Received::closed && std::chrono::steady_clock::now() < end)
        {
        }
        std::string got = std::move(unread);
        unread.clear();
        return got;
    }

    /** One reply (its head and the body its Content-Length gives), leaving the connection
        open; empty when none came whole within `seconds`. */
    std::string readReply(double seconds)
    {
        const auto end = deadline(seconds);
        for (;;)
        {
            const auto headEnd = unread.find("\r\n\r\n");
            if (headEnd != std::string::npos)
            {
                const auto field = unread.find("Content-Length: ");
                const std::size_t length = field != std::string::npos && field < headEnd
                                               ? std::strtoul(unread.c_str() + field + 16, nullptr, 10)
                                               : 0;
                if (unread.size() >= headEnd + 4 + length)
                {
                    std::string reply = unread.substr(0, headEnd + 4 + length);
                    unread.erase(0, reply.size());
                    return reply;
                }
            }
            if (std::chrono::steady_clock::now() >= end || receive(end) == Received::closed)
                return {};
        }
    }

    /** True when the service closed the connection within `seconds`. */
    bool closedWithin(double seconds)
    {
        const auto end = deadline(seconds);
        while (std::chrono::steady_clock::now() < end)
            if (receive(end) == Received::closed)
                return true;
        return false;
    }

private:
    enum class Received { bytes, nothing, closed };

    static std::chrono::steady_clock::time_point deadline(double seconds)
    {
        return std::chrono::steady_clock::now()
               + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    /** Waits for bytes at most 100 ms (and never past `end`) and keeps them in `unread`. */
    Received receive(std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 100))) <= 0)
            return Received::nothing;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return Received::closed;
        unread.append(buffer, static_cast<std::size_t>(n));
        return Received::bytes;
    }

    int servicePort = 0;
    int fd = -1;
    std::string unread;
};

/** True when the service has sent something, or hung up, on every one of `connections`. */
template <typename Connections>
bool allAnswered(const Connections& connections)
{
    return std::all_of(connections.begin(), connections.end(), [](const auto& connection) {
        pollfd p { connection->descriptor(), POLLIN, 0 };
        return ::poll(&p, 1, 0) == 1;
    });
}

/** The status of a reply in either HTTP version, 0 when it is none. */
inline int statusOf(const std::string& reply)
{
    return reply.rfind("HTTP/1.1 ", 0) == 0 || reply.rfind("HTTP/1.0 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

inline std::string bodyOf(const std::string& reply)
{
    const auto end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

/** The `error` of a JSON reply, empty when it has none. */
inline std::string errorOf(const std::string& reply)
{
    const auto body = nlohmann::json::parse(bodyOf(reply), nullptr, false);
    return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                   : std::string();
}

/** A whole exchange on a fresh connection; the reply (head and body) as the service sent it. */
inline std::string roundTrip(int port, const std::string& request, double seconds = 30.0)
{
    RawConnection connection(port);
    if (!connection.ok() || !connection.send(request))
        return {};
    return connection.readAll(seconds * nemro::test::waitScale());
}

/** A chunk's size as its chunk-size line writes it. */
inline std::string hexSize(std::size_t size)
{
    char text[24];
    std::snprintf(text, sizeof text, "%zx", size);
    return text;
}

inline std::string ownHost(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

inline std::string post(int port, const std::string& path, const std::string& body, const std::string& extraHeaders = {},
                        const std::string& contentType = "application/json")
{
    return "POST " + path + " HTTP/1.1\r\nHost: " + ownHost(port) + "\r\nContent-Type: " + contentType
           + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n"
           + body;
}

/** A request body of exactly `bytes` that the service reads as JSON: the plug-in's request
    shape with a member the service does not read (not `advice`: a body for /rate that is no
    record), padded with one long string or, `costly`, with an array of empty objects, which
    costs a parser many times its size. */
inline std::string paddedRequest(std::size_t bytes, bool costly, bool advice = true)
{
    std::string body = std::string(advice ? R"({"messages":[{"role":"user","content":"Analyze this capture."}],)"
                                          : R"({"type":"none",)")
                       + (costly ? R"("pad":[)" : R"("pad":")");
    body.reserve(bytes);
    if (!costly)
    {
        body.append(bytes - body.size() - 2, 'a');
        return body + "\"}";
    }
    while (body.size() + 7 < bytes)
        body += "{},";
    body += "{}";
    body.append(bytes - body.size() - 2, ' ');
    return body + "]}";
}

/** Calls `each(state, unreadBytes)` for every TCP connection of the server on `port` (the
    rows of /proc/net/tcp and tcp6 whose local port it is; states as the kernel numbers them). */
template <typename Each>
void forEachConnectionAt(int port, Each each)
{
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);   // the column names
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto colon = queues.find(':');
            if (local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0 && colon != std::string::npos)
                each(state, std::strtol(queues.c_str() + colon + 1, nullptr, 16));
        }
    }
}

/** The bytes callers on this computer sent to `port` that its server has not read yet
    (the receive queues of its established connections). */
inline long unreadBytesAt(int port)
{
    long unread = 0;
    forEachConnectionAt(port, [&unread](const std::string& state, long bytes) {
        if (state == "01")
            unread += bytes;
    });
    return unread;
}

/** The connections to `port` whose caller has hung up and that its server has not closed yet
    (CLOSE_WAIT). */
inline int hungUpAt(int port)
{
    int count = 0;
    forEachConnectionAt(port, [&count](const std::string& state, long) { count += state == "08" ? 1 : 0; });
    return count;
}

} // namespace nemro::service::test

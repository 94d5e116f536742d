#pragma once

// A scripted HTTP server on loopback for the request thread's tests. It keeps every request
// as raw text (so the order of header lines can be checked) and the time of every accepted
// connection, and answers as scripted: a reply, closing at once, holding the connection
// without answering, or a reply whose body stops half-way.

#include "tests/Sanitizers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nemro::chat::test
{

class RawHttpServer
{
public:
    enum class Mode
    {
        Reply,        // status and body, then close
        CloseAtOnce,  // accept and close without reading (no reply at all)
        Hold,         // read the request, then never answer
        HalfBody      // headers announcing the body, half of it, then silence
    };

    /** How long a held connection stays silent before the server closes it, unless
        releaseHeld() or the server's end comes first: 30 s, scaled like a wait limit, many
        times the longest a test lets a client take to give up on it. */
    static int holdMs() { return nemro::test::waitLimitMs(30000); }

    struct Script
    {
        Mode mode = Mode::Reply;
        int status = 200;
        std::string body = R"({"choices":[{"message":{"content":"ok"}}]})";
        std::string location = {};   // sent as a Location header when not empty
    };

    struct Request
    {
        std::string requestLine;
        std::vector<std::string> headerLines;
        std::string body;
    };

    /** On a fresh loopback port. */
    RawHttpServer() : RawHttpServer(freshSocket()) {}

    /** On a socket bound to a loopback port already (listened on here, closed at the end). */
    explicit RawHttpServer(int boundSocket) : listener(boundSocket)
    {
        sockaddr_in address {};
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
        ::listen(listener, 16);
        acceptor = std::thread([this] { acceptLoop(); });
    }

    ~RawHttpServer()
    {
        stopping = true;
        releaseHeld();
        acceptor.join();
        for (auto& handler : handlers)
            handler.join();
        ::close(listener);
    }

    int port() const { return boundPort; }
    std::string url(const std::string& path = "/ai") const { return "http://127.0.0.1:" + std::to_string(boundPort) + path; }

    void script(Script s)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        current = std::move(s);
    }

    std::vector<Request> requests() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    std::vector<std::chrono::steady_clock::time_point> connections() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return accepted;
    }

    /** Ends every held connection. */
    void releaseHeld()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        wake.notify_all();
    }

    /** Waits until `count` requests have arrived (false after `ms`). */
    bool waitForRequests(std::size_t count, int ms) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(nemro::test::waitLimitMs(ms)),
                                [&] { return seen.size() >= count; });
    }

private:
    static int freshSocket()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

    void acceptLoop()
    {
        while (!stopping)
        {
            pollfd p { listener, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            Script s;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                accepted.push_back(std::chrono::steady_clock::now());
                s = current;
            }
            handlers.emplace_back([this, client, s] { serve(client, s); });
        }
    }

    // Reads with a time limit; false when the peer went away or time ran out. Not scaled for
    // a busy machine: it is how long a kept-alive connection stays open after its reply, and a
    // client that reuses it for a request this server does not read waits that long.
    bool readMore(int fd, std::string& into)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char buffer[8192];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    static void writeAll(int fd, const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size())
        {
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    void serve(int fd, const Script& s)
    {
        if (s.mode == Mode::CloseAtOnce)
        {
            ::close(fd);
            return;
        }
        std::string raw;
        std::size_t headerEnd = std::string::npos;
        while ((headerEnd = raw.find("\r\n\r\n")) == std::string::npos)
            if (!readMore(fd, raw))
            {
                ::close(fd);
                return;
            }
        Request request;
        std::size_t lineStart = 0;
        std::size_t contentLength = 0;
        bool expectContinue = false;
        while (lineStart < headerEnd)
        {
            const std::size_t lineEnd = raw.find("\r\n", lineStart);
            const std::string line = raw.substr(lineStart, lineEnd - lineStart);
            if (request.requestLine.empty())
                request.requestLine = line;
            else
                request.headerLines.push_back(line);
            std::string lower = line;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.rfind("content-length:", 0) == 0)
                contentLength = std::stoul(line.substr(15));
            if (lower.rfind("expect: 100-continue", 0) == 0)
                expectContinue = true;
            lineStart = lineEnd + 2;
        }
        if (expectContinue)
            writeAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        request.body = raw.substr(headerEnd + 4);
        while (request.body.size() < contentLength)
            if (!readMore(fd, request.body))
                break;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(request);
        }
        arrived.notify_all();

        if (s.mode == Mode::Reply || s.mode == Mode::HalfBody)
        {
            const std::string head = "HTTP/1.1 " + std::to_string(s.status) + " Scripted\r\nContent-Type: application/json\r\n"
                                     + (s.location.empty() ? std::string() : "Location: " + s.location + "\r\n")
                                     + "Content-Length: " + std::to_string(s.body.size()) + "\r\nConnection: close\r\n\r\n";
            writeAll(fd, head + (s.mode == Mode::Reply ? s.body : s.body.substr(0, s.body.size() / 2)));
        }
        if (s.mode == Mode::Hold || s.mode == Mode::HalfBody)
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(holdMs()), [this] { return released || stopping.load(); });
        }
        ::close(fd);
    }

    int listener = -1;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptor;
    std::vector<std::thread> handlers;   // touched by the acceptor only, joined after it

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::condition_variable wake;
    Script current;
    bool released = false;
    std::vector<Request> seen;
    std::vector<std::chrono::steady_clock::time_point> accepted;
};

} // namespace nemro::chat::test

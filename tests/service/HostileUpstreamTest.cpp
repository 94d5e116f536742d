// The advice service against an upstream that means harm or fails, played by a raw server of
// the test's own: a reply head with no end, replies that drip past the deadline, replies that
// are not HTTP, end early or are a byte larger than the service reads, answers that carry a
// key in another form; and an https upstream, whose certificate must be valid for its name.
// After each, the same service still answers the plug-in.

#include "tests/Sanitizers.h"
#include "tests/service/RawCaller.h"
#include "tests/service/ServiceChild.h"
#include "tests/service/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace nemro::service;
using namespace nemro::service::test;
using Json = nlohmann::json;

namespace
{
// An upstream on a raw socket: it reads each request (its head and Content-Length body), then
// runs the current script on the connection and closes it.
class RawUpstream
{
public:
    using Script = std::function<void(RawUpstream&, int fd)>;

    // Binds a listener on loopback with port 0, because the zero-filled address asks the kernel
    // for a free port, and getsockname then reads back the port it chose. If bind, listen or
    // getsockname fails, port stays 0 and endpoint() names port 0. The acceptor thread starts
    // last, so acceptAll only ever sees a listener that is already set up.
    RawUpstream()
    {
        // SOCK_CLOEXEC keeps the listening socket from staying open in any program the test execs.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 16) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        acceptor = std::thread([this] { acceptAll(); });
    }

    // Every loop run by the threads (acceptAll, serve, send and pause) polls with a timeout of at
    // most 100 ms and checks stopping. So once stopping is set, each join returns soon, including
    // a join on a script that is built only from send and pause.
    ~RawUpstream()
    {
        stopping = true;
        // The acceptor is joined before the connection threads because acceptAll appends to
        // connections without a lock. Only once that thread has ended does the vector stop
        // changing under this loop.
        acceptor.join();
        for (auto& connection : connections)
            connection.join();
        ::close(listener);
    }

    RawUpstream(const RawUpstream&) = delete;
    RawUpstream& operator=(const RawUpstream&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions"; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // The script is swapped under the mutex that serve() copies it under. A connection that has
    // already copied its script keeps the old one, and only requests read after this call get the
    // new one.
    void answerWith(Script next)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        script = std::move(next);
    }

    /** The head of the last request read (empty before any). */
    std::string lastHead()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return heads.empty() ? std::string() : heads.back();
    }

    /** Writes all of `bytes`; false once the service has closed the connection. */
    bool send(int fd, std::string_view bytes)
    {
        // Polls for writability with a 100 ms timeout so that stopping is checked even while the
        // service reads nothing. MSG_NOSIGNAL turns a write to a closed peer into an error return
        // instead of a SIGPIPE that would end the test process.
        while (!bytes.empty() && !stopping)
        {
            pollfd p { fd, POLLOUT, 0 };
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            // Partial writes are normal on a socket, so the view is advanced by what was taken.
            // sent counts the bytes of every connection, and the tests reset it per case.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            sent += static_cast<std::size_t>(n);
        }
        // False also when stopping cut the loop short with bytes still unsent.
        return bytes.empty();
    }

    /** Waits `ms`; false (at once) when the service closed the connection meanwhile. */
    bool pause(int fd, int ms)
    {
        // Each 20 ms poll that finds the socket readable takes one byte. A recv of 0 (the peer
        // closed) or an error ends the wait at once, while any data the service sends is simply
        // consumed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && !stopping)
        {
            pollfd p { fd, POLLIN, 0 };
            char byte;
            if (::poll(&p, 1, 20) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
                return false;
        }
        return !stopping;
    }

    /** A complete reply with this status, content type, extra header lines and body. */
    static std::string reply(const std::string& body, const std::string& contentType = "application/json",
                             const std::string& extraHeaders = {}, int status = 200)
    {
        // With the defaults, reply("{}") gives "HTTP/1.1 200 X\r\nContent-Type:
        // application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}". Each line in
        // extraHeaders must end in \r\n itself.
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType
               + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
    }

    static Script answering(const std::string& content)
    {
        // Captures content by value, so the script can outlive the caller's string. Every
        // connection it serves gets the same complete completion reply.
        return [content](RawUpstream& upstream, int fd) { upstream.send(fd, reply(FakeUpstream::completion(content))); };
    }

    // Atomic because the scripts add to it on connection threads while the test body reads it and
    // resets it.
    std::atomic<std::size_t> sent { 0 };

private:
    // Each accepted connection gets its own thread, which is kept in connections for the
    // destructor to join. The 100 ms poll is what lets this loop notice stopping.
    void acceptAll()
    {
        while (!stopping)
        {
            pollfd p { listener, POLLIN, 0 };
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads the whole request before the script runs: wanted stays npos until the head's blank
    // line is found, and then becomes the head's length plus the body's. For example, with the
    // head ending at offset 200 and "content-length: 50", wanted = 200 + 4 + 50 = 254.
    void serve(int fd)
    {
        std::string request;
        std::size_t wanted = std::string::npos;
        while (!stopping && request.size() < wanted)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // The service closed or failed: the script still runs on whatever was read.
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
            const auto headEnd = request.find("\r\n\r\n");
            if (wanted == std::string::npos && headEnd != std::string::npos)
            {
                std::string head = request.substr(0, headEnd);
                // Lowercased so that a Content-Length field in any letter case is found.
                for (char& c : head)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // The search includes the preceding \r\n so that only a whole header field
                // matches, never text inside the request line. 17 is the length of
                // "\r\ncontent-length:", and strtoul skips the blank after the colon. A head with
                // no such field gives wanted = headEnd + 4, which means no body is read.
                const auto length = head.find("\r\ncontent-length:");
                wanted = headEnd + 4 + (length == std::string::npos ? 0 : std::strtoul(head.c_str() + length + 17, nullptr, 10));
            }
        }
        // The script is copied under the lock and run outside it, so answerWith and lastHead from
        // the test never wait for a long-running script. The head is recorded even when the
        // request was empty or cut short.
        Script current;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            current = script;
            heads.push_back(request.substr(0, request.find("\r\n\r\n")));
        }
        // An empty script sends nothing. Closing after the script ends the reply for the cases
        // whose replies end by closing.
        if (current)
            current(*this, fd);
        ::close(fd);
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptor;
    // Grows by one thread for each connection over the upstream's whole life.
    std::vector<std::thread> connections;   // joined when the upstream goes
    std::mutex mutex;
    // Until answerWith is called, every request gets a normal completion.
    Script script = answering("Upstream advice.");
    std::vector<std::string> heads;
};

// Posts the evidence request with an empty array to /ai. The read timeout is 120 s scaled by
// waitScale, which is far beyond any limit the tests expect the service to hit. When no result
// comes back, status is 0 and the body is empty. seconds measures the whole Post.
std::string askForAdvice(const RunningService& running, const httplib::Headers& headers = {}, int* status = nullptr,
                         double* seconds = nullptr)
{
    auto client = running.client();
    client.set_read_timeout(std::chrono::seconds(static_cast<int>(120 * nemro::test::waitScale())));
    const auto asked = std::chrono::steady_clock::now();
    const auto result = client.Post("/ai", headers, evidenceRequest(Json::array()), "application/json");
    if (seconds != nullptr)
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    if (status != nullptr)
        *status = result ? result->status : 0;
    return result ? result->body : std::string();
}

std::string gzipped(const std::string& text)
{
    z_stream stream {};
    // A windowBits of 15 + 16 makes zlib write a gzip wrapper instead of a raw zlib one. If
    // initialisation fails, the result is an empty string.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The buffer is deflateBound plus a 32-byte margin, so a single Z_FINISH call can finish. When
    // it does not reach Z_STREAM_END, the result is emptied.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(done ? stream.total_out : 0);
    deflateEnd(&stream);
    return out;
}

// A chat-completions answer of exactly `bytes`.
std::string completionOf(std::size_t bytes)
{
    // The padding is plain 'a', which JSON does not escape, so each padding byte adds exactly one
    // byte to the body. bytes must be at least the size of an empty completion.
    const std::size_t empty = FakeUpstream::completion("").size();
    return FakeUpstream::completion(std::string(bytes - empty, 'a'));
}

std::string messageOf(const std::string& body)
{
    // Parsed without exceptions, so text that is not JSON gives a discarded value rather than
    // throwing. The fallback shows the first 200 bytes, so a failed expectation shows what
    // actually came back.
    const Json reply = Json::parse(body, nullptr, false);
    return reply.is_object() ? reply.value("message", "") : "(not JSON) " + body.substr(0, 200);
}
} // namespace

TEST(HostileUpstream, AReplyHeadWithNoEndIsCutOffAtAFixedSize)
{
    RawUpstream upstream;
    RunningService running(configFor(upstream.endpoint()));
    ASSERT_TRUE(running.started) << running.startError;
    // 64 MiB are offered, a thousand times the 64 KiB the service is expected to read of a head.
    constexpr std::size_t kOffered = 64u << 20;
    upstream.answerWith([](RawUpstream& u, int fd) {
        std::string block;
        // Each filler line is 10 + 1000 + 2 = 1012 bytes, so the block stops at 65 lines (65780
        // bytes), the first count past 64 KiB. The head never gets its blank line.
        while (block.size() < (64u << 10))
            block += "X-Filler: " + std::string(1000, 'a') + "\r\n";
        if (!u.send(fd, "HTTP/1.1 200 OK\r\n"))
            return;
        // Keeps writing blocks until 64 MiB are out or a send fails because the service closed.
        while (u.sent < kOffered && u.send(fd, block))
        {
        }
    });

    // The growth in resident memory over this one request must stay under 48 MiB, well below the
    // 64 MiB offered, so buffering the whole head would fail the check.
    const long before = residentKiB();
    int status = 0;
    const std::string body = askForAdvice(running, {}, &status);
    const long grown = residentKiB() - before;
    EXPECT_EQ(status, 502) << body;
    EXPECT_EQ(messageOf(body), "The AI service at " + upstream.host() + " sent a reply head larger than 64 KiB.");
    // Fewer bytes sent than offered means the service stopped reading and closed the connection
    // rather than draining it.
    EXPECT_LT(upstream.sent.load(), kOffered) << "the service read the whole endless head";
    EXPECT_TRUE(residentGrowthBelow(grown, 48L * 1024));
    // After the refused reply, a normal answer must still get through the same service.
    upstream.answerWith(RawUpstream::answering("ok"));
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileUpstream, ChunkLinesAndTrailersWithNoEndAreCutOffAtTheSizeOfAHead)
{
    struct Case
    {
        const char* name;
        std::string start, filler;
    };
    // Every case starts from a valid chunked head, so what has no end is the chunk framing and not
    // the head itself.
    const std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        { "a chunk-size line with no end", chunked + "2;e=", "a" },
        { "a chunk extension with no end after a chunk", chunked + "2\r\n{}\r\n2;e=", "a" },
        { "a trailer with no end", chunked + "2\r\n{}\r\n0\r\nX-Trailer: ", "a" },
        { "trailer lines with no end", chunked + "2\r\n{}\r\n0\r\n", "X-Trailer: a\r\n" },
    };
    constexpr std::size_t kOffered = 64u << 20;
    RawUpstream upstream;
    // The program itself, so that its memory is what the system sees of it; a deadline far
    // beyond the time the limit takes.
    RunningProgram service({ "--upstream", upstream.endpoint(), "--upstream-timeout", "600" });
    ASSERT_TRUE(service.started) << service.child.output;
    const long before = service.residentKiB();
    // Samples the service's peak memory across all four cases, and stop() returns that peak.
    ResidentPeak peak(service);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The counter is shared by every connection, so it is reset for each case's kOffered bound
        // to hold.
        upstream.sent = 0;
        upstream.answerWith([&c](RawUpstream& u, int fd) {
            std::string block;
            // The filler is repeated up to 1 MiB per write; for "trailer lines with no end" it is
            // whole trailer lines rather than one line that never ends.
            while (block.size() < (1u << 20))
                block += c.filler;
            if (!u.send(fd, c.start))
                return;
            while (u.sent < kOffered && u.send(fd, block))
            {
            }
        });
        httplib::Client client("http://127.0.0.1:" + std::to_string(service.port));
        client.set_read_timeout(std::chrono::seconds(static_cast<int>(120 * nemro::test::waitScale())));
        const auto result = client.Post("/ai", evidenceRequest(Json::array()), "application/json");
        ASSERT_TRUE(result);
        // Not the deadline's 504: the limit, at once.
        EXPECT_EQ(result->status, 502) << result->body;
        EXPECT_EQ(messageOf(result->body),
                  "The AI service at " + upstream.host() + " sent a chunk-size line or trailers larger than 64 KiB.");
        EXPECT_LT(upstream.sent.load(), kOffered) << "the service read all the upstream offered";
        upstream.answerWith(RawUpstream::answering("ok"));
        EXPECT_TRUE(answersThePlugin(service.port));
    }
    const long grown = peak.stop() - before;
    std::printf("the service's resident memory grew by at most %ld KiB\n", grown);
    // Growth at the peak must stay under 16 MiB, against 64 MiB offered in each of the four cases.
    EXPECT_TRUE(residentGrowthBelow(grown, 16L * 1024));
}

TEST(HostileUpstream, AnExchangeThatDripsEndsAtTheDeadline)
{
    struct Case
    {
        const char* name;
        RawUpstream::Script script;
    };
    // Each would go on for two minutes, a little at a time, unless the service ends it.
    const Case cases[] = {
        { "a head line every half second", [](RawUpstream& u, int fd) {
             u.send(fd, "HTTP/1.1 200 OK\r\n");
             // Each line comes half a second after the last, well inside any per-read timeout. Up
             // to 240 lines make two minutes, unless pause reports that the service has closed.
             for (int line = 0; line < 240 && u.pause(fd, 500); ++line)
                 u.send(fd, "X-Drip-" + std::to_string(line) + ": 1\r\n");
         } },
        { "a body byte every half second", [](RawUpstream& u, int fd) {
             u.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
             // The body is declared as 1000 bytes but gets one byte every half second, so it never
             // completes within the deadline.
             for (int byte = 0; byte < 240 && u.pause(fd, 500); ++byte)
                 u.send(fd, " ");
         } },
        { "silence", [](RawUpstream& u, int fd) { u.pause(fd, 120000); } },
    };
    RawUpstream upstream;
    Config config = configFor(upstream.endpoint());
    // A 2 s deadline: each case would go on for 120 s if the deadline applied to each read alone.
    config.upstreamTimeoutSeconds = 2;
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        upstream.answerWith(c.script);
        int status = 0;
        double took = 0;
        const std::string body = askForAdvice(running, {}, &status, &took);
        EXPECT_EQ(status, 504) << body;
        EXPECT_EQ(messageOf(body), "The AI service at " + upstream.host() + " did not answer within 2 s.");
        // The allowance is 2 s plus 2 s times waitScale. Each drip arrives within half a second,
        // so finishing this quickly shows the deadline covers the whole exchange.
        EXPECT_LT(took, 2.0 + 2.0 * nemro::test::waitScale());
        upstream.answerWith(RawUpstream::answering("ok"));
        EXPECT_TRUE(answersThePlugin(running));
    }
}

TEST(HostileUpstream, AReplyUpToTheLimitIsPassedOnALargerOrUnusableOneIs502AndSaysWhy)
{
    // A chat-completions answer of exactly the most the service reads of a reply's body, and
    // one of a byte more.
    constexpr std::size_t kLimit = 2u << 20;
    const std::string largest = completionOf(kLimit);
    const std::string tooLarge = completionOf(kLimit + 1);
    // In chunks of 1 MiB: the limit holds for all the chunks together.
    auto chunked = [](const std::string& body) {
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        // A 2 MiB body gives two full chunks of 1 MiB each. The body one byte larger gets a third
        // chunk of 1 byte, so only the total is over the limit.
        for (std::size_t at = 0; at < body.size(); at += 1u << 20)
        {
            const std::string chunk = body.substr(at, 1u << 20);
            reply += hexSize(chunk.size()) + "\r\n" + chunk + "\r\n";
        }
        return reply + "0\r\n\r\n";
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        bool thenClose;   // else the connection stays open until the service ends it
        std::string what;   // in the 502's message; empty: `largest` passed on
    };
    // The cases that keep the connection open (thenClose false) show that the refusal comes from
    // what was read so far and not from the connection ending. The declared 7fffffff chunk and the
    // 100000000-byte Content-Length must both be refused before that much arrives. An empty reply
    // makes send return true at once, and the connection then closes.
    const Case cases[] = {
        { "an answer of the largest size, its length given", RawUpstream::reply(largest), true, "" },
        { "an answer of the largest size, chunked", chunked(largest), true, "" },
        { "an answer a byte larger, its length given", RawUpstream::reply(tooLarge), true, "sent a reply larger than 2 MiB" },
        { "an answer a byte larger, chunked", chunked(tooLarge), true, "sent a reply larger than 2 MiB" },
        { "not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, "sent a reply that is not HTTP" },
        { "a short body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":", true,
          "closed the connection before its reply was complete" },
        { "an absurd chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffffffff\r\n", false,
          "sent a chunked reply whose chunks cannot be read" },
        { "a chunk larger than any reply", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\n", false,
          "sent a reply larger than 2 MiB" },
        { "a length larger than any reply, the body's start sent with the head",
          "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + std::string(1u << 20, ' '), false,
          "sent a reply larger than 2 MiB" },
        { "a Content-Length that is not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", false,
          "sent a reply with a Content-Length that cannot be read" },
        { "no reply at all", "", true, "closed the connection without a reply" },
    };
    RawUpstream upstream;
    RunningService running(configFor(upstream.endpoint()));
    ASSERT_TRUE(running.started) << running.startError;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The script captures the case by reference; the cases array outlives every request made
        // in the loop.
        upstream.answerWith([&c](RawUpstream& u, int fd) {
            // A failed send skips the wait. Otherwise pause holds the connection for up to 60 s,
            // ending as soon as the service closes it.
            if (u.send(fd, c.bytes) && !c.thenClose)
                u.pause(fd, 60000);
        });
        int status = 0;
        const std::string body = askForAdvice(running, {}, &status);
        if (c.what.empty())
        {
            EXPECT_EQ(status, 200) << body.substr(0, 300);
            // Byte for byte, but for the record id added first.
            const Json read = Json::parse(body, nullptr, false);
            // The record id must start with "rec_"; rfind at position 0 tests only the prefix.
            const std::string record = read.is_object() ? read.value("nemro_record", "") : "";
            EXPECT_EQ(record.rfind("rec_", 0), 0u) << body.substr(0, 300);
            // largest.substr(1) drops the answer's opening brace, so the body must be the
            // upstream's bytes with only the nemro_record member put first.
            EXPECT_TRUE(body == "{\"nemro_record\":" + Json(record).dump() + "," + largest.substr(1)) << body.substr(0, 300);
        }
        else
        {
            EXPECT_EQ(status, 502) << body.substr(0, 300);
            // Every refusal must use the same error code, whatever the reason in its message.
            EXPECT_EQ(Json::parse(body, nullptr, false).value("error", ""), "openai_proxy_error");
            EXPECT_EQ(messageOf(body), "The AI service at " + upstream.host() + " " + c.what + ".");
        }
        upstream.answerWith(RawUpstream::answering("ok"));
        EXPECT_TRUE(answersThePlugin(running));
    }
}

TEST(HostileUpstream, NoFormOfAKeyReachesTheCaller)
{
    const std::string serviceKey = "sk-service-secret";
    const std::string userKey = "sk-user-secret";
    // Both keys JSON-escaped, in a value and in a member name; in the Content-Type; in headers
    // of the upstream's own.
    const std::string answer =
        R"({"\u0073k-service-secret":1,"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,)"
        R"("message":{"role":"assistant","content":"Keys: \u0073\u006b-service-secret and sk-us\u0065r-secret."}}]})";
    struct Case
    {
        const char* name;
        std::string reply;
        int status;
    };
    // The JSON case also carries the service's key in the Content-Type's charset and in an X-Leak
    // header, and the user's key in a Set-Cookie. The text case carries the escaped keys in a body
    // that is not JSON at all.
    const Case cases[] = {
        { "an answer that is JSON",
          RawUpstream::reply(answer, "application/json; charset=" + serviceKey,
                             "X-Leak: " + serviceKey + "\r\nSet-Cookie: k=" + userKey + "\r\n"),
          200 },
        { "an answer that is not JSON", RawUpstream::reply(R"(oops \u0073k-service-secret sk-us\u0065r-secret)", "text/plain"),
          502 },
    };
    // Gone before the replies its connections send.
    RawUpstream upstream;
    Config config = configFor(upstream.endpoint());
    config.upstreamKey = serviceKey;
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    for (const Case& c : cases)
        for (const bool ownKey : { true, false })
        {
            SCOPED_TRACE(std::string(c.name) + (ownKey ? ", the user's key" : ", the service's key"));
            upstream.answerWith([&c](RawUpstream& u, int fd) { u.send(fd, c.reply); });
            auto client = running.client();
            const httplib::Headers headers = ownKey ? httplib::Headers { { "X-BYOK-Key", userKey } } : httplib::Headers {};
            const auto result = client.Post("/ai", headers, evidenceRequest(Json::array()), "application/json");
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, c.status) << result->body;

            // What the caller can read: every header, the body as it came and as JSON decodes it.
            std::string readable = result->body;
            // Headers are added so that a key passed on in any header value or name is found too.
            for (const auto& [name, value] : result->headers)
                readable += "\n" + name + ": " + value;
            const Json decoded = Json::parse(result->body, nullptr, false);
            // The 502 for the text answer must itself be JSON for this check to pass.
            ASSERT_FALSE(decoded.is_discarded()) << result->body;
            readable += "\n" + decoded.dump();
            EXPECT_EQ(readable.find(serviceKey), std::string::npos) << readable;
            // The user's key is looked for only when the caller sent it; otherwise the service has
            // no way to know that text is a key.
            if (ownKey)
            {
                EXPECT_EQ(readable.find(userKey), std::string::npos) << readable;
            }
            EXPECT_FALSE(result->has_header("X-Leak"));
            EXPECT_FALSE(result->has_header("Set-Cookie"));
            if (c.status == 200)
            {
                // The Content-Type must be plain application/json, which drops the charset
                // parameter that carried the key.
                EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
                // The escaped keys in the JSON answer must be replaced by this marker rather than
                // the whole answer being refused.
                EXPECT_NE(decoded.dump().find("[key removed]"), std::string::npos);
                EXPECT_EQ(decoded["nemro_record"].get<std::string>().rfind("rec_", 0), 0u);
            }
        }
    upstream.answerWith(RawUpstream::answering("ok"));
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileUpstream, AnAnswerInAnyCodingIsRefusedWhereverTheCodingIsNamed)
{
    const std::string serviceKey = "sk-service-secret";
    // An answer that echoes the key, compressed: no check of the bytes finds the key in it.
    const std::string coded = gzipped(FakeUpstream::completion("Your key is " + serviceKey + "."));
    ASSERT_EQ(coded.find(serviceKey), std::string::npos);
    const std::string plain = FakeUpstream::completion("Plain advice.");
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    // A reply with these head fields and a Content-Length, or chunked with these trailers.
    auto sized = [](const std::string& body, const std::string& fields) {
        return RawUpstream::reply(body, "application/json", fields);
    };
    // Builds one chunk followed by the last chunk and the trailers. For example, chunked(plain,
    // "", "") ends in "...Transfer-Encoding: chunked\r\nConnection:
    // close\r\n\r\n<size>\r\n<body>\r\n0\r\n\r\n". transfer replaces the whole Transfer-Encoding
    // value.
    auto chunked = [&start](const std::string& body, const std::string& fields, const std::string& trailers,
                            const std::string& transfer = "chunked") {
        return start + fields + "Transfer-Encoding: " + transfer + "\r\nConnection: close\r\n\r\n" + hexSize(body.size())
               + "\r\n" + body + "\r\n0\r\n" + trailers + "\r\n";
    };
    const std::string content = "sent its reply in the content coding";
    const std::string transfer = "sent its reply in the transfer codings";
    struct Case
    {
        const char* name;
        std::string reply;   // the upstream closes the connection after it
        std::string refusal;   // in the 502's message; empty: passed on
    };
    // A coding must be refused wherever it is named: in any letter case or with blanks, after
    // identity in a list or in an earlier field, in a second or empty field, in the trailers of a
    // chunked reply, or in Transfer-Encoding. Only identity and empty values pass, including in
    // the trailers.
    const Case cases[] = {
        { "gzip", sized(coded, "Content-Encoding: gzip\r\n"), content },
        { "br", sized(coded, "Content-Encoding: br\r\n"), content },
        { "another case and blanks", sized(coded, "Content-Encoding:  GZip \r\n"), content },
        { "a list that ends in identity", sized(coded, "Content-Encoding: gzip, identity\r\n"), content },
        { "a coding whose name is far too long to show whole",
          sized(coded, "Content-Encoding: x-\"unknown\"-coding-with-a-name-far-too-long-to-show-whole\r\n"), content },
        { "a coding named with the key", sized(coded, "Content-Encoding: " + serviceKey + "\r\n"), content },
        { "a transfer coding named with the key", chunked(coded, "", "", serviceKey + ", chunked"), transfer },
        { "gzip in a second field after identity",
          sized(coded, "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n"), content },
        { "gzip in a second field after an empty one", sized(coded, "Content-Encoding:\r\ncontent-encoding: gzip\r\n"), content },
        { "gzip in the trailers of a chunked reply", chunked(coded, "", "Content-Encoding: gzip\r\n"), content },
        { "gzip in the trailers after identity in the head",
          chunked(coded, "Content-Encoding: identity\r\n", "CONTENT-ENCODING: , gzip\r\n"), content },
        { "Transfer-Encoding gzip, chunked", chunked(coded, "", "", "gzip, chunked"), transfer },
        { "Transfer-Encoding gzip and chunked in two fields", chunked(coded, "Transfer-Encoding: gzip\r\n", ""), transfer },
        { "Transfer-Encoding gzip ended by closing",
          start + "Transfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + coded, transfer },
        { "Transfer-Encoding chunked twice", chunked(coded, "", "", "chunked, chunked"), transfer },
        { "identity", sized(plain, "Content-Encoding: identity\r\n"), "" },
        { "identity and empty fields", sized(plain, "Content-Encoding: identity\r\nContent-Encoding: ,\r\nContent-Encoding:\r\n"), "" },
        { "chunked, with a trailer that names no coding",
          chunked(plain, "Content-Encoding: Identity\r\n", "X-Checksum: 1\r\nContent-Encoding: identity\r\n"), "" },
    };
    RawUpstream upstream;
    Config config = configFor(upstream.endpoint());
    config.upstreamKey = serviceKey;
    RunningService running(config);
    ASSERT_TRUE(running.started) << running.startError;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        upstream.answerWith([&c](RawUpstream& u, int fd) { u.send(fd, c.reply); });
        int status = 0;
        const std::string answer = askForAdvice(running, {}, &status);
        // Each request must ask for the identity coding in a field of exactly this spelling, and
        // it must not be the first line of the head.
        EXPECT_NE(upstream.lastHead().find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << upstream.lastHead();
        // 0x1f is the first byte of every gzip stream, so none of the compressed body may reach
        // the caller.
        EXPECT_EQ(answer.find('\x1f'), std::string::npos);
        EXPECT_EQ(answer.find(serviceKey), std::string::npos) << answer;
        const Json read = Json::parse(answer, nullptr, false);
        if (c.refusal.empty())
        {
            EXPECT_EQ(status, 200) << answer;
            EXPECT_EQ(read.is_object() ? read.value("/choices/0/message/content"_json_pointer, "") : "", "Plain advice.") << answer;
            continue;
        }
        EXPECT_EQ(status, 502) << answer;
        EXPECT_EQ(read.is_object() ? read.value("error", "") : "", "openai_proxy_error");
        EXPECT_NE(messageOf(answer).find("The AI service at " + upstream.host() + " " + c.refusal), std::string::npos) << answer;
        // What the decision sees of such a reply is what the fuzz target's reading sees.
        EXPECT_EQ(upstreamReplyFrom(c.reply).outcome, UpstreamReply::Outcome::Unusable);
    }
    upstream.answerWith(RawUpstream::answering("ok"));
    EXPECT_TRUE(answersThePlugin(running));
}

TEST(HostileUpstream, AnHttpsUpstreamIsUsedOnlyWithACertificateForItsName)
{
    // A certificate of the test's own for "localhost", trusted through SSL_CERT_FILE or not.
    const std::string folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    const std::string certificate = folder + "/upstream-cert.pem";
    const std::string privateKey = folder + "/upstream-key.pem";
    // Makes a self-signed P-256 certificate valid for two days, whose subjectAltName is
    // DNS:localhost only, with its output silenced.
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
                             "-addext subjectAltName=DNS:localhost -keyout " + privateKey + " -out " + certificate
                             + " >/dev/null 2>&1";
    // system() returns 0 only when the command exits with status 0.
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    httplib::SSLServer server(certificate.c_str(), privateKey.c_str());
    ASSERT_TRUE(server.is_valid());
    // Counts requests that reach the handler. A case refused at certificate checking must leave it
    // unchanged, showing that the service sent no request.
    std::atomic<int> asked { 0 };
    server.Post(".*", [&asked](const httplib::Request&, httplib::Response& response) {
        ++asked;
        response.set_content(FakeUpstream::completion("Secure advice."), "application/json");
    });
    // Binds a free port on loopback first, so the port is known before the server thread starts
    // listening.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });

    struct Case
    {
        const char* name;
        std::string host;
        std::string trusted;   // SSL_CERT_FILE
        int status;
        std::string message;
    };
    const Case cases[] = {
        { "a trusted certificate for its name", "localhost", certificate, 200, "" },
        { "a certificate nobody vouches for", "localhost", folder + "/none.pem", 502,
          "could not be reached: its certificate could not be verified." },
        { "a trusted certificate for another name", "127.0.0.1", certificate, 502,
          "could not be reached: its certificate could not be verified." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ::setenv("SSL_CERT_FILE", c.trusted.c_str(), 1);
        // A new service is started for each case after SSL_CERT_FILE is set, so each case's
        // service starts with that case's value.
        RunningService running(configFor("https://" + c.host + ":" + std::to_string(port) + "/v1/chat/completions"));
        ASSERT_TRUE(running.started) << running.startError;
        // A snapshot of the count, so each case checks only the requests it caused itself.
        const int before = asked;
        int status = 0;
        const std::string body = askForAdvice(running, {}, &status);
        EXPECT_EQ(status, c.status) << body;
        if (c.status == 200)
        {
            EXPECT_EQ(Json::parse(body)["choices"][0]["message"]["content"], "Secure advice.");
            EXPECT_EQ(asked, before + 1);
        }
        else
        {
            EXPECT_NE(messageOf(body).find(c.message), std::string::npos) << body;
            EXPECT_EQ(asked, before);
        }
    }
    ::unsetenv("SSL_CERT_FILE");
    // stop() ends listen_after_bind, so the join that follows returns.
    server.stop();
    serving.join();
}

#pragma once

// One local caller and the upstream at their worst, all at once, against a service forwarding
// to that upstream: what the memory test and the service benchmark both run. The caller, over
// as many connections as the service keeps, posts the largest advice bodies of empty arrays,
// bodies of some hundred thousand names or of empty strings, bug reports of empty arrays, heads
// of 4,000 fields, and advice requests whose answers it never reads; the upstream answers with
// the largest answers and error replies, of many names or empty arrays, with the caller's key
// in JSON escapes. Each of these, alone, once took the service far past its limits.

#include "tests/service/RawCaller.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nemro::service::test
{

/** A JSON text of about `bytes`: `start`, then `item` repeated with commas, then `end`. */
inline std::string repeated(const std::string& start, const std::string& item, std::size_t bytes, const std::string& end)
{
    std::string text = start;
    text.reserve(bytes + item.size() + end.size());
    for (bool first = true; text.size() + item.size() + end.size() < bytes; first = false)
        text.append(first ? "" : ",").append(item);
    return text + end;
}

/** An object of `bytes` whose members are short distinct names ("k0":0, "k1":0, ...): one
    member "messages" first, for a body the service reads as an advice request. */
inline std::string manyNames(std::size_t bytes, const std::string& first)
{
    std::string text = "{" + first;
    text.reserve(bytes + 32);
    for (std::size_t i = 0; text.size() + 16 < bytes; ++i)
        text.append(",\"k").append(std::to_string(i)).append("\":0");
    return text + "}";
}

/** A complete head of a POST /ai whose body (100 bytes) never comes, holding as many fields
    "a:" as fit in `bytes`. */
inline std::string headOfFields(int port, std::size_t bytes)
{
    std::string head = "POST /ai HTTP/1.1\r\nHost: " + ownHost(port)
                       + "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n";
    while (head.size() + 6 <= bytes)
        head += "a:\r\n";
    return head + "\r\n";
}

class WorstLoad
{
public:
    /** The key the caller sends as its own, which the upstream writes back escaped. */
    static constexpr const char* kCallerKey = "sk-worst-load-caller-key-0123456789";

    /** Makes `upstream` answer at its worst, from now on (the answers live as long as its
        script, and the replies still streamed from them). */
    explicit WorstLoad(FakeUpstream& upstream)
    {
        const std::string escapedKey = std::string("\\u0073") + (kCallerKey + 1);
        constexpr std::size_t kLargest = 15u << 20;   // past the service's cap, under earlier ones
        constexpr std::size_t kUsable = (2u << 20) - 4096;
        const auto answers = std::make_shared<const std::vector<Answer>>(std::vector<Answer> {
            { 200, manyNames(kUsable, "\"" + escapedKey + "\":1") },
            { 500, repeated("[", "[]", kLargest, "]") },
            { 200, repeated("{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"" + escapedKey + "\"}}],\"pad\":[",
                            "[]", kLargest, "]}") },
            { 200, FakeUpstream::completion(std::string(kUsable - 200, 'a')) },
        });
        const auto next = std::make_shared<std::atomic<std::size_t>>(0);
        upstream.keepsBodies = false;
        upstream.answerWith([answers, next](httplib::Response& response) {
            const Answer& answer = (*answers)[(*next)++ % answers->size()];
            response.status = answer.status;
            // Streamed from the one copy: the upstream's own memory is not what is measured.
            response.set_content_provider(answer.body.size(), "application/json",
                                          [answers, &answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              return sink.write(answer.body.data() + offset, length);
                                          });
        });
    }

    ~WorstLoad() { stop(); }

    /** Starts every caller against the service on `port`: `callers` for each body. */
    void start(int port, std::size_t callers = 8)
    {
        const std::string key = std::string("X-BYOK-Key: ") + kCallerKey + "\r\n";
        const std::string messages = R"("messages":[{"role":"user","content":"Analyze this capture."}])";
        bodies = {
            post(port, "/ai", repeated("{" + messages + ",\"pad\":[", "[]", 8u << 20, "]}"), key),
            post(port, "/ai", repeated("{" + messages + R"(,"nemro":{"slots":{"pad":[)", R"("\"\"\"\"")", 8u << 20, "]}}}"), key),
            post(port, "/ai", manyNames(1u << 20, messages), key),
            post(port, "/ai", repeated("{" + messages + ",\"pad\":[", "\"\"", 1u << 20, "]}"), key),
            post(port, "/rate", repeated(R"({"type":"bug","description":"d","diagnostics":{"log":[)", "[]", 8u << 20, "]}}")),
        };
        const std::string head = headOfFields(port, 16u << 10);
        const std::string unread = post(port, "/ai", evidenceRequest(nlohmann::json::array()), key);
        // Callers that post and read their replies, again and again, `callers` of each body.
        for (std::size_t i = 0; i < callers * bodies.size(); ++i)
            threads.emplace_back([this, port, i] {
                while (!done)
                    roundTrip(port, bodies[i % bodies.size()], 60.0);
            });
        // Connections that hold heads of many fields, and callers that never read their answers:
        // what the service closes is opened again.
        threads.emplace_back([this, port, head] { keepOpen(port, head, 400, false); });
        threads.emplace_back([this, port, unread] { keepOpen(port, unread, 40, true); });
    }

    void stop()
    {
        done = true;
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }

private:
    struct Answer
    {
        int status;
        std::string body;
    };

    // `count` connections that each send `request` and then only wait, each opened again once
    // the service closes it; `unread`: with a small receive buffer, so that the service holds
    // the reply.
    void keepOpen(int port, const std::string& request, int count, bool unread)
    {
        std::vector<std::unique_ptr<RawConnection>> open(static_cast<std::size_t>(count));
        while (!done)
        {
            for (auto& connection : open)
            {
                pollfd p { connection != nullptr ? connection->descriptor() : -1, POLLRDHUP, 0 };
                if (connection != nullptr && connection->ok() && ::poll(&p, 1, 0) == 0)
                    continue;
                connection = std::make_unique<RawConnection>(port, false);
                if (unread)
                {
                    const int small = 4096;
                    ::setsockopt(connection->descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                }
                if (connection->connect())
                    connection->send(request);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<std::string> bodies;
    std::atomic<bool> done { false };
    std::vector<std::thread> threads;
};

} // namespace nemro::service::test

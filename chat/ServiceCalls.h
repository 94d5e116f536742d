#pragma once

// The chat pane's side calls to the advice service (the status reply, bug reports, the
// tolerance data and installer downloads), each on a thread of its own. The pane owns one
// ServiceCalls; dropping it cancels every call's stream at once and joins the threads, so no
// call outlives the pane and the message thread never waits on the network (a cancelled
// stream returns at once). A job touches only what it owns; it reports back through
// juce::MessageManager::callAsync guarded by a SafePointer, or through state it shares with
// the pane (atomics, a result written before a release-store of its finished flag).

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ServiceCalls
{
public:
    /** What one HTTP exchange gave. */
    struct Reply
    {
        bool connected = false;   // a reply arrived (any status)
        int status = 0;
        std::string body;         // at most the read limit
        bool cut = false;         // the body was longer than the limit
    };

    /** Handed to a job: HTTP through cancellable streams, and the cancel flag. */
    class Call
    {
    public:
        /** Cancels the stream in use and every later one (any thread). */
        void cancel();
        bool cancelled() const;

        /** GET `url`, reading at most `limit` bytes of the body. */
        Reply get(const juce::String& url, int connectTimeoutMs, std::size_t limit);
        /** POST `body` with `headers` (lines ended by CR LF), reading at most `limit` bytes. */
        Reply post(const juce::String& url, const std::string& body, const juce::String& headers, int connectTimeoutMs,
                   std::size_t limit);
        /** GET `url` and hand the body to `sink` piece by piece until it returns false, the body
            ends or the call is cancelled; `totalLength` is set from the reply's headers (-1
            when not given) before the first piece. False when no status-200 reply came or
            the body did not arrive whole (cut, cancelled or shorter than announced). */
        bool stream(const juce::String& url, int connectTimeoutMs, std::int64_t& totalLength,
                    const std::function<bool(const char*, std::size_t)>& sink);

    private:
        std::unique_ptr<juce::WebInputStream> open(const juce::URL& url, bool post, const juce::String& headers,
                                                   int connectTimeoutMs, int& status);
        Reply exchange(const juce::URL& url, bool post, const juce::String& headers, int connectTimeoutMs,
                       std::size_t limit);
        void release();

        mutable std::mutex mutex;
        juce::WebInputStream* current = nullptr;   // the stream being used, under mutex
        bool stop = false;
    };

    using Job = std::function<void(Call&)>;

    ServiceCalls() = default;
    ~ServiceCalls();

    ServiceCalls(const ServiceCalls&) = delete;
    ServiceCalls& operator=(const ServiceCalls&) = delete;

    /** Runs `job` on a new thread; the handle cancels it. Message thread. */
    std::shared_ptr<Call> launch(Job job);
    /** Cancels every call and waits for their threads (each returns as soon as its stream
        sees the cancel). Message thread. */
    void cancelAndJoin();
    /** Calls whose threads have not finished yet. */
    std::size_t running() const;

private:
    struct Worker
    {
        std::shared_ptr<Call> call;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    void joinFinished();

    std::vector<Worker> workers;   // message thread only
};

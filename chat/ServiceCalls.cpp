/*
 * Runs each job on its own std::thread and hands it a shared Call that does blocking HTTP through
 * juce::WebInputStream. Call::open registers the stream as current under the mutex before
 * connecting, so a cancel from another thread reaches a connect or read in progress. release
 * clears current before the stream is destroyed. exchange reads a size-capped body for get and
 * post, while stream feeds pieces to a sink. ServiceCalls keeps one Worker per launch and reaps
 * finished threads on each launch; cancelAndJoin, also run by the destructor, cancels every call
 * and then joins.
 */
#include "chat/ServiceCalls.h"

namespace
{
constexpr int kMaxRedirects = 5;
// Size of the read buffer, so also the largest amount asked of one read.
constexpr int kPiece = 64 * 1024;
} // namespace

// --- Call ------------------------------------------------------------------------------------

void ServiceCalls::Call::cancel()
{
    const std::lock_guard<std::mutex> lock(mutex);
    // stop is set first so an open that has not registered its stream yet still sees it and
    // returns null; current is cancelled so a blocking connect or read returns.
    stop = true;
    if (current != nullptr)
        current->cancel();
}

bool ServiceCalls::Call::cancelled() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return stop;
}

void ServiceCalls::Call::release()
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Runs before the owning unique_ptr destroys the stream, so a later cancel() never reaches a
    // freed stream.
    current = nullptr;
}

std::unique_ptr<juce::WebInputStream> ServiceCalls::Call::open(const juce::URL& url, bool post,
                                                               const juce::String& headers, int connectTimeoutMs,
                                                               int& status)
{
    auto stream = std::make_unique<juce::WebInputStream>(url, post);
    stream->withExtraHeaders(headers);
    stream->withConnectionTimeout(connectTimeoutMs);
    stream->withNumRedirectsToFollow(kMaxRedirects);
    {
        // Watched before it blocks: a cancel from now on reaches it.
        const std::lock_guard<std::mutex> lock(mutex);
        // A cancel that came before registration is caught here, before any network work starts.
        if (stop)
            return nullptr;
        current = stream.get();
    }
    const bool connected = stream->connect(nullptr);
    // The status is taken even when the connect failed, so a Reply may carry a status with
    // connected still false.
    status = stream->getStatusCode();
    // cancelled() is checked after connect so a cancel that arrived while connecting also ends the
    // call with no stream.
    if (!connected || stream->isError() || cancelled())
    {
        release();
        return nullptr;
    }
    return stream;
}

ServiceCalls::Reply ServiceCalls::Call::exchange(const juce::URL& url, bool post, const juce::String& headers,
                                                 int connectTimeoutMs, std::size_t limit)
{
    Reply reply;
    auto stream = open(url, post, headers, connectTimeoutMs, reply.status);
    if (stream == nullptr)
        return reply;
    reply.connected = true;
    // read() checks the stream under its own lock, so a cancel may come at any moment; after
    // it, read() gives 0.
    std::vector<char> buffer(kPiece);
    while (reply.body.size() < limit)
    {
        // The smaller of the buffer and the bytes still allowed: with limit 100000 the reads ask
        // for 65536, then 34464, and the loop ends at exactly 100000.
        const int wanted = static_cast<int>(std::min<std::size_t>(buffer.size(), limit - reply.body.size()));
        const int got = stream->read(buffer.data(), wanted);
        if (got <= 0)
            break;
        reply.body.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (reply.body.size() >= limit)
    {
        // One probe byte decides cut: a body of exactly limit bytes that then ends reads 0 here
        // and leaves cut false.
        char extra = 0;
        reply.cut = stream->read(&extra, 1) > 0;
    }
    release();
    return reply;
}

ServiceCalls::Reply ServiceCalls::Call::get(const juce::String& url, int connectTimeoutMs, std::size_t limit)
{
    return exchange(juce::URL(url), false, {}, connectTimeoutMs, limit);
}

ServiceCalls::Reply ServiceCalls::Call::post(const juce::String& url, const std::string& body,
                                             const juce::String& headers, int connectTimeoutMs, std::size_t limit)
{
    return exchange(juce::URL(url).withPOSTData(juce::MemoryBlock(body.data(), body.size())), true, headers,
                    connectTimeoutMs, limit);
}

bool ServiceCalls::Call::stream(const juce::String& url, int connectTimeoutMs, std::int64_t& totalLength,
                                const std::function<bool(const char*, std::size_t)>& sink)
{
    totalLength = -1;
    int status = 0;
    auto stream = open(juce::URL(url), false, {}, connectTimeoutMs, status);
    if (stream == nullptr)
        return false;
    // Unlike exchange, which returns any status to the job, stream treats every status but 200 as
    // failure.
    if (status != 200)
    {
        release();
        return false;
    }
    totalLength = stream->getTotalLength();
    std::vector<char> buffer(kPiece);
    std::int64_t received = 0;
    bool whole = true;
    for (;;)
    {
        const int got = stream->read(buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0)
            break;
        received += got;
        if (!sink(buffer.data(), static_cast<std::size_t>(got)))
        {
            whole = false;
            break;
        }
    }
    // A connection that ends early is not an error to read(): only the count tells.
    whole = whole && !cancelled() && !stream->isError() && (totalLength < 0 || received == totalLength);
    release();
    return whole;
}

// --- ServiceCalls ------------------------------------------------------------------------------

ServiceCalls::~ServiceCalls()
{
    cancelAndJoin();
}

std::shared_ptr<ServiceCalls::Call> ServiceCalls::launch(Job job)
{
    // Finished threads are reaped first so workers does not keep growing across launches.
    joinFinished();
    Worker worker;
    worker.call = std::make_shared<Call>();
    worker.done = std::make_shared<std::atomic<bool>>(false);
    // The lambda holds its own shared_ptr copies, so the Call and the done flag stay alive even
    // after the Worker entry is erased; done is set only after job returns.
    worker.thread = std::thread([call = worker.call, done = worker.done, job = std::move(job)] {
        job(*call);
        done->store(true);
    });
    workers.push_back(std::move(worker));
    return workers.back().call;
}

void ServiceCalls::cancelAndJoin()
{
    // Every call is cancelled before any join, so the threads wind down together instead of each
    // join waiting out its predecessors.
    for (auto& worker : workers)
        worker.call->cancel();
    for (auto& worker : workers)
        worker.thread.join();
    workers.clear();
}

std::size_t ServiceCalls::running() const
{
    std::size_t count = 0;
    for (const auto& worker : workers)
        count += worker.done->load() ? 0 : 1;
    return count;
}

void ServiceCalls::joinFinished()
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        // Only threads whose done flag is set are joined, so the message thread waits at most for
        // the lambda's return, never for network work.
        if (it->done->load())
        {
            it->thread.join();
            it = workers.erase(it);
        }
        else
            ++it;
    }
}

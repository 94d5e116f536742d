#pragma once

// glibc's malloc keeps the memory a request freed for the next one, so after large requests a
// process stays as large as they made it. Giving it back after each request (malloc_trim) costs
// every large request again: the trim itself, then the page faults of the next request touching
// the memory anew. The service gives it back only once it is quiet: no request in progress and
// none ended within `quiet`, and at least `worth` bytes held free. Plain C++ (glibc).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace nemro::service
{

class MemoryGiveBack
{
public:
    explicit MemoryGiveBack(std::chrono::milliseconds quiet = std::chrono::milliseconds(1000),
                            std::size_t worth = 8u << 20);
    /** Ends the thread that gives memory back. */
    ~MemoryGiveBack();

    MemoryGiveBack(const MemoryGiveBack&) = delete;
    MemoryGiveBack& operator=(const MemoryGiveBack&) = delete;

    /** A request is being handled: nothing is given back meanwhile. Any thread. */
    void begin();
    /** It has been handled. */
    void end();

private:
    void run();

    const std::chrono::milliseconds quiet;
    const std::size_t worth;
    std::mutex mutex;
    std::condition_variable wake;
    int active = 0;
    std::chrono::steady_clock::time_point lastEnd {};
    bool stopping = false;
    std::thread thread;   // last: started once the rest is made
};

} // namespace nemro::service

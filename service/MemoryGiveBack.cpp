#include "service/MemoryGiveBack.h"

#include <malloc.h>

namespace nemro::service
{

MemoryGiveBack::MemoryGiveBack(std::chrono::milliseconds quietTime, std::size_t worthBytes)
    : quiet(quietTime), worth(worthBytes), thread([this] { run(); })
{
}

MemoryGiveBack::~MemoryGiveBack()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void MemoryGiveBack::begin()
{
    const std::lock_guard<std::mutex> lock(mutex);
    ++active;
}

void MemoryGiveBack::end()
{
    const std::lock_guard<std::mutex> lock(mutex);
    --active;
    lastEnd = std::chrono::steady_clock::now();
}

void MemoryGiveBack::run()
{
    // What malloc held when it last gave memory back: unchanged, there is nothing new to give.
    struct mallinfo2 given {};
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping)
    {
        // Looked at once every `quiet`: memory freed where no request runs (a body refused
        // while it arrived) is given back too.
        wake.wait_for(lock, quiet);
        if (stopping || active > 0 || std::chrono::steady_clock::now() - lastEnd < quiet)
            continue;
        lock.unlock();
        // The free memory in all of malloc's arenas; a trim leaves it counted as free.
        const struct mallinfo2 now = ::mallinfo2();
        if (now.fordblks >= worth && (now.arena != given.arena || now.uordblks != given.uordblks || now.fordblks != given.fordblks))
        {
            ::malloc_trim(0);
            given = ::mallinfo2();
        }
        lock.lock();
    }
}

} // namespace nemro::service

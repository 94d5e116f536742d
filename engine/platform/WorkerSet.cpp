/*
 * Runs each job on its own thread and keeps the workers in a list guarded by the mutex. Each
 * worker's atomic done flag is set once its job returns. launch() uses it to join finished
 * threads, and running() uses it to count live ones. shutdown() closes the set, raises the shared
 * cancel flag and swaps the list out under the lock, then joins outside it.
 */
#include "engine/platform/WorkerSet.h"

#include <system_error>

namespace nemro::platform
{

WorkerSet::~WorkerSet()
{
    shutdown();
}

void WorkerSet::joinFinishedLocked()
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        if ((*it)->done.load(std::memory_order_acquire))
        {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = workers.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

bool WorkerSet::launch(Job job)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (closed || !job)
        return false;
    joinFinishedLocked();
    auto worker = std::make_unique<Worker>();
    Worker* self = worker.get();
    try
    {
        // The thread holds a raw Worker pointer. That Worker stays in the list until it has been
        // joined and erased, so the pointer outlives the store to done.
        worker->thread = std::thread([this, self, work = std::move(job)] {
            try
            {
                work(cancelled);
            }
            catch (...)
            {
                // Nothing leaves a job; its owner sees only what it had stored.
            }
            self->done.store(true, std::memory_order_release);
        });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    workers.push_back(std::move(worker));
    return true;
}

void WorkerSet::shutdown()
{
    std::list<std::unique_ptr<Worker>> leaving;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        cancelled.store(true);
        leaving.swap(workers);
    }
    for (auto& worker : leaving)
        if (worker->thread.joinable())
            worker->thread.join();
}

int WorkerSet::running() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    int count = 0;
    for (const auto& worker : workers)
        count += worker->done.load(std::memory_order_acquire) ? 0 : 1;
    return count;
}

} // namespace nemro::platform

#pragma once

// Background jobs that must not outlive their owner. Each job runs on a thread of its own and
// is handed a cancel flag to look at between its steps; shutdown() (also run by the
// destructor) raises the flag for every job still running and waits for each to return.
// Threads of finished jobs are joined when the next job starts, so none piles up. Plain C++;
// launch() and shutdown() may be called from any thread but a job's own.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace nemro::platform
{

class WorkerSet
{
public:
    using Job = std::function<void(const std::atomic<bool>& cancelled)>;

    WorkerSet() = default;
    ~WorkerSet();

    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    /** Starts `job` on a thread of its own. False, with the job not run, after shutdown()
        or when no thread could be started. An exception leaving the job ends it quietly. */
    bool launch(Job job);

    /** Cancels every running job and waits for all of them; later launches are refused. */
    void shutdown();

    /** Jobs started and not yet returned. */
    int running() const;

private:
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> done { false };
    };

    void joinFinishedLocked();

    mutable std::mutex mutex;
    std::list<std::unique_ptr<Worker>> workers;   // mutex
    bool closed = false;                          // mutex
    std::atomic<bool> cancelled { false };
};

} // namespace nemro::platform

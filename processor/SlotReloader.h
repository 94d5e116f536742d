#pragma once

// The background reload of the reference and stem files after a restore: one
// worker thread decodes the files one after another (references first) and
// hands each result to a delivery function, which posts it to the message
// thread. The worker touches nothing of the processor but the two functions
// it was given; destroying the reloader cancels it and waits for the read in
// progress to end.

#include "processor/SlotLoading.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace nemro::slots
{

struct ReloadJob
{
    bool reference = false;   // reference slot, else stem slot
    int slot = 0;             // 0-based
    juce::String path;        // as restored
};

// What became of a file named in a restored state that could not be loaded.
struct ReloadProblem
{
    bool reference = false;
    int slot = 0;
    juce::String path;
    juce::String reason;
};

class SlotReloader
{
public:
    // Bytes the decoded audio of this slot may take now.
    using Budget = std::function<std::uint64_t(const ReloadJob&)>;
    // Called on the worker thread for each job, in order; must not block.
    using Deliver = std::function<void(const ReloadJob&, std::shared_ptr<DecodedFile>)>;
    // Called on the worker thread once every job has been delivered (not after a cancel).
    using Finished = std::function<void()>;

    SlotReloader(std::vector<ReloadJob> jobs, Budget budget, Deliver deliver, Finished finished);
    ~SlotReloader();

    void cancel() noexcept { cancelled.store(true); }

    // Cancels the worker, waits for it and returns the jobs it has not
    // delivered (the one being decoded included), in order.
    std::vector<ReloadJob> stop();

    SlotReloader(const SlotReloader&) = delete;
    SlotReloader& operator=(const SlotReloader&) = delete;

private:
    void run();

    std::vector<ReloadJob> jobs;
    Budget budget;
    Deliver deliver;
    Finished finished;
    std::atomic<bool> cancelled { false };
    std::atomic<std::size_t> delivered { 0 };
    std::thread worker;
};

} // namespace nemro::slots

/*
 * Runs a list of reload jobs on one worker thread started by the constructor. For each job it
 * checks the path, decodes the file with the byte limit that `budget` returns at that moment and
 * hands the result to `deliver`, then calls `finished` after the last job. The `cancelled` flag is
 * shared with the decoder, which stops between chunks. The `delivered` count lets stop() return
 * exactly the jobs that were not handed over.
 */
#include "processor/SlotReloader.h"

#include <algorithm>

namespace nemro::slots
{

SlotReloader::SlotReloader(std::vector<ReloadJob> j, Budget b, Deliver d, Finished f)
    : jobs(std::move(j)), budget(std::move(b)), deliver(std::move(d)), finished(std::move(f))
{
    // The thread starts only after every member has been initialised, because the constructor body
    // runs after the initialiser list.
    worker = std::thread([this] { run(); });
}

SlotReloader::~SlotReloader()
{
    cancel();
    if (worker.joinable())
        worker.join();
}

std::vector<ReloadJob> SlotReloader::stop()
{
    cancel();
    if (worker.joinable())
        worker.join();
    // The count can reach at most jobs.size(); min keeps the iterator in range regardless.
    const auto first = std::min(delivered.load(), jobs.size());
    return { jobs.begin() + static_cast<std::ptrdiff_t>(first), jobs.end() };
}

void SlotReloader::run()
{
    try
    {
        // A format manager of the worker's own, so no format state is shared with other threads.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        for (const auto& job : jobs)
        {
            if (cancelled.load())
                return;

            auto result = std::make_shared<DecodedFile>();
            if (const auto problem = checkAbsolutePath(job.path); problem.isNotEmpty())
            {
                result->status = DecodeStatus::NoFile;
                result->reason = problem;
                result->path = job.path;
            }
            else
            {
                DecodeLimits limits;
                limits.maxBytes = budget(job);
                limits.cancel = &cancelled;
                *result = decodeAudioFile(formats, juce::File(job.path), limits);
            }
            // A job cut short by cancellation is not delivered or counted, so stop() returns it
            // for a later retry.
            if (result->status == DecodeStatus::Cancelled || cancelled.load())
                return;
            deliver(job, std::move(result));
            // Counted only after delivery returns.
            delivered.fetch_add(1);
        }
        if (!cancelled.load())
            finished();
    }
    catch (...)
    {
        // Nothing leaves the worker; the slots keep their restored values.
        if (!cancelled.load())
        {
            try
            {
                finished();
            }
            catch (...)
            {
            }
        }
    }
}

} // namespace nemro::slots

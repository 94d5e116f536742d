#include "engine/platform/WorkerSet.h"
#include "tests/Sanitizers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <memory>
#include <thread>

using nemro::platform::WorkerSet;

namespace
{
// Spins until `cancelled` is raised, then leaves a mark in `seen` (owned by the test, so a
// job that outlived shutdown() would write into freed memory and the sanitizers would say so).
void spinUntilCancelled(const std::atomic<bool>& cancelled, std::atomic<int>& started, int* seen)
{
    started.fetch_add(1);
    while (!cancelled.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));   // late work after the cancel
    *seen += 1;
}
} // namespace

TEST(WorkerSet, ShutdownCancelsAndWaitsForEveryRunningJob)
{
    auto seen = std::make_unique<int[]>(4);
    std::atomic<int> started { 0 };
    {
        WorkerSet workers;
        for (std::size_t i = 0; i < 4; ++i)
            ASSERT_TRUE(workers.launch([&, i](const std::atomic<bool>& c) { spinUntilCancelled(c, started, &seen[i]); }));
        while (started.load() < 4)
            std::this_thread::yield();
        EXPECT_EQ(workers.running(), 4);
        workers.shutdown();
        // Every job has returned by now, its late work included.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(seen[i], 1) << i;
        EXPECT_EQ(workers.running(), 0);
        EXPECT_FALSE(workers.launch([&](const std::atomic<bool>&) { seen[0] += 10; }));
    }
    EXPECT_EQ(seen[0], 1);

    // The destructor does the same.
    int late = 0;
    started = 0;
    {
        WorkerSet workers;
        ASSERT_TRUE(workers.launch([&](const std::atomic<bool>& c) { spinUntilCancelled(c, started, &late); }));
        while (started.load() < 1)
            std::this_thread::yield();
    }
    EXPECT_EQ(late, 1);
}

TEST(WorkerSet, FinishedJobsAreJoinedAndAThrowingJobEndsQuietly)
{
    WorkerSet workers;
    std::atomic<int> runs { 0 };
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(workers.launch([&](const std::atomic<bool>&) {
            runs.fetch_add(1);
            throw std::runtime_error("a failing job");
        }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nemro::test::waitLimitMs(10000));
    while (runs.load() < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(runs.load(), 50);
    while (workers.running() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(workers.running(), 0);
    EXPECT_FALSE(workers.launch(nullptr));
}

#include "engine/platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Heartbeats written in one process are compared with "now" in another, so the clock must be
// the machine-wide monotonic one, in milliseconds, and never run backwards.
TEST (MonotonicClock, AdvancesInMillisecondsAndMatchesSteadyClock)
{
    const auto steadyBefore = std::chrono::steady_clock::now();
    const double before = nemro::platform::nowMs();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    const double after = nemro::platform::nowMs();
    const auto steadyAfter = std::chrono::steady_clock::now();

    const double steadyMs = std::chrono::duration<double, std::milli> (steadyAfter - steadyBefore).count();
    EXPECT_GE (after - before, 19.0);
    EXPECT_LE (after - before, steadyMs + 1.0);
    EXPECT_NEAR (nemro::platform::ticksToMs (1000000), 1.0, 1e-12);
}

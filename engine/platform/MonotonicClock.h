#pragma once

// The monotonic clock every NEMRO time stamp is taken from. It is CLOCK_MONOTONIC, the
// clock juce::Time::getMillisecondCounterHiRes() reads on Linux, so a heartbeat written by
// a Reader in one process compares directly with "now" in the main plug-in's process.
// Raw ticks are nanoseconds; ticksToMs converts them, so callers never assume the unit.

#include <cstdint>
#include <ctime>

namespace nemro::platform
{
inline std::uint64_t rawTicks() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t> (ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t> (ts.tv_nsec);
}

inline double ticksToMs (std::uint64_t ticks) noexcept
{
    return static_cast<double> (ticks) * 1.0e-6;
}

inline double nowMs() noexcept
{
    return ticksToMs (rawTicks());
}
} // namespace nemro::platform

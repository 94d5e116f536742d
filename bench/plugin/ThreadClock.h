#pragma once

// The clocks of the plug-in benchmarks: the calling thread's CPU time and the wall time, in
// milliseconds.

#include <chrono>
#include <ctime>

namespace nemro::bench
{
inline double cpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

inline double wallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace nemro::bench

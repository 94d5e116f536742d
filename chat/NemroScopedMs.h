#pragma once

// A scoped timing probe: on destruction it folds the milliseconds it lived into a
// maximum, a sum and a count (the paint statistics of the chat pane and its transcript).

#include <juce_core/juce_core.h>

struct NemroScopedMs
{
    NemroScopedMs(double* maxTarget, double* sumTarget, int* countTarget) noexcept
        : start(juce::Time::getHighResolutionTicks()), maxMs(maxTarget), sumMs(sumTarget), count(countTarget)
    {
    }

    ~NemroScopedMs()
    {
        const double elapsed = static_cast<double>(juce::Time::getHighResolutionTicks() - start) * 1000.0
                               / static_cast<double>(juce::Time::getHighResolutionTicksPerSecond());
        *maxMs = juce::jmax(*maxMs, elapsed);
        *sumMs += elapsed;
        *count += 1;
    }

    NemroScopedMs(const NemroScopedMs&) = delete;
    NemroScopedMs& operator=(const NemroScopedMs&) = delete;

    juce::int64 start;
    double* maxMs;
    double* sumMs;
    int* count;
};

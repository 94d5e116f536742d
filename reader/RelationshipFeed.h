#pragma once

// Feeding the intake's 15 Hz cells to the live relationship engines: every
// cell to the three masking engines of the lifecycle, every cell with a master
// to the build-up engine. Plain C++ with no lock inside; the main processor's
// pump calls it under its engine lock.
//
// Cost: each source is spread once per cell and the spread shared by the
// engines that spread alike; the lifecycle is ticked once per cell, but only
// a tick that publishes builds the event lists (a pump publishes only after
// its last cell, and building the lists changes no engine, so the published
// lists are the same as if every tick had built them).

#include "engine/measurement/BuildupEngine.h"
#include "engine/measurement/MaskingLifecycle.h"
#include "reader/ErbConsumer.h"

namespace nemro {
namespace v14 {

/** What one feed did (the probe's counts). */
struct FeedCounts
{
    long long maskingCells = 0;
    long long maskingSources = 0;   // each source once, although it goes to three engines
    long long cellsWithoutSources = 0;
    long long cellsWithoutMaster = 0;
    long long buildupCells = 0;
    long long buildupSources = 0;
};

/** Feeds `count` cells in order. The last cell's tick builds the lifecycle's
    lists when `publishAfterLast` is set; every other tick only counts. */
void feedCells(masking::MaskingLifecycle& lifecycle, buildup::BuildupEngine& buildupEngine, const SpectralCell* cells,
               int count, bool publishAfterLast, FeedCounts& counts);

/** MaskingLifecycle::tick without building the event lists: the tick and idle
    counters and the rolling restarts. */
void advanceTickQuietly(masking::MaskingLifecycle& lifecycle);

} // namespace v14
} // namespace nemro

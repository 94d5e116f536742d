#pragma once

// The steps of the ERB frame intake: draining the master's in-process ring and
// the Reader slots' rings into the consumer's timelines, and building the
// common 15 Hz cells from them. They work on a `nemro::v14::Consumer` alone
// (no processor, no lock inside): the spectral pump calls them under the
// processor's engine lock.
//
// Everything read from a ring is outside input. A record counts only when its
// sequence word was even before the copy and unchanged after it and it carries
// the source's current identity; a record whose levels are not finite or lie
// outside [-300, 200] dB, or whose position is absurd, is refused as damaged
// (counted with the torn ones). A timeline keeps at most kMaxTimelineFrames
// frames; older ones beyond that are dropped and counted as overrun.

#include "engine/measurement/MasterErbRing.h"
#include "reader/ErbIntake.h"
#include "reader/NemroSharedMemory.h"
#include "reader/SlotSnapshot.h"

#include <cstdint>

namespace nemro {
namespace v14 {

constexpr int kCellBands = 34;
constexpr int kCellSources = 32;
constexpr int kMaxCellsPerPump = 64;
constexpr int kRingRecords = 256;
constexpr std::size_t kMaxTimelineFrames = 4096;

/** One cell of the grid: the host samples [startSample, startSample + cellSamples). */
struct SpectralCell
{
    std::int64_t startSample = 0;
    bool hasMaster = false;
    float masterDb[kCellBands] = {};
    float masterTotalDb = 0.0f;
    int sourceCount = 0;
    int sourceSlots[kCellSources] = {};
    float sourceDb[kCellSources][kCellBands] = {};
};

/** What one pump's drains saw (the probe line's per-pump values). */
struct DrainStats
{
    int active = 0;              // slots whose activeFlag was set
    int fresh = 0;               // of those, with an owner and a fresh heartbeat
    int drained = 0;             // of those, copied consistently and drained
    std::uint64_t slotFrames = 0;    // slot-ring records accepted
    std::uint64_t masterFrames = 0;  // master-ring records accepted
};

/** The live test of a slot's words (read singly, outside the sequence lock):
    activeFlag, ownerId and heartbeatMs set and 0 <= now - heartbeat <= 3000 ms. */
bool slotLeaseFresh(const reader::ChannelSlot& slot, double nowMs) noexcept;

/** A new epoch: every timeline not of the new epoch loses its frames (added to
    `stranded`) and the grid is placed again. */
void identityRestart(Consumer& consumer);

/** Drains the master ring (always, mapped segment or not). */
void drainMaster(Consumer& consumer, const live::MasterErbRing& ring, DrainStats& stats);

/** Drains one Reader slot image into timeline `slotIndex` when the slot is live
    at `nowMs` and copies consistently. Returns true when it was drained. */
bool drainSlot(Consumer& consumer, int slotIndex, const reader::ChannelSlot& slot, double nowMs, DrainStats& stats);

/** Drains every slot of a mapped segment (nothing while unmapped). */
void drainSlots(Consumer& consumer, const reader::NemroSharedMemory& memory, double nowMs, DrainStats& stats);

/** Builds up to `maxCells` complete cells (at most 64) into `cells`, in time
    order, and trims the timelines. Returns the number built. */
int buildCells(Consumer& consumer, SpectralCell* cells, int maxCells);

} // namespace v14
} // namespace nemro

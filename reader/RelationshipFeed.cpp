/*
 * For each cell in order, the masking lifecycle gets every source, spread once through rollingA
 * and the spread reused by rollingB and wholeCapture when they spread alike. The lifecycle is then
 * ticked: fully only for the last cell when publishing, quietly otherwise. Cells with a master
 * then also go to the build-up engine. Counts are added to the caller's FeedCounts, never reset
 * here.
 */
#include "reader/RelationshipFeed.h"

#include <limits>

namespace nemro {
namespace v14 {

namespace {

// All three engines are framed together, so each ends with the same set of sources.
void feedMaskingCell(masking::MaskingLifecycle& lc, const SpectralCell& cell, masking::SourceFrame& spread)
{
    lc.rollingA.beginFrame();
    lc.rollingB.beginFrame();
    lc.wholeCapture.beginFrame();
    const bool shareB = lc.rollingB.spreadsLike(lc.rollingA);
    const bool shareWhole = lc.wholeCapture.spreadsLike(lc.rollingA);
    for (int i = 0; i < cell.sourceCount; ++i)
    {
        const int slot = cell.sourceSlots[i];
        const float* levels = cell.sourceDb[i];
        // A source rollingA refuses to spread is skipped for all three engines, not just rollingA.
        if (!lc.rollingA.spreadSource(slot, levels, spread))
            continue;
        lc.rollingA.addSpreadSource(spread);
        if (shareB)
            lc.rollingB.addSpreadSource(spread);
        else
            lc.rollingB.addSource(slot, levels);
        if (shareWhole)
            lc.wholeCapture.addSpreadSource(spread);
        else
            lc.wholeCapture.addSource(slot, levels);
    }
    lc.rollingA.endFrame();
    lc.rollingB.endFrame();
    lc.wholeCapture.endFrame();
    // fedThisTick keeps the tick that follows from counting this cell as idle.
    lc.idleTicks = 0;
    lc.fedThisTick = true;
}

} // namespace

void advanceTickQuietly(masking::MaskingLifecycle& lc)
{
    lc.tickCount += 1;
    // idleTicks saturates at the int32 maximum instead of wrapping.
    if (!lc.fedThisTick && lc.idleTicks < std::numeric_limits<std::int32_t>::max())
        lc.idleTicks += 1;
    lc.fedThisTick = false;
    // Each rolling engine restarts after two windows since its own start: windowTicks 30 gives
    // period 60, so startA 0 and tickCount 60 prepares rollingA and sets startA to 60.
    const std::int64_t period = 2 * static_cast<std::int64_t>(lc.windowTicks);
    if (lc.tickCount - lc.startA >= period)
    {
        lc.rollingA.prepare(lc.calibration);
        lc.startA = lc.tickCount;
    }
    if (lc.tickCount - lc.startB >= period)
    {
        lc.rollingB.prepare(lc.calibration);
        lc.startB = lc.tickCount;
    }
}

void feedCells(masking::MaskingLifecycle& lifecycle, buildup::BuildupEngine& buildupEngine, const SpectralCell* cells,
               int count, bool publishAfterLast, FeedCounts& counts)
{
    // One spread buffer is reused across every cell and source.
    masking::SourceFrame spread;
    for (int i = 0; i < count; ++i)
    {
        const SpectralCell& cell = cells[i];
        feedMaskingCell(lifecycle, cell, spread);
        if (publishAfterLast && i + 1 == count)
            lifecycle.tick();
        else
            advanceTickQuietly(lifecycle);
        counts.maskingCells += 1;
        counts.maskingSources += cell.sourceCount;
        if (cell.sourceCount == 0)
            counts.cellsWithoutSources += 1;

        // Cells without a master still fed masking above; only the build-up engine is skipped.
        if (!cell.hasMaster)
        {
            counts.cellsWithoutMaster += 1;
            continue;
        }
        buildupEngine.beginFrame();
        buildupEngine.setMaster(cell.masterDb, cell.masterTotalDb);
        for (int k = 0; k < cell.sourceCount; ++k)
            buildupEngine.addSource(cell.sourceSlots[k], cell.sourceDb[k]);
        buildupEngine.endFrame();
        counts.buildupCells += 1;
        counts.buildupSources += cell.sourceCount;
    }
}

} // namespace v14
} // namespace nemro

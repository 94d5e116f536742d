/*
 * Gathers per-frame ERB band levels from the master ring and from each active slot's ring in the
 * shared segment into timelines, then averages them onto a grid of fixed-length cells. drainMaster
 * and drainSlots advance a per-ring cursor, drop records that are overwritten, torn, unusable or
 * of another identity, and add each drop to the consumer's loss totals; an identity change starts
 * a new epoch through identityRestart. buildCells works on what the drains appended: it emits each
 * cell that ends before the newest frame's span, then trims frames no later cell can use.
 */
#include "reader/ErbConsumer.h"

#include "reader/SegmentAccess.h"
#include "reader/SlotOwnership.h"

#include <algorithm>
#include <cmath>

namespace nemro {
namespace v14 {

namespace {

// Cell lengths beyond this are not a sample rate any host reports; the bound
// keeps the grid arithmetic far from overflow.
constexpr std::int64_t kMaxCellSamples = std::int64_t{1} << 30;

// C++ division truncates toward zero, so a negative quotient with a remainder is stepped down:
// floorDiv(-5, 4) gets -1 from the division, then -2.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void appendFrame(SlotTimeline& timeline, const float* bandDb, std::int64_t position)
{
    ErbFrame frame;
    std::copy(bandDb, bandDb + kCellBands, frame.bandDb);
    frame.samplePosition = position;
    timeline.frames.push_back(frame);
}

/** Drops the oldest frames beyond the per-timeline bound; returns how many. */
std::uint64_t boundFrames(SlotTimeline& timeline)
{
    // Indices shift after the erase, so readIndex goes back to 0; callers add the dropped count to
    // their overrun count.
    if (timeline.frames.size() <= kMaxTimelineFrames)
        return 0;
    const std::size_t excess = timeline.frames.size() - kMaxTimelineFrames;
    timeline.frames.erase(timeline.frames.begin(), timeline.frames.begin() + static_cast<std::ptrdiff_t>(excess));
    timeline.readIndex = 0;
    return excess;
}

/** Cursor placement shared by both kinds of ring. Returns false when nothing
    is to be read this pump (the head went backwards). */
bool placeCursor(std::uint64_t& cursor, bool& cursorValid, std::uint64_t& overrun, std::uint64_t head) noexcept
{
    // A valid cursor beyond the head means the writer's head went backwards; the cursor follows it
    // and this pump reads nothing.
    if (cursorValid)
    {
        if (cursor > head)
        {
            cursor = head;
            return false;
        }
    }
    else
    {
        // A first read starts at most kRingRecords behind the head, the oldest records the ring
        // can still hold.
        cursor = head > static_cast<std::uint64_t>(kRingRecords) ? head - kRingRecords : 0;
        cursorValid = true;
    }
    // Records the writer already lapped are skipped and counted: with head at cursor +
    // kRingRecords + 5, overrun grows by 5.
    if (head - cursor > static_cast<std::uint64_t>(kRingRecords))
    {
        overrun += head - cursor - kRingRecords;
        cursor = head - kRingRecords;
    }
    return true;
}

// A frame at sample position p covers [p - before, p - after). buildCells sets before to fftSize/2
// + hopSize/2 and after to fftSize/2 - hopSize/2; with 2048 and 512 a frame at 10000 covers [8720,
// 9232), one hop wide.
struct Span
{
    std::int64_t before;   // p - before = span start
    std::int64_t after;    // p - after = span end
};

/** Overlap-weighted power mean of the timeline's frames over [cellStart, cellEnd).
    Advances readIndex past frames wholly before the cell. */
bool averageFrames(SlotTimeline& timeline, const Span& span, std::int64_t cellStart, std::int64_t cellEnd,
                   float* out)
{
    double sum[kCellBands] = {};
    double weight = 0.0;
    for (std::size_t i = static_cast<std::size_t>(timeline.readIndex); i < timeline.frames.size(); ++i)
    {
        const ErbFrame& frame = timeline.frames[i];
        const std::int64_t s0 = frame.samplePosition - span.before;
        const std::int64_t s1 = frame.samplePosition - span.after;
        // readIndex moves only across the leading run of frames ending at or before the cell, so
        // later cells skip them without rescanning.
        if (s1 <= cellStart)
        {
            if (i == timeline.readIndex)
                timeline.readIndex = i + 1;
            continue;
        }
        if (s0 >= cellEnd)
            break;
        // Each frame weighs by its overlap with the cell: [8720, 9232) against a cell starting at
        // 9000 weighs 232.
        const double w = static_cast<double>(std::min(s1, cellEnd) - std::max(s0, cellStart));
        if (w <= 0.0)
            continue;
        for (int b = 0; b < kCellBands; ++b)
            sum[b] += w * std::pow(10.0, static_cast<double>(frame.bandDb[b]) / 10.0);
        weight += w;
    }
    // With no overlapping frame out is left untouched, and false tells the caller to leave this
    // timeline out of the cell.
    if (!(weight > 0.0))
        return false;
    for (int b = 0; b < kCellBands; ++b)
        out[b] = static_cast<float>(10.0 * std::log10(std::max(sum[b] / weight, 1e-30)));
    return true;
}

} // namespace

bool slotLeaseFresh(const reader::ChannelSlot& slot, double nowMs) noexcept
{
    namespace seg = reader::seg;
    // A slot is fresh only with its active flag, a nonzero owner and a nonzero heartbeat;
    // isLeaseLive then judges the heartbeat against nowMs.
    if (seg::load(slot.activeFlag) == 0 || seg::load(slot.ownerId) == 0)
        return false;
    const std::uint64_t heartbeat = seg::load(slot.heartbeatMs);
    if (heartbeat == 0)
        return false;
    return reader::isLeaseLive(nowMs, static_cast<double>(heartbeat));
}

void identityRestart(Consumer& consumer)
{
    // gridValid false makes the next buildCells anchor the grid anew on the oldest frame.
    consumer.epoch += 1;
    consumer.restarts += 1;
    consumer.gridValid = false;
    // Frames of each timeline not in the new epoch are thrown away and counted as stranded; the
    // timeline that saw the change takes its new identity and epoch after this returns.
    auto strand = [&consumer](SlotTimeline& timeline) {
        if (timeline.epoch == consumer.epoch)
            return;
        consumer.stranded += timeline.frames.size();
        timeline.frames.clear();
        timeline.readIndex = 0;
    };
    for (auto& timeline : consumer.slots)
        strand(timeline);
    strand(consumer.master);
}

// The master cursor is not reset on an identity change, so records of the old identity still in
// the ring are read and counted as stale.
void drainMaster(Consumer& consumer, const live::MasterErbRing& ring, DrainStats& stats)
{
    const std::uint64_t head = ring.readHead();
    const live::MasterErbRing::Identity identity = ring.readIdentity();
    SlotTimeline& timeline = consumer.master;

    const bool changed = timeline.identityKnown
                         && (timeline.captureId != identity.captureId
                             || timeline.captureGeneration != identity.captureGeneration || timeline.era != identity.era);
    if (changed)
        identityRestart(consumer);
    if (changed || !timeline.identityKnown)
    {
        timeline.frames.clear();
        timeline.readIndex = 0;
        timeline.captureId = identity.captureId;
        timeline.captureGeneration = identity.captureGeneration;
        timeline.era = identity.era;
        timeline.ownerId = 0;
        timeline.identityKnown = true;
        timeline.epoch = consumer.epoch;
    }

    const std::uint64_t overrunBefore = consumer.masterOverrunCount;
    const std::uint64_t tornBefore = consumer.masterTornCount;
    const std::uint64_t staleBefore = consumer.masterStaleCount;

    if (placeCursor(consumer.masterCursor, consumer.masterCursorValid, consumer.masterOverrunCount, head))
    {
        int accepted = 0;
        live::MasterErbFrame frame;
        while (consumer.masterCursor < head && accepted < kRingRecords)
        {
            const live::ErbRecordRead result = ring.read(consumer.masterCursor, frame);
            consumer.masterCursor += 1;
            if (result == live::ErbRecordRead::NotYetWritten)
            {
                // NotYetWritten stops the read with the cursor back on that record, so the next
                // pump retries it.
                consumer.masterCursor -= 1;
                break;
            }
            if (result == live::ErbRecordRead::Overwritten)
            {
                consumer.masterOverrunCount += 1;
                continue;
            }
            if (result == live::ErbRecordRead::Torn || !reader::erbFrameUsable(frame.bandDb, frame.samplePosition))
            {
                consumer.masterTornCount += 1;
                continue;
            }
            if (frame.captureId != identity.captureId || frame.captureGeneration != identity.captureGeneration
                || frame.era != identity.era)
            {
                consumer.masterStaleCount += 1;
                continue;
            }
            appendFrame(timeline, frame.bandDb, frame.samplePosition);
            ++accepted;
        }
        stats.masterFrames += static_cast<std::uint64_t>(accepted);
    }
    consumer.masterOverrunCount += boundFrames(timeline);

    // Only this call's growth of the master counters goes into the loss totals, including frames
    // boundFrames dropped.
    consumer.lossOverrun += consumer.masterOverrunCount - overrunBefore;
    consumer.lossTorn += consumer.masterTornCount - tornBefore;
    consumer.lossStale += consumer.masterStaleCount - staleBefore;
}

// stats counts slots in three tiers: active flag set, lease fresh, snapshot read consistently. Any
// early return leaves the timeline, its frames and its cursor as they were.
bool drainSlot(Consumer& consumer, int slotIndex, const reader::ChannelSlot& slot, double nowMs, DrainStats& stats)
{
    namespace seg = reader::seg;
    if (static_cast<unsigned>(slotIndex) >= static_cast<unsigned>(kCellSources))
        return false;
    if (seg::load(slot.activeFlag) == 0)
        return false;
    stats.active += 1;
    if (!slotLeaseFresh(slot, nowMs))
        return false;
    stats.fresh += 1;

    reader::ChannelSnapshot snapshot;
    if (!reader::readSlotConsistent(slot, snapshot, nullptr))
        return false;
    stats.drained += 1;

    SlotTimeline& timeline = consumer.slots[slotIndex];
    // Unlike the master, a slot's identity includes its owner, so a new owner in the same slot
    // restarts the timeline.
    const bool changed = timeline.identityKnown
                         && (timeline.captureId != snapshot.captureId
                             || timeline.captureGeneration != snapshot.captureGeneration || timeline.era != snapshot.era
                             || timeline.ownerId != snapshot.ownerId);
    if (changed)
        identityRestart(consumer);
    if (changed || !timeline.identityKnown)
    {
        timeline.frames.clear();
        timeline.readIndex = 0;
        // The cursor is invalidated so placeCursor starts afresh behind the head, and the
        // per-timeline loss counts restart from zero before the totals below take their
        // difference.
        timeline.cursor = 0;
        timeline.cursorValid = false;
        timeline.overrunCount = 0;
        timeline.tornCount = 0;
        timeline.staleCount = 0;
        timeline.captureId = snapshot.captureId;
        timeline.captureGeneration = snapshot.captureGeneration;
        timeline.era = snapshot.era;
        timeline.ownerId = snapshot.ownerId;
        timeline.identityKnown = true;
        timeline.epoch = consumer.epoch;
    }

    const std::uint64_t overrunBefore = timeline.overrunCount;
    const std::uint64_t tornBefore = timeline.tornCount;
    const std::uint64_t staleBefore = timeline.staleCount;

    const std::uint64_t head = seg::load(slot.erbHead);
    if (placeCursor(timeline.cursor, timeline.cursorValid, timeline.overrunCount, head))
    {
        int accepted = 0;
        reader::ErbRecord record;
        while (timeline.cursor < head && accepted < kRingRecords)
        {
            const seg::ErbReadResult result = seg::readErbRecord(slot, timeline.cursor, record);
            if (result == seg::ErbReadResult::NotYetWritten)
                break;   // the head went backwards meanwhile: taken up again next pump
            timeline.cursor += 1;
            if (result == seg::ErbReadResult::Overwritten)
            {
                timeline.overrunCount += 1;
                continue;
            }
            if (result == seg::ErbReadResult::Torn || !reader::erbFrameUsable(record.bandDb, record.samplePosition))
            {
                timeline.tornCount += 1;
                continue;
            }
            if (record.ownerId != snapshot.ownerId || record.captureId != snapshot.captureId
                || record.captureGeneration != snapshot.captureGeneration || record.era != snapshot.era)
            {
                timeline.staleCount += 1;
                continue;
            }
            appendFrame(timeline, record.bandDb, record.samplePosition);
            ++accepted;
        }
        stats.slotFrames += static_cast<std::uint64_t>(accepted);
    }
    timeline.overrunCount += boundFrames(timeline);

    consumer.lossOverrun += timeline.overrunCount - overrunBefore;
    consumer.lossTorn += timeline.tornCount - tornBefore;
    consumer.lossStale += timeline.staleCount - staleBefore;
    return true;
}

void drainSlots(Consumer& consumer, const reader::NemroSharedMemory& memory, double nowMs, DrainStats& stats)
{
    reader::SegmentLayout* layout = memory.segment();
    if (layout == nullptr)
        return;
    for (int s = 0; s < kCellSources; ++s)
        drainSlot(consumer, s, layout->slots[s], nowMs, stats);
}

int buildCells(Consumer& consumer, SpectralCell* cells, int maxCells)
{
    maxCells = std::clamp(maxCells, 0, kMaxCellsPerPump);
    const std::int64_t cellSamples = std::clamp<std::int64_t>(consumer.cellSamples, 1, kMaxCellSamples);
    const std::int64_t fftHalf = std::max(consumer.fftSize, 0) / 2;
    const std::int64_t hopHalf = std::max(consumer.hopSize, 0) / 2;
    const Span span { fftHalf + hopHalf, fftHalf - hopHalf };
    // half is the offset of a span's start; a cell is built only when it ends at or before the
    // start of the newest frame's span across all timelines.
    const std::int64_t half = fftHalf + hopHalf;

    bool any = false;
    std::int64_t oldest = 0;
    std::int64_t newest = 0;
    auto scan = [&](const SlotTimeline& timeline) {
        if (timeline.frames.empty())
            return;
        const std::int64_t first = timeline.frames.front().samplePosition;
        const std::int64_t last = timeline.frames.back().samplePosition;
        oldest = any ? std::min(oldest, first) : first;
        newest = any ? std::max(newest, last) : last;
        any = true;
    };
    scan(consumer.master);
    for (const auto& timeline : consumer.slots)
        scan(timeline);
    if (!any)
        return 0;

    // Worked example on a fresh grid: cellSamples 3200, fftSize 2048, hopSize 512, oldest frame at
    // 10000 and newest at 20000. start is floorDiv(10000, 3200) * 3200 = 9600 and the horizon is
    // 20000 - 1280 = 18720, so cells [9600, 12800) and [12800, 16000) are built while [16000,
    // 19200) waits; the trim then drops frames at or below 16768.
    const std::int64_t start = floorDiv(oldest, cellSamples) * cellSamples;
    if (!consumer.gridValid)
    {
        consumer.nextCell = start;
        consumer.gridValid = true;
    }
    else if (start < consumer.nextCell || start > consumer.nextCell + kMaxCellsPerPump * cellSamples)
    {
        // The grid re-anchors, counted as a restart, when the oldest frame lies before the next
        // cell or more than kMaxCellsPerPump cells past it.
        consumer.restarts += 1;
        consumer.nextCell = start;
    }

    const std::int64_t horizon = newest - half;
    int built = 0;
    while (built < maxCells && consumer.nextCell + cellSamples <= horizon)
    {
        SpectralCell& cell = cells[built];
        const std::int64_t cellStart = consumer.nextCell;
        const std::int64_t cellEnd = cellStart + cellSamples;
        // Cells are reused between pumps, so each header field is reset; only the first
        // sourceCount entries of sourceDb and sourceSlots are meaningful.
        cell.startSample = cellStart;
        cell.hasMaster = false;
        cell.masterTotalDb = 0.0f;
        cell.sourceCount = 0;
        std::fill(std::begin(cell.masterDb), std::end(cell.masterDb), 0.0f);

        if (averageFrames(consumer.master, span, cellStart, cellEnd, cell.masterDb))
        {
            cell.hasMaster = true;
            double total = 0.0;
            for (float level : cell.masterDb)
                total += std::pow(10.0, static_cast<double>(level) / 10.0);
            // The total sums band powers, so two equal bands read about 3 dB above one alone.
            cell.masterTotalDb = static_cast<float>(10.0 * std::log10(std::max(total, 1e-30)));
        }
        for (int s = 0; s < kCellSources; ++s)
        {
            SlotTimeline& timeline = consumer.slots[s];
            // A slot with unknown identity or no unread frames is skipped; sourceDb is filled
            // densely and sourceSlots records which slot each entry came from.
            if (!timeline.identityKnown || timeline.readIndex >= timeline.frames.size())
                continue;
            if (averageFrames(timeline, span, cellStart, cellEnd, cell.sourceDb[cell.sourceCount]))
            {
                cell.sourceSlots[cell.sourceCount] = s;
                cell.sourceCount += 1;
            }
        }
        consumer.nextCell = cellEnd;
        ++built;
    }

    // Frames whose span ends at or before the end of the last built cell are removed, while frames
    // overlapping the next cell stay; with nothing built the cut is the unchanged next cell, and
    // cells beyond maxCells wait for a later pump.
    const std::int64_t cut = consumer.nextCell;
    auto trim = [&span, cut](SlotTimeline& timeline) {
        auto& frames = timeline.frames;
        frames.erase(std::remove_if(frames.begin(), frames.end(),
                                    [&span, cut](const ErbFrame& f) { return f.samplePosition - span.after <= cut; }),
                     frames.end());
        timeline.readIndex = 0;
    };
    trim(consumer.master);
    for (auto& timeline : consumer.slots)
        trim(timeline);
    return built;
}

} // namespace v14
} // namespace nemro

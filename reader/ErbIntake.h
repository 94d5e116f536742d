#pragma once

// State of the ERB frame intake: the master's and the 32 Reader slots'
// timelines of accepted frames and the grid of common cells they are aligned
// to. The spectral pump (message thread, under the processor's engine lock)
// drains the rings into it; prepareToPlay re-seeds it.

#include <cstdint>
#include <vector>

namespace nemro {
namespace v14 {

struct ErbFrame
{
    float bandDb[34] = {};
    std::int64_t samplePosition = 0;
};

struct SlotTimeline
{
    std::uint64_t cursor = 0;
    std::uint64_t overrunCount = 0;
    std::uint64_t tornCount = 0;
    std::uint64_t staleCount = 0;
    bool cursorValid = false;
    std::vector<ErbFrame> frames;
    std::uint64_t readIndex = 0;
    std::uint64_t captureId = 0;
    std::uint32_t captureGeneration = 0;
    std::uint32_t era = 0;
    std::uint64_t ownerId = 0;
    bool identityKnown = false;
    std::uint64_t epoch = 0;

    // Loses frames, cursor, read index, identity and epoch (counters stay).
    void clear()
    {
        cursor = 0;
        cursorValid = false;
        frames.clear();
        readIndex = 0;
        captureId = 0;
        captureGeneration = 0;
        era = 0;
        ownerId = 0;
        identityKnown = false;
        epoch = 0;
    }
};

struct Consumer
{
    int fftSize = 8192;
    int hopSize = 4096;
    std::int64_t cellSamples = 3200;
    std::int64_t nextCell = 0;
    bool gridValid = false;
    SlotTimeline slots[32];
    SlotTimeline master;
    std::uint64_t masterCursor = 0;
    std::uint64_t masterOverrunCount = 0;
    std::uint64_t masterTornCount = 0;
    std::uint64_t masterStaleCount = 0;
    bool masterCursorValid = false;
    std::uint64_t epoch = 0;
    std::uint64_t restarts = 0;
    std::uint64_t stranded = 0;
    std::uint64_t lossOverrun = 0;
    std::uint64_t lossTorn = 0;
    std::uint64_t lossStale = 0;

    // Re-seeds the intake for a new stream: sizes from the analyzer settings and
    // the sample rate (cell = max(1, trunc(rate) / 15) samples), every timeline
    // emptied, grid and master cursor unplaced. Restart and loss totals stay.
    void prepare(int fft, int hop, double sampleRate)
    {
        fftSize = fft;
        hopSize = hop;
        const auto rate = static_cast<std::int64_t>(sampleRate);
        cellSamples = rate / 15 > 1 ? rate / 15 : 1;
        for (auto& slot : slots)
            slot.clear();
        master.clear();
        nextCell = 0;
        gridValid = false;
        epoch = 0;
        masterCursor = 0;
        masterCursorValid = false;
        masterOverrunCount = 0;
        masterTornCount = 0;
        masterStaleCount = 0;
    }
};

} // namespace v14
} // namespace nemro

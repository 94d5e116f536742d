#pragma once

// The Reader's ERB sink: appends each spectral frame's 34 ERB band levels to
// the ring of the slot it publishes into, stamped with the identity that the
// block's publication set up.

#include <cstdint>

namespace nemro::reader
{
class NemroSharedMemory;
}

namespace nemro::v14
{

struct ErbPublisher
{
    const nemro::reader::NemroSharedMemory* segment = nullptr;
    std::int32_t slot = -1;
    std::uint64_t ownerId = 0;
    std::uint64_t captureId = 0;
    std::uint32_t captureGeneration = 0;
    std::uint32_t era = 0;
    std::int64_t transportPosition = -1;   // the block's host position as reported, -1 when none
    std::int64_t samplesAnalysed = 0;      // samples the analyzer had consumed before the block
    bool armed = false;

    std::uint64_t published = 0;
    std::uint64_t refusedNotArmed = 0;
    std::uint64_t refusedNoSlot = 0;

    /** The analyzer's ErbSink: `context` is the ErbPublisher. Audio thread; no lock, no allocation. */
    static void sink(void* context, const float* bands, int count, int frameIndex, std::int64_t position);
};

} // namespace nemro::v14

/*
 * Turns each analyzer frame into one record in its slot's ring. The position is rebased onto the
 * host timeline, and the record is stamped with the identity fields the ErbPublisher holds.
 */
#include "reader/ErbPublisher.h"

#include "reader/NemroSharedMemory.h"
#include "reader/SegmentAccess.h"

#include <cstring>

namespace nemro::v14
{

using namespace nemro::reader;

void ErbPublisher::sink(void* context, const float* bands, int count, int frameIndex, std::int64_t position)
{
    auto* self = static_cast<ErbPublisher*>(context);
    if (self == nullptr)
        return;
    // The gate is tested first, so a frame that is both unarmed and slotless counts only as
    // refusedNotArmed.
    if (!self->armed)
    {
        ++self->refusedNotArmed;
        return;
    }
    SegmentLayout* segment = self->segment != nullptr ? self->segment->segment() : nullptr;
    if (segment == nullptr || self->slot < 0 || self->slot >= kNumSlots || count < kErbBands || bands == nullptr
        || !self->segment->isWritable())
    {
        ++self->refusedNoSlot;
        return;
    }

    // Example: position 10000, transportPosition 48000 and samplesAnalysed 9000 give
    // samplePosition 49000.
    const std::int64_t samplePosition = position + self->transportPosition - self->samplesAnalysed;
    seg::appendErbRecord(segment->slots[self->slot], [&](ErbRecord& record) {
        record.frameIndex = frameIndex;
        record.samplePosition = samplePosition;
        record.ownerId = self->ownerId;
        record.captureId = self->captureId;
        record.captureGeneration = self->captureGeneration;
        record.era = self->era;
        std::memcpy(record.bandDb, bands, sizeof(record.bandDb));
    });
    ++self->published;
}

} // namespace nemro::v14

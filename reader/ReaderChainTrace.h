#pragma once

// The Reader's part of the chain trace: for nine metrics, each block records the
// value as the analyzer produced it (hop PRODUCER) and as it was written into
// the slot (hop PUBLISH) into the process's trace ring; the 500 ms timer drains
// the ring into "chain_reader.tsv", where the main plug-in reads the rows back.
//
// The hops run on the audio thread and allocate nothing; the drain runs on the
// message thread only (one drain at a time per process).

#include "engine/measurement/MeasurementSnapshot.h"
#include "engine/product/chain/ChainTrace.h"
#include "reader/SharedMemoryLayout.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace nemro::reader
{

inline constexpr const char* kChainTraceSwitch = "NEMRO_V2_CHAIN_TRACE";

/** One metric the Reader traces: its key, its unit, the validity flag that gates it
    and where its value sits in the live record and in the slot. */
struct ReaderTracedMetric
{
    const char* key;
    const char* unit;
    measurement_v2::MetricValidityBit validity;
    float measurement_v2::MeasurementSnapshot::*live;
    float ChannelSlot::*published;
};

inline constexpr std::size_t kReaderTracedMetricCount = 9;

/** The nine traced metrics in recording order. */
const ReaderTracedMetric* readerTracedMetrics() noexcept;

/** The even sequence number a write into `slot` started now ends with:
    (seq with bit 0 cleared) + 2. */
std::uint32_t publicationSequence(const ChannelSlot& slot) noexcept;

/** "chip:" followed by slot + 1, NUL-terminated, in `out`. */
void formatChipSubject(int slot, char (&out)[chain::kSubjectSize]) noexcept;

/** Hop PRODUCER: the live record's values of every traced metric whose flag is set.
    Does nothing unless the ring is on and `sequence` is not 0. Audio thread. */
void recordProducerHop(const measurement_v2::MeasurementSnapshot& live, int slot, std::uint32_t sequence) noexcept;

/** Hop PUBLISH: the same metrics, read back from the slot just written. Does
    nothing unless the ring is on. Audio thread, inside the slot write. */
void recordPublishHop(const measurement_v2::MeasurementSnapshot& live, const ChannelSlot& written, int slot,
                      std::uint32_t sequence) noexcept;

/** One "chain_reader.tsv" row for `record` into `out` ("\n"-ended); returns its length. */
std::size_t formatReaderRow(const chain::TraceRecord& record, char (&out)[256]) noexcept;

/** What one drain did. */
struct ReaderDrainResult
{
    std::size_t rows = 0;          // records collected and formatted
    std::uint64_t droppedNoted = 0; // count in the drop note, 0 for none
    bool touchedFile = false;      // something was due to be written
    bool written = false;          // ... and reached the file
};

/** Moves the ready records of the process's ring into `nemroFolder`/"chain_reader.tsv"
    (the folder is created when missing), with a "# dropped N" note for drops since
    `lastDroppedCount`, which is updated. Nothing is written, and the file is not
    touched, when nothing was collected and no new drop is due. Message thread. */
ReaderDrainResult drainReaderTrace(const std::filesystem::path& nemroFolder, std::uint64_t& lastDroppedCount);

} // namespace nemro::reader

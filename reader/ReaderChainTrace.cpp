/*
 * Turns each block's measurements into chain-trace records and later writes the collected records
 * out as tab-separated rows. The two hop functions walk the same metric table and skip any metric
 * whose validity flag is not set. For each remaining metric they read one value through a member
 * pointer, from the analyzer's live snapshot for PRODUCER or from the slot just written for
 * PUBLISH, and pass it to chain::observe under a subject built from the slot number.
 * drainReaderTrace pulls the ring's records into a static scratch array, formats each with
 * formatReaderRow, adds a drop note taken from the ring's drop counter and appends the text to the
 * trace file.
 */
#include "reader/ReaderChainTrace.h"

#include "engine/measurement/MeasurementSnapshot.h"
#include "engine/platform/SafeFile.h"
#include "engine/product/chain/ChainReportFile.h"
#include "reader/SegmentAccess.h"

#include <cinttypes>
#include <cstdio>
#include <system_error>

namespace nemro::reader
{

using measurement_v2::MeasurementSnapshot;
using measurement_v2::MetricValidityBit;

namespace
{
// The table order is the recording order. Each entry pairs a member pointer into the live snapshot
// with one into the slot, so both hops read the same metric from their own source. More
// initializers than kReaderTracedMetricCount would not compile.
const ReaderTracedMetric kMetrics[kReaderTracedMetricCount] = {
    { "integrated_lufs", "LUFS", MetricValidityBit::ValidLoudness, &MeasurementSnapshot::integrated_lufs,
      &ChannelSlot::integrated_lufs },
    { "sample_peak_db", "dBFS", MetricValidityBit::ValidLevel, &MeasurementSnapshot::sample_peak_db,
      &ChannelSlot::sample_peak_db },
    { "active_rms_db", "dBFS", MetricValidityBit::ValidLevel, &MeasurementSnapshot::active_rms_db,
      &ChannelSlot::active_rms_db },
    { "true_peak_db", "dBTP", MetricValidityBit::ValidTruePeak, &MeasurementSnapshot::true_peak_db,
      &ChannelSlot::true_peak_db },
    { "noise_floor_db", "dBFS", MetricValidityBit::ValidNoiseFloor, &MeasurementSnapshot::noise_floor_db,
      &ChannelSlot::noise_floor_db },
    { "spectral_slope_db_per_oct", "dB/oct", MetricValidityBit::ValidSpectralSlope,
      &MeasurementSnapshot::spectral_slope_db_per_oct, &ChannelSlot::spectral_slope_db_per_oct },
    { "transient_index_db", "dB", MetricValidityBit::ValidTransient, &MeasurementSnapshot::transient_index_db,
      &ChannelSlot::transient_index_db },
    { "attack_time_ms", "ms", MetricValidityBit::ValidAttack, &MeasurementSnapshot::attack_time_ms,
      &ChannelSlot::attack_time_ms },
    { "stereo_correlation", "-1..1", MetricValidityBit::ValidStereo, &MeasurementSnapshot::stereo_correlation,
      &ChannelSlot::stereo_correlation },
};

/** A text field as a row prints it: tabs and line ends would break the row apart. */
void copyRowField(char* out, std::size_t size, const char* field) noexcept
{
    std::size_t i = 0;
    // Stops one short of size so the terminator always fits, which means size must be at least 1.
    // Example: size 4 with "ab\tc" gives "ab " plus a NUL, and the 'c' is cut.
    for (; i + 1 < size && field[i] != '\0'; ++i)
    {
        const char c = field[i];
        out[i] = (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    }
    out[i] = '\0';
}

} // namespace

const ReaderTracedMetric* readerTracedMetrics() noexcept
{
    return kMetrics;
}

std::uint32_t publicationSequence(const ChannelSlot& slot) noexcept
{
    // Clearing bit 0 before adding 2 gives the same end value whether or not a write is under way:
    // seq 6 gives 8, and so does an odd 7.
    return (seg::load(slot.seq) & ~1u) + 2u;
}

void formatChipSubject(int slot, char (&out)[chain::kSubjectSize]) noexcept
{
    // The slot index is zero-based and the subject is one-based, so slot 0 prints "chip:1".
    // snprintf cuts the text to fit the buffer.
    std::snprintf(out, sizeof(out), "chip:%d", slot + 1);
}

void recordProducerHop(const MeasurementSnapshot& live, int slot, std::uint32_t sequence) noexcept
{
    // Both tests run before any formatting, so a disabled ring costs one check per block. A
    // sequence of 0 records no PRODUCER rows.
    if (!chain::ring().isEnabled() || sequence == 0)
        return;
    char subject[chain::kSubjectSize];
    formatChipSubject(slot, subject);
    for (const ReaderTracedMetric& metric : kMetrics)
        if (measurement_v2::hasValidity(live.validity, metric.validity))
            chain::observe(chain::PRODUCER, live.captureGeneration, live.captureId, subject, metric.key, metric.unit,
                           static_cast<double>(live.*metric.live), sequence);
}

void recordPublishHop(const MeasurementSnapshot& live, const ChannelSlot& written, int slot,
                      std::uint32_t sequence) noexcept
{
    // There is no sequence test here. The value comes from the slot field just written, so
    // PRODUCER and PUBLISH rows with the same generation, identity, metric and sequence can be
    // compared side by side.
    if (!chain::ring().isEnabled())
        return;
    char subject[chain::kSubjectSize];
    formatChipSubject(slot, subject);
    for (const ReaderTracedMetric& metric : kMetrics)
        if (measurement_v2::hasValidity(live.validity, metric.validity))
            chain::observe(chain::PUBLISH, live.captureGeneration, live.captureId, subject, metric.key, metric.unit,
                           static_cast<double>(written.*metric.published), sequence);
}

std::size_t formatReaderRow(const chain::TraceRecord& record, char (&out)[256]) noexcept
{
    char subject[chain::kSubjectSize];
    char metric[chain::kMetricSize];
    char unit[chain::kUnitSize];
    char text[chain::kTextSize];
    // Each field passes through copyRowField, so a tab or line end inside it cannot split the row
    // or add one.
    copyRowField(subject, sizeof(subject), record.subject);
    copyRowField(metric, sizeof(metric), record.metric);
    copyRowField(unit, sizeof(unit), record.unit);
    copyRowField(text, sizeof(text), record.text);
    // The row has ten tab-separated columns: generation, identity, hop, subject, metric, unit,
    // value, decimals, text and sequence. An empty text prints as "-" so that column is never
    // blank, and %.17g prints enough digits for the double to round-trip.
    const int length = std::snprintf(out, sizeof(out), "%u\t%llu\t%d\t%s\t%s\t%s\t%.17g\t%d\t%s\t%u\n",
                                     static_cast<unsigned>(record.generation),
                                     static_cast<unsigned long long>(record.identity), static_cast<int>(record.hop),
                                     subject, metric, unit, record.value, static_cast<int>(record.decimals),
                                     text[0] != '\0' ? text : "-", static_cast<unsigned>(record.sequence));
    // snprintf returns a negative value on an encoding error; such a record yields an empty row.
    if (length <= 0)
        return 0;
    // snprintf returns the untruncated length. A row longer than 255 characters is reported as
    // 255, the bytes actually stored, so the caller never appends past the buffer; that row then
    // lacks its closing newline.
    return static_cast<std::size_t>(length) < sizeof(out) ? static_cast<std::size_t>(length) : sizeof(out) - 1;
}

ReaderDrainResult drainReaderTrace(const std::filesystem::path& nemroFolder, std::uint64_t& lastDroppedCount)
{
    // One scratch array for every instance in the process; drains never overlap
    // (message thread only). It is never freed, so a drain from a destructor that
    // runs during the process's exit still finds it.
    static chain::TraceRecord* const scratch = new chain::TraceRecord[chain::kRingSize];

    ReaderDrainResult result;
    // Moves up to kRingSize records into scratch and returns how many it moved.
    result.rows = chain::drainInto(scratch, chain::kRingSize);
    const std::uint64_t dropped = chain::ring().droppedCount.load(std::memory_order_relaxed);
    // With no rows and an unchanged drop counter there is nothing to write. lastDroppedCount stays
    // as it is and the file is never opened.
    if (result.rows == 0 && dropped == lastDroppedCount)
        return result;

    std::string text;
    // Reserves about 96 bytes per row plus room for the drop note; a longer total only makes the
    // string grow.
    text.reserve(result.rows * 96 + 32);
    char row[256];
    for (std::size_t i = 0; i < result.rows; ++i)
        text.append(row, formatReaderRow(scratch[i], row));

    // Example: last 10 and now 14 notes 4. A counter below the last value but above zero is taken
    // as restarted, and its whole value is noted. A counter back at 0 notes nothing.
    if (dropped > lastDroppedCount)
        result.droppedNoted = dropped - lastDroppedCount;
    else if (dropped < lastDroppedCount && dropped > 0)
        result.droppedNoted = dropped;   // the counter was restarted in between
    if (result.droppedNoted > 0)
        text += "# dropped " + std::to_string(result.droppedNoted) + "\n";
    // Updated even when nothing is written in the end, so the same drops are never noted twice.
    lastDroppedCount = dropped;

    result.touchedFile = !text.empty();
    // With an empty folder path the rows are drained and dropped. touchedFile is still true in
    // that case while written stays false.
    if (!result.touchedFile || nemroFolder.empty())
        return result;
    std::error_code error;
    // Errors go into error and are not checked; a failed creation shows up only as the append not
    // returning Written.
    std::filesystem::create_directories(nemroFolder, error);
    // Only ever appended to our own plain file; a missing one is created owner-only.
    result.written = platform::appendFileSafely(nemroFolder / chain::kReaderTraceFileName, text)
                     == platform::FileWrite::Written;
    return result;
}

} // namespace nemro::reader

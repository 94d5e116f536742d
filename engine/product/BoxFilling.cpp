/*
 * Fills a MeasurementBoxV2's parts from the live sources: a Reader chip's wire snapshot, the
 * master's realtime record, reference files (measured or not), and the master's ERB bands along
 * with masking and build-up events and their fixed calibrations. It also derives a chip's
 * freshness from its slot words. When the chain ring is enabled, it records traced metric values
 * at three hops: producer, transport read and box. It formats the tab-separated probe log rows
 * too. Each function that fills a SourceBox resets it to a default first, so nothing from an
 * earlier capture survives in it.
 */
#include "engine/product/BoxFilling.h"

#include "engine/product/chain/ChainTrace.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace nemro::product
{
namespace
{
using namespace nemro::box_v2;
namespace mv2 = nemro::measurement_v2;
using nemro::reader::ChannelSnapshot;

// Windows in milliseconds: a heartbeat no older than 3 s keeps a lease fresh, and fresh audio also
// needs a write no older than 2 s.
constexpr double kLeaseWindowMs = 3000.0;
constexpr double kAudioWindowMs = 2000.0;

// Both ends are inclusive: age 3000 passes a 3000 window. A negative age, from a stamp later than
// now, fails.
bool within(double age, double window) noexcept
{
    return age >= 0.0 && age <= window;
}

// Looks up the validity byte for a metric's bit. An index below zero yields 0, which every caller
// here reads as not valid.
std::uint8_t validityByte(const mv2::RealtimeSnapshot& record, mv2::MetricValidityBit bit) noexcept
{
    const int index = mv2::validityByteIndex(mv2::validityBitIndex(bit));
    return index >= 0 ? record.validity[index] : 0;
}

// The traced metrics in the order each hop records them.
struct TracedRow
{
    // key and unit are what the trace records. bit gates the row, either through the realtime
    // record's validity bytes or as a bit of the wire's mask. metric picks the value.
    const char* key;
    const char* unit;
    mv2::MetricValidityBit bit;
    Metric metric;
};

// Both orders hold the same eight metrics and differ only in where the true peak falls, so each
// hop's trace follows its own recording order.
constexpr TracedRow kProducerOrder[] = {
    { "integrated_lufs", "LUFS", mv2::ValidLoudness, INTEGRATED_LUFS },
    { "true_peak_db", "dBTP", mv2::ValidTruePeak, TRUE_PEAK_DB },
    { "sample_peak_db", "dBFS", mv2::ValidLevel, SAMPLE_PEAK_DB },
    { "active_rms_db", "dBFS", mv2::ValidLevel, ACTIVE_RMS_DB },
    { "noise_floor_db", "dBFS", mv2::ValidNoiseFloor, NOISE_FLOOR_DB },
    { "spectral_slope_db_per_oct", "dB/oct", mv2::ValidSpectralSlope, SPECTRAL_SLOPE_DB_PER_OCT },
    { "attack_time_ms", "ms", mv2::ValidAttack, ATTACK_TIME_MS },
    { "stereo_correlation", "-1..1", mv2::ValidStereo, STEREO_CORRELATION },
};

// The transport read records the level pair before the true peak.
constexpr TracedRow kTransportOrder[] = {
    { "integrated_lufs", "LUFS", mv2::ValidLoudness, INTEGRATED_LUFS },
    { "sample_peak_db", "dBFS", mv2::ValidLevel, SAMPLE_PEAK_DB },
    { "active_rms_db", "dBFS", mv2::ValidLevel, ACTIVE_RMS_DB },
    { "true_peak_db", "dBTP", mv2::ValidTruePeak, TRUE_PEAK_DB },
    { "noise_floor_db", "dBFS", mv2::ValidNoiseFloor, NOISE_FLOOR_DB },
    { "spectral_slope_db_per_oct", "dB/oct", mv2::ValidSpectralSlope, SPECTRAL_SLOPE_DB_PER_OCT },
    { "attack_time_ms", "ms", mv2::ValidAttack, ATTACK_TIME_MS },
    { "stereo_correlation", "-1..1", mv2::ValidStereo, STEREO_CORRELATION },
};

// The rows of the BOX hops: registry metric and traced key.
constexpr std::pair<Metric, const char*> kBoxRows[] = {
    { INTEGRATED_LUFS, "integrated_lufs" },
    { SAMPLE_PEAK_DB, "sample_peak_db" },
    { ACTIVE_RMS_DB, "active_rms_db" },
    { TRUE_PEAK_DB, "true_peak_db" },
    { NOISE_FLOOR_DB, "noise_floor_db" },
    { SPECTRAL_SLOPE_DB_PER_OCT, "spectral_slope_db_per_oct" },
    { ATTACK_TIME_MS, "attack_time_ms" },
    { STEREO_CORRELATION, "stereo_correlation" },
};

// Converts each of the N lanes to float. The source must hold at least N entries.
template <std::size_t N, typename Source>
void copyLanes(VectorCell<N>& cell, const Source& source)
{
    for (std::size_t i = 0; i < N; ++i)
        cell.values[i] = static_cast<float>(source[i]);
}

// Producer validity comes from the caller's check of a wire bit or flag. Basis and provenance are
// shared with the chip's scalar cells.
template <std::size_t N>
void markFromWire(VectorCell<N>& cell, bool valid, std::uint8_t basis)
{
    cell.present = true;
    cell.producer_valid = valid;
    cell.basis = basis;
    cell.provenance = READER_WIRE;
}

// Formats with a fixed number of decimals, e.g. fixed(2.5, 3) gives "2.500". snprintf cuts
// anything longer than 63 characters.
std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
    return buffer;
}
} // namespace

// The log sentence for a chip whose seqlock read failed. The chip number is used as given, not
// shifted from a slot.
std::string chipTornSentence(int chip)
{
    return "chip:" + std::to_string(chip)
         + ": the seqlock read could not obtain a consistent wire snapshot, so this Reader supplied nothing. No "
           "cached value was substituted.";
}

// A slot counts as leased only with a nonzero owner and heartbeat. Lease freshness is measured
// from now1 and audio freshness from now2, so two clock readings can be passed. Example: heartbeat
// 10000, last write 11000, now2 12500. The heartbeat is 2500 ms old and the write 1500 ms old, so
// audio is fresh. At now2 13100 both windows are exceeded and it is not.
ChipFreshness chipFreshness(const nemro::reader::SlotLiveWords& words, double now1, double now2)
{
    ChipFreshness f;
    const bool leased = words.ownerId != 0 && words.heartbeatMs != 0;
    const double heartbeat = static_cast<double>(words.heartbeatMs);
    const double lastWrite = static_cast<double>(words.lastWriteMs);
    f.slot_active = words.activeFlag != 0;
    f.lease_fresh = leased && within(now1 - heartbeat, kLeaseWindowMs);
    f.audio_fresh = leased && within(now2 - heartbeat, kLeaseWindowMs) && words.lastWriteMs != 0
                 && within(now2 - lastWrite, kAudioWindowMs);
    // Age is -1 when there is no owner or no write yet. Otherwise it is measured against now1 and
    // may come out negative.
    f.age_ms = (words.ownerId != 0 && words.lastWriteMs != 0) ? now1 - lastWrite : -1.0;
    f.last_write_ms = words.lastWriteMs;
    f.write_counter = words.writeCounter;
    return f;
}

// Maps a registry metric to its snapshot field. Flags become 1 or 0, integer counts become float,
// and any metric not listed reads 0.
float wireValue(const ChannelSnapshot& s, Metric m)
{
    switch (m)
    {
        case SAMPLE_PEAK_DB: return s.sample_peak_db;
        case TRUE_PEAK_DB: return s.true_peak_db;
        case ACTIVE_RMS_DB: return s.active_rms_db;
        case WHOLE_RMS_DB: return s.whole_rms_db;
        case MOMENTARY_LUFS: return s.momentary_lufs;
        case SHORT_TERM_LUFS: return s.short_term_lufs;
        case INTEGRATED_LUFS: return s.integrated_lufs;
        case LRA: return s.lra;
        case SHORT_TERM_LEVEL_RANGE: return s.short_term_level_range;
        case LOUDEST_SHORT_TERM_LUFS: return s.loudest_short_term_lufs;
        case QUIETEST_SHORT_TERM_LUFS: return s.quietest_short_term_lufs;
        case CREST_FACTOR_DB: return s.crest_factor_db;
        case DYNAMIC_RANGE_VARIANCE: return s.dynamic_range_variance;
        case TRANSIENT_INDEX_DB: return s.transient_index_db;
        case ATTACK_TIME_MS: return s.attack_time_ms;
        case DECAY_TIME_MS: return s.decay_time_ms;
        case SPECTRAL_SLOPE_DB_PER_OCT: return s.spectral_slope_db_per_oct;
        case SPECTRAL_FLATNESS: return s.spectral_flatness;
        case SIBILANCE_RATIO: return s.sibilance_ratio;
        case NOISE_FLOOR_DB: return s.noise_floor_db;
        case SILENCE_RATIO: return s.silence_ratio;
        case STEREO_CORRELATION: return s.stereo_correlation;
        case STEREO_WIDTH: return s.stereo_width;
        case LR_IMBALANCE_DB: return s.lr_imbalance_db;
        case MONO_FOLD_LOSS_DB: return s.mono_fold_loss_db;
        case DC_OFFSET: return s.dc_offset;
        case PITCH_HZ: return s.pitch_hz;
        case PITCH_CONFIDENCE: return s.pitch_confidence;
        case PITCH_STABILITY_CENTS: return s.pitch_stability_cents;
        case PITCH_COVERAGE: return s.pitch_coverage;
        case THD_PERCENT: return s.thd_percent;
        case ODD_EVEN_RATIO: return s.odd_even_ratio;
        case RESONANCE1_HZ: return s.resonance1_hz;
        case RESONANCE1_DB: return s.resonance1_db;
        case RESONANCE1_Q: return s.resonance1_q;
        case RESONANCE2_HZ: return s.resonance2_hz;
        case RESONANCE2_DB: return s.resonance2_db;
        case RESONANCE2_Q: return s.resonance2_q;
        case WETNESS_TAIL_DB: return s.wetness_tail_db;
        case DELAY_TIME_MS: return s.delay_time_ms;
        case DELAY_WET_DRY: return s.delay_wet_dry;
        case SAMPLE_RATE: return static_cast<float>(s.sampleRate);
        case NUM_CHANNELS: return static_cast<float>(s.num_channels);
        case SAMPLE_COUNT: return static_cast<float>(s.sample_count);
        case DURATION_SEC: return s.duration_sec;
        case SECONDS_ACCUMULATED: return s.seconds_accumulated;
        case SPECTRAL_FRAMES: return static_cast<float>(s.spectral_frames);
        case CLIPPING: return s.clipping != 0 ? 1.0f : 0.0f;
        case TRUE_PEAK_CLIP: return s.true_peak_clip != 0 ? 1.0f : 0.0f;
        case LOW_CONFIDENCE: return s.low_confidence != 0 ? 1.0f : 0.0f;
        case WETNESS_VALID: return s.wetness_valid != 0 ? 1.0f : 0.0f;
        default: break;
    }
    return 0.0f;
}

// Resets the chip, then fills identity, freshness and capture fields from the snapshot. The chip
// number is slot + 1, so slot 0 becomes chip:1. Confidence reasons and the sample count are always
// marked present for a wire chip.
void fillChipFromWire(SourceBox& chip, const ChannelSnapshot& s, int slot, const std::string& channelName,
                      const ChipFreshness& freshness, const CaptureIdentity& identity)
{
    chip = SourceBox {};
    const int n = slot + 1;
    chip.source_kind = 1;
    chip.chip_number = n;
    chip.reader_slot = slot;
    chip.source_id = "chip:" + std::to_string(n);
    chip.display_name = channelName;
    chip.reader_owner_id = s.ownerId;
    chip.wire_schema_version = 18;
    chip.provenance = READER_WIRE;
    chip.slot_active = freshness.slot_active;
    chip.lease_fresh = freshness.lease_fresh;
    chip.audio_fresh = freshness.audio_fresh;
    chip.age_ms = freshness.age_ms;
    chip.last_write_ms = freshness.last_write_ms;
    chip.write_counter = freshness.write_counter;
    chip.validity_mask = s.validityMask;
    chip.analysis_run_id = s.captureGeneration;
    chip.has_analysis_run = s.captureGeneration != 0;
    chip.transport_start_sample = s.transport_start_sample;
    chip.transport_end_sample = s.transport_end_sample;
    chip.source_capture_id = s.captureId;
    chip.has_source_capture = s.captureId != 0;
    chip.offline_source = false;
    chip.confidence_reason_mask = s.confidenceReasonMask;
    chip.attack_usable_count = s.attack_usable_count;
    chip.attack_floor_limited_count = s.attack_floor_limited_count;
    chip.has_confidence_reasons = true;
    chip.sample_count = static_cast<std::int64_t>(s.sample_count);
    chip.has_sample_count = true;

    // A Reader measuring another capture still files its numbers, but none of them is a
    // statistic about this one.
    const std::uint8_t basis = (s.captureGeneration != 0 && identity.has_generation
                                && s.captureGeneration == identity.generation)
                                   ? kBasisCaptureWindow
                                   : kBasisUnknown;

    // Every one of the kMetricCount cells is marked present with its wire value, even when the
    // producer flagged it invalid. A metric whose validity bit is 0 counts as valid; otherwise its
    // bit in the mask decides. The basis computed above is never the capture window when the
    // snapshot's generation is 0, even if the identity's generation is also 0.
    for (int id = 0; id < kMetricCount; ++id)
    {
        const auto m = static_cast<Metric>(id);
        const MetricRow& row = metricRow(m);
        ScalarCell& cell = chip.cells[static_cast<std::size_t>(id)];
        cell.value = wireValue(s, m);
        cell.present = true;
        cell.producer_valid = (row.validity_bit == 0 || (s.validityMask & row.validity_bit) != 0) ? 1 : 0;
        cell.tier = kTierEvidence;
        cell.basis = basis;
        cell.provenance = READER_WIRE;
        cell.transport_can_carry = cellRule(m).transport_can_carry;
        // Per-metric overrides. Momentary and short-term loudness take an instantaneous basis. The
        // transient index is diagnostic only. The delay pair is always marked valid but
        // diagnostic, whatever the mask says.
        switch (m)
        {
            case MOMENTARY_LUFS:
            case SHORT_TERM_LUFS: cell.basis = kBasisInstantaneous; break;
            case TRANSIENT_INDEX_DB: cell.tier = kTierDiagnostic; break;
            case DELAY_TIME_MS:
            case DELAY_WET_DRY:
                cell.producer_valid = 1;
                cell.tier = kTierDiagnostic;
                break;
            default: break;
        }
    }

    // Both band vectors share the bands bit. Per-band correlation has its own bit, and the ERB
    // bands use the snapshot's erbValid flag rather than the mask.
    const bool bandsValid = (s.validityMask & mv2::ValidBands) != 0;
    copyLanes(chip.band_fraction, s.band_fraction);
    copyLanes(chip.band_db, s.band_db);
    copyLanes(chip.band_correlation, s.band_correlation);
    copyLanes(chip.erb_band_db, s.erb_band_db);
    copyLanes(chip.signal_fingerprint, s.signal_fingerprint);
    // The fingerprint has no validity bit, so it counts as valid when any lane is nonzero. All
    // lanes at 0.0 make it invalid.
    bool fingerprint = false;
    for (float v : s.signal_fingerprint)
        fingerprint = fingerprint || v != 0.0f;
    markFromWire(chip.band_fraction, bandsValid, basis);
    markFromWire(chip.band_db, bandsValid, basis);
    markFromWire(chip.band_correlation, (s.validityMask & mv2::ValidPerBandCorrelation) != 0, basis);
    markFromWire(chip.erb_band_db, s.erbValid != 0, basis);
    markFromWire(chip.signal_fingerprint, fingerprint, basis);
}

// Resets the master and fills it from the realtime record with MASTER_CORE_V2 provenance, then
// fixes its id and name.
void fillMasterFromRealtime(SourceBox& master, const mv2::RealtimeSnapshot& record)
{
    master = SourceBox {};
    MeasurementBoxV2::fillFromRealtime(master, record, MASTER_CORE_V2);
    master.offline_source = false;
    master.source_id = "master";
    master.display_name = "Master";
}

// Always stores the generation. The bands are stored only when given, and a null pointer leaves
// both ERB vectors as they were. When given, bands must hold 34 floats. The same values go to the
// relationship box and to the master's own ERB cell. Their basis is the capture window only when
// the generation is nonzero and matches the box identity's.
void writeMasterErb(MeasurementBoxV2& box, std::uint32_t generation, const float* bands, bool levelValid,
                    float activeRmsDb)
{
    RelationshipBox& r = box.relationships;
    r.master_erb_generation = generation;
    r.has_master_erb_generation = generation != 0;
    if (bands != nullptr)
    {
        const std::uint8_t basis = (generation != 0 && box.identity.has_generation
                                    && generation == box.identity.generation)
                                       ? kBasisCaptureWindow
                                       : kBasisUnknown;
        for (VectorCell<34>* cell : { &r.master_erb, &box.master.erb_band_db })
        {
            for (std::size_t b = 0; b < 34; ++b)
                cell->values[b] = bands[b];
            cell->present = true;
            cell->producer_valid = true;
            cell->basis = basis;
            cell->provenance = MASTER_CORE_V2;
        }
    }
    // The level pair is written whether or not bands were given.
    r.master_active_rms_db = activeRmsDb;
    r.master_level_valid = levelValid;
}

// Takes the events by value and moves them in. The calibration constants are fixed here, so every
// box carries the same masking calibration.
void writeMasking(RelationshipBox& r, std::vector<nemro::masking::MaskingEvent> events, std::uint32_t generation)
{
    r.masking_events = std::move(events);
    nemro::masking::Calibration c;
    c.spread_up_db_per_erb = -10.0f;
    c.spread_down_db_per_erb = -25.0f;
    c.smr_db = 4.0f;
    c.salience_within_db = 12.0f;
    c.target_active_within_db = 25.0f;
    c.audible_floor_db = -70.0f;
    c.fraction_risk = 0.2f;
    c.fraction_actionable = 0.4f;
    c.fraction_severe = 0.65f;
    c.margin_severe_db = -6.0f;
    c.margin_overlap_db = 6.0f;
    c.min_active_frames = 12;
    c.fix_headroom_db = 1.0f;
    r.masking_calibration = c;
    r.masking_present = true;
    // Masking and build-up both set the relationship generation, so whichever of the two runs last
    // decides it.
    r.generation = generation;
    r.has_generation = generation != 0;
}

// Moves the events in and sets the fixed build-up calibration. It also copies the 34 genre upper
// limits and marks them present.
void writeBuildup(RelationshipBox& r, std::vector<nemro::buildup::BuildupEvent> events, std::uint32_t generation,
                  const std::array<float, 34>& genreUpperDb)
{
    r.buildup_events = std::move(events);
    nemro::buildup::BuildupCalibration c;
    c.master_active_within_db = 40.0f;
    c.material_contribution_frac = 0.15f;
    c.single_source_dominance_frac = 0.6f;
    c.excess_threshold_db = 1.5f;
    c.fraction_risk = 0.25f;
    c.fraction_actionable = 0.45f;
    c.fraction_critical = 0.7f;
    c.critical_excess_db = 6.0f;
    c.min_bands_for_broad = 3;
    c.transient_peak_over_median_db = 8.0f;
    c.min_active_frames = 12;
    r.buildup_calibration = c;
    r.buildup_present = true;
    r.generation = generation;
    r.has_generation = generation != 0;
    r.buildup_genre_upper_db = genreUpperDb;
    r.buildup_genre_upper_present = true;
}

namespace
{
// Marks a reference as offline kind 4. number is one-based, so reference 1 sits in slot 0 with the
// id ref:1.
void nameReference(SourceBox& source, int number)
{
    source.offline_source = true;
    source.source_kind = 4;
    source.ref_number = number;
    source.ref_slot = number - 1;
    source.source_id = "ref:" + std::to_string(number);
    source.display_name = "Reference " + std::to_string(number);
}
} // namespace

// Converts the file measurement to a realtime snapshot and fills the source from it with
// REFERENCE_FILE_V2 provenance. The fill resets the source's name and offline flag, so
// nameReference runs after it. The confidence note and mask are then taken from the measurement
// itself.
void writeMeasuredReference(ReferenceBox& reference, int number, const mv2::MeasurementSnapshot& measured,
                            const std::string& path, const std::string& note)
{
    reference.source = SourceBox {};
    MeasurementBoxV2::fillFromRealtime(reference.source, mv2::toRealtimeSnapshot(measured), REFERENCE_FILE_V2);
    nameReference(reference.source, number);
    reference.source.confidence_note = measured.confidenceNote;
    reference.source.confidence_reason_mask = measured.confidenceReasonMask;
    reference.loaded = true;
    reference.measured = true;
    reference.note = note;
    reference.file_path = path;
}

// An unmeasured reference keeps every cell empty except transport_can_carry, which comes from the
// cell rule. It also records the fixed unmeasured reason so readers can tell it from a measured
// one.
void writeUnmeasuredReference(ReferenceBox& reference, int number, const std::string& path, const std::string& note)
{
    reference.source = SourceBox {};
    SourceBox& s = reference.source;
    s.provenance = REFERENCE_UNMEASURED;
    nameReference(s, number);
    s.unmeasured_reason = kUnmeasuredReferenceReason;
    for (int id = 0; id < kMetricCount; ++id)
    {
        ScalarCell& cell = s.cells[static_cast<std::size_t>(id)];
        cell = ScalarCell {};
        cell.transport_can_carry = cellRule(static_cast<Metric>(id)).transport_can_carry;
    }
    reference.loaded = true;
    reference.measured = false;
    reference.note = note;
    reference.file_path = path;
}

// Traces only when the chain ring is enabled. A row is recorded only when its validity byte is
// exactly 1, always with sequence 0.
void observeMasterProducer(const mv2::RealtimeSnapshot& record)
{
    if (!chain::ring().isEnabled())
        return;
    for (const TracedRow& row : kProducerOrder)
        if (validityByte(record, row.bit) == 1)
            chain::observe(chain::PRODUCER, record.capture_generation, record.source_capture_id, "master", row.key,
                           row.unit, box_v2::realtimeValue(record, row.metric), 0);
}

// Records chip number chip's wire values in transport order, one for each row whose bit is set in
// the wire's validity mask, tagged with the read's sequence number.
void observeTransportRead(const ChannelSnapshot& snapshot, int chip, std::uint32_t sequence)
{
    if (!chain::ring().isEnabled())
        return;
    const std::string subject = "chip:" + std::to_string(chip);
    for (const TracedRow& row : kTransportOrder)
        if ((snapshot.validityMask & row.bit) != 0)
            chain::observe(chain::TRANSPORT_READ, snapshot.captureGeneration, snapshot.captureId, subject.c_str(),
                           row.key, row.unit, wireValue(snapshot, row.metric), sequence);
}

// Chip 0 traces the master's facts, and any other number traces that chip's. Only usable facts are
// recorded, with the fact's own unit rather than one from the row tables.
void observeBox(const MeasurementBoxV2& box, int chip)
{
    if (!chain::ring().isEnabled())
        return;
    const std::string subject = chip == 0 ? std::string("master") : "chip:" + std::to_string(chip);
    for (const auto& [metric, key] : kBoxRows)
    {
        const MeasurementBoxV2::Fact fact = chip == 0 ? box.masterFact(metric) : box.chipFact(chip, metric);
        if (fact.usable)
            chain::observe(chain::BOX, box.identity.generation, box.identity.capture_id, subject.c_str(), key,
                           fact.unit, fact.value, 0);
    }
}

// Built once, on the first call, and returned by reference. Its last line names the thirteen
// columns d1ProbeRow writes.
const std::string& d1ProbeHeader()
{
    static const std::string header =
        "# NEMRO D1 PROBE -- RealtimeSnapshot as produced, read immediately\n"
        "# before ingestMasterRealtime. Appended, one line per capture.\n"
        "# lowConfidence and confidenceReasonMask are written by buildSnapshot()\n"
        "# and NOT by refreshLiveSnapshot(); this file is how we find out what\n"
        "# actually arrives. confidenceNote is absent by construction --\n"
        "# RealtimeSnapshot carries no strings -- and is derived from the mask.\n"
        "# mask bits: 1 truncated  2 lraPartial  4 under2s  8 mostlySilent  16 fewFrames\n"
        "utc\tgen\tcaptureId\tdurSec\tsamples\tchannels\tspecFrames\tsilenceRatio\tvalidLra\tlra\tlowConfidence\tmask"
        "\tmaskDecoded\n";
    return header;
}

// Names the set bits among the low five, in bit order, joined by '|'. Higher bits are ignored, and
// no set bit gives "none". For example, mask 5 gives "truncated|under2s".
std::string decodeConfidenceMask(std::uint32_t mask)
{
    static const char* const names[] = { "truncated", "lraPartial", "under2s", "mostlySilent", "fewFrames" };
    std::string decoded;
    for (unsigned bit = 0; bit < 5; ++bit)
    {
        if ((mask & (1u << bit)) == 0)
            continue;
        if (!decoded.empty())
            decoded += '|';
        decoded += names[bit];
    }
    return decoded.empty() ? std::string("none") : decoded;
}

// Writes one tab-separated line per record in the header's column order. Generation and capture id
// are printed as signed 32- and 64-bit integers. The validLra column is 1 for any nonzero validity
// byte.
std::string d1ProbeRow(const std::string& utc, const mv2::RealtimeSnapshot& r)
{
    std::string row = utc;
    const auto column = [&row](const std::string& text) {
        row += '\t';
        row += text;
    };
    column(std::to_string(static_cast<std::int32_t>(r.capture_generation)));
    column(std::to_string(static_cast<std::int64_t>(r.source_capture_id)));
    column(fixed(r.duration_sec, 3));
    column(std::to_string(r.sample_count));
    column(std::to_string(r.num_channels));
    column(std::to_string(static_cast<std::int32_t>(r.spectral_frames)));
    column(fixed(r.silence_ratio, 4));
    column(validityByte(r, mv2::ValidLra) != 0 ? "1" : "0");
    column(fixed(r.lra, 3));
    column(r.low_confidence ? "1" : "0");
    column(std::to_string(static_cast<std::int32_t>(r.confidenceReasonMask)));
    column(decodeConfidenceMask(r.confidenceReasonMask));
    row += '\n';
    return row;
}

// Keeps a full row's thirteen columns: TORN in the generation column, a dash in each of the next
// ten, and the reason in the last.
std::string d1TornRow(const std::string& utc)
{
    return utc + "\tTORN\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\tseqlock read failed\n";
}
} // namespace nemro::product

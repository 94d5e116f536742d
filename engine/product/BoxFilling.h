#pragma once

// The plain parts of filling a measurement box from the live plug-in (the data source in
// processor/ reads the processor, the channel segment and the reference slots and hands what it
// read to these): the fixed refusal sentences, a Reader chip's cells from its consistent slot
// copy and freshness words, the master's auditory spectrum, the relationship and reference
// writes, the chain-trace hops of the fill, and the lines of the D1 probe file.
//
// Every write here assumes the caller has already asked the box's seal guard; none of them
// takes a lock or allocates beyond the strings and lists it copies.

#include "engine/evidence/MeasurementBoxV2.h"
#include "engine/measurement/BuildupEngine.h"
#include "engine/measurement/MaskingEngine.h"
#include "engine/measurement/MeasurementSnapshot.h"
#include "reader/SlotSnapshot.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nemro::product
{
// --- refusal sentences --------------------------------------------------------------------
inline constexpr const char* kMasterTornSentence =
    "master: the Measurement Core V2 seqlock read could not obtain a consistent snapshot, so NO master "
    "measurement was ingested. No default was substituted -- a box with no master is a reportable "
    "condition, a box with a torn or invented master is a lie.";
inline constexpr const char* kMasterErbSentence =
    "master ERB: no auditory spectrum has been accumulated for this capture. A zeroed array is NOT a flat "
    "spectrum, so the band vector is marked invalid rather than filled.";
// The published spectrum could not be copied consistently (the audio thread rewrote it through
// every attempt): said as it is, never as "nothing accumulated".
inline constexpr const char* kMasterErbTornSentence =
    "master ERB: the seqlock read could not obtain a consistent auditory spectrum, so the band vector is "
    "marked invalid rather than filled. No earlier spectrum was substituted.";
inline constexpr const char* kNoReaderSentence =
    "no external Reader is active, so the box holds no chips. The internal master is not a chip and was not "
    "filed as one.";
inline constexpr const char* kUnmeasuredReferenceReason =
    "this reference has no retained MeasurementCoreV2 snapshot. It was either loaded before V2 retention "
    "landed, or restored from a saved project, which replays the legacy AudioAnalysis only. Re-analyze the "
    "reference to give it V2 evidence.";

/** "chip:N: the seqlock read could not obtain a consistent wire snapshot, ..." */
std::string chipTornSentence(int chip);

// --- Reader chips ---------------------------------------------------------------------------
struct ChipFreshness
{
    bool slot_active = false;
    bool lease_fresh = false;
    bool audio_fresh = false;
    double age_ms = -1.0;
    std::uint64_t last_write_ms = 0;
    std::uint32_t write_counter = 0;
};

/** Freshness of a chip from its slot words at two readings of the host clock: the lease within
    3000 ms at now1; the audio fresh when, at now2, the lease holds and the last write while
    playing is within 2000 ms; the age of that write at now1 (-1 without owner or write). Where
    the segment cannot be mapped the default stands (all false, age -1, counter and time 0). */
ChipFreshness chipFreshness(const nemro::reader::SlotLiveWords& words, double now1, double now2);

/** A chip's value of registry metric 0..50 from its slot copy (integer counts as floats, flag
    words as 1 or 0); 0 for any other metric. */
float wireValue(const nemro::reader::ChannelSnapshot& snapshot, nemro::box_v2::Metric metric);

/** Chip `slot + 1` as read over the Reader wire: `chip` is reset and filled from the slot copy,
    its freshness and channel name. Its capture-window cells count for this capture only when
    the slot's generation is the box's (`identity`). */
void fillChipFromWire(nemro::box_v2::SourceBox& chip, const nemro::reader::ChannelSnapshot& snapshot, int slot,
                      const std::string& channelName, const ChipFreshness& freshness,
                      const nemro::box_v2::CaptureIdentity& identity);

// --- master ---------------------------------------------------------------------------------
/** The master identity and cells of the live record (provenance master core V2). */
void fillMasterFromRealtime(nemro::box_v2::SourceBox& master, const nemro::measurement_v2::RealtimeSnapshot& record);

/** The master's spectrum and level pair in the relationship box for capture `generation`:
    with `bands` (null when none was computed) both the relationship box's and the master's ERB
    vector are written, which count for this capture only when `generation` is the box's. */
void writeMasterErb(nemro::box_v2::MeasurementBoxV2& box, std::uint32_t generation, const float* bands,
                    bool levelValid, float activeRmsDb);

// --- relationships and references ---------------------------------------------------------
/** The capture's masking events with the engine's fixed calibration, stamped with `generation`. */
void writeMasking(nemro::box_v2::RelationshipBox& relationships, std::vector<nemro::masking::MaskingEvent> events,
                  std::uint32_t generation);
/** The buildup events with the engine's fixed calibration and the genre's upper envelope. */
void writeBuildup(nemro::box_v2::RelationshipBox& relationships, std::vector<nemro::buildup::BuildupEvent> events,
                  std::uint32_t generation, const std::array<float, 34>& genreUpperDb);
/** Reference `number` (1..3) with its retained measurement. */
void writeMeasuredReference(nemro::box_v2::ReferenceBox& reference, int number,
                            const nemro::measurement_v2::MeasurementSnapshot& measured, const std::string& path,
                            const std::string& note);
/** Reference `number` (1..3) loaded without a retained measurement: every cell absent, the reason
    given. */
void writeUnmeasuredReference(nemro::box_v2::ReferenceBox& reference, int number, const std::string& path,
                              const std::string& note);

// --- chain-trace hops of the fill (each records nothing while the ring is disarmed) ----------
/** PRODUCER hops of the master's traced metrics, each only when its validity byte is 1. */
void observeMasterProducer(const nemro::measurement_v2::RealtimeSnapshot& record);
/** TRANSPORT_READ hops of chip `chip`'s traced metrics with the publication `sequence`. */
void observeTransportRead(const nemro::reader::ChannelSnapshot& snapshot, int chip, std::uint32_t sequence);
/** BOX hops of one source (chip 0 is the master): its usable traced facts under the box's
    capture identity. */
void observeBox(const nemro::box_v2::MeasurementBoxV2& box, int chip);

// --- the D1 probe file ----------------------------------------------------------------------
inline constexpr const char* kD1ProbeFileName = "d1_master_confidence.tsv";
/** The seven comment lines and the column line, each "\n"-ended. */
const std::string& d1ProbeHeader();
/** "truncated|lraPartial|..." of the known bits in bit order; "none" when no known bit is set. */
std::string decodeConfidenceMask(std::uint32_t mask);
/** One data row of the record the fill read, "\n"-ended; `utc` is the time of the fill. */
std::string d1ProbeRow(const std::string& utc, const nemro::measurement_v2::RealtimeSnapshot& record);
/** The row of a fill whose four reads of the live record all tore. */
std::string d1TornRow(const std::string& utc);
} // namespace nemro::product

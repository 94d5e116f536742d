/*
 * Pins down, through table-driven cases, the metric registry and the measurement box's fill, seal
 * and lookup rules. The registry tests compare each metric row with kRegistry and check that
 * unknown ids and categories collapse to a fallback. The validity-name and confidence-token tests
 * cover how bit masks turn into names. The fillFromRealtime tests feed snapshots with chosen
 * validity bytes, then check the resulting mask, each cell's presence, tier, basis and producer
 * validity, and that caller-owned fields survive. The MeasurementBox tests cover defaults,
 * setCapture, sealing with its ordered violation log, copy semantics, out-of-range chip and
 * reference access, and masking lookup per chip.
 */
#include "engine/evidence/MeasurementBoxV2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace nemro::box_v2;
namespace mv2 = nemro::measurement_v2;

namespace {

// One expected registry row: bit is the validity bit that gates the metric, 0 where no bit
// applies, and category is compared as an int against the row's Cat.
struct RegistryCase {
    int id;
    const char* key;
    const char* unit;
    std::uint64_t bit;
    int category;
};

// The full registry as the system documents it: every key, unit, validity
// bit and category.
const RegistryCase kRegistry[] = {
    {0, "sample_peak_db", "dBFS", 0x1, LEVEL},
    {1, "true_peak_db", "dBTP", 0x2, LEVEL},
    {2, "active_rms_db", "dBFS", 0x1, LEVEL},
    {3, "whole_rms_db", "dBFS", 0x1, LEVEL},
    {4, "momentary_lufs", "LUFS", 0x4, LEVEL},
    {5, "short_term_lufs", "LUFS", 0x4, LEVEL},
    {6, "integrated_lufs", "LUFS", 0x4, LEVEL},
    {7, "lra", "LU", 0x8, DYNAMICS},
    {8, "short_term_level_range", "LU", 0x8, DYNAMICS},
    {9, "loudest_short_term_lufs", "LUFS", 0x8, LEVEL},
    {10, "quietest_short_term_lufs", "LUFS", 0x8, LEVEL},
    {11, "crest_factor_db", "dB", 0x20, DYNAMICS},
    {12, "dynamic_range_variance", "dB", 0x40, DYNAMICS},
    {13, "transient_index_db", "dB", 0x40, TRANSIENT},
    {14, "attack_time_ms", "ms", 0x2000, TRANSIENT},
    {15, "decay_time_ms", "ms", 0x4000, SPACE},
    {16, "spectral_slope_db_per_oct", "dB/oct", 0x100, SPECTRAL},
    {17, "spectral_flatness", "0..1", 0x200, SPECTRAL},
    {18, "sibilance_ratio", "0..1", 0x400, SPECTRAL},
    {19, "noise_floor_db", "dBFS", 0x10000, NOISE},
    {20, "silence_ratio", "0..1", 0x1, NOISE},
    {21, "stereo_correlation", "-1..1", 0x80, STEREO},
    {22, "stereo_width", "0..2", 0x80, STEREO},
    {23, "lr_imbalance_db", "dB", 0x80, STEREO},
    {24, "mono_fold_loss_db", "dB", 0x80, STEREO},
    {25, "dc_offset", "0..1", 0x80, STEREO},
    {26, "pitch_hz", "Hz", 0x800, PITCH},
    {27, "pitch_confidence", "0..1", 0x800, PITCH},
    {28, "pitch_stability_cents", "cents", 0x800, PITCH},
    {29, "pitch_coverage", "0..1", 0x800, PITCH},
    {30, "thd_percent", "%", 0x1000, HARMONIC},
    {31, "odd_even_ratio", "ratio", 0x1000, HARMONIC},
    {32, "resonance1_hz", "Hz", 0x20000, RESONANCE},
    {33, "resonance1_db", "dB", 0x20000, RESONANCE},
    {34, "resonance1_q", "Q", 0x20000, RESONANCE},
    {35, "resonance2_hz", "Hz", 0x80000, RESONANCE},
    {36, "resonance2_db", "dB", 0x80000, RESONANCE},
    {37, "resonance2_q", "Q", 0x80000, RESONANCE},
    {38, "wetness_tail_db", "dB", 0x8000, SPACE},
    {39, "delay_time_ms", "ms", 0x4000, SPACE},
    {40, "delay_wet_dry", "0..1", 0x8000, SPACE},
    {41, "sample_rate", "Hz", 0, BOOKKEEPING},
    {42, "num_channels", "count", 0, BOOKKEEPING},
    {43, "sample_count", "count", 0, BOOKKEEPING},
    {44, "duration_sec", "s", 0, BOOKKEEPING},
    {45, "seconds_accumulated", "s", 0, BOOKKEEPING},
    {46, "spectral_frames", "count", 0, BOOKKEEPING},
    {47, "clipping", "bool", 0x1, LEVEL},
    {48, "true_peak_clip", "bool", 0x2, LEVEL},
    {49, "low_confidence", "bool", 0, BOOKKEEPING},
    {50, "wetness_valid", "bool", 0x8000, SPACE},
};

TEST(MetricRegistry, EveryRowHasItsKeyUnitBitAndCategory)
{
    // The 51 rows cover ids 0 to 50 with none missing, so a new metric has to be added both to the
    // registry and to this table, or this size check fails first.
    ASSERT_EQ(sizeof(kRegistry) / sizeof(kRegistry[0]), 51u);
    for (const auto& c : kRegistry) {
        SCOPED_TRACE(c.key);
        // The id is cast straight to Metric, so each row is looked up by registry position, and
        // the row's own id must equal that position.
        const MetricRow& row = metricRow(static_cast<Metric>(c.id));
        EXPECT_EQ(row.id, c.id);
        EXPECT_STREQ(row.key, c.key);
        EXPECT_STREQ(row.unit, c.unit);
        EXPECT_EQ(row.validity_bit, c.bit);
        EXPECT_EQ(row.category, c.category);
    }
}

TEST(MetricRegistry, UnknownMetricsGiveTheUnknownRow)
{
    // Ids past the last metric, and negative ids, all return the same fallback row, whose id 51 is
    // one past the last real metric and whose category is 12.
    for (int id : {51, 52, 1000, -1}) {
        const MetricRow& row = metricRow(static_cast<Metric>(id));
        EXPECT_EQ(row.id, 51);
        EXPECT_STREQ(row.key, "unknown");
        EXPECT_STREQ(row.unit, "-");
        EXPECT_EQ(row.validity_bit, 0u);
        EXPECT_EQ(row.category, 12);
    }
}

TEST(MetricRegistry, CategoryListsInIdOrder)
{
    // Each category must list its metrics in ascending id order, and the out-of-range categories
    // 12 and 200 must give empty lists.
    const struct {
        Cat cat;
        std::vector<int> ids;
    } cases[] = {
        {BOOKKEEPING, {41, 42, 43, 44, 45, 46, 49}},
        {LEVEL, {0, 1, 2, 3, 4, 5, 6, 9, 10, 47, 48}},
        {SPACE, {15, 38, 39, 40, 50}},
        {TRANSIENT, {13, 14}},
        {OTHER, {}},
        {static_cast<Cat>(12), {}},
        {static_cast<Cat>(200), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cat));
        std::vector<int> got;
        for (Metric m : metricsInCategory(c.cat))
            got.push_back(m);
        EXPECT_EQ(got, c.ids);
    }
    // Categories 0 to 11 together must list 51 entries, the size of the registry.
    std::size_t total = 0;
    for (int cat = 0; cat < 12; ++cat)
        total += metricsInCategory(static_cast<Cat>(cat)).size();
    EXPECT_EQ(total, 51u);
}

TEST(ValidityBitName, SingleKnownBitsOnly)
{
    const struct {
        unsigned long long bit;
        const char* name;
    } cases[] = {
        {0x1, "ValidLevel"},           {0x2, "ValidTruePeak"},        {0x4, "ValidLoudness"},
        {0x8, "ValidLra"},             {0x10, "ValidBands"},          {0x20, "ValidDynamics"},
        {0x40, "ValidTransient"},      {0x80, "ValidStereo"},         {0x100, "ValidSpectralSlope"},
        {0x200, "ValidSpectralFlatness"}, {0x400, "ValidSibilance"}, {0x800, "ValidPitch"},
        {0x1000, "ValidThd"},          {0x2000, "ValidAttack"},       {0x4000, "ValidDecay"},
        {0x8000, "ValidWetness"},      {0x10000, "ValidNoiseFloor"},  {0x20000, "ValidResonance"},
        {0x40000, "ValidPerBandCorrelation"}, {0x80000, "ValidResonance2"},
        {0x0, "none"},                 {0x3, "none"},                 {0x100000, "none"},
        {1ull << 63, "none"},          {0xFFFFFull, "none"},
    };
    // A name is returned only for a mask with exactly one known bit. 0, the two-bit 0x3, bit 20
    // (0x100000), bit 63 and the union of all twenty known bits (0xFFFFF) all give none.
    for (const auto& c : cases)
        EXPECT_STREQ(nemro::canon::validityBitName(c.bit), c.name) << std::hex << c.bit;
}

TEST(ConfidenceReasonTokens, BitOrderAndIgnoredBits)
{
    const struct {
        unsigned mask;
        std::vector<std::string> tokens;
    } cases[] = {
        {0x1F,
         {"capture_truncated", "lra_partial_capture", "capture_under_2_seconds", "mostly_silent",
          "too_few_spectral_frames"}},
        {0x0, {}},
        {0x20, {}},
        {0x14, {"capture_under_2_seconds", "too_few_spectral_frames"}},
        {0xFFFFFFE2u, {"lra_partial_capture"}},
    };
    // Tokens come out in bit order from bit 0 to bit 4, and higher bits are ignored. 0x14 sets
    // bits 2 and 4, and 0xFFFFFFE2 has only bit 1 among bits 0 to 4, so it yields one token.
    for (const auto& c : cases)
        EXPECT_EQ(SourceBox::confidenceReasonTokens(c.mask), c.tokens) << c.mask;
}

mv2::RealtimeSnapshot richSnapshot()
{
    // Sets validity bytes 0 to 19 and gives most fields a distinct value. short_term_lufs,
    // pitch_coverage, the delay fields and seconds_accumulated are left at the snapshot defaults,
    // so the cell tests see how unset fields arrive.
    mv2::RealtimeSnapshot s;
    for (int i = 0; i < 20; ++i)
        s.validity[i] = 1;
    s.source_capture_id = 77;
    s.capture_generation = 5;
    s.source_kind = mv2::SourceKind::Master;
    s.transport_start_sample = 1000;
    s.transport_end_sample = 49000;
    s.sample_rate = 48000.0;
    s.num_channels = 2;
    s.sample_count = 48000;
    s.duration_sec = 1.0f;
    s.sample_peak_db = -1.5f;
    s.true_peak_db = -1.25f;
    s.momentary_lufs = -9.0f;
    s.integrated_lufs = -8.5f;
    s.transient_index_db = 12.0f;
    s.pitch_confidence = 0.75f;
    s.wetness_tail_db = -40.0f;
    s.spectral_frames = 23;
    s.clipping = true;
    s.true_peak_clip = false;
    s.low_confidence = true;
    s.confidenceReasonMask = 0x6;
    s.attack_usable_count = 4;
    s.attack_floor_limited_count = 2;
    for (int i = 0; i < 7; ++i) {
        s.band_fraction[i] = 0.1f * static_cast<float>(i + 1);
        s.band_db[i] = -20.0f - static_cast<float>(i);
    }
    for (int i = 0; i < 4; ++i)
        s.band_correlation[i] = 0.5f;
    for (int i = 0; i < 16; ++i)
        s.signal_fingerprint[i] = 1.0f / 16.0f;
    return s;
}

TEST(FillFromRealtime, ValidityMaskSwapsTheLastTwoBytes)
{
    // Bytes 0 to 17 map directly to bits 0 to 17, but byte 18 sets 0x80000 (bit 19) and byte 19
    // sets 0x40000 (bit 18); each case sets one byte and checks that no other bit in the low
    // twenty appears.
    const struct {
        int byte;
        std::uint64_t expectSet;
        std::uint64_t expectClear;
    } cases[] = {
        {18, 0x80000, 0x40000},
        {19, 0x40000, 0x80000},
        {0, 0x1, 0xFFFFEull},
        {17, 0x20000, 0xDFFFFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        mv2::RealtimeSnapshot s;
        s.validity[c.byte] = 1;
        SourceBox src;
        MeasurementBoxV2::fillFromRealtime(src, s, MASTER_CORE_V2);
        EXPECT_EQ(src.validity_mask & c.expectSet, c.expectSet);
        EXPECT_EQ(src.validity_mask & c.expectClear, 0u);
    }
}

TEST(FillFromRealtime, CellsFollowTheRegistryRules)
{
    SourceBox src;
    src.source_id = "master";
    src.display_name = "Master";
    // Caller-owned fields are set before the fill so that the end of the test can check they come
    // through unchanged.
    src.confidence_note = "kept";
    src.erb_band_db.present = true;
    MeasurementBoxV2::fillFromRealtime(src, richSnapshot(), MASTER_CORE_V2);

    // Twenty set bytes give twenty bits, 0xFFFFF; swapping bits 18 and 19 leaves a full mask
    // unchanged.
    EXPECT_EQ(src.validity_mask, 0xFFFFFu);
    EXPECT_EQ(src.provenance, MASTER_CORE_V2);
    // Capture id 77 and generation 5 are nonzero, so both presence flags are set, and the
    // generation becomes the analysis run id.
    EXPECT_TRUE(src.has_source_capture);
    EXPECT_EQ(src.source_capture_id, 77u);
    EXPECT_TRUE(src.has_analysis_run);
    EXPECT_EQ(src.analysis_run_id, 5u);
    EXPECT_EQ(src.transport_start_sample, 1000);
    EXPECT_EQ(src.transport_end_sample, 49000);
    // A Master snapshot is stored as source kind 3.
    EXPECT_EQ(src.source_kind, 3);

    // Momentary and short-term loudness use basis 1 while the capture-wide values use 2, only the
    // transient index is tier 1, and only some metrics may travel over the transport. The delay
    // pair and seconds_accumulated stay absent even with every validity byte set, and short-term
    // loudness carries -120 although richSnapshot never set it.
    const struct {
        Metric m;
        bool present;
        int tier;
        int basis;
        bool carry;
        float value;
    } cases[] = {
        {SAMPLE_PEAK_DB, true, 0, 2, true, -1.5f},
        {MOMENTARY_LUFS, true, 0, 1, false, -9.0f},
        {SHORT_TERM_LUFS, true, 0, 1, false, -120.0f},
        {INTEGRATED_LUFS, true, 0, 2, true, -8.5f},
        {TRANSIENT_INDEX_DB, true, 1, 2, true, 12.0f},
        {PITCH_CONFIDENCE, true, 0, 2, false, 0.75f},
        {PITCH_COVERAGE, true, 0, 2, false, 0.0f},
        {WETNESS_TAIL_DB, true, 0, 2, true, -40.0f},
        {DELAY_TIME_MS, false, 0, 0, false, 0.0f},
        {DELAY_WET_DRY, false, 0, 0, false, 0.0f},
        {SECONDS_ACCUMULATED, false, 0, 0, false, 0.0f},
        {SAMPLE_RATE, true, 0, 2, false, 48000.0f},
        {NUM_CHANNELS, true, 0, 2, false, 2.0f},
        {SAMPLE_COUNT, true, 0, 2, false, 48000.0f},
        {SPECTRAL_FRAMES, true, 0, 2, false, 23.0f},
        {CLIPPING, true, 0, 2, true, 1.0f},
        {TRUE_PEAK_CLIP, true, 0, 2, true, 0.0f},
        {LOW_CONFIDENCE, true, 0, 2, false, 1.0f},
        {WETNESS_VALID, true, 0, 2, false, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(metricRow(c.m).key);
        // A present cell takes the fill's provenance and producer validity 1; an absent cell keeps
        // ABSENT and validity 0.
        const ScalarCell& cell = src.cell(c.m);
        EXPECT_EQ(cell.present, c.present);
        EXPECT_EQ(cell.tier, c.tier);
        EXPECT_EQ(cell.basis, c.basis);
        EXPECT_EQ(cell.transport_can_carry, c.carry);
        // Flags and counts are stored as floats, so clipping true reads 1.0 and the sample count
        // reads 48000.0.
        EXPECT_EQ(cell.value, c.value);
        EXPECT_EQ(cell.provenance, c.present ? MASTER_CORE_V2 : ABSENT);
        EXPECT_EQ(cell.producer_valid, c.present ? 1 : 0);
    }

    EXPECT_TRUE(src.has_confidence_reasons);
    // Mask 0x6 (bits 1 and 2) is copied through, and the presence flag for confidence reasons is
    // set.
    EXPECT_EQ(src.confidence_reason_mask, 0x6u);
    EXPECT_EQ(src.attack_usable_count, 4);
    EXPECT_EQ(src.attack_floor_limited_count, 2);
    EXPECT_TRUE(src.has_sample_count);
    EXPECT_EQ(src.sample_count, 48000);
    EXPECT_TRUE(src.band_fraction.present);
    EXPECT_TRUE(src.band_fraction.producer_valid);
    // band_fraction[6] is 0.1f times 7 in float arithmetic, so it is compared with a tolerance
    // rather than exactly.
    EXPECT_FLOAT_EQ(src.band_fraction.values[6], 0.7f);
    EXPECT_EQ(src.band_db.values[2], -22.0f);
    EXPECT_EQ(src.band_correlation.basis, 2);
    EXPECT_TRUE(src.signal_fingerprint.producer_valid);

    // Fields the caller owns are left alone.
    EXPECT_EQ(src.source_id, "master");
    EXPECT_EQ(src.display_name, "Master");
    EXPECT_EQ(src.confidence_note, "kept");
    EXPECT_TRUE(src.erb_band_db.present);
}

TEST(FillFromRealtime, ProducerValidityFollowsTheMetricsOwnByte)
{
    mv2::RealtimeSnapshot s;
    s.validity[2] = 1;  // ValidLoudness only
    s.validity[15] = 0; // ValidWetness clear
    SourceBox src;
    MeasurementBoxV2::fillFromRealtime(src, s, REFERENCE_FILE_V2);
    // With only ValidLoudness set, the loudness cell is producer-valid and the level-gated sample
    // peak is not; both cells still carry the REFERENCE_FILE_V2 provenance.
    EXPECT_EQ(src.cell(INTEGRATED_LUFS).producer_valid, 1);
    EXPECT_EQ(src.cell(SAMPLE_PEAK_DB).producer_valid, 0);
    EXPECT_EQ(src.cell(SAMPLE_RATE).producer_valid, 1); // no validity bit
    // With ValidWetness clear, the wetness_valid cell reads 0 and is not producer-valid.
    EXPECT_EQ(src.cell(WETNESS_VALID).value, 0.0f);
    EXPECT_EQ(src.cell(WETNESS_VALID).producer_valid, 0);
    EXPECT_FALSE(src.band_fraction.producer_valid);
    EXPECT_FALSE(src.band_correlation.producer_valid);
    // An all-zero fingerprint is present but not asserted.
    EXPECT_TRUE(src.signal_fingerprint.present);
    EXPECT_FALSE(src.signal_fingerprint.producer_valid);
    // Capture id 0 and generation 0 are unknown.
    EXPECT_FALSE(src.has_source_capture);
    EXPECT_FALSE(src.has_analysis_run);
    EXPECT_EQ(src.cell(SAMPLE_PEAK_DB).provenance, REFERENCE_FILE_V2);

    // The second resonance is asserted by byte 18, per-band correlation by byte 19.
    mv2::RealtimeSnapshot swapped;
    swapped.validity[18] = 1;
    SourceBox other;
    MeasurementBoxV2::fillFromRealtime(other, swapped, MASTER_CORE_V2);
    // Byte 18 sets 0x80000, so the second resonance is valid and the first is not, and per-band
    // correlation, whose bit 0x40000 stays clear, is not valid either.
    EXPECT_EQ(other.cell(RESONANCE2_HZ).producer_valid, 1);
    EXPECT_EQ(other.cell(RESONANCE1_HZ).producer_valid, 0);
    EXPECT_FALSE(other.band_correlation.producer_valid);
}

TEST(MeasurementBox, FreshBoxDefaults)
{
    MeasurementBoxV2 box;
    // A fresh box already carries the master's identity (kind 3, id master) but no data: ABSENT
    // provenance, reader slot -1, and -1 for the attack count and the age.
    EXPECT_EQ(box.master.source_kind, 3);
    EXPECT_EQ(box.master.source_id, "master");
    EXPECT_EQ(box.master.provenance, ABSENT);
    EXPECT_EQ(box.master.reader_slot, -1);
    EXPECT_EQ(box.master.attack_usable_count, -1);
    EXPECT_DOUBLE_EQ(box.master.age_ms, -1.0);
    for (bool b : box.chip_ingested)
        EXPECT_FALSE(b);
    EXPECT_FALSE(box.sealed);
    EXPECT_TRUE(box.seal_violations.empty());
    EXPECT_FALSE(box.identity.has_generation);
    EXPECT_EQ(box.relationships.masking_calibration.min_active_frames, 0);
    EXPECT_EQ(box.relationships.buildup_calibration.master_active_within_db, 0.0f);
    EXPECT_TRUE(box.activeChips().empty());
}

TEST(MeasurementBox, SetCaptureSetsFlagsFromNonZeroValues)
{
    const struct {
        std::uint64_t id;
        std::uint32_t gen;
        bool hasId;
        bool hasGen;
    } cases[] = {{0, 0, false, false}, {9, 0, true, false}, {0, 4, false, true}, {9, 4, true, true}};
    // Each presence flag depends only on its own value being nonzero, and the stored id and
    // generation are kept even when zero.
    for (const auto& c : cases) {
        MeasurementBoxV2 box;
        box.setCapture(c.id, c.gen);
        EXPECT_EQ(box.identity.capture_id, c.id);
        EXPECT_EQ(box.identity.generation, c.gen);
        EXPECT_EQ(box.identity.has_capture_id, c.hasId);
        EXPECT_EQ(box.identity.has_generation, c.hasGen);
    }
}

TEST(MeasurementBox, SealedBoxRefusesWritesInCallOrder)
{
    MeasurementBoxV2 box;
    // On an unsealed box the check returns false and the violation log stays empty.
    EXPECT_FALSE(box.refuseIfSealed("ingestMasking"));
    EXPECT_TRUE(box.seal_violations.empty());
    box.setCapture(11, 3);
    // Sealing is a plain flag; nothing else changes until a write is attempted.
    box.sealed = true;

    const std::vector<const char*> writes = {"ingestMasking", "ingestReaderWire", "ingestReferenceUnmeasured"};
    for (const char* w : writes)
        EXPECT_TRUE(box.refuseIfSealed(w));
    // setCapture runs the same seal check under its own name, so its refusal joins the log after
    // the three direct calls and leaves the identity untouched.
    box.setCapture(99, 42);

    const std::vector<std::string> expected = {
        "ingestMasking was called on a sealed box -- the write was refused",
        "ingestReaderWire was called on a sealed box -- the write was refused",
        "ingestReferenceUnmeasured was called on a sealed box -- the write was refused",
        "setCapture was called on a sealed box -- the write was refused",
    };
    EXPECT_EQ(box.seal_violations, expected);
    // The refused setCapture changed nothing.
    EXPECT_EQ(box.identity.capture_id, 11u);
    EXPECT_EQ(box.identity.generation, 3u);
}

TEST(MeasurementBox, CopyOfSealedBoxIsSealedAndIndependent)
{
    MeasurementBoxV2 box;
    box.setCapture(1, 2);
    nemro::buildup::BuildupEvent ev;
    ev.contributors.push_back({3, 0.5f, -10.0f, 0.25f});
    box.relationships.buildup_events.push_back(ev);
    box.master.display_name = "Master";
    box.sealed = true;
    // One violation is logged before the copy so the test can show that the log is copied and then
    // diverges.
    box.refuseIfSealed("ingestBuildup");

    MeasurementBoxV2 copy;
    // Assigning into an existing box must copy the sealed flag, the violation log and nested
    // vectors such as buildup contributors.
    copy = box;
    EXPECT_TRUE(copy.sealed);
    EXPECT_EQ(copy.seal_violations, box.seal_violations);
    ASSERT_EQ(copy.relationships.buildup_events.size(), 1u);
    EXPECT_EQ(copy.relationships.buildup_events[0].contributors.size(), 1u);
    // A refusal on the copy grows only the copy's log, to 2 entries, while the original keeps 1.
    EXPECT_TRUE(copy.refuseIfSealed("ingestMasterErb"));
    EXPECT_EQ(copy.seal_violations.size(), 2u);
    EXPECT_EQ(box.seal_violations.size(), 1u);

    // Self-assignment through a const reference must leave the master's data and the log intact.
    const MeasurementBoxV2& self = box;
    box = self;
    EXPECT_EQ(box.master.display_name, "Master");
    EXPECT_EQ(box.seal_violations.size(), 1u);
}

TEST(MeasurementBox, OutOfRangeChipsAndReferencesGiveSharedDefaults)
{
    MeasurementBoxV2 box;
    box.chips[0].provenance = READER_WIRE;
    box.references[2].source.provenance = REFERENCE_FILE_V2;
    // Chip 1 reads chips[0] and reference 3 reads references[2], so both lookups are 1-based.
    // Chips 0, 33 and -1, and references 0 and 4, fall outside and return a default with ABSENT
    // provenance.
    EXPECT_EQ(box.chip(1).provenance, READER_WIRE);
    EXPECT_EQ(box.reference(3).source.provenance, REFERENCE_FILE_V2);
    for (int n : {0, 33, -1})
        EXPECT_EQ(box.chip(n).provenance, ABSENT) << n;
    for (int n : {0, 4})
        EXPECT_EQ(box.reference(n).source.provenance, ABSENT) << n;
    // Out-of-range chip lookups return one and the same default object, not a new one on each
    // call.
    EXPECT_EQ(&box.chip(0), &box.chip(33));
}

TEST(MeasurementBox, MaskingForChipListsEachInvolvingEventOnce)
{
    RelationshipBox rel;
    // Chip 3 is reader slot 2. Events 0, 2 and 3 involve slot 2 as masker or target, and event 3,
    // where it is both, must be listed only once.
    const int pairs[][2] = {{2, 5}, {0, 1}, {7, 2}, {2, 2}, {3, 4}};
    for (const auto& p : pairs) {
        nemro::masking::MaskingEvent e;
        e.masker_slot = p[0];
        e.target_slot = p[1];
        rel.masking_events.push_back(e);
    }
    const auto got = rel.maskingForChip(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], &rel.masking_events[0]);
    EXPECT_EQ(got[1], &rel.masking_events[2]);
    EXPECT_EQ(got[2], &rel.masking_events[3]);
    // Chip 10 is slot 9, which no event uses.
    EXPECT_TRUE(rel.maskingForChip(10).empty());
}

} // namespace

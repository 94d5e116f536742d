// The plain parts of box filling: chip freshness, a chip's cells from its slot copy, the master's
// spectrum, unmeasured references, the hops of the fill and the D1 probe lines.

#include "engine/product/BoxFilling.h"
#include "engine/product/chain/ChainTrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace nemro::product;
using namespace nemro::box_v2;
namespace mv2 = nemro::measurement_v2;
using nemro::reader::ChannelSnapshot;
using nemro::reader::SlotLiveWords;

namespace
{
// Live words with the active flag set and a write counter of 9, which the freshness test expects
// to see copied through unchanged.
SlotLiveWords words(std::uint64_t heartbeat, std::uint64_t lastWrite, std::uint64_t owner = 42)
{
    SlotLiveWords w;
    w.activeFlag = 1;
    w.ownerId = owner;
    w.heartbeatMs = heartbeat;
    w.lastWriteMs = lastWrite;
    w.writeCounter = 9;
    return w;
}

ChannelSnapshot slotCopy(std::uint32_t generation)
{
    ChannelSnapshot s;
    s.ownerId = 77;
    s.captureGeneration = generation;
    // A generation of 0 gives capture id 0; any other gives 500 plus the generation, so generation
    // 4 gives 504 and 5 gives 505, as the tests below expect.
    s.captureId = generation == 0 ? 0 : 500 + generation;
    // Level, loudness, true peak and bands are marked valid; attack and noise floor are not, which
    // decides which cells and hops count as usable.
    s.validityMask = mv2::ValidLevel | mv2::ValidLoudness | mv2::ValidTruePeak | mv2::ValidBands;
    s.integrated_lufs = -11.5f;
    s.sample_peak_db = -1.25f;
    s.true_peak_db = -0.75f;
    s.sampleRate = 48000;
    s.num_channels = 2;
    s.sample_count = 96000;
    s.spectral_frames = 20;
    s.clipping = 3;
    s.erbValid = 1;
    s.erb_band_db[5] = -33.0f;
    s.confidenceReasonMask = 4;
    s.attack_usable_count = 2;
    s.attack_floor_limited_count = 1;
    return s;
}

std::vector<std::string> split(const std::string& line, char separator)
{
    // Starts with one empty part, so a trailing separator leaves an empty last part: "a\nb\n"
    // splits into "a", "b" and "".
    std::vector<std::string> parts(1);
    for (char c : line)
    {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}
} // namespace

TEST(BoxFilling, ChipFreshnessAtTheWindowEdges)
{
    struct Case
    {
        const char* what;
        SlotLiveWords words;
        double now;
        bool lease;
        bool audio;
        double age;
    };
    // The table traces the windows: a heartbeat 3000 ms old (10000 - 7000) is still a fresh lease
    // and 3001 ms is not; a write 2000 ms old is fresh audio and 2500 ms is not; a stale lease
    // makes audio stale even when the write is 100 ms old; a last write of 0 or an owner of 0
    // gives an age of -1.
    const Case cases[] = {
        { "lease 3000 ms old, written 100 ms ago", words(7000, 9900), 10000.0, true, true, 100.0 },
        { "lease 2999 ms old, written 1000 ms ago", words(7001, 9000), 10000.0, true, true, 1000.0 },
        { "lease 3001 ms old", words(6999, 9900), 10000.0, false, false, 100.0 },
        { "fresh lease, written 2500 ms ago", words(9900, 7500), 10000.0, true, false, 2500.0 },
        { "fresh lease, written 2000 ms ago", words(9900, 8000), 10000.0, true, true, 2000.0 },
        { "never written while playing", words(9900, 0), 10000.0, true, false, -1.0 },
        { "heartbeat in the future", words(10001, 9900), 10000.0, false, false, 100.0 },
        { "no owner", words(9900, 9900, 0), 10000.0, false, false, -1.0 },
    };
    for (const Case& c : cases)
    {
        const ChipFreshness f = chipFreshness(c.words, c.now, c.now);
        // The active flag is 1 in every case, the ownerless one included.
        EXPECT_TRUE(f.slot_active) << c.what;
        EXPECT_EQ(f.lease_fresh, c.lease) << c.what;
        EXPECT_EQ(f.audio_fresh, c.audio) << c.what;
        EXPECT_DOUBLE_EQ(f.age_ms, c.age) << c.what;
        EXPECT_EQ(f.last_write_ms, c.words.lastWriteMs) << c.what;
        EXPECT_EQ(f.write_counter, 9u) << c.what;
    }
    // The lease is judged at the first reading of the clock, the audio at the second.
    const ChipFreshness late = chipFreshness(words(7000, 9000), 10000.0, 10000.5);
    EXPECT_TRUE(late.lease_fresh);
    EXPECT_FALSE(late.audio_fresh);
}

TEST(BoxFilling, ChipCellsCountForThisCaptureOnlyWhenTheGenerationsMatch)
{
    CaptureIdentity identity;
    identity.generation = 4;
    identity.has_generation = true;
    ChipFreshness freshness;
    freshness.slot_active = freshness.lease_fresh = true;

    SourceBox chip;
    chip.display_name = "left over";
    // Slot 6 becomes chip number 7 and source id "chip:7"; the generations match at 4, so the
    // cells count for this capture.
    fillChipFromWire(chip, slotCopy(4), 6, "Kick", freshness, identity);
    EXPECT_EQ(chip.source_kind, 1);
    EXPECT_EQ(chip.chip_number, 7);
    EXPECT_EQ(chip.reader_slot, 6);
    EXPECT_EQ(chip.source_id, "chip:7");
    // The name passed in replaces the "left over" name set above.
    EXPECT_EQ(chip.display_name, "Kick");
    EXPECT_EQ(chip.reader_owner_id, 77u);
    EXPECT_EQ(chip.wire_schema_version, 18u);
    EXPECT_EQ(chip.provenance, READER_WIRE);
    EXPECT_TRUE(chip.has_analysis_run);
    EXPECT_EQ(chip.source_capture_id, 504u);
    EXPECT_EQ(chip.attack_floor_limited_count, 1);
    EXPECT_TRUE(chip.has_confidence_reasons);
    EXPECT_EQ(chip.sample_count, 96000);

    const ScalarCell& lufs = chip.cell(INTEGRATED_LUFS);
    EXPECT_FLOAT_EQ(lufs.value, -11.5f);
    EXPECT_EQ(lufs.producer_valid, 1);
    EXPECT_EQ(lufs.basis, kBasisCaptureWindow);
    EXPECT_EQ(lufs.provenance, READER_WIRE);
    EXPECT_TRUE(lufs.transport_can_carry);
    EXPECT_EQ(chip.cell(ATTACK_TIME_MS).producer_valid, 0);   // no ValidAttack in the mask
    EXPECT_EQ(chip.cell(SAMPLE_RATE).producer_valid, 1);      // no validity bit at all
    EXPECT_FLOAT_EQ(chip.cell(SAMPLE_RATE).value, 48000.0f);
    // The slot copy holds a clipping count of 3, but the cell is expected to read 1.0.
    EXPECT_FLOAT_EQ(chip.cell(CLIPPING).value, 1.0f);
    EXPECT_EQ(chip.cell(MOMENTARY_LUFS).basis, kBasisInstantaneous);
    EXPECT_EQ(chip.cell(TRANSIENT_INDEX_DB).tier, kTierDiagnostic);
    for (Metric delay : { DELAY_TIME_MS, DELAY_WET_DRY })
    {
        EXPECT_TRUE(chip.cell(delay).present);
        EXPECT_EQ(chip.cell(delay).producer_valid, 1);   // whatever the mask says
        EXPECT_EQ(chip.cell(delay).tier, kTierDiagnostic);
    }
    EXPECT_TRUE(chip.cell(SECONDS_ACCUMULATED).present);
    EXPECT_TRUE(chip.band_db.producer_valid);
    EXPECT_FALSE(chip.band_correlation.producer_valid);
    EXPECT_TRUE(chip.erb_band_db.producer_valid);
    EXPECT_FLOAT_EQ(chip.erb_band_db.values[5], -33.0f);
    EXPECT_FALSE(chip.signal_fingerprint.producer_valid);   // all 16 values exactly 0
    EXPECT_TRUE(chip.signal_fingerprint.present);

    // A Reader of another capture (here: generation 0) files its numbers, none for this capture.
    fillChipFromWire(chip, slotCopy(0), 6, "", freshness, identity);
    EXPECT_FALSE(chip.has_analysis_run);
    EXPECT_FALSE(chip.has_source_capture);
    EXPECT_TRUE(chip.display_name.empty());
    // After a fill from another generation, every metric's basis is unknown except the two
    // instantaneous loudness readings, which keep their own basis.
    for (int id = 0; id < kMetricCount; ++id)
    {
        const auto m = static_cast<Metric>(id);
        const bool instantaneous = m == MOMENTARY_LUFS || m == SHORT_TERM_LUFS;
        EXPECT_EQ(chip.cell(m).basis, instantaneous ? kBasisInstantaneous : kBasisUnknown) << metricRow(m).key;
    }
    EXPECT_EQ(chip.erb_band_db.basis, kBasisUnknown);
}

TEST(BoxFilling, MasterSpectrumAndLevelPair)
{
    MeasurementBoxV2 box;
    // The second argument is the generation that writeMasterErb compares its own against: 3 counts
    // as this capture, 2 does not.
    box.setCapture(11, 3);
    float bands[34];
    // Bands run from -60 upward in steps of 1, so band 33 should read -27.
    for (int b = 0; b < 34; ++b)
        bands[b] = -60.0f + static_cast<float>(b);
    writeMasterErb(box, 3, bands, true, -14.0f);
    for (const VectorCell<34>* cell : { &box.relationships.master_erb, &box.master.erb_band_db })
    {
        EXPECT_TRUE(cell->present && cell->producer_valid);
        EXPECT_EQ(cell->basis, kBasisCaptureWindow);
        EXPECT_EQ(cell->provenance, MASTER_CORE_V2);
        EXPECT_FLOAT_EQ(cell->values[33], -27.0f);
    }
    EXPECT_TRUE(box.relationships.has_master_erb_generation);
    EXPECT_FLOAT_EQ(box.relationships.master_active_rms_db, -14.0f);

    // No spectrum: neither vector is touched, the level pair and generation still are.
    MeasurementBoxV2 empty;
    empty.setCapture(11, 3);
    // With no spectrum, the level is not marked valid even though a level is passed.
    writeMasterErb(empty, 2, nullptr, false, 0.0f);
    EXPECT_FALSE(empty.relationships.master_erb.present);
    EXPECT_FALSE(empty.master.erb_band_db.present);
    EXPECT_EQ(empty.relationships.master_erb_generation, 2u);
    EXPECT_FALSE(empty.relationships.master_level_valid);

    // A spectrum of another generation is not a statistic about this capture.
    MeasurementBoxV2 other;
    other.setCapture(11, 3);
    writeMasterErb(other, 2, bands, true, -14.0f);
    EXPECT_EQ(other.relationships.master_erb.basis, kBasisUnknown);
}

TEST(BoxFilling, UnmeasuredReferenceCarriesItsReasonAndNoValues)
{
    ReferenceBox reference;
    // Slot 2 is expected as ref_slot 1, source id "ref:2" and display name "Reference 2".
    writeUnmeasuredReference(reference, 2, "/music/ref.wav", "the brighter one");
    EXPECT_TRUE(reference.loaded);
    EXPECT_FALSE(reference.measured);
    EXPECT_EQ(reference.source.provenance, REFERENCE_UNMEASURED);
    EXPECT_EQ(reference.source.source_id, "ref:2");
    EXPECT_EQ(reference.source.display_name, "Reference 2");
    EXPECT_EQ(reference.source.ref_slot, 1);
    EXPECT_EQ(reference.source.unmeasured_reason, kUnmeasuredReferenceReason);
    EXPECT_EQ(reference.note, "the brighter one");
    for (int id = 0; id < kMetricCount; ++id)
    {
        const auto m = static_cast<Metric>(id);
        EXPECT_FALSE(reference.source.cell(m).present);
        EXPECT_EQ(reference.source.cell(m).provenance, ABSENT);
        // An unmeasured reference keeps the metric's own transport rule even though it carries no
        // value.
        EXPECT_EQ(reference.source.cell(m).transport_can_carry, cellRule(m).transport_can_carry);
    }
}

TEST(BoxFilling, HopsOfTheFillInTheirOrderAndOnlyWhileArmed)
{
    mv2::RealtimeSnapshot master;
    for (auto& b : master.validity)
        b = 1;
    // Every validity bit is set except attack's.
    master.validity[mv2::validityByteIndex(mv2::validityBitIndex(mv2::ValidAttack))] = 0;
    master.capture_generation = 5;
    master.source_capture_id = 55;
    master.integrated_lufs = -9.5f;

    observeMasterProducer(master);   // disarmed: nothing
    // Only the calls made between arm and disarm leave records; drain is called before disarm so
    // that they are collected.
    nemro::chain::arm(5);
    observeMasterProducer(master);
    ChannelSnapshot chip = slotCopy(5);
    // The noise floor bit makes noise_floor_db the fifth transport metric below.
    chip.validityMask |= mv2::ValidNoiseFloor;
    observeTransportRead(chip, 3, 88);
    const auto records = nemro::chain::drain();
    nemro::chain::disarm();

    std::vector<std::string> producer, transport;
    for (const auto& r : records)
    {
        if (r.hop == nemro::chain::PRODUCER)
        {
            producer.emplace_back(r.metric);
            EXPECT_STREQ(r.subject, "master");
            EXPECT_EQ(r.identity, 55u);
        }
        if (r.hop == nemro::chain::TRANSPORT_READ)
        {
            transport.emplace_back(r.metric);
            EXPECT_STREQ(r.subject, "chip:3");
            EXPECT_EQ(r.sequence, 88u);
            // 505 is the capture id of slotCopy(5); 88 is the sequence number passed in.
            EXPECT_EQ(r.identity, 505u);
        }
    }
    // Producer and transport hops list their metrics in different orders, and each list is checked
    // in full.
    EXPECT_EQ(producer, (std::vector<std::string> { "integrated_lufs", "true_peak_db", "sample_peak_db",
                                                    "active_rms_db", "noise_floor_db", "spectral_slope_db_per_oct",
                                                    "stereo_correlation" }));
    EXPECT_EQ(transport, (std::vector<std::string> { "integrated_lufs", "sample_peak_db", "active_rms_db",
                                                     "true_peak_db", "noise_floor_db" }));
}

TEST(BoxFilling, BoxHopsCarryTheBoxIdentityAndOnlyUsableFacts)
{
    MeasurementBoxV2 box;
    box.setCapture(900, 6);
    ChipFreshness fresh;
    fresh.slot_active = fresh.lease_fresh = true;
    CaptureIdentity identity = box.identity;
    // The chip goes into chips[1] from slot 1, so its chip number, and the subject of its hops, is
    // 2.
    fillChipFromWire(box.chips[1], slotCopy(6), 1, "Bass", fresh, identity);
    box.chip_ingested[1] = true;

    nemro::chain::arm(6);
    observeBox(box, 2);
    observeBox(box, 0);   // the master is absent: no hop
    const auto records = nemro::chain::drain();
    nemro::chain::disarm();
    std::vector<std::string> metrics;
    for (const auto& r : records)
    {
        EXPECT_EQ(r.hop, nemro::chain::BOX);
        EXPECT_STREQ(r.subject, "chip:2");
        EXPECT_EQ(r.identity, 900u);
        metrics.emplace_back(r.metric);
    }
    // Loudness, level and true peak are asserted valid in the slot copy; nothing else is.
    EXPECT_EQ(metrics, (std::vector<std::string> { "integrated_lufs", "sample_peak_db", "active_rms_db",
                                                   "true_peak_db" }));
}

TEST(BoxFilling, D1ProbeLines)
{
    // Eight lines each end in a newline, so split yields nine parts; the eighth line holds 13
    // tab-separated columns.
    EXPECT_EQ(split(d1ProbeHeader(), '\n').size(), 9u);   // eight lines and the empty rest
    EXPECT_EQ(split(split(d1ProbeHeader(), '\n')[7], '\t').size(), 13u);

    const struct
    {
        std::uint32_t mask;
        const char* decoded;
    } masks[] = { { 0, "none" },
                  { 31, "truncated|lraPartial|under2s|mostlySilent|fewFrames" },
                  { 32, "none" },
                  { 10, "lraPartial|mostlySilent" } };
    for (const auto& m : masks)
        EXPECT_EQ(decodeConfidenceMask(m.mask), m.decoded) << m.mask;

    mv2::RealtimeSnapshot r;
    r.capture_generation = 0xFFFFFFFFu;
    r.source_capture_id = 12;
    r.duration_sec = 15.0f;
    r.sample_count = 720000;
    r.num_channels = 2;
    r.spectral_frames = 175;
    r.silence_ratio = 0.125f;
    r.validity[mv2::validityByteIndex(mv2::validityBitIndex(mv2::ValidLra))] = 1;
    r.lra = 6.5f;
    r.low_confidence = true;
    r.confidenceReasonMask = 32;
    // The row traces each field: the generation 0xFFFFFFFF prints as -1, then capture id 12,
    // 15.000 seconds, 720000 samples, 2 channels, 175 frames, 0.1250 silence, the LRA validity 1,
    // 6.500, low confidence 1, mask 32, and "none".
    EXPECT_EQ(d1ProbeRow("2024-05-01T10:00:00.000+02:00", r),
              "2024-05-01T10:00:00.000+02:00\t-1\t12\t15.000\t720000\t2\t175\t0.1250\t1\t6.500\t1\t32\tnone\n");

    const std::string torn = d1TornRow("T");
    EXPECT_EQ(torn, "T\tTORN\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\tseqlock read failed\n");
    // Without its newline the torn row has the same 13 columns as the header line.
    EXPECT_EQ(split(torn.substr(0, torn.size() - 1), '\t').size(), 13u);
}

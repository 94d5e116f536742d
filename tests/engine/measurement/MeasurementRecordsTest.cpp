/*
 * Checks the plain record types of the measurement code: their reset defaults, the conversion
 * between the per-flag validity byte array and a 64-bit mask, and the ERB band edges. It also
 * checks the copy from MeasurementSnapshot to RealtimeSnapshot and the lookups that turn enums
 * into names and band conditions. Each check pins a value exactly, so a changed default, bit order
 * or band edge fails here.
 */
#include "engine/measurement/MeasurementSnapshot.h"
#include "engine/measurement/MeasurementTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

using namespace nemro::measurement_v2;

TEST(MeasurementRecords, RealtimeSnapshotIsTriviallyCopyable)
{
    // Being trivially copyable lets these records be copied byte for byte, for example with
    // memcpy.
    EXPECT_TRUE(std::is_trivially_copyable<RealtimeSnapshot>::value);
    EXPECT_TRUE(std::is_trivially_copyable<AnalyzerConfig>::value);
}

TEST(MeasurementRecords, DefaultsAreTheResetValues)
{
    const MeasurementSnapshot s;
    EXPECT_FLOAT_EQ(s.sample_peak_db, -120.0f);
    EXPECT_FLOAT_EQ(s.true_peak_db, -120.0f);
    EXPECT_FLOAT_EQ(s.integrated_lufs, -120.0f);
    EXPECT_FLOAT_EQ(s.noise_floor_db, -120.0f);
    EXPECT_FLOAT_EQ(s.silence_ratio, 1.0f);
    EXPECT_FLOAT_EQ(s.stereo_correlation, 1.0f);
    EXPECT_FLOAT_EQ(s.odd_even_ratio, 1.0f);
    for (float c : s.band_correlation)
        EXPECT_FLOAT_EQ(c, 1.0f);
    for (float d : s.band_db)
        EXPECT_FLOAT_EQ(d, -120.0f);
    EXPECT_EQ(s.transportStartSample, -1);
    EXPECT_EQ(s.transportEndSample, -1);
    EXPECT_TRUE(s.sourceId.empty());
    EXPECT_TRUE(s.confidenceNote.empty());
    // A default record marks no metric as valid.
    EXPECT_EQ(validityMask(s), 0u);

    const RealtimeSnapshot r;
    EXPECT_FLOAT_EQ(r.silence_ratio, 1.0f);
    EXPECT_FLOAT_EQ(r.band_db[6], -120.0f);
    EXPECT_FLOAT_EQ(r.band_correlation[3], 1.0f);

    const AnalyzerConfig c;
    EXPECT_EQ(c.fftSize, 8192);
    EXPECT_EQ(c.hopSize, 4096);
    EXPECT_FLOAT_EQ(c.gateDb, -60.0f);
    EXPECT_EQ(c.maxSeconds, 1200);

    const CaptureMetadata m;
    EXPECT_EQ(m.captureId, 0u);
    EXPECT_EQ(m.sourceKind, SourceKind::Unspecified);
    EXPECT_EQ(m.transportStartSample, -1);
}

TEST(MeasurementRecords, ValidityBytesSwapTheLastTwoFlags)
{
    std::uint8_t bytes[kValidityCount] = {};
    // In the byte array, index 18 is ValidResonance2 and index 19 is ValidPerBandCorrelation; the
    // test name says this order swaps the last two flags relative to the bit order.
    bytes[18] = 1;
    EXPECT_EQ(validityMaskFromBytes(bytes), static_cast<std::uint64_t>(ValidResonance2));

    std::memset(bytes, 0, sizeof bytes);
    bytes[19] = 1;
    bytes[0] = 1;
    EXPECT_EQ(validityMaskFromBytes(bytes),
              static_cast<std::uint64_t>(ValidPerBandCorrelation) | ValidLevel);

    // round trip through the byte form keeps every bit
    const std::uint64_t all = (1ull << kValidityCount) - 1;
    // Dropping ValidResonance2 must clear byte 18 alone, proving that the swap is applied in both
    // directions.
    validityBytesFromMask(all & ~static_cast<std::uint64_t>(ValidResonance2), bytes);
    EXPECT_EQ(bytes[18], 0);
    EXPECT_EQ(bytes[19], 1);
    EXPECT_EQ(validityMaskFromBytes(bytes), all & ~static_cast<std::uint64_t>(ValidResonance2));

    setValidity(bytes, ValidResonance2, true);
    EXPECT_TRUE(hasValidity(bytes, ValidResonance2));
    EXPECT_EQ(validityMaskFromBytes(bytes), all);
    EXPECT_STREQ(validityBitName(validityBitIndex(ValidPerBandCorrelation)), "ValidPerBandCorrelation");
    // A null byte array reads as no flags.
    EXPECT_EQ(validityMaskFromBytes(nullptr), 0u);
}

TEST(MeasurementRecords, ErbGridEdges)
{
    EXPECT_NEAR(erbBandLowHz(0), 50.0, 1e-9);
    // The grid runs from 50 Hz to 16000 Hz across kNumErbBands bands.
    EXPECT_NEAR(erbBandHighHz(kNumErbBands - 1), 16000.0, 1e-8);
    EXPECT_NEAR(erbBandHighHz(0), 85.4, 0.05);
    EXPECT_NEAR(erbBandLowHz(16), 1658.75, 0.01);
    EXPECT_NEAR(erbBandHighHz(16), 1898.4, 0.05);
    EXPECT_NEAR(erbBandLowHz(33), 14171.65, 0.01);
    for (int b = 0; b + 1 < kNumErbBands; ++b)
        EXPECT_EQ(erbBandHighHz(b), erbBandLowHz(b + 1));
    // The two ERB conversions invert each other to within 1e-12.
    EXPECT_NEAR(erbRateFromHz(hzFromErbRate(12.3)), 12.3, 1e-12);
}

TEST(MeasurementRecords, CopyToRealtimeCarriesEveryNamedField)
{
    // Every field is set away from its default, so a field the copy dropped would read back as the
    // default and fail.
    MeasurementSnapshot s;
    s.captureId = 77;
    s.captureGeneration = 5;
    s.sourceKind = SourceKind::Master;
    s.sourceId = "master";
    s.transportStartSample = 1000;
    s.transportEndSample = 5000;
    // Set here as a byte and read back as a mask bit on the realtime side.
    s.validity[18] = 1;
    s.sample_count = 4000;
    s.transient_hold_db = 3.5f;
    s.attack_time_ms = 12.0f;
    s.attack_floor_limited_count = 9;
    s.band_db[2] = -33.0f;
    s.band_correlation[1] = 0.25f;
    s.signal_fingerprint[15] = 0.5f;
    s.confidenceReasonMask = 28;
    s.low_confidence = true;

    const RealtimeSnapshot r = toRealtimeSnapshot(s);
    EXPECT_EQ(r.source_capture_id, 77u);
    EXPECT_EQ(r.capture_generation, 5u);
    EXPECT_EQ(r.source_kind, SourceKind::Master);
    EXPECT_EQ(r.transport_start_sample, 1000);
    EXPECT_EQ(r.transport_end_sample, 5000);
    EXPECT_EQ(validityMask(r), static_cast<std::uint64_t>(ValidResonance2));
    EXPECT_EQ(r.sample_count, 4000);
    EXPECT_FLOAT_EQ(r.transient_hold_db, 3.5f);
    EXPECT_FLOAT_EQ(r.attack_time_ms, 12.0f);
    EXPECT_EQ(r.attack_floor_limited_count, 9);
    EXPECT_FLOAT_EQ(r.band_db[2], -33.0f);
    EXPECT_FLOAT_EQ(r.band_correlation[1], 0.25f);
    EXPECT_FLOAT_EQ(r.signal_fingerprint[15], 0.5f);
    EXPECT_EQ(r.confidenceReasonMask, 28u);
    EXPECT_TRUE(r.low_confidence);
}

TEST(MeasurementRecords, PolicyAndBandConditionNames)
{
    // An out-of-range policy value maps to ENVELOPE_ONLY for both the policy and its name, while
    // out-of-range band conditions are named "NONE".
    EXPECT_EQ(effectivePolicy(static_cast<CharacterPolicy>(7)), CharacterPolicy::ENVELOPE_ONLY);
    EXPECT_STREQ(characterPolicyName(static_cast<CharacterPolicy>(7)), "ENVELOPE_ONLY");
    EXPECT_STREQ(characterPolicyName(CharacterPolicy::TOWARD_LOW), "TOWARD_LOW");
    EXPECT_STREQ(bandConditionName(static_cast<BandCondition>(0)), "NONE");
    EXPECT_STREQ(bandConditionName(static_cast<BandCondition>(9)), "NONE");

    struct Case
    {
        int band;
        VerdictStatus status;
        BandCondition expected;
    };
    // The condition depends on the band as well as the status: OUT_HIGH gives EXCESSIVE, HARSH or
    // BUILDUP by band, and IN_SPEC gives HEALTHY in band 4 but NONE in band 7.
    const Case cases[] = {
        {3, VerdictStatus::OUT_HIGH, BandCondition::EXCESSIVE},
        {6, VerdictStatus::OUT_HIGH, BandCondition::HARSH},
        {0, VerdictStatus::OUT_HIGH, BandCondition::BUILDUP},
        {2, VerdictStatus::OUT_LOW, BandCondition::THIN},
        {3, VerdictStatus::OUT_LOW, BandCondition::WEAK},
        {5, VerdictStatus::OUT_LOW, BandCondition::WEAK},
        {4, VerdictStatus::IN_SPEC, BandCondition::HEALTHY},
        {1, VerdictStatus::NOT_CALIBRATED, BandCondition::NONE},
        {7, VerdictStatus::IN_SPEC, BandCondition::NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bandConditionFor(c.band, c.status), c.expected) << "band " << c.band;

    // Default verdicts are uncalibrated with one decimal, and default changes are not comparable.
    const MetricVerdict v;
    EXPECT_EQ(v.decimals, 1);
    EXPECT_EQ(v.status, VerdictStatus::NOT_CALIBRATED);
    const MetricChange ch;
    EXPECT_EQ(ch.change, ChangeClass::NOT_COMPARABLE);
}

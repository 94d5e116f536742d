// The master analysis hand-off and the source analysis record.

#include "tests/processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace {

using nemro::processor_test::TestHost;
using nemro::processor_test::sine;
namespace mv2 = nemro::measurement_v2;

TEST(AudioAnalysisRecord, Defaults)
{
    const AudioAnalysis a;
    for (const float v : { a.lufsMomentary, a.lufsIntegrated, a.peakDb, a.truePeakDb, a.rmsDb, a.lufsShortMax, a.lufsShortMin })
        EXPECT_EQ(v, -70.0f);
    for (const float v : a.bandDb)
        EXPECT_EQ(v, -70.0f);
    for (const float v : a.bandCorrelation)
        EXPECT_EQ(v, 1.0f);
    // The noise floor defaults to -96, unlike the -70 of the loudness and level figures.
    EXPECT_EQ(a.noiseFloorDb, -96.0f);
    EXPECT_EQ(a.stereoCorrelation, 1.0f);
    EXPECT_EQ(a.oddEvenRatio, 1.0f);
    EXPECT_EQ(a.validityMask, 0u);
    EXPECT_EQ(a.transportStartSample, -1);
    EXPECT_EQ(a.transportEndSample, -1);
    EXPECT_EQ(a.silenceRatio, 0.0f);
    EXPECT_EQ(a.genre, "Unknown");
    EXPECT_EQ(a.skillLevel, "Beginner");
    EXPECT_FALSE(a.measurementUnavailable);
}

TEST(AudioAnalysisRecord, FillFromCaptureMapsValuesValidityAndIdentity)
{
    mv2::MeasurementSnapshot s;
    s.validity[18] = 1;                  // ValidResonance2
    s.validity[0] = 1;
    s.crest_factor_db = 11.5f;
    s.integrated_lufs = -9.0f;
    s.loudest_short_term_lufs = -6.0f;
    s.short_term_level_range = 4.0f;
    s.band_fraction[6] = 0.25f;
    s.captureId = 42;
    s.captureGeneration = 3;
    s.sourceKind = mv2::SourceKind::Reference;
    s.transportStartSample = 100;
    s.duration_sec = 12.0f;
    s.signal_fingerprint[15] = 2.0f;

    const AudioAnalysis a = analysisFromCapture(s);
    // Each set entry of the validity array becomes its bit in the mask, so entries 0 and 18 give
    // ValidLevel | ValidResonance2.
    EXPECT_EQ(a.validityMask, mv2::ValidLevel | mv2::ValidResonance2);
    // The crest factor fills both dynamicRangeDb and crestFactorDb.
    EXPECT_EQ(a.dynamicRangeDb, 11.5f);
    EXPECT_EQ(a.crestFactorDb, 11.5f);
    EXPECT_EQ(a.lufsIntegrated, -9.0f);
    EXPECT_EQ(a.lufsShortMax, -6.0f);
    EXPECT_EQ(a.shortTermRange, 4.0f);
    EXPECT_EQ(a.bandShare[6], 0.25f);
    EXPECT_EQ(a.captureId, 42u);
    EXPECT_EQ(a.captureGeneration, 3u);
    // The Reference source kind is carried as the number 4, while the master read below carries 3.
    EXPECT_EQ(a.sourceKind, 4);
    EXPECT_EQ(a.transportStartSample, 100);
    EXPECT_EQ(a.analysisDurationSec, 12.0f);
    EXPECT_EQ(a.fingerprint[15], 2.0f);
    // The silence ratio of 1.0 is taken from the snapshot as it stands rather than from the
    // record's default of 0.
    EXPECT_EQ(a.noiseFloorDb, -120.0f);  // carried as measured
    EXPECT_EQ(a.silenceRatio, 1.0f);

    // Going through the realtime snapshot keeps the validity mask, the capture id and the source
    // kind.
    const AudioAnalysis r = analysisFromCapture(mv2::toRealtimeSnapshot(s));
    EXPECT_EQ(r.validityMask, a.validityMask);
    EXPECT_EQ(r.captureId, 42u);
    EXPECT_EQ(r.sourceKind, 4);
}

TEST(MasterHandOff, FullScale997HzSineReadsZeroLufs)
{
    TestHost host(48000.0, 512);
    host.p().setGenre("Techno");
    host.p().setSkillLevel("Expert");
    // This runs 2 s of a full-scale 997 Hz sine through 512-sample blocks before the master record
    // is read.
    host.run(2.0, sine(997.0, 1.0, 48000.0));
    const AudioAnalysis a = host.p().getMasterAnalysisV2();
    EXPECT_FALSE(a.measurementUnavailable);
    EXPECT_NE(a.validityMask & mv2::ValidLoudness, 0u);
    EXPECT_NEAR(a.lufsIntegrated, 0.0, 0.05);
    EXPECT_EQ(a.sourceKind, 3);
    EXPECT_EQ(a.genre, "Techno");
    EXPECT_EQ(a.skillLevel, "Expert");
    EXPECT_TRUE(a.validityNotes.isEmpty());

    // With the audio thread idle the read succeeds at once, every time.
    const AudioAnalysis again = host.p().getMasterAnalysisV2();
    EXPECT_EQ(again.lufsIntegrated, a.lufsIntegrated);
    // No failed read has been counted, since both reads found a whole record.
    EXPECT_EQ(host.p().masterReadFailCount.load(), 0);

    // The audio thread's own record carries the texts handed over without a lock.
    const AudioAnalysis& own = host.p().publishedAnalysis[host.p().publishedAnalysisIndex.load()];
    EXPECT_EQ(own.genre, "Techno");
    EXPECT_EQ(own.skillLevel, "Expert");
}

TEST(MasterHandOff, OddSequenceWordsGiveUnavailableAndCountOneFailure)
{
    TestHost host(48000.0, 512);
    host.run(0.5, sine(997.0, 0.5, 48000.0));
    auto& p = host.p();
    p.setGenre("Techno");
    // Odd values in both sequence words make every copy attempt see a write in progress. The read
    // then returns the default record marked unavailable, with genre "Unknown" despite setGenre,
    // and counts one failure.
    p.liveSnapshots.sequenceWord(0).store(11u);
    p.liveSnapshots.sequenceWord(1).store(13u);
    const AudioAnalysis a = p.getMasterAnalysisV2();
    EXPECT_TRUE(a.measurementUnavailable);
    EXPECT_EQ(a.validityMask, 0u);
    EXPECT_EQ(a.lufsIntegrated, -70.0f);
    EXPECT_EQ(a.genre, "Unknown");
    EXPECT_EQ(p.masterReadFailCount.load(), 1);

    // The next block's publication makes a clean copy possible again.
    host.block(512, sine(997.0, 0.5, 48000.0));
    EXPECT_FALSE(p.getMasterAnalysisV2().measurementUnavailable);
    EXPECT_EQ(p.masterReadFailCount.load(), 1);
}

TEST(MasterHandOff, SavedBaselinesAndCommittedLra)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    p.setGenre("House");
    host.run(1.0, sine(997.0, 0.5, 48000.0));

    EXPECT_FALSE(p.hasFullMixSnapshot);
    // Saving copies the current master record, so it matches a fresh getMasterAnalysisV2 in
    // loudness and genre. The master snapshot keeps the same capture id.
    p.saveFullMixSnapshot();
    EXPECT_TRUE(p.hasFullMixSnapshot);
    const AudioAnalysis now = p.getMasterAnalysisV2();
    EXPECT_EQ(p.fullMixSnapshot.lufsIntegrated, now.lufsIntegrated);
    EXPECT_EQ(p.fullMixSnapshot.genre, "House");
    p.saveMasterSnapshot();
    EXPECT_TRUE(p.hasMasterSnapshot);
    EXPECT_EQ(p.masterSnapshot.captureId, now.captureId);

    // A steady tone has no loudness range: nothing is committed.
    p.commitRealtimeLra();
    // A value of -1 in both committed LRA fields means nothing has been committed.
    EXPECT_EQ(p.committedLra.load(), -1.0f);
    EXPECT_EQ(p.committedLraMeter.load(), -1.0f);
}

TEST(MasterHandOff, MasterChannelRecordUsesCommittedLraAndMeters)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    // Before any audio has run, the master channel record is not valid.
    EXPECT_FALSE(p.getMasterChannelSnapshot().valid);
    host.run(0.1, sine(1000.0, 0.5, 48000.0)); // meter reset at the start clears the LRA commit
    p.committedLraMeter.store(7.5f);
    host.run(0.5, sine(1000.0, 0.5, 48000.0));
    const ReaderSnapshot master = p.getMasterChannelSnapshot();
    EXPECT_TRUE(master.valid);
    EXPECT_EQ(master.name, "Master Bus");
    EXPECT_EQ(master.lra, 7.5f);
    // After 0.6 s of audio the integrated loudness stays at its -70 default, while the LRA comes
    // from committedLraMeter.
    EXPECT_EQ(master.integratedLufs, -70.0f);
    // A 0.5 amplitude sine has a peak of 20·log10(0.5) ≈ -6.02 dB and an RMS of 0.5/√2, about
    // -9.03 dB.
    EXPECT_NEAR(master.samplePeakDb, 20.0 * std::log10(0.5), 0.05);
    EXPECT_NEAR(master.activeRmsDb, 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
    EXPECT_EQ(master.oddEvenRatio, 1.0f);
}

} // namespace

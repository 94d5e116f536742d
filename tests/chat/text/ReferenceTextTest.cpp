// The reference blocks' text side: the level shift to a loudness anchor, the
// anchor choice, titles, notices, and band shares from a reference spectrum.

#include "chat/text/ReferenceText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace nemro::prompt;

// The shift is the anchor minus the integrated loudness: -10 - (-16.2) = +6.2 dB. It is added to
// each loudness, peak, RMS and band level, so momentary -12 becomes -5.8, true peak -0.8 becomes
// 5.4 and each band's -30 becomes -23.8.
TEST(ReferenceText, LevelShiftToTheAnchor)
{
    AudioFigures r;
    r.lufsIntegrated = -16.2f;
    r.lufsMomentary = -12.0f;
    r.lufsShortMax = -13.0f;
    r.lufsShortMin = -20.0f;
    r.peakDb = -1.0f;
    r.truePeakDb = -0.8f;
    r.rmsDb = -18.0f;
    for (auto& level : r.bandDb)
        level = -30.0f;
    r.noiseFloorDb = -80.0f;
    r.lra = 6.0f;
    r.stereoWidth = 0.5f;

    auto shifted = r;
    applyLoudnessAnchor(shifted, -10.0f);
    EXPECT_FLOAT_EQ(shifted.lufsIntegrated, -10.0f);
    EXPECT_FLOAT_EQ(shifted.lufsMomentary, -5.8f);
    EXPECT_FLOAT_EQ(shifted.lufsShortMax, -6.8f);
    EXPECT_FLOAT_EQ(shifted.lufsShortMin, -13.8f);
    EXPECT_FLOAT_EQ(shifted.peakDb, 5.2f);
    EXPECT_FLOAT_EQ(shifted.truePeakDb, 5.4f);
    EXPECT_FLOAT_EQ(shifted.rmsDb, -11.8f);
    for (const float level : shifted.bandDb)
        EXPECT_FLOAT_EQ(level, -23.8f);
    // Noise floor, LRA and width pass through unshifted. The noise floor keeps its -80 even though
    // it is a dB level.
    EXPECT_FLOAT_EQ(shifted.noiseFloorDb, -80.0f);
    EXPECT_FLOAT_EQ(shifted.lra, 6.0f);
    EXPECT_FLOAT_EQ(shifted.stereoWidth, 0.5f);

    // Anchor 0, or a reference at or below -69 LUFS: nothing moves.
    for (const auto& [anchor, integrated] : { std::pair { 0.0f, -16.2f }, std::pair { -10.0f, -70.0f },
                                             std::pair { -10.0f, -69.0f } })
    {
        // Each case starts again from the unshifted record. A peak still at -1 shows that no level
        // moved, not only the integrated one.
        auto same = r;
        same.lufsIntegrated = integrated;
        applyLoudnessAnchor(same, anchor);
        EXPECT_FLOAT_EQ(same.lufsIntegrated, integrated);
        EXPECT_FLOAT_EQ(same.peakDb, -1.0f);
    }
}

TEST(ReferenceText, TitlesAndNotices)
{
    // The index is zero-based and shown one higher. An empty name drops the parentheses as well.
    EXPECT_EQ(referenceTitle(1, "Club mix"), "Ref 2 (Club mix)");
    EXPECT_EQ(referenceTitle(1, ""), "Ref 2");

    // An empty body yields an empty block for either anchor, so no heading and no notice are
    // written.
    EXPECT_EQ(referenceBlock("", -10.0f), "");
    EXPECT_EQ(referenceBlock("", 0.0f), "");

    // A nonzero anchor selects the level-shift notice and prints the anchor with one decimal. A
    // zero anchor selects the real-delivery notice. In both cases the body follows a blank line.
    const auto normalised = referenceBlock("BODY", -10.0f);
    EXPECT_EQ(normalised,
              "REFERENCE TRACKS\n================\n\n"
              "[NORMALISATION NOTICE -- the reference loudness has been LEVEL-SHIFTED]\n"
              "The LUFS, RMS, Peak, and per-band dBFS values shown for each reference below\n"
              "have been shifted to match the engineer's current loudness anchor\n"
              "(-10.0 LUFS) for apples-to-apples comparison at the same level.\n"
              "The references' true delivery loudness was DIFFERENT -- the shift is purely\n"
              "for like-for-like comparison.  Therefore:\n"
              "  - Do NOT recommend raising or lowering the engineer's level to match a reference.\n"
              "  - Do NOT cite the reference LUFS / RMS / Peak as a loudness target.\n"
              "  - DO use the references for TONAL balance (per-band proportions),\n"
              "    DYNAMICS (LRA, crest factor, transient ratio),\n"
              "    STEREO field (width, correlation, mono fold loss),\n"
              "    HARMONIC character (THD, odd/even, spectral slope).\n"
              "Stem and Full Mix loudness targets are set by genre + workflow stage, NOT\n"
              "by what the reference happens to sit at after normalisation.\n\n"
              "BODY");
    EXPECT_EQ(referenceBlock("BODY", 0.0f),
              "REFERENCE TRACKS\n================\n\n"
              "[MASTERING REFERENCE NOTICE -- the reference loudness is REAL DELIVERY loudness]\n"
              "The LUFS, RMS, Peak, and per-band dBFS values for each reference below are the\n"
              "reference's ACTUAL DELIVERY loudness -- they have NOT been normalised.  This is\n"
              "the mastering use case: the engineer wants to push their master toward the\n"
              "reference's real LUFS / true-peak / spectral slope so the finished track sits\n"
              "alongside it on a streaming platform.  Therefore:\n"
              "  - DO recommend a limiter input-gain push to bring the engineer's master\n"
              "    closer to the reference's integrated LUFS, when appropriate.\n"
              "  - DO cite the reference LUFS / true peak / LRA as targets for the master bus.\n"
              "  - DO compare every other dimension (tonal balance, stereo, harmonic,\n"
              "    dynamics) directly -- both are at delivery loudness now.\n\n"
              "BODY");
    // A NaN anchor is not 0: the normalisation notice.
    EXPECT_NE(referenceBlock("BODY", std::nanf("")).find("[NORMALISATION NOTICE"), std::string::npos);
}

TEST(ReferenceText, AnchorFromTheEngineersLoudness)
{
    // The three loudness values are tried in order, and the first one above -69 is used. An absent
    // or quieter one falls through, and -14 is the fallback when none qualifies.
    EXPECT_FLOAT_EQ(levelMatchAnchor(-70.0f, std::nullopt, std::nullopt), -14.0f);
    EXPECT_FLOAT_EQ(levelMatchAnchor(-70.0f, -9.5f, std::nullopt), -9.5f);
    EXPECT_FLOAT_EQ(levelMatchAnchor(-8.0f, -9.5f, -12.0f), -8.0f);
    // -69 is not above the limit and -70 is below it, so the third value, -12, is taken.
    EXPECT_FLOAT_EQ(levelMatchAnchor(-69.0f, -70.0f, -12.0f), -12.0f);
    EXPECT_FLOAT_EQ(levelMatchAnchor(-70.0f, -70.0f, -70.0f), -14.0f);
    // A NaN first value goes straight to the -14 fallback even though the second value, -9.5,
    // would qualify.
    EXPECT_FLOAT_EQ(levelMatchAnchor(std::nanf(""), -9.5f, std::nullopt), -14.0f);
}

TEST(ReferenceText, BandSharesFromTheSpectrum)
{
    // At 48 kHz (23.4375 Hz bins) Sub sums bins 1..3 and Mud bins 3..12: bin 3 counts in both.
    float spectrum[1024] = {};
    spectrum[3] = 1.0f;
    float shares[7];
    // Shares are each band's energy over the summed band energy. Bin 3 is counted twice, making
    // the total 2, so Sub and Mud each get 1/2.
    referenceBandShares(spectrum, 48000.0, shares);
    EXPECT_NEAR(shares[0], 0.5f, 1e-6f);
    EXPECT_NEAR(shares[1], 0.5f, 1e-6f);

    // Bin 0 never counts; the top band ends at bin 1023.
    float edges[1024] = {};
    edges[0] = 100.0f;
    edges[1023] = 2.0f;
    // Bin 0's 100 is ignored. The only counted energy is 2 squared = 4 in the top band, so its
    // share is 4/4 = 1.
    referenceBandShares(edges, 48000.0, shares);
    EXPECT_NEAR(shares[6], 1.0f, 1e-6f);

    // Energy is the square of the magnitude; a rate that is not positive uses 21.5 Hz bins.
    float two[1024] = {};
    two[1] = 1.0f;      // 21.5 Hz: Sub (bins 0->1 .. 3)
    two[100] = 2.0f;    // 2150 Hz: Presence (bins 93 .. 232)
    // The energies are 1 squared = 1 and 2 squared = 4, for a total of 5. Sub gets 1/5 = 0.2 and
    // Presence 4/5 = 0.8.
    referenceBandShares(two, 0.0, shares);
    EXPECT_NEAR(shares[0], 0.2f, 1e-6f);
    EXPECT_NEAR(shares[4], 0.8f, 1e-6f);

    // With zero total energy every share comes out exactly 0 rather than NaN.
    float silent[1024] = {};
    referenceBandShares(silent, 44100.0, shares);
    for (const float share : shares)
        EXPECT_EQ(share, 0.0f);
}
} // namespace

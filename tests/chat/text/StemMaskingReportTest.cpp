// The cross-stem masking and buildup report: participation threshold, gap
// classes, power sums, buildup, matrix order and the per-pair summary.

#include "chat/text/StemMaskingReport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using nemro::prompt::buildStemMaskingReport;
using nemro::prompt::StemBands;

// A stem with every band far below any threshold except the ones given.
StemBands stem(const std::string& name, std::initializer_list<std::pair<int, float>> bands)
{
    StemBands s;
    s.name = name;
    for (auto& level : s.bandDb)
        level = -200.0f;
    for (const auto& [band, level] : bands)
        s.bandDb[band] = level;
    return s;
}

const std::string kRule = "=======================================\n";

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(StemMaskingReport, TooFewStemsOrNothingCompetingIsEmpty)
{
    EXPECT_EQ(buildStemMaskingReport({}), "");
    EXPECT_EQ(buildStemMaskingReport({ stem("Kick", { { 0, -10.0f } }) }), "");
    // Two stems in different bands never compete.
    EXPECT_EQ(buildStemMaskingReport({ stem("Kick", { { 0, -10.0f } }), stem("Hat", { { 6, -12.0f } }) }), "");
}

TEST(StemMaskingReport, OnePairInOneBand)
{
    EXPECT_EQ(buildStemMaskingReport({ stem("Kick", { { 0, -12.0f } }), stem("Bass", { { 0, -14.0f } }) }),
              "\n" + kRule + "CROSS-STEM MASKING & BUILDUP REPORT\n" + kRule
                  + "\nFrequency Masking  (stems competing in the same band):\n"
                    "  [SEVERE] Sub (20-80 Hz):  Kick (-12.0 dBFS)  vs  Bass (-14.0 dBFS)   -  2.0 dB apart   combined "
                    "-9.9 dBFS\n"
                    "    -> Side-chain kick to bass (or vice versa), or high-pass the lighter stem above its "
                    "fundamental. Multiband compression on a sub bus also works.\n"
                    "\nMASKING MATRIX  (asymmetric: louder stem dominates quieter, severity-sorted):\n"
                    "  [SEVERE  ] Sub       (20-80 Hz)  Kick (-12.0 dBFS)  >  Bass (-14.0 dBFS)   gap 2.0 dB\n"
                    "\nPER-PAIR SUMMARY  (most-pressing pairs first):\n"
                    "  1. Bass <-> Kick:  1 band competing [Sub]  -- 1 severe\n"
                  + kRule);
}

TEST(StemMaskingReport, GapClassesAndPowerSum)
{
    const std::pair<float, const char*> gaps[] = {
        { 3.0f, "[SEVERE]" }, { 6.0f, "[moderate]" }, { 9.0f, "[mild]" }, { 9.1f, nullptr } };
    for (const auto& [gap, word] : gaps)
    {
        const auto r = buildStemMaskingReport({ stem("A", { { 3, -12.0f } }), stem("B", { { 3, -12.0f - gap } }) });
        if (word == nullptr)
            EXPECT_EQ(r, "") << gap;
        else
            EXPECT_NE(r.find(std::string("  ") + word + " Mid (600 Hz-2 kHz):  A"), std::string::npos) << gap;
    }
    const auto equal = buildStemMaskingReport({ stem("A", { { 2, -12.0f } }), stem("B", { { 2, -12.0f } }) });
    EXPECT_NE(equal.find("   -  0.0 dB apart   combined -9.0 dBFS\n"), std::string::npos);
    EXPECT_NE(equal.find("  1. A <-> B:  1 band competing [Body]  -- 1 severe\n"), std::string::npos);
}

TEST(StemMaskingReport, ParticipationThresholdIsStrict)
{
    // The total mix energy as the report computes it: a power sum over every band of every stem.
    const auto totalOf = [](const std::vector<StemBands>& stems) {
        double sum = 0.0;
        for (const auto& s : stems)
            for (const float level : s.bandDb)
                sum += std::pow(10.0, static_cast<double>(level) / 10.0);
        return static_cast<float>(10.0 * std::log10(sum + 1e-12));
    };
    std::vector<StemBands> stems = { stem("A", { { 0, -10.0f } }), stem("B", { { 0, -10.0f } }),
                                     stem("C", { { 5, -50.0f } }), stem("D", { { 5, -50.0f } }) };
    const auto place = [&stems](float level) { stems[2].bandDb[5] = stems[3].bandDb[5] = level; };

    // C and D exactly at the total minus 40 dB (their own share of the total included).
    float level = -50.0f;
    for (int i = 0; i < 50 && level != totalOf(stems) - 40.0f; ++i)
    {
        level = totalOf(stems) - 40.0f;
        place(level);
    }
    ASSERT_EQ(level, totalOf(stems) - 40.0f);
    EXPECT_EQ(buildStemMaskingReport(stems).find("Harsh"), std::string::npos);

    place(std::nextafter(level, 0.0f));
    ASSERT_GT(stems[2].bandDb[5], totalOf(stems) - 40.0f);
    EXPECT_NE(buildStemMaskingReport(stems).find("[SEVERE] Harsh (5-8 kHz):  C"), std::string::npos);
}

TEST(StemMaskingReport, BuildupNeedsThreeStemsWithinSixDecibelsOfTheMix)
{
    // Three stems 10 dB apart: no pair competes, their sum is the whole mix.
    const auto only = buildStemMaskingReport(
        { stem("Kick", { { 1, -10.0f } }), stem("Bass", { { 1, -20.0f } }), stem("Pad", { { 1, -30.0f } }) });
    EXPECT_EQ(only, "\n" + kRule + "CROSS-STEM MASKING & BUILDUP REPORT\n" + kRule
                        + "\nFrequency Buildup  (3+ stems stacking in the same band):\n"
                          "  Mud (80-300 Hz):  3 stems combine to -9.5 dBFS (0.0 dB rel. total mix energy)\n"
                          "    -> Group these stems on a Mud bus and process the buildup there.\n"
                        + kRule);

    // Exactly two stems never build up, however loud.
    EXPECT_EQ(buildStemMaskingReport({ stem("Kick", { { 1, -3.0f } }), stem("Bass", { { 1, -20.0f } }) }), "");

    // Three stems in one band far below the rest of the mix (R under -6): no buildup line.
    const auto quiet = buildStemMaskingReport({ stem("A", { { 0, -3.0f }, { 6, -30.0f } }),
                                                stem("B", { { 0, -4.0f }, { 6, -31.0f } }),
                                                stem("C", { { 6, -32.0f } }) });
    EXPECT_EQ(quiet.find("Frequency Buildup"), std::string::npos);
    EXPECT_NE(quiet.find("[SEVERE] Sub"), std::string::npos);
}

TEST(StemMaskingReport, SummaryCountsOrdersAndKeepsEightRows)
{
    // One pair competing in three bands: plural, bands in band order, both counts.
    const auto r = buildStemMaskingReport({ stem("Vox", { { 3, -12.0f }, { 4, -12.0f }, { 5, -20.0f } }),
                                            stem("Gtr", { { 3, -13.0f }, { 4, -17.0f }, { 5, -21.0f } }) });
    EXPECT_NE(r.find("  1. Gtr <-> Vox:  3 bands competing [Mid, Presence, Harsh]  -- 2 severe  -- 1 moderate\n"),
              std::string::npos);
    // Matrix: severe first, then by gap, smallest first.
    const auto matrix = r.substr(r.find("MASKING MATRIX"));
    EXPECT_LT(matrix.find("] Mid "), matrix.find("] Harsh "));
    EXPECT_LT(matrix.find("] Harsh "), matrix.find("] Presence "));

    // Five stems at one level in one band: ten pairs, eight summary rows.
    std::vector<StemBands> five;
    for (const char* name : { "A", "B", "C", "D", "E" })
        five.push_back(stem(name, { { 2, -15.0f } }));
    const auto many = buildStemMaskingReport(five);
    EXPECT_EQ(count(many, "[SEVERE] Body"), 10u);
    EXPECT_NE(many.find("  8. "), std::string::npos);
    EXPECT_EQ(many.find("  9. "), std::string::npos);

    // Two stems of the same name are one pair under that name twice.
    EXPECT_NE(buildStemMaskingReport({ stem("Perc", { { 6, -20.0f } }), stem("Perc", { { 6, -21.0f } }) })
                  .find("  1. Perc <-> Perc:  1 band competing [Air]  -- 1 severe\n"),
              std::string::npos);
}
} // namespace

// The live masking and buildup report: not assessed versus none detected, record
// limits, the record layout, confidence words and source names.

#include "chat/text/LiveMaskingReport.h"

#include <gtest/gtest.h>

namespace
{
using nemro::buildup::BuildupEvent;
using nemro::masking::MaskingEvent;
using nemro::prompt::buildMaskingReport;

// Slot 2 reads "Bass" and every other slot reads "Ch" plus its number from one, so slot 0 is "Ch
// 1".
std::string nameOf(int slot)
{
    return slot == 2 ? "Bass" : "Ch " + std::to_string(slot + 1);
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // The search resumes one byte after each hit, so overlapping occurrences are counted too.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Target slot 2 prints as Bass and masker slot 0 as Ch 1. Fractions print as percentages: 0.8 is
// 80% and 0.375 is 37.5%.
MaskingEvent masking(int state, bool valid = true)
{
    MaskingEvent e;
    e.target_slot = 2;
    e.masker_slot = 0;
    e.band_start_hz = 1000.0f;
    e.band_end_hz = 1250.0f;
    e.target_excitation_db = 42.25f;
    e.masking_threshold_db = 45.0f;
    e.audibility_margin_db = -2.75f;
    e.target_active_fraction = 0.8f;
    e.masked_fraction = 0.375f;
    e.confidence = 0.7f;
    e.state = state;
    e.valid = valid;
    return e;
}

BuildupEvent buildup(int state, int contributors = 2, bool valid = true)
{
    BuildupEvent e;
    e.start_hz = 150.0f;
    e.end_hz = 300.0f;
    e.measured_level_db = -8.5f;
    e.genre_upper_db = -11.0f;
    e.excess_db = 2.5f;
    e.active_fraction = 0.9f;
    e.excess_fraction = 0.45f;
    e.broad_band = true;
    e.confidence = 0.5f;
    e.state = state;
    e.valid = valid;
    for (int i = 0; i < contributors; ++i)
        e.contributors.push_back({ i == 0 ? 2 : 40 + i, 0.6f, -10.0f, 0.75f });
    return e;
}

const std::string kHeading = "CROSS-CHANNEL MASKING & BUILDUP REPORT\n";
const std::string kNotAssessed =
    "CROSS-CHANNEL MASKING: NOT ASSESSED IN THIS CAPTURE. This is NOT a clean result and must not be reported as one. "
    "No source pair was ever compared: either only one source sounded, or no two sources were active together long "
    "enough to measure, or no spectral data reached the masking engine. There is no evidence for OR against masking "
    "here. A capture that WAS assessed and found nothing actionable does not come back empty -- it carries "
    "spectral-overlap entries. Say masking could not be assessed in this capture and say nothing further about it. Do "
    "NOT infer masking, or the absence of masking, from band levels or per-stem percentages.\n";
const std::string kNoBuildup = "FREQUENCY BUILDUP: none detected. The summed master stays inside the genre envelope. "
                               "Do NOT infer buildup from how much energy a band holds -- low frequencies dominate "
                               "total energy in most music and that is not a fault.\n";

TEST(LiveMaskingReport, NotAssessedWhenNoPairWasCompared)
{
    // Empty inputs give the heading, the not-assessed paragraph and the no-buildup paragraph.
    EXPECT_EQ(buildMaskingReport({}, {}, nameOf), kHeading + kNotAssessed + kNoBuildup);
    // Events whose valid flag is clear count as nothing assessed; so do invalid build-up events.
    EXPECT_EQ(buildMaskingReport({ masking(3, false), masking(1, false) }, { buildup(4, 2, false), buildup(0) }, nameOf),
              kHeading + kNotAssessed + kNoBuildup);
}

TEST(LiveMaskingReport, NoneDetectedCountsTheAssessedCells)
{
    // Forty valid state-1 events count as 40 assessed cells; the invalid state-4 event adds
    // nothing and prints no record.
    std::vector<MaskingEvent> overlap(40, masking(1));
    overlap.push_back(masking(4, false));
    EXPECT_EQ(buildMaskingReport(overlap, {}, nameOf),
              kHeading + "CROSS-CHANNEL MASKING: none detected. 40 source-pair/band cells WERE assessed in this "
                         "capture and none rose above spectral overlap: no source is persistently losing audibility in "
                         "frequencies that matter to it. This is a measured negative result, not an absence of data. "
                         "Do NOT infer masking from band levels -- two channels with similar energy in a band proves "
                         "spectral overlap, not that either obscures the other.\n"
                  + kNoBuildup);
}

TEST(LiveMaskingReport, RecordsAndTheirLimits)
{
    auto event = masking(3);
    event.confidence = 0.66f;
    // The state-1 event prints no record; only the state-3 event with confidence 0.66 appears,
    // labelled MEDIUM and ACTIONABLE_MASKING.
    const auto r = buildMaskingReport({ masking(1), event }, { buildup(4) }, nameOf);
    EXPECT_EQ(r, kHeading
                     + "CROSS-CHANNEL MASKING (measured; negative margin = target predicted inaudible there):\n"
                       "  MASKING EVENT\n"
                       "    Target:                    Bass\n"
                       "    Masker:                    Ch 1\n"
                       "    Region:                    1000-1250 Hz\n"
                       "    Target active:             80%\n"
                       "    Masked while target active:37.5%\n"
                       "    Target excitation:         42.2 dB\n"
                       "    Masking threshold:         45.0 dB\n"
                       "    Median audibility margin:  -2.8 dB\n"
                       "    Confidence:                MEDIUM\n"
                       "    State:                     ACTIONABLE_MASKING\n"
                       "  Masking is DIRECTIONAL: the target is the source losing audibility. Cite the region, the "
                       "masked percentage and the margin. Do not describe spectral overlap as masking.\n"
                       "FREQUENCY BUILDUP (measured on the MASTER, contributors attributed from the stems):\n"
                       "  BUILDUP EVENT\n"
                       "    Region:                    150-300 Hz\n"
                       "    Master normalised level:   -8.5 dB\n"
                       "    Genre healthy upper:       -11.0 dB\n"
                       "    Excess:                    2.5 dB\n"
                       "    Capture occupancy:         90%\n"
                       "    Over envelope while active:45%\n"
                       "    Character:                 sustained / broad\n"
                       "    Contributor:               Bass  60% of region, -10.0 dB, present 75% of over frames\n"
                       "    Contributor:               Ch 42  60% of region, -10.0 dB, present 75% of over frames\n"
                       "    Confidence:                MEDIUM\n"
                       "    State:                     ACTIONABLE_BUILDUP\n"
                       "  DENSE_IN_SPEC means several sources share the region and the master is still healthy: SAY "
                       "SO, recommend nothing. HOT_SINGLE_SOURCE means one source is responsible -- that is a "
                       "level/EQ decision about that source, not cross-channel buildup. Only BUILDUP states warrant "
                       "corrective advice, and it should preferentially remove energy from sources that do NOT own "
                       "the region.\n");

    std::vector<MaskingEvent> ten(10, masking(2));
    // Ten printable masking events give only six records.
    EXPECT_EQ(count(buildMaskingReport(ten, {}, nameOf), "  MASKING EVENT\n"), 6u);

    // Build-up: state 0 and invalid events neither print nor count towards the four.
    std::vector<BuildupEvent> events = { buildup(0), buildup(5, 2, false) };
    for (int i = 0; i < 5; ++i)
        events.push_back(buildup(1 + i % 5, 6));
    const auto b = buildMaskingReport({}, events, nameOf);
    // Four build-up records at four contributors each make 16 contributor lines, although every
    // event has six contributors.
    EXPECT_EQ(count(b, "  BUILDUP EVENT\n"), 4u);
    EXPECT_EQ(count(b, "    Contributor:"), 16u);
    // The state-1 event prints as DENSE_IN_SPEC.
    EXPECT_NE(b.find("State:                     DENSE_IN_SPEC\n"), std::string::npos);
    EXPECT_EQ(b.find("CRITICAL_BUILDUP"), std::string::npos);   // the fifth qualifying event
}

TEST(LiveMaskingReport, ConfidenceWords)
{
    using namespace nemro::prompt;
    // 0.67 is HIGH, 0.66 and 0.34 are MEDIUM, and 0.33 and 0 are LOW.
    const std::pair<float, const char*> confidence[] = {
        { 0.67f, "HIGH" }, { 0.66f, "MEDIUM" }, { 0.34f, "MEDIUM" }, { 0.33f, "LOW" }, { 0.0f, "LOW" } };
    for (const auto& [c, word] : confidence)
        EXPECT_STREQ(confidenceWord(c), word) << c;
}
} // namespace

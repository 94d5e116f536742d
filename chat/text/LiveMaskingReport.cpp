/*
 * Turns masking and buildup events into one report of plain text. Two loops build the record
 * blocks: one for masking events and one for buildup events, each with its own cap. Every record
 * line comes from `field`, and the caller's `sourceName` turns slots into names. The report then
 * puts a fixed header above one of three masking paragraphs and one of two buildup paragraphs. The
 * masking paragraph depends on how many valid events were assessed and how many were printed.
 */
#include "chat/text/LiveMaskingReport.h"

#include "chat/text/PromptFormat.h"

namespace nemro::prompt
{
namespace
{
// Record caps. Masking events past the cap are still counted as assessed, while the buildup loop
// stops at its cap.
constexpr std::size_t kMaxMaskingRecords = 6;
constexpr std::size_t kMaxBuildupRecords = 4;
constexpr std::size_t kMaxContributors = 4;

// A record line: four spaces and the label padded to 31 characters, then the value.
std::string field(const char* label, const std::string& value)
{
    // The longest labels used here ("Masked while target active:", "Over envelope while active:")
    // plus the four-space indent come to exactly 31 characters.
    return paddedRight(std::string("    ") + label, 31) + value + "\n";
}

std::string percent(float fraction)
{
    // Fraction to percent through `general`, so 0.25 gives 25 and the caller appends "%".
    return general(fraction * 100.0f);
}
} // namespace

const char* confidenceWord(float confidence)
{
    // Strict bounds: exactly 0.66 is MEDIUM and exactly 0.33 is LOW.
    if (confidence > 0.66f)
        return "HIGH";
    if (confidence > 0.33f)
        return "MEDIUM";
    return "LOW";
}

std::string buildMaskingReport(const std::vector<nemro::masking::MaskingEvent>& wholeCaptureMasking,
                               const std::vector<nemro::buildup::BuildupEvent>& buildup,
                               const std::function<std::string(int)>& sourceName)
{
    std::string maskingRecords;
    std::size_t printed = 0;
    // `assessed` counts every valid event whatever its state, so it can exceed the printed
    // records. It is `long long` because it goes to `integer` for the none-detected sentence.
    long long assessed = 0;
    for (const auto& e : wholeCaptureMasking)
    {
        if (! e.valid)
            continue;
        ++assessed;
        // States below 2 and events past the sixth printed one are still counted in `assessed`.
        // For example, 10 valid events of which 8 have state 2 or more print 6 records and report
        // 10 assessed.
        if (e.state < 2 || printed == kMaxMaskingRecords)
            continue;
        ++printed;
        maskingRecords += "  MASKING EVENT\n";
        maskingRecords += field("Target:", sourceName(e.target_slot));
        maskingRecords += field("Masker:", sourceName(e.masker_slot));
        maskingRecords += field("Region:", general(e.band_start_hz) + "-" + general(e.band_end_hz) + " Hz");
        maskingRecords += field("Target active:", percent(e.target_active_fraction) + "%");
        maskingRecords += field("Masked while target active:", percent(e.masked_fraction) + "%");
        maskingRecords += field("Target excitation:", fixed(e.target_excitation_db, 1) + " dB");
        maskingRecords += field("Masking threshold:", fixed(e.masking_threshold_db, 1) + " dB");
        maskingRecords += field("Median audibility margin:", fixed(e.audibility_margin_db, 1) + " dB");
        maskingRecords += field("Confidence:", confidenceWord(e.confidence));
        maskingRecords += field("State:", nemro::masking::maskingStateName(e.state));
    }

    std::string buildupRecords;
    // The counter is reused for buildup records.
    printed = 0;
    for (const auto& e : buildup)
    {
        if (! e.valid || e.state == 0)
            continue;
        // The post-increment lets the first four qualifying events through and breaks on the
        // fifth. Invalid events and state 0 are skipped before the count, so they never use up the
        // cap.
        if (printed++ == kMaxBuildupRecords)
            break;
        buildupRecords += "  BUILDUP EVENT\n";
        buildupRecords += field("Region:", general(e.start_hz) + "-" + general(e.end_hz) + " Hz");
        buildupRecords += field("Master normalised level:", fixed(e.measured_level_db, 1) + " dB");
        buildupRecords += field("Genre healthy upper:", fixed(e.genre_upper_db, 1) + " dB");
        buildupRecords += field("Excess:", fixed(e.excess_db, 1) + " dB");
        buildupRecords += field("Capture occupancy:", percent(e.active_fraction) + "%");
        buildupRecords += field("Over envelope while active:", percent(e.excess_fraction) + "%");
        buildupRecords += field("Character:", std::string(e.transient_dominated ? "transient" : "sustained")
                                                  + (e.broad_band ? " / broad" : " / narrow"));
        // At most four contributors per event, in the order the event stores them.
        for (std::size_t c = 0; c < e.contributors.size() && c < kMaxContributors; ++c)
        {
            const auto& who = e.contributors[c];
            buildupRecords += field("Contributor:", sourceName(who.slot) + "  " + percent(who.contribution_fraction)
                                                        + "% of region" + ", " + fixed(who.contribution_db, 1) + " dB"
                                                        + ", present " + percent(who.active_overlap)
                                                        + "% of over frames");
        }
        buildupRecords += field("Confidence:", confidenceWord(e.confidence));
        buildupRecords += field("State:", nemro::buildup::buildupStateName(e.state));
    }

    std::string report = "CROSS-CHANNEL MASKING & BUILDUP REPORT\n";
    // An empty event list and a list with no valid event both count as not assessed.
    // `maskingRecords` can only be empty with `assessed` above 0 when every valid event had a
    // state below 2.
    if (wholeCaptureMasking.empty() || assessed == 0)
        report += "CROSS-CHANNEL MASKING: NOT ASSESSED IN THIS CAPTURE. This is NOT a clean result and must not be "
                  "reported as one. No source pair was ever compared: either only one source sounded, or no two "
                  "sources were active together long enough to measure, or no spectral data reached the masking "
                  "engine. There is no evidence for OR against masking here. A capture that WAS assessed and found "
                  "nothing actionable does not come back empty -- it carries spectral-overlap entries. Say masking "
                  "could not be assessed in this capture and say nothing further about it. Do NOT infer masking, or "
                  "the absence of masking, from band levels or per-stem percentages.\n";
    else if (maskingRecords.empty())
        report += "CROSS-CHANNEL MASKING: none detected. " + integer(assessed)
                  + " source-pair/band cells WERE assessed in this capture and none rose above spectral overlap: no "
                    "source is persistently losing audibility in frequencies that matter to it. This is a measured "
                    "negative result, not an absence of data. Do NOT infer masking from band levels -- two channels "
                    "with similar energy in a band proves spectral overlap, not that either obscures the other.\n";
    else
        report += "CROSS-CHANNEL MASKING (measured; negative margin = target predicted inaudible there):\n"
                  + maskingRecords
                  + "  Masking is DIRECTIONAL: the target is the source losing audibility. Cite the region, the masked "
                    "percentage and the margin. Do not describe spectral overlap as masking.\n";

    // The buildup paragraph depends only on whether any record was printed, since buildup has no
    // assessed count.
    if (buildupRecords.empty())
        report += "FREQUENCY BUILDUP: none detected. The summed master stays inside the genre envelope. Do NOT infer "
                  "buildup from how much energy a band holds -- low frequencies dominate total energy in most music "
                  "and that is not a fault.\n";
    else
        report += "FREQUENCY BUILDUP (measured on the MASTER, contributors attributed from the stems):\n"
                  + buildupRecords
                  + "  DENSE_IN_SPEC means several sources share the region and the master is still healthy: SAY SO, "
                    "recommend nothing. HOT_SINGLE_SOURCE means one source is responsible -- that is a level/EQ "
                    "decision about that source, not cross-channel buildup. Only BUILDUP states warrant corrective "
                    "advice, and it should preferentially remove energy from sources that do NOT own the region.\n";
    return report;
}
} // namespace nemro::prompt

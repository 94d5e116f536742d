/*
 * Renders the genre and stereo sections of a prompt as plain text. The functions ask ITolerances
 * for the genre data: display name, profile lines, band verdicts and verdict suffixes. The block
 * builders gate their output on measured() bits of the validity mask, so unvalidated figures
 * appear as NOT_MEASURED or leave a block empty. stereoPhaseBlock calls monoFoldWarning for its
 * mono-fold line, and the width label and mono warning rely only on their own thresholds.
 */
#include "chat/text/GenreBlocks.h"

#include "chat/text/PromptFormat.h"

#include <cmath>

namespace nemro::prompt
{
namespace
{
using namespace nemro::measurement_v2;
}

// Adds the master-bus section when profileBlockLines reports data for "master". The mixing-rules
// section is added only when `includeMixingRules` is set and data exists for "mixing_rules".
std::string followupGenreToleranceBlock(const std::string& genre, bool includeMixingRules,
                                        const ITolerances& tolerances)
{
    const auto shown = tolerances.shownGenre(genre);
    std::string out;
    std::string lines;
    if (tolerances.profileBlockLines(genre, "master", lines))
        out += "GENRE TOLERANCES (" + shown + " / master bus) -- AUTHORITATIVE for this Mastering Analyze:\n"
               + "Each field is [min, max] plus a reference-center/ideal value. The closed [min, max] interval is the "
                 "technical healthy envelope. The ideal is NOT an optimization target. An in-range result may still "
                 "have creative potential toward a stronger genre-appropriate character zone, but that is an "
                 "opportunity rather than a defect and must never be inferred as 'more is always better'. Compare "
                 "only validated measurements against these ranges.\n"
               + lines + "\n";

    // Cleared so the mixing-rules lookup starts from an empty buffer.
    lines.clear();
    if (includeMixingRules && tolerances.profileBlockLines(genre, "mixing_rules", lines))
        out += "GENRE MIXING RULES (" + shown + " cross-stem relationships) -- AUTHORITATIVE for this Full Mix Analyze:\n"
               + "Each field is [min, max] with ideal value.  These describe how stems should relate to each other "
                 "(sidechain depth, vocal forwardness, effect send levels, drum bus glue) for a typical "
               + shown
               + " mix.  When the engineer's mix violates these relationships -- e.g. the kick is too quiet relative "
                 "to the rest of the mix, or the vocal reverb is too wet, or there's no sidechain pump in an EDM mix "
                 "-- cite the specific rule and recommend a move toward the nearest edge of the range, never the "
                 "ideal.\n"
               + lines + "\n";

    // The NOT_AVAILABLE notice is returned only when neither section was produced. A genre with
    // master data but no mixing rules returns just the master section.
    if (out.empty())
        return "GENRE TOLERANCES: NOT_AVAILABLE for the selected genre. Do not invent genre-specific numeric targets; "
               "disclose that calibrated data is unavailable.\n";
    return out;
}

std::string buildMasterVerdictBlock(const AudioFigures& liveMaster, const std::string& genre,
                                    const ITolerances& tolerances)
{
    // Without the validated-bands bit the whole verdict block is left out, so no verdicts are
    // built from unvalidated levels.
    if (! measured(liveMaster.validityMask, ValidBands))
        return {};
    // Band levels go in with the overall RMS and the "master" stem type. An empty result also
    // drops the wrapper text.
    const auto block = tolerances.bandVerdictBlock(genre, liveMaster.bandDb, liveMaster.rmsDb, "master");
    if (block.empty())
        return {};
    return "=== MASTER-BUS BAND BALANCE VERDICTS (F84, AUTHORITATIVE) ===\n" + block
           + "These verdicts are the AUTHORITATIVE source for master-bus tonal balance: base every balance call on "
             "them, never contradict them. When a verdict is not Healthy, also state the NEAREST EDGE of the genre "
             "range (the min or max the band is outside) per F82 -- never the ideal. Do NOT invent balance verdicts "
             "from per-band percentages.\nThe labels (Healthy / Watch / Problem) and this block are INTERNAL: never "
             "quote a label, never write 'flagged as', never explain the labeling system or its dB thresholds. "
             "Translate each non-Healthy verdict into natural engineer language: the band, the direction (too much / "
             "too little), roughly how far off, what it does to the sound, and what to do about it.\n\n";
}

std::string stereoPhaseBlock(const SourceRecord& master, const ITolerances& tolerances)
{
    const AudioFigures& a = master.figures;
    const bool stereo = measured(a.validityMask, ValidStereo);
    const bool perBand = measured(a.validityMask, ValidPerBandCorrelation);
    // Every suffix in this block uses the record's genre and the "master" profile, formatted at
    // two decimals.
    const auto suffix = [&](const char* key, double value) {
        return tolerances.verdictSuffix(master.genre, "master", key, value, 2);
    };

    std::string s = "STEREO & PHASE (master bus):\n";
    // When both stereo bits are false, the function returns a block that forbids any stereo
    // statement, instead of a table of NOT_MEASURED rows.
    if (! stereo && ! perBand)
        return s + "  NOT_MEASURED -- no validated stereo evidence in this capture.\n"
               + "  Do not describe width, correlation, mono compatibility or phase.\n\n";

    if (stereo)
    {
        s += "  Stereo corr:      " + fixed(a.stereoCorrelation, 2) + suffix("stereo_correlation", a.stereoCorrelation)
             + "\n";
        s += "  Stereo width:     " + fixed(a.stereoWidth, 2) + suffix("stereo_width", a.stereoWidth) + "\n";
        s += "  L/R imbalance:    " + fixed(a.lrImbalanceDb, 1) + " dB";
        // Under 0.5 dB either way reads as balanced, above +1.5 as left louder and below -1.5 as
        // right louder. Values in between, such as 1.0 or -1.0, get no label.
        if (std::fabs(a.lrImbalanceDb) < 0.5f)
            s += "  (balanced)";
        else if (a.lrImbalanceDb > 1.5f)
            s += "  (left louder)";
        else if (a.lrImbalanceDb < -1.5f)
            s += "  (right louder)";
        s += "\n";
    }
    else
    {
        s += "  Stereo corr:      NOT_MEASURED\n"
             "  Stereo width:     NOT_MEASURED\n"
             "  L/R imbalance:    NOT_MEASURED\n";
    }

    if (perBand)
    {
        // The four rows are in sub, bass, mid, high order, matching indices 0 to 3 of
        // bandCorrelation and kCorrelationRanges. Each range's name serves as the verdict key.
        static const char* const prefixes[4] = { "    Sub  ", "    Bass ", "    Mid  ", "    High " };
        s += "  Per-band corr:\n";
        for (int b = 0; b < 4; ++b)
            s += prefixes[b] + fixed(a.bandCorrelation[b], 2) + suffix(kCorrelationRanges[b].name, a.bandCorrelation[b])
                 + "\n";
    }
    else
    {
        s += "  Per-band corr:    NOT_MEASURED\n";
    }

    // Mono fold loss is gated on the plain stereo bit, not the per-band bit.
    if (stereo)
    {
        s += "  Mono fold loss:   " + fixed(a.monoFoldLossDb, 1) + " dB" + monoFoldWarning(a.monoFoldLossDb) + "\n";
    }
    else
    {
        s += "  Mono fold loss:   NOT_MEASURED\n";
    }
    return s + "\n";
}

std::string monoFoldWarning(float lossDb)
{
    // Checked from the larger threshold down, so a 7 dB loss gets only the heavy warning. Exactly
    // 3 dB gets no warning.
    if (lossDb > 6.0f)
        return "  [!] heavy phase-based widening -- may collapse badly on mono";
    if (lossDb > 3.0f)
        return "  [!] significant side content";
    return {};
}

// The bounds are strict, so 1.5 reads as "wide" and 0.8 as "moderate". Anything at or below 0.1,
// negatives included, reads as "mono".
std::string nemroWidthLabel(float width)
{
    const char* word = width > 1.5f   ? "very wide"
                       : width > 0.8f ? "wide"
                       : width > 0.4f ? "moderate"
                       : width > 0.1f ? "narrow"
                                      : "mono";
    return fixed(width, 2) + "  (" + word + ")";
}
} // namespace nemro::prompt

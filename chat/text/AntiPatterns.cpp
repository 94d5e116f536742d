/*
 * Turns measured figures into tagged warning lines for the model's prompt.
 * detectAntiPatternsMaster checks the master bus, and detectAntiPatterns checks one channel whose
 * kind comes from stemKindsOf on its name. Each rule first requires the validity bits of the
 * figures it reads, then compares those figures against thresholds looked up by key with a
 * built-in default. Matching rules append a line in a fixed order, and only a non-empty result
 * gets the explanatory header carrying the genre.
 */
#include "chat/text/AntiPatterns.h"

#include "chat/text/PromptFormat.h"
#include "chat/text/PromptRecords.h"

#include <algorithm>

namespace nemro::prompt
{
namespace
{
using namespace nemro::measurement_v2;

// All of the given bits set.
bool allOf(std::uint64_t mask, std::initializer_list<MetricValidityBit> bits)
{
    // An empty list counts as all set, because std::all_of returns true on an empty range.
    return std::all_of(bits.begin(), bits.end(), [mask](MetricValidityBit b) { return measured(mask, b); });
}

std::string dcSeverity(float percent)
{
    // Takes a percentage: an offset of 0.015 is 1.5 % and reads Noticeable, and 2 % or more reads
    // Excessive.
    if (percent < 1.0f)
        return "Slight";
    if (percent < 2.0f)
        return "Noticeable";
    return "Excessive";
}

bool isSamplePackGenre(const std::string& genre)
{
    // Substring match on the lower-cased genre, so "Trap Soul" and "LoFi House" both count; in
    // these genres the sample-pack rule is skipped.
    const auto g = asciiLower(genre);
    for (const char* word : { "trap", "hip-hop", "hip hop", "drill", "lo-fi", "lofi" })
        if (contains(g, word))
            return true;
    return false;
}
} // namespace

StemKinds stemKindsOf(const std::string& channelName)
{
    const auto n = asciiLower(channelName);
    StemKinds k;
    // Substring tests catch names like "Kick 2" or "Hi-Hat"; the short forms match only as the
    // whole name, so "sd" inside a longer name does not mark a snare.
    k.kick = contains(n, "kick") || n == "kik" || n == "bd";
    k.snare = contains(n, "snare") || n == "snr" || n == "sd";
    k.hat = contains(n, "hat") || n == "hh";
    k.vocal = contains(n, "vocal") || contains(n, "voc") || n == "vox";
    // A name holding both words, such as "Kick Bass", is treated as a kick only.
    k.bass = (contains(n, "bass") || n == "808") && ! k.kick;
    k.percussion = contains(n, "perc") || contains(n, "clap");
    // Every vocal is also a lead, so a vocal channel can receive the lead rule as well as the
    // vocal rule.
    k.lead = contains(n, "lead") || contains(n, "synth") || k.vocal;
    return k;
}

std::string detectAntiPatternsMaster(const AudioFigures& a, const std::string& genre, const ITolerances& tolerances)
{
    // Passes each key, with the built-in default that follows it, to the tolerance lookup.
    const auto threshold = [&tolerances](const char* key, float fallback) {
        return tolerances.antiPatternThreshold(key, fallback);
    };
    const std::uint64_t mask = a.validityMask;
    std::string lines;

    // All three comparisons must hold: with the defaults, crest 4 dB at -7 LUFS-I trips the rule,
    // but crest 5.5 dB does not.
    if (allOf(mask, { ValidLevel, ValidLoudness, ValidDynamics })
        && a.dynamicRangeDb < threshold("master_overlimit_crest_max_db", 6.0f)
        && a.lufsIntegrated > threshold("master_overlimit_lufs_min", -9.0f)
        && a.dynamicRangeDb < threshold("master_overlimit_dr_max_db", 5.0f))
        lines += "  [ANTI-PATTERN] Over-limited master -- crest factor " + fixed(a.dynamicRangeDb, 1) + " dB, LUFS-I "
                 + fixed(a.lufsIntegrated, 1) + ", DR " + fixed(a.dynamicRangeDb, 1)
                 + " dB.  The limiter is doing the entire loudness job and crushing transients.  "
                   "Pull the limiter input down 1-2 dB, accept slightly lower LUFS, "
                   "and let the bus compressor / saturator do glue instead of brick-walling.\n";

    // The clip flag alone is enough; otherwise a true peak above -1 dBTP, such as -0.4, trips the
    // rule, while exactly -1.0 does not.
    if (measured(mask, ValidTruePeak)
        && (a.truePeakClip || a.truePeakDb > threshold("master_true_peak_max_dbtp", -1.0f)))
        lines += "  [ANTI-PATTERN] True peak above -1 dBTP -- measured " + fixed(a.truePeakDb, 1)
                 + " dBTP.  Inter-sample peaks will distort on streaming codecs (Spotify Vorbis, YouTube AAC).  "
                   "Drop the limiter ceiling to -1.0 dBTP or use a true-peak-aware "
                   "limiter with at least 2x oversampling.\n";

    // The -30 dB RMS floor keeps quiet captures from being flagged.
    if (allOf(mask, { ValidLevel, ValidStereo })
        && a.stereoCorrelation < threshold("master_phase_correlation_max", 0.5f)
        && a.rmsDb > threshold("master_phase_rms_min", -30.0f))
        lines += "  [ANTI-PATTERN] Low overall correlation on the master -- " + fixed(a.stereoCorrelation, 2)
                 + ".  Mono-compatibility risk: club / phone / earbud playback may "
                   "thin out or phase-cancel.  Apply M/S elliptical EQ to mono-lock "
                   "the bass below ~150 Hz, or check whether a stereo widener is "
                   "pushing the low end too far.\n";

    // Band indexes run Sub, Mud, Box, Mid, Presence, Harsh, Air, so 0 is sub, 1 mud, 4 presence
    // and 6 air.
    const float sub = a.bandDb[0];
    const float mud = a.bandDb[1];
    const float presence = a.bandDb[4];
    const float air = a.bandDb[6];
    // Example with the defaults: sub -20, mud -15 and RMS -18 dBFS. The mud sits 5 dB above sub
    // (more than 3) and above -16, so the line reports a 5 dB gap.
    if (allOf(mask, { ValidLevel, ValidBands }) && mud > sub + threshold("master_mud_buildup_gap_db", 3.0f)
        && mud > threshold("master_mud_buildup_mud_min", -16.0f)
        && a.rmsDb > threshold("master_mud_buildup_rms_min", -30.0f))
        lines += "  [ANTI-PATTERN] Low-mid buildup on the master -- mud band " + fixed(mud, 1) + " dBFS sits "
                 + fixed(mud - sub, 1)
                 + " dB above sub.  Multiple stems are stacking in 150-300 Hz.  Use a gentle dynamic EQ on "
                   "the master bus to tame mud only when it spikes, or fix at the "
                   "source by carving mud on the offending stems (Full Mix tab).\n";

    // Only the band bit is needed here, with no level floor: air at -18 over presence at -23 is a
    // 5 dB gap with air above -22, so it trips.
    if (measured(mask, ValidBands) && air > presence + threshold("master_top_skew_gap_db", 3.0f)
        && air > threshold("master_top_skew_air_min", -22.0f))
        lines += "  [ANTI-PATTERN] Top end skewed bright on the master -- air (" + fixed(air, 1) + " dBFS) sits "
                 + fixed(air - presence, 1)
                 + " dB above presence.  Reduce the master air-shelf, or check for runaway de-esser / "
                   "transient-shaper attack on individual high-frequency sources.\n";

    // Fires on an LRA below 2 LU on a capture louder than -30 dB RMS.
    if (allOf(mask, { ValidLevel, ValidLra }) && a.lra < threshold("master_lra_crushed_max", 2.0f)
        && a.rmsDb > threshold("master_lra_crushed_rms_min", -30.0f))
        lines += "  [ANTI-PATTERN] Macro dynamics are crushed -- LRA " + fixed(a.lra, 1)
                 + " LU.  Whole-song dynamic range is below the threshold where verse-vs-chorus contrast survives.  "
                   "If the genre tolerates this (festival club masters), fine.  "
                   "Otherwise pull back master limiting or bus compression.\n";

    // No validity bit is required here; the default 0.005 is a 0.5 % offset.
    if (a.dcOffset > threshold("master_dc_offset_min", 0.005f))
    {
        const float percent = a.dcOffset * 100.0f;
        lines += "  [ANTI-PATTERN] DC offset on the master -- " + fixed(percent, 2) + "% (" + dcSeverity(percent)
                 + ").  Run DC offset removal BEFORE the limiter, or insert a high-pass "
                   "below 20 Hz on the master bus.\n";
    }

    // No finding gives an empty text, not a header without lines.
    if (lines.empty())
        return {};
    return "\nANTI-PATTERN FLAGS (F153 master-bus -- address these BEFORE any tonal / loudness verdict; they "
           "typically explain why the metrics are out of envelope. Cite the [ANTI-PATTERN] tag in your response. "
           "Genre context: "
           + genre + "):\n" + lines;
}

std::string detectAntiPatterns(const ReaderFigures& c, const std::string& name, const std::string& genre,
                               const ITolerances& tolerances)
{
    const auto threshold = [&tolerances](const char* key, float fallback) {
        return tolerances.antiPatternThreshold(key, fallback);
    };
    const StemKinds kind = stemKindsOf(name);
    const std::uint64_t mask = c.validityMask;
    const float dynamicRange = c.crestFactorDb;   // a channel's dynamic range is its crest, peak minus RMS
    std::string lines;

    // Skipped for sample-pack genres. It needs a hat or percussion name, an air fraction above its
    // threshold, a transient index above 12 dB and THD below 5 % by default; the line itself
    // reports the air band in dBFS.
    if (! isSamplePackGenre(genre) && allOf(mask, { ValidBands, ValidTransient, ValidThd })
        && c.bandFraction[6] > threshold("sample_pack_air_min_pct", 0.2f)
        && c.transientIndexDb > threshold("sample_pack_transient_min", 12.0f)
        && c.thdPercent < threshold("sample_pack_thd_max_pct", 5.0f) && (kind.hat || kind.percussion))
        lines += "  [ANTI-PATTERN] Sample-pack one-shot bright bias on " + name
                 + " -- raw/un-processed sample with hot air band (" + fixed(c.bandDb[6], 1)
                 + " dBFS) and very low harmonic content "
                   "(QUALITATIVE ONLY: never cite a THD percentage or call this distortion). "
                   "Consider gentle saturation to glue it into the genre's tonal world, "
                   "or a high-shelf cut at 12 kHz Q 0.7 to tame the sample-pack sheen.\n";

    if (kind.kick && measured(mask, ValidBands))
    {
        // Takes the loudest of all bands. For example, mid at -12 with sub at -20 gives an 8 dB
        // gap above 6 with the loudest band above the -50 floor, so the rule trips; near-silent
        // kicks stay below the floor.
        const float loudest = *std::max_element(std::begin(c.bandDb), std::end(c.bandDb));
        const float sub = c.bandDb[0];
        if (loudest > threshold("kick_hpf_too_aggressive_floor_db", -50.0f)
            && sub < loudest - threshold("kick_hpf_too_aggressive_sub_below_loudest_db", 6.0f))
            lines += "  [ANTI-PATTERN] Kick HPF too aggressive -- the kick's sub band reads " + fixed(sub, 1)
                     + " dBFS, " + fixed(loudest - sub, 1) + " dB below its own loudest band (" + fixed(loudest, 1)
                     + " dBFS). Check the channel HPF; it should not be filtering above ~30 Hz on a kick "
                       "of this style.\n";
    }

    // Fires when crest and transient index are both under 4 dB on a vocal peaking above -25 dBFS.
    if (kind.vocal && allOf(mask, { ValidLevel, ValidDynamics, ValidTransient })
        && dynamicRange < threshold("vocal_overcomp_dr_max_db", 4.0f)
        && c.transientIndexDb < threshold("vocal_overcomp_transient_max", 4.0f)
        && c.samplePeakDb > threshold("vocal_overcomp_peak_min", -25.0f))
        lines += "  [ANTI-PATTERN] Over-compressed vocal -- DR " + fixed(dynamicRange, 1) + " dB and transient_index "
                 + fixed(c.transientIndexDb, 1)
                 + ".  Vocal sounds squashed.  Roll back the compressor or use parallel comp "
                   "instead of serial smashing.  Some movement is essential for emotional vocal.\n";

    // The clipping flag trips the rule on its own, but only when level and dynamics are valid;
    // otherwise it needs a peak above -1 dBFS with crest under 6 dB.
    if (allOf(mask, { ValidLevel, ValidDynamics })
        && (c.clipping
            || (c.samplePeakDb > threshold("brickwall_peak_min", -1.0f)
                && dynamicRange < threshold("brickwall_dr_max_db", 6.0f))))
        lines += "  [ANTI-PATTERN] Brick-walled stem on " + name + " -- peak " + fixed(c.samplePeakDb, 1) + " dBFS"
                 + (c.clipping ? " (CLIPPING)" : "") + " with DR " + fixed(dynamicRange, 1)
                 + " dB.  Either the source is pre-limited (sample, bounced master) or the channel "
                   "has too much compression.  Render with a higher ceiling, or roll the limiter "
                   "off this stem (the master bus will handle final loudness).\n";

    // Fires on a width above 1 together with a correlation below 0.4 on a bass-named channel.
    if (kind.bass && measured(mask, ValidStereo) && c.stereoWidth > threshold("wide_bass_width_min", 1.0f)
        && c.stereoCorrelation < threshold("wide_bass_correlation_max", 0.4f))
        lines += "  [ANTI-PATTERN] Wide bass with phase risk on " + name + " -- width " + fixed(c.stereoWidth, 2)
                 + " and correlation " + fixed(c.stereoCorrelation, 2)
                 + ".  Bass below ~150 Hz must be mono-locked or the mix will collapse on club / phone playback.  "
                   "Apply M/S elliptical EQ or a mono-below filter at 120-180 Hz.\n";

    // Drum kinds only: fires on a transient index under 3 dB while the channel peaks above -10
    // dBFS.
    if ((kind.kick || kind.snare || kind.hat) && allOf(mask, { ValidLevel, ValidTransient })
        && c.transientIndexDb < threshold("drum_lost_transient_max", 3.0f)
        && c.samplePeakDb > threshold("drum_lost_transient_peak_min", -10.0f))
        lines += "  [ANTI-PATTERN] Drum lost its transient on " + name + " -- transient_index "
                 + fixed(c.transientIndexDb, 1) + " on a peak-" + fixed(c.samplePeakDb, 1)
                 + " dBFS stem.  Compression attack is too fast or limiter is hitting too hard.  "
                   "Slow the attack to 5-15 ms (or longer), or pull the limiter input down.\n";

    // The peak must lie strictly between -20 and -3 dBFS, so very quiet and very hot leads never
    // get this line.
    if (kind.lead && allOf(mask, { ValidLevel, ValidThd }) && c.thdPercent < threshold("lead_dull_thd_max_pct", 2.0f)
        && c.samplePeakDb > threshold("lead_dull_peak_min", -20.0f)
        && c.samplePeakDb < threshold("lead_dull_peak_max", -3.0f))
        lines += "  [ANTI-PATTERN] Lead source lacks harmonic interest on " + name
                 + " -- minimal harmonic content on a present-level stem "
                   "(QUALITATIVE ONLY: never cite a THD percentage or call this distortion).  "
                   "Consider gentle saturation, tube/tape character, or harmonic enhancer to "
                   "give the lead presence without raising its fader.\n";

    if (lines.empty())
        return {};
    return "\nANTI-PATTERN FLAGS (F149 -- address these BEFORE any genre-tolerance verdict, since they typically "
           "explain why the measurements are out of range. Each line names the pattern + a corrective action. Cite "
           "the [ANTI-PATTERN] tag in your response when relevant. Genre context for the engineer: "
           + genre + "):\n" + lines;
}
} // namespace nemro::prompt

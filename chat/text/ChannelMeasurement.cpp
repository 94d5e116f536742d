/*
 * Renders one channel's ReaderFigures as the labelled measurement text of an analysis prompt, and
 * compares two captures as a change report. Each figure is classed by fixed thresholds into a
 * descriptive phrase. Tolerance verdicts for the genre and stem type are appended from
 * ITolerances, and figures whose validity bit is missing are shown as NOT_MEASURED or left out. In
 * the change report, each difference is tagged by size tiers, and only differences past a
 * per-figure threshold are listed.
 */
#include "chat/text/ChannelMeasurement.h"

#include "chat/text/GenreBlocks.h"
#include "chat/text/LegacyRecords.h"
#include "chat/text/PromptFormat.h"
#include "chat/text/PromptRecords.h"

#include <cmath>

namespace nemro::prompt
{
namespace
{
using namespace nemro::measurement_v2;

// "  label:" padded with spaces to `width` characters.
std::string label(const char* text, std::size_t width = 36)
{
    return paddedRight(std::string("  ") + text, width);
}

// Band order matches bandDb and bandFraction: index 0 is Sub, and indexes 3 to 6 are the upper
// bands the silence check counts.
const char* const kSpectralLabels[7] = { "Sub (20-80 Hz):",     "Mud (80-300 Hz):",    "Box (300-600 Hz):",
                                         "Mid (600 Hz-2 kHz):", "Presence (2-5 kHz):", "Harsh (5-8 kHz):",
                                         "Air (above 8 kHz):" };

const char* levelClass(float lufs)
{
    if (lufs > -3.0f)
        return "very hot -- clipping imminent";
    if (lufs > -6.0f)
        return "hot -- leaves little mix headroom";
    if (lufs > -12.0f)
        return "healthy mix level";
    if (lufs > -24.0f)
        return "moderate mix level -- normal for most stems";
    if (lufs > -40.0f)
        return "low mix level -- intentional or check gain";
    if (lufs > -55.0f)
        return "very quiet capture -- measurements less reliable; bring the level up toward -6 dB peak";
    return "silent / no signal";
}

// Upper bounds are exclusive: 80 ms is "medium body", 600 ms is "very long / sustained".
const char* tailLengthClass(float ms)
{
    if (ms < 30.0f)
        return "very tight";
    if (ms < 80.0f)
        return "short body";
    if (ms < 300.0f)
        return "medium body";
    if (ms < 600.0f)
        return "long body";
    return "very long / sustained";
}

// Anything negative is reported as cancelling. At 0.9 or above the class is near-mono, which is
// the same point where the stereo section adds its mono-source note.
const char* correlationClass(float correlation)
{
    if (correlation < 0.0f)
        return "phase cancellation (negative -- MONO WILL CANCEL)";
    if (correlation < 0.3f)
        return "very wide (mono compatibility risk)";
    if (correlation < 0.7f)
        return "healthy stereo width";
    if (correlation < 0.9f)
        return "moderate / slightly narrow";
    return "near-mono";
}

// Every threshold is a strict upper bound, so 25% reads "warm, clearly saturated character".
const char* saturationClass(float thd)
{
    if (thd < 2.0f)
        return "very clean (minimal harmonic content)";
    if (thd < 8.0f)
        return "clean / low harmonic richness";
    if (thd < 25.0f)
        return "lightly saturated / natural overtones";
    if (thd < 60.0f)
        return "warm, clearly saturated character";
    if (thd < 90.0f)
        return "heavily saturated / hot harmonic load";
    return "extremely saturated / heavily processed";
}

// tailDb is dB below the hit peak, so less negative means more tail. For example, -30 is not above
// -25 but is above -38, so it reads moderate. -50 and below reads dry.
const char* tailFloorClass(float tailDb)
{
    if (tailDb > -25.0f)
        return "strong sustained tail between hits -- if a reverb/delay send is active, it is loud in the balance";
    if (tailDb > -38.0f)
        return "moderate tail energy between hits -- an audible tail, release or bleed is present";
    if (tailDb > -50.0f)
        return "light tail energy between hits -- a subtle tail, release or bleed";
    return "gaps fall to near-silence -- effectively dry";
}

// Percussive for the saturation alerts (a wider test than the shared one: any
// drum word in the name, or a transient index above 5).
bool percussiveForSaturation(const ReaderFigures& c, const std::string& name, const std::string& type)
{
    // Tested in order: drum stem types, drum words in the name, and hand-percussion words for the
    // "percussion" type. A name containing "claps bus" does not qualify through "clap", but it can
    // still qualify through the other words or through the last step, a transient index above 5.
    if (type == "kick" || type == "snare" || type == "hihat" || type == "mallets")
        return true;
    const auto n = asciiLower(name);
    if (containsAny(n, { "perc", "tops", "drum", "drums", "kit", "hat", "hats", "hihat", "cymbal", "ride", "crash", "kick",
                         "snare" }))
        return true;
    if (type == "percussion"
        && (containsAny(n, { "conga", "bongo", "shaker", "tambourine", "tamb", "snap", "cowbell", "agogo", "woodblock",
                             "triangle", "djembe", "tabla" })
            || (contains(n, "clap") && ! contains(n, "claps bus"))))
        return true;
    return c.transientIndexDb > 5.0f;
}

std::string resonanceLine(const char* peak, float hz, float db, float q)
{
    // Uses the default 36-character label width, so the peak lines align with the other labelled
    // rows.
    return label(peak) + general(hz) + " Hz  +" + fixed(db, 1) + " dB, Q " + fixed(q, 1)
           + "  [narrow peak -- candidate for surgical bell cut]\n";
}

const char* const kChangeBandLabels[7] = { "Sub (20-80 Hz)",    "Mud (80-300 Hz)", "Box (300-600 Hz)",
                                           "Mid (600-2k Hz)",   "Presence (2-5k Hz)", "Harsh (5-8k Hz)",
                                           "Air (8k+ Hz)" };

// The verdict tag of a band that moved by d dB (|d| of 0.5 or more).
std::string bandChangeTag(const char* verdict, float d)
{
    // Size tiers take precedence over the verdict. At 6 dB or more and at 3 dB or more, any
    // verdict other than IMPROVED or DEGRADED becomes CHANGED. Below 3 dB the verdict word is kept
    // as given.
    const std::string shift = bandShiftText(d);
    const float size = std::fabs(d);
    const std::string word(verdict);
    if (reaches(size, 6.0f))
    {
        if (word == "IMPROVED")
            return "  [IMPROVED_EXTREME -- band " + shift
                   + " -- verify this large a move was intentional; check it hasn't overshot the healthy range]";
        if (word == "DEGRADED")
            return "  [DEGRADED_EXTREME -- band " + shift + " -- MUST flag as serious problem]";
        return "  [CHANGED_EXTREME -- band " + shift + " -- confirm this large a move was intentional]";
    }
    if (reaches(size, 3.0f))
    {
        if (word == "IMPROVED")
            return "  [IMPROVED_LARGE -- band " + shift + " -- confirm it now sits in the healthy range]";
        if (word == "DEGRADED")
            return "  [DEGRADED_LARGE -- band " + shift + " -- flag clearly]";
        return "  [CHANGED_LARGE -- band " + shift + " -- confirm this was intentional]";
    }
    return "  [" + word + " -- band " + shift + "]";
}

std::string loudnessTag(float d)
{
    const auto D = fixed(d, 1);
    if (d > 0.0f)
    {
        if (reaches(d, 10.0f))
            return "  [LOUDER_EXTREME -- +" + D + " dB gain increase -- MUST flag as serious gain staging problem]";
        if (reaches(d, 6.0f))
            return "  [LOUDER_LARGE -- +" + D + " dB -- flag clearly, likely a large boost was applied]";
        if (reaches(d, 3.0f))
            return "  [LOUDER_SIGNIFICANT -- +" + D + " dB]";
        if (reaches(d, 1.0f))
            return "  [LOUDER -- +" + D + " dB]";
        return "  [LOUDER -- +" + D + " dB (sub-dB tweak)]";
    }
    if (reaches(-d, 10.0f))
        return "  [QUIETER_EXTREME -- " + D + " dB]";
    if (reaches(-d, 6.0f))
        return "  [QUIETER_LARGE -- " + D + " dB]";
    if (reaches(-d, 1.0f))
        return "  [QUIETER -- " + D + " dB]";
    return "  [QUIETER -- " + D + " dB (sub-dB tweak)]";
}

// Only a rise in peak gets the extreme and large tiers. Any drop is either LOWER or a sub-dB
// LOWER.
std::string peakTag(float d)
{
    const auto D = fixed(d, 1);
    if (d > 0.0f)
    {
        if (reaches(d, 10.0f))
            return "  [HIGHER_EXTREME -- +" + D + " dB -- MUST flag]";
        if (reaches(d, 6.0f))
            return "  [HIGHER_LARGE -- +" + D + " dB -- flag clearly]";
        if (reaches(d, 1.0f))
            return "  [HIGHER -- +" + D + " dB]";
        return "  [HIGHER -- +" + D + " dB (sub-dB tweak)]";
    }
    if (reaches(-d, 1.0f))
        return "  [LOWER -- " + D + " dB]";
    return "  [LOWER -- " + D + " dB (sub-dB tweak)]";
}

// A falling variance is read as more compression. The dropped amount is printed as a positive
// number, so -1.4 gives "[MORE_COMPRESSED_LARGE -- dropped 1.4 dB ...]".
std::string varianceTag(float d)
{
    if (d < 0.0f)
    {
        const float dropped = std::fabs(d);
        const auto A = fixed(dropped, 1);
        if (reaches(dropped, 2.0f))
            return "  [MORE_COMPRESSED_EXTREME -- dropped " + A
                   + " dB -- MUST check for over-compression; dynamics may be crushed]";
        if (reaches(dropped, 1.0f))
            return "  [MORE_COMPRESSED_LARGE -- dropped " + A + " dB -- verify compression is not too heavy]";
        return "  [MORE_COMPRESSED]";
    }
    const auto D = fixed(d, 1);
    if (reaches(d, 2.0f))
        return "  [LESS_COMPRESSED_EXTREME -- gained " + D
               + " dB dynamics -- MUST check if compression was bypassed or removed unintentionally]";
    if (reaches(d, 1.0f))
        return "  [LESS_COMPRESSED_LARGE -- gained " + D + " dB dynamics -- verify dynamics suit the genre]";
    return "  [LESS_COMPRESSED]";
}

// The tiers are 15 and 30 THD percentage points in either direction. The tags carry no number,
// which matches the rule that THD is never cited.
std::string saturationChangeTag(float d)
{
    if (d > 0.0f)
    {
        if (reaches(d, 30.0f))
            return "  [MORE_SATURATED_EXTREME -- MUST verify this is intentional and not clipping]";
        if (reaches(d, 15.0f))
            return "  [MORE_SATURATED_LARGE -- confirm saturation level is appropriate]";
        return "  [MORE_SATURATED]";
    }
    if (reaches(-d, 30.0f))
        return "  [CLEANER_EXTREME -- MUST verify signal has not become too sterile / lifeless]";
    if (reaches(-d, 15.0f))
        return "  [CLEANER_LARGE -- confirm cleaned signal still has enough character]";
    return "  [CLEANER]";
}

// The tiers are 0.3 and 0.6 width units. Below 0.3 the tag carries no figure.
std::string widthTag(float d)
{
    const auto W = fixed(d, 2);
    if (d > 0.0f)
    {
        if (reaches(d, 0.6f))
            return "  [MUCH_WIDER_EXTREME -- +" + W + " -- MUST check mono compatibility; correlation may have collapsed]";
        if (reaches(d, 0.3f))
            return "  [MUCH_WIDER_LARGE -- +" + W + " -- verify correlation stays above 0.3]";
        return "  [WIDER]";
    }
    if (reaches(-d, 0.6f))
        return "  [MUCH_NARROWER_EXTREME -- " + W + " -- MUST check if stereo image has been collapsed too far]";
    if (reaches(-d, 0.3f))
        return "  [MUCH_NARROWER_LARGE -- " + W + " -- verify the narrowing suits the instrument]";
    return "  [NARROWER]";
}

// Ends with its own newline, so a line that appends it needs no other terminator.
const char* const kQualitativeOnly = "  -- QUALITATIVE ONLY: never cite a THD percentage or call this distortion\n";
} // namespace

// The share is a fraction in 0..1 that is scaled to a percentage before truncation.
std::string bandShareText(float share, float levelDb)
{
    return truncated(share * 100.0f) + "%  (" + fixed(levelDb, 1) + " dBFS)";
}

std::string flatnessText(float flatness)
{
    return fixed(flatness, 2) + "  (" + flatnessClass(flatness) + ")";
}

std::string noteNameText(float hz)
{
    // The negated test maps zero, negative and NaN frequencies to "N/A" before noteName is
    // reached.
    if (! (hz > 0.0f))
        return "N/A";
    return noteName(hz) + " (" + rounded(hz) + " Hz)";
}

// The section order is fixed: spectral, level, dynamics, transients, stereo, harmonics,
// resonances, space. Band lines and the level line are printed without validity gates. Decay,
// stereo, harmonics, resonances and wetness depend on their bits.
std::string channelMeasurementText(const ReaderFigures& c, const std::string& name, const std::string& genre,
                                   const std::string& type, const ITolerances& tolerances)
{
    const std::uint64_t mask = c.validityMask;
    const auto has = [mask](MetricValidityBit bit) { return measured(mask, bit); };
    const auto suffix = [&](const char* key, double value, int decimals) {
        return tolerances.verdictSuffix(genre, type, key, value, decimals);
    };
    const float loudness = c.displayLufs;

    std::string s = "V2 EVIDENCE CONTRACT: only measurements with a valid V11 bit may be interpreted. NOT_MEASURED "
                    "is unavailable evidence; never replace it with zero or infer a numeric claim.\n";
    s += "Current measurements for " + name + ":\n";

    s += "\n[SPECTRAL BALANCE]\n";
    for (int b = 0; b < 7; ++b)
        s += label(kSpectralLabels[b], 27) + bandShareText(c.bandFraction[b], c.bandDb[b]) + "\n";
    s += tolerances.bandVerdictBlock(genre, c.bandDb, c.activeRmsDb, type);

    // Flags a capture whose loudness reads active but whose spectrum is empty. For example, -20
    // LUFS with every band at -80 dBFS meets all four tests: Sub below -68, at least three upper
    // bands below -68, LUFS above -60, and no band reaching -50.
    int quietUpper = 0;
    for (int b = 3; b < 7; ++b)
        if (c.bandDb[b] < -68.0f)
            ++quietUpper;
    float loudestBand = c.bandDb[0];
    for (int b = 1; b < 7; ++b)
        loudestBand = std::fmax(loudestBand, c.bandDb[b]);
    if (c.bandDb[0] < -68.0f && quietUpper >= 3 && loudness > -60.0f && loudestBand < -50.0f)
        s += "  [ANALYSIS QUALITY WARNING] The entire FFT spectrum is at the silence floor on a stem whose LUFS "
             "reads active.  The capture window did not produce frequency data -- likely a very short capture, the "
             "Reader was just instantiated, or DSP wasn't running yet.  Ask the engineer to play the stem for 5+ "
             "seconds and re-analyse.\n";

    s += label("Level:") + fixed(loudness, 1) + " LUFS  (" + levelClass(loudness) + ")\n";

    const float variance = c.dynamicRangeVariance;
    s += "\n[DYNAMICS]\n";
    s += label("Dynamic range variance:") + fixed(variance, 1)
         + " dB  (local crest variability -- NOT CALIBRATED, and not an amount of compression)\n";
    // The compression alerts are skipped on silent captures. Variance below 1 dB counts as crushed
    // and above 7 dB as uneven; values in between add no note.
    if (loudness > -60.0f)
    {
        if (variance < 1.0f)
            s += "  [OVER-COMPRESSION ALERT] DynVariance " + fixed(variance, 1)
                 + " dB is nearly flat -- dynamics are crushed. Compression may be too heavy or a limiter is "
                   "clamping too hard.\n";
        else if (variance > 7.0f)
            s += "  [UNDER-COMPRESSION NOTE] DynVariance " + fixed(variance, 1)
                 + " dB is very wide -- signal is highly dynamic. For most produced genres this will sound uneven "
                   "without compression.\n";
    }
    s += label("Dynamic range (peak-RMS):") + fixed(c.crestFactorDb, 1) + " dB  (" + dynamicRangeClass(c.crestFactorDb)
         + "; sustained tonal sources sit at 3-6 dB NATURALLY -- never call a sine, pad or organ 'limited' or "
           "'brickwalled' from crest alone)\n";

    s += "\n[TRANSIENTS]\n";
    s += label("Transient character:") + fixed(c.transientIndexDb, 1)
         + "  (envelope duty-cycle descriptor -- NOT CALIBRATED, and not a measure of attack or punch)"
         + suffix("transient_index", c.transientIndexDb, 1) + "\n";
    // A decay of zero or below is treated like a missing bit, and the model is told to make no
    // quantitative decay claim.
    if (has(ValidDecay) && c.decayTimeMs > 0.0f)
        s += label("TailLength (body ring):") + rounded(c.decayTimeMs) + " ms  (" + tailLengthClass(c.decayTimeMs) + ")"
             + suffix("decay_ms", c.decayTimeMs, 0) + "\n";
    else
        s += label("TailLength (body ring):")
             + "NOT_MEASURED -- no validated clean decay event in this capture; say NOTHING quantitative about decay\n";

    s += "\n[STEREO FIELD]\n";
    if (has(ValidStereo))
    {
        const float correlation = c.stereoCorrelation;
        s += label("Correlation:") + fixed(correlation, 2) + "  (" + correlationClass(correlation) + ")"
             + suffix("stereo_correlation", correlation, 2) + "\n";
        s += label("Width:") + nemroWidthLabel(c.stereoWidth) + suffix("stereo_width", c.stereoWidth, 2) + "\n";
        // Strictly above 0.9, so a correlation of exactly 0.9 is classed near-mono but gets no
        // mono-source note.
        if (correlation > 0.9f)
            s += "  NOTE: near-mono correlation is correct for kick drums, bass, sub, and other intentionally mono "
                 "sources. Do NOT flag this as a stereo issue.\n";
    }
    else
    {
        s += label("Correlation:") + "NOT_MEASURED\n";
        s += label("Width:") + "NOT_MEASURED\n";
    }

    s += "\n[HARMONIC CONTENT]\n";
    s += label("Clipping detected:") + (c.clipping ? "YES -- gain staging issue" : "no") + "\n";

    // Every harmonic line except clipping needs both the pitch and THD bits. Without them the
    // section shows only the clipping line.
    if (has(ValidPitch) && has(ValidThd))
    {
        const float thd = c.thdPercent;
        const char* lean = c.oddEvenRatio > 1.5f    ? "  (odd-harmonic leaning: edgier)"
                           : c.oddEvenRatio < 0.67f ? "  (even-harmonic leaning: warmer)"
                                                    : "";
        s += label("Harmonic character:") + saturationClass(thd) + lean + kQualitativeOnly;

        const bool flatnessKnown = has(ValidSpectralFlatness);
        // Percussive sources, or known flatness of 0.3 or more, get only the over-85% alert. Other
        // sources with known flatness get the over-60% alert or the under-1.5% clean note. Both
        // alerts are withheld while clipping, and a source with unknown flatness that is not
        // percussive gets no saturation alert.
        if (percussiveForSaturation(c, name, type) || (flatnessKnown && c.spectralFlatness >= 0.3f))
        {
            if (thd > 85.0f && ! c.clipping)
                s += "  [HIGH-SATURATION ALERT] Harmonic load is extremely high even for a percussive source -- likely "
                     "over-driven by a saturation plugin or on the edge of clipping. Verify this is intentional: if "
                     "the kick sounds harsh, fizzy, or has lost its bottom-end weight, reduce the drive. Never cite a "
                     "number for this.\n";
        }
        else if (flatnessKnown)
        {
            if (thd > 60.0f)
            {
                if (! c.clipping)
                    s += "  [HIGH-SATURATION ALERT] Harmonic load is very high for a synth/electronic source. "
                         "Saturation may be excessive -- verify this is intentional distortion. Never cite a number "
                         "for this.\n";
            }
            else if (thd < 1.5f)
            {
                s += "  [CLEAN-SIGNAL NOTE] The signal is very clean/sterile. Depending on the genre and instrument "
                     "role, a small amount of saturation may add character.\n";
            }
        }

        // A second "Harmonic character:" line carries the odd/even class. It is shown only when
        // THD is above 0.5%.
        if (thd > 0.5f)
            s += label("Harmonic character:") + oddEvenClass(c.oddEvenRatio) + "\n";
        if (flatnessKnown)
            s += label("Spectral flatness:") + flatnessText(c.spectralFlatness) + "\n";
        else
            s += label("Spectral flatness:") + "NOT_MEASURED\n";
        if (c.pitchHz > 0.0f)
            s += label("Fundamental:") + noteNameText(c.pitchHz) + "\n";
    }

    // Uses the same limits as the follow-up resonance block: the validity bit, a positive
    // frequency and at least +6 dB, with the second peak checked on its own.
    if (has(ValidResonance) && c.resonance1Hz > 0.0f && c.resonance1Db >= 6.0f)
    {
        s += "\n[RESONANCES]\n" + resonanceLine("Peak 1:", c.resonance1Hz, c.resonance1Db, c.resonance1Q);
        if (has(ValidResonance2) && c.resonance2Hz > 0.0f && c.resonance2Db >= 6.0f)
            s += resonanceLine("Peak 2:", c.resonance2Hz, c.resonance2Db, c.resonance2Q);
    }

    s += "\n[SPACE & TIME]\n";
    s += label("Delay / echo:") + "NOT_MEASURED (requires validated delay detector; do not infer from zero)\n";
    // Wetness is printed only when both the validity bit and wetnessValid hold. Above -20 dB the
    // floor also triggers the over-wet alert, which is stricter than the -25 dB "strong" class.
    if (has(ValidWetness) && c.wetnessValid)
    {
        s += label("Tail floor between hits:") + fixed(c.wetnessTailDb, 1) + " dB below hit peak  ("
             + tailFloorClass(c.wetnessTailDb) + ")\n";
        if (c.wetnessTailDb > -20.0f)
            s += "  [OVER-WET ALERT] Tail floor " + fixed(c.wetnessTailDb, 1)
                 + " dB below hit peak -- the gaps between hits barely drop in level. If a reverb/delay send feeds "
                   "this channel it is washing over the dry signal; if not, the tail is the instrument's own release "
                   "or bleed.\n";
    }
    else
    {
        s += label("Tail floor between hits:")
             + "not judged (needs repeated hits with gaps; sustained or legato sources are never judged for wetness)\n";
    }

    // This banner is added in addition to the "Clipping detected:" line, so a clipped capture
    // mentions clipping twice.
    if (c.clipping)
        s += "\n*** CLIPPING DETECTED ***\n";
    return s;
}

// c is the current capture and p the previous one; every difference is computed as c minus p.
// changed records whether any tagged line was added, and it decides the closing "No significant
// changes" line.
std::string channelChangeReport(const ReaderFigures& c, const ReaderFigures& p, const std::string& genre,
                                const std::string& type, const ITolerances& tolerances)
{
    std::string s = "\nCHANGES SINCE LAST ANALYZE:\n";
    bool changed = false;

    ResolvedRange targets[7];
    tolerances.bandTargets(genre, type, targets);
    for (int b = 0; b < 7; ++b)
    {
        const float d = c.bandDb[b] - p.bandDb[b];
        // Bands that moved less than 0.5 dB are left out. The verdict for the rest comes from the
        // previous level, both RMS levels, the band's genre target and the signed move.
        if (! reaches(std::fabs(d), 0.5f))
            continue;
        const char* verdict = bandChangeVerdict(p.bandDb[b], p.activeRmsDb, c.activeRmsDb, targets[b], d);
        s += std::string("  ") + kChangeBandLabels[b] + ": " + fixed(p.bandDb[b], 1) + " dBFS ("
             + truncated(p.bandFraction[b] * 100.0f) + "%) -> " + fixed(c.bandDb[b], 1) + " dBFS ("
             + truncated(c.bandFraction[b] * 100.0f) + "%)" + bandChangeTag(verdict, d) + "\n";
        changed = true;
    }

    const auto varianceText = [](float v) {
        return fixed(v, 1) + " dB  (local crest variability -- NOT CALIBRATED, and not an amount of compression)";
    };
    const auto before = varianceText(p.dynamicRangeVariance);
    const auto after = varianceText(c.dynamicRangeVariance);
    // The two formatted one-decimal texts are compared as strings. A line appears whenever they
    // print differently, independent of the 0.8 dB tagged comparison below.
    if (before != after)
    {
        s += "  DynVariance: " + before + " -> " + after + "\n";
        changed = true;
    }

    const float loudness = c.displayLufs - p.displayLufs;
    if (reaches(std::fabs(loudness), 0.5f))
    {
        s += "  Level (LUFS): " + fixed(p.displayLufs, 1) + " -> " + fixed(c.displayLufs, 1) + " LUFS"
             + loudnessTag(loudness) + "\n";
        changed = true;
    }

    const float peak = c.samplePeakDb - p.samplePeakDb;
    if (reaches(std::fabs(peak), 0.5f))
    {
        s += "  Peak: " + fixed(p.samplePeakDb, 1) + " -> " + fixed(c.samplePeakDb, 1) + " dBFS" + peakTag(peak) + "\n";
        changed = true;
    }

    const float variance = c.dynamicRangeVariance - p.dynamicRangeVariance;
    if (reaches(std::fabs(variance), 0.8f))
    {
        s += "  DynVariance: " + fixed(p.dynamicRangeVariance, 1) + " -> " + fixed(c.dynamicRangeVariance, 1) + " dB"
             + varianceTag(variance) + "\n";
        changed = true;
    }

    if (reaches(std::fabs(c.transientIndexDb - p.transientIndexDb), 3.0f))
    {
        s += "  TransientIndex: " + fixed(p.transientIndexDb, 1) + " -> " + fixed(c.transientIndexDb, 1)
             + "  [CHANGED -- envelope duty-cycle descriptor, NOT CALIBRATED; this is not evidence about attack or "
               "punch]\n";
        changed = true;
    }

    if (measured(c.validityMask, ValidPitch) && measured(p.validityMask, ValidPitch))
    {
        // The THD threshold widens from 5 to 15 points if either capture has a transient index
        // above 5. For example, 40% to 52% with a current transient of 6 adds no line, while the
        // same move with both indexes at 3 adds MORE_SATURATED.
        const float threshold = (c.transientIndexDb > 5.0f || p.transientIndexDb > 5.0f) ? 15.0f : 5.0f;
        const float d = c.thdPercent - p.thdPercent;
        if (reaches(std::fabs(d), threshold))
        {
            s += label("Harmonic character:") + saturationChangeTag(d) + kQualitativeOnly;
            changed = true;
        }
    }

    // This note appears when either capture has a delay above 3 ms. It does not set changed, so it
    // can appear together with the "No significant changes" line.
    if (c.delayTimeMs > 3.0f || p.delayTimeMs > 3.0f)
        s += "  Delay/Echo reanalysis: NOT_MEASURED -- requires a validated delay detector; legacy autocorrelation "
             "values are non-authoritative.\n";

    const float width = c.stereoWidth - p.stereoWidth;
    if (reaches(std::fabs(width), 0.15f))
    {
        s += "  StereoWidth: " + fixed(p.stereoWidth, 2) + " -> " + fixed(c.stereoWidth, 2) + widthTag(width) + "\n";
        changed = true;
    }

    // The decay line needs both decay bits and a move of at least 10 ms, and it does not set
    // changed. The closing "No significant changes" line is reached only when this test fails and
    // nothing above set changed.
    if (measured(c.validityMask, ValidDecay) && measured(p.validityMask, ValidDecay)
        && reaches(std::fabs(c.decayTimeMs - p.decayTimeMs), 10.0f))
        s += "  TailLength: " + truncated(p.decayTimeMs) + " -> " + truncated(c.decayTimeMs) + " ms"
             + (c.decayTimeMs > p.decayTimeMs ? "  [LONGER -- more body/sustain]" : "  [SHORTER -- tighter body]")
             + "\n";
    else if (! changed)
        s += "  No significant changes detected since last analyze.\n";
    return s;
}
} // namespace nemro::prompt

/*
 * Builds the plain-text measurement report of one source by appending one section after another to
 * a single string. Each value is guarded by a bit from the figures' validity mask: a set bit
 * prints the number, and a clear bit prints the label followed by NOT_MEASURED. Spectral band and
 * stereo lines also carry a genre verdict suffix. The tolerances object supplies it from the
 * metric key, the record's genre and the stem type. harmonicContentWord turns a distortion
 * percentage into a word class, so the report never shows the raw figure.
 */
#include "chat/text/SourceReport.h"

#include "chat/text/PromptFormat.h"

namespace nemro::prompt
{
namespace
{
using namespace nemro::measurement_v2;

// One spectral band row: the printed label and the metric key its verdict is looked up under.
struct BandLine
{
    // Padded with trailing blanks to one width so the colons after all seven labels line up.
    const char* label; // 20 characters
    const char* key;
};

// Ordered like the figures' bandShare and bandDb arrays, Sub first; index b in the band loop reads
// all three together.
const BandLine kBandLines[7] = {
    { "Sub (20-80 Hz)      ", "sub_pct" },      { "Mud (80-300 Hz)     ", "mud_pct" },
    { "Box (300-600 Hz)    ", "box_pct" },      { "Mid (600-2 kHz)     ", "mid_pct" },
    { "Presence (2-5 kHz)  ", "presence_pct" }, { "Harsh (5-8 kHz)     ", "harsh_pct" },
    { "Air (8-20 kHz)      ", "air_pct" },
};

// Indexed like bandCorrelation and kCorrelationRanges, Sub to High; each label carries its own
// indent.
const char* const kCorrelationLabels[4] = { "  Correlation Sub:  ", "  Correlation Bass: ", "  Correlation Mid:  ",
                                            "  Correlation High: " };

// Ends in a newline, so a label followed by this marker is a complete line.
const char* const kNotMeasured = "NOT_MEASURED\n";
} // namespace

// The thresholds are upper bounds checked in rising order. For 12.0 the first two tests fail and
// the third returns moderate harmonic richness. A NaN fails every comparison and lands on the last
// word.
std::string harmonicContentWord(float t)
{
    if (t < 2.0f)
        return "minimal harmonic content";
    if (t < 8.0f)
        return "low harmonic content";
    if (t < 25.0f)
        return "moderate harmonic richness";
    if (t < 60.0f)
        return "high harmonic richness";
    if (t < 90.0f)
        return "very high harmonic richness";
    return "extreme harmonic richness";
}

std::string formatAnalysis(const SourceRecord& source, const std::string& name, float bpm, const std::string& key,
                           const std::string& stemType, const ITolerances& tolerances)
{
    const AudioFigures& a = source.figures;
    const std::uint64_t mask = a.validityMask;
    // Captures the mask by value; every section asks this one lambda whether its figure was
    // measured.
    const auto has = [mask](MetricValidityBit bit) { return measured(mask, bit); };
    // The verdict depends on the record's own genre and the given stem type, never on the title
    // passed in as name.
    const auto suffix = [&](const char* metricKey, double value, int decimals) {
        return tolerances.verdictSuffix(source.genre, stemType, metricKey, value, decimals);
    };

    std::string r;
    // The quality banner comes before the title, so it is the first thing read when the analysis
    // had low confidence.
    if (a.lowConfidence)
        r += "[ANALYSIS QUALITY WARNING] " + source.confidenceNote + "\n"
             + "Treat the following measurements as estimates only. "
             + "Ask the engineer to load more audio or play through more content before analyzing.\n\n";

    r += "=== " + name + " ===\n";
    // A tempo of zero or below prints as two dashes instead of a number.
    r += "BPM: " + (bpm > 0.0f ? truncated(bpm) : std::string("--")) + "  |  Key: " + key + "\n";
    r += "Analysis window: " + fixed(a.analysisDurationSec, 1) + "s" + "  |  Spectral frames: "
         + integer(a.spectralFrames) + "  |  Silence: " + truncated(a.silenceRatio * 100.0f) + "%" + "\n";

    r += "\nLoudness / level:\n";
    if (has(ValidLoudness))
    {
        r += "  LUFS integrated: " + fixed(a.lufsIntegrated, 1) + " LUFS\n";
        r += "  LUFS momentary max (400 ms): " + fixed(a.lufsMomentary, 1) + " LUFS\n";
    }
    else
    {
        r += std::string("  LUFS integrated: ") + kNotMeasured;
        r += std::string("  LUFS momentary max (400 ms): ") + kNotMeasured;
    }
    if (has(ValidLevel))
    {
        r += "  Sample peak:      " + fixed(a.peakDb, 1) + " dBFS\n";
        r += "  RMS:              " + fixed(a.rmsDb, 1) + " dBFS\n";
    }
    else
    {
        r += std::string("  Sample peak:      ") + kNotMeasured;
        r += std::string("  RMS:              ") + kNotMeasured;
    }
    r += has(ValidTruePeak) ? "  True peak:        " + fixed(a.truePeakDb, 1) + " dBTP\n"
                            : std::string("  True peak:        ") + kNotMeasured;

    r += "\nSpectral Balance:\n";
    // All seven band rows hang on one bit: either every band prints, or a single NOT_MEASURED line
    // replaces the block.
    if (has(ValidBands))
    {
        // The share is scaled by 100 before the verdict lookup, so tolerance ranges are compared
        // in percent; a share of 0.18 is checked as 18.0.
        for (int b = 0; b < 7; ++b)
            r += std::string("  ") + kBandLines[b].label + ": " + sharePercent(a.bandShare[b]) + "%  ["
                 + fixed(a.bandDb[b], 1) + " dBFS]"
                 + suffix(kBandLines[b].key, static_cast<double>(a.bandShare[b]) * 100.0, 1) + "\n";
    }
    else
    {
        r += "  Bands: NOT_MEASURED\n";
    }

    r += "\nDynamics:\n";
    if (has(ValidDynamics))
    {
        r += "  Dynamic range (crest, peak-RMS): " + fixed(a.dynamicRangeDb, 1) + " dB\n";
        r += "  Dynamic range variance:          " + fixed(a.dynamicRangeVariance, 2) + " dB\n";
    }
    else
    {
        r += std::string("  Dynamic range (crest, peak-RMS): ") + kNotMeasured;
        r += std::string("  Dynamic range variance:          ") + kNotMeasured;
    }
    r += has(ValidTransient) ? "  Transient ratio/index:  " + fixed(a.transientRatio, 2) + " dB\n"
                             : std::string("  Transient ratio/index:  ") + kNotMeasured;

    r += "\nStereo:\n";
    if (has(ValidStereo))
    {
        r += "  Correlation: " + fixed(a.stereoCorrelation, 2) + suffix("stereo_correlation", a.stereoCorrelation, 2)
             + "\n";
        r += "  Width:       " + fixed(a.stereoWidth, 2) + suffix("stereo_width", a.stereoWidth, 2) + "\n";
        r += "  Mono fold loss: " + fixed(a.monoFoldLossDb, 1) + " dB\n";
    }
    else
    {
        r += std::string("  Correlation: ") + kNotMeasured;
        r += std::string("  Width:       ") + kNotMeasured;
        r += std::string("  Mono fold loss: ") + kNotMeasured;
    }
    if (has(ValidPerBandCorrelation))
    {
        // The per-band verdict keys are the range names from kCorrelationRanges, not the printed
        // labels.
        for (int b = 0; b < 4; ++b)
            r += kCorrelationLabels[b] + fixed(a.bandCorrelation[b], 2)
                 + suffix(kCorrelationRanges[b].name, a.bandCorrelation[b], 2) + "\n";
    }
    else
    {
        r += "  Per-band correlation: NOT_MEASURED\n";
    }

    r += "\nExtended:\n";
    if (has(ValidLra))
    {
        r += "  LRA:              " + fixed(a.lra, 1) + " LU\n";
        r += "  LUFS short max:   " + fixed(a.lufsShortMax, 1) + " LUFS\n";
        r += "  LUFS short min:   " + fixed(a.lufsShortMin, 1) + " LUFS\n";
    }
    else
    {
        r += std::string("  LRA:              ") + kNotMeasured;
        r += std::string("  LUFS short max:   ") + kNotMeasured;
        r += std::string("  LUFS short min:   ") + kNotMeasured;
    }
    r += has(ValidSpectralSlope) ? "  Spectral slope:   " + fixed(a.spectralSlope, 1) + " dB/oct\n"
                                 : std::string("  Spectral slope:   ") + kNotMeasured;
    // The DC offset has no bit of its own; it shares the level bit and is scaled by 100 into a
    // percentage.
    r += has(ValidLevel) ? "  DC offset:        " + fixed(a.dcOffset * 100.0f, 3) + "%\n"
                         : std::string("  DC offset:        ") + kNotMeasured;

    r += "\nAdvanced Diagnostics:\n";
    r += has(ValidNoiseFloor) ? "  Noise floor:      " + fixed(a.noiseFloorDb, 1) + " dBFS\n"
                              : std::string("  Noise floor:      ") + kNotMeasured;
    r += has(ValidSibilance) ? "  Brightness (HF):  " + fixed(a.sibilanceRatio * 100.0f, 1) + "%\n"
                             : std::string("  Brightness (HF):  ") + kNotMeasured;
    if (! has(ValidResonance))
    {
        r += "  Resonance candidates: NOT_MEASURED\n";
    }
    else
    {
        // Inside the resonance block, a candidate prints only when its frequency is above zero;
        // the second candidate also needs its own bit.
        if (a.resonance1Hz > 0.0f)
            r += "  Resonance candidate 1: " + general(a.resonance1Hz) + " Hz  +" + fixed(a.resonance1Db, 1) + " dB, Q "
                 + fixed(a.resonance1Q, 1) + "  [candidate -- verify by ear/sweep before cutting]\n";
        if (has(ValidResonance2) && a.resonance2Hz > 0.0f)
            r += "  Resonance candidate 2: " + general(a.resonance2Hz) + " Hz  +" + fixed(a.resonance2Db, 1) + " dB, Q "
                 + fixed(a.resonance2Q, 1) + "  [candidate -- verify by ear/sweep]\n";
        // The none line is written only when the first frequency is not positive and the second
        // candidate's bit is clear.
        if (! (a.resonance1Hz > 0.0f) && ! has(ValidResonance2))
            r += "  Resonance candidates: none above validated detector threshold\n";
    }
    if (has(ValidPitch))
    {
        r += "  Pitch:            " + fixed(a.pitchHz, 1) + " Hz";
        // The stability note is added only for a positive spread; otherwise the pitch line ends
        // right after Hz.
        if (a.pitchStabilityCents > 0.0f)
            r += "  (stability \xC2\xB1" + fixed(a.pitchStabilityCents, 1) + " cents)";
        r += "\n";
    }
    else
    {
        r += std::string("  Pitch:            ") + kNotMeasured;
    }

    r += "\nHarmonic character:\n";
    if (has(ValidThd))
    {
        // Only the word class of the percentage reaches the report; the figure itself is left out.
        r += "  Harmonic content: " + harmonicContentWord(a.thdPercent) + "  [QUALITATIVE ENDPOINT]\n";
        r += "  Odd/even balance: " + fixed(a.oddEvenRatio, 2) + "\n";
    }
    else
    {
        r += std::string("  Harmonic content: ") + kNotMeasured;
        r += std::string("  Odd/even balance: ") + kNotMeasured;
    }
    r += has(ValidSpectralFlatness)
             ? "  Spectral flatness: " + fixed(a.spectralFlatness, 3)
                   + "  [spectral evidence only; not a saturation verdict]\n"
             : std::string("  Spectral flatness: ") + kNotMeasured;

    // The clip warnings close the report and appear only when the level they quote was itself
    // measured.
    if (a.clipping && has(ValidLevel))
        r += "  [CLIPPING DETECTED] sample peak " + fixed(a.peakDb, 1) + " dBFS\n";
    if (a.truePeakClip && has(ValidTruePeak))
        r += "  [TRUE PEAK LIMIT EXCEEDED] " + fixed(a.truePeakDb, 1) + " dBTP\n";
    return r;
}
} // namespace nemro::prompt

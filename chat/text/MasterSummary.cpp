/*
 * Turns one master capture's figures into the text block that the legacy follow-up prompts carry,
 * and into the verdict and snapshot records used for the mastering before / after comparison.
 * buildAnalysisSummary walks the metric groups in a fixed order. It prints a group's values only
 * when that group's bit is set in the capture's validityMask, and NOT_MEASURED rows otherwise. It
 * then appends technical / creative lines that verdictLine builds from the genre's "master" ranges
 * through VerdictEngine::classify. masterStatusWord and masterZoneWord turn classify's enums into
 * the printed words, and targetRange is the one conversion from a resolved genre range to the
 * engine's RangeSpec, shared by the text lines and makeMasterMetricVerdict.
 */
#include "chat/text/MasterSummary.h"

#include "chat/text/GenreBlocks.h"
#include "chat/text/PromptFormat.h"
#include "engine/measurement/VerdictEngine.h"

namespace nemro::prompt
{
namespace
{
using namespace nemro::measurement_v2;

// Row labels for the seven spectral bands, padded so every value starts in the same column; index
// b matches a.bandShare[b], a.bandDb[b] and kBandCentres[b].
const char* const kBandPrefixes[7] = {
    "    Sub   (20-80 Hz):     ", "    Mud   (80-300 Hz):    ", "    Box   (300-600 Hz):   ",
    "    Mid   (600 Hz-2 kHz): ", "    Pres  (2-5 kHz):      ", "    Harsh (5-8 kHz):      ",
    "    Air   (8-20 kHz):     ",
};

// One representative frequency per band, used only as the weight of that band in the derived
// spectral centroid below.
const float kBandCentres[7] = { 50.0f, 190.0f, 450.0f, 1300.0f, 3500.0f, 6500.0f, 14000.0f };

// Labels of the four per-band correlation rows, indexed like a.bandCorrelation and
// kCorrelationRanges.
const char* const kCorrelationPrefixes[4] = { "    Sub  ", "    Bass ", "    Mid  ", "    High " };

std::string notMeasured(const char* label)
{
    // Keeps the two-space indent and the "label:" form of the measured rows, so a missing metric
    // still appears under its own name.
    return std::string("  ") + label + ": NOT_MEASURED\n";
}

// One technical / creative verdict line, or nothing when the metric is not
// measured or the genre has no master range for it.
/** The verdict engine's target range for a resolved genre range. */
RangeSpec targetRange(const ResolvedRange& range, CharacterPolicy policy)
{
    RangeSpec target;
    target.lo = range.min;
    target.hi = range.max;
    // The range's validity is carried over unchanged; verdictLine never gets here with an invalid
    // range, but makeMasterMetricVerdict does and leaves the decision to classify.
    target.valid = range.valid;
    target.character_policy = policy;
    return target;
}

std::string verdictLine(const SourceRecord& master, const ITolerances& tolerances, const char* label,
                        const char* metricKey, double value, bool gate, int decimals, CharacterPolicy policy)
{
    const auto range = tolerances.resolvedRange(master.genre, "master", metricKey);
    // With the gate off or no genre range the line is dropped entirely rather than printed as
    // NOT_MEASURED, so the verdict section lists only metrics that can be judged; the value rows
    // above already carry the NOT_MEASURED.
    if (! gate || ! range.valid)
        return {};
    // The measured flag is passed as true because the gate has already checked the validity bit.
    const auto verdict = VerdictEngine::classify(metricKey, value, true, targetRange(range, policy), decimals);

    // The "shown" figure is verdict.value, not the raw input, printed with the same decimals as
    // the range bounds.
    std::string line = std::string("  ") + label + ": " + masterStatusWord(verdict.status) + " | range "
                       + fixed(range.min, decimals) + " to " + fixed(range.max, decimals) + " | shown "
                       + fixed(verdict.value, decimals);
    // Zone and the creative / stop-pushing notes are added only for IN_SPEC; an OUT_LOW or
    // OUT_HIGH line ends at the shown value.
    if (verdict.status == VerdictStatus::IN_SPEC)
    {
        line += std::string(" | zone ") + masterZoneWord(verdict.zone);
        if (verdict.creative_opportunity)
            line += " | CREATIVE_OPPORTUNITY: technically healthy but room remains to push this metric toward a "
                    "stronger genre character if desired";
        if (verdict.stop_pushing)
            line += " | STOP_PUSHING: already near the character/edge region; do not push further just for a number";
    }
    return line + "\n";
}
} // namespace

const char* masterStatusWord(VerdictStatus status)
{
    switch (status)
    {
        case VerdictStatus::OUT_LOW: return "OUT_LOW";
        case VerdictStatus::IN_SPEC: return "IN_SPEC";
        case VerdictStatus::OUT_HIGH: return "OUT_HIGH";
        // NOT_CALIBRATED, and any value outside the listed cases, falls through to the
        // NOT_MEASURED word below.
        case VerdictStatus::NOT_CALIBRATED: break;
    }
    return "NOT_MEASURED";
}

const char* masterZoneWord(VerdictZone zone)
{
    switch (zone)
    {
        case VerdictZone::LOWER_EDGE: return "LOWER_EDGE";
        case VerdictZone::CONSERVATIVE: return "CONSERVATIVE";
        case VerdictZone::CENTER: return "CENTER";
        case VerdictZone::CHARACTER: return "CHARACTER";
        case VerdictZone::UPPER_EDGE: return "UPPER_EDGE";
        // NONE and any unlisted zone print "N/A".
        case VerdictZone::NONE: break;
    }
    return "N/A";
}

std::string buildAnalysisSummary(const SourceRecord& master, const ITolerances& tolerances)
{
    const AudioFigures& a = master.figures;
    // An unusable capture returns only this instruction block, with no figures, verdict lines,
    // capture line or genre and skill line.
    if (a.measurementUnavailable)
        return "MASTER MEASUREMENT UNAVAILABLE.\nThe master-bus measurement could not be read consistently for this "
               "capture, so there are no master numbers to report. Do not describe the master bus, do not estimate "
               "its level or balance, and do not infer them from the stems. Say the measurement was not available "
               "and ask the engineer to run Analyze again.\n";

    const std::uint64_t mask = a.validityMask;
    // Every group below is gated through has(), so a value is printed only when its bit is set in
    // this capture's mask.
    const auto has = [mask](MetricValidityBit bit) { return measured(mask, bit); };
    // The genre's master-range verdict text for one metric, appended directly after the printed
    // value.
    const auto suffix = [&](const char* key, double value, int decimals) {
        return tolerances.verdictSuffix(master.genre, "master", key, value, decimals);
    };

    std::string s = "Master bus readings (Measurement Core V2):\n"
                    "  EVIDENCE CONTRACT: a numeric value is evidence ONLY when its V2 validity bit is present. "
                    "NOT_MEASURED means the analyzer did not produce trustworthy evidence for this capture; never "
                    "replace it with 0, infer a number, or make a numeric claim from it.\n";

    if (has(ValidLoudness))
    {
        s += "  LUFS momentary (400 ms): " + fixed(a.lufsMomentary, 1) + " LUFS\n";
        s += "  LUFS integrated:         " + fixed(a.lufsIntegrated, 1) + " LUFS\n";
    }
    else
    {
        s += notMeasured("LUFS momentary (400 ms)") + notMeasured("LUFS integrated");
    }

    if (has(ValidLevel))
    {
        s += "  Peak:                    " + fixed(a.peakDb, 1) + " dBFS";
        // The clipping warning can only appear inside the valid-level group, next to the peak it
        // belongs to.
        if (a.clipping)
            s += "  [!] SAMPLE CLIPPING";
        s += "\n";
        s += "  RMS:                     " + fixed(a.rmsDb, 1) + " dBFS\n";
    }
    else
    {
        s += notMeasured("Peak") + notMeasured("RMS");
    }

    if (has(ValidTruePeak))
    {
        s += "  True peak:               " + fixed(a.truePeakDb, 1) + " dBTP";
        if (a.truePeakClip)
            s += "  [!] TRUE-PEAK LIMIT EXCEEDED";
        s += "\n";
    }
    else
    {
        s += notMeasured("True peak");
    }

    if (has(ValidBands))
    {
        s += "  Spectral:\n";
        for (int b = 0; b < 7; ++b)
            s += kBandPrefixes[b] + sharePercent(a.bandShare[b]) + "% (" + fixed(a.bandDb[b], 1) + " dBFS)\n";
        // The band verdict block also needs ValidLevel because it is given rmsDb along with the
        // band levels; without it the bands are listed without verdicts.
        if (has(ValidLevel))
        {
            const auto block = tolerances.bandVerdictBlock(master.genre, a.bandDb, a.rmsDb, "master");
            if (! block.empty())
                s += "\n" + block;
        }
        float sum = 0.0f;
        float weighted = 0.0f;
        // Share-weighted mean of the fixed band centres: shares of 0.5 Sub and 0.5 Mud, the rest
        // 0, give (0.5*50 + 0.5*190) / 1.0 = 120 Hz.
        for (int b = 0; b < 7; ++b)
        {
            sum += a.bandShare[b];
            weighted += a.bandShare[b] * kBandCentres[b];
        }
        // A zero share total would divide by zero, so the centroid row is then left out.
        if (sum > 0.0f)
            s += "  Spectral centroid (DERIVED from valid bands): " + truncated(weighted / sum) + " Hz\n";
    }
    else
    {
        s += "  Spectral bands: NOT_MEASURED\n";
        s += "  Spectral centroid: NOT_MEASURED\n";
    }

    if (has(ValidDynamics))
    {
        s += "  Dynamic range / crest:   " + fixed(a.dynamicRangeDb, 1) + " dB\n";
        s += "  Crest factor:            " + fixed(a.crestFactorDb, 1) + " dB\n";
    }
    else
    {
        s += notMeasured("Dynamic range / crest") + notMeasured("Crest factor");
    }

    s += has(ValidTransient) ? "  Transient index:         " + fixed(a.transientRatio, 1) + " dB\n"
                             : notMeasured("Transient index");

    if (has(ValidStereo))
    {
        s += "  Stereo corr:             " + fixed(a.stereoCorrelation, 2)
             + suffix("stereo_correlation", a.stereoCorrelation, 2) + "\n";
        s += "  Stereo width:            " + fixed(a.stereoWidth, 2) + suffix("stereo_width", a.stereoWidth, 2)
             + "\n";
        s += "  L/R imbalance:           " + fixed(a.lrImbalanceDb, 1) + " dB\n";
        s += "  Mono fold loss:          " + fixed(a.monoFoldLossDb, 1) + " dB" + monoFoldWarning(a.monoFoldLossDb)
             + "\n";
        // dcOffset is scaled by 100 and printed with three decimals as a percent.
        s += "  DC offset:               " + fixed(a.dcOffset * 100.0f, 3) + "%\n";
    }
    else
    {
        s += notMeasured("Stereo correlation") + notMeasured("Stereo width") + notMeasured("L/R imbalance")
             + notMeasured("Mono fold loss") + notMeasured("DC offset");
    }

    if (has(ValidPerBandCorrelation))
    {
        s += "  Per-band corr:\n";
        for (int b = 0; b < 4; ++b)
            s += kCorrelationPrefixes[b] + fixed(a.bandCorrelation[b], 2)
                 + suffix(kCorrelationRanges[b].name, a.bandCorrelation[b], 2) + "\n";
    }
    else
    {
        s += "  Per-band correlation: NOT_MEASURED\n";
    }

    if (has(ValidLra))
    {
        s += "  LRA:                     " + fixed(a.lra, 1) + " LU\n";
        s += "  LUFS short max:          " + fixed(a.lufsShortMax, 1) + " LUFS\n";
        s += "  LUFS short min:          " + fixed(a.lufsShortMin, 1) + " LUFS\n";
    }
    else
    {
        s += notMeasured("LRA") + notMeasured("LUFS short max/min");
    }

    s += has(ValidSpectralSlope) ? "  Spectral slope:          " + fixed(a.spectralSlope, 1) + " dB/oct\n"
                                 : notMeasured("Spectral slope");
    s += has(ValidSpectralFlatness) ? "  Spectral flatness:       " + fixed(a.spectralFlatness, 3) + "\n"
                                    : notMeasured("Spectral flatness");

    s += "\nMASTER V2 TECHNICAL / CREATIVE VERDICTS:\n"
         "  Technical compliance and creative potential are separate. IN_SPEC is not a defect. Creative opportunity "
         "is optional, genre-aware headroom, never permission to assume 'more is better'.\n";
    // The stereo bit both gates the width verdict and takes part in choosing its policy below.
    const bool stereo = has(ValidStereo);
    s += verdictLine(master, tolerances, "Integrated LUFS", "lufs_integrated", a.lufsIntegrated, has(ValidLoudness), 1,
                     CharacterPolicy::TOWARD_HIGH);
    s += verdictLine(master, tolerances, "True peak", "true_peak", a.truePeakDb, has(ValidTruePeak), 1,
                     CharacterPolicy::ENVELOPE_ONLY);
    s += verdictLine(master, tolerances, "LRA", "lra", a.lra, has(ValidLra), 1, CharacterPolicy::ENVELOPE_ONLY);
    // Width may read as character toward the high end only while mono fold loss is 3 dB or less:
    // 2.5 dB gives TOWARD_HIGH, 4.0 dB gives ENVELOPE_ONLY.
    s += verdictLine(master, tolerances, "Stereo width", "stereo_width", a.stereoWidth, stereo, 2,
                     stereo && a.monoFoldLossDb <= 3.0f ? CharacterPolicy::TOWARD_HIGH
                                                        : CharacterPolicy::ENVELOPE_ONLY);

    // The capture generation is cast to std::int32_t before integer() formats it.
    s += "  Capture generation: " + integer(static_cast<std::int32_t>(a.captureGeneration))
         + " | transport samples: " + integer(a.transportStartSample) + " to " + integer(a.transportEndSample) + "\n";
    // The summary ends without a newline; callers append their own separator after it.
    s += "  Genre: " + master.genre + "  |  Skill: " + master.skill;
    return s;
}

MetricVerdict makeMasterMetricVerdict(const AudioFigures& master, const std::string& genre, const char* metricKey,
                                      double value, MetricValidityBit bit, int decimals, CharacterPolicy policy,
                                      const ITolerances& tolerances)
{
    // A null metric key becomes an empty key for both the range lookup and classify.
    const std::string key = metricKey != nullptr ? metricKey : "";
    const auto range = tolerances.resolvedRange(genre, "master", key);
    // Unlike verdictLine, classify runs even when the bit is unset or the range is invalid; the
    // measured flag and the range's validity are passed on for it to decide.
    return VerdictEngine::classify(key, value, measured(master.validityMask, bit), targetRange(range, policy), decimals);
}

MeasurementSnapshot toV2MasterSnapshot(const AudioFigures& master)
{
    MeasurementSnapshot snapshot;
    snapshot.captureId = master.captureId;
    snapshot.captureGeneration = master.captureGeneration;
    snapshot.sourceKind = SourceKind::Master;
    snapshot.sourceId = "master-bus";
    snapshot.transportStartSample = master.transportStartSample;
    snapshot.transportEndSample = master.transportEndSample;
    snapshot.duration_sec = master.analysisDurationSec;
    snapshot.active_rms_db = master.rmsDb;
    snapshot.stereo_width = master.stereoWidth;
    // All sixteen fingerprint entries are copied element by element.
    for (int i = 0; i < 16; ++i)
        snapshot.signal_fingerprint[i] = master.fingerprint[i];
    // Only these five validity bits are set from the master mask here; no other bit of the
    // snapshot's validity is written by this function.
    for (const auto bit : { ValidLevel, ValidTruePeak, ValidLoudness, ValidLra, ValidStereo })
        setValidity(snapshot.validity, bit, measured(master.validityMask, bit));
    return snapshot;
}
} // namespace nemro::prompt

/*
 * Stateless helpers for the legacy prompt records. They label and match channels, pick class words
 * for measured figures, detect small percussion, name musical notes, and build short text pieces
 * gated on validity or emptiness. The class-word functions test their thresholds in order from one
 * end, so the first bound a value passes decides its class.
 */
#include "chat/text/LegacyRecords.h"

#include "chat/text/CharClass.h"
#include "chat/text/Markup.h"
#include "chat/text/PromptFormat.h"

#include <cmath>

namespace nemro::prompt
{
std::string channelLabel(const std::string& name, int slot)
{
    // `slot` is zero-based, so an unnamed slot 0 is labelled "Ch 1".
    return name.empty() ? "Ch " + integer(slot + 1) : name;
}

ReaderFigures withIntegratedLoudness(ReaderFigures figures)
{
    // An integrated loudness at or below -119 counts as unmeasured, and the existing displayLufs
    // is kept.
    if (figures.integratedLufs > -119.0f)
        figures.displayLufs = figures.integratedLufs;
    return figures;
}

bool sameChannelName(const std::string& a, const std::string& b)
{
    // Names are trimmed and upper-cased per code point before comparison, so " kick" matches
    // "Kick".
    const auto folded = [](const std::string& text) {
        auto points = nemro::chat::toUtf32(trimmed(text));
        for (auto& c : points)
            c = nemro::chat::upperCase(c);
        return points;
    };
    return folded(a) == folded(b);
}

bool sectionMatches(const ChannelSectionText& section, int slot, const std::string& name)
{
    // A negative section index means the section has no index. A matching index decides first;
    // otherwise the names are compared.
    if (section.index >= 0 && section.index == slot)
        return true;
    return sameChannelName(section.channelName, name);
}

// A value exactly on a boundary goes to the upper class: exactly 4 dB is NARROW and exactly 15 dB
// is PUNCHY.
const char* dynamicRangeClass(float crestDb)
{
    if (crestDb < 4.0f)
        return "VERY LOW DR (<4 dB -- heavy limiting on a full bus, but normal transient behaviour for a lone "
               "kick/snare/clap; not automatically a defect)";
    if (crestDb < 8.0f)
        return "NARROW (4-8 dB -- normal for transient sources like kicks/snares)";
    if (crestDb < 15.0f)
        return "MODERATE (8-15 dB)";
    return "PUNCHY (>15 dB)";
}

const char* oddEvenClass(float ratio)
{
    // A ratio of exactly 3.0 reads as a mild odd lean, and 0.7 or below reads as even-dominant.
    if (ratio > 3.0f)
        return "odd-dominant (bright, edgy tonal character)";
    if (ratio > 1.5f)
        return "mild odd lean (slightly edgy tone)";
    if (ratio > 0.7f)
        return "balanced (neutral tonal character)";
    return "even-dominant (warm, round tonal character)";
}

const char* harmonicRichnessClass(float thdPercent)
{
    if (thdPercent < 2.0f)
        return "minimal harmonics (clean / processed signal)";
    if (thdPercent < 8.0f)
        return "low harmonic richness";
    if (thdPercent < 25.0f)
        return "moderately rich harmonics";
    if (thdPercent < 60.0f)
        return "high harmonic richness";
    if (thdPercent < 90.0f)
        return "very high harmonic richness";
    return "extremely saturated / heavily processed";
}

const char* flatnessClass(float flatness)
{
    if (flatness < 0.025f)
        return "very tonal / pure (direct DI signal -- near-sine wave)";
    if (flatness < 0.1f)
        return "tonal (few harmonics -- synth lead or clean DI)";
    if (flatness < 0.3f)
        return "moderate harmonic content";
    if (flatness < 0.45f)
        return "harmonically rich";
    return "noise-like / very complex";
}

const char* const kPercussiveThdNote = " (natural for punchy/percussive sources -- not a saturation issue)";

bool isSingleSmallPercussion(const std::string& n)
{
    // "tamb " and "bell " need a following space so the bare word inside a longer name is not
    // matched; the bare names alone are matched by equality. "claps bus" is excluded so a clap bus
    // does not count as a single source.
    return containsAny(n, { "conga", "bongo", "shaker", "tambourine", "tamb ", "snap", "cowbell", "agogo", "woodblock",
                            "triangle", "djembe", "tabla", "bell " })
           || (contains(n, "clap") && ! contains(n, "claps bus")) || n == "tamb" || n == "bell";
}

bool isPercussiveSource(const std::string& stemType, const std::string& lowerName)
{
    if (stemType == "kick" || stemType == "snare" || stemType == "hihat" || stemType == "mallets")
        return true;
    // Percussion stems count only when the name marks a single small instrument. `lowerName` must
    // already be lower-case, like the match words.
    return stemType == "percussion" && isSingleSmallPercussion(lowerName);
}

std::string noteName(float hz)
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Converts frequency to a MIDI-style position where 440 Hz is 69 and each octave up adds 12. A
    // zero or negative frequency makes the log non-finite, and the function returns "N/A".
    const float position = 12.0f * std::log2(hz / 440.0f) + 69.0f;
    if (! std::isfinite(position))
        return "N/A";
    const long m = std::lrint(position);
    const long index = ((m % 12) + 12) % 12;
    // Example: 261.63 Hz rounds to 60, giving index 0 and octave 60/12 - 1 = 4, so the result is
    // "C4".
    return std::string(names[index]) + integer(m / 12 - 1);
}

const char* const kMaskingReportNotAvailable =
    "CROSS-CHANNEL MASKING & BUILDUP REPORT: NOT AVAILABLE THIS PASS. The masking and buildup report could not "
    "be produced. This is an absence of evidence, NOT a finding that the mix is clean. Do not characterise "
    "masking or buildup at all.\n\n";

std::string maskingReportOrNotice(const std::string& report)
{
    // An empty report is replaced by the notice; a non-empty report gets a trailing newline.
    return report.empty() ? std::string(kMaskingReportNotAvailable) : report + "\n";
}

std::string gated(std::uint64_t validityMask, MetricValidityBit bit, const std::string& value)
{
    return measured(validityMask, bit) ? value : std::string("NOT_MEASURED");
}

std::string adviceSlotText(const std::string& adviceBullets)
{
    return adviceBullets.empty() ? std::string() : "\n\nADVICE ALREADY GIVEN SINCE LAST ANALYZE:\n" + adviceBullets;
}

std::string questionLine(const std::string& question, const std::string& referenceBlock)
{
    return "Question: " + question + (referenceBlock.empty() ? std::string() : "\n\n" + referenceBlock);
}

bool reaches(float magnitude, float threshold)
{
    // The 1e-4 slack lets a value rounded just below the threshold still count; for example,
    // 2.99995 reaches 3.
    return magnitude + 1.0e-4f >= threshold;
}

const char* bandChangeVerdict(float previousLevel, float previousRms, float currentRms, const ResolvedRange& range,
                              float d)
{
    // The negated comparisons also send NaN RMS values to "CHANGED".
    if (! range.valid || ! (previousRms > -68.0f) || ! (currentRms > -68.0f))
        return "CHANGED";
    // The position is the band's level relative to RMS before the change. A band below min
    // improves when raised (d > 0), a band above max improves when lowered, and a band inside the
    // range is only "CHANGED".
    const float position = previousLevel - previousRms;
    if (position < static_cast<float>(range.min))
        return d > 0.0f ? "IMPROVED" : "DEGRADED";
    if (position > static_cast<float>(range.max))
        return d > 0.0f ? "DEGRADED" : "IMPROVED";
    return "CHANGED";
}

std::string bandShiftText(float d)
{
    // A negative d already carries its minus sign, so a 2 dB cut reads "cut -2.0 dB". A d of zero
    // also takes the "cut" wording.
    return d > 0.0f ? "shifted +" + fixed(d, 1) + " dB" : "cut " + fixed(d, 1) + " dB";
}
} // namespace nemro::prompt

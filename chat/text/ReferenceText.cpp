/*
 * Prepares reference tracks for the prompt. It level-shifts their loudness figures to an anchor,
 * titles them, and wraps their text in a notice chosen by whether an anchor was given. It also
 * picks that anchor from live or saved loudness, and splits a magnitude spectrum into seven band
 * energy shares.
 */
#include "chat/text/ReferenceText.h"

#include "chat/text/PromptFormat.h"

#include <algorithm>
#include <cmath>

namespace nemro::prompt
{
void applyLoudnessAnchor(AudioFigures& r, float anchorLufs)
{
    // A zero anchor means no shift; the negated test also skips a NaN integrated loudness, as well
    // as one at or below the floor.
    if (anchorLufs == 0.0f || ! (r.lufsIntegrated > kLevelShiftFloorLufs))
        return;
    // Example: anchor -14 and integrated -9 give shift -5, lowering every listed level and each
    // band by 5 dB; other figures stay as measured.
    const float shift = anchorLufs - r.lufsIntegrated;
    for (float* value : { &r.lufsMomentary, &r.lufsIntegrated, &r.lufsShortMax, &r.lufsShortMin, &r.peakDb,
                          &r.truePeakDb, &r.rmsDb })
        *value += shift;
    for (auto& level : r.bandDb)
        level += shift;
}

std::string referenceTitle(int slot, const std::string& note)
{
    // slot is zero-based: slot 0 with note "club" gives "Ref 1 (club)".
    return "Ref " + integer(slot + 1) + (note.empty() ? std::string() : " (" + note + ")");
}

std::string referenceBlock(const std::string& body, float anchorLufs)
{
    // No reference text means no header or notice at all.
    if (body.empty())
        return {};
    std::string block = "REFERENCE TRACKS\n================\n\n";
    // A nonzero anchor marks shifted references; zero marks real delivery loudness, matching the
    // zero test in applyLoudnessAnchor.
    if (anchorLufs != 0.0f)
        block += "[NORMALISATION NOTICE -- the reference loudness has been LEVEL-SHIFTED]\n"
                 "The LUFS, RMS, Peak, and per-band dBFS values shown for each reference below\n"
                 "have been shifted to match the engineer's current loudness anchor\n"
                 "(" + fixed(anchorLufs, 1) + " LUFS) for apples-to-apples comparison at the same level.\n"
                 "The references' true delivery loudness was DIFFERENT -- the shift is purely\n"
                 "for like-for-like comparison.  Therefore:\n"
                 "  - Do NOT recommend raising or lowering the engineer's level to match a reference.\n"
                 "  - Do NOT cite the reference LUFS / RMS / Peak as a loudness target.\n"
                 "  - DO use the references for TONAL balance (per-band proportions),\n"
                 "    DYNAMICS (LRA, crest factor, transient ratio),\n"
                 "    STEREO field (width, correlation, mono fold loss),\n"
                 "    HARMONIC character (THD, odd/even, spectral slope).\n"
                 "Stem and Full Mix loudness targets are set by genre + workflow stage, NOT\n"
                 "by what the reference happens to sit at after normalisation.\n\n";
    else
        block += "[MASTERING REFERENCE NOTICE -- the reference loudness is REAL DELIVERY loudness]\n"
                 "The LUFS, RMS, Peak, and per-band dBFS values for each reference below are the\n"
                 "reference's ACTUAL DELIVERY loudness -- they have NOT been normalised.  This is\n"
                 "the mastering use case: the engineer wants to push their master toward the\n"
                 "reference's real LUFS / true-peak / spectral slope so the finished track sits\n"
                 "alongside it on a streaming platform.  Therefore:\n"
                 "  - DO recommend a limiter input-gain push to bring the engineer's master\n"
                 "    closer to the reference's integrated LUFS, when appropriate.\n"
                 "  - DO cite the reference LUFS / true peak / LRA as targets for the master bus.\n"
                 "  - DO compare every other dimension (tonal balance, stereo, harmonic,\n"
                 "    dynamics) directly -- both are at delivery loudness now.\n\n";
    return block + body;
}

float levelMatchAnchor(float liveMasterLufs, std::optional<float> savedMasterLufs,
                       std::optional<float> savedFullMixLufs)
{
    // Falls back from the live master to the saved master, then to the saved full mix; the first
    // value above the floor wins, else the default.
    float x = liveMasterLufs;
    if (x <= kLevelShiftFloorLufs && savedMasterLufs)
        x = *savedMasterLufs;
    if (x <= kLevelShiftFloorLufs && savedFullMixLufs)
        x = *savedFullMixLufs;
    return x > kLevelShiftFloorLufs ? x : kDefaultAnchorLufs;
}

void referenceBandShares(const float* spectrum, double sampleRate, float shares[7])
{
    const bool rated = sampleRate > 0.0 && std::isfinite(sampleRate);
    // Bins are sampleRate/2048 wide, e.g. 23.4375 Hz at 48 kHz; a missing or non-finite rate
    // assumes bins of about 44.1 kHz.
    const double binHz = rated ? sampleRate / 2048.0 : 21.5;
    const double edges[8] = { 20.0, 80.0, 300.0, 600.0, 2000.0, 5000.0, 8000.0, rated ? sampleRate / 2.0 : 22050.0 };
    double energy[7] = {};
    double total = 0.0;
    for (int j = 0; j < 7; ++j)
    {
        // Integer parts of the edge bins, taken within 0..1024 so that no rate overflows them.
        const int lo = std::max(1, static_cast<int>(std::clamp(edges[j] / binHz, 0.0, 1024.0)));
        const int hi = std::min(1023, static_cast<int>(std::clamp(edges[j + 1] / binHz, 0.0, 1024.0)));
        for (int k = lo; k <= hi; ++k)
            energy[j] += static_cast<double>(spectrum[k]) * static_cast<double>(spectrum[k]);
        total += energy[j];
    }
    // The tiny term keeps a silent spectrum from dividing by zero, so all its shares come out 0.
    total += 1e-9;
    for (int j = 0; j < 7; ++j)
        shares[j] = static_cast<float>(energy[j] / total);
}
} // namespace nemro::prompt

/*
 * Builds one fully populated measurement record for the prompt-builder tests, plus a helper that
 * lifts a single rendered line out of a generated text. measuredSource writes a round, distinct
 * value into every figure, sets a genre and a skill string, and lets the caller pick the validity
 * mask. A test can therefore clear chosen bits while every number stays the same. lineStarting
 * then checks one line of the builder's output without comparing the whole text.
 */
#pragma once

// Records for the plain prompt builder tests: a source with every validity bit set
// and round values, and a helper that finds one line of a text.

#include "chat/text/PromptRecords.h"

#include <string>

namespace nemro::test
{
// Sets the twenty lowest bits, bit 0 through bit 19, and none above them.
constexpr std::uint64_t kAllValid = (1ull << 20) - 1;

// Only the mask depends on the argument; every figure below is written whatever the mask holds.
inline nemro::prompt::SourceRecord measuredSource(std::uint64_t mask = kAllValid)
{
    nemro::prompt::SourceRecord s;
    auto& a = s.figures;
    a.validityMask = mask;
    a.lufsMomentary = -8.4f;
    a.lufsIntegrated = -9.6f;
    a.peakDb = -0.3f;
    a.truePeakDb = 0.4f;
    a.rmsDb = -11.2f;
    // The seven shares add up to exactly 1.0 (0.18 + 0.24 + 0.11 + 0.2 + 0.12 + 0.09 + 0.06).
    const float shares[7] = { 0.18f, 0.24f, 0.11f, 0.2f, 0.12f, 0.09f, 0.06f };
    const float levels[7] = { -14.1f, -13.0f, -19.5f, -16.2f, -20.4f, -22.8f, -25.0f };
    for (int b = 0; b < 7; ++b)
    {
        a.bandShare[b] = shares[b];
        a.bandDb[b] = levels[b];
    }
    a.dynamicRangeDb = 10.9f;
    a.crestFactorDb = 10.9f;
    a.dynamicRangeVariance = 1.25f;
    a.transientRatio = 6.5f;
    a.stereoCorrelation = 0.82f;
    a.stereoWidth = 0.46f;
    a.lrImbalanceDb = 0.2f;
    a.monoFoldLossDb = 1.4f;
    a.dcOffset = 0.0002f;
    const float correlations[4] = { 0.99f, 0.95f, 0.8f, 0.61f };
    for (int b = 0; b < 4; ++b)
        a.bandCorrelation[b] = correlations[b];
    a.lra = 5.2f;
    a.lufsShortMax = -7.9f;
    a.lufsShortMin = -12.6f;
    a.spectralSlope = -4.5f;
    a.spectralFlatness = 0.214f;
    a.noiseFloorDb = -78.5f;
    a.sibilanceRatio = 0.083f;
    a.resonance1Hz = 187.5f;
    a.resonance1Db = 6.25f;
    a.resonance1Q = 4.0f;
    a.resonance2Hz = 2500.0f;
    a.resonance2Db = 3.5f;
    a.resonance2Q = 8.0f;
    a.pitchHz = 55.0f;
    a.pitchStabilityCents = 12.5f;
    a.thdPercent = 4.0f;
    a.oddEvenRatio = 1.35f;
    a.analysisDurationSec = 15.0f;
    a.spectralFrames = 160;
    a.silenceRatio = 0.02f;
    a.captureGeneration = 7;
    // The span is 816000 - 96000 = 720000 samples, which at 48 kHz is the 15 s of
    // analysisDurationSec.
    a.transportStartSample = 96000;
    a.transportEndSample = 816000;
    s.genre = "Tech House";
    s.skill = "Expert";
    return s;
}

// The whole line of `text` that begins with `prefix` (with its line feed), or "".
inline std::string lineStarting(const std::string& text, const std::string& prefix)
{
    // A prefix at offset 0 is matched in place. Otherwise the search wants the prefix right after
    // a line feed, so a match in the middle of a line is never returned. The ++at then steps past
    // that line feed.
    std::size_t at = 0;
    if (text.compare(0, prefix.size(), prefix) != 0)
    {
        at = text.find("\n" + prefix);
        if (at == std::string::npos)
            return {};
        ++at;
    }
    // With no closing line feed the rest of the text is returned. Otherwise end - at + 1 keeps the
    // feed: "a\nb: 1\nc" with prefix "b:" gives at 2, end 6, length 5, so the result is "b: 1\n".
    // An empty prefix matches at 0 and returns the first line.
    const auto end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}
} // namespace nemro::test

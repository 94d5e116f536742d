// The measurement report of one source: every section with and without its
// validity bits, the number forms of its lines and its edge cases.

#include "chat/text/SourceReport.h"

#include "tests/chat/text/FakeTolerances.h"
#include "tests/chat/text/PromptTestRecords.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using nemro::prompt::formatAnalysis;
using nemro::test::FakeTolerances;
using nemro::test::lineStarting;
using nemro::test::measuredSource;
using namespace nemro::measurement_v2;

// Fixes the source name "Kick", key "F minor" and stem type "kick", so each test only varies the
// source, the tempo and the tolerances; 124 BPM and default tolerances unless given.
std::string report(const nemro::prompt::SourceRecord& s, float bpm = 124.0f, const FakeTolerances& t = {})
{
    return formatAnalysis(s, "Kick", bpm, "F minor", "kick", t);
}

TEST(SourceReport, NothingMeasuredPrintsEveryHeadingAndNotMeasuredLines)
{
    // A validity mask of zero: every measured line prints NOT_MEASURED, but every heading still
    // appears, and so do the window line and the tempo line.
    auto s = measuredSource(0);
    // 12.34 prints as "12.3s", and a silence ratio of 0.999 prints as "99%", not 100, so the
    // percentage is cut down rather than rounded.
    s.figures.analysisDurationSec = 12.34f;
    s.figures.spectralFrames = 57;
    s.figures.silenceRatio = 0.999f;
    s.figures.clipping = true;       // no marker without its validity bit
    s.figures.truePeakClip = true;
    // A tempo of 0 prints "--" in place of a number.
    EXPECT_EQ(formatAnalysis(s, "Kick", 0.0f, "Unknown", "kick", FakeTolerances()),
              "=== Kick ===\n"
              "BPM: --  |  Key: Unknown\n"
              "Analysis window: 12.3s  |  Spectral frames: 57  |  Silence: 99%\n"
              "\nLoudness / level:\n"
              "  LUFS integrated: NOT_MEASURED\n"
              "  LUFS momentary max (400 ms): NOT_MEASURED\n"
              "  Sample peak:      NOT_MEASURED\n"
              "  RMS:              NOT_MEASURED\n"
              "  True peak:        NOT_MEASURED\n"
              "\nSpectral Balance:\n"
              "  Bands: NOT_MEASURED\n"
              "\nDynamics:\n"
              "  Dynamic range (crest, peak-RMS): NOT_MEASURED\n"
              "  Dynamic range variance:          NOT_MEASURED\n"
              "  Transient ratio/index:  NOT_MEASURED\n"
              "\nStereo:\n"
              "  Correlation: NOT_MEASURED\n"
              "  Width:       NOT_MEASURED\n"
              "  Mono fold loss: NOT_MEASURED\n"
              "  Per-band correlation: NOT_MEASURED\n"
              "\nExtended:\n"
              "  LRA:              NOT_MEASURED\n"
              "  LUFS short max:   NOT_MEASURED\n"
              "  LUFS short min:   NOT_MEASURED\n"
              "  Spectral slope:   NOT_MEASURED\n"
              "  DC offset:        NOT_MEASURED\n"
              "\nAdvanced Diagnostics:\n"
              "  Noise floor:      NOT_MEASURED\n"
              "  Brightness (HF):  NOT_MEASURED\n"
              "  Resonance candidates: NOT_MEASURED\n"
              "  Pitch:            NOT_MEASURED\n"
              "\nHarmonic character:\n"
              "  Harmonic content: NOT_MEASURED\n"
              "  Odd/even balance: NOT_MEASURED\n"
              "  Spectral flatness: NOT_MEASURED\n");
}

TEST(SourceReport, MeasuredLinesCarryTheirFormsAndVerdictSuffixes)
{
    // The default source has every validity bit set, so each line below carries its unit and,
    // where tolerances apply, its <...> verdict suffix.
    auto s = measuredSource();
    s.figures.clipping = true;
    s.figures.truePeakClip = true;
    const auto r = report(s);
    // Each pair is a line prefix and the whole line expected. Band shares of 10% and above print
    // without decimals ("18%"), and those below print with one ("9.0%"); the suffix always keeps
    // one decimal. Only the first resonance candidate adds "before cutting".
    const std::pair<const char*, const char*> lines[] = {
        { "BPM:", "BPM: 124  |  Key: F minor\n" },
        { "  LUFS integrated:", "  LUFS integrated: -9.6 LUFS\n" },
        { "  LUFS momentary", "  LUFS momentary max (400 ms): -8.4 LUFS\n" },
        { "  Sample peak:", "  Sample peak:      -0.3 dBFS\n" },
        { "  True peak:", "  True peak:        0.4 dBTP\n" },
        { "  Sub ", "  Sub (20-80 Hz)      : 18%  [-14.1 dBFS] <Tech House/kick sub_pct 18.0>\n" },
        { "  Harsh", "  Harsh (5-8 kHz)     : 9.0%  [-22.8 dBFS] <Tech House/kick harsh_pct 9.0>\n" },
        { "  Dynamic range var", "  Dynamic range variance:          1.25 dB\n" },
        { "  Transient", "  Transient ratio/index:  6.50 dB\n" },
        { "  Correlation:", "  Correlation: 0.82 <Tech House/kick stereo_correlation 0.82>\n" },
        { "  Width:", "  Width:       0.46 <Tech House/kick stereo_width 0.46>\n" },
        { "  Correlation Bass:", "  Correlation Bass: 0.95 <Tech House/kick correlation_low_mid 0.95>\n" },
        { "  DC offset:", "  DC offset:        0.020%\n" },
        { "  Brightness", "  Brightness (HF):  8.3%\n" },
        { "  Resonance candidate 1", "  Resonance candidate 1: 187.5 Hz  +6.2 dB, Q 4.0  [candidate -- verify by "
                                     "ear/sweep before cutting]\n" },
        { "  Resonance candidate 2", "  Resonance candidate 2: 2500 Hz  +3.5 dB, Q 8.0  [candidate -- verify by "
                                     "ear/sweep]\n" },
        { "  Pitch:", "  Pitch:            55.0 Hz  (stability \xC2\xB1" "12.5 cents)\n" },
        { "  Harmonic content:", "  Harmonic content: low harmonic content  [QUALITATIVE ENDPOINT]\n" },
        { "  Spectral flatness:", "  Spectral flatness: 0.214  [spectral evidence only; not a saturation verdict]\n" },
        { "  [CLIPPING", "  [CLIPPING DETECTED] sample peak -0.3 dBFS\n" },
        { "  [TRUE PEAK", "  [TRUE PEAK LIMIT EXCEEDED] 0.4 dBTP\n" },
    };
    // The prefix is streamed with a failure so the broken line is named.
    for (const auto& [prefix, line] : lines)
        EXPECT_EQ(lineStarting(r, prefix), line) << prefix;
}

TEST(SourceReport, WindowTempoBandAndOffsetEdges)
{
    auto s = measuredSource();
    // A negative tempo prints "--", and 127.9 prints "127", so the tempo is truncated rather than
    // rounded.
    EXPECT_EQ(lineStarting(report(s, -3.0f), "BPM:"), "BPM: --  |  Key: F minor\n");
    EXPECT_EQ(lineStarting(report(s, 127.9f), "BPM:"), "BPM: 127  |  Key: F minor\n");

    s.figures.analysisDurationSec = 12.34f;
    s.figures.silenceRatio = 0.29f;   // 28.999999 in double, 29 in single precision
    EXPECT_EQ(lineStarting(report(s), "Analysis window:"),
              "Analysis window: 12.3s  |  Spectral frames: 160  |  Silence: 29%\n");

    // 0.0949 gives 9.49%, which is under 10 and so prints one decimal, "9.5%". 0.125 gives exactly
    // 12.5, which prints as "12%" with no decimals (the half goes to even), while the suffix keeps
    // "12.5".
    s.figures.bandShare[0] = 0.0949f;
    s.figures.bandShare[1] = 0.25f;
    s.figures.bandShare[2] = 0.125f;  // exactly 12.5 percent
    // The offset prints as a percent with three decimals: 0.00012 × 100 = 0.012.
    s.figures.dcOffset = 0.00012f;
    const auto r = report(s);
    EXPECT_EQ(lineStarting(r, "  Sub "), "  Sub (20-80 Hz)      : 9.5%  [-14.1 dBFS] <Tech House/kick sub_pct 9.5>\n");
    EXPECT_EQ(lineStarting(r, "  Mud "), "  Mud (80-300 Hz)     : 25%  [-13.0 dBFS] <Tech House/kick mud_pct 25.0>\n");
    EXPECT_EQ(lineStarting(r, "  Box "), "  Box (300-600 Hz)    : 12%  [-19.5 dBFS] <Tech House/kick box_pct 12.5>\n");
    EXPECT_EQ(lineStarting(r, "  DC offset:"), "  DC offset:        0.012%\n");
}

TEST(SourceReport, ResonanceAndPitchCases)
{
    struct Case
    {
        // Whether ValidResonance2 stays set in the mask.
        bool second;
        float hz1;
        float hz2;
        const char* lines;
    };
    // With no second bit and no first frequency, the "none" line appears. With the bit set but
    // both frequencies 0, nothing prints between Brightness and Pitch. A zero first frequency
    // alone leaves only candidate 2.
    const Case cases[] = {
        { false, 0.0f, 300.0f, "  Resonance candidates: none above validated detector threshold\n" },
        { true, 0.0f, 0.0f, "" },
        { true, 0.0f, 300.0f, "  Resonance candidate 2: 300 Hz  +3.5 dB, Q 8.0  [candidate -- verify by ear/sweep]\n" },
        { false, 187.5f, 300.0f, "  Resonance candidate 1: 187.5 Hz  +6.2 dB, Q 4.0  [candidate -- verify by "
                                 "ear/sweep before cutting]\n" },
    };
    for (const auto& c : cases)
    {
        // Clears only ValidResonance2 when the case does not keep it, and leaves every other bit
        // set.
        auto s = measuredSource(nemro::test::kAllValid & ~(c.second ? 0ull : std::uint64_t(ValidResonance2)));
        s.figures.resonance1Hz = c.hz1;
        s.figures.resonance2Hz = c.hz2;
        // A stability of 0 drops the "(stability ±...)" part of the Pitch line, as the expectation
        // below shows.
        s.figures.pitchStabilityCents = 0.0f;
        const auto r = report(s);
        // The text from the end of the Brightness line up to the Pitch line holds exactly the
        // resonance lines, so that slice is compared whole.
        const auto from = r.find("  Brightness (HF):");
        const auto to = r.find("  Pitch:");
        const auto brightness = lineStarting(r, "  Brightness (HF):");
        EXPECT_EQ(r.substr(from + brightness.size(), to - from - brightness.size()), c.lines) << c.hz1 << " " << c.second;
        EXPECT_EQ(lineStarting(r, "  Pitch:"), "  Pitch:            55.0 Hz\n");
    }
}

TEST(SourceReport, HarmonicContentWords)
{
    // The bounds are lower-inclusive: 2, 8, 25, 60 and 90 each start a new word. NaN fails every
    // comparison and lands on the last word, "extreme".
    const std::pair<float, const char*> cases[] = {
        { 1.99f, "minimal harmonic content" }, { 2.0f, "low harmonic content" },
        { 7.99f, "low harmonic content" },     { 8.0f, "moderate harmonic richness" },
        { 25.0f, "high harmonic richness" },   { 60.0f, "very high harmonic richness" },
        { 89.9f, "very high harmonic richness" }, { 90.0f, "extreme harmonic richness" },
        { std::nanf(""), "extreme harmonic richness" },
    };
    for (const auto& [thd, word] : cases)
        EXPECT_EQ(nemro::prompt::harmonicContentWord(thd), word) << thd;
}

TEST(SourceReport, QualityWarningAndMissingRanges)
{
    auto s = measuredSource();
    // A low-confidence source gets the quality warning ahead of its "=== Kick ===" heading.
    s.figures.lowConfidence = true;
    FakeTolerances none;
    // Without suffixes, band and correlation lines end after their value and drop the <...>
    // verdict.
    none.suffixes = false;
    const auto r = report(s, 124.0f, none);
    // An rfind at position 0 returns 0 only when the report starts with this text.
    EXPECT_EQ(r.rfind("[ANALYSIS QUALITY WARNING] \nTreat the following measurements as estimates only. Ask the "
                      "engineer to load more audio or play through more content before analyzing.\n\n=== Kick ===\n",
                      0),
              0u);
    EXPECT_EQ(lineStarting(r, "  Sub "), "  Sub (20-80 Hz)      : 18%  [-14.1 dBFS]\n");
    EXPECT_EQ(lineStarting(r, "  Correlation High:"), "  Correlation High: 0.61\n");
}
} // namespace

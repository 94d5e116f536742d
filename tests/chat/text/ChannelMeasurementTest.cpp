// One Reader channel's measurement text and the report of its changes since the
// chip's previous Analyze.

#include "chat/text/ChannelMeasurement.h"
#include "tests/chat/text/FakeTolerances.h"
#include "tests/chat/text/PromptTestRecords.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace nemro::prompt;
using namespace nemro::measurement_v2;
using nemro::test::FakeTolerances;
using nemro::test::lineStarting;

constexpr std::uint64_t kAll = nemro::test::kAllValid;

// A measured synth channel with round values.
ReaderFigures synth()
{
    ReaderFigures c;
    // kAll sets every validity bit; later cases clear single bits to make one measurement
    // unusable.
    c.validityMask = kAll;
    // Display and integrated loudness match at -16. The change report reads displayLufs, which the
    // louder and quieter cases move.
    c.displayLufs = c.integratedLufs = -16.0f;
    c.momentaryLufs = -15.0f;
    c.samplePeakDb = -4.0f;
    c.activeRmsDb = -18.0f;
    c.crestFactorDb = 9.0f;
    // The shares sum to 1.0 and Mid is loudest at -20 dBFS. The sub sits 12 dB under the -18 dB
    // RMS, which the change-report ranges depend on.
    const float shares[7] = { 0.05f, 0.2f, 0.15f, 0.3f, 0.15f, 0.1f, 0.05f };
    const float levels[7] = { -30.0f, -22.0f, -24.0f, -20.0f, -25.0f, -28.0f, -33.0f };
    for (int b = 0; b < 7; ++b)
    {
        c.bandFraction[b] = shares[b];
        c.bandDb[b] = levels[b];
    }
    c.dynamicRangeVariance = 3.2f;
    c.transientIndexDb = 2.0f;
    c.decayTimeMs = 240.0f;
    c.stereoWidth = 0.6f;
    c.stereoCorrelation = 0.5f;
    // THD 12% with a valid pitch shows the harmonic group. Together with flatness 0.2 and 220 Hz,
    // this produces the lines the harmonic test checks.
    c.thdPercent = 12.0f;
    c.oddEvenRatio = 1.0f;
    c.spectralFlatness = 0.2f;
    c.pitchHz = 220.0f;
    c.pitchConfidence = 0.8f;
    c.secondsAccumulated = 12.0f;
    return c;
}

// Builds the measurement text with fresh tolerances, suffixes switched off and the genre fixed at
// Tech House; only the name and stem type vary per call.
std::string text(const ReaderFigures& c, const std::string& name = "Pad", const std::string& type = "")
{
    FakeTolerances tolerances;
    tolerances.suffixes = false;
    return channelMeasurementText(c, name, "Tech House", type, tolerances);
}

TEST(ChannelMeasurement, DataLinesLineUpAndFixedLinesStay)
{
    auto c = synth();
    const auto s = text(c);
    // The label is padded to 36 characters, so the value starts in the same column as the delay
    // and tail lines. The band share line uses a narrower column.
    EXPECT_EQ(lineStarting(s, "  Level:"), "  Level:" + std::string(28, ' ') + "-16.0 LUFS  (moderate mix level -- normal for most stems)\n");
    EXPECT_EQ(lineStarting(s, "  Mid (600 Hz-2 kHz):"), "  Mid (600 Hz-2 kHz):      30%  (-20.0 dBFS)\n");
    EXPECT_EQ(lineStarting(s, "  Delay / echo:"),
              "  Delay / echo:                     NOT_MEASURED (requires validated delay detector; do not infer from "
              "zero)\n");
    EXPECT_EQ(lineStarting(s, "  TailLength"), "  TailLength (body ring):           240 ms  (medium body)\n");
    // The text must open with the evidence contract.
    EXPECT_EQ(s.rfind("V2 EVIDENCE CONTRACT: ", 0), 0u);
    EXPECT_NE(s.find("BAND BLOCK\n  Level:"), std::string::npos) << "the band verdicts follow the spectral lines";

    // With the decay and stereo bits cleared, tail, correlation and width print NOT_MEASURED. The
    // delay line stays NOT_MEASURED, and the 120 ms delay value does not show.
    c.validityMask &= ~std::uint64_t(ValidDecay | ValidStereo);
    c.delayTimeMs = 120.0f;
    const auto unmeasured = text(c);
    EXPECT_EQ(lineStarting(unmeasured, "  TailLength"),
              "  TailLength (body ring):           NOT_MEASURED -- no validated clean decay event in this capture; say "
              "NOTHING quantitative about decay\n");
    EXPECT_EQ(lineStarting(unmeasured, "  Correlation:"), "  Correlation:                      NOT_MEASURED\n");
    EXPECT_EQ(lineStarting(unmeasured, "  Width:"), "  Width:                            NOT_MEASURED\n");
    EXPECT_NE(unmeasured.find("  Delay / echo:                     NOT_MEASURED"), std::string::npos);
}

TEST(ChannelMeasurement, LevelClassesAndDynamicsAlerts)
{
    const struct
    {
        float lufs;
        float variance;
        const char* level;
        const char* alert; // "" for none
    } cases[] = {
        { -12.0f, 3.0f, "moderate mix level -- normal for most stems", "" },
        { -2.9f, 0.9f, "very hot -- clipping imminent", "[OVER-COMPRESSION ALERT] DynVariance 0.9 dB" },
        { -30.0f, 7.1f, "low mix level -- intentional or check gain", "[UNDER-COMPRESSION NOTE] DynVariance 7.1 dB" },
        { -60.0f, 0.5f, "silent / no signal", "" },  // no alert without signal
    };
    for (const auto& k : cases)
    {
        auto c = synth();
        c.displayLufs = k.lufs;
        c.dynamicRangeVariance = k.variance;
        const auto s = text(c);
        EXPECT_NE(lineStarting(s, "  Level:").find(k.level), std::string::npos) << k.lufs;
        // Both alert tags contain "COMPRESSION ", so this single search detects either one.
        const bool alerted = s.find("COMPRESSION ") != std::string::npos;
        EXPECT_EQ(alerted, *k.alert != '\0') << k.lufs;
        if (*k.alert != '\0')
        {
            EXPECT_NE(s.find(k.alert), std::string::npos) << k.lufs;
        }
    }
}

TEST(ChannelMeasurement, HarmonicGroupNeedsPitchAndThd)
{
    auto c = synth();
    // Without the pitch bit the whole harmonic group disappears, alert included, even at THD 95%
    // on a kick.
    c.validityMask &= ~std::uint64_t(ValidPitch);
    c.thdPercent = 95.0f;
    const auto s = text(c, "Kick", "kick");
    EXPECT_EQ(s.find("Harmonic character:"), std::string::npos);
    EXPECT_EQ(s.find("ALERT] Harmonic"), std::string::npos);
    EXPECT_EQ(s.find("Spectral flatness:"), std::string::npos);
    EXPECT_EQ(s.find("Fundamental:"), std::string::npos);

    const auto full = text(synth());
    // There are two "Harmonic character" lines. lineStarting returns the first, THD-based one; the
    // second, odd/even one reads balanced for a ratio of 1.0.
    EXPECT_EQ(lineStarting(full, "  Harmonic character:"),
              "  Harmonic character:               lightly saturated / natural overtones  -- QUALITATIVE ONLY: never cite "
              "a THD percentage or call this distortion\n");
    EXPECT_NE(full.find("  Harmonic character:               balanced (neutral tonal character)\n"), std::string::npos);
    EXPECT_NE(full.find("  Spectral flatness:                0.20  (moderate harmonic content)\n"), std::string::npos);
    EXPECT_NE(full.find("  Fundamental:                      A3 (220 Hz)\n"), std::string::npos);
}

TEST(ChannelMeasurement, SaturationAlerts)
{
    const char* percussive = "Harmonic load is extremely high even for a percussive source";
    const char* synthetic = "Harmonic load is very high for a synth/electronic source";
    const char* clean = "[CLEAN-SIGNAL NOTE]";
    // THD 90 gives the percussive alert whether the source is percussive by name or by type, while
    // 70 gives the synth alert even for the percussion-typed "Claps Bus". Clipping or an invalid
    // flatness removes the alert, and 1.2% gives the clean-signal note. Transient index 6 at 70%
    // gives nothing, and "Noise" at 86% with flatness 0.3 gets the percussive text.
    const struct
    {
        const char* name;
        const char* type;
        float transient;
        bool flatnessValid;
        float flatness;
        float thd;
        bool clipping;
        const char* expected; // nullptr: no alert
    } cases[] = {
        { "Snare Top", "", 2.0f, true, 0.1f, 90.0f, false, percussive },
        { "Shaker 2", "percussion", 4.0f, true, 0.1f, 90.0f, false, percussive },
        { "Claps Bus", "percussion", 4.0f, true, 0.2f, 70.0f, false, synthetic },
        { "Lead", "", 2.0f, true, 0.2f, 70.0f, false, synthetic },
        { "Lead", "", 2.0f, true, 0.2f, 70.0f, true, nullptr },
        { "Lead", "", 2.0f, false, 0.2f, 70.0f, false, nullptr },
        { "Lead", "", 2.0f, true, 0.2f, 1.2f, false, clean },
        { "Lead", "", 6.0f, true, 0.2f, 70.0f, false, nullptr },  // percussive by its transients, under 85
        { "Noise", "", 2.0f, true, 0.3f, 86.0f, false, percussive },
    };
    for (const auto& k : cases)
    {
        auto c = synth();
        c.transientIndexDb = k.transient;
        if (! k.flatnessValid)
            c.validityMask &= ~std::uint64_t(ValidSpectralFlatness);
        c.spectralFlatness = k.flatness;
        c.thdPercent = k.thd;
        c.clipping = k.clipping;
        const auto s = text(c, k.name, k.type);
        // Either tag counts, so a case expecting nothing also fails on a clean-signal note.
        const bool any = s.find("SATURATION ALERT") != std::string::npos || s.find(clean) != std::string::npos;
        EXPECT_EQ(any, k.expected != nullptr) << k.name << " " << k.thd;
        if (k.expected != nullptr)
        {
            EXPECT_NE(s.find(k.expected), std::string::npos) << k.name << " " << k.thd;
        }
    }
}

TEST(ChannelMeasurement, OddEvenLineResonancesSpaceAndClipping)
{
    auto c = synth();
    // The odd/even line appears only above 0.5% THD: 0.5 hides it and 0.51 shows it.
    c.thdPercent = 0.5f;
    EXPECT_EQ(text(c).find("balanced (neutral"), std::string::npos);
    c.thdPercent = 0.51f;
    EXPECT_NE(text(c).find("balanced (neutral"), std::string::npos);

    c.resonance1Hz = 180.0f;
    c.resonance1Db = 5.9f;
    c.resonance1Q = 4.0f;
    c.resonance2Hz = 2500.0f;
    c.resonance2Db = 9.0f;
    c.resonance2Q = 8.0f;
    // Peak 1 at 5.9 dB keeps the whole resonance block out, even with peak 2 at 9 dB. At 6.0 dB
    // both peaks are listed.
    EXPECT_EQ(text(c).find("[RESONANCES]"), std::string::npos);
    c.resonance1Db = 6.0f;
    EXPECT_NE(text(c).find("\n[RESONANCES]\n  Peak 1:                           180 Hz  +6.0 dB, Q 4.0  [narrow peak -- "
                           "candidate for surgical bell cut]\n  Peak 2:                           2500 Hz  +9.0 dB, Q 8.0"),
              std::string::npos);
    // Clearing the second resonance bit drops only the Peak 2 line.
    c.validityMask &= ~std::uint64_t(ValidResonance2);
    EXPECT_EQ(text(c).find("Peak 2:"), std::string::npos);

    // A -18 dB tail reads as strong and raises the over-wet alert. Clearing the wetness bit turns
    // the line into "not judged" while wetnessValid stays true, so both are needed for a
    // judgement.
    c.wetnessValid = true;
    c.wetnessTailDb = -18.0f;
    const auto wet = text(c);
    EXPECT_NE(wet.find("  Tail floor between hits:          -18.0 dB below hit peak  (strong sustained tail"),
              std::string::npos);
    EXPECT_NE(wet.find("  [OVER-WET ALERT] Tail floor -18.0 dB below hit peak"), std::string::npos);
    c.validityMask &= ~std::uint64_t(ValidWetness);
    EXPECT_NE(text(c).find("  Tail floor between hits:          not judged"), std::string::npos);

    c.clipping = true;
    const auto clipped = text(c);
    EXPECT_NE(clipped.find("  Clipping detected:                YES -- gain staging issue\n"), std::string::npos);
    // The clipping banner is exactly 27 characters and ends the text.
    EXPECT_EQ(clipped.substr(clipped.size() - 27), "\n*** CLIPPING DETECTED ***\n");
}

TEST(ChannelMeasurement, NumberTexts)
{
    const struct
    {
        float hz;
        const char* note;
    } notes[] = { { 0.0f, "N/A" },          { -5.0f, "N/A" },         { 8.0f, "C-1 (8 Hz)" },
                  { 8.66f, "C#-1 (9 Hz)" }, { 27.5f, "A0 (28 Hz)" },   { 440.0f, "A4 (440 Hz)" },
                  { 261.63f, "C4 (262 Hz)" }, { 55.0f, "A1 (55 Hz)" } };
    // Zero and negative pitches give N/A. Other frequencies get the nearest note and print rounded
    // to whole hertz, so 8.66 reads C#-1 (9 Hz).
    for (const auto& n : notes)
        EXPECT_EQ(noteNameText(n.hz), n.note) << n.hz;
    // The share is truncated, not rounded, so 0.999 prints 99%; the level is rounded to one
    // decimal.
    EXPECT_EQ(bandShareText(0.999f, -3.04f), "99%  (-3.0 dBFS)");
    EXPECT_EQ(bandShareText(0.237f, -18.44f), "23%  (-18.4 dBFS)");
    EXPECT_EQ(flatnessText(0.02f), "0.02  (very tonal / pure (direct DI signal -- near-sine wave))");
    EXPECT_EQ(flatnessText(0.45f), "0.45  (noise-like / very complex)");
}

// --- change report ---------------------------------------------------------------------------

struct ChangeCase
{
    // what labels a case in failure output, and change edits the previous and current copies.
    // present and absent list parts that must or must not appear in the report.
    const char* what;
    std::function<void(ReaderFigures& previous, ReaderFigures& current)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(ChannelChangeReport, MaterialChangesAndTheirTags)
{
    FakeTolerances tolerances;
    // Sub sits 12 dB under RMS; its range is -10 .. -4, so it starts 2 dB under it.
    tolerances.bandRanges[0] = nemro::test::range(-10.0, -4.0, -7.0);
    tolerances.bandRanges[1] = nemro::test::range(-20.0, -10.0, -15.0); // Mud: -4 rel, above the range

    // A 0.49 dB band move is ignored and 0.5 is reported. Raising the sub by 4 (to -8 relative)
    // enters its range as IMPROVED_LARGE, and mud falling 7 (to -11 relative) lands inside as
    // IMPROVED_EXTREME. Mud rising 1 moves further out, so it is DEGRADED. A previous RMS of -68
    // turns the same sub move into a direction-free CHANGED_LARGE.
    const std::vector<ChangeCase> cases = {
        { "identical", [](ReaderFigures&, ReaderFigures&) {},
          { "\nCHANGES SINCE LAST ANALYZE:\n  No significant changes detected since last analyze.\n" }, { "[" } },
        { "band by 0.49", [](ReaderFigures&, ReaderFigures& c) { c.bandDb[3] += 0.49f; }, { "No significant" }, { "Mid (" } },
        { "band by 0.5", [](ReaderFigures&, ReaderFigures& c) { c.bandDb[3] += 0.5f; },
          { "  Mid (600-2k Hz): -20.0 dBFS (30%) -> -19.5 dBFS (30%)  [CHANGED -- band shifted +0.5 dB]\n" },
          { "No significant" } },
        { "sub under its range rises 4", [](ReaderFigures&, ReaderFigures& c) { c.bandDb[0] += 4.0f; },
          { "  Sub (20-80 Hz): -30.0 dBFS (5%) -> -26.0 dBFS (5%)  [IMPROVED_LARGE -- band shifted +4.0 dB -- confirm it "
            "now sits in the healthy range]\n" },
          {} },
        { "mud above its range falls 7", [](ReaderFigures&, ReaderFigures& c) { c.bandDb[1] -= 7.0f; },
          { "[IMPROVED_EXTREME -- band cut -7.0 dB -- verify this large a move was intentional" }, {} },
        { "mud above its range rises 1", [](ReaderFigures&, ReaderFigures& c) { c.bandDb[1] += 1.0f; },
          { "[DEGRADED -- band shifted +1.0 dB]" }, {} },
        { "quiet previous capture", [](ReaderFigures& p, ReaderFigures& c) { p.activeRmsDb = -68.0f; c.bandDb[0] += 4.0f; },
          { "[CHANGED_LARGE -- band shifted +4.0 dB -- confirm this was intentional]" }, { "IMPROVED" } },
        { "variance 3.2 to 3.3", [](ReaderFigures&, ReaderFigures& c) { c.dynamicRangeVariance = 3.3f; },
          { "  DynVariance: 3.2 dB  (local crest variability -- NOT CALIBRATED, and not an amount of compression) -> "
            "3.3 dB  (local" },
          { "COMPRESSED" } },
        { "variance 3.2 to 4.2", [](ReaderFigures&, ReaderFigures& c) { c.dynamicRangeVariance = 4.2f; },
          { "  DynVariance: 3.2 -> 4.2 dB  [LESS_COMPRESSED_LARGE -- gained 1.0 dB dynamics -- verify dynamics suit the "
            "genre]\n",
            "  DynVariance: 3.2 dB  (local" },
          {} },
        { "louder by 0.7", [](ReaderFigures&, ReaderFigures& c) { c.displayLufs += 0.7f; },
          { "  Level (LUFS): -16.0 -> -15.3 LUFS  [LOUDER -- +0.7 dB (sub-dB tweak)]\n" }, {} },
        { "quieter by 10", [](ReaderFigures&, ReaderFigures& c) { c.displayLufs -= 10.0f; },
          { "[QUIETER_EXTREME -- -10.0 dB]" }, {} },
        { "peak falls 12", [](ReaderFigures&, ReaderFigures& c) { c.samplePeakDb -= 12.0f; },
          { "  Peak: -4.0 -> -16.0 dBFS  [LOWER -- -12.0 dB]\n" }, { "LOWER_" } },
        { "THD up 12 with transients", [](ReaderFigures& p, ReaderFigures& c) { p.transientIndexDb = 6.0f; c.transientIndexDb = 6.0f; c.thdPercent += 12.0f; },
          {}, { "SATURATED" } },
        { "THD up 12 without transients", [](ReaderFigures&, ReaderFigures& c) { c.thdPercent += 12.0f; },
          { "  Harmonic character:                 [MORE_SATURATED]  -- QUALITATIVE ONLY" }, {} },
        { "THD without pitch", [](ReaderFigures& p, ReaderFigures& c) { p.validityMask &= ~std::uint64_t(ValidPitch); c.thdPercent += 40.0f; },
          {}, { "SATURATED" } },
        { "width -0.31", [](ReaderFigures&, ReaderFigures& c) { c.stereoWidth -= 0.31f; },
          { "  StereoWidth: 0.60 -> 0.29  [MUCH_NARROWER_LARGE -- -0.31 -- verify the narrowing suits the instrument]\n" },
          {} },
        { "transients by 3", [](ReaderFigures&, ReaderFigures& c) { c.transientIndexDb = 5.0f; },
          { "  TransientIndex: 2.0 -> 5.0  [CHANGED -- envelope duty-cycle descriptor" }, {} },
        { "delay only", [](ReaderFigures& p, ReaderFigures&) { p.delayTimeMs = 4.0f; },
          { "  Delay/Echo reanalysis: NOT_MEASURED", "  No significant changes" }, {} },
        { "decay by 12 ms", [](ReaderFigures&, ReaderFigures& c) { c.decayTimeMs += 12.0f; },
          { "  TailLength: 240 -> 252 ms  [LONGER -- more body/sustain]\n" }, { "No significant" } },
    };
    // Variance 3.2 to 3.3 gets no tag, while a 1.0 dB rise is LESS_COMPRESSED_LARGE. +0.7 LUFS is
    // a sub-dB tweak, -10 is extreme, and a 12 dB peak drop is plain LOWER. +12% THD is
    // MORE_SATURATED only at transient index 2, not 6, and nothing when the previous capture lacks
    // pitch. A delay change alone still reads as no significant change.
    for (const auto& k : cases)
    {
        // Fresh copies for each case keep one case's change out of the next.
        auto previous = synth();
        auto current = synth();
        k.change(previous, current);
        // The current figures come first and the previous second; every case uses the stem type
        // "synth".
        const auto report = channelChangeReport(current, previous, "Tech House", "synth", tolerances);
        for (const auto& part : k.present)
            EXPECT_NE(report.find(part), std::string::npos) << k.what << "\n" << report;
        for (const auto& part : k.absent)
            EXPECT_EQ(report.find(part), std::string::npos) << k.what << "\n" << report;
    }
}
} // namespace

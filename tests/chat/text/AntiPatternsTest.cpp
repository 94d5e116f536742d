// The master and channel anti-pattern detectors: each rule's gate, strict
// thresholds, the document's overrides, stem kinds from channel names.

#include "chat/text/AntiPatterns.h"

#include "tests/chat/text/FakeTolerances.h"
#include "tests/chat/text/PromptTestRecords.h"

#include <gtest/gtest.h>

namespace
{
using nemro::prompt::detectAntiPatterns;
using nemro::prompt::detectAntiPatternsMaster;
using nemro::test::FakeTolerances;
using namespace nemro::measurement_v2;

// Counts occurrences of part in text. Each search restarts one character after the last match, so
// overlapping matches count too.
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A healthy master that trips no rule.
AudioFigures cleanMaster()
{
    // Starts from the shared measured source and puts every metric the master rules look at on its
    // safe side: true peak -1.2 dBTP under the -1 limit, DR 9 dB, LRA 5 LU and no DC offset.
    auto a = nemro::test::measuredSource().figures;
    a.truePeakDb = -1.2f;
    a.dynamicRangeDb = 9.0f;
    a.lra = 5.0f;
    a.dcOffset = 0.0f;
    return a;
}

TEST(AntiPatternsMaster, CleanMasterGivesNothing)
{
    EXPECT_EQ(detectAntiPatternsMaster(cleanMaster(), "Tech House", FakeTolerances()), "");
    // A default-constructed figures record also produces no text.
    EXPECT_EQ(detectAntiPatternsMaster(AudioFigures(), "Tech House", FakeTolerances()), "");
}

TEST(AntiPatternsMaster, EveryRuleInOrderUnderItsHeading)
{
    // Trips every master rule at once. The flags come in a fixed order under one heading that
    // names the genre.
    AudioFigures a = cleanMaster();
    a.dynamicRangeDb = 4.5f;
    a.lufsIntegrated = -7.2f;
    a.truePeakDb = 0.3f;
    a.stereoCorrelation = 0.35f;
    a.bandDb[0] = -20.0f;   // sub
    // Mud at -14.5 against sub at -20 gives the 5.5 dB gap printed in the buildup line.
    a.bandDb[1] = -14.5f;   // mud
    a.bandDb[4] = -26.0f;   // presence
    // Air at -21.5 against presence at -26 gives the 4.5 dB skew.
    a.bandDb[6] = -21.5f;   // air
    a.lra = 1.5f;
    // The offset is a fraction printed as a percentage, so 0.012 reads 1.20% and is classed
    // Noticeable.
    a.dcOffset = 0.012f;
    EXPECT_EQ(detectAntiPatternsMaster(a, "Tech House", FakeTolerances()),
              "\nANTI-PATTERN FLAGS (F153 master-bus -- address these BEFORE any tonal / loudness verdict; they "
              "typically explain why the metrics are out of envelope. Cite the [ANTI-PATTERN] tag in your response. "
              "Genre context: Tech House):\n"
              "  [ANTI-PATTERN] Over-limited master -- crest factor 4.5 dB, LUFS-I -7.2, DR 4.5 dB.  The limiter is "
              "doing the entire loudness job and crushing transients.  Pull the limiter input down 1-2 dB, accept "
              "slightly lower LUFS, and let the bus compressor / saturator do glue instead of brick-walling.\n"
              "  [ANTI-PATTERN] True peak above -1 dBTP -- measured 0.3 dBTP.  Inter-sample peaks will distort on "
              "streaming codecs (Spotify Vorbis, YouTube AAC).  Drop the limiter ceiling to -1.0 dBTP or use a "
              "true-peak-aware limiter with at least 2x oversampling.\n"
              "  [ANTI-PATTERN] Low overall correlation on the master -- 0.35.  Mono-compatibility risk: club / phone "
              "/ earbud playback may thin out or phase-cancel.  Apply M/S elliptical EQ to mono-lock the bass below "
              "~150 Hz, or check whether a stereo widener is pushing the low end too far.\n"
              "  [ANTI-PATTERN] Low-mid buildup on the master -- mud band -14.5 dBFS sits 5.5 dB above sub.  Multiple "
              "stems are stacking in 150-300 Hz.  Use a gentle dynamic EQ on the master bus to tame mud only when it "
              "spikes, or fix at the source by carving mud on the offending stems (Full Mix tab).\n"
              "  [ANTI-PATTERN] Top end skewed bright on the master -- air (-21.5 dBFS) sits 4.5 dB above presence.  "
              "Reduce the master air-shelf, or check for runaway de-esser / transient-shaper attack on individual "
              "high-frequency sources.\n"
              "  [ANTI-PATTERN] Macro dynamics are crushed -- LRA 1.5 LU.  Whole-song dynamic range is below the "
              "threshold where verse-vs-chorus contrast survives.  If the genre tolerates this (festival club "
              "masters), fine.  Otherwise pull back master limiting or bus compression.\n"
              "  [ANTI-PATTERN] DC offset on the master -- 1.20% (Noticeable).  Run DC offset removal BEFORE the "
              "limiter, or insert a high-pass below 20 Hz on the master bus.\n");
}

TEST(AntiPatternsMaster, EdgesGatesAndOverrides)
{
    // Each offset must appear with its class: 0.0099 is Slight, 0.012 Noticeable and 0.03
    // Excessive, while the clean master's zero offset raises nothing.
    const std::pair<float, const char*> dc[] = {
        { 0.0099f, "0.99% (Slight)" }, { 0.012f, "1.20% (Noticeable)" }, { 0.03f, "3.00% (Excessive)" } };
    for (const auto& [offset, text] : dc)
    {
        auto a = cleanMaster();
        a.dcOffset = offset;
        EXPECT_NE(detectAntiPatternsMaster(a, "Pop", FakeTolerances()).find(text), std::string::npos) << offset;
    }

    // The true-peak clip flag fires the line below the threshold.
    auto clipped = cleanMaster();
    // The clean master's -1.2 dBTP would not fire on level alone. The flag makes the line fire,
    // and it still prints the measured value.
    clipped.truePeakClip = true;
    EXPECT_NE(detectAntiPatternsMaster(clipped, "Pop", FakeTolerances()).find("measured -1.2 dBTP"),
              std::string::npos);

    // Equality never fires: correlation exactly 0.5.
    auto wide = cleanMaster();
    // The correlation rule fires only strictly below 0.5: 0.5 stays silent and 0.49 fires.
    wide.stereoCorrelation = 0.5f;
    EXPECT_EQ(detectAntiPatternsMaster(wide, "Pop", FakeTolerances()), "");
    wide.stereoCorrelation = 0.49f;
    EXPECT_NE(detectAntiPatternsMaster(wide, "Pop", FakeTolerances()), "");

    // Top end skew needs only the band bit; low-mid buildup needs the level bit too.
    auto bandsOnly = cleanMaster();
    // With the mask narrowed to the band bit, every rule that needs another bit is skipped. That
    // leaves exactly one flag, despite a mud band far above the rest.
    bandsOnly.validityMask = ValidBands;
    bandsOnly.bandDb[1] = -10.0f;
    bandsOnly.bandDb[6] = -15.0f;
    const auto r = detectAntiPatternsMaster(bandsOnly, "Pop", FakeTolerances());
    EXPECT_EQ(count(r, "  [ANTI-PATTERN] "), 1u);
    EXPECT_NE(r.find("Top end skewed bright"), std::string::npos);

    // A document threshold replaces the default; thresholds are asked for in rule order.
    FakeTolerances strict;
    // A -2 dBTP threshold makes -1.2 fire, yet the line still says "above -1 dBTP": the wording is
    // fixed and only the test moves.
    strict.thresholds["master_true_peak_max_dbtp"] = -2.0f;
    EXPECT_NE(detectAntiPatternsMaster(cleanMaster(), "Pop", strict).find("True peak above -1 dBTP -- measured -1.2"),
              std::string::npos);
    // The clean master passes every gate, so each rule reaches its threshold lookup; the recorded
    // keys must come once each, in this order.
    const std::vector<std::string> order = { "master_overlimit_crest_max_db", "master_true_peak_max_dbtp",
                                             "master_phase_correlation_max", "master_mud_buildup_gap_db",
                                             "master_top_skew_gap_db", "master_lra_crushed_max",
                                             "master_dc_offset_min" };
    EXPECT_EQ(strict.asked, order);   // each rule stops at its first failing test
}

TEST(AntiPatternsChannel, StemKindsFromNames)
{
    struct Case
    {
        const char* name;
        bool kick, snare, hat, vocal, bass, percussion, lead;
    };
    // "BD" alone counts as a kick but "bd 2" does not, while "bd kick 2" does through the word
    // kick. "Kick Bass" is a kick and not a bass, "808" is a bass, both vocal names are also
    // leads, and "Synth Pad" is only a lead.
    const Case cases[] = {
        { "BD", true, false, false, false, false, false, false },
        { "bd kick 2", true, false, false, false, false, false, false },
        { "bd 2", false, false, false, false, false, false, false },
        { "Kick Bass", true, false, false, false, false, false, false },
        { "808", false, false, false, false, true, false, false },
        { "Sub Bass", false, false, false, false, true, false, false },
        { "Vox", false, false, false, true, false, false, true },
        { "Lead Vocal", false, false, false, true, false, false, true },
        { "SD", false, true, false, false, false, false, false },
        { "Open Hat", false, false, true, false, false, false, false },
        { "HH", false, false, true, false, false, false, false },
        { "Clap Loop", false, false, false, false, false, true, false },
        { "Synth Pad", false, false, false, false, false, false, true },
    };
    for (const auto& c : cases)
    {
        const auto k = nemro::prompt::stemKindsOf(c.name);
        EXPECT_EQ(k.kick, c.kick) << c.name;
        EXPECT_EQ(k.snare, c.snare) << c.name;
        EXPECT_EQ(k.hat, c.hat) << c.name;
        EXPECT_EQ(k.vocal, c.vocal) << c.name;
        EXPECT_EQ(k.bass, c.bass) << c.name;
        EXPECT_EQ(k.percussion, c.percussion) << c.name;
        EXPECT_EQ(k.lead, c.lead) << c.name;
    }
}

ReaderFigures channel()
{
    // Builds a channel that trips no rule for a kick. Its sub at -18 dB sits 2 dB under the
    // loudest band (mud at -16), with transient index 8, THD 6%, narrow correlated stereo and a
    // small air share.
    ReaderFigures c;
    c.validityMask = nemro::test::kAllValid;
    c.samplePeakDb = -8.0f;
    c.activeRmsDb = -20.0f;
    c.crestFactorDb = 12.0f;
    const float levels[7] = { -18.0f, -16.0f, -22.0f, -24.0f, -28.0f, -30.0f, -33.0f };
    for (int b = 0; b < 7; ++b)
        c.bandDb[b] = levels[b];
    c.bandFraction[6] = 0.05f;
    c.stereoWidth = 0.2f;
    c.stereoCorrelation = 0.9f;
    c.transientIndexDb = 8.0f;
    c.thdPercent = 6.0f;
    return c;
}

TEST(AntiPatternsChannel, RulesByKind)
{
    EXPECT_EQ(detectAntiPatterns(channel(), "Kick", "Tech House", FakeTolerances()), "");

    // A vocal is a lead too: squashed and dull at once.
    auto vox = channel();
    // A crest factor of 3.5 with transient index 2 flags the vocal as over-compressed, printing
    // the crest as DR. THD 1% flags missing harmonic interest because "Vox" is also a lead.
    vox.crestFactorDb = 3.5f;
    vox.transientIndexDb = 2.0f;
    vox.thdPercent = 1.0f;
    const auto both = detectAntiPatterns(vox, "Vox", "Pop", FakeTolerances());
    EXPECT_EQ(both,
              "\nANTI-PATTERN FLAGS (F149 -- address these BEFORE any genre-tolerance verdict, since they typically "
              "explain why the measurements are out of range. Each line names the pattern + a corrective action. Cite "
              "the [ANTI-PATTERN] tag in your response when relevant. Genre context for the engineer: Pop):\n"
              "  [ANTI-PATTERN] Over-compressed vocal -- DR 3.5 dB and transient_index 2.0.  Vocal sounds squashed.  "
              "Roll back the compressor or use parallel comp instead of serial smashing.  Some movement is essential "
              "for emotional vocal.\n"
              "  [ANTI-PATTERN] Lead source lacks harmonic interest on Vox -- minimal harmonic content on a "
              "present-level stem (QUALITATIVE ONLY: never cite a THD percentage or call this distortion).  Consider "
              "gentle saturation, tube/tape character, or harmonic enhancer to give the lead presence without "
              "raising its fader.\n");

    // Clipping alone marks a stem brick-walled, with its tag.
    auto clipped = channel();
    // Clipping alone is enough here, since peak -8 and DR 12 are otherwise healthy. The line tags
    // the peak with CLIPPING.
    clipped.clipping = true;
    EXPECT_NE(detectAntiPatterns(clipped, "Pad", "Pop", FakeTolerances())
                  .find("Brick-walled stem on Pad -- peak -8.0 dBFS (CLIPPING) with DR 12.0 dB."),
              std::string::npos);

    // Kick high-pass and lost transient.
    auto kick = channel();
    // A sub at -30 sits 14 dB under the loudest band, mud at -16, which the HPF line reports.
    // Transient index 2.5 flags the lost transient, printed right after "peak-" as "peak--8.0".
    kick.bandDb[0] = -30.0f;
    kick.transientIndexDb = 2.5f;
    const auto k = detectAntiPatterns(kick, "Kick In", "Pop", FakeTolerances());
    EXPECT_NE(k.find("  [ANTI-PATTERN] Kick HPF too aggressive -- the kick's sub band reads -30.0 dBFS, 14.0 dB below "
                     "its own loudest band (-16.0 dBFS). Check the channel HPF; it should not be filtering above ~30 "
                     "Hz on a kick of this style.\n"),
              std::string::npos);
    EXPECT_NE(k.find("  [ANTI-PATTERN] Drum lost its transient on Kick In -- transient_index 2.5 on a peak--8.0 dBFS "
                     "stem.  "),
              std::string::npos);

    // Wide bass only for a bass that is not a kick.
    auto wide = channel();
    // Width 1.2 with correlation 0.3 flags an 808. "Kick Bass" returns nothing, because its name
    // makes it a kick and not a bass.
    wide.stereoWidth = 1.2f;
    wide.stereoCorrelation = 0.3f;
    EXPECT_NE(detectAntiPatterns(wide, "808", "Pop", FakeTolerances())
                  .find("Wide bass with phase risk on 808 -- width 1.20 and correlation 0.30.  "),
              std::string::npos);
    EXPECT_EQ(detectAntiPatterns(wide, "Kick Bass", "Pop", FakeTolerances()), "");
}

TEST(AntiPatternsChannel, SamplePackBiasOutsideSamplePackGenres)
{
    auto hat = channel();
    // A 30% air share, transient index 14 and THD 1% raise the sample-pack flag for a hat. The
    // line prints the air level of -33 dBFS, not the share.
    hat.bandFraction[6] = 0.3f;
    hat.transientIndexDb = 14.0f;
    hat.thdPercent = 1.0f;
    EXPECT_NE(detectAntiPatterns(hat, "Hat", "Tech House", FakeTolerances())
                  .find("  [ANTI-PATTERN] Sample-pack one-shot bright bias on Hat -- raw/un-processed sample with hot "
                        "air band (-33.0 dBFS) and very low harmonic content (QUALITATIVE ONLY"),
              std::string::npos);
    // Each of these four genres switches the sample-pack flag off for the same hat.
    for (const char* genre : { "Hip-Hop", "Trap", "Lo-Fi", "UK Drill" })
        EXPECT_EQ(detectAntiPatterns(hat, "Hat", genre, FakeTolerances()).find("Sample-pack"), std::string::npos)
            << genre;
}
} // namespace

// The follow-up requests of the legacy path (one per chat context) and the
// reference comparison.

#include "chat/text/FollowUps.h"
#include "tests/chat/text/FakeTolerances.h"
#include "tests/chat/text/PromptTestRecords.h"
#include "tests/chat/text/TestBodyJson.h"

#include <gtest/gtest.h>

namespace
{
using namespace nemro::prompt;
using namespace nemro::measurement_v2;
using nemro::test::FakeTolerances;
using nemro::test::lineStarting;
using nemro::test::parsed;
using nemro::test::render;

// The size check comes first, so the unsigned subtraction cannot wrap when end is longer than
// text.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Builds a fully valid Snare reading. All bands are 0.1 except Sub 0.0996 and Mud 0.104, so the
// tests can see how each block rounds them: 10.0% for Sub, and for Mud 10% in check-in lines but
// 10.4% in the spectral snapshot.
ChannelValue snare(float lufs = -14.0f)
{
    ChannelValue v;
    v.valid = true;
    v.name = "Snare";
    auto& c = v.figures;
    c.validityMask = nemro::test::kAllValid;
    // Display and integrated loudness move together, so the silence tests below change both with
    // one argument.
    c.displayLufs = c.integratedLufs = lufs;
    c.samplePeakDb = -3.0f;
    c.activeRmsDb = -17.0f;
    c.crestFactorDb = 12.0f;
    for (int b = 0; b < 7; ++b)
    {
        c.bandFraction[b] = 0.1f;
        c.bandDb[b] = -25.0f;
    }
    c.bandFraction[0] = 0.0996f;
    c.bandFraction[1] = 0.104f;
    c.dynamicRangeVariance = 2.5f;
    c.transientIndexDb = 7.0f;
    c.decayTimeMs = 180.4f;
    c.stereoWidth = 0.2f;
    c.stereoCorrelation = 0.9f;
    // 200 Hz is written in the prompts as "G3 (200 Hz)".
    c.pitchHz = 200.0f;
    c.pitchConfidence = 0.4f;
    c.thdPercent = 30.0f;
    c.oddEvenRatio = 1.2f;
    c.spectralFlatness = 0.35f;
    return v;
}

// Shared setup. The fake resolves "Snare" to stem type "snare", the chip is 3, and both the live
// value and the all-channels snapshot are the standard Snare.
struct ChannelFollowUp : ::testing::Test
{
    FakeTolerances tolerances;
    ChannelFollowUpInput in;

    ChannelFollowUp()
    {
        tolerances.stemTypes["Snare"] = "snare";
        in.chip = 3;
        in.live = snare();
        in.masterGenre = "Tech House";
        in.allChannelsSnapshot = snare();
    }

    // Sets the question, builds the body, checks that it is a followup and returns the first
    // message's text. Each call rebuilds from the fixture's current state.
    std::string prompt(const std::string& question)
    {
        in.common.question = question;
        const auto json = parsed(buildChannelFollowUp(in, tolerances));
        EXPECT_EQ(json["nemro"]["kind"], "followup");
        return json["messages"][0]["content"].get<std::string>();
    }
};

// With no all-channels snapshot, a -80 LUFS live value and no name, the prompt opens with a
// not-analysed status. Chip 4 is shown as "Ch 5" (index plus one), and the reference block follows
// the question.
TEST_F(ChannelFollowUp, NeverAnalysedSilentChipAndItsStoredStandIn)
{
    in.allChannelsSnapshot.reset();
    in.live = snare(-80.0f);
    in.live.name.clear();
    in.chip = 4;
    in.common.referenceBlock = "REFERENCE TRACKS\n";
    in.common.question = "Why?";
    const auto body = buildChannelFollowUp(in, tolerances);
    const auto json = parsed(body);
    const auto text = json["messages"][0]["content"].get<std::string>();
    EXPECT_EQ(text.rfind("MEASUREMENT STATUS: Ch 5 has NOT been analysed yet.", 0), 0u);
    // Everything after the status's last sentence must be exactly the question followed by the
    // reference block.
    EXPECT_EQ(text.substr(text.find("Once the engineer analyses, answer directly and cite the numbers.\n\n")
                          + std::string("Once the engineer analyses, answer directly and cite the numbers.\n\n").size()),
              "Question: Why?\n\nREFERENCE TRACKS\n");
    EXPECT_EQ(json["nemro"]["slots"]["stem_name"], "Ch 5");

    // A stored per-channel snapshot stands in for the silent live value.
    in.chipSnapshot = snare(-14.0f);
    // The stored peak of -2.0 must win over the silent live peak of -40.0, which shows the stored
    // chip snapshot replaces the live figures.
    in.chipSnapshot->figures.samplePeakDb = -2.0f;
    in.live.figures.samplePeakDb = -40.0f;
    const auto stored = prompt("Is it better now?");
    EXPECT_EQ(stored.find("MEASUREMENT STATUS"), std::string::npos);
    EXPECT_NE(stored.find("Live measurements for Snare (no prior full-mix analysis available):\n"), std::string::npos);
    EXPECT_NE(stored.find("  Peak: -2.0 dBFS\n"), std::string::npos);
}

TEST_F(ChannelFollowUp, SignalThresholdAndPeakRestore)
{
    // A -60 LUFS live value counts as silent. Even with an all-channels snapshot present, the
    // prompt holds nothing but the question.
    in.live = snare(-60.0f);
    in.chipSnapshot.reset();
    const auto none = prompt("Is it better now?");
    EXPECT_EQ(none.find("Live measurements"), std::string::npos);
    EXPECT_EQ(none.find("ANTI-PATTERN"), std::string::npos);
    EXPECT_EQ(none.rfind("Question: Is it better now?", 0), 0u) << "analysed (all-channels), silent: only the question";

    // The stored peak returns only from a snapshot whose peak is at least its loudness.
    in.live = snare(-14.0f);
    // Peak -1.0 is at least the -14 LUFS loudness, so the stored peak is shown. Peak -20.0 is
    // below it, so the live -3.0 is shown instead.
    in.allChannelsSnapshot->figures.samplePeakDb = -1.0f;
    EXPECT_NE(prompt("Is it better now?").find("  Peak: -1.0 dBFS\n"), std::string::npos);
    in.allChannelsSnapshot->figures.samplePeakDb = -20.0f;
    EXPECT_NE(prompt("Is it better now?").find("  Peak: -3.0 dBFS\n"), std::string::npos);
}

// The question's wording picks the blocks. A ratio question gets a one-line context block, a
// check-in gets the full measurement list, and a reverb question gets context plus the
// space-and-time evidence placed before the question.
TEST_F(ChannelFollowUp, QuestionClassesChooseTheBlocks)
{
    const auto conceptual = prompt("What ratio should I use on this vocal?");
    EXPECT_EQ(conceptual.rfind("[CONTEXT ONLY -- engineer asked a conceptual question", 0), 0u);
    EXPECT_NE(conceptual.find("Live context for Snare: LUFS -14.0 dBFS | Peak -3.0 dBFS | Width 0.20 | Transient 7.0\n\n"),
              std::string::npos);
    EXPECT_EQ(conceptual.find("Live measurements"), std::string::npos);

    const auto checkIn = prompt("Is it better now?");
    EXPECT_EQ(checkIn.rfind("Live measurements for Snare", 0), 0u);
    EXPECT_EQ(lineStarting(checkIn, "  Sub (20-80 Hz):"), "  Sub (20-80 Hz):      10.0% (-25.0 dBFS)\n");
    EXPECT_EQ(lineStarting(checkIn, "  Mud (80-300 Hz):"), "  Mud (80-300 Hz):     10% (-25.0 dBFS)\n");
    // The tail prints with one decimal here but rounds to "180 ms" in the space-and-time block
    // below.
    EXPECT_EQ(lineStarting(checkIn, "  TailLength:"), "  TailLength: 180.4 ms (instrument body ring -- NOT reverb)\n");
    // A 30% THD is shown only as a qualitative tier. The snare stem type adds the percussive note.
    EXPECT_EQ(lineStarting(checkIn, "  THD:"), "  THD: high harmonic richness (natural for punchy/percussive sources -- "
                                               "not a saturation issue)\n");
    EXPECT_EQ(lineStarting(checkIn, "  SpectralFlatness:"), "  SpectralFlatness: 0.35 \xE2\x80\x94 harmonically rich\n");
    EXPECT_EQ(lineStarting(checkIn, "  Fundamental:"), "  Fundamental: G3 (200 Hz)\n");

    const auto wet = prompt("How wet is the reverb?");
    EXPECT_NE(wet.find("[CONTEXT ONLY"), std::string::npos);
    EXPECT_NE(wet.find("Current SPACE & TIME evidence for Snare:\n  TailLength: 180 ms"), std::string::npos);
    EXPECT_LT(wet.find("Current SPACE & TIME"), wet.find("Question: How wet"));

    // A percussion channel that is not a single small instrument gets no percussive note.
    tolerances.stemTypes["Perc Loop"] = "percussion";
    in.live.name = "Perc Loop";
    in.allChannelsSnapshot->name = "Perc Loop";
    EXPECT_EQ(lineStarting(prompt("Is it better now?"), "  THD:"), "  THD: high harmonic richness\n");
}

TEST_F(ChannelFollowUp, PreviousAnswerWithTopicSnapshots)
{
    // Sections are name, advice and slot. Neither slot matches chip 3, so "  SNARE " is matched to
    // Snare by name despite the case and the surrounding spaces.
    in.sections = { { "Kick", "kick advice", 0 }, { "  SNARE ", "snare advice", -1 } };
    // This question gets the dynamics snapshot and the compression verdict but no spectral
    // snapshot.
    const auto punchy = prompt("Is the snare too punchy?");
    EXPECT_EQ(punchy.rfind("Previous analysis of Snare:\nsnare advice\n\nCurrent dynamics snapshot for Snare:\n", 0), 0u);
    EXPECT_NE(punchy.find("COMPRESSION VERDICT (per F142"), std::string::npos);
    EXPECT_NE(punchy.find("tailored to the vocal performance and Tech House).'\n"), std::string::npos);
    EXPECT_EQ(punchy.find("Current spectral snapshot"), std::string::npos);

    const auto subtle = prompt("A subtle boom?");
    EXPECT_NE(subtle.find("Current spectral snapshot for Snare:\n  Sub (20-80 Hz):      10.0%  -25.0 dBFS\n  Mud (80-300 "
                          "Hz):     10.4%  -25.0 dBFS\n"),
              std::string::npos);
    // The band verdict block comes verbatim from the fake, followed by the instruction about
    // non-Healthy verdicts.
    EXPECT_NE(subtle.find(" dBFS\n\nBAND BLOCK\nIf a band verdict above is not Healthy"), std::string::npos);

    // The dynamics bit is cleared on both the live value and the snapshot, so neither can supply
    // the value. The DynRange line then prints NOT_MEASURED but keeps its range label.
    in.live.figures.validityMask &= ~std::uint64_t(ValidDynamics);
    in.allChannelsSnapshot->figures.validityMask &= ~std::uint64_t(ValidDynamics);
    in.live.figures.crestFactorDb = 0.0f;
    const auto unmeasured = prompt("Too much compression?");
    EXPECT_EQ(lineStarting(unmeasured, "  DynRange:"), "  DynRange: NOT_MEASURED dB (Peak-RMS) (VERY LOW DR (<4 dB -- "
                                                      "heavy limiting on a full bus, but normal transient behaviour for a "
                                                      "lone kick/snare/clap; not automatically a defect))\n");
    EXPECT_EQ(lineStarting(unmeasured, "  DynVariance:").rfind("  DynVariance: NOT_MEASURED dB", 0), 0u);

    // A slot match wins over another section's name.
    in.sections = { { "Old name", "slot advice", 3 }, { "Snare", "name advice", 7 } };
    // Slot 3 equals the chip, so that section's advice is used even though the other section
    // carries the channel's name.
    EXPECT_EQ(prompt("ok?").rfind("Previous analysis of Snare:\nslot advice\n", 0), 0u);
}

TEST_F(ChannelFollowUp, ResonancesAndQuestionEscaping)
{
    in.sections = { { "Snare", "earlier", 3 } };
    auto& f = in.live.figures;
    // With peak 1 at +4 dB, no resonance block appears even though peak 2 is +9 dB. Raising peak 1
    // to +6 dB brings the block in with both peaks, and Q reads 0.0 because it is never set.
    f.resonance1Hz = 180.0f;
    f.resonance1Db = 4.0f;
    f.resonance2Hz = 900.0f;
    f.resonance2Db = 9.0f;
    EXPECT_EQ(prompt("eq?").find("[RESONANCES]"), std::string::npos);
    f.resonance1Db = 6.0f;
    EXPECT_NE(prompt("eq?").find("[RESONANCES]\n  Peak 1: 180 Hz  +6.0 dB, Q 0.0  [narrow peak -- candidate for surgical "
                                 "bell cut]\n  Peak 2: 900 Hz  +9.0 dB, Q 0.0"),
              std::string::npos);

    // The quote and newline must appear escaped in the raw body and come back unchanged at the
    // very end of the parsed prompt.
    const std::string question = "Is the \"crack\"\nright?";
    in.common.question = question;
    const auto text = render(buildChannelFollowUp(in, tolerances));
    EXPECT_NE(text.find("Question: Is the \\\"crack\\\"\\nright?"), std::string::npos);
    // This local shadows the fixture's prompt() helper, so later lines in this test cannot call
    // the helper.
    const auto prompt = parsed(buildChannelFollowUp(in, tolerances))["messages"][0]["content"].get<std::string>();
    EXPECT_EQ(prompt.substr(prompt.size() - question.size()), question);
}

// Four slots. "Quiet" is active at -70, slot 1 is active at -54.9, slot 2 is inactive at -10, and
// slot 3 is active, nameless and at -55. The tests use them to show that -54.9 is read while -55
// counts as no signal.
std::vector<LiveChannel> mixChannels()
{
    std::vector<LiveChannel> channels(4);
    for (int i = 0; i < 4; ++i)
        channels[static_cast<std::size_t>(i)].slot = i;
    channels[0].active = true;
    channels[0].value = snare(-70.0f);
    channels[0].value.name = "Quiet";
    channels[1].active = true;
    channels[1].value = snare(-54.9f);
    channels[2].active = false;
    channels[2].value = snare(-10.0f);
    channels[3].active = true;
    channels[3].value = snare(-55.0f);
    channels[3].value.name = "";
    return channels;
}

// With no master reading, each builder returns a plain system-plus-user request with no envelope
// and no nemro member.
TEST(MixFollowUps, NoDataReplies)
{
    FakeTolerances tolerances;
    MixFollowUpInput in;
    in.common.question = "How does it compare?";
    // The reference count picks the system text's tail: nothing extra for 0, and singular or
    // plural wording for 1 and 2.
    for (const int refs : { 0, 1, 2 })
    {
        in.referencesLoaded = refs;
        const auto body = buildFullMixFollowUp(in, tolerances);
        EXPECT_FALSE(body.hasEnvelope);
        const auto json = parsed(body);
        ASSERT_EQ(json["messages"].size(), 2u);
        EXPECT_EQ(json["messages"][0]["role"], "system");
        EXPECT_FALSE(json.contains("nemro"));
        EXPECT_EQ(json["messages"][1]["content"], "Question: How does it compare?");
        const auto system = json["messages"][0]["content"].get<std::string>();
        const std::string expected[] = { "it to the reference.",
                                         "\n\nREFERENCES LOADED: 1 reference track.  Once the engineer presses Analyze",
                                         "\n\nREFERENCES LOADED: 2 reference tracks.  Once the engineer presses Analyze" };
        EXPECT_NE(system.find(expected[refs]), std::string::npos) << refs;
        if (refs == 0)
        {
            EXPECT_EQ(system.substr(system.size() - 20), "it to the reference.");
        }
    }
    // The same empty input sent to the Mastering builder opens with its own no-data note instead.
    const auto mastering = parsed(buildMasteringFollowUp(in, tolerances));
    EXPECT_EQ(mastering["messages"][0]["content"].get<std::string>().rfind(
                  "SYSTEM NOTE: No Mastering analysis data is available yet.", 0),
              0u);
}

TEST(MixFollowUps, FullMixPrompt)
{
    FakeTolerances tolerances;
    tolerances.stemTypes["Snare"] = "snare";
    tolerances.profileBlocks["master"] = "  lufs : [-9, -6]  ideal -7.5\n";
    MixFollowUpInput in;
    in.common.question = "Is the low end ok?";
    in.common.referenceBlock = "REFERENCE TRACKS";
    in.common.adviceBullets = "- cut 300";
    in.master = nemro::test::measuredSource();
    // A committed loudness range of 6.2 replaces the record's value. A negative value, set further
    // down, keeps the record's 5.2.
    in.committedLra = 6.2f;
    in.channels = mixChannels();
    in.currentGenre = "Tech House";
    in.crossTabSummary = "CROSS TAB";
    const auto body = buildFullMixFollowUp(in, tolerances);
    const auto json = parsed(body);
    const auto prompt = json["messages"][0]["content"].get<std::string>();
    EXPECT_NE(prompt.find("  LRA:                     6.2 LU\n"), std::string::npos)
        << "the committed loudness range replaces the record's";
    EXPECT_NE(prompt.find("CROSS-CHANNEL MASKING & BUILDUP REPORT: NOT AVAILABLE THIS PASS."), std::string::npos);
    EXPECT_NE(prompt.find("Quiet: [INACTIVE THIS PASS -- no signal this session; not measured, exclude from judgment]\n"
                          "Per-stem readings:\nSnare:  LUFS -54.9  Peak -3.0 dBFS  DynRange 12.0 dB (MODERATE (8-15 dB))"),
              std::string::npos);
    // The fake's verdict suffixes echo genre, stem type, key and value, which shows which lookups
    // were made for this stem.
    EXPECT_NE(prompt.find("  Width 0.20 <Tech House/snare stereo_width 0.20>  Corr 0.90 <Tech House/snare "
                          "stereo_correlation 0.90>  DelayEcho NOT_MEASURED"),
              std::string::npos);
    EXPECT_NE(prompt.find("  Harmonic high  OddEven 1.20  Pitch G3 (200 Hz)\n  Freq: Sub 10.0% (-25.0 dBFS) Mud 10% "),
              std::string::npos);
    EXPECT_NE(prompt.find("Ch 4: [INACTIVE THIS PASS"), std::string::npos) << "-55 LUFS has no signal";
    // The nameless slot 3 is shown as "Ch 4" (slot plus one) and follows the last band of the slot
    // 1 listing.
    EXPECT_NE(prompt.find(" Air 10% (-25.0 dBFS)\nCh 4: [INACTIVE"), std::string::npos);
    EXPECT_NE(prompt.find("\n(Harmonic tier above is QUALITATIVE ONLY -- never cite a THD percentage or call this "
                          "distortion.)\nReference tracks:\nREFERENCE TRACKS\n\n\n"),
              std::string::npos);
    EXPECT_TRUE(endsWith(prompt, "\nQuestion: Is the low end ok?"));
    const auto& slots = json["nemro"]["slots"];
    EXPECT_EQ(slots["advice"], "- cut 300");
    // The cross-tab slot carries the summary with two leading newlines. reader_count is written
    // only by the Mastering builder.
    EXPECT_EQ(slots["crosstab"], "\n\nCROSS TAB");
    EXPECT_FALSE(slots.contains("reader_count"));

    in.committedLra = -1.0f;
    // Clearing only the THD bit turns OddEven into NOT_MEASURED while the harmonic tier still
    // reads "high".
    in.channels[1].value.figures.validityMask &= ~std::uint64_t(ValidThd);
    const auto keep = parsed(buildFullMixFollowUp(in, tolerances))["messages"][0]["content"].get<std::string>();
    EXPECT_NE(keep.find("  LRA:                     5.2 LU\n"), std::string::npos);
    EXPECT_NE(keep.find("  Harmonic high  OddEven NOT_MEASURED"), std::string::npos);
}

TEST(MixFollowUps, MasteringPromptAndTargetedQuestions)
{
    FakeTolerances tolerances;
    MixFollowUpInput in;
    in.master = nemro::test::measuredSource();
    in.channels = mixChannels();
    in.readerCount = 3;
    in.common.referenceBlock = "REFERENCE TRACKS";
    // Only the ceiling question counts as targeted. Every question still writes reader_count first
    // in the slots, and targeted_question appears only for the targeted one.
    const struct
    {
        const char* question;
        bool targeted;
    } questions[] = { { "Is the limiter ceiling right?", true },
                      { "Give me an overall check of the limiter", false },
                      { "Is the limiter too small?", false },
                      { "Why is my bass muddy?", false } };
    for (const auto& q : questions)
    {
        in.common.question = q.question;
        EXPECT_EQ(isTargetedMasteringQuestion(q.question), q.targeted) << q.question;
        const auto text = render(buildMasteringFollowUp(in, tolerances));
        EXPECT_NE(text.find("\"slots\":{\"reader_count\":3"), std::string::npos);
        EXPECT_EQ(text.find("\"targeted_question\":true") != std::string::npos, q.targeted) << q.question;
    }
    const auto prompt =
        parsed(buildMasteringFollowUp(in, tolerances))["messages"][0]["content"].get<std::string>();
    // Mastering places the reference block without the "Reference tracks:" heading that the
    // full-mix prompt uses.
    EXPECT_EQ(prompt.find("Reference tracks:"), std::string::npos);
    EXPECT_NE(prompt.find("distortion.)\nREFERENCE TRACKS\n\n\n"), std::string::npos);
    EXPECT_EQ(prompt.find("ANTI-PATTERN] Drum"), std::string::npos) << "no channel anti-patterns in Mastering";
}

TEST(OverviewFollowUps, SpectrumClashesAndBreakdown)
{
    FakeTolerances tolerances;
    OverviewFollowUpInput in;
    in.common.question = "Where do they clash?";
    in.liveMaster = nemro::test::measuredSource();
    in.currentGenre = "Tech House";
    // The Mud fractions of 0.35, 0.42 and 0.31 make Ch0 to Ch2 clash. Ch3 is raised to 0.452, but
    // its band validity is cleared, so it stays out of the clash and its bands print NOT_MEASURED.
    const float mud[4] = { 0.35f, 0.42f, 0.31f, 0.3f };
    for (int i = 0; i < 4; ++i)
    {
        LiveChannel c;
        c.slot = i;
        c.active = true;
        c.value = snare(-20.0f - static_cast<float>(i));
        c.value.name = "Ch" + std::to_string(i);
        c.value.figures.bandFraction[1] = mud[i];
        c.value.figures.bandDb[1] = -12.0f - static_cast<float>(i);
        in.channels.push_back(c);
    }
    in.channels[3].value.figures.bandFraction[1] = 0.452f;
    in.channels[3].value.figures.validityMask &= ~std::uint64_t(ValidBands);
    // An active, nameless reading at -80 in slot 4 is still listed, as "Ch 5".
    LiveChannel silent;
    silent.slot = 4;
    silent.active = true;
    silent.value = snare(-80.0f);
    silent.value.name = "";
    in.channels.push_back(silent);

    const auto prompt = parsed(buildSpectrumFollowUp(in, tolerances))["messages"][0]["content"].get<std::string>();
    EXPECT_EQ(prompt.rfind("MEASUREMENT STATUS: no Analyze pass has run in this session.", 0), 0u);
    EXPECT_NE(prompt.find("FREQUENCY CLASHES (channels competing in the same band):\n  Bass / Mud (80-300Hz): Ch0 (35%, "
                          "-12.0 dBFS) + Ch1 (42%, -13.0 dBFS) + Ch2 (31%, -14.0 dBFS) -- CLASH\n\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("Ch3: Sub NOT_MEASURED  Mud NOT_MEASURED  Box NOT_MEASURED"), std::string::npos);
    EXPECT_NE(prompt.find("\nCh 5: Sub 10.0% (-25.0 dBFS)  Mud 10% (-25.0 dBFS)  "), std::string::npos)
        << "a silent but live Reader is listed";
    EXPECT_NE(prompt.find("CROSS-CHANNEL MASKING & BUILDUP REPORT: NOT AVAILABLE THIS PASS."), std::string::npos);
    EXPECT_TRUE(endsWith(prompt, "\nQuestion: Where do they clash?"));

    // Once an analysis is stored, the status line goes away. Lowering Ch1 and Ch2 to 0.3 leaves
    // too little overlap, and the clash report gives way to the no-clash sentence.
    in.analysisStored = true;
    in.channels[1].value.figures.bandFraction[1] = 0.3f;
    in.channels[2].value.figures.bandFraction[1] = 0.3f;
    const auto calm = parsed(buildSpectrumFollowUp(in, tolerances))["messages"][0]["content"].get<std::string>();
    EXPECT_EQ(calm.find("MEASUREMENT STATUS"), std::string::npos);
    EXPECT_NE(calm.find("No major frequency clashes detected across channels.\n\n"), std::string::npos);
}

TEST(OverviewFollowUps, StemsOverviewLines)
{
    FakeTolerances tolerances;
    OverviewFollowUpInput in;
    in.common.question = "Overview?";
    in.common.adviceBullets = "- one";
    in.liveMaster = nemro::test::measuredSource();
    LiveChannel c;
    c.slot = 0;
    c.active = true;
    c.value = snare(-20.0f);
    // Mud 0.452 prints as 45.2% here. The clipping flag adds [CLIP] to each listed line.
    c.value.figures.bandFraction[1] = 0.452f;
    c.value.figures.clipping = true;
    in.channels.push_back(c);
    c.slot = 1;
    // The second stem loses transient and loudness validity, so those two fields read NOT_MEASURED
    // while the peak is still printed.
    c.value.figures.validityMask &= ~std::uint64_t(ValidTransient | ValidLoudness);
    in.channels.push_back(c);
    c.slot = 2;
    // An invalid reading is left out of the active stem list.
    c.value.valid = false; // not taken
    in.channels.push_back(c);

    const auto body = buildStemsOverviewFollowUp(in, tolerances);
    const auto json = parsed(body);
    const auto prompt = json["messages"][0]["content"].get<std::string>();
    EXPECT_NE(prompt.find("Active stems:\nSnare:  Sub 10.0% (-25.0 dBFS)  Mud 45.2% (-25.0 dBFS)  "), std::string::npos);
    EXPECT_NE(prompt.find("Air 10.0% (-25.0 dBFS)   LUFS -20.0 | Peak -3.0 dBFS | Transient 7.0  (envelope duty-cycle "
                          "descriptor -- NOT CALIBRATED, and not a measure of attack or punch)  [CLIP]\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("   LUFS NOT_MEASURED | Peak -3.0 dBFS | Transient NOT_MEASURED  [CLIP]\n\n"), std::string::npos);
    // The only slot is the advice, with no language or cross-tab slots.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json["nemro"]["slots"].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "advice" }));
}

// Each question is paired with whether it counts as a comparison among the references. Questions
// that bring in "my mix", ask about a single ref or name no references count as no comparison.
TEST(RefCompare, QuestionRulesAndBody)
{
    const struct
    {
        const char* question;
        bool comparison;
    } cases[] = {
        { "How do they compare?", true },
        { "How do they compare to my mix?", false },
        { "ref 1 vs ref2", true },
        { "Is Reference 1 louder than reference 3?", true },
        { "Which ref is brighter?", true },
        { "ref: 1 and 2 please", true },
        { "Which one is wider?", false },
        { "What is the difference between the two refs?", true },
        { "Compare the references", true },
        { "Can you compare them", true },
        { "Are those louder?", true },
        { "Are those good?", false },
        { "my mix and the refs", false },
        { "How is ref 2?", false },
    };
    for (const auto& k : cases)
        EXPECT_EQ(isRefComparisonQuestion(k.question), k.comparison) << k.question;

    const auto json = parsed(buildRefCompareRequest("How do they compare?", "REFERENCE TRACKS\n", "Espanol"));
    EXPECT_EQ(json["nemro"]["kind"], "refcompare");
    // The reference block comes first and the question follows after two more newlines. The
    // language slots are present even though only a language name was passed.
    EXPECT_EQ(json["messages"][0]["content"], "REFERENCE TRACKS\n\n\nQuestion: How do they compare?");
    EXPECT_TRUE(json["nemro"]["slots"].contains("lang_directive"));
    EXPECT_TRUE(json["nemro"]["slots"].contains("lang_block"));
}
} // namespace

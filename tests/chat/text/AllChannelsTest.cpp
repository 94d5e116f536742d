// The legacy Analyze over every live Reader channel: the channel record, the
// report of the mix, what changed since the previous Analyze, and the request
// with its two early outcomes.

#include "chat/text/AllChannels.h"
#include "tests/chat/text/FakeTolerances.h"
#include "tests/chat/text/PromptTestRecords.h"
#include "tests/chat/text/TestBodyJson.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace nemro::prompt;
using namespace nemro::measurement_v2;
using nemro::test::FakeTolerances;
using nemro::test::lineStarting;
using nemro::test::parsed;

// Builds one valid channel whose figures follow from its loudness. Momentary is lufs + 1, peak
// lufs + 10, RMS lufs - 2, and each band lufs - 8 at a 10% share, except the sub share. For -80
// LUFS that gives RMS -82.0 and peak -70.0, the figures the silent-channel detail line shows.
ChannelValue channel(const std::string& name, float lufs, float subShare = 0.1f)
{
    ChannelValue v;
    v.valid = true;
    v.name = name;
    auto& c = v.figures;
    // The shared test mask, so every figure counts as measured unless a test clears a bit.
    c.validityMask = nemro::test::kAllValid;
    c.integratedLufs = c.displayLufs = lufs;
    c.momentaryLufs = lufs + 1.0f;
    c.samplePeakDb = lufs + 10.0f;
    c.activeRmsDb = lufs - 2.0f;
    c.crestFactorDb = 10.0f;
    for (int b = 0; b < 7; ++b)
    {
        c.bandFraction[b] = 0.1f;
        c.bandDb[b] = lufs - 8.0f;
    }
    c.bandFraction[0] = subShare;
    c.dynamicRangeVariance = 3.0f;
    c.decayTimeMs = 120.0f;
    c.stereoWidth = 0.4f;
    c.stereoCorrelation = 0.8f;
    // Pitch confidence below 0.3, the same side of the cut that omits the character line for the
    // shaker below.
    c.pitchConfidence = 0.1f;
    c.secondsAccumulated = 12.0f;
    return v;
}

// Slots are numbered 0, 1, 2 in list order, which is where unnamed channels get their "Ch N"
// names.
std::vector<ChannelRecord> records(std::initializer_list<ChannelValue> values)
{
    std::vector<ChannelRecord> list;
    int slot = 0;
    for (const auto& v : values)
        list.push_back(makeChannelRecord(v, slot++));
    return list;
}

std::string sections(const std::vector<ChannelRecord>& list, const FakeTolerances& tolerances,
                     const AudioFigures& master = AudioFigures(), const std::string& masking = "MASKING REPORT\n")
{
    return allChannelsSections(list, "Tech House", master, masking, tolerances);
}

TEST(AllChannelsRecord, LoudnessSignalAndName)
{
    // Integrated -119 is taken as unmeasured, so loudness falls back to momentary -54.9. The empty
    // name becomes "Ch 3" for slot 2, and 1.26 s of signal gives 13 tenths and a low-signal flag.
    auto v = channel("", -54.9f);
    v.figures.integratedLufs = -119.0f;
    v.figures.momentaryLufs = -54.9f;
    v.figures.secondsAccumulated = 1.26f;
    auto r = makeChannelRecord(v, 2);
    EXPECT_EQ(r.name, "Ch 3");
    EXPECT_EQ(r.loudness, -54.9f) << "momentary when integrated is -119 or lower";
    EXPECT_EQ(r.signalTenths, 13);
    EXPECT_TRUE(r.lowSignal);
    EXPECT_FALSE(r.silent);

    // Two seconds of signal is enough to clear the low-signal flag.
    v.figures.secondsAccumulated = 2.0f;
    EXPECT_FALSE(makeChannelRecord(v, 2).lowSignal);
    // Momentary -55.0 makes the channel silent, and a silent channel is not also reported as low
    // signal.
    v.figures.momentaryLufs = -55.0f;
    r = makeChannelRecord(v, 2);
    EXPECT_TRUE(r.silent);
    EXPECT_FALSE(r.lowSignal);
}

TEST(AllChannelsSections, ClashesSkipUnmeasuredChannels)
{
    FakeTolerances tolerances;
    // "Sub FX" at -70 LUFS has a 90% sub share yet is left out of the clash line; only the two
    // measured channels are paired.
    const auto both = sections(records({ channel("Kick", -10.0f, 0.31f), channel("Bass", -12.0f, 0.45f),
                                         channel("Sub FX", -70.0f, 0.9f) }),
                               tolerances);
    EXPECT_NE(both.find("=== FREQUENCY CLASHES ===\n  Sub (20-80Hz): Kick (31%) + Bass (45%) -- CLASH\n\n"
                        "=== DYNAMICS & COMPRESSION ===\n"),
              std::string::npos);
    // Kick 31% with bass 30% produces no clash, while 31% with 45% did.
    const auto one = sections(records({ channel("Kick", -10.0f, 0.31f), channel("Bass", -12.0f, 0.3f) }), tolerances);
    EXPECT_NE(one.find("=== FREQUENCY CLASHES ===\n  No major frequency clashes detected\n\n"), std::string::npos);
}

TEST(AllChannelsSections, PerChannelLinesAndTheSilentChannel)
{
    FakeTolerances tolerances;
    // Two channels with valid tails feed the tail accumulation line. The vox's 0.25 correlation is
    // flagged against the genre table, one second of signal shows as 10 samples, and -80 LUFS is
    // inactive.
    auto wet = channel("Vox", -14.0f);
    wet.figures.wetnessValid = true;
    wet.figures.wetnessTailDb = -30.0f;
    wet.figures.stereoCorrelation = 0.25f;
    auto verb = channel("Verb", -20.0f);
    verb.figures.wetnessValid = true;
    verb.figures.wetnessTailDb = -20.0f;
    auto low = channel("Perc", -30.0f);
    low.figures.secondsAccumulated = 1.0f;
    const auto s = sections(records({ wet, verb, low, channel("Silent", -80.0f) }), tolerances);

    EXPECT_NE(s.find("  Vox: DynRange 10.0 dB (MODERATE (8-15 dB))  |  Variance 3.0 dB (MODERATE (1-4 dB variance))  |  "
                     "BodyDecay 120 ms (medium body)\n"),
              std::string::npos);
    EXPECT_NE(s.find("  Perc: [LOW SIGNAL THIS PASS -- only 10 signal samples; not reliable, re-run over a section where "
                     "it is active]\n"),
              std::string::npos);
    EXPECT_NE(s.find("  Silent: [INACTIVE THIS PASS -- no signal; not measured, re-run over a section where it plays]\n"),
              std::string::npos);
    EXPECT_NE(s.find("  Vox: Tail floor -30.0 dB below hit peak  (moderate tail energy)\n  Verb: Tail floor -20.0 dB below "
                     "hit peak  (strong sustained tail)\n"),
              std::string::npos);
    EXPECT_NE(s.find("  *** TAIL ACCUMULATION: 2 channels"), std::string::npos);
    EXPECT_NE(s.find("  Vox: Width 0.40  Corr 0.25 <Tech House/ stereo_correlation 0.25> ***\n"), std::string::npos);
    EXPECT_NE(s.find("  *** ONE OR MORE CHANNELS HAVE MONO COMPATIBILITY OR PHASE ISSUES ***\n\n"), std::string::npos);

    // The silent channel's detail keeps its band, level and character lines.
    EXPECT_NE(s.find("Silent:  [SILENT -- NO SIGNAL IN CAPTURE WINDOW"), std::string::npos);
    EXPECT_NE(s.find("  Level:   -80.0 LUFS | RMS -82.0 dBFS | Peak -70.0 dBFS\n  Dyn/Stereo/Tails: [not reliably "
                     "measured -- channel had no signal this pass;"),
              std::string::npos);
    EXPECT_NE(s.find("  Dyn/Stereo/Tails: [not reliably measured -- channel barely played"), std::string::npos);
    // The only line starting "  Silent:" is the inactive note, because a silent channel gets no
    // hierarchy row.
    EXPECT_EQ(lineStarting(s, "  Silent:"), "  Silent: [INACTIVE THIS PASS -- no signal; not measured, re-run over a "
                                            "section where it plays]\n");
    EXPECT_EQ(s.find("  Silent: -80"), std::string::npos) << "no hierarchy row";
}

TEST(AllChannelsSections, MixAverageAndHierarchy)
{
    FakeTolerances tolerances;
    tolerances.stemTypes = { { "Kick", "kick" }, { "Bass", "bass" }, { "Lead", "lead" } };
    tolerances.hierarchy["kick"] = nemro::test::range(-6.0, -2.0, -4.0);
    tolerances.hierarchy["bass"] = nemro::test::range(-6.0, -2.0, -4.0);

    // The average covers only stems above -40 LUFS: (-10 - 14 - 18) / 3 = -14. A contributing
    // stem's delta is its level minus the mean of the other contributors, so Kick is -10 - (-16) =
    // +6.0, above [-6, -2]. Excluded Pad FX is compared with the full average: -45 - (-14) = -31.
    const auto three = sections(records({ channel("Kick", -10.0f), channel("Bass", -14.0f), channel("Lead", -18.0f),
                                          channel("Pad FX", -45.0f) }),
                                tolerances);
    EXPECT_NE(three.find("  MIX_AVG_LUFS: -14.0 LUFS\n  Computed across 3 stems with LUFS > -40 dB.\n  Excluded: 1 "
                         "stem(s) below -40 LUFS (quiet FX returns, reverb sends, ambient channels) -- these are\n"),
              std::string::npos);
    EXPECT_NE(three.find("  Kick: -10.0 LUFS | delta-from-mix-avg +6.0 dB | stem-type=kick | Tech House target [-6.0 to "
                         "-2.0, ideal -4.0] dB above/below mix avg | STATUS: above range -- lower this stem\n"),
              std::string::npos);
    EXPECT_NE(three.find("  Lead: -18.0 LUFS | delta-from-mix-avg -6.0 dB | stem-type=lead | Tech House has no "
                         "stem_hierarchy_db rule for this type -- use general training and disclose\n"),
              std::string::npos);
    EXPECT_NE(three.find("  Pad FX: -45.0 LUFS | delta-from-mix-avg -31.0 dB | stem-type=UNRESOLVED (channel name did "
                         "not match the alias table) | no genre target -- use general training and disclose\n"),
              std::string::npos);
    EXPECT_NE(three.find("NEMRO has no calibrated target for it on Tech House.\n\n"), std::string::npos);

    // One contributing channel: its delta is +0.0; the excluded one's is its loudness minus the average.
    const auto one = sections(records({ channel("Kick", -12.0f), channel("Bass", -45.0f) }), tolerances);
    EXPECT_NE(one.find("  Kick: -12.0 LUFS | delta-from-mix-avg +0.0 dB"), std::string::npos);
    EXPECT_NE(one.find("  Bass: -45.0 LUFS | delta-from-mix-avg -33.0 dB"), std::string::npos);

    // The 0.5 dB allowance at the range's edge.
    const auto edge = [&](float bassLufs) {
        return sections(records({ channel("Kick", -10.0f), channel("Bass", bassLufs) }), tolerances);
    };
    EXPECT_NE(edge(-16.4f).find("delta-from-mix-avg -6.4 dB | stem-type=bass | Tech House target [-6.0 to -2.0, ideal "
                                "-4.0] dB above/below mix avg | STATUS: in range"),
              std::string::npos);
    EXPECT_NE(edge(-16.6f).find("delta-from-mix-avg -6.6 dB | stem-type=bass | Tech House target [-6.0 to -2.0, ideal "
                                "-4.0] dB above/below mix avg | STATUS: below range -- raise this stem"),
              std::string::npos);
}

TEST(AllChannelsSections, MasterVerdictsMaskingAndClassification)
{
    FakeTolerances tolerances;
    // Alias table for this test. "Mystery" is absent from it and comes out UNKNOWN; the two names
    // mapped to bus types or containing "Bus" come out MULTI_BUS.
    tolerances.stemTypes = { { "Claps Bus", "percussion" }, { "Shaker", "percussion" }, { "Snare", "snare" },
                             { "Drum Bus", "drums" } };
    AudioFigures master;
    master.validityMask = ValidBands;
    // The snare's pitch confidence 0.5 keeps its character line, and 30% THD is read as percussive
    // richness. The shaker's 0.29 falls under 0.3, so its character line is omitted.
    auto snare = channel("Snare", -12.0f);
    snare.figures.pitchConfidence = 0.5f;
    snare.figures.thdPercent = 30.0f;
    snare.figures.transientIndexDb = 7.0f;
    auto noisy = channel("Shaker", -20.0f);
    noisy.figures.pitchConfidence = 0.29f;
    noisy.figures.thdPercent = 80.0f;
    const auto list = records({ channel("Claps Bus", -14.0f), noisy, snare, channel("Drum Bus", -15.0f),
                                channel("Mystery", -16.0f) });

    // An empty masking text yields the "not available" notice. The master's `ValidBands` bit turns
    // on the authoritative band-verdict section.
    const auto s = sections(list, tolerances, master, "");
    EXPECT_NE(s.find("=== MASTER-BUS BAND BALANCE VERDICTS (F81c, AUTHORITATIVE) ===\nBAND BLOCK\nThese verdicts are"),
              std::string::npos);
    EXPECT_NE(s.find("CROSS-CHANNEL MASKING & BUILDUP REPORT: NOT AVAILABLE THIS PASS."), std::string::npos);
    EXPECT_NE(s.find("Claps Bus:  [classification: MULTI_BUS]\n"), std::string::npos);
    EXPECT_NE(s.find("Shaker:  [classification: SINGLE_PERCUSSIVE]\n"), std::string::npos);
    EXPECT_NE(s.find("Drum Bus:  [classification: MULTI_BUS]\n"), std::string::npos);
    EXPECT_NE(s.find("Mystery:  [classification: UNKNOWN]\n"), std::string::npos);
    EXPECT_NE(s.find("  Charact: [omitted -- percussive/noise content, pitch confidence < 0.3]\n"), std::string::npos);
    EXPECT_NE(s.find("  Charact: balanced (neutral tonal character) | Flatness 0.00 (very tonal/pure) | THD: high "
                     "harmonic richness (natural for punchy/percussive sources -- not a saturation issue)\n"),
              std::string::npos);
    // The snare at -12 LUFS gives every band -20.0 dBFS and a 10% share, hence these Sub and Mud
    // figures.
    EXPECT_NE(s.find("  Freq:    Sub 10% (-20.0 dBFS) | Mud 10% (-20.0 dBFS) | Box"), std::string::npos);

    // With no master bands valid the verdict section disappears, and the masking text runs
    // straight into the channel-detail heading.
    master.validityMask = 0;
    const auto without = sections(list, tolerances, master, "REPORT");
    EXPECT_EQ(without.find("MASTER-BUS BAND BALANCE"), std::string::npos);
    EXPECT_NE(without.find("REPORT\n=== FULL CHANNEL DETAIL ===\n"), std::string::npos);
}

TEST(AllChannelsChanges, BaselineFirstThenPreviousAnswerAndChanges)
{
    FakeTolerances tolerances;
    tolerances.stemTypes["Bass"] = "bass";
    tolerances.bandRanges[0] = nemro::test::range(2.0, 10.0, 6.0); // Bass sub: -6 under RMS, 8 dB under the range

    std::vector<LiveChannel> now;
    now.push_back({ 0, true, channel("Bass", -14.2f) });
    now.push_back({ 1, true, channel("", -20.0f) });

    // With no previous figures, only the baseline comes back, wrapped in its heading. The old
    // answer is ignored and no changes are reported.
    const auto first = allChannelsChanges({}, now, "FIRST REPORT", "old answer", "Tech House", tolerances);
    EXPECT_EQ(first.baseline, "\n\nBASELINE (the engineer's FIRST Full-Mix Analyze ever, restored from saved project "
                              "state -- they are reopening after a previous session):\nFIRST REPORT");
    EXPECT_TRUE(first.previousAnswer.empty());
    EXPECT_TRUE(first.changes.empty());

    std::map<int, ReaderFigures> previous;
    previous[0] = now[0].value.figures;
    previous[1] = now[1].value.figures;
    // Slot 5 is not among the live channels, so its previous figures produce no entry.
    previous[5] = now[1].value.figures; // gone since: skipped
    // Identical figures give the fixed "no significant changes" sentence. An empty answer gives no
    // previous-answer block, and no baseline once a previous pass exists.
    const auto same = allChannelsChanges(previous, now, "FIRST REPORT", "", "Tech House", tolerances);
    EXPECT_TRUE(same.baseline.empty());
    EXPECT_TRUE(same.previousAnswer.empty());
    EXPECT_EQ(same.changes, "\n\nCHANGES SINCE LAST ANALYZE: No significant measurement changes detected on any "
                            "channel.\n");

    // The expected text lists loudness +1.3, decay +5.0, width and the sub band +2.0. The peak
    // rise of 0.29 dB, the unnamed channel's RMS drop and its unchanged fields do not appear.
    // Width 0.4 to 0.44 prints as "0.4 -> 0.4 (+0.0)" at one decimal.
    auto& bass = now[0].value.figures;
    bass.integratedLufs = -12.9f;
    bass.samplePeakDb = previous[0].samplePeakDb + 0.29f;
    bass.decayTimeMs += 5.0f;
    bass.stereoWidth = 0.44f;
    bass.bandDb[0] += 2.0f;
    now[1].value.figures.bandDb[2] -= 2.0f;
    now[1].value.figures.activeRmsDb = -70.0f;
    // A 1200-character answer is cut to its first 900 characters followed by " [...]".
    const auto moved = allChannelsChanges(previous, now, "", std::string(1200, 'a'), "Tech House", tolerances);
    EXPECT_EQ(moved.previousAnswer, "\n\nPREVIOUS FULL MIX ANALYSIS (what NEMRO told the engineer last time -- this is a "
                                    "NEW pass after they made changes):\n"
                                        + std::string(900, 'a') + " [...]");
    EXPECT_EQ(moved.changes, "\n\nCHANGES SINCE LAST ANALYZE:\n"
                             "Bass:\n"
                             "  LUFS: -14.2 -> -12.9 LUFS (+1.3)\n"
                             "  BodyDecay: 120.0 -> 125.0 ms (+5.0)\n"
                             "  Width: 0.4 -> 0.4 (+0.0)\n"
                             "  Sub: -22.2 -> -20.2 dBFS (+2.0)  [IMPROVED -- band shifted +2.0 dB]\n"
                             "Ch 2:\n"
                             "  Box: -28.0 -> -30.0 dBFS (-2.0)  [CHANGED -- band cut -2.0 dB]\n");
}

TEST(AllChannelsRequest, EarlyOutcomes)
{
    FakeTolerances tolerances;
    AllChannelsInput in;
    in.genre = "Tech House";
    in.liveMaster = nemro::test::measuredSource();
    // One channel is not live and the other is live but invalid. No channel counts as active, so
    // the request falls back to the master bus with a single message.
    in.channels.push_back({ 0, false, channel("Kick", -10.0f) });  // not live
    auto invalid = channel("Bass", -10.0f);
    invalid.valid = false;
    in.channels.push_back({ 1, true, invalid });

    const auto fallback = buildAllChannelsRequest(in, tolerances);
    EXPECT_EQ(fallback.outcome, AllChannelsRequest::Outcome::MasterFallback);
    EXPECT_EQ(fallback.message.rfind("No active Reader channels detected. Analyzing master bus.\n\nMaster bus readings", 0), 0u);
    const auto json = parsed(fallback.body);
    EXPECT_EQ(json["nemro"]["kind"], "master_fallback");
    EXPECT_TRUE(json["nemro"]["slots"].empty());
    ASSERT_EQ(json["messages"].size(), 1u);
    EXPECT_EQ(json["messages"][0]["content"].get<std::string>().rfind(
                  "Please give me a full NEMRO advisory analysis of my master bus.\n\nMaster bus readings", 0),
              0u);

    // A live, valid channel at -60 LUFS is active but silent, so the outcome becomes `NoSignal`
    // with a fixed message and an empty body.
    in.channels.push_back({ 2, true, channel("Pad", -60.0f) });
    const auto silent = buildAllChannelsRequest(in, tolerances);
    EXPECT_EQ(silent.outcome, AllChannelsRequest::Outcome::NoSignal);
    EXPECT_EQ(silent.message, "No audio signal detected on any channel.\n\nPlay your mix during the countdown, then "
                              "click Analyze again.");
    EXPECT_TRUE(silent.body.messages.empty());
}

TEST(AllChannelsRequest, RequestBodyAndCleanMix)
{
    FakeTolerances tolerances;
    tolerances.stemTypes["Kick"] = "kick";
    AllChannelsInput in;
    in.genre = "Tech House";
    in.liveMaster = nemro::test::measuredSource();
    in.maskingReport = "MASKING\n";
    in.adviceBullets = "- trim the bass";
    in.language = "Deutsch";
    for (int i = 0; i < 10; ++i)
        in.transcript.push_back({ i % 5 == 1 ? "Keep playing" : "message " + std::to_string(i), i % 2 == 0 });
    in.channels.push_back({ 0, true, channel("Kick", -10.0f) });
    // An unnamed channel at slot 2 that is silent at -70 LUFS but clips. It still appears as "Ch
    // 3" in names and the clipping slot, and it carries the brick-walled flag.
    auto clipping = channel("", -70.0f);
    clipping.figures.clipping = true;
    in.channels.push_back({ 2, true, clipping });

    const auto r = buildAllChannelsRequest(in, tolerances);
    ASSERT_EQ(r.outcome, AllChannelsRequest::Outcome::Request);
    EXPECT_EQ(r.names, (std::vector<std::string> { "Kick", "Ch 3" }));
    EXPECT_FALSE(r.fullMixClean) << "a silent channel that clips still counts";
    const auto json = parsed(r.body);
    EXPECT_EQ(json["nemro"]["kind"], "analyze");
    const auto& slots = json["nemro"]["slots"];
    EXPECT_EQ(slots["channels"], nlohmann::ordered_json({ "Kick", "Ch 3" }));
    // The unnamed channel has no alias match, so its type is an empty string.
    EXPECT_EQ(slots["channel_types"], nlohmann::ordered_json({ "kick", "" }));
    EXPECT_EQ(slots["active"], "Kick, Ch 3");
    EXPECT_EQ(slots["advice"], "\n\nADVICE ALREADY GIVEN SINCE LAST ANALYZE:\n- trim the bass");
    EXPECT_EQ(slots["clipping"], "Ch 3");
    EXPECT_FALSE(slots.contains("delta"));
    EXPECT_TRUE(slots.contains("lang_directive"));
    ASSERT_EQ(json["messages"].size(), 7u); // the last 6 of the 8 kept messages, then the report
    EXPECT_EQ(json["messages"][0]["content"], "message 4");
    // The channels' anti-pattern flags, a line feed, then the report.
    const auto report = json["messages"][6]["content"].get<std::string>();
    EXPECT_EQ(report.rfind("\nANTI-PATTERN FLAGS", 0), 0u);
    EXPECT_NE(report.find("Brick-walled stem on Ch 3"), std::string::npos);
    EXPECT_EQ(report.substr(report.size() - r.sections.size() - 2), "\n\n" + r.sections);

    // Without the clipping channel the kick alone is clean. Each case below changes one figure on
    // a copy, so `in` itself stays clean for the next case.
    in.channels.pop_back();
    EXPECT_TRUE(buildAllChannelsRequest(in, tolerances).fullMixClean);
    const struct
    {
        const char* what;
        std::function<void(ReaderFigures&)> change;
    } problems[] = { { "correlation", [](ReaderFigures& f) { f.stereoCorrelation = 0.19f; } },
                     { "flatness", [](ReaderFigures& f) { f.spectralFlatness = 0.51f; } },
                     { "band share", [](ReaderFigures& f) { f.bandFraction[4] = 0.39f; } } };
    for (const auto& p : problems)
    {
        auto copy = in;
        p.change(copy.channels[0].value.figures);
        EXPECT_FALSE(buildAllChannelsRequest(copy, tolerances).fullMixClean) << p.what;
    }
}
} // namespace

// The legacy Analyze requests of one channel and of the master bus: refusals, the
// first and the second Analyze, and the slots each carries.

#include "chat/text/AnalyzeRequests.h"
#include "tests/chat/text/FakeTolerances.h"
#include "tests/chat/text/PromptTestRecords.h"
#include "tests/chat/text/TestBodyJson.h"

#include <gtest/gtest.h>

namespace
{
using namespace nemro::prompt;
using namespace nemro::measurement_v2;
using nemro::test::FakeTolerances;
using nemro::test::parsed;
using nemro::test::render;

// Builds a valid "Kick" channel with every validity bit set, 14 s accumulated and a -1.5 dB peak,
// so it clears every refusal check. Each test changes a fresh copy of it. Its display and
// integrated loudness both read -12.5 LUFS until a test separates them.
ChannelValue kick()
{
    ChannelValue v;
    v.valid = true;
    v.name = "Kick";
    auto& c = v.figures;
    // With every bit set, clearing a single bit leaves exactly that one measurement unusable, as
    // the transient refusal case below relies on.
    c.validityMask = nemro::test::kAllValid;
    c.integratedLufs = -12.5f;
    c.displayLufs = -12.5f;
    c.momentaryLufs = -10.0f;
    c.samplePeakDb = -1.5f;
    c.activeRmsDb = -14.0f;
    c.crestFactorDb = 11.0f;
    c.bandFraction[0] = 0.6f;
    c.bandDb[0] = -16.0f;
    c.transientIndexDb = 9.0f;
    c.secondsAccumulated = 14.0f;
    c.dynamicRangeVariance = 4.0f;
    return v;
}

// Collects the keys of nemro.slots in the order the parsed body yields them. The expected vectors
// below are not alphabetical, so each comparison relies on that order matching the order the
// builder writes the slots.
std::vector<std::string> slotNames(const LegacyBody& body)
{
    std::vector<std::string> names;
    const auto json = parsed(body);
    for (const auto& [key, value] : json["nemro"]["slots"].items())
        names.push_back(key);
    return names;
}

TEST(ChannelAnalyzeRequest, RefusesUnusableCaptures)
{
    // Applies one change to a fresh kick() and returns the refusal text. An empty string means the
    // capture is accepted, and rfind(prefix, 0) == 0 checks that a refusal starts with the given
    // sentence.
    const auto refusal = [](auto change) {
        auto v = kick();
        change(v);
        return channelCaptureRefusal(v);
    };
    EXPECT_EQ(refusal([](ChannelValue&) {}), "");
    EXPECT_EQ(refusal([](ChannelValue& v) { v.valid = false; }).rfind("No live signal on this channel yet.", 0), 0u);
    // A capture of 0.2 s is refused as silent even though the peak still reads -1.5 dB.
    EXPECT_EQ(refusal([](ChannelValue& v) { v.figures.secondsAccumulated = 0.2f; }).rfind("This channel stayed effectively silent", 0), 0u);
    EXPECT_EQ(refusal([](ChannelValue& v) { v.figures.samplePeakDb = -90.0f; }).rfind("This channel stayed", 0), 0u);
    // Together with the two cases above, this brackets both silence limits: 0.25 s and -89.9 dB
    // pass, while 0.2 s and -90 dB do not.
    EXPECT_EQ(refusal([](ChannelValue& v) {
                  v.figures.secondsAccumulated = 0.25f;
                  v.figures.samplePeakDb = -89.9f;
              }),
              "");
    // Losing only the transient measurement is enough to refuse the capture with the
    // incomplete-capture text.
    EXPECT_EQ(refusal([](ChannelValue& v) { v.figures.validityMask &= ~std::uint64_t(ValidTransient); })
                  .rfind("The Reader capture is incomplete:", 0),
              0u);
}

TEST(ChannelAnalyzeRequest, FirstAndSecondAnalyzeOfAChip)
{
    FakeTolerances tolerances;
    // The tolerances map the channel name "Kick" to the stem type "kick", which comes back in the
    // stem_type slot.
    tolerances.stemTypes["Kick"] = "kick";
    ChannelRequestInput in;
    in.chip = 2;
    in.channel = kick();
    in.channel.figures.displayLufs = -11.0f; // the request uses the integrated loudness
    in.genre = "Tech House";
    in.savedBaseline = "OLD BASELINE";
    // Only "Kick:low end" reaches the dismissed slot. "kick:mud" differs only in case and the
    // other two name other stems, so the stem part must match the channel name exactly.
    in.dismissedAdvice = { "Kick:low end", "kick:mud", "Kick Top:air", "Bass:harshness" };
    // Of these two entries, only "Earlier answer" appears in the body, followed by the new user
    // message, for two messages in all.
    in.transcript = { { "Keep playing", false }, { "Earlier answer", false } };

    const auto first = buildChannelRequest(in, tolerances);
    EXPECT_EQ(first.name, "Kick");
    // The returned figures hold -12.5, so the copy the second Analyze compares against carries the
    // integrated value, not the -11 display value.
    EXPECT_EQ(first.figures.displayLufs, -12.5f);
    // With no previous figures there is no delta and no has_delta slot. The saved baseline fills
    // the baseline slot instead.
    EXPECT_FALSE(first.hasDelta);
    EXPECT_EQ(first.measurementText.find("CHANGES SINCE LAST ANALYZE"), std::string::npos);
    EXPECT_EQ(slotNames(first.body), (std::vector<std::string> { "stem_name", "stem_type", "dismissed", "baseline" }));
    const auto json = parsed(first.body);
    EXPECT_EQ(json["nemro"]["kind"], "analyze");
    EXPECT_EQ(json["nemro"]["slots"]["stem_type"], "kick");
    EXPECT_EQ(json["nemro"]["slots"]["dismissed"],
              "\n\nDO NOT REPEAT: The user has already heard and dismissed advice on the following topics for this "
              "stem. Do not mention them again:\n- low end\nFocus your analysis on something else.");
    EXPECT_EQ(json["nemro"]["slots"]["baseline"],
              "\n\nBASELINE (the engineer's FIRST Analyze ever on this stem, restored from saved project state -- they "
              "are reopening after a previous session):\nOLD BASELINE");
    ASSERT_EQ(json["messages"].size(), 2u);
    EXPECT_EQ(json["messages"][0]["content"], "Earlier answer");
    // The user message opens with the fixed "Analyze this stem:" line and a blank line, then the
    // whole measurement text.
    EXPECT_EQ(first.userMessage.rfind("Analyze this stem:\n\n" + first.measurementText, 0), 0u);
    EXPECT_EQ(json["messages"][1]["content"], first.userMessage);

    // The second request compares against the first one's figures through this pointer, so first
    // must stay alive while buildChannelRequest runs. The channel itself is unchanged, so the
    // report says no significant changes.
    in.previous = &first.figures;
    // Advice bullets and a language add the advice, lang_directive and lang_block slots. The
    // baseline slot drops out once a previous Analyze exists.
    in.adviceBullets = "- cut 300 Hz";
    in.language = "Deutsch";
    const auto second = buildChannelRequest(in, tolerances);
    EXPECT_TRUE(second.hasDelta);
    EXPECT_NE(second.measurementText.find("\nCHANGES SINCE LAST ANALYZE:\n  No significant changes"), std::string::npos);
    EXPECT_EQ(slotNames(second.body), (std::vector<std::string> { "stem_name", "stem_type", "has_delta", "dismissed",
                                                                  "advice", "lang_directive", "lang_block" }));
    // The rendered body shows has_delta as a JSON boolean, not a string, placed right after
    // stem_type.
    EXPECT_NE(render(second.body).find(",\"stem_type\":\"kick\",\"has_delta\":true,\"dismissed\":"), std::string::npos);
    EXPECT_EQ(parsed(second.body)["nemro"]["slots"]["advice"], "\n\nADVICE ALREADY GIVEN SINCE LAST ANALYZE:\n- cut 300 Hz");
}

TEST(ChannelAnalyzeRequest, UnnamedAndClippingChannels)
{
    FakeTolerances tolerances;
    ChannelRequestInput in;
    // Chip index 4 with an empty name yields the fallback name "Ch 5", one above the index.
    in.chip = 4;
    in.channel = kick();
    in.channel.name.clear();
    in.channel.figures.clipping = true;
    const auto r = buildChannelRequest(in, tolerances);
    EXPECT_EQ(r.name, "Ch 5");
    // A clipping channel gets this fixed instruction as its whole user message in place of the
    // "Analyze this stem" text. The clipping slot carries the channel name.
    EXPECT_EQ(r.userMessage, "Channel 'Ch 5' is CLIPPING. Focus exclusively on fixing the clipping -- do not analyse any "
                             "other aspect of the signal until the peak is below 0 dBFS.");
    EXPECT_NE(r.measurementText.find("Current measurements for Ch 5:"), std::string::npos);
    const auto json = parsed(r.body);
    EXPECT_EQ(json["nemro"]["slots"]["stem_name"], "Ch 5");
    EXPECT_EQ(json["nemro"]["slots"]["clipping"], "Ch 5");
    // No transcript was given, so the body holds the user message alone.
    ASSERT_EQ(json["messages"].size(), 1u);
    EXPECT_EQ(json["messages"][0]["content"], r.userMessage);
}

AudioFigures masterCapture()
{
    // Starts from the shared measured source and adds a capture id, a -0.84 dBTP true peak and a
    // 16-value fingerprint rising from -30 to -15 in steps of 1. The reanalysis compares that
    // fingerprint between captures.
    AudioFigures a = nemro::test::measuredSource().figures;
    a.captureId = 1;
    a.truePeakDb = -0.84f;
    for (int i = 0; i < 16; ++i)
        a.fingerprint[i] = -30.0f + static_cast<float>(i);
    return a;
}

TEST(MasteringAnalyzeRequest, RefusesNearSilenceAndShortCaptures)
{
    auto a = masterCapture();
    EXPECT_EQ(masteringCaptureRefusal(a), "");
    // Without the loudness bit, a loud -10 LUFS integrated reading does not save the capture: it
    // is refused as near-silence.
    a.validityMask &= ~std::uint64_t(ValidLoudness);
    a.lufsIntegrated = -10.0f;
    EXPECT_EQ(masteringCaptureRefusal(a).rfind("The master bus snapshot reads near-silence.", 0), 0u);
    a = masterCapture();
    // A -60 LUFS integrated reading is still accepted here while momentary loudness stays at -40.
    a.lufsIntegrated = -60.0f;
    a.lufsMomentary = -40.0f;
    EXPECT_EQ(masteringCaptureRefusal(a), "");
    a.analysisDurationSec = 1.9f;
    EXPECT_EQ(masteringCaptureRefusal(a).rfind("The master capture was too short", 0), 0u);
    // The capture is now both short (1.9 s) and quiet (-56 momentary), and the near-silence
    // refusal is the one returned, so that check runs first.
    a.lufsMomentary = -56.0f;
    EXPECT_EQ(masteringCaptureRefusal(a).rfind("The master bus snapshot reads near-silence.", 0), 0u);
}

TEST(MasteringAnalyzeRequest, FirstRequestThenReanalysis)
{
    FakeTolerances tolerances;
    // Ranges are given only for true peak, integrated loudness and every band. The loudness range
    // and the sample peak get none, and neither appears in the delta below.
    tolerances.ranges["true_peak"] = nemro::test::range(-3.0, -0.5, -1.0);
    tolerances.ranges["lufs_integrated"] = nemro::test::range(-11.0, -7.0, -9.0);
    for (auto& band : tolerances.bandRanges)
        band = nemro::test::range(-30.0, 10.0, -5.0);

    MasteringRequestInput in;
    in.master.figures = masterCapture();
    in.master.genre = "Tech House";
    in.genre = "Tech House";
    in.analysisText = "FULL MIX ANALYSIS\nKick ...";
    in.lastMasteringAnswer = "Earlier mastering answer";
    in.savedBaseline = "FIRST SUMMARY";
    in.referenceBlock = "REFERENCE TRACKS";

    const auto first = buildMasteringRequest(in, tolerances);
    // A first mastering request carries only the baseline slot; the earlier answer is not used
    // until previous figures are set.
    EXPECT_EQ(slotNames(first.body), (std::vector<std::string> { "baseline" }));
    EXPECT_TRUE(first.delta.empty());
    const auto user = parsed(first.body)["messages"][0]["content"].get<std::string>();
    // The message opens with the summary and then the platform compliance block. Further on, the
    // -0.84 true peak prints rounded to -0.8, followed by the mix summary and the reference block.
    EXPECT_EQ(user.rfind("Here are the current master bus measurements:\n\n" + first.summary
                             + "\n\nPLATFORM COMPLIANCE (raw measurements",
                         0),
              0u);
    EXPECT_NE(user.find("  True peak:       -0.8 dBTP\n\n\nMix summary:\nFULL MIX ANALYSIS\nKick ...\n\nREFERENCE TRACKS"),
              std::string::npos);
    // The last 19 characters are exactly two line breaks plus "Genre: Tech House", so the genre
    // line ends the message.
    EXPECT_EQ(user.substr(user.size() - 19), "\n\nGenre: Tech House");
    EXPECT_FALSE(first.clean); // true peak above -1 dBTP

    // Same material again: UNCHANGED with the fingerprint distance.
    const AudioFigures previous = in.master.figures;
    in.previous = &previous;
    const auto same = buildMasteringRequest(in, tolerances);
    // Identical figures give a fingerprint distance of 0.0000 and the UNCHANGED verdict.
    EXPECT_EQ(same.delta, "\n\nMASTER-BUS REANALYSIS V2: UNCHANGED -- comparable capture and no material audio change "
                          "detected (fingerprint distance 0.0000). Do not invent a change and do not repeat "
                          "already-resolved corrective advice.");
    // On a reanalysis, the baseline slot gives way to prev, which holds the last mastering answer,
    // and to delta.
    EXPECT_EQ(slotNames(same.body), (std::vector<std::string> { "prev", "delta" }));
    EXPECT_EQ(parsed(same.body)["nemro"]["slots"]["prev"],
              "\n\nPREVIOUS MASTERING ANALYSIS (what NEMRO told the engineer last time -- this is a NEW pass after they "
              "made master-bus changes):\nEarlier mastering answer");

    // Another section of the song: not comparable.
    AudioFigures elsewhere = in.master.figures;
    // Shifting both transport ends by 10,000,000 samples marks the capture NOT_COMPARABLE even
    // though every audio figure is identical.
    elsewhere.transportStartSample += 10000000;
    elsewhere.transportEndSample += 10000000;
    in.previous = &elsewhere;
    EXPECT_EQ(buildMasteringRequest(in, tolerances).delta.rfind(
                  "\n\nMASTER-BUS REANALYSIS V2: NOT_COMPARABLE -- different capture section. Treat the current", 0),
              0u);

    // Changed audio: ranged metrics with their words, raw values past their tolerance.
    AudioFigures changed = in.master.figures;
    changed.truePeakDb = -0.91f;
    changed.peakDb += 0.19f;
    changed.stereoCorrelation += 0.05f;
    // Moving one fingerprint element by 1.0 gives a distance of 0.5000, which still counts as
    // COMPARABLE.
    changed.fingerprint[0] += 1.0f;
    changed.bandDb[0] += 2.0f;
    // later starts as a copy of in, so every text input stays the same and only the figures
    // differ.
    MasteringRequestInput later = in;
    later.master.figures = changed;
    later.previous = &previous;
    const auto delta = buildMasteringRequest(later, tolerances).delta;
    EXPECT_EQ(delta.rfind("\n\nMASTER-BUS REANALYSIS V2:\n  Capture: COMPARABLE | fingerprint distance 0.5000\n", 0), 0u);
    // Integrated loudness was not touched but has a range, so it is still listed, marked
    // UNCHANGED.
    EXPECT_NE(delta.find("  LUFS integrated: -9.6 -> -9.6 | UNCHANGED\n"), std::string::npos);
    EXPECT_NE(delta.find("  True peak: -0.8 -> -0.9 | "), std::string::npos);
    EXPECT_EQ(delta.find("  LRA:"), std::string::npos) << "no range for the loudness range";
    // The 0.19 dB sample-peak move does not produce a line.
    EXPECT_EQ(delta.find("  Peak:"), std::string::npos);
    // Correlation gets no direction verdict: a 0.05 move is reported only as CHANGED.
    EXPECT_NE(delta.find("  Stereo correlation: 0.82 -> 0.87 | CHANGED (no automatic better/worse inference)\n"),
              std::string::npos);
    // Raising bandDb[0] by 2 dB moves the sub balance from -2.9 to -0.9 dB below RMS.
    EXPECT_NE(delta.find("  Sub balance (dB below RMS): -2.9 -> -0.9 | "), std::string::npos);
    EXPECT_EQ(delta.find("  Mud balance"), std::string::npos) << "an unchanged band is not listed";
    EXPECT_NE(delta.find("  RULE: RESOLVED closes the previous correction."), std::string::npos);
}

TEST(MasteringAnalyzeRequest, CleanMark)
{
    FakeTolerances tolerances;
    MasteringRequestInput in;
    in.master.figures = masterCapture();
    // Only -1.0 dBTP with neither clip flag counts as clean; -0.5 dBTP fails, and so does either
    // clip flag at -2.0. Each case sets all three fields, so nothing carries over between passes.
    const struct
    {
        float truePeak;
        bool clip;
        bool truePeakClip;
        bool clean;
    } cases[] = { { -0.5f, false, false, false }, { -1.0f, false, false, true }, { -2.0f, true, false, false },
                  { -2.0f, false, true, false } };
    for (const auto& k : cases)
    {
        in.master.figures.truePeakDb = k.truePeak;
        in.master.figures.clipping = k.clip;
        in.master.figures.truePeakClip = k.truePeakClip;
        EXPECT_EQ(buildMasteringRequest(in, tolerances).clean, k.clean) << k.truePeak;
    }
}
} // namespace

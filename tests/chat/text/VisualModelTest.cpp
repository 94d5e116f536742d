// The visual view's pictures as plain models: value cards, the Full Mix hierarchy, the
// channel view (live, peak, frozen, squeezed bands) and the Mastering band rows.

#include "chat/text/VisualModel.h"
#include "engine/measurement/MeasurementTypes.h"

#include "tests/chat/text/FakeTolerances.h"

#include <gtest/gtest.h>

using namespace nemro::chat;
using nemro::prompt::ResolvedRange;
using nemro::test::FakeTolerances;
namespace mv = nemro::measurement_v2;

namespace
{
// Builds a range from its two bounds, with their midpoint and true as its remaining members.
ResolvedRange range(double lo, double hi)
{
    return { lo, hi, (lo + hi) / 2, true };
}
} // namespace

TEST(VisualModel, ValueCardsShowTheValueAgainstItsRangeOrWhyNot)
{
    struct Case
    {
        double value;
        int decimals;
        ResolvedRange r;
        bool valid;
        const char* text;
        const char* note;
        int status;
    };
    // Status 0 is in range, 2 is out of range and 3 is not judged. -9.24 lies 0.26 above -9.5, so
    // it is shown as "(0.3 out)". An invalid value keeps the range in its note, written with the
    // tile's decimals ("0.10").
    const Case cases[] = {
        { -9.24, 1, range(-11, -9.5), true, "-9.2", "target -11.0 to -9.5  (0.3 out)", 2 },   // the worked example
        { -10.0, 1, range(-11, -9.5), true, "-10.0", "target -11.0 to -9.5", 0 },
        { 118.0, 0, range(120, 300), true, "118", "target 120 to 300  (2.0 out)", 2 },       // one decimal for the distance
        { 0.5, 0, {}, true, "0", "no genre target", 3 },                                         // halves to even
        { 0.0, 2, range(0.1, 0.6), false, "NOT_MEASURED", "target 0.10 to 0.60  (not captured)", 3 },
        { 0.0, 1, {}, false, "NOT_MEASURED", "not captured", 3 },
    };
    for (const Case& c : cases)
    {
        const VisualTile t = makeValueTile("X", c.value, c.decimals, c.r, c.valid);
        EXPECT_EQ(t.valueText, c.text) << c.value;
        EXPECT_EQ(t.note, c.note) << c.value;
        EXPECT_EQ(t.status, c.status) << c.value;
    }
}

TEST(VisualModel, FullMixAveragesTheAudibleChannelsAndPlacesEachInItsSlot)
{
    FakeTolerances tol;
    tol.stemTypes = { { "Kick", "kick" }, { "Pad", "pad" } };
    tol.hierarchy = { { "kick", range(3, 8) } };

    // An empty channel list and a list whose channels all read silent (-70) each get their own
    // empty text.
    EXPECT_EQ(fullMixPicture({}, "Techno", tol).emptyText,
              "Run a Full Mix analysis and the level hierarchy across your channels appears here.");
    EXPECT_EQ(fullMixPicture({ { 0, "Kick", -70.0f } }, "Techno", tol).emptyText,
              "The last Full Mix capture read silent on every channel. Re-analyze during playback.");

    // Hum at -62 is not counted as audible. Kick at -20 and channel 5 at -30 average to -25.0, so
    // each row holds its level relative to that average: the Kick is +5, inside its range of 3 to
    // 8.
    const VisualModel m = fullMixPicture({ { 0, "Hum", -62.0f }, { 2, "Kick", -20.0f }, { 5, "", -30.0f } }, "Techno", tol);
    ASSERT_TRUE(m.emptyText.empty());
    EXPECT_EQ(m.title, "Full Mix vs Techno hierarchy");
    ASSERT_EQ(m.tiles.size(), 1u);
    EXPECT_EQ(m.tiles[0].valueText, "-25.0");
    EXPECT_EQ(m.tiles[0].note, "2 active channels");
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(m.rows[0].label, "Kick");
    EXPECT_EQ(m.rows[0].note, "kick");
    EXPECT_FLOAT_EQ(m.rows[0].value, 5.0f);
    EXPECT_EQ(m.rows[0].valueText, "in its slot");
    EXPECT_EQ(m.rows[0].status, 0);
    EXPECT_FLOAT_EQ(m.rows[0].scaleMax, 11.0f);   // max(8 + 3, 10)
    // A channel without a name is labelled by its index plus one. Without a stem type it has no
    // rule, gets status 3 and uses a ±10 scale.
    EXPECT_EQ(m.rows[1].label, "Ch 6");
    EXPECT_FLOAT_EQ(m.rows[1].value, -5.0f);
    EXPECT_EQ(m.rows[1].valueText, "no genre rule");
    EXPECT_EQ(m.rows[1].status, 3);
    EXPECT_FLOAT_EQ(m.rows[1].scaleMin, -10.0f);
    EXPECT_FLOAT_EQ(m.rows[1].scaleMax, 10.0f);

    // Against -2 to 1, the Kick's +5 lies 4.0 above the upper bound.
    tol.hierarchy["kick"] = range(-2, 1);
    EXPECT_EQ(fullMixPicture({ { 2, "Kick", -20.0f }, { 5, "Pad", -30.0f } }, "Techno", tol).rows[0].valueText,
              "4.0 dB above its slot");
}

TEST(VisualModel, ChannelViewLivePeakFrozenAndItsEmptyStates)
{
    FakeTolerances tol;
    tol.stemTypes = { { "Kick", "kick" } };
    tol.ranges = { { "attack_ms", range(1, 10) }, { "sub_pct", range(20, 40) }, { "air_pct", range(5, 15) } };

    ChannelView v;
    // With no chip chosen, the picture asks for a channel. With a chip but no valid reading, it
    // reports that no reader is running and keeps RESET hidden.
    EXPECT_EQ(channelPicture(v, "Techno", tol).model.emptyText, "Select a channel to see its live measurements.");
    v.chip = 3;
    const ChannelPicture noReader = channelPicture(v, "Techno", tol);
    EXPECT_EQ(noReader.model.emptyText,
              "No NEMRO Reader is running on this channel. Add one to see live measurements here.");
    EXPECT_EQ(noReader.resetVisible, false);

    v.valid = true;
    // In PEAK mode the live tiles show the hold value (14.0) and the last hit (12.5) instead of
    // the averages; 12.5 is above 1 to 10, so that tile has status 2.
    v.peak = true;
    v.name = "Kick";
    v.figures.validityMask = mv::ValidLoudness | mv::ValidTransient | mv::ValidAttack | mv::ValidBands;
    v.figures.transientIndexDb = 6.0f;
    v.figures.transientHoldDb = 14.0f;
    v.figures.attackTimeMs = 4.0f;
    v.figures.lastAttackMs = 12.5f;
    v.figures.bandFraction[0] = 0.52f;   // Sub 12 points above its range
    v.figures.bandFraction[6] = 0.02f;   // Air 3 points below its range
    v.figures.bandDb[6] = -41.26f;

    const ChannelPicture live = channelPicture(v, "Techno", tol);
    EXPECT_EQ(live.model.title, "Kick (kick) vs Techno (live)");
    EXPECT_EQ(live.resetVisible, false);
    EXPECT_EQ(live.peakAvgVisible, true);
    ASSERT_EQ(live.model.tiles.size(), 6u);
    EXPECT_EQ(live.model.tiles[1].valueText, "14.0");
    EXPECT_EQ(live.model.tiles[1].note, "peak / live meter");
    EXPECT_EQ(live.model.tiles[2].valueText, "12.5");
    EXPECT_EQ(live.model.tiles[2].note, "peak / last hit");
    EXPECT_EQ(live.model.tiles[2].status, 2);
    EXPECT_EQ(live.model.tiles[3].valueText, "--");   // no tail captured
    EXPECT_EQ(live.model.tiles[3].note, "no resolvable tail captured");
    EXPECT_EQ(live.model.tiles[4].note, "unpitched (percussive/noise)");
    // Sub at 52% lies 12 points over 20 to 40. Bands whose dB was not set show -70.0 dBFS.
    EXPECT_EQ(live.model.rows[0].valueText, "+12.0 over  -70.0 dBFS");
    EXPECT_EQ(live.model.rows[0].status, 2);
    // Air is under its range while Sub is over its own, so Air reads "squeezed by Sub" with status
    // 1 rather than 2.
    EXPECT_EQ(live.model.rows[6].valueText, "squeezed by Sub  -41.3 dBFS");
    EXPECT_EQ(live.model.rows[6].status, 1);
    // A band with no range in the tolerances reads "no target".
    EXPECT_EQ(live.model.rows[3].valueText, "no target  -70.0 dBFS");
    // The scale runs to the largest band share, 52, times 1.15.
    EXPECT_FLOAT_EQ(live.model.rows[0].scaleMax, 52.0f * 1.15f);
    EXPECT_EQ(live.model.footer, "LIVE - following the audio. Run an Analyze to freeze these with a verdict.");

    // Frozen: the averages whatever PEAK says, RESET shown, no "(live)".
    v.frozen = true;
    v.valid = false;   // a frozen snapshot's own flag is not looked at
    const ChannelPicture frozen = channelPicture(v, "Techno", tol);
    EXPECT_EQ(frozen.model.title, "Kick (kick) vs Techno");
    EXPECT_EQ(frozen.resetVisible, true);
    EXPECT_EQ(frozen.peakAvgVisible, false);
    // Frozen shows the averages: the 4.0 attack lies inside 1 to 10, so its note gives the target.
    EXPECT_EQ(frozen.model.tiles[1].valueText, "6.0");
    EXPECT_EQ(frozen.model.tiles[2].valueText, "4.0");
    EXPECT_EQ(frozen.model.tiles[2].note, "target 1.0 to 10.0");

    // Below its range with no band above one: "under", still act here.
    v.figures.bandFraction[0] = 0.30f;
    // Sub at 30 is now inside its range, so Air's shortfall reads as 3.0 under (5 - 2) with status
    // 2.
    EXPECT_EQ(channelPicture(v, "Techno", tol).model.rows[6].valueText, "3.0 under  -41.3 dBFS");
    EXPECT_EQ(channelPicture(v, "Techno", tol).model.rows[6].status, 2);

    // No stem type and no name: the title starts directly, the subtitle says why.
    v.name.clear();
    // Without a name no stem type matches, so the title holds only " vs Techno".
    const VisualModel unnamed = channelPicture(v, "Techno", tol).model;
    EXPECT_EQ(unnamed.title, " vs Techno");
    EXPECT_EQ(unnamed.subtitle,
              "BAND SHARE (% of this stem's energy)  No stem type matched this channel name, so only measurements are shown.");
}

TEST(VisualModel, MasteringBandsFromTheirVerdictsAndNotJudgedWithoutLevels)
{
    FakeTolerances tol;
    for (auto& r : tol.bandRanges)
        r = range(-20, -10);
    tol.ranges = { { "lufs_integrated", range(-11, -9.5) } };
    tol.bandVerdicts = { { "mud", "Buildup (Watch -- within 0.5 dB of range edge)" },
                         { "box", "Buildup (Watch)" },
                         { "mid", "Buildup (Problem)" },
                         { "air", "Silent" } };

    // A null figures pointer gives the empty master-bus text.
    EXPECT_EQ(masteringPicture(nullptr, "Techno", tol).emptyText,
              "Run a Mastering analysis (play the track start to finish, then Stop) and the master-bus picture appears "
              "here.");

    AudioFigures a;
    a.validityMask = mv::ValidLevel | mv::ValidBands | mv::ValidLoudness;
    a.lufsIntegrated = -9.24f;
    a.rmsDb = -12.0f;
    for (float& d : a.bandDb)
        d = -27.0f;
    const VisualModel m = masteringPicture(&a, "Techno", tol);
    EXPECT_EQ(m.title, "Master bus vs Techno targets");
    EXPECT_EQ(m.tiles[0].note, "target -11.0 to -9.5  (0.3 out)");
    EXPECT_EQ(m.tiles[1].valueText, "NOT_MEASURED");
    // The statuses follow the band verdicts, not the levels: "Watch" gives 1, "Problem" gives 2,
    // "Silent" gives 3, and a band with no verdict gives 0.
    const int statuses[7] = { 0, 1, 1, 2, 0, 0, 3 };
    for (int b = 0; b < 7; ++b)
        EXPECT_EQ(m.rows[static_cast<std::size_t>(b)].status, statuses[b]) << kVisualBands[b].name;
    // -15 matches the band's -27 minus the RMS of -12, which puts it inside -20 to -10; the scale
    // reaches 4 dB past each edge.
    EXPECT_FLOAT_EQ(m.rows[0].value, -15.0f);
    EXPECT_FLOAT_EQ(m.rows[0].scaleMin, -24.0f);
    EXPECT_FLOAT_EQ(m.rows[0].scaleMax, -6.0f);

    // Without ValidBands the rows read NOT_MEASURED with status 3, yet each keeps hasTarget
    // because its range still exists.
    a.validityMask = mv::ValidLevel;   // bands not measured: nothing judged
    const VisualModel notJudged = masteringPicture(&a, "Techno", tol);
    EXPECT_EQ(notJudged.rows[1].valueText, "NOT_MEASURED");
    EXPECT_EQ(notJudged.rows[1].status, 3);
    EXPECT_TRUE(notJudged.rows[1].hasTarget);
}

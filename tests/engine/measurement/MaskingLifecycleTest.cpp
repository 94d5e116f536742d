/*
 * Drives MaskingLifecycle through feedFrame, tick and its three restart calls, and checks the
 * event lists it publishes against the engines it holds. captureEvents is checked against
 * wholeCapture, and recentEvents against whichever of rollingA and rollingB restarted longer ago.
 * TwoSources gives one fixed frame, so a list's confidence depends only on how many frames its
 * engine holds, and confidenceFor can predict it. expectSameEvents demands exact equality of every
 * event field, so sharing work between engines must not change a single bit of output.
 */
#include "engine/measurement/MaskingLifecycle.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace nemro::masking;

namespace {

// Two sources, 0 masking 1 in band 10: one event per cell, 0 -> 1 severe.
struct TwoSources {
    // Slot numbers are the source ids handed to feedFrame together with the levels below.
    int slots[2] = {0, 1};
    // Levels are laid out source by source, kNumBands values each, so source 1's band 10 sits at
    // index kNumBands + 10.
    float levels[2 * kNumBands];
    TwoSources()
    {
        // Every band starts at -300 so that only band 10 of each source carries signal.
        for (float& v : levels)
            v = -300.0f;
        levels[10] = -20.0f;
        // Source 1 is 10 dB under source 0 in the same band, which makes source 0 the masker.
        levels[kNumBands + 10] = -30.0f;
    }
};

// Each call is one tick with the same frame, so after n calls wholeCapture holds n frames, as the
// first test checks.
void feedFrames(MaskingLifecycle& lc, int frames)
{
    const TwoSources s;
    for (int i = 0; i < frames; ++i)
        lc.feedFrame(s.slots, s.levels, 2);
}

void expectSameEvents(const std::vector<MaskingEvent>& a, const std::vector<MaskingEvent>& b)
{
    // ASSERT stops here on a size mismatch, so the loop never indexes past the shorter list.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].masker_slot, b[i].masker_slot);
        EXPECT_EQ(a[i].target_slot, b[i].target_slot);
        EXPECT_EQ(a[i].band_start_hz, b[i].band_start_hz);
        EXPECT_EQ(a[i].state, b[i].state);
        EXPECT_EQ(a[i].masked_fraction, b[i].masked_fraction);
        EXPECT_EQ(a[i].audibility_margin_db, b[i].audibility_margin_db);
        EXPECT_EQ(a[i].target_excitation_db, b[i].target_excitation_db);
        EXPECT_EQ(a[i].required_reduction_db, b[i].required_reduction_db);
        EXPECT_EQ(a[i].confidence, b[i].confidence);
        EXPECT_EQ(a[i].target_active_fraction, b[i].target_active_fraction);
    }
}

// Models the expected ramp: confidence grows linearly with frame count and caps at 1 from 120
// frames, e.g. 60 frames give 0.5 and 149 give 1.
float confidenceFor(int frames)
{
    return static_cast<float>(std::min(static_cast<double>(frames) / 120.0, 1.0));
}

} // namespace

// After a new capture rollingA restarts at ticks 150, 300, ... and rollingB at
// 75, 225, ...; the recent list always comes from the one restarted longer ago.
TEST(MaskingLifecycle, RecentListComesFromTheOlderRollingEngine)
{
    struct Case {
        int fedTicks;
        char engine; // 'A' or 'B'
        int history; // frames the older engine holds
    };
    // Worked case: at 155 ticks rollingA restarted at 150 and holds 5 frames, while rollingB
    // restarted at 75 and holds 80, so B is older. Up to 74 ticks neither has restarted, both hold
    // every frame, and B is the one named.
    const Case cases[] = {
        {11, 'B', 11},  {74, 'B', 74},  {75, 'A', 75},  {80, 'A', 80},  {149, 'A', 149},
        {150, 'B', 75}, {155, 'B', 80}, {224, 'B', 149}, {225, 'A', 75}, {300, 'B', 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fedTicks);
        MaskingLifecycle lc;
        lc.restartForNewCapture();
        // rollingB's start sits one 75-tick window before the capture, which staggers its restarts
        // half a period from rollingA's.
        EXPECT_EQ(lc.startB, -75);
        feedFrames(lc, c.fedTicks);
        const MaskingEngine& older = c.engine == 'A' ? lc.rollingA : lc.rollingB;
        const MaskingEngine& younger = c.engine == 'A' ? lc.rollingB : lc.rollingA;
        EXPECT_EQ(older.frameCount(), c.history);
        EXPECT_LE(younger.frameCount(), c.history);
        EXPECT_EQ(lc.wholeCapture.frameCount(), c.fedTicks);
        expectSameEvents(lc.recentEvents, older.finish());
        // 12 is the default calibration.min_active_frames; with fewer frames no cell yields an
        // event.
        if (c.history < 12) {
            EXPECT_TRUE(lc.recentEvents.empty());
        } else {
            ASSERT_FALSE(lc.recentEvents.empty());
            EXPECT_FLOAT_EQ(lc.recentEvents.front().confidence, confidenceFor(c.history));
        }
        if (c.fedTicks >= 12) {
            ASSERT_FALSE(lc.captureEvents.empty());
            EXPECT_FLOAT_EQ(lc.captureEvents.front().confidence, confidenceFor(c.fedTicks));
        }
    }
}

// Without restartForNewCapture there is no stagger, so at tick 150 both engines restart together.
TEST(MaskingLifecycle, BeforeAnyCaptureBothRollingEnginesRestartTogether)
{
    MaskingLifecycle lc;
    feedFrames(lc, 160);
    EXPECT_EQ(lc.startA, 150);
    EXPECT_EQ(lc.startB, 150);
    EXPECT_EQ(lc.rollingA.frameCount(), 10);
    EXPECT_EQ(lc.rollingB.frameCount(), 10);
    EXPECT_TRUE(lc.recentEvents.empty()); // 10 frames: below the 12 a cell needs
    feedFrames(lc, 10);
    ASSERT_FALSE(lc.recentEvents.empty());
    // 20 frames give 20/120, about 0.167.
    EXPECT_FLOAT_EQ(lc.recentEvents.front().confidence, confidenceFor(20));
}

TEST(MaskingLifecycle, IdleLimitEmptiesOnlyTheRecentList)
{
    MaskingLifecycle lc;
    // Idle ticks before any capture publish nothing.
    for (int i = 0; i < 20; ++i)
        lc.tick();
    EXPECT_TRUE(lc.recentEvents.empty());
    EXPECT_TRUE(lc.captureEvents.empty());

    lc.restartForNewCapture();
    feedFrames(lc, 40);
    const auto capture = lc.captureEvents;
    ASSERT_FALSE(lc.recentEvents.empty());
    // With the default idle limit of 15, the recent list survives idle ticks 1 to 14 and empties
    // on the 15th, while captureEvents stays exactly as it was.
    for (int i = 1; i <= 15; ++i) {
        lc.tick();
        EXPECT_EQ(lc.recentEvents.empty(), i >= 15) << "idle tick " << i;
        expectSameEvents(lc.captureEvents, capture);
    }
    for (int i = 0; i < 5; ++i)
        lc.tick();
    EXPECT_TRUE(lc.recentEvents.empty());
    expectSameEvents(lc.captureEvents, capture);
    // A single frame refills the recent list, so refilling it does not wait for 12 fresh frames.
    feedFrames(lc, 1);
    EXPECT_FALSE(lc.recentEvents.empty());
}

TEST(MaskingLifecycle, RestartsForGenreGenerationAndEpoch)
{
    MaskingLifecycle lc;
    lc.restartForNewCapture();
    feedFrames(lc, 40);

    // New intake epoch: rolling engines and recent list only, staggered from now.
    lc.restartRolling();
    EXPECT_EQ(lc.tickCount, 40);
    EXPECT_EQ(lc.startA, 40);
    EXPECT_EQ(lc.startB, 40 - 75);
    // idleTicks is set to 16, one above the default idle limit of 15.
    EXPECT_EQ(lc.idleTicks, 16);
    EXPECT_TRUE(lc.recentEvents.empty());
    EXPECT_FALSE(lc.captureEvents.empty());
    EXPECT_EQ(lc.rollingA.frameCount(), 0);
    EXPECT_EQ(lc.wholeCapture.frameCount(), 40);
    feedFrames(lc, 12);
    EXPECT_FALSE(lc.recentEvents.empty());
    // 52 frames give 52/120, about 0.433, showing that restartRolling left wholeCapture counting.
    EXPECT_FLOAT_EQ(lc.captureEvents.front().confidence, confidenceFor(52));

    // Genre change or new generation: all three engines, tick counter keeps running.
    lc.restartAll();
    EXPECT_EQ(lc.tickCount, 52);
    EXPECT_EQ(lc.startA, 52);
    EXPECT_EQ(lc.startB, 52 - 75);
    EXPECT_TRUE(lc.recentEvents.empty());
    EXPECT_TRUE(lc.captureEvents.empty());
    EXPECT_EQ(lc.wholeCapture.frameCount(), 0);
    lc.tick();
    // A tick on its own does not rebuild captureEvents from the emptied wholeCapture.
    EXPECT_TRUE(lc.captureEvents.empty());

    // New capture: calibration, window and idle limit back to their defaults.
    lc.calibration.min_active_frames = 3;
    lc.windowTicks = 10;
    lc.idleLimitTicks = 2;
    lc.restartForNewCapture();
    EXPECT_EQ(lc.calibration.min_active_frames, 12);
    EXPECT_EQ(lc.windowTicks, 75);
    EXPECT_EQ(lc.idleLimitTicks, 15);
    EXPECT_EQ(lc.tickCount, 0);
    EXPECT_EQ(lc.idleTicks, 16);
}

// Sharing one spread between the three engines gives what feeding each engine
// on its own gives, also when one engine spreads differently; refused sources
// are left out of all three.
TEST(MaskingLifecycle, FeedFrameMatchesSeparateFeeding)
{
    MaskingLifecycle lc;
    Calibration wide;
    // Only wholeCapture gets this calibration; the rolling engines keep the defaults, which
    // refRolling matches.
    wide.spread_up_db_per_erb = -6.0f;
    lc.restartForNewCapture();
    lc.wholeCapture.prepare(wide);
    MaskingEngine refRolling;
    MaskingEngine refWide;
    refWide.prepare(wide);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int f = 0; f < 30; ++f) {
        int slots[4] = {0, 1, 2, 70};
        float levels[4 * kNumBands];
        for (int s = 0; s < 4; ++s)
            for (int b = 0; b < kNumBands; ++b)
                levels[s * kNumBands + b] = -40.0f - static_cast<float>(((b + 3 * s + f) * 7) % 23);
        // Every fourth frame, the source at index 2 gets a NaN in band 5.
        if (f % 4 == 0)
            levels[2 * kNumBands + 5] = nan;
        lc.feedFrame(slots, levels, 4);
        // The references receive each source one at a time through addSource, the path that
        // feedFrame's shared spread must reproduce.
        for (MaskingEngine* e : {&refRolling, &refWide}) {
            e->beginFrame();
            for (int s = 0; s < 4; ++s)
                e->addSource(slots[s], levels + s * kNumBands);
            e->endFrame();
        }
    }
    // Guards against a vacuous comparison of two empty lists.
    EXPECT_FALSE(refRolling.finish().empty());
    expectSameEvents(lc.recentEvents, refRolling.finish());
    expectSameEvents(lc.wholeCapture.finish(), refWide.finish());
    expectSameEvents(lc.captureEvents, refWide.finish());
    // Per-slot active counts must also match, including frames where slot 2 carried a NaN.
    EXPECT_EQ(lc.rollingA.activeFrames(2), refRolling.activeFrames(2));
}

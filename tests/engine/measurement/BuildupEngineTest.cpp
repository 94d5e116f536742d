/*
 * Exercises BuildupEngine by driving it one frame at a time (beginFrame, setMaster, addSource per
 * source, endFrame) and reading the events that finish() returns. Small helpers build per-band dB
 * arrays for the master and for sources in chosen bands, then feed the same cell a number of
 * times. Each test pins one rule through exact numbers: the default -20 dB envelope, the 1.5 dB
 * over-envelope threshold, three-band runs, the frame minimum and confidence, the state table,
 * contributor shares, the quiet-master gate, histogram edges, reset and the refusal of bad input.
 */
#include "engine/measurement/BuildupEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using namespace nemro::buildup;

namespace {

using Levels = std::array<float, kNumBands>;

Levels flat(float value)
{
    Levels l;
    l.fill(value);
    return l;
}

// Master band levels relative to the master total: `base` everywhere, `over` in the given bands.
Levels masterRel(const std::set<int>& bands, float over, float base = -30.0f)
{
    Levels l = flat(base);
    for (int b : bands)
        l[static_cast<std::size_t>(b)] = over;
    return l;
}

// A source with `level` dB in the given bands and silence elsewhere.
Levels sourceIn(const std::set<int>& bands, float level)
{
    // -300 dB stands for silence; the engine's energy shares treat such a band as holding no
    // power.
    Levels l = flat(-300.0f);
    for (int b : bands)
        l[static_cast<std::size_t>(b)] = level;
    return l;
}

using Sources = std::vector<std::pair<int, Levels>>;

// One cell: master levels = rel + total, master total `total`.
void feed(BuildupEngine& engine, const Levels& rel, const Sources& sources = {}, int times = 1, float total = 0.0f)
{
    // Master band levels are given relative to the master total, so the absolute level is rel +
    // total; the quiet-master test moves only `total` and keeps every band's excess over the
    // envelope unchanged.
    Levels absolute;
    for (std::size_t b = 0; b < absolute.size(); ++b)
        absolute[b] = rel[b] + total;
    // Each repetition is one complete frame in the order the engine expects: beginFrame, then the
    // master, then each source, then endFrame.
    for (int i = 0; i < times; ++i) {
        engine.beginFrame();
        engine.setMaster(absolute.data(), total);
        for (const auto& s : sources)
            engine.addSource(s.first, s.second.data());
        engine.endFrame();
    }
}

float lowHz(int band)
{
    return static_cast<float>(nemro::measurement_v2::erbBandLowHz(band));
}

float highHz(int band)
{
    return static_cast<float>(nemro::measurement_v2::erbBandHighHz(band));
}

// Used after damaged frames, to show that no NaN or infinity reaches any event or contributor
// field.
void expectFinite(const std::vector<BuildupEvent>& events)
{
    for (const BuildupEvent& ev : events) {
        for (float v : {ev.start_hz, ev.end_hz, ev.measured_level_db, ev.genre_upper_db, ev.excess_db, ev.active_fraction,
                        ev.excess_fraction, ev.median_excess_db, ev.peak_excess_db, ev.coexist_fraction, ev.confidence})
            EXPECT_TRUE(std::isfinite(v));
        for (const Contributor& c : ev.contributors) {
            EXPECT_TRUE(std::isfinite(c.contribution_fraction));
            EXPECT_TRUE(std::isfinite(c.contribution_db));
            EXPECT_TRUE(std::isfinite(c.active_overlap));
        }
    }
}

// Three adjacent bands, the shortest run that can produce an event.
const std::set<int> kRun = {10, 11, 12};

// Two sources at equal power share each band 0.5 each: both are material (at least 0.15) and
// neither is dominant (under 0.6).
Sources twoEqualSources()
{
    return {{1, sourceIn(kRun, -10.0f)}, {2, sourceIn(kRun, -10.0f)}};
}

} // namespace

// The default envelope is -20 dB flat: a master band at -15 dB relative is 5 dB over.
TEST(BuildupEngine, ActiveFrameCountGivesEventAndConfidence)
{
    struct Case {
        int frames;
        bool event;
        float confidence;
    };
    // Confidence is active frames over 120, capped at 1: 12 frames give 0.1, 60 give 0.5, and 150
    // still give 1. With 11 frames the run stays under the minimum of 12 and yields nothing.
    const Case cases[] = {{11, false, 0.0f}, {12, true, 0.1f}, {60, true, 0.5f}, {120, true, 1.0f}, {150, true, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        BuildupEngine engine;
        feed(engine, masterRel(kRun, -15.0f), twoEqualSources(), c.frames);
        const auto events = engine.finish();
        ASSERT_EQ(events.size(), c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_FLOAT_EQ(events[0].confidence, c.confidence);
            EXPECT_EQ(events[0].state, CRITICAL_BUILDUP);
            EXPECT_TRUE(events[0].valid);
        }
    }
}

// Runs of adjacent flagged bands: fewer than three give nothing.
TEST(BuildupEngine, RunsOfFlaggedBands)
{
    struct Case {
        const char* name;
        std::set<int> over;
        std::vector<std::pair<int, int>> runs; // expected (first, last band), in output order
    };
    const Case cases[] = {
        {"two adjacent bands", {10, 11}, {}},
        {"three adjacent bands", {10, 11, 12}, {{10, 12}}},
        {"two and three", {4, 5, 7, 8, 9}, {{7, 9}}},
        {"two runs", {20, 21, 22, 23, 5, 6, 7}, {{5, 7}, {20, 23}}},
        {"both ends of the grid", {0, 1, 2, 31, 32, 33}, {{0, 2}, {31, 33}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildupEngine engine;
        // No sources are added, so runs are found from the master alone; 20 frames clears the
        // 12-frame minimum.
        feed(engine, masterRel(c.over, -15.0f), {}, 20);
        const auto events = engine.finish();
        ASSERT_EQ(events.size(), c.runs.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_FLOAT_EQ(events[i].start_hz, lowHz(c.runs[i].first));
            EXPECT_FLOAT_EQ(events[i].end_hz, highHz(c.runs[i].second));
            EXPECT_TRUE(events[i].broad_band);
            // Over-envelope frames without any source: a single-source state, nobody to name.
            EXPECT_EQ(events[i].state, HOT_SINGLE_SOURCE);
            EXPECT_TRUE(events[i].contributors.empty());
            EXPECT_FLOAT_EQ(events[i].genre_upper_db, -20.0f);
            // Excess is read from 1 dB histogram bins at their centres. A band 5 dB over falls in
            // the 5..6 bin, which reads 5.5, and the measured level is the envelope plus that
            // value: -20 + 5.5 = -14.5.
            EXPECT_FLOAT_EQ(events[i].measured_level_db, -14.5f);
            EXPECT_FLOAT_EQ(events[i].excess_db, 5.5f);
        }
    }
}

// 20 active frames over bands 10..12; `over` of them at `overExcess` dB over the
// envelope (one of those at `peakExcess` when set), the rest at -0.5 dB.
TEST(BuildupEngine, StateTable)
{
    struct Case {
        const char* name;
        int over;
        float overExcess;
        float peakExcess;
        Sources sources;
        int state; // 0: no event
        bool transient;
        float median;
    };
    const Sources equalPair = twoEqualSources();
    // Powers of 0.1 and 0.01 give shares of 10/11 and 1/11; 10/11 is over the 0.6 dominance limit,
    // so the state is single-source.
    const Sources dominantPair = {{1, sourceIn(kRun, -10.0f)}, {2, sourceIn(kRun, -20.0f)}};
    // shares 0.5 and five of 0.1: one material source, none dominant
    Sources oneMaterial = {{1, sourceIn(kRun, -3.0103f)}};
    // -3.0103 dB is a power of 0.5 against five sources at 0.1 each, for a total of 1.0.
    for (int s = 2; s <= 6; ++s)
        oneMaterial.emplace_back(s, sourceIn(kRun, -10.0f));
    // Reported medians are bin centres: a 3.2 dB excess reads 3.5, and the under-envelope frames
    // at -0.5 dB read -0.5. When fewer than half of the 20 frames are over, the median falls among
    // those -0.5 frames. The cases cross the excess-fraction limits 0.25 (BUILDUP_RISK), 0.45
    // (ACTIONABLE_BUILDUP) and 0.7 (CRITICAL_BUILDUP), and the median limit of 7.5 dB for
    // CRITICAL_BUILDUP.
    const Case cases[] = {
        {"dominant source", 10, 3.2f, 0.0f, dominantPair, HOT_SINGLE_SOURCE, false, 3.5f},
        {"only one material source", 10, 3.2f, 0.0f, oneMaterial, HOT_SINGLE_SOURCE, false, 3.5f},
        {"xf 0.3, transient", 6, 3.2f, 9.2f, equalPair, BUILDUP_RISK, true, -0.5f},
        {"xf 0.3, steady", 6, 3.2f, 0.0f, equalPair, BUILDUP_RISK, false, -0.5f},
        {"xf exactly 0.25", 5, 3.2f, 0.0f, equalPair, BUILDUP_RISK, false, -0.5f},
        {"xf 0.2 is not flagged", 4, 3.2f, 0.0f, equalPair, 0, false, 0.0f},
        {"xf exactly 0.45", 9, 3.2f, 0.0f, equalPair, ACTIONABLE_BUILDUP, false, -0.5f},
        {"xf 0.5, transient but frequent", 10, 3.2f, 12.2f, equalPair, ACTIONABLE_BUILDUP, true, 3.5f},
        {"median 5.5 dB", 11, 5.2f, 0.0f, equalPair, ACTIONABLE_BUILDUP, false, 5.5f},
        {"median 7.5 dB", 11, 7.2f, 0.0f, equalPair, CRITICAL_BUILDUP, false, 7.5f},
        {"xf exactly 0.7", 14, 3.2f, 0.0f, equalPair, CRITICAL_BUILDUP, false, 3.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildupEngine engine;
        for (int i = 0; i < 20; ++i) {
            if (i < c.over) {
                // Only the first over-envelope frame takes the peak excess, so the peak moves
                // while the median stays put; a lone high peak marks the event as transient.
                const float excess = (i == 0 && c.peakExcess != 0.0f) ? c.peakExcess : c.overExcess;
                feed(engine, masterRel(kRun, -20.0f + excess), c.sources);
            } else {
                // An excess of -0.5 dB keeps the band active but under the 1.5 dB over threshold.
                feed(engine, masterRel(kRun, -20.5f), c.sources);
            }
        }
        const auto events = engine.finish();
        if (c.state == 0) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        const BuildupEvent& ev = events[0];
        EXPECT_EQ(ev.state, c.state);
        EXPECT_EQ(ev.transient_dominated, c.transient);
        EXPECT_FLOAT_EQ(ev.median_excess_db, c.median);
        EXPECT_FLOAT_EQ(ev.excess_db, c.median);
        EXPECT_FLOAT_EQ(ev.excess_fraction, static_cast<float>(c.over) / 20.0f);
        // The peak is compared with a tolerance because it passes through the float sums rel +
        // total and envelope subtraction.
        EXPECT_NEAR(ev.peak_excess_db, c.peakExcess != 0.0f ? c.peakExcess : c.overExcess, 1e-5);
        EXPECT_FLOAT_EQ(ev.active_fraction, 1.0f);
    }
}

TEST(BuildupEngine, ContributorsAndCoexistence)
{
    BuildupEngine engine;
    // Slot 9 plays only while the band is under the envelope: it is no contributor.
    const Sources over = {{7, sourceIn(kRun, -20.0f)}, {3, sourceIn(kRun, -10.0f)}};
    feed(engine, masterRel(kRun, -15.0f), over, 10);
    // These frames sit 5 dB under the envelope, so they add to the active count but not the over
    // count: excess fraction 10/20 = 0.5.
    feed(engine, masterRel(kRun, -25.0f), {{9, sourceIn(kRun, 0.0f)}}, 10);
    auto events = engine.finish();
    ASSERT_EQ(events.size(), 1u);
    const auto& cs = events[0].contributors;
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].slot, 3);
    EXPECT_NEAR(cs[0].contribution_fraction, 10.0 / 11.0, 1e-6);
    // contribution_db is 10 log10 of the source's summed power over the run's bands and
    // over-envelope frames: 3 bands x 10 frames x 0.1 = 3.
    EXPECT_NEAR(cs[0].contribution_db, 10.0 * std::log10(3.0), 1e-4); // 3 bands x 10 frames x 0.1
    EXPECT_FLOAT_EQ(cs[0].active_overlap, 1.0f);
    EXPECT_EQ(cs[1].slot, 7);
    EXPECT_NEAR(cs[1].contribution_fraction, 1.0 / 11.0, 1e-6);
    EXPECT_NEAR(cs[1].contribution_db, 10.0 * std::log10(0.3), 1e-4);
    EXPECT_FLOAT_EQ(cs[1].active_overlap, 0.0f); // share 0.09 < 0.15: never material
    EXPECT_FLOAT_EQ(events[0].coexist_fraction, 0.0f);
    EXPECT_EQ(events[0].state, HOT_SINGLE_SOURCE);
    EXPECT_FLOAT_EQ(events[0].excess_fraction, 0.5f);

    // Two equal sources in half of the over-envelope frames: both material there.
    BuildupEngine pair;
    feed(pair, masterRel(kRun, -15.0f), twoEqualSources(), 10);
    // Slot 1 totals 3 x 20 x 0.1 = 6 against slot 2's 3, so its fraction is 2/3. Slot 2 is
    // material in only 10 of the 20 over frames, which gives active_overlap 0.5, and two material
    // sources coexist in half the frames.
    feed(pair, masterRel(kRun, -15.0f), {{1, sourceIn(kRun, -10.0f)}}, 10);
    events = pair.finish();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].contributors.size(), 2u);
    EXPECT_EQ(events[0].contributors[0].slot, 1);
    EXPECT_NEAR(events[0].contributors[0].contribution_fraction, 2.0 / 3.0, 1e-6);
    EXPECT_FLOAT_EQ(events[0].contributors[0].active_overlap, 1.0f);
    EXPECT_FLOAT_EQ(events[0].contributors[1].active_overlap, 0.5f);
    EXPECT_FLOAT_EQ(events[0].coexist_fraction, 0.5f);
    EXPECT_EQ(events[0].state, HOT_SINGLE_SOURCE); // 2/3 >= 0.6: dominated by slot 1
}

// A cell whose master total lies more than 40 dB under the loudest one seen
// counts as fed but adds no statistics.
TEST(BuildupEngine, QuietMasterCountsFramesOnly)
{
    struct Case {
        float below;
        std::size_t events;
        float activeFraction;
        float excessFraction;
    };
    // Exactly 40 dB below the loudest master still counts, so bands 20..22 give a second event and
    // bands 10..12 stay active in all 40 frames: active 1.0, over 20/40 = 0.5. Past 40 dB the
    // quiet frames are only counted as fed: active 20/40 = 0.5, over 20/20 = 1.0.
    const Case cases[] = {{40.0f, 2u, 1.0f, 0.5f}, {40.5f, 1u, 0.5f, 1.0f}, {60.0f, 1u, 0.5f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        BuildupEngine engine;
        feed(engine, masterRel(kRun, -15.0f), twoEqualSources(), 20, 0.0f);
        feed(engine, masterRel({20, 21, 22}, -15.0f), {}, 20, -c.below);
        EXPECT_EQ(engine.framesFed(), 40);
        const auto events = engine.finish();
        ASSERT_EQ(events.size(), c.events);
        // Picks the event that starts lowest, which is the 10..12 run whatever the output order.
        const BuildupEvent& run = events.back().start_hz < events.front().start_hz ? events.back() : events.front();
        EXPECT_FLOAT_EQ(run.start_hz, lowHz(10));
        EXPECT_FLOAT_EQ(run.active_fraction, c.activeFraction);
        EXPECT_FLOAT_EQ(run.excess_fraction, c.excessFraction);
    }
}

TEST(BuildupEngine, HistogramEdgesAndOrder)
{
    // An excess of exactly 1.5 dB is over the envelope; just under is not.
    BuildupEngine exact;
    // -18.5 relative is exactly 1.5 dB over the -20 envelope, and 12 frames meets the minimum.
    feed(exact, masterRel(kRun, -18.5f), {}, 12);
    ASSERT_EQ(exact.finish().size(), 1u);
    BuildupEngine under;
    feed(under, masterRel(kRun, -18.51f), {}, 12);
    EXPECT_TRUE(under.finish().empty());

    // A median beyond the last bin reads 59.5 dB; the peak keeps its value.
    BuildupEngine high;
    // Against a -100 dB envelope with every band at -10 dB, each band is 90 dB over, far past the
    // last histogram bin.
    ASSERT_TRUE(high.setGenreUpperDb(flat(-100.0f).data()));
    feed(high, masterRel(kRun, -10.0f, -10.0f), {}, 12);
    const auto highEvents = high.finish();
    ASSERT_EQ(highEvents.size(), 1u); // every band over: one run 0..33
    EXPECT_FLOAT_EQ(highEvents[0].excess_db, 59.5f);
    EXPECT_FLOAT_EQ(highEvents[0].peak_excess_db, 90.0f);
    EXPECT_FLOAT_EQ(highEvents[0].start_hz, lowHz(0));
    EXPECT_FLOAT_EQ(highEvents[0].end_hz, highHz(33));

    // State first (highest first), then rising frequency.
    BuildupEngine order;
    const Sources pairHigh = {{1, sourceIn({25, 26, 27}, -10.0f)}, {2, sourceIn({25, 26, 27}, -10.0f)}};
    // Bands 25..27 carry two equal sources and become critical; the other two runs have no source
    // and sort after it by rising start frequency.
    feed(order, masterRel({3, 4, 5, 15, 16, 17, 25, 26, 27}, -15.0f), pairHigh, 20);
    const auto events = order.finish();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].state, CRITICAL_BUILDUP);
    EXPECT_FLOAT_EQ(events[0].start_hz, lowHz(25));
    EXPECT_EQ(events[1].state, HOT_SINGLE_SOURCE);
    EXPECT_FLOAT_EQ(events[1].start_hz, lowHz(3));
    EXPECT_TRUE(events[1].contributors.empty()); // both sources silent (-300 dB) there
    EXPECT_FLOAT_EQ(events[2].start_hz, lowHz(15));

    EXPECT_STREQ(buildupStateName(CRITICAL_BUILDUP), "CRITICAL_BUILDUP");
    EXPECT_STREQ(buildupStateName(DENSE_IN_SPEC), "DENSE_IN_SPEC");
    // Values outside the known states, such as 0 and 6, read NONE.
    EXPECT_STREQ(buildupStateName(0), "NONE");
    EXPECT_STREQ(buildupStateName(6), "NONE");
}

TEST(BuildupEngine, ResetKeepsSettingsAndEnvelope)
{
    BuildupEngine engine;
    BuildupCalibration cal;
    // Lowering the frame minimum to 4 lets 5 frames, each 5 dB over the -25 envelope, make an
    // event.
    cal.min_active_frames = 4;
    engine.setCalibration(cal);
    ASSERT_TRUE(engine.setGenreUpperDb(flat(-25.0f).data()));
    feed(engine, masterRel(kRun, -20.0f), {}, 5);
    EXPECT_EQ(engine.finish().size(), 1u);
    engine.reset();
    EXPECT_EQ(engine.framesFed(), 0);
    EXPECT_TRUE(engine.finish().empty());
    EXPECT_EQ(engine.calibration().min_active_frames, 4);
    EXPECT_FLOAT_EQ(engine.genreUpperDb()[0], -25.0f);
    // After reset the loudest-master memory is gone: a quiet master counts again.
    feed(engine, masterRel(kRun, -20.0f), {}, 5, -80.0f);
    EXPECT_EQ(engine.finish().size(), 1u);
}

TEST(BuildupEngine, BadInputIsRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    BuildupEngine engine;
    const Levels good = masterRel(kRun, -15.0f);

    engine.beginFrame();
    Levels bad = good;
    bad[5] = nan;
    EXPECT_FALSE(engine.setMaster(bad.data(), 0.0f));
    bad[5] = inf;
    EXPECT_FALSE(engine.setMaster(bad.data(), 0.0f));
    bad[5] = -1000.0f;
    EXPECT_FALSE(engine.setMaster(bad.data(), 0.0f));
    EXPECT_FALSE(engine.setMaster(good.data(), nan));
    EXPECT_FALSE(engine.setMaster(good.data(), -inf));
    EXPECT_FALSE(engine.setMaster(good.data(), 1e9f));
    EXPECT_FALSE(engine.setMaster(nullptr, 0.0f));
    // Every setMaster call above was refused, so the frame counts as fed but leaves band 10 with
    // no active frames.
    engine.endFrame(); // a frame without a usable master: counted, nothing else
    EXPECT_EQ(engine.framesFed(), 1);
    EXPECT_EQ(engine.bandStat(10).activeFrames, 0);

    engine.beginFrame();
    EXPECT_TRUE(engine.addSource(1, sourceIn(kRun, -10.0f).data()));
    // A slot already given in this frame is refused. So are slots -1 and 64, non-finite levels, a
    // 500 dB level and a null array, which leaves one source in the frame.
    EXPECT_FALSE(engine.addSource(1, sourceIn(kRun, -12.0f).data()));
    EXPECT_FALSE(engine.addSource(-1, sourceIn(kRun, -10.0f).data()));
    EXPECT_FALSE(engine.addSource(64, sourceIn(kRun, -10.0f).data()));
    EXPECT_FALSE(engine.addSource(2, sourceIn(kRun, nan).data()));
    EXPECT_FALSE(engine.addSource(2, sourceIn(kRun, -inf).data()));
    EXPECT_FALSE(engine.addSource(2, sourceIn(kRun, 500.0f).data()));
    EXPECT_FALSE(engine.addSource(2, nullptr));
    EXPECT_EQ(engine.currentSourceCount(), 1u);

    Levels env = flat(-20.0f);
    env[3] = nan;
    EXPECT_FALSE(engine.setGenreUpperDb(env.data()));
    env[3] = inf;
    EXPECT_FALSE(engine.setGenreUpperDb(env.data()));
    // A refused envelope leaves the previous one in place, so band 3 keeps its -20 dB default.
    EXPECT_FLOAT_EQ(engine.genreUpperDb()[3], -20.0f);

    // Damaged frames mixed into real ones leave every event finite.
    BuildupEngine mixed;
    for (int i = 0; i < 30; ++i) {
        mixed.beginFrame();
        Levels master = good;
        // Every fifth frame has a NaN band and every seventh a non-finite total, so those masters
        // are refused. Source 1 is NaN on odd frames and slot 99 is always refused, which leaves
        // only slots 1 and 2 as possible contributors.
        if (i % 5 == 0)
            master[11] = nan;
        mixed.setMaster(master.data(), i % 7 == 0 ? inf : 0.0f);
        mixed.addSource(1, sourceIn(kRun, i % 2 ? nan : -10.0f).data());
        mixed.addSource(2, sourceIn(kRun, -10.0f).data());
        mixed.addSource(99, sourceIn(kRun, -10.0f).data());
        mixed.endFrame();
    }
    const auto events = mixed.finish();
    ASSERT_EQ(events.size(), 1u);
    expectFinite(events);
    for (const Contributor& c : events[0].contributors)
        EXPECT_TRUE(c.slot == 1 || c.slot == 2);
}

/*
 * Exercises a masking engine that takes per-frame dB band levels for numbered source slots,
 * spreads each source across neighbouring bands, gathers statistics per masker, target and band
 * cell over many frames, and on finish returns sorted masking events. Each frame is one beginFrame
 * call, one addSource call per source and one endFrame call; finish then reads the accumulated
 * cells. Small helpers build level arrays, replay a frame many times and locate an event by
 * recovering its band index. The tests cover the spreading sums, frame thresholds and confidence,
 * state classification, ordering, required reduction, medians, input refusal and reset.
 */
#include "engine/measurement/MaskingEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace nemro::masking;

namespace {

using Levels = std::array<float, kNumBands>;

// Every band is set to -300 dB, far below any level the tests treat as active, yet addSource still
// accepts it, as the assertion in the input test shows.
Levels silent()
{
    Levels l;
    l.fill(-300.0f);
    return l;
}

// Starts from silence and overwrites only the listed (band, dB) pairs, so a later pair for the
// same band wins; band indices are not checked and must lie in [0, kNumBands).
Levels bands(std::initializer_list<std::pair<int, float>> energy)
{
    Levels l = silent();
    for (const auto& e : energy)
        l[static_cast<std::size_t>(e.first)] = e.second;
    return l;
}

using Frame = std::vector<std::pair<int, Levels>>;

// Each repetition is a full begin, add, end cycle, so the engine's frame count grows by times; the
// addSource results are ignored, and times <= 0 feeds nothing.
void feed(MaskingEngine& engine, const Frame& frame, int times = 1)
{
    for (int i = 0; i < times; ++i) {
        engine.beginFrame();
        for (const auto& s : frame)
            engine.addSource(s.first, s.second.data());
        engine.endFrame();
    }
}

// Events carry only band edges in Hz, so the index is found by comparing band_start_hz exactly
// with erbBandLowHz(b) cast to float; no match gives -1, and findEvent then never matches that
// event.
int bandOf(const MaskingEvent& ev)
{
    for (int b = 0; b < kNumBands; ++b)
        if (ev.band_start_hz == static_cast<float>(nemro::measurement_v2::erbBandLowHz(b)))
            return b;
    return -1;
}

// Returns the first matching event; the pointer refers into events and is only valid while that
// vector lives unchanged.
const MaskingEvent* findEvent(const std::vector<MaskingEvent>& events, int masker, int target, int band)
{
    for (const MaskingEvent& ev : events)
        if (ev.masker_slot == masker && ev.target_slot == target && bandOf(ev) == band)
            return &ev;
    return nullptr;
}

void expectAllFinite(const std::vector<MaskingEvent>& events)
{
    for (const MaskingEvent& ev : events) {
        for (float v : {ev.band_start_hz, ev.band_end_hz, ev.target_excitation_db, ev.masking_threshold_db,
                        ev.audibility_margin_db, ev.target_active_fraction, ev.masked_fraction, ev.confidence,
                        ev.required_reduction_db, ev.unfixable_fraction})
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_TRUE(ev.valid);
    }
}

} // namespace

// Spreading: the excitation is the power sum of every band's level moved by
// -10 dB per band upward and -25 dB per band downward.
TEST(MaskingEngineSpread, MatchesDirectPowerSum)
{
    MaskingEngine engine;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level(-120.0f, 10.0f);
    for (int trial = 0; trial < 5; ++trial) {
        Levels l;
        for (float& v : l)
            v = level(rng);
        SourceFrame f;
        // Slot 3 is simply a valid slot; the spreading must not depend on which slot is used.
        ASSERT_TRUE(engine.spreadSource(3, l.data(), f));
        float peak = -1e30f;
        for (int k = 0; k < kNumBands; ++k) {
            double sum = 0.0;
            for (int i = 0; i < kNumBands; ++i) {
                // A source band i reaches band k above it at -10 dB per step and a band below it
                // at -25 dB per step; for example, 0 dB in band 3 gives -20 dB in band 5 and -50
                // dB in band 1.
                const double s = k >= i ? (k - i) * -10.0 : (i - k) * -25.0;
                sum += std::pow(10.0, (static_cast<double>(l[static_cast<std::size_t>(i)]) + s) / 10.0);
            }
            // The power floor of 1e-30 keeps log10 finite, which corresponds to -300 dB.
            const double expected = 10.0 * std::log10(std::max(sum, 1e-30));
            EXPECT_NEAR(f.excitation[static_cast<std::size_t>(k)], expected, 1e-3) << "band " << k;
            peak = std::max(peak, static_cast<float>(expected));
        }
        EXPECT_NEAR(f.peak, peak, 1e-3);
    }
}

// A cell needs min_active_frames (12) frames; confidence = frames / 120.
TEST(MaskingEngineEvents, CellFrameCountGivesEventAndConfidence)
{
    struct Case {
        int frames;
        bool event;
        float confidence;
    };
    // Eleven frames are one short of the minimum, so no event appears; 12/120 gives 0.1 and 60/120
    // gives 0.5, while 200 frames are capped at 1.0.
    const Case cases[] = {{11, false, 0.0f}, {12, true, 0.1f}, {60, true, 0.5f}, {120, true, 1.0f}, {200, true, 1.0f}};
    const Frame frame = {{0, bands({{10, -20.0f}})}, {1, bands({{10, -30.0f}})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        MaskingEngine engine;
        feed(engine, frame, c.frames);
        const auto events = engine.finish();
        const MaskingEvent* ev = findEvent(events, 0, 1, 10);
        ASSERT_EQ(ev != nullptr, c.event);
        if (ev != nullptr) {
            EXPECT_FLOAT_EQ(ev->confidence, c.confidence);
            EXPECT_EQ(ev->state, SEVERE_MASKING); // -30 under -20 - 4: margin -6, masked every frame
            EXPECT_FLOAT_EQ(ev->masked_fraction, 1.0f);
            EXPECT_FLOAT_EQ(ev->target_active_fraction, 1.0f);
        }
        if (!c.event) {
            // Below the frame minimum no cell yields an event for either direction of the pair.
            EXPECT_TRUE(events.empty());
        }
    }
}

// Target source 1 sits at -30 dB in band 10 alone; masker 0 alone in band 10 at
// a level chosen per frame so that the margin is exactly what the row asks.
TEST(MaskingEngineEvents, StateTable)
{
    struct Case {
        const char* name;
        int maskedFrames;
        float maskedMargin;
        int clearFrames;
        float clearMargin;
        MaskingState state;
        float medianMargin;
    };
    // The rows pin down the boundaries: exactly 20 % masked is already MASKING_RISK, exactly 40 %
    // is ACTIONABLE_MASKING and exactly 65 % is SEVERE_MASKING. At 10 % the state is
    // SPECTRAL_OVERLAP whatever the median. At 55 %, a median of -8.5 dB gives SEVERE_MASKING,
    // while -5.5 dB gives ACTIONABLE_MASKING.
    const Case cases[] = {
        {"70% masked whatever the margin", 14, -1.5f, 6, 8.5f, SEVERE_MASKING, -1.5f},
        {"10% masked, median +8 dB", 2, -1.5f, 18, 8.5f, SPECTRAL_OVERLAP, 8.5f},
        {"10% masked, median +2 dB", 2, -1.5f, 18, 2.5f, SPECTRAL_OVERLAP, 2.5f},
        {"25% masked", 5, -1.5f, 15, 2.5f, MASKING_RISK, 2.5f},
        {"exactly 20% masked", 4, -1.5f, 16, 2.5f, MASKING_RISK, 2.5f},
        {"30% masked with a high median margin", 6, -1.5f, 14, 8.5f, MASKING_RISK, 8.5f},
        {"exactly 40% masked", 8, -1.5f, 12, 2.5f, ACTIONABLE_MASKING, 2.5f},
        {"60% masked", 12, -1.5f, 8, 2.5f, ACTIONABLE_MASKING, -1.5f},
        {"exactly 65% masked", 13, -1.5f, 7, 2.5f, SEVERE_MASKING, -1.5f},
        {"55% masked, median -8.5 dB", 11, -8.5f, 9, 2.5f, SEVERE_MASKING, -8.5f},
        {"55% masked, median -5.5 dB", 11, -5.5f, 9, 2.5f, ACTIONABLE_MASKING, -5.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaskingEngine engine;
        const Levels target = bands({{10, -30.0f}});
        // margin = -30 - (masker - 4)  =>  masker = -26 - margin
        const Frame masked = {{0, bands({{10, -26.0f - c.maskedMargin}})}, {1, target}};
        const Frame clear = {{0, bands({{10, -26.0f - c.clearMargin}})}, {1, target}};
        feed(engine, masked, c.maskedFrames);
        feed(engine, clear, c.clearFrames);
        const auto events = engine.finish();
        const MaskingEvent* ev = findEvent(events, 0, 1, 10);
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(ev->state, c.state);
        // Severity is checked to be the state's enum value minus one.
        EXPECT_EQ(ev->severity, c.state - 1);
        // The median follows whichever group has more frames: with 12 masked and 8 clear frames it
        // is -1.5, and with 2 masked and 18 clear it is the clear margin.
        EXPECT_FLOAT_EQ(ev->audibility_margin_db, c.medianMargin);
        EXPECT_FLOAT_EQ(ev->masked_fraction,
                        static_cast<float>(c.maskedFrames) / static_cast<float>(c.maskedFrames + c.clearFrames));
        // A steady -30 dB target is expected to be reported at -29.5 dB, the same half-dB offset
        // that MediansOfLoudSources pins down for other levels.
        EXPECT_FLOAT_EQ(ev->target_excitation_db, -29.5f);
    }
}

// Severity first, then masked fraction, then masker, target and band.
TEST(MaskingEngineEvents, EventOrder)
{
    MaskingEngine engine;
    for (int i = 0; i < 20; ++i) {
        const bool loud = i < 14; // masker 4 loud in 70 % of the frames
        // Sources 0 and 1 are equal, so neither is ever under the other's threshold. Source 7 sits
        // 20 dB over sources 2 and 3 in every frame. Source 4 is 20 dB over source 5 in the first
        // 14 of the 20 frames only.
        const Frame frame = {
            {0, bands({{5, -20.0f}})},         {1, bands({{5, -20.0f}})},     // equal pair: overlap only
            {2, bands({{20, -30.0f}})},        {3, bands({{20, -30.0f}})},    // 7 masks 2 and 3 in every frame;
            {7, bands({{20, -10.0f}})},                                         // 2 and 3 tie as maskers of 7
            {4, bands({{28, loud ? -10.0f : -50.0f}})}, {5, bands({{28, -30.0f}})}, // 4 masks 5 in 70 %
        };
        feed(engine, frame);
    }
    struct Expected {
        int masker, target, band;
        MaskingState state;
    };
    // Severe events come first; those with masked fraction 1.0 (masker 7) precede those at 0.7
    // (masker 4). Ties are then broken by masker, target and band. Each source also yields an
    // event one band above its own through upward spreading.
    const Expected expected[] = {
        {7, 2, 20, SEVERE_MASKING},   {7, 2, 21, SEVERE_MASKING},   {7, 3, 20, SEVERE_MASKING},
        {7, 3, 21, SEVERE_MASKING},   {4, 5, 28, SEVERE_MASKING},
        {4, 5, 29, SEVERE_MASKING},   {0, 1, 5, SPECTRAL_OVERLAP},  {0, 1, 6, SPECTRAL_OVERLAP},
        {1, 0, 5, SPECTRAL_OVERLAP},  {1, 0, 6, SPECTRAL_OVERLAP},  {2, 7, 20, SPECTRAL_OVERLAP},
        {2, 7, 21, SPECTRAL_OVERLAP}, {5, 4, 28, SPECTRAL_OVERLAP}, {5, 4, 29, SPECTRAL_OVERLAP},
    };
    const auto events = engine.finish();
    // The size check also proves that no pair other than those listed produces an event.
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].masker_slot, expected[i].masker);
        EXPECT_EQ(events[i].target_slot, expected[i].target);
        EXPECT_EQ(bandOf(events[i]), expected[i].band);
        EXPECT_EQ(events[i].state, expected[i].state);
    }
    // Index 4 is masker 4 over target 5 in band 28, masked in 14 of 20 frames.
    EXPECT_FLOAT_EQ(events[4].masked_fraction, 0.7f);
    expectAllFinite(events);
}

// A large table (hundreds of events) comes out in the same total order.
TEST(MaskingEngineEvents, LargeEventListIsSorted)
{
    MaskingEngine engine;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> level(-40.0f, -20.0f);
    for (int f = 0; f < 60; ++f) {
        engine.beginFrame();
        for (int s = 0; s < 12; ++s) {
            Levels l;
            for (float& v : l)
                v = level(rng) - 2.5f * static_cast<float>(s); // louder sources are masked less
            engine.addSource(s * 5, l.data());                  // slots 0, 5, ..., 55
        }
        engine.endFrame();
    }
    const auto events = engine.finish();
    ASSERT_GT(events.size(), 300u);
    // The comparison is strict, so passing it for every neighbour also proves that no two events
    // share the same masker, target and band.
    auto before = [](const MaskingEvent& a, const MaskingEvent& b) {
        if (a.severity != b.severity)
            return a.severity > b.severity;
        if (a.masked_fraction != b.masked_fraction)
            return a.masked_fraction > b.masked_fraction;
        if (a.masker_slot != b.masker_slot)
            return a.masker_slot < b.masker_slot;
        if (a.target_slot != b.target_slot)
            return a.target_slot < b.target_slot;
        return a.band_start_hz < b.band_start_hz;
    };
    for (std::size_t i = 1; i < events.size(); ++i)
        ASSERT_TRUE(before(events[i - 1], events[i])) << "at " << i;
    std::set<int> severities;
    for (const MaskingEvent& ev : events)
        severities.insert(ev.severity);
    // At least three distinct severities must appear, so the order is exercised across severity
    // groups and not only within one.
    EXPECT_GE(severities.size(), 3u);
    expectAllFinite(events);
}

// Events appear exactly where one source is salient and the other's spread
// energy is audible; sources far apart in frequency or level give none.
TEST(MaskingEngineEvents, OverlapGivesEventsInExactlyTheSharedBands)
{
    MaskingEngine engine;
    const Frame frame = {{0, bands({{10, -20.0f}, {11, -20.0f}, {12, -20.0f}})},
                         {1, bands({{11, -26.0f}, {12, -26.0f}, {13, -26.0f}})}};
    feed(engine, frame, 30);
    const auto events = engine.finish();
    std::vector<std::pair<int, int>> found; // (target, band)
    for (const MaskingEvent& ev : events) {
        EXPECT_EQ(ev.masker_slot, 1 - ev.target_slot);
        found.emplace_back(ev.target_slot, bandOf(ev));
    }
    std::sort(found.begin(), found.end());
    // Source 0 has energy in bands 10 to 12 and source 1 in bands 11 to 13. Each target's events
    // cover its own bands plus the one band above them, and never any band below.
    const std::vector<std::pair<int, int>> expected = {{0, 10}, {0, 11}, {0, 12}, {0, 13},
                                                       {1, 11}, {1, 12}, {1, 13}, {1, 14}};
    EXPECT_EQ(found, expected);
    // The quieter source is masked where both have energy and only overlaps above.
    const MaskingEvent* masked = findEvent(events, 0, 1, 12);
    const MaskingEvent* overlap = findEvent(events, 0, 1, 14);
    ASSERT_NE(masked, nullptr);
    ASSERT_NE(overlap, nullptr);
    // In band 12 the -26 dB source sits under the -20 dB source's threshold of -24 dB, so it must
    // reach at least MASKING_RISK.
    EXPECT_GE(masked->state, MASKING_RISK);
    EXPECT_EQ(overlap->state, SPECTRAL_OVERLAP);
    expectAllFinite(events);
}

TEST(MaskingEngineEvents, FarApartSourcesGiveNoEvent)
{
    struct Case {
        const char* name;
        Levels a, b;
    };
    // The cases cover sources separated by more than twenty bands, a source at -80 dB, and a pair
    // in which neither exceeds -70 dB.
    const Case cases[] = {
        {"far apart in frequency", bands({{2, -20.0f}, {3, -20.0f}, {4, -20.0f}}),
         bands({{25, -20.0f}, {26, -20.0f}, {27, -20.0f}})},
        {"one below the audible floor", bands({{10, -20.0f}, {11, -20.0f}}), bands({{10, -80.0f}, {11, -80.0f}})},
        {"both at or below -70 dB", bands({{10, -70.0f}}), bands({{12, -75.0f}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaskingEngine engine;
        feed(engine, {{0, c.a}, {1, c.b}}, 40);
        // Zero cells means these pairs are never recorded at all, rather than being filtered out
        // only when finish runs.
        EXPECT_EQ(engine.cellCount(), 0u);
        EXPECT_TRUE(engine.finish().empty());
    }
}

// Required reduction: the cut of the dominant masker that leaves a margin of
// 1 dB in 80 % of the frames, in 0.5 dB steps.
TEST(MaskingEngineEvents, RequiredReductionAndFixability)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, Frame>> frames; // (repeat, frame)
        float reduction;
        bool singleFix;
        float unfixable;
    };
    const Levels target = bands({{10, -30.0f}});
    // With a single masker at L the cut is L - (-30) - 3 dB.
    auto single = [&](float masker) { return Frame{{0, bands({{10, masker}})}, {1, target}}; };
    // With a masker at -19.8 dB the cut is -19.8 + 30 - 3 = 7.2 dB, rounded up to 7.5. Sixteen of
    // twenty frames make 80 %, so 2.5 dB is enough there. Fifteen frames make only 75 %, so the
    // cut must also cover the loud frames. In the last case masker 2 alone at -21 dB still masks
    // the target, so no cut of masker 0 helps.
    const Case cases[] = {
        {"one masker, 7.2 dB too loud", {{20, single(-19.8f)}}, 7.5f, true, 0.0f},
        {"80 % need 2.2 dB", {{16, single(-24.8f)}, {4, single(-19.8f)}}, 2.5f, true, 0.0f},
        {"75 % need 2.2 dB", {{15, single(-24.8f)}, {5, single(-19.8f)}}, 7.5f, true, 0.0f},
        {"other maskers alone too loud",
         {{20, Frame{{0, bands({{10, -20.0f}})}, {2, bands({{10, -21.0f}})}, {1, target}}}},
         0.0f, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaskingEngine engine;
        for (const auto& part : c.frames)
            feed(engine, part.second, part.first);
        const auto events = engine.finish();
        const MaskingEvent* ev = findEvent(events, 0, 1, 10);
        ASSERT_NE(ev, nullptr);
        EXPECT_FLOAT_EQ(ev->required_reduction_db, c.reduction);
        EXPECT_EQ(ev->single_source_fix_possible, c.singleFix);
        EXPECT_FLOAT_EQ(ev->unfixable_fraction, c.unfixable);
    }
}

// Band levels are unscaled FFT powers (ordinary material at +20..+80 dB); the
// excitation and threshold medians follow them instead of sticking at +19.5 dB.
TEST(MaskingEngineEvents, MediansOfLoudSources)
{
    struct Case {
        float target, masker;
        float excitation, threshold, margin;
    };
    // Reported values sit at half-dB points. A masker at -20.3 dB gives a threshold of -24.3,
    // reported as -24.5, and a margin of -6.2, reported as -6.5. In the last row the excitation
    // and threshold both stop at 119.5, while the margin uses the real gap: 130 - 121.3 = 8.7,
    // reported as 8.5.
    const Case cases[] = {
        {-30.5f, -20.3f, -30.5f, -24.5f, -6.5f},
        {40.5f, 50.3f, 40.5f, 46.5f, -5.5f},
        {70.5f, 60.3f, 70.5f, 56.5f, 14.5f},
        {130.0f, 125.3f, 119.5f, 119.5f, 8.5f}, // beyond the top bin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        MaskingEngine engine;
        // Twelve frames is the minimum that produces an event.
        feed(engine, {{0, bands({{10, c.masker}})}, {1, bands({{10, c.target}})}}, 12);
        const auto events = engine.finish();
        const MaskingEvent* ev = findEvent(events, 0, 1, 10);
        ASSERT_NE(ev, nullptr);
        EXPECT_FLOAT_EQ(ev->target_excitation_db, c.excitation);
        EXPECT_FLOAT_EQ(ev->masking_threshold_db, c.threshold);
        EXPECT_FLOAT_EQ(ev->audibility_margin_db, c.margin);
    }
}

TEST(MaskingEngineEvents, SingleSourceFramesLowerTheActiveFractionOnly)
{
    MaskingEngine engine;
    const Frame pair = {{0, bands({{10, -20.0f}})}, {1, bands({{10, -30.0f}})}};
    feed(engine, pair, 20);
    const std::size_t cells = engine.cellCount();
    // Frames holding a single source still count toward frameCount and sourcePeak, but create no
    // new cells.
    feed(engine, {{1, bands({{10, -10.0f}})}}, 20); // alone, and louder than ever
    EXPECT_EQ(engine.frameCount(), 40);
    EXPECT_EQ(engine.cellCount(), cells);
    EXPECT_FLOAT_EQ(engine.sourcePeak(1), -10.0f);
    const auto events = engine.finish();
    const MaskingEvent* ev = findEvent(events, 0, 1, 10);
    ASSERT_NE(ev, nullptr);
    // Twenty paired frames out of forty in total give 0.5.
    EXPECT_FLOAT_EQ(ev->target_active_fraction, 0.5f);

    // Source 1 now peaked at -10 dB: at -36 dB it is more than 25 dB under its own
    // loudest frame and no longer counts as a target.
    feed(engine, {{0, bands({{10, -20.0f}})}, {1, bands({{10, -36.0f}})}}, 10);
    // The ten frames at -36 dB, more than 25 dB under the source's -10 dB peak, are not among the
    // active frames the test expects.
    EXPECT_EQ(engine.activeFrames(1), 20);
}

TEST(MaskingEngineInput, BadLevelsAndSourcesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int source;
        Levels levels;
    };
    // Levels of 250 dB and -400 dB fall outside the accepted range, although -300 dB is inside it.
    // Slots -1 and 64 are out of range. Slot 0 is refused because it was already added to this
    // frame.
    const Case cases[] = {
        {"NaN level", 2, bands({{4, nan}})},
        {"+inf level", 2, bands({{4, inf}})},
        {"-inf level", 2, bands({{4, -inf}})},
        {"level above range", 2, bands({{4, 250.0f}})},
        {"level below range", 2, bands({{4, -400.0f}})},
        {"source -1", -1, bands({{4, -20.0f}})},
        {"source 64", 64, bands({{4, -20.0f}})},
        {"source already in the frame", 0, bands({{4, -20.0f}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaskingEngine engine;
        engine.beginFrame();
        // Slot 0 is added first so that the duplicate case collides with it.
        ASSERT_TRUE(engine.addSource(0, bands({{10, -20.0f}}).data()));
        EXPECT_FALSE(engine.addSource(c.source, c.levels.data()));
        SourceFrame spread;
        // A duplicate slot only matters for frame membership, so spreadSource is checked for the
        // other cases only.
        if (c.source != 0) {
            EXPECT_FALSE(engine.spreadSource(c.source, c.levels.data(), spread));
        }
        // A refused call must not change the frame: only slot 0 remains in it.
        EXPECT_EQ(engine.currentFrameSize(), 1u);
        EXPECT_FALSE(engine.addSource(1, nullptr));
    }

    // Damaged sources mixed into real frames leave every event finite.
    MaskingEngine engine;
    // Source 1 is NaN in every third frame and source 2 is -inf in every even frame, so each is
    // refused in those frames only. Source 3 at 1e30 is out of range in every frame, so it can
    // never appear in an event.
    for (int i = 0; i < 30; ++i) {
        engine.beginFrame();
        engine.addSource(0, bands({{10, -20.0f}}).data());
        engine.addSource(1, bands({{10, i % 3 == 0 ? nan : -28.0f}}).data());
        engine.addSource(2, bands({{11, i % 2 == 0 ? -inf : -25.0f}}).data());
        engine.addSource(3, bands({{12, 1e30f}}).data());
        engine.endFrame();
    }
    const auto events = engine.finish();
    EXPECT_FALSE(events.empty());
    expectAllFinite(events);
    for (const MaskingEvent& ev : events) {
        EXPECT_NE(ev.masker_slot, 3);
        EXPECT_NE(ev.target_slot, 3);
    }
}

TEST(MaskingEngineState, NamesAndFinishLeavesEngineUnchanged)
{
    EXPECT_STREQ(maskingStateName(SPECTRAL_OVERLAP), "SPECTRAL_OVERLAP");
    EXPECT_STREQ(maskingStateName(SEVERE_MASKING), "SEVERE_MASKING");
    // Values outside the state enum, such as 0 and 9, are named "NONE".
    EXPECT_STREQ(maskingStateName(0), "NONE");
    EXPECT_STREQ(maskingStateName(9), "NONE");

    MaskingEngine engine;
    EXPECT_TRUE(engine.finish().empty());
    feed(engine, {{0, bands({{10, -20.0f}})}, {1, bands({{10, -30.0f}})}}, 15);
    // Calling finish twice gives the same number of events, so finish reads the cells without
    // consuming them.
    const auto first = engine.finish();
    const auto second = engine.finish();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_FALSE(first.empty());
    // Calling prepare with a default Calibration resets the frame and cell counts, and finish then
    // returns nothing.
    engine.prepare(Calibration{});
    EXPECT_EQ(engine.frameCount(), 0);
    EXPECT_EQ(engine.cellCount(), 0u);
    EXPECT_TRUE(engine.finish().empty());
}

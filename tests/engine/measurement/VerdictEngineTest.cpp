/*
 * Checks VerdictEngine::classify, which takes a metric name, a reading, a measured flag, a
 * RangeSpec and a number of display decimals and returns a MetricVerdict. Each test runs a table
 * of cases through the same call. One table checks the rounding, one checks the status, zone and
 * policy flags for readings inside and outside a range, and one checks the cases that give
 * NOT_CALIBRATED. Zones, positions and distances are all taken from the reading after it is
 * rounded, so the rounding cases come first.
 */
#include "engine/measurement/VerdictEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace nemro::measurement_v2;

namespace {

// Builds a RangeSpec from only the fields these tests set. It is valid and ENVELOPE_ONLY by
// default, so a case names a policy or validity only when it tests one.
RangeSpec range(double lo, double hi, CharacterPolicy policy = CharacterPolicy::ENVELOPE_ONLY, bool valid = true)
{
    RangeSpec r;
    r.lo = lo;
    r.hi = hi;
    r.valid = valid;
    r.character_policy = policy;
    return r;
}

} // namespace

TEST(VerdictEngine, RoundsToDisplayDecimalsHalvesAwayFromZero)
{
    struct Case
    {
        double value;
        int decimals;
        double expected;
    };
    // Rounding is half away from zero, so 2.345 becomes 2.35 and -2.345 becomes -2.35. A negative
    // decimals count rounds like zero decimals: 7.6 with -1 expects 8.0, not 10. The count is
    // still returned as given.
    const Case cases[] = {
        { 2.345, 2, 2.35 },   { -2.345, 2, -2.35 }, { 2.344, 2, 2.34 },  { 7.6, -1, 8.0 },    { 7.4, -3, 7.0 },
        { -0.5, 0, -1.0 },    { 0.5, 0, 1.0 },      { 1.25, 1, 1.3 },    { -14.05, 1, -14.1 }, { 0.0, 3, 0.0 },
        { 123.456, 0, 123.0 }, { -0.04, 1, -0.0 },  { 1e300, 2, 1e300 }, { 123456789.125, 2, 123456789.13 },
    };
    for (const Case& c : cases)
    {
        // The 0..1 range only has to be valid. These cases check value and decimals, not where the
        // reading falls.
        const MetricVerdict v = VerdictEngine::classify("m", c.value, true, range(0, 1), c.decimals);
        EXPECT_DOUBLE_EQ(v.value, c.expected) << c.value << " with " << c.decimals << " decimals";
        EXPECT_EQ(v.decimals, c.decimals);
    }
}

TEST(VerdictEngine, StatusZoneAndPolicyTable)
{
    struct Case
    {
        double value;
        double lo, hi;
        CharacterPolicy policy;
        VerdictStatus status;
        VerdictZone zone;
        double position;
        double distance;
        bool opportunity;
        bool stop;
    };
    using P = CharacterPolicy;
    using S = VerdictStatus;
    using Z = VerdictZone;
    // On 0..10 the position is (value - lo) / (hi - lo). The zone edges sit at positions 0.12,
    // 0.38, 0.62 and 0.88, and each edge belongs to the higher zone. Outside the range the
    // position is 0 and the distance is measured from the nearer edge: 3 against 5..10 gives 2.
    const Case cases[] = {
        // Zone edges on 0..10 (all with the rounded value).
        { 0.0, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::LOWER_EDGE, 0.0, 0, false, false },
        { 1.19, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::LOWER_EDGE, 0.119, 0, false, false },
        { 1.2, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::CONSERVATIVE, 0.12, 0, false, false },
        { 3.79, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::CONSERVATIVE, 0.379, 0, false, false },
        { 3.8, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::CENTER, 0.38, 0, false, false },
        { 6.19, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::CENTER, 0.619, 0, false, false },
        { 6.2, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::CHARACTER, 0.62, 0, false, false },
        { 8.79, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::CHARACTER, 0.879, 0, false, false },
        { 8.8, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::UPPER_EDGE, 0.88, 0, false, false },
        { 10.0, 0, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::UPPER_EDGE, 1.0, 0, false, false },
        // Outside: distance from the nearer edge, no zone.
        { 3.0, 5, 10, P::TOWARD_HIGH, S::OUT_LOW, Z::NONE, 0.0, 2.0, false, false },
        { 12.5, 5, 10, P::TOWARD_LOW, S::OUT_HIGH, Z::NONE, 0.0, 2.5, false, false },
        { 10.004, 5, 10, P::ENVELOPE_ONLY, S::IN_SPEC, Z::UPPER_EDGE, 1.0, 0, false, false }, // rounds to 10.0
        // A single-point range.
        { 5.0, 5, 5, P::TOWARD_HIGH, S::IN_SPEC, Z::LOWER_EDGE, 0.0, 0, true, false },
        // TOWARD_HIGH: opportunity below 0.65, stop from 0.82.
        { 6.49, 0, 10, P::TOWARD_HIGH, S::IN_SPEC, Z::CHARACTER, 0.649, 0, true, false },
        { 6.5, 0, 10, P::TOWARD_HIGH, S::IN_SPEC, Z::CHARACTER, 0.65, 0, false, false },
        { 8.19, 0, 10, P::TOWARD_HIGH, S::IN_SPEC, Z::CHARACTER, 0.819, 0, false, false },
        { 8.2, 0, 10, P::TOWARD_HIGH, S::IN_SPEC, Z::CHARACTER, 0.82, 0, false, true },
        // TOWARD_LOW: opportunity above 0.35, stop at 0.18 and below.
        { 3.5, 0, 10, P::TOWARD_LOW, S::IN_SPEC, Z::CONSERVATIVE, 0.35, 0, false, false },
        { 3.51, 0, 10, P::TOWARD_LOW, S::IN_SPEC, Z::CONSERVATIVE, 0.351, 0, true, false },
        { 1.8, 0, 10, P::TOWARD_LOW, S::IN_SPEC, Z::CONSERVATIVE, 0.18, 0, false, true },
        { 1.81, 0, 10, P::TOWARD_LOW, S::IN_SPEC, Z::CONSERVATIVE, 0.181, 0, false, false },
        // Unknown policy values behave as ENVELOPE_ONLY.
        { 1.0, 0, 10, static_cast<P>(7), S::IN_SPEC, Z::LOWER_EDGE, 0.1, 0, false, false },
        // Negative ranges.
        { -14.0, -16, -8, P::ENVELOPE_ONLY, S::IN_SPEC, Z::CONSERVATIVE, 0.25, 0, false, false },
    };
    for (const Case& c : cases)
    {
        // With two decimals, 10.004 rounds to 10.00 before classifying. That puts it at position
        // 1.0 inside 5..10 instead of 0.004 above it.
        const MetricVerdict v = VerdictEngine::classify("integrated_lufs", c.value, true, range(c.lo, c.hi, c.policy), 2);
        const std::string where = std::to_string(c.value) + " in " + std::to_string(c.lo) + ".." + std::to_string(c.hi);
        EXPECT_EQ(v.status, c.status) << where;
        EXPECT_EQ(v.zone, c.zone) << where;
        EXPECT_NEAR(v.range_position, c.position, 1e-9) << where;
        EXPECT_NEAR(v.distance_to_range, c.distance, 1e-9) << where;
        EXPECT_EQ(v.creative_opportunity, c.opportunity) << where;
        EXPECT_EQ(v.stop_pushing, c.stop) << where;
        EXPECT_EQ(v.metric, "integrated_lufs");
        EXPECT_TRUE(v.measured);
    }
}

TEST(VerdictEngine, NotCalibratedKeepsTheRoundedValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* label;
        bool measured;
        RangeSpec range;
        double value;
    };
    // Any of these four inputs stops classification: a reading that was not measured, a spec
    // flagged invalid, lo above hi, or a NaN edge.
    const Case cases[] = {
        { "unmeasured", false, range(0, 10), 4.567 },
        { "range not valid", true, range(0, 10, CharacterPolicy::TOWARD_HIGH, false), 4.567 },
        { "lo above hi", true, range(10, 0), 4.567 },
        { "NaN edge", true, range(nan, 10), 4.567 },
    };
    for (const Case& c : cases)
    {
        const MetricVerdict v = VerdictEngine::classify("x", c.value, c.measured, c.range, 1);
        EXPECT_EQ(v.status, VerdictStatus::NOT_CALIBRATED) << c.label;
        EXPECT_EQ(v.zone, VerdictZone::NONE) << c.label;
        // Even without a verdict the value is rounded to one decimal, so 4.567 becomes 4.6. The
        // position, distance and both flags stay zero or false.
        EXPECT_DOUBLE_EQ(v.value, 4.6) << c.label;
        EXPECT_EQ(v.measured, c.measured) << c.label;
        EXPECT_EQ(v.range_position, 0.0) << c.label;
        EXPECT_EQ(v.distance_to_range, 0.0) << c.label;
        EXPECT_FALSE(v.creative_opportunity || v.stop_pushing) << c.label;
    }
    // A NaN reading is never placed inside a range.
    const MetricVerdict v = VerdictEngine::classify("x", nan, true, range(0, 10), 1);
    EXPECT_EQ(v.status, VerdictStatus::NOT_CALIBRATED);
    // Infinite readings are outside.
    EXPECT_EQ(VerdictEngine::classify("x", std::numeric_limits<double>::infinity(), true, range(0, 10), 1).status,
              VerdictStatus::OUT_HIGH);
}

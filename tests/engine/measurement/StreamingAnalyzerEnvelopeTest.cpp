#include "engine/measurement/StreamingAnalyzer.h"
#include "tests/engine/measurement/AnalyzerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace nemro::measurement_v2;
using namespace nemro::measurement_v2::testing_support;

namespace {

constexpr double kFs = 48000.0;

struct Bursts
{
    double firstSec = 0.5;
    double periodSec = 0.5;
    double attackSec = 0.010; // linear ramp
    double decayTau = 0.060;  // exponential decay after the ramp
    double peak = 0.5;
    double hz = 1000.0;
    double noiseRms = 0.0;
    double noiseHold = 0.0; // continuous noise only (no bursts) when 0 periods
    double seconds = 4.0;
};

std::vector<float> bursts(const Bursts& b)
{
    const auto n = static_cast<std::size_t>(b.seconds * kFs);
    std::vector<float> out(n);
    Noise g(3);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / kFs;
        double env = 0.0;
        if (t >= b.firstSec)
        {
            const double u = std::fmod(t - b.firstSec, b.periodSec);
            env = u < b.attackSec ? u / b.attackSec : std::exp(-(u - b.attackSec) / b.decayTau);
        }
        const double noise = b.noiseRms * 1.7320508 * static_cast<double>(g.next()); // uniform with that RMS
        out[i] = static_cast<float>(b.peak * env * std::sin(2.0 * kTestPi * b.hz * t) + noise);
    }
    return out;
}

StreamingAnalyzer run(const std::vector<float>& mono)
{
    StreamingAnalyzer a;
    a.prepare(kFs, 1, AnalyzerConfig());
    feed(a, mono, nullptr, 1, 512);
    return a;
}

} // namespace

// DC settles to a 0 dB transient ratio; a step from silence to full scale
// gives about 34 dB (the rise constants of the two envelopes differ by 50).
TEST(StreamingAnalyzerEnvelope, TransientRatioOfAStep)
{
    std::vector<float> signal(14400, 0.0f); // 0.3 s
    signal.resize(110400, 1.0f);            // then 2 s of full-scale DC
    StreamingAnalyzer a = run(signal);
    ASSERT_EQ(a.transientSeries.size(), 230u);
    const float largest = *std::max_element(a.transientSeries.begin(), a.transientSeries.end());
    EXPECT_NEAR(largest, 34.0f, 1.0f);
    EXPECT_EQ(a.transientSeries[30], largest); // the step right after the jump
    EXPECT_NEAR(a.transientSeries.back(), 0.0f, 1e-3f);
    EXPECT_GE(a.transientHistogram[static_cast<std::size_t>(std::lround(2.0 * static_cast<double>(largest)))], 1u);
    EXPECT_GE(a.transientHistogram[0], 200u); // silence and settled DC
    // the hold follows the step maximum instantly, then falls with a 1 s constant
    EXPECT_GT(a.heldTransient, 0.0f);
    EXPECT_LT(a.heldTransient, largest * 0.2f);
    std::uint32_t total = 0;
    for (std::uint32_t c : a.transientHistogram)
        total += c;
    EXPECT_EQ(total, 230u);
}

// Tone bursts over a quiet floor: each burst is one usable attack of about
// the ramp length, one decay of about 20 dB / (decay rate) and, from the
// second burst on, one tail level.
TEST(StreamingAnalyzerEnvelope, AttacksDecaysAndTails)
{
    Bursts b;
    b.noiseRms = 0.001; // -60 dBFS
    StreamingAnalyzer a = run(bursts(b));

    EXPECT_EQ(a.attackCount, 7);
    EXPECT_EQ(a.usableAttackCount, 7);
    EXPECT_EQ(a.floorLimitedCount, 0);
    const double meanAttack = a.usableAttackSum / a.usableAttackCount;
    EXPECT_GT(meanAttack, 7.0);
    EXPECT_LT(meanAttack, 11.0);
    EXPECT_EQ(a.lastUsableAttackMs, static_cast<double>(a.attackSeries.back()));

    // 20 dB of an exponential decay with a 60 ms constant: 138 ms
    ASSERT_GE(a.decayCount, 6);
    const double meanDecay = a.decaySum / a.decayCount;
    EXPECT_GT(meanDecay, 110.0);
    EXPECT_LT(meanDecay, 190.0);

    ASSERT_GE(a.tailCount, 5);
    const double meanTail = a.tailSum / a.tailCount;
    EXPECT_LT(meanTail, -40.0);
    EXPECT_GT(meanTail, -70.0);
    EXPECT_FALSE(a.truncated);
}

// Onsets closer than 0.2 s to the end of the previous event add no tail.
TEST(StreamingAnalyzerEnvelope, NoTailForCloseOnsets)
{
    Bursts b;
    b.periodSec = 0.15;
    b.decayTau = 0.012;
    StreamingAnalyzer a = run(bursts(b));
    EXPECT_GE(a.attackCount, 10);
    EXPECT_EQ(a.tailCount, 0);
}

// An attack inside the first quarter second after reset is not measured.
TEST(StreamingAnalyzerEnvelope, WarmUpIgnoresEarlyAttacks)
{
    Bursts b;
    b.firstSec = 0.1;
    b.periodSec = 10.0;
    b.seconds = 1.5;
    StreamingAnalyzer a = run(bursts(b));
    EXPECT_TRUE(a.warmedUp);
    EXPECT_EQ(a.attackCount, 0);
}

// Bursts that stand less than ten times above the hold floor count as
// floor-limited attacks only.
TEST(StreamingAnalyzerEnvelope, BurstsOnALoudFloorAreFloorLimited)
{
    Bursts b;
    b.noiseRms = 0.01;
    b.peak = 0.08;
    b.periodSec = 0.7;
    b.attackSec = 0.005;
    b.decayTau = 0.05;
    b.seconds = 6.0;
    StreamingAnalyzer a = run(bursts(b));
    EXPECT_GT(a.floorLimitedCount, 0);
    EXPECT_EQ(a.usableAttackCount, 0);
    EXPECT_EQ(a.floorLimitedCount, a.attackCount);
}

// A held note never falls 20 dB: its decay ends unmeasured 5 s after the
// hold envelope's peak.
TEST(StreamingAnalyzerEnvelope, HeldNoteDecayEndsAfterFiveSeconds)
{
    Bursts b;
    b.firstSec = 0.5;
    b.periodSec = 100.0;
    b.decayTau = 1.0e9;
    b.seconds = 4.0;
    std::vector<float> signal = bursts(b);
    StreamingAnalyzer a;
    a.prepare(kFs, 1, AnalyzerConfig());
    feed(a, signal, nullptr, 1, 512);
    EXPECT_EQ(a.attackCount, 1);
    EXPECT_TRUE(a.inDecay);

    b.seconds = 6.0;
    signal = bursts(b);
    a.reset(CaptureMetadata());
    feed(a, signal, nullptr, 1, 512);
    EXPECT_FALSE(a.inDecay);
    EXPECT_EQ(a.decayCount, 0);
    EXPECT_EQ(a.attackCount, 1);
}

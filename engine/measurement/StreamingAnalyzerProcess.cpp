// StreamingAnalyzer: block processing (levels, stereo sums, 4x true peak,
// K-weighted 100 ms loudness blocks, the spectral sample ring) and the
// envelopes, 10 ms transient steps and attack/decay/tail event detector.

#include "engine/measurement/StreamingAnalyzer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
// x86-64 targets always have SSE, so this branch selects the MXCSR path on them even where __SSE__
// is not predefined.
#define NEMRO_HAS_SSE_CSR 1
#endif

namespace nemro {
namespace measurement_v2 {

namespace {

// Flushes denormals to zero (and reads denormal inputs as zero) while the
// analyzer runs, then restores the caller's mode. Decaying envelopes and
// filter states would otherwise slow down on long silences.
class ScopedFlushDenormals
{
public:
    // The current control word is saved before the flush bits are added, so the destructor
    // restores exactly the caller's mode, whatever it was.
    ScopedFlushDenormals() noexcept
    {
#if defined(NEMRO_HAS_SSE_CSR)
        saved = _mm_getcsr();
        _mm_setcsr(saved | 0x8040u); // FTZ | DAZ
#elif defined(__aarch64__)
        // On AArch64 the whole FPCR is saved and only the FZ bit is added to it.
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t flushed = saved | (std::uint64_t{1} << 24); // FZ
        __asm__ __volatile__("msr fpcr, %0" : : "r"(flushed));
#endif
    }

    ~ScopedFlushDenormals()
    {
#if defined(NEMRO_HAS_SSE_CSR)
        _mm_setcsr(saved);
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(saved));
#endif
    }

    // Copying is deleted so that the saved mode is restored once, by the one object that changed
    // it.
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
#if defined(NEMRO_HAS_SSE_CSR)
    unsigned int saved = 0;
#elif defined(__aarch64__)
    std::uint64_t saved = 0;
#endif
};

// ITU-R BS.1770-4 Annex 2: the 48-tap, 4-phase interpolation filter for
// 4x oversampled true-peak measurement. Phase 2 is phase 1 reversed and
// phase 3 is phase 0 reversed. Stored transposed ([tap][phase]) so that one
// input sample feeds all four phases at once.
struct TruePeakTaps
{
    // t[k][p] is tap k of phase p. With this layout one sample times row k contributes to all four
    // phase outputs.
    float t[12][4];
};

constexpr float kPhase0[12] = {0.0017089843750f,  0.0109863281250f,  -0.0196533203125f,
                               0.0332031250000f,  -0.0594482421875f, 0.1373291015625f,
                               0.9721679687500f,  -0.1022949218750f, 0.0476074218750f,
                               -0.0266113281250f, 0.0148925781250f,  -0.0083007812500f};
constexpr float kPhase1[12] = {-0.0291748046875f, 0.0292968750000f,  -0.0517578125000f,
                               0.0891113281250f,  -0.1665039062500f, 0.4650878906250f,
                               0.7797851562500f,  -0.2003173828125f, 0.1015625000000f,
                               -0.0582275390625f, 0.0330810546875f,  -0.0189208984375f};

constexpr TruePeakTaps makeTruePeakTaps()
{
    TruePeakTaps taps{};
    // For k = 0, phase 2 takes kPhase1[11] and phase 3 takes kPhase0[11]; this is how the
    // reversals stated above are realised.
    for (int k = 0; k < 12; ++k)
    {
        taps.t[k][0] = kPhase0[k];
        taps.t[k][1] = kPhase1[k];
        taps.t[k][2] = kPhase1[11 - k];
        taps.t[k][3] = kPhase0[11 - k];
    }
    return taps;
}

// Built at compile time, so no table is computed or allocated while audio runs.
constexpr TruePeakTaps kTruePeakTaps = makeTruePeakTaps();

// Largest absolute output of the four phases over the 12 most recent samples
// of one or two channels (oldest first).
#if defined(__SSE2__)
// The four phases in their natural tap order, 16-byte aligned for loads.
struct alignas(16) TruePeakPhases
{
    float h[4][12];
};

// Transposes kTruePeakTaps back to [phase][tap], so each phase's 12 taps are three aligned loads
// of four floats in phaseSums.
constexpr TruePeakPhases makeTruePeakPhases()
{
    TruePeakPhases phases{};
    for (int k = 0; k < 12; ++k)
        for (int p = 0; p < 4; ++p)
            phases.h[p][k] = kTruePeakTaps.t[k][p];
    return phases;
}

constexpr TruePeakPhases kTruePeakPhases = makeTruePeakPhases();

// Lane p of the result is phase p's output over the 12 samples x0, x1, x2
// (oldest first).
inline __m128 phaseSums(__m128 x0, __m128 x1, __m128 x2) noexcept
{
    // Lane j of partial[p] adds taps j, j + 4 and j + 8 times the matching samples. The four lanes
    // together total phase p's output.
    __m128 partial[4];
    for (int p = 0; p < 4; ++p)
    {
        const float* h = kTruePeakPhases.h[p];
        partial[p] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(h), x0), _mm_mul_ps(_mm_load_ps(h + 4), x1)),
                                _mm_mul_ps(_mm_load_ps(h + 8), x2));
    }
    // horizontal sums of the four partial vectors, lane p = phase p
    const __m128 ab = _mm_add_ps(_mm_unpacklo_ps(partial[0], partial[1]), _mm_unpackhi_ps(partial[0], partial[1]));
    // ab holds two halves each of phases 0 and 1 in lane order (0, 1, 0, 1); cd holds the same for
    // phases 2 and 3.
    const __m128 cd = _mm_add_ps(_mm_unpacklo_ps(partial[2], partial[3]), _mm_unpackhi_ps(partial[2], partial[3]));
    // movelh takes the low pairs and movehl the high pairs, so one add completes each phase. Lane
    // 0 becomes (p0 lane 0 + lane 2) + (p0 lane 1 + lane 3), and lanes 1 to 3 follow likewise.
    return _mm_add_ps(_mm_movelh_ps(ab, cd), _mm_movehl_ps(cd, ab));
}

// The 12 most recent samples of one channel, oldest first, held in three
// registers; a new sample shifts in at the end.
struct TruePeakWindow
{
    // w0 holds the oldest four samples and w2 the newest four, matching the 12-entry oldest-first
    // layout of a tpRing row.
    __m128 w0, w1, w2;

    // Loads are unaligned because a tpRing row declares no 16-byte alignment.
    explicit TruePeakWindow(const float* stored) noexcept
        : w0(_mm_loadu_ps(stored)), w1(_mm_loadu_ps(stored + 4)), w2(_mm_loadu_ps(stored + 8))
    {
    }

    // (a1, a2, a3, b0)
    static __m128 shiftIn(__m128 a, __m128 b) noexcept
    {
        // move_ss gives (b0, a1, a2, a3); the shuffle rotates the lanes down by one, giving (a1,
        // a2, a3, b0).
        const __m128 t = _mm_move_ss(a, b);
        return _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 3, 2, 1));
    }

    void push(float x) noexcept
    {
        // Each register drops its oldest sample and takes the next register's oldest, so the order
        // must be w0, w1, w2. The new sample enters w2 last.
        w0 = shiftIn(w0, w1);
        w1 = shiftIn(w1, w2);
        w2 = shiftIn(w2, _mm_set_ss(x));
    }

    __m128 absPhases() const noexcept
    {
        // The mask clears each lane's sign bit, which gives the absolute value of all four phase
        // outputs at once.
        return _mm_and_ps(phaseSums(w0, w1, w2), _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    }

    void store(float* stored) const noexcept
    {
        _mm_storeu_ps(stored, w0);
        _mm_storeu_ps(stored + 4, w1);
        _mm_storeu_ps(stored + 8, w2);
    }
};

inline float horizontalMax(__m128 m) noexcept
{
    // The first step swaps halves and the second swaps neighbours. After two max steps every lane,
    // lane 0 included, holds the largest value.
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(m);
}
#else
// Portable form over a window array (oldest first); even and odd taps
// accumulate separately.
inline float interpolatedPeak(const float* recent) noexcept
{
    // The summation order differs from the SSE form, so the two paths may disagree in the last
    // bits of a peak.
    float even[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float odd[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 12; k += 2)
        for (int p = 0; p < 4; ++p)
        {
            even[p] += kTruePeakTaps.t[k][p] * recent[k];
            odd[p] += kTruePeakTaps.t[k + 1][p] * recent[k + 1];
        }
    float m = 0.0f;
    for (int p = 0; p < 4; ++p)
        m = std::max(m, std::fabs(even[p] + odd[p]));
    return m;
}

// Shifts the 12 entries down by one and appends x, so entry 0 stays the oldest; only the first 12
// of the row's 24 entries are touched.
inline void pushWindow(float* window, float x) noexcept
{
    for (int k = 0; k < 11; ++k)
        window[k] = window[k + 1];
    window[11] = x;
}
#endif

// Non-finite samples read as silence; finite ones are limited to +-1e6
// (+120 dBFS) so that no sum or transform can overflow into infinities.
inline float sanitise(float x) noexcept
{
    // The negated test is also true for NaN, which fails every comparison. isfinite then sends NaN
    // and infinities to 0 and clamps large finite values to +-1e6; for example, -3e7 becomes -1e6.
    if (!(std::fabs(x) <= 1.0e6f))
        return std::isfinite(x) ? std::copysign(1.0e6f, x) : 0.0f;
    return x;
}

inline double runBiquad(StreamingAnalyzer::Biquad& f, double x) noexcept
{
    // This is transposed direct form II: the output uses only the current input and z1, and then
    // both state words advance using the new output. The a terms are subtracted because a0 is
    // normalised to 1.
    const double y = f.b0 * x + f.z1;
    f.z1 = f.b1 * x - f.a1 * y + f.z2;
    f.z2 = f.b2 * x - f.a2 * y;
    return y;
}

#if defined(__SSE2__)
// Two biquads with the same structure run side by side, one per lane, with
// exactly the operations of runBiquad.
struct BiquadPair
{
    // Lane 0 holds the first biquad's value and lane 1 the second's; _mm_set_pd takes the high
    // lane first.
    __m128d b0, b1, b2, a1, a2, z1, z2;

    BiquadPair(const StreamingAnalyzer::Biquad& first, const StreamingAnalyzer::Biquad& second) noexcept
        : b0(_mm_set_pd(second.b0, first.b0)), b1(_mm_set_pd(second.b1, first.b1)),
          b2(_mm_set_pd(second.b2, first.b2)), a1(_mm_set_pd(second.a1, first.a1)),
          a2(_mm_set_pd(second.a2, first.a2)), z1(_mm_set_pd(second.z1, first.z1)),
          z2(_mm_set_pd(second.z2, first.z2))
    {
    }

    __m128d run(__m128d x) noexcept
    {
        const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), z1);
        z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), z2);
        z2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
        return y;
    }

    // Only z1 and z2 are written back; the pair's coefficients are copies that never change.
    void storeTo(StreamingAnalyzer::Biquad& first, StreamingAnalyzer::Biquad& second) const noexcept
    {
        first.z1 = _mm_cvtsd_f64(z1);
        second.z1 = _mm_cvtsd_f64(_mm_unpackhi_pd(z1, z1));
        first.z2 = _mm_cvtsd_f64(z2);
        second.z2 = _mm_cvtsd_f64(_mm_unpackhi_pd(z2, z2));
    }
};
#endif

// a > b ? ifGreater : otherwise, as a bitwise select.
inline double selectIfGreater(double a, double b, double ifGreater, double otherwise) noexcept
{
#if defined(__SSE2__)
    // The compare yields an all-ones lane when a > b and zeros otherwise, NaN included. AND,
    // ANDNOT and OR then pick a value with no branch, and both candidates are evaluated
    // beforehand.
    const __m128d mask = _mm_cmpgt_sd(_mm_set_sd(a), _mm_set_sd(b));
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(mask, _mm_set_sd(ifGreater)), _mm_andnot_pd(mask, _mm_set_sd(otherwise))));
#else
    return a > b ? ifGreater : otherwise;
#endif
}

inline double powerToLufs(double meanPower) noexcept
{
    // For example, a mean power of 1.0 gives -0.691 LUFS and 0.01 gives -20.691. Powers at or
    // below 1e-20 map to the -120 floor.
    return meanPower > 1e-20 ? 10.0 * std::log10(meanPower) - 0.691 : -120.0;
}

} // namespace

#if defined(__GNUC__)
// Forced inline because process calls it once per sample.
__attribute__((always_inline))
#endif
inline void StreamingAnalyzer::runEnvelopes(double m)
{
    // 1. envelopes
    const double previousFast = fastEnvelope;
    // Rise and fall coefficients are picked without branches (the input is
    // often noise, whose direction a branch predictor cannot guess); each
    // expression equals "rising ? up x d : down x d" exactly.
    {
        // Example: m = 0.5 over a fast envelope of 0.1 gives d = 0.4, so only the 1 ms term acts
        // and the envelope rises by 0.4 x coef1ms. A negative d uses only the 20 ms term.
        const double d = m - fastEnvelope;
        fastEnvelope += coef1ms * std::max(d, 0.0) + coef20ms * std::min(d, 0.0);
    }
    {
        // The slow envelope rises with 50 ms and falls with 400 ms, so the fast/slow quotient
        // peaks at sudden rises.
        const double d = m - slowEnvelope;
        slowEnvelope += coef50ms * std::max(d, 0.0) + coef400ms * std::min(d, 0.0);
    }
    // The hold envelope jumps to m whenever m exceeds it, and otherwise falls toward m with the 20
    // ms coefficient.
    holdEnvelope = selectIfGreater(m, holdEnvelope, m, holdEnvelope + coef20ms * (m - holdEnvelope));
    const double fast = fastEnvelope;
    const double slow = slowEnvelope;
    const double hold = holdEnvelope;

    // 2. 10 ms transient step. The ratio in dB is a monotonic function of the
    //    quotient fast / slow, so the step keeps the largest quotient and
    //    converts it once at the step's end.
    if (slow > 1e-7)
    {
        // the quotient is formed only when it can be a new maximum
        const double top = std::max(fast, 1e-9);
        // The division is skipped unless top could raise the maximum; the small tolerance admits
        // near-equal quotients, and std::max keeps the result exact. A sample with slow at or
        // below 1e-7 adds nothing, so a silent step reports 0 dB.
        if (top >= stepMaxRatio * slow * (1.0 - 1e-9))
            stepMaxRatio = std::max(stepMaxRatio, top / slow);
    }
    if (++stepCount >= stepLength)
    {
        // Example: fast 0.2 over slow 0.02 is a quotient of 10, which gives 20 dB; results are
        // clamped to 0..40 dB.
        const double ratioDb = std::min(std::max(20.0 * std::log10(stepMaxRatio), 0.0), 40.0);
        const float stepMax = static_cast<float>(ratioDb);
        if (transientSeries.size() < transientCap)
            transientSeries.push_back(stepMax);
        // Bins are half a dB wide: 12.3 dB gives 24.6, which rounds to bin 25, and 40 dB lands in
        // bin 80, the last of 81.
        const long bin = std::lround(2.0 * static_cast<double>(stepMax));
        ++transientHistogram[static_cast<std::size_t>(std::min(std::max(bin, 0L), 80L))];
        // The held value rises instantly; otherwise it moves toward the new step value by
        // holdFallCoeff of the gap once per step.
        if (stepMax >= heldTransient)
            heldTransient = stepMax;
        else
            heldTransient += (stepMax - heldTransient) * static_cast<float>(holdFallCoeff);
        stepCount = 0;
        stepMaxRatio = 1.0;
    }

    // 3. event detector
    const std::int64_t n = samplesFed;

    // floors and warm-up
    if (!warmedUp)
    {
        // The first sample seeds both floors. After that the fast floor follows the slow envelope
        // and the hold floor keeps the largest hold value; the transient step above still runs.
        if (!floorsInitialised)
        {
            fastFloor = fast;
            holdFloor = hold;
            floorsInitialised = true;
        }
        else
        {
            fastFloor = slow;
            holdFloor = std::max(hold, holdFloor);
        }
        if (++warmupCount >= warmupLength)
            warmedUp = true;
        // The early return means arming, onsets, events and tail tracking begin only after
        // warmupLength samples.
        return;
    }
    if (!inAttack && !inDecay)
    {
        // Floors adapt only while no event runs, so an event cannot lift its own floor. Each floor
        // falls with the 50 ms coefficient and rises with the 2000 ms one.
        const double dFast = fast - fastFloor;
        fastFloor += coefFloorRise * std::max(dFast, 0.0) + coefFloorFall * std::min(dFast, 0.0);
        const double dHold = hold - holdFloor;
        holdFloor += coefFloorRise * std::max(dHold, 0.0) + coefFloorFall * std::min(dHold, 0.0);
    }

    // arming and onset thresholds
    double armThreshold = std::max(2.0 * holdFloor, 1e-5);
    // After an event the threshold is kept between 2% and 50% of the previous peak P. For example,
    // P = 0.5 with a hold floor of 0.001 gives 0.002, raised to 0.01; a floor of 0.2 gives 0.4,
    // lowered to 0.25.
    if (previousEventPeak > 0.0)
        armThreshold = std::min(0.5 * previousEventPeak, std::max(0.02 * previousEventPeak, armThreshold));
    // Each sample below the threshold re-arms and moves armPosition, so an attack is timed from
    // the last quiet sample before its onset.
    if (hold < armThreshold)
    {
        armed = true;
        armPosition = n;
    }
    const double onsetThreshold = std::max(3.0 * fastFloor, 1e-4);

    // idle: onset
    if (!inAttack && !inDecay)
    {
        // All four conditions must hold. Clearing armed means the hold envelope must drop under
        // the arm threshold again before the next onset.
        if (armed && fast > previousFast && fast > 1.8 * slow && fast > onsetThreshold)
        {
            armed = false;
            inAttack = true;
            attackStart = armPosition;
            peakPosition = n;
            attackPeak = hold;
            samplesSincePeak = 0;
            fastPeak = fast;
            fastPeakPosition = n;

            // tail level reached before this onset, relative to the previous peak
            const auto minGap = static_cast<std::int64_t>(0.2 * fs);
            // The previous tail is reported only if one was tracked and at least 0.2 s passed,
            // which is 9600 samples at 48 kHz; otherwise it is dropped unreported.
            if (previousEventPeak > 1e-6 && tailLevel >= 0.0 && eventSampleCount >= minGap)
            {
                // Example: a tail of 0.01 under a peak of 0.5 gives 20 log10(0.02), about -34 dB;
                // the value is clamped to -100..0.
                float w = static_cast<float>(20.0 * std::log10(std::max(tailLevel, 1e-9) / previousEventPeak));
                w = std::min(std::max(w, -100.0f), 0.0f);
                if (wetnessSeries.size() < wetnessCap)
                {
                    wetnessSeries.push_back(w);
                    tailSum += static_cast<double>(w);
                    ++tailCount;
                }
                else
                {
                    truncated = true;
                }
            }
            // Cleared at every onset, whether reported or not, so each tail belongs to a single
            // gap.
            tailLevel = -1.0;
            eventSampleCount = 0;
        }
    }

    // attack
    if (inAttack)
    {
        // This also runs in the onset's own sample. fastPeak and its position seed the decay that
        // follows.
        if (fast > fastPeak)
        {
            fastPeak = fast;
            fastPeakPosition = n;
        }
        if (hold > attackPeak)
        {
            attackPeak = hold;
            peakPosition = n;
            samplesSincePeak = 0;
        }
        else
        {
            ++samplesSincePeak;
        }
        const auto peakWait = static_cast<std::int64_t>(0.005 * fs);
        // The attack ends when hold falls 3 dB below its peak (factor 0.7071), or when no new peak
        // arrived for 5 ms, which is 240 samples at 48 kHz.
        if (hold < 0.70710678 * attackPeak || samplesSincePeak > peakWait)
        {
            // The span runs from the arm position to the hold peak and is at least one sample. For
            // example, 480 samples at 48 kHz give 10 ms; spans of 1000 ms or more are not
            // recorded.
            const double span = static_cast<double>(std::max<std::int64_t>(peakPosition - attackStart, 1));
            const float duration = static_cast<float>(span * 1000.0 / fs);
            if (duration > 0.0f && duration < 1000.0f)
            {
                // A peak less than 20 dB (10x in amplitude) above the hold floor is counted as
                // floor-limited and kept out of the usable sums, but it still enters attackSeries.
                if (10.0 * holdFloor > attackPeak)
                {
                    ++floorLimitedCount;
                }
                else
                {
                    usableAttackSum += static_cast<double>(duration);
                    ++usableAttackCount;
                    lastUsableAttackMs = static_cast<double>(duration);
                }
                if (attackSeries.size() < eventCap)
                {
                    attackSeries.push_back(duration);
                    attackSum += static_cast<double>(duration);
                    ++attackCount;
                }
                else
                {
                    truncated = true;
                }
            }
            inAttack = false;
            // Every attack end starts a decay, even when its duration was not recorded. The hold
            // peak becomes P and the starting tail level.
            inDecay = true;
            decayPeak = fastPeak;
            previousEventPeak = attackPeak;
            tailLevel = attackPeak;
            eventSampleCount = 0;
        }
    }

    // decay
    if (inDecay)
    {
        // A later fast maximum moves the decay's start to its own position.
        if (fast > decayPeak)
        {
            decayPeak = fast;
            fastPeakPosition = n;
        }
        // Decay runs to a fall to 10% (-20 dB) of the peak. A peak at sample 1000 falling at 5800
        // gives 4800 samples, which is 100 ms at 48 kHz; 5 s or more is not recorded.
        if (fast <= 0.1 * decayPeak)
        {
            const double span = static_cast<double>(std::max<std::int64_t>(n - fastPeakPosition, 1));
            const float duration = static_cast<float>(span * 1000.0 / fs);
            if (duration > 0.0f && duration < 5000.0f)
            {
                if (decaySeries.size() < eventCap)
                {
                    decaySeries.push_back(duration);
                    decaySum += static_cast<double>(duration);
                    ++decayCount;
                    lastDecayMs = static_cast<double>(duration);
                }
                else
                {
                    truncated = true;
                }
            }
            inDecay = false;
        }
        else if (fast <= 2.0 * fastFloor)
        {
            // A decay ends without a record if it sinks to twice the fast floor before the 20 dB
            // fall, or if it outlasts 5 s after the hold peak.
            inDecay = false;
        }
        else if (n - peakPosition > static_cast<std::int64_t>(5.0 * fs))
        {
            inDecay = false;
        }
    }

    // tail tracking
    if (previousEventPeak > 1e-6 && !inAttack)
    {
        // tailLevel becomes the lowest fast value since the attack ended. eventSampleCount counts
        // that same span for the 0.2 s test at the next onset.
        if (tailLevel < 0.0 || fast < tailLevel)
            tailLevel = fast;
        ++eventSampleCount;
    }
}

// Each sample follows a fixed order: sums and peaks, true peak, K-weighting, block end, envelopes
// and events, then the spectral ring. Block ends therefore include the current sample.
void StreamingAnalyzer::process(const float* const* channels, int numChannels, int numSamples)
{
    if (!prepared || channels == nullptr || numChannels < 1 || numSamples < 1)
        return;

    // Lives for the whole call, so the caller's floating-point mode is restored on every return
    // after this point.
    ScopedFlushDenormals noDenormals;

    // Only the first two channels exist for the analyzer.
    const int used = std::min(numChannels, 2);
    // Channels beyond the second are ignored. With a null second pointer, x2 copies x1 while
    // twoChannelMath still treats the call as two-channel.
    const float* const in1 = channels[0];
    const float* const in2 = used >= 2 ? channels[1] : nullptr;
    const bool stereo = in2 != nullptr;
    const bool twoChannelMath = used >= 2;
    if (stereo)
        secondChannelSeen = true;
    lastNumChannels = used;
    liveSnapshot.num_channels = used;

    // The per-sample accumulators live in locals while the loop runs and are
    // written back before anything that reads them (block end, spectral
    // frame) and at the end of the call.
    std::int64_t n = samplesFed;
    double sPower = powerSum, sLR = sumLR;
#if defined(__SSE2__)
    // (channel 1, channel 2) and (mid, side) pairs, one sum per lane
    __m128d sPair = _mm_set_pd(sumR, sumL);
    __m128d sSquares = _mm_set_pd(sumRR, sumLL);
    __m128d sMidSide = _mm_set_pd(sumSide2, sumMid2);
#else
    double sL = sumL, sR = sumR, sLL = sumLL, sRR = sumRR;
    double sMid = sumMid2, sSide = sumSide2;
#endif
    float peak = samplePeak, tPeak = truePeak;
    double bK = blockKSum, bP = blockPowerSum;
    float bPeak = blockPeak;
    int bCount = blockCount;
    // Filter and true-peak state stay in locals and are written back only after the loop, not by
    // store. In mono only the channel 1 copies advance.
    Biquad shelf1 = kShelf[0], high1 = kHighPass[0];
#if defined(__SSE2__)
    BiquadPair shelfPair(kShelf[0], kShelf[1]);
    BiquadPair highPair(kHighPass[0], kHighPass[1]);
#else
    Biquad shelf2 = kShelf[1], high2 = kHighPass[1];
#endif
    int tpHave = tpFill;
#if defined(__SSE2__)
    TruePeakWindow window1(tpRing[0]);
    TruePeakWindow window2(tpRing[1]);
#endif
    int ringAt = ringWritePos, ringHave = ringFill, hop = hopCounter;
    float* const r1 = ring1.data();
    float* const r2 = ring2.data();

    // store writes every local sum and counter to its member, so endBlock and processSpectralFrame
    // read values up to this sample.
    const auto store = [&] {
        samplesFed = n;
        powerSum = sPower;
        sumLR = sLR;
#if defined(__SSE2__)
        sumL = _mm_cvtsd_f64(sPair);
        sumR = _mm_cvtsd_f64(_mm_unpackhi_pd(sPair, sPair));
        sumLL = _mm_cvtsd_f64(sSquares);
        sumRR = _mm_cvtsd_f64(_mm_unpackhi_pd(sSquares, sSquares));
        sumMid2 = _mm_cvtsd_f64(sMidSide);
        sumSide2 = _mm_cvtsd_f64(_mm_unpackhi_pd(sMidSide, sMidSide));
#else
        sumL = sL;
        sumR = sR;
        sumLL = sLL;
        sumRR = sRR;
        sumMid2 = sMid;
        sumSide2 = sSide;
#endif
        samplePeak = peak;
        truePeak = tPeak;
        blockKSum = bK;
        blockPowerSum = bP;
        blockPeak = bPeak;
        blockCount = bCount;
        tpFill = tpHave;
        ringWritePos = ringAt;
        ringFill = ringHave;
        hopCounter = hop;
    };
    // load re-reads only the block fields and the hop counter, which the called code may reset;
    // the other locals already equal their members.
    const auto load = [&] {
        bK = blockKSum;
        bP = blockPowerSum;
        bPeak = blockPeak;
        bCount = blockCount;
        hop = hopCounter;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        // In mono x2 equals x1, so the stereo sums stay defined: mid equals L and side is 0.
        const float x1 = in1 != nullptr ? sanitise(in1[i]) : 0.0f;
        const float x2 = stereo ? sanitise(in2[i]) : x1;
        const double L = static_cast<double>(x1);
        const double R = static_cast<double>(x2);
        // m, the larger absolute sample, feeds the sample peak, the block peak and the envelopes.
        const double m = std::max(std::fabs(L), std::fabs(R));

        // 1. whole-capture sums and sample peak
        ++n;
#if defined(__SSE2__)
        const __m128d lr = _mm_set_pd(R, L);
        const __m128d squares = _mm_mul_pd(lr, lr);
        const double LL = _mm_cvtsd_f64(squares);
        const double p = twoChannelMath ? 0.5 * (LL + _mm_cvtsd_f64(_mm_unpackhi_pd(squares, squares))) : LL;
        sPair = _mm_add_pd(sPair, lr);
        sSquares = _mm_add_pd(sSquares, squares);
        const __m128d midSide = _mm_mul_pd(_mm_set1_pd(0.5), _mm_set_pd(L - R, L + R));
        sMidSide = _mm_add_pd(sMidSide, _mm_mul_pd(midSide, midSide));
#else
        // Example: L = 0.5 and R = 0.3 give 0.5 x (0.25 + 0.09) = 0.17. A single channel gives L
        // squared.
        const double p = twoChannelMath ? 0.5 * (L * L + R * R) : L * L;
        sL += L;
        sR += R;
        sLL += L * L;
        sRR += R * R;
        const double mid = 0.5 * (L + R);
        const double side = 0.5 * (L - R);
        sMid += mid * mid;
        sSide += side * side;
#endif
        sPower += p;
        sLR += L * R;
        const float mf = static_cast<float>(m);
        peak = std::max(peak, mf);

        // 2. true peak (4x oversampled)
#if defined(__SSE2__)
        window1.push(x1);
        window2.push(x2);
        // While fewer than 11 samples are held, a sample only fills the window. After that, each
        // sample yields four interpolated values per channel and tpHave stays at 12.
        if (tpHave >= 11)
        {
            __m128 phases = window1.absPhases();
            if (twoChannelMath)
                phases = _mm_max_ps(phases, window2.absPhases());
            tPeak = std::max(tPeak, horizontalMax(phases));
            tpHave = 12;
        }
        else
        {
            ++tpHave;
        }
#else
        pushWindow(tpRing[0], x1);
        pushWindow(tpRing[1], x2);
        if (tpHave >= 11)
        {
            float p1 = interpolatedPeak(tpRing[0]);
            if (twoChannelMath)
                p1 = std::max(p1, interpolatedPeak(tpRing[1]));
            tPeak = std::max(tPeak, p1);
            tpHave = 12;
        }
        else
        {
            ++tpHave;
        }
#endif

        // 3. K-weighting
        double k;
#if defined(__SSE2__)
        // k sums the squared weighted channels without averaging, unlike p.
        if (twoChannelMath)
        {
            // both channels at once, lane 0 = channel 1, lane 1 = channel 2
            const __m128d y = highPair.run(shelfPair.run(lr));
            const __m128d weighted = _mm_mul_pd(y, y);
            k = _mm_cvtsd_f64(weighted) + _mm_cvtsd_f64(_mm_unpackhi_pd(weighted, weighted));
        }
        else
        {
            // The pair's state is not stored in mono, so channel 2's filter state stays as it was.
            const double y1 = runBiquad(high1, runBiquad(shelf1, L));
            k = y1 * y1;
        }
#else
        const double y1 = runBiquad(high1, runBiquad(shelf1, L));
        k = y1 * y1;
        if (twoChannelMath)
        {
            const double y2 = runBiquad(high2, runBiquad(shelf2, R));
            k += y2 * y2;
        }
#endif

        // 4. 100 ms block
        bK += k;
        bP += p;
        bPeak = std::max(bPeak, mf);
        // With blockLength 4800, the 4800th sample closes the block and is included in it.
        if (++bCount >= blockLength)
        {
            store();
            endBlock();
            load();
        }

        // 5. envelopes, transient step, event detector (sample position n)
        samplesFed = n;
        // samplesFed is set first so that the detector stamps events with this sample's 1-based
        // position.
        runEnvelopes(m);

        // 6. spectral ring
        r1[ringAt] = x1;
        r2[ringAt] = x2;
        ringAt = ringAt + 1 == fftSize ? 0 : ringAt + 1;
        ++hop;
        // No frame runs until the ring holds fftSize samples. Counting from a zero hop counter
        // with N = 8192 and a hop of 4096, the first frame comes at sample 8192 and then every
        // 4096 samples.
        if (ringHave + 1 < fftSize)
        {
            ++ringHave;
        }
        else
        {
            ringHave = fftSize;
            if (hop >= hopSize)
            {
                hop = 0;
                store();
                processSpectralFrame();
                load();
            }
        }
    }
    store();
#if defined(__SSE2__)
    window1.store(tpRing[0]);
    window2.store(tpRing[1]);
    // Mirrors the loop: the pair is written back only when it ran, otherwise the scalar channel 1
    // copies are.
    if (twoChannelMath)
    {
        shelfPair.storeTo(kShelf[0], kShelf[1]);
        highPair.storeTo(kHighPass[0], kHighPass[1]);
    }
    else
    {
        kShelf[0] = shelf1;
        kHighPass[0] = high1;
    }
#else
    kShelf[0] = shelf1;
    kShelf[1] = shelf2;
    kHighPass[0] = high1;
    kHighPass[1] = high2;
#endif

    liveSnapshot.sample_count = samplesFed;
    liveSnapshot.duration_sec = static_cast<float>(static_cast<double>(samplesFed) / fs);
    // A negative transportStartSample leaves transportEndSample as it is.
    if (metadata.transportStartSample >= 0)
        liveSnapshot.transportEndSample = metadata.transportStartSample + samplesFed;
}

void StreamingAnalyzer::endBlock()
{
    // blockCount has just reached blockLength, so the divisions see a positive count.
    const double count = static_cast<double>(blockCount);
    const double kMean = blockKSum / count;
    const double powerMean = blockPowerSum / count;

    if (blockPowerK.size() < blockCap)
    {
        blockPowerK.push_back(kMean);
        blockPower.push_back(powerMean);
    }

    // This is the unweighted block level in dB, not LUFS, and it is what is compared with
    // config.gateDb; silence reads as -120.
    const float u = powerMean > 0.0
                        ? static_cast<float>(std::max(10.0 * std::log10(powerMean), -120.0))
                        : -120.0f;
    if (u >= config.gateDb)
    {
        // Crest is computed only for gated blocks. A full-scale sine has mean power 0.5, so u is
        // about -3.01 dB against a peak of 0 dB, giving a crest of about 3.01 dB; the value never
        // goes below 0.
        if (blockPeak > 0.0f && crestSeries.size() < blockCap)
        {
            const double peakDb = std::max(20.0 * std::log10(static_cast<double>(blockPeak)), -120.0);
            crestSeries.push_back(static_cast<float>(std::max(0.0, peakDb - static_cast<double>(u))));
        }
        activePowerSum += powerMean;
        ++activeBlocks;
    }
    else
    {
        ++inactiveBlocks;
    }
    // Called after the block is counted and before refreshLiveSnapshot, the order
    // noteBlockLoudness requires.
    noteBlockLoudness(kMean);

    const std::size_t entries = blockPowerK.size();
    // Momentary loudness averages the newest four blocks (400 ms) of K-weighted power.
    if (entries >= 4)
    {
        const double* last = blockPowerK.data() + entries - 4;
        const double mean = (last[0] + last[1] + last[2] + last[3]) / 4.0;
        const float momentary = static_cast<float>(powerToLufs(mean));
        if (momentarySeries.size() < blockCap)
            momentarySeries.push_back(momentary);
        else
            truncated = true;
        liveSnapshot.momentary_lufs = momentary;
    }
    // Short-term loudness averages the newest 30 blocks. It is stored at 30, 40, 50 and so on
    // entries, so one value per 10 blocks.
    if (entries >= 30)
    {
        const double* last = blockPowerK.data() + entries - 30;
        double sum = 0.0;
        for (int j = 0; j < 30; ++j)
            sum += last[j];
        const float shortTerm = static_cast<float>(powerToLufs(sum / 30.0));
        liveSnapshot.short_term_lufs = shortTerm;
        if ((entries - 30) % 10 == 0 && shortTermSeries.size() < shortTermCap)
            shortTermSeries.push_back(shortTerm);
    }

    // Cleared before refreshLiveSnapshot, so the refresh sees the new block starting empty.
    blockCount = 0;
    blockKSum = 0.0;
    blockPowerSum = 0.0;
    blockPeak = 0.0f;

    refreshLiveSnapshot();
}

} // namespace measurement_v2
} // namespace nemro

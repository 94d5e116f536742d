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
    ScopedFlushDenormals() noexcept
    {
#if defined(NEMRO_HAS_SSE_CSR)
        saved = _mm_getcsr();
        _mm_setcsr(saved | 0x8040u); // FTZ | DAZ
#elif defined(__aarch64__)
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
    for (int k = 0; k < 12; ++k)
    {
        taps.t[k][0] = kPhase0[k];
        taps.t[k][1] = kPhase1[k];
        taps.t[k][2] = kPhase1[11 - k];
        taps.t[k][3] = kPhase0[11 - k];
    }
    return taps;
}

constexpr TruePeakTaps kTruePeakTaps = makeTruePeakTaps();

// Largest absolute output of the four phases over the 12 most recent samples
// of one or two channels (oldest first). Even and odd taps accumulate
// separately so the additions do not form one long dependency chain.
#if defined(__SSE2__)
inline __m128 phaseSums(const float* recent) noexcept
{
    __m128 even = _mm_setzero_ps();
    __m128 odd = _mm_setzero_ps();
    for (int k = 0; k < 12; k += 2)
    {
        even = _mm_add_ps(even, _mm_mul_ps(_mm_loadu_ps(kTruePeakTaps.t[k]), _mm_set1_ps(recent[k])));
        odd = _mm_add_ps(odd, _mm_mul_ps(_mm_loadu_ps(kTruePeakTaps.t[k + 1]), _mm_set1_ps(recent[k + 1])));
    }
    return _mm_add_ps(even, odd);
}

inline float interpolatedPeak(const float* recent1, const float* recent2) noexcept
{
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 m = _mm_and_ps(phaseSums(recent1), signMask);
    if (recent2 != nullptr)
        m = _mm_max_ps(m, _mm_and_ps(phaseSums(recent2), signMask));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(m);
}
#else
inline float interpolatedPeak(const float* recent1, const float* recent2) noexcept
{
    float m = 0.0f;
    for (const float* recent : {recent1, recent2})
    {
        if (recent == nullptr)
            continue;
        float even[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float odd[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 12; k += 2)
            for (int p = 0; p < 4; ++p)
            {
                even[p] += kTruePeakTaps.t[k][p] * recent[k];
                odd[p] += kTruePeakTaps.t[k + 1][p] * recent[k + 1];
            }
        for (int p = 0; p < 4; ++p)
            m = std::max(m, std::fabs(even[p] + odd[p]));
    }
    return m;
}
#endif

// Non-finite samples read as silence; finite ones are limited to +-1e6
// (+120 dBFS) so that no sum or transform can overflow into infinities.
inline float sanitise(float x) noexcept
{
    if (!(std::fabs(x) <= 1.0e6f))
        return std::isfinite(x) ? std::copysign(1.0e6f, x) : 0.0f;
    return x;
}

inline double runBiquad(StreamingAnalyzer::Biquad& f, double x) noexcept
{
    const double y = f.b0 * x + f.z1;
    f.z1 = f.b1 * x - f.a1 * y + f.z2;
    f.z2 = f.b2 * x - f.a2 * y;
    return y;
}

inline double powerToLufs(double meanPower) noexcept
{
    return meanPower > 1e-20 ? 10.0 * std::log10(meanPower) - 0.691 : -120.0;
}

} // namespace

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void StreamingAnalyzer::runEnvelopes(double m)
{
    // 1. envelopes
    const double previousFast = fastEnvelope;
    fastEnvelope += (m > fastEnvelope ? coef1ms : coef20ms) * (m - fastEnvelope);
    slowEnvelope += (m > slowEnvelope ? coef50ms : coef400ms) * (m - slowEnvelope);
    if (m > holdEnvelope)
        holdEnvelope = m;
    else
        holdEnvelope += coef20ms * (m - holdEnvelope);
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
        if (top >= stepMaxRatio * slow * (1.0 - 1e-9))
            stepMaxRatio = std::max(stepMaxRatio, top / slow);
    }
    if (++stepCount >= stepLength)
    {
        const double ratioDb = std::min(std::max(20.0 * std::log10(stepMaxRatio), 0.0), 40.0);
        const float stepMax = static_cast<float>(ratioDb);
        if (transientSeries.size() < transientCap)
            transientSeries.push_back(stepMax);
        const long bin = std::lround(2.0 * static_cast<double>(stepMax));
        ++transientHistogram[static_cast<std::size_t>(std::min(std::max(bin, 0L), 80L))];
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
        return;
    }
    if (!inAttack && !inDecay)
    {
        fastFloor += (fast >= fastFloor ? coefFloorRise : coefFloorFall) * (fast - fastFloor);
        holdFloor += (hold >= holdFloor ? coefFloorRise : coefFloorFall) * (hold - holdFloor);
    }

    // arming and onset thresholds
    double armThreshold = std::max(2.0 * holdFloor, 1e-5);
    if (previousEventPeak > 0.0)
        armThreshold = std::min(0.5 * previousEventPeak, std::max(0.02 * previousEventPeak, armThreshold));
    if (hold < armThreshold)
    {
        armed = true;
        armPosition = n;
    }
    const double onsetThreshold = std::max(3.0 * fastFloor, 1e-4);

    // idle: onset
    if (!inAttack && !inDecay)
    {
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
            if (previousEventPeak > 1e-6 && tailLevel >= 0.0 && eventSampleCount >= minGap)
            {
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
            tailLevel = -1.0;
            eventSampleCount = 0;
        }
    }

    // attack
    if (inAttack)
    {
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
        if (hold < 0.70710678 * attackPeak || samplesSincePeak > peakWait)
        {
            const double span = static_cast<double>(std::max<std::int64_t>(peakPosition - attackStart, 1));
            const float duration = static_cast<float>(span * 1000.0 / fs);
            if (duration > 0.0f && duration < 1000.0f)
            {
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
        if (fast > decayPeak)
        {
            decayPeak = fast;
            fastPeakPosition = n;
        }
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
        if (tailLevel < 0.0 || fast < tailLevel)
            tailLevel = fast;
        ++eventSampleCount;
    }
}

void StreamingAnalyzer::process(const float* const* channels, int numChannels, int numSamples)
{
    if (!prepared || channels == nullptr || numChannels < 1 || numSamples < 1)
        return;

    ScopedFlushDenormals noDenormals;

    // Only the first two channels exist for the analyzer.
    const int used = std::min(numChannels, 2);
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
    double sPower = powerSum, sL = sumL, sR = sumR, sLL = sumLL, sRR = sumRR, sLR = sumLR;
    double sMid = sumMid2, sSide = sumSide2;
    float peak = samplePeak, tPeak = truePeak;
    double bK = blockKSum, bP = blockPowerSum;
    float bPeak = blockPeak;
    int bCount = blockCount;
    Biquad shelf1 = kShelf[0], shelf2 = kShelf[1], high1 = kHighPass[0], high2 = kHighPass[1];
    int tpAt = tpIndex, tpHave = tpFill;
    int ringAt = ringWritePos, ringHave = ringFill, hop = hopCounter;
    float* const r1 = ring1.data();
    float* const r2 = ring2.data();

    const auto store = [&] {
        samplesFed = n;
        powerSum = sPower;
        sumL = sL;
        sumR = sR;
        sumLL = sLL;
        sumRR = sRR;
        sumLR = sLR;
        sumMid2 = sMid;
        sumSide2 = sSide;
        samplePeak = peak;
        truePeak = tPeak;
        blockKSum = bK;
        blockPowerSum = bP;
        blockPeak = bPeak;
        blockCount = bCount;
        kShelf[0] = shelf1;
        kShelf[1] = shelf2;
        kHighPass[0] = high1;
        kHighPass[1] = high2;
        tpIndex = tpAt;
        tpFill = tpHave;
        ringWritePos = ringAt;
        ringFill = ringHave;
        hopCounter = hop;
    };
    const auto load = [&] {
        bK = blockKSum;
        bP = blockPowerSum;
        bPeak = blockPeak;
        bCount = blockCount;
        hop = hopCounter;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const float x1 = in1 != nullptr ? sanitise(in1[i]) : 0.0f;
        const float x2 = stereo ? sanitise(in2[i]) : x1;
        const double L = static_cast<double>(x1);
        const double R = static_cast<double>(x2);
        const double m = std::max(std::fabs(L), std::fabs(R));

        // 1. whole-capture sums and sample peak
        ++n;
        const double p = twoChannelMath ? 0.5 * (L * L + R * R) : L * L;
        sPower += p;
        sL += L;
        sR += R;
        sLL += L * L;
        sRR += R * R;
        sLR += L * R;
        const double mid = 0.5 * (L + R);
        const double side = 0.5 * (L - R);
        sMid += mid * mid;
        sSide += side * side;
        const float mf = static_cast<float>(m);
        peak = std::max(peak, mf);

        // 2. true peak (4x oversampled)
        tpRing[0][tpAt] = x1;
        tpRing[0][tpAt + 12] = x1;
        tpRing[1][tpAt] = x2;
        tpRing[1][tpAt + 12] = x2;
        if (tpHave >= 11)
        {
            // the 12 most recent samples, oldest first, start after the newest copy
            tPeak = std::max(tPeak, interpolatedPeak(&tpRing[0][tpAt + 1],
                                                     twoChannelMath ? &tpRing[1][tpAt + 1] : nullptr));
            tpHave = 12;
        }
        else
        {
            ++tpHave;
        }
        tpAt = tpAt == 11 ? 0 : tpAt + 1;

        // 3. K-weighting
        const double y1 = runBiquad(high1, runBiquad(shelf1, L));
        double k = y1 * y1;
        if (twoChannelMath)
        {
            const double y2 = runBiquad(high2, runBiquad(shelf2, R));
            k += y2 * y2;
        }

        // 4. 100 ms block
        bK += k;
        bP += p;
        bPeak = std::max(bPeak, mf);
        if (++bCount >= blockLength)
        {
            store();
            endBlock();
            load();
        }

        // 5. envelopes, transient step, event detector (sample position n)
        samplesFed = n;
        runEnvelopes(m);

        // 6. spectral ring
        r1[ringAt] = x1;
        r2[ringAt] = x2;
        ringAt = ringAt + 1 == fftSize ? 0 : ringAt + 1;
        ++hop;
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

    liveSnapshot.sample_count = samplesFed;
    liveSnapshot.duration_sec = static_cast<float>(static_cast<double>(samplesFed) / fs);
    if (metadata.transportStartSample >= 0)
        liveSnapshot.transportEndSample = metadata.transportStartSample + samplesFed;
}

void StreamingAnalyzer::endBlock()
{
    const double count = static_cast<double>(blockCount);
    const double kMean = blockKSum / count;
    const double powerMean = blockPowerSum / count;

    if (blockPowerK.size() < blockCap)
    {
        blockPowerK.push_back(kMean);
        blockPower.push_back(powerMean);
    }

    const float u = powerMean > 0.0
                        ? static_cast<float>(std::max(10.0 * std::log10(powerMean), -120.0))
                        : -120.0f;
    if (u >= config.gateDb)
    {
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
    noteBlockLoudness(kMean);

    const std::size_t entries = blockPowerK.size();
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

    blockCount = 0;
    blockKSum = 0.0;
    blockPowerSum = 0.0;
    blockPeak = 0.0f;

    refreshLiveSnapshot();
}

} // namespace measurement_v2
} // namespace nemro

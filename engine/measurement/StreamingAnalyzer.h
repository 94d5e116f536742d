#pragma once

// StreamingAnalyzer measures one source sample by sample and keeps a live
// record of the capture so far: BS.1770 loudness and loudness range, 4x true
// peak, levels, stereo sums, envelopes and attack/decay events, and the FFT
// spectrum with bands, ERB grid, pitch and resonances.
//
// One plain object that owns all its buffers. Not thread-safe: prepare, reset
// and process run on the owner's thread; process allocates nothing, takes no
// lock and makes no system call.
//
// The state is public so that the offline analysis can finalise a capture
// from the accumulators and tests can inspect it; only the analyzer writes it
// (owners write erbSink and erbSinkContext only).
//
// Sources: StreamingAnalyzer.cpp (set-up, reset, K-weighting design),
// StreamingAnalyzerProcess.cpp (block processing, envelopes, transients,
// attack/decay events); the spectral frame, the live record derivation,
// resonances and the ERB capture average live in their own source files.

#include "engine/measurement/MeasurementSnapshot.h"
#include "engine/measurement/MeasurementTypes.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace nemro {
namespace measurement_v2 {

// Result of selectResonances: the two strongest narrow peaks of an average
// spectrum (all zero and false when nothing qualifies).
struct ResonanceSelection
{
    float firstHz = 0.0f;
    float firstDb = 0.0f; // prominence over the surroundings
    float firstQ = 0.0f;
    float secondHz = 0.0f;
    float secondDb = 0.0f;
    float secondQ = 0.0f;
    bool firstValid = false;
    bool secondValid = false;
};

// Picks the two resonances from per-bin power sums. sums: `bins` entries
// (N/2 + 1), summed over `frames` frames; fs and top in Hz; floor a power.
ResonanceSelection selectResonances(const double* sums, int frames, int bins, int fftSize,
                                    double fs, double top, double floor);

class StreamingAnalyzer
{
public:
    // One second-order section, a0 normalised to 1, transposed direct form II.
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;
    };

    StreamingAnalyzer() = default;
    ~StreamingAnalyzer() = default;

    // Sizes and configures for a rate (1000 Hz or less: 48000), a channel
    // count (below 2: 1) and settings; ends with reset(CaptureMetadata{}).
    void prepare(double sampleRate, int numChannels, const AnalyzerConfig& config);

    // Starts a new capture without reallocating (only a longer sourceId text
    // may allocate). Requires a prior prepare for the buffers to exist.
    void reset(const CaptureMetadata& metadata);

    // Feeds planar audio. Does nothing when unprepared, channels is null,
    // numChannels < 1 or numSamples < 1. A null channel pointer reads as
    // silence (first) or as a copy of the first channel (second).
    void process(const float* const* channels, int numChannels, int numSamples);

    // Rebuilds liveSnapshot from the sums, series and histograms. Called
    // from process at every 100 ms block end and after every analysed frame.
    void refreshLiveSnapshot();

    // Capture-average spectrum on the 34-band ERB grid (dB). Writes 34
    // floats and returns true, or returns false and writes nothing.
    bool fillErbBands(float* out, int count) const;

    // Designs the two K-weighting stages (high shelf, RLB high-pass) for a
    // rate: at 48 kHz the standard's table, elsewhere the pre-warped bilinear
    // transform of the analogue prototype. State words are zeroed.
    static void designKWeighting(double sampleRate, Biquad& shelf, Biquad& highPass);

    // The pre-warped bilinear design alone (used away from 48 kHz).
    static void designKWeightingBilinear(double sampleRate, Biquad& shelf, Biquad& highPass);

    bool isPrepared() const noexcept { return prepared; }

    // ---------------------------------------------------------------------
    // Owner-visible outputs
    // ---------------------------------------------------------------------
    MeasurementSnapshot liveSnapshot;
    ErbSink erbSink = nullptr;
    void* erbSinkContext = nullptr;

    // ---------------------------------------------------------------------
    // Settings
    // ---------------------------------------------------------------------
    AnalyzerConfig config;
    double fs = 48000.0;           // analysis rate
    int preparedChannels = 1;      // 1 or 2
    bool prepared = false;
    CaptureMetadata metadata;      // current capture

    // ---------------------------------------------------------------------
    // Whole-capture sums
    // ---------------------------------------------------------------------
    std::int64_t samplesFed = 0;
    double powerSum = 0.0;         // mean-channel power
    double sumL = 0.0, sumR = 0.0;
    double sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;
    double sumMid2 = 0.0;          // ((L + R) / 2)^2
    double sumSide2 = 0.0;         // ((L - R) / 2)^2
    float samplePeak = 0.0f;       // linear full scale
    float truePeak = 0.0f;         // linear, largest interpolated output
    bool secondChannelSeen = false;
    bool truncated = false;
    int lastNumChannels = 0;       // channel count of the most recent process call

    // ---------------------------------------------------------------------
    // True-peak history: the last 12 input samples per channel in time
    // order (oldest first) in the first 12 entries.
    // ---------------------------------------------------------------------
    float tpRing[2][24] = {};
    int tpFill = 0;                // 0..12

    // ---------------------------------------------------------------------
    // K-weighting, per channel
    // ---------------------------------------------------------------------
    Biquad kShelf[2];
    Biquad kHighPass[2];

    // ---------------------------------------------------------------------
    // 100 ms block and level bookkeeping
    // ---------------------------------------------------------------------
    int blockLength = 4800;
    int blockCount = 0;
    double blockKSum = 0.0;
    double blockPowerSum = 0.0;
    float blockPeak = 0.0f;
    double activePowerSum = 0.0;   // sum of the mean powers of blocks at or above the gate
    int activeBlocks = 0;
    int inactiveBlocks = 0;

    // ---------------------------------------------------------------------
    // 10 ms transient step
    // ---------------------------------------------------------------------
    int stepLength = 480;
    int stepCount = 0;
    double stepMaxRatio = 1.0;     // largest fast/slow quotient of the step (1 = 0 dB)
    float heldTransient = 0.0f;    // dB, instant rise, 1 s fall
    double holdFallCoeff = 0.0;
    std::uint32_t transientHistogram[81] = {};

    // ---------------------------------------------------------------------
    // Envelopes and the attack/decay/tail event detector
    // ---------------------------------------------------------------------
    double fastEnvelope = 0.0, slowEnvelope = 0.0, holdEnvelope = 0.0;
    double fastFloor = 0.0, holdFloor = 0.0;
    bool armed = true;
    bool inAttack = false;
    bool inDecay = false;
    bool warmedUp = false;
    bool floorsInitialised = false;
    std::int64_t warmupCount = 0;
    std::int64_t armPosition = 0;
    std::int64_t attackStart = 0;
    std::int64_t peakPosition = 0;      // of the hold envelope
    std::int64_t fastPeakPosition = 0;
    std::int64_t samplesSincePeak = 0;
    std::int64_t eventSampleCount = 0;  // samples since the last event ended
    double attackPeak = 0.0;            // hold envelope at the attack peak
    double fastPeak = 0.0;
    double decayPeak = 0.0;
    double previousEventPeak = 0.0;     // P
    double tailLevel = -1.0;            // T, -1 when none is tracked
    double attackSum = 0.0;
    int attackCount = 0;
    double usableAttackSum = 0.0;
    int usableAttackCount = 0;
    int floorLimitedCount = 0;
    double decaySum = 0.0;
    int decayCount = 0;
    double tailSum = 0.0;
    int tailCount = 0;
    double lastUsableAttackMs = 0.0;
    double lastDecayMs = 0.0;
    double coef1ms = 0.0, coef20ms = 0.0, coef50ms = 0.0, coef400ms = 0.0;
    double coefFloorFall = 0.0;         // 50 ms: a floor above its envelope
    double coefFloorRise = 0.0;         // 2000 ms: a floor at or below its envelope
    std::int64_t warmupLength = 12000;

    // ---------------------------------------------------------------------
    // Spectral frames
    // ---------------------------------------------------------------------
    int fftSize = 8192;                 // N
    int hopSize = 4096;
    int ringWritePos = 0;
    int ringFill = 0;
    int hopCounter = 0;
    std::vector<float> ring1, ring2;    // N samples each
    std::vector<float> window;          // symmetric Hann, N
    std::vector<std::complex<double>> spectrumL, spectrumR; // XL, XR (0..N/2 used)
    std::vector<float> fftRe, fftIm;    // N each
    std::vector<int> bitReverse;        // N
    std::vector<float> twiddleCos, twiddleSin; // N/2 each
    std::vector<double> spectrumSum;    // N/2 + 1: mean power of both channels, summed over frames
    std::vector<double> channel1PowerSum, channel2PowerSum, crossPowerSum; // N/2 + 1
    int frameCount = 0;
    double pitchSum = 0.0, pitchSquareSum = 0.0, pitchConfidenceSum = 0.0;
    int pitchCount = 0;
    double thdSum = 0.0, oddEvenSum = 0.0;
    int harmonicCount = 0;
    float erbLevels[kNumErbBands] = {};

    // ---------------------------------------------------------------------
    // History series: capacity reserved by prepare, cleared by reset, never
    // grown past their caps.
    // ---------------------------------------------------------------------
    std::vector<double> blockPowerK;    // K-weighted mean power per block, channels summed
    std::vector<double> blockPower;     // unweighted mean power per block
    std::vector<float> crestSeries;
    std::vector<float> momentarySeries;
    std::vector<float> shortTermSeries;
    std::vector<float> transientSeries;
    std::vector<float> attackSeries;
    std::vector<float> decaySeries;
    std::vector<float> wetnessSeries;
    std::vector<float> pitchSeries, pitchConfidenceSeries;
    std::vector<float> thdSeries, oddEvenSeries;

    std::size_t blockCap = 0;           // blockPowerK, blockPower, crestSeries, momentarySeries
    std::size_t shortTermCap = 0;
    std::size_t transientCap = 0;
    std::size_t eventCap = 0;           // attackSeries, decaySeries
    std::size_t wetnessCap = 0;
    std::size_t pitchCap = 0;           // pitch, confidence, THD and odd/even series

    // ---------------------------------------------------------------------
    // Spectral frame (implemented with the spectral-frame code)
    // ---------------------------------------------------------------------
    void processSpectralFrame();

    // ---- members added by the spectral-frame / live-record code: begin ----
    // Live loudness that keeps following the audio after the history series
    // reach their caps. endBlock calls noteBlockLoudness with the block's
    // K-weighted mean power once per block, after the block has been counted
    // (active or inactive) and before refreshLiveSnapshot. The ring slot of
    // block T (T = blocks counted since reset) is T mod 30, so no reset
    // bookkeeping is needed.
    void noteBlockLoudness(double blockMeanK) noexcept;
    double recentBlockK[30] = {};
    int notedBlock = 0;                  // block number of the last noted block
    int notedShortTermBlock = 0;         // block of the last whole-second short-term value
    float notedShortTermLufs = -120.0f;

    // ERB band bin ranges for erbTableSize / erbTableRate (built by the first
    // frame after a prepare; shared by the per-frame levels and fillErbBands).
    int erbFirstBin[kNumErbBands] = {};
    int erbLastBin[kNumErbBands] = {};
    int erbCentreBin[kNumErbBands] = {};
    int erbTableSize = 0;
    double erbTableRate = 0.0;

    // Scratch of N/2 + 1 doubles, sized by prepare: the pitch search's
    // per-bin logarithms within a frame, then the live record's per-bin mean
    // spectrum. Without it both compute every value directly, with the same
    // result.
    std::vector<double> spectralScratch;

    // The capture-average ERB levels, formed by fillErbBands at most once per
    // analysed frame (frameSerial counts frames and is never reset).
    std::uint64_t frameSerial = 0;
    mutable std::uint64_t erbAverageSerial = ~std::uint64_t{0};
    mutable float erbAverage[kNumErbBands] = {};

    // Running statistics of the history series, consumed incrementally by
    // refreshLiveSnapshot so that a refresh costs the same at any capture
    // length. Cleared by the first refresh after a reset (reset clears every
    // validity flag; only refreshLiveSnapshot sets them again).
    struct LiveStatistics
    {
        static constexpr int kMomentaryBins = 1000;  // 0.1 LU from -70 LUFS
        static constexpr int kShortTermBins = 701;   // 0.1 LU from -70 LUFS
        static constexpr int kLevelBins = 1201;      // 0.1 dB from -120 dB

        std::size_t momentaryUsed = 0;
        double momentaryEnergy = 0.0;            // values above -70, in series order
        std::uint32_t momentaryGated = 0;
        std::uint32_t momentaryCount[kMomentaryBins] = {};
        double momentaryBinEnergy[kMomentaryBins] = {};
        float momentaryMin[kMomentaryBins] = {};
        float momentaryMax[kMomentaryBins] = {};

        std::size_t shortTermUsed = 0;
        double shortTermEnergy = 0.0;            // values at or above -70
        std::uint32_t shortTermGated = 0;
        std::uint32_t shortTermCount[kShortTermBins] = {};
        float shortTermMin[kShortTermBins] = {};
        float shortTermMax[kShortTermBins] = {};

        std::size_t blockPowerUsed = 0;
        std::uint32_t levelCount[kLevelBins] = {};

        std::size_t crestUsed = 0;
        double crestMean = 0.0, crestM2 = 0.0;   // Welford

        int spectralFrames = -1;                 // frame count the spectral features describe
        std::uint64_t spectralValidity = 0;
        double bandShare[kNumBands] = {};        // band fractions of those features
    };
    LiveStatistics liveStats;

private:
    void clearLiveStatistics() noexcept;
    void updateLoudnessStatistics() noexcept;
    void refreshSpectralFeatures(int frames) noexcept;
    void buildErbTable() noexcept;

public:
    // ---- members added by the spectral-frame / live-record code: end ----

private:
    void endBlock();
    void runEnvelopes(double m);
};

} // namespace measurement_v2
} // namespace nemro

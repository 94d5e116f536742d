// A Reader-like stream through the whole streaming analyzer: stereo 48 kHz in
// 512-frame blocks, block processing, spectral frames with an ERB sink, the
// live record and the capture-average ERB bands after every block (as the
// Reader's slot writer does). Prints the average cost as a share of one core,
// the worst single block, and the cost of one refreshLiveSnapshot after 1
// minute and after 20 minutes of capture (block-end refresh, and a refresh
// that also rebuilds the spectral features as after a frame).
//
// Targets: average at most 0.5 % of one core, worst block at most 1 ms, the
// refresh after 20 minutes at most 1.5 times the refresh after 1 minute.
//
// Run: build/bench/bench_live_snapshot [minutes, default 21]

#include "engine/measurement/StreamingAnalyzer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using nemro::measurement_v2::AnalyzerConfig;
using nemro::measurement_v2::kNumErbBands;
using nemro::measurement_v2::StreamingAnalyzer;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr std::size_t kLoopFrames = 48000 * 30; // 30 s of material, fed repeatedly

struct Signal
{
    std::vector<float> left, right;
};

// Noise whose level changes every 1.7 s, over a 220 Hz harmonic tone.
Signal makeSignal()
{
    Signal s;
    s.left.resize(kLoopFrames);
    s.right.resize(kLoopFrames);
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    double gain = 0.2;
    for (std::size_t i = 0; i < kLoopFrames; ++i)
    {
        if (i % 81600 == 0)
            gain = std::pow(10.0, (-45.0 + 35.0 * (next() + 0.5)) / 20.0);
        const double t = static_cast<double>(i) / kRate;
        double tone = 0.0;
        for (int h = 1; h <= 4; ++h)
            tone += 0.05 / h * std::sin(2.0 * 3.14159265358979323846 * 220.0 * h * t);
        s.left[i] = static_cast<float>(gain * next() + tone);
        s.right[i] = static_cast<float>(gain * next() + 0.7 * tone);
    }
    return s;
}

struct ErbRing
{
    float frames[64][kNumErbBands] = {};
    int head = 0;
};

void erbSink(void* context, const float* levels, int count, int, std::int64_t)
{
    auto* ring = static_cast<ErbRing*>(context);
    std::copy(levels, levels + std::min(count, kNumErbBands), ring->frames[ring->head & 63]);
    ++ring->head;
}

// CPU time of this thread: a block's own cost, without the time the
// scheduler gave to other processes on a busy machine.
double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct RefreshCost
{
    double blockEndUs = 0.0;
    double withSpectralUs = 0.0;
};

RefreshCost measureRefresh(StreamingAnalyzer& a)
{
    // Copies keep the analyzer's own state untouched by the extra refreshes.
    RefreshCost cost;
    constexpr int kRepeats = 400;
    double start = now();
    for (int i = 0; i < kRepeats; ++i)
        a.refreshLiveSnapshot();
    cost.blockEndUs = (now() - start) / kRepeats * 1e6;
    start = now();
    for (int i = 0; i < kRepeats; ++i)
    {
        a.liveStats.spectralFrames = -1; // as after a new frame
        a.refreshLiveSnapshot();
    }
    cost.withSpectralUs = (now() - start) / kRepeats * 1e6;
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 21.0;
    const auto totalBlocks = static_cast<std::size_t>(minutes * 60.0 * kRate / kBlock);
    const auto blocksPerMinute = static_cast<std::size_t>(60.0 * kRate / kBlock);
    const Signal signal = makeSignal();

    StreamingAnalyzer analyzer;
    ErbRing ring;
    analyzer.erbSink = erbSink;
    analyzer.erbSinkContext = &ring;
    analyzer.prepare(kRate, 2, AnalyzerConfig());

    float erbAverage[kNumErbBands];
    double busy = 0.0;
    double worst = 0.0;
    double worstCpu = 0.0;
    std::vector<double> blockCosts;
    blockCosts.reserve(totalBlocks);
    std::size_t worstCpuBlock = 0;
    RefreshCost atOne, atTwenty;
    bool haveOne = false, haveTwenty = false;
    std::size_t pos = 0;
    float checksum = 0.0f;
    for (std::size_t block = 0; block < totalBlocks; ++block)
    {
        if (pos + kBlock > kLoopFrames)
            pos = 0;
        const float* channels[2] = {signal.left.data() + pos, signal.right.data() + pos};
        const double start = now();
        const double startCpu = threadCpu();
        analyzer.process(channels, 2, kBlock);
        if (analyzer.fillErbBands(erbAverage, kNumErbBands))
            checksum += erbAverage[10];
        const double elapsedCpu = threadCpu() - startCpu;
        const double elapsed = now() - start;
        busy += elapsedCpu;
        blockCosts.push_back(elapsedCpu);
        worst = std::max(worst, elapsed);
        if (elapsedCpu > worstCpu)
        {
            worstCpu = elapsedCpu;
            worstCpuBlock = block;
        }
        pos += kBlock;

        if (!haveOne && block + 1 == blocksPerMinute)
        {
            atOne = measureRefresh(analyzer);
            haveOne = true;
        }
        if (!haveTwenty && block + 1 == 20 * blocksPerMinute)
        {
            atTwenty = measureRefresh(analyzer);
            haveTwenty = true;
        }
    }

    const double audioSeconds = static_cast<double>(totalBlocks) * kBlock / kRate;
    std::printf("Reader-like stream: %.1f min of stereo 48 kHz in %d-frame blocks\n", audioSeconds / 60.0, kBlock);
    std::printf("  average cost        %.3f %% of one core, thread CPU time (target <= 0.5 %%)\n",
                100.0 * busy / audioSeconds);
    std::printf("  worst block         %.3f ms of thread CPU time (block %zu; target <= 1 ms); %.3f ms wall time\n",
                worstCpu * 1e3, worstCpuBlock, worst * 1e3);
    std::sort(blockCosts.begin(), blockCosts.end());
    const auto quantile = [&blockCosts](double q) {
        return blockCosts[std::min(blockCosts.size() - 1, static_cast<std::size_t>(q * static_cast<double>(blockCosts.size())))];
    };
    std::printf("  block cost quantiles 50 %% %.1f us, 99 %% %.1f us, 99.9 %% %.1f us, 99.99 %% %.1f us\n",
                quantile(0.5) * 1e6, quantile(0.99) * 1e6, quantile(0.999) * 1e6, quantile(0.9999) * 1e6);
    std::printf("  spectral frames     %d\n", analyzer.frameCount);
    if (haveOne)
        std::printf("  refresh after  1 min: %.2f us (block end), %.2f us (with spectral features)\n",
                    atOne.blockEndUs, atOne.withSpectralUs);
    if (haveTwenty)
    {
        std::printf("  refresh after 20 min: %.2f us (block end), %.2f us (with spectral features)\n",
                    atTwenty.blockEndUs, atTwenty.withSpectralUs);
        std::printf("  ratio 20 min / 1 min: %.2f (block end), %.2f (with spectral features) (target <= 1.5)\n",
                    atTwenty.blockEndUs / atOne.blockEndUs, atTwenty.withSpectralUs / atOne.withSpectralUs);
    }
    else
        std::printf("  (run 21 minutes or more for the 20-minute refresh figure)\n");
    std::printf("  integrated %.2f LUFS, LRA %.2f LU, truncated %d (checksum %.1f)\n",
                static_cast<double>(analyzer.liveSnapshot.integrated_lufs),
                static_cast<double>(analyzer.liveSnapshot.lra), analyzer.truncated ? 1 : 0,
                static_cast<double>(checksum));
    return 0;
}

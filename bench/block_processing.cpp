// Block processing speed: 10 minutes of stereo 48 kHz noise in 512-frame
// blocks through StreamingAnalyzer::process and, on the same signal, through
// libebur128 with modes I, LRA, TRUE_PEAK, S and M. Prints both realtime
// factors and their ratio, plus the analyzer's speed on hostile input
// (denormals, NaN) relative to noise.
//
// Each side runs three times, alternating, and the best time of each counts,
// which keeps a busy machine from deciding the ratio. Times are the
// thread's CPU time.
//
// Run: build/bench/bench_block_processing [minutes] [repeats]

#include "engine/measurement/StreamingAnalyzer.h"

#include <ebur128.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

using nemro::measurement_v2::AnalyzerConfig;
using nemro::measurement_v2::StreamingAnalyzer;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr std::size_t kLoopFrames = 48000 * 60; // one minute of noise, fed repeatedly

struct Signal
{
    std::vector<float> left, right, interleaved;
};

Signal makeNoise()
{
    Signal s;
    s.left.resize(kLoopFrames);
    s.right.resize(kLoopFrames);
    s.interleaved.resize(kLoopFrames * 2);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float>(static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
    };
    for (std::size_t i = 0; i < kLoopFrames; ++i)
    {
        s.left[i] = 0.5f * next();
        s.right[i] = 0.5f * next();
        s.interleaved[2 * i] = s.left[i];
        s.interleaved[2 * i + 1] = s.right[i];
    }
    return s;
}

// CPU time of this thread: time spent waiting for a busy machine's cores
// does not count against either side.
double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Returns the wall time in seconds to feed `totalFrames` frames.
double runAnalyzer(const Signal& s, std::size_t totalFrames, float& sink)
{
    StreamingAnalyzer analyzer;
    analyzer.prepare(kRate, 2, AnalyzerConfig());
    const double start = threadSeconds();
    std::size_t pos = 0;
    for (std::size_t done = 0; done < totalFrames; done += kBlock)
    {
        if (pos + kBlock > kLoopFrames)
            pos = 0;
        const float* channels[2] = {s.left.data() + pos, s.right.data() + pos};
        analyzer.process(channels, 2, kBlock);
        pos += kBlock;
    }
    const double elapsed = threadSeconds() - start;
    sink += analyzer.liveSnapshot.integrated_lufs + analyzer.liveSnapshot.true_peak_db;
    return elapsed;
}

double runEbur128(const Signal& s, std::size_t totalFrames, double& sink)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(kRate),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                                         EBUR128_MODE_S | EBUR128_MODE_M);
    if (st == nullptr)
        return -1.0;
    const double start = threadSeconds();
    std::size_t pos = 0;
    for (std::size_t done = 0; done < totalFrames; done += kBlock)
    {
        if (pos + kBlock > kLoopFrames)
            pos = 0;
        ebur128_add_frames_float(st, s.interleaved.data() + 2 * pos, kBlock);
        pos += kBlock;
    }
    double global = 0.0, range = 0.0, peak = 0.0;
    ebur128_loudness_global(st, &global);
    ebur128_loudness_range(st, &range);
    ebur128_true_peak(st, 0, &peak);
    const double elapsed = threadSeconds() - start;
    sink += global + range + peak;
    ebur128_destroy(&st);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!(minutes > 0.0))
    {
        std::fprintf(stderr, "usage: %s [minutes > 0]\n", argv[0]);
        return 2;
    }
    const auto totalFrames = static_cast<std::size_t>(minutes * 60.0 * kRate) / kBlock * kBlock;
    const double audioSeconds = static_cast<double>(totalFrames) / kRate;

    const Signal noise = makeNoise();
    float analyzerSink = 0.0f;
    double eburSink = 0.0;

    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    double ours = 1e300;
    double theirs = 1e300;
    for (int r = 0; r < repeats; ++r)
    {
        ours = std::min(ours, runAnalyzer(noise, totalFrames, analyzerSink));
        theirs = std::min(theirs, runEbur128(noise, totalFrames, eburSink));
    }

    std::printf("signal: %.1f min of stereo %.0f Hz noise in %d-frame blocks, best of %d runs each\n",
                audioSeconds / 60.0, kRate, kBlock, repeats);
    std::printf("StreamingAnalyzer::process : %8.3f s  %8.1fx realtime\n", ours, audioSeconds / ours);
    std::printf("libebur128 I+LRA+TP+S+M    : %8.3f s  %8.1fx realtime\n", theirs, audioSeconds / theirs);
    std::printf("ratio (analyzer / libebur128 realtime factor): %.2f\n", theirs / ours);

    // Hostile input: one minute of denormals and one of NaN against one of noise.
    const std::size_t minute = static_cast<std::size_t>(60.0 * kRate) / kBlock * kBlock;
    Signal denormal;
    denormal.left.assign(kLoopFrames, std::numeric_limits<float>::denorm_min() * 3.0f);
    denormal.right = denormal.left;
    Signal nan;
    nan.left.assign(kLoopFrames, std::numeric_limits<float>::quiet_NaN());
    nan.right = nan.left;
    double noiseMinute = 1e300, denormalMinute = 1e300, nanMinute = 1e300;
    for (int r = 0; r < repeats; ++r)
    {
        noiseMinute = std::min(noiseMinute, runAnalyzer(noise, minute, analyzerSink));
        denormalMinute = std::min(denormalMinute, runAnalyzer(denormal, minute, analyzerSink));
        nanMinute = std::min(nanMinute, runAnalyzer(nan, minute, analyzerSink));
    }
    std::printf("one minute: noise %.3f s, denormals %.3f s (%.2fx), NaN %.3f s (%.2fx)\n", noiseMinute,
                denormalMinute, denormalMinute / noiseMinute, nanMinute, nanMinute / noiseMinute);

    std::printf("(checksums %.3f %.3f)\n", static_cast<double>(analyzerSink), eburSink);
    return 0;
}

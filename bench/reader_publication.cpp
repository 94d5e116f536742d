// The Reader's per-block cost at stereo 48 kHz with 512-frame blocks: the whole
// block (analysis and publication into the slot) and the publication alone
// (transport stopped: slot check, meters and the sequence-locked write, no
// analysis). Budget: 0.5 % of one core for the whole block, under 5 us for the
// publication. Runs on a private segment that it removes again.

#include "reader/ReaderChannel.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

struct Fixture
{
    Fixture()
        : name("/nemro_bench_" + std::to_string(::getpid())), left(kBlock), right(kBlock)
    {
        ::shm_unlink(name.c_str());
        nemro::reader::ReaderChannel::Options options;
        options.segmentName = name;
        channel = std::make_unique<nemro::reader::ReaderChannel>(options);
        channel->prepare(kRate);
        std::uint32_t noise = 1;
        for (int i = 0; i < kBlock; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const float n = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
            left[static_cast<std::size_t>(i)] = 0.3f * n + 0.2f * static_cast<float>(std::sin(0.05 * i));
            right[static_cast<std::size_t>(i)] = 0.7f * left[static_cast<std::size_t>(i)];
        }
        planes[0] = left.data();
        planes[1] = right.data();
        transport.positionReported = true;
        transport.hasTimeInSamples = true;
        transport.timeInSamples = 0;
    }
    ~Fixture()
    {
        channel.reset();
        ::shm_unlink(name.c_str());
    }

    std::string name;
    std::vector<float> left, right;
    const float* planes[2] {};
    nemro::reader::TransportState transport;
    std::unique_ptr<nemro::reader::ReaderChannel> channel;
};

void BM_ReaderWholeBlock(benchmark::State& state)
{
    Fixture f;
    f.transport.isPlaying = true;
    for (auto _ : state)
    {
        f.channel->analyzeAndWrite(f.planes, 2, kBlock, f.transport);
        f.transport.timeInSamples += kBlock;
    }
    // CPU seconds per second of audio, in percent: 100 * time / (blocks * block duration).
    state.counters["core_percent"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / kRate / 100.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReaderWholeBlock)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ReaderPublicationOnly(benchmark::State& state)
{
    Fixture f;
    f.transport.isPlaying = true;
    for (int i = 0; i < 400; ++i)   // a capture with spectral frames behind it
    {
        f.channel->analyzeAndWrite(f.planes, 2, kBlock, f.transport);
        f.transport.timeInSamples += kBlock;
    }
    f.transport.isPlaying = false;
    for (auto _ : state)
        f.channel->analyzeAndWrite(f.planes, 2, kBlock, f.transport);
}
BENCHMARK(BM_ReaderPublicationOnly)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();

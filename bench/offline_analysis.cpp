// Offline analysis speed: a 4-minute stereo 44.1 kHz buffer of music-like
// synthetic material through the whole-buffer analysis, beside libebur128
// (integrated loudness, loudness range and true peak) on the same buffer, and
// the tempo and key estimators. The "x_realtime" counter is seconds of audio
// per second of one core (targets: the offline analysis at least 200, tempo
// at least 5,000, key at least 500).

#include "engine/measurement/KeyDetector.h"
#include "engine/measurement/OfflineAnalysis.h"
#include "engine/measurement/TempoDetector.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds one synthetic stereo buffer and hands it to four benchmarks, each of which reruns a whole
// analysis per iteration over the same samples. material() keeps the buffer in a function-local
// static, and each benchmark calls it before its timing loop, so generating ten million frames is
// never timed. The planar left and right arrays feed the project's analysers, while the
// interleaved copy feeds libebur128. setRealtimeCounter runs after each loop and turns the
// iteration count into seconds of audio per second.
constexpr double kRate = 44100.0;
constexpr double kSeconds = 240.0;
constexpr double kPi = 3.14159265358979323846;

struct Material
{
    std::vector<float> left, right, interleaved;
};

const Material& material()
{
    // The lambda runs once, on the first call, and every later call returns the same object.
    static const Material m = [] {
        Material out;
        // 44100 × 240 gives 10,584,000 frames per channel, so the interleaved vector holds
        // 21,168,000 samples.
        const auto n = static_cast<std::size_t>(kRate * kSeconds);
        out.left.resize(n);
        out.right.resize(n);
        out.interleaved.resize(2 * n);
        // A fixed seed makes the hi-hat noise, and so every reading, the same from run to run.
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        const double bassNotes[] = { 55.0, 55.0, 73.42, 82.41 };
        // One beat at 124 BPM lasts 60 / 124 ≈ 0.4839 s.
        const double beat = 60.0 / 124.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(i) / kRate;
            // The bass note changes every four beats (≈ 1.935 s) and cycles through four entries:
            // at t = 2.0 s the index is 1 (55 Hz), and at t = 4.0 s it is 2 (73.42 Hz).
            const int bar = static_cast<int>(t / (4 * beat)) % 4;
            const double inBeat = std::fmod(t, beat);
            // Shifting by half a beat starts each hat decay midway between two kicks.
            const double offBeat = std::fmod(t + beat / 2.0, beat);
            // Bass and pad alternate between full and half level every 30 s, so the level changes
            // between sections.
            const double section = (static_cast<int>(t / 30.0) % 2 == 0) ? 1.0 : 0.5;
            const double bass = 0.25 * std::sin(2.0 * kPi * bassNotes[bar] * t);
            const double pad = 0.05 * (std::sin(2.0 * kPi * 220.0 * t) + std::sin(2.0 * kPi * 261.63 * t)
                                       + std::sin(2.0 * kPi * 329.63 * t));
            // The kick decays with a 60 ms time constant, and its pitch falls from 130 Hz at the
            // beat (50 + 80) towards 50 Hz.
            const double kick = 0.5 * std::exp(-inBeat / 0.06)
                                * std::sin(2.0 * kPi * (50.0 + 80.0 * std::exp(-inBeat / 0.02)) * t);
            const double hat = 0.08 * std::exp(-offBeat / 0.02) * static_cast<double>(noise(rng));
            const double common = section * (bass + pad) + kick;
            // The hat is weighted 1.2 on the left and 0.8 on the right, so the two channels
            // differ.
            out.left[i] = static_cast<float>(common + 1.2 * hat);
            out.right[i] = static_cast<float>(common + 0.8 * hat);
            out.interleaved[2 * i] = out.left[i];
            out.interleaved[2 * i + 1] = out.right[i];
        }
        return out;
    }();
    return m;
}

void setRealtimeCounter(benchmark::State& state)
{
    // kIsRate divides the value by the measured time: 10 iterations of 240 s of audio in 2 s give
    // 1200.
    state.counters["x_realtime"]
        = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void OfflineAnalysis4MinStereo(benchmark::State& state)
{
    const Material& m = material();
    const float* channels[] = { m.left.data(), m.right.data() };
    for (auto _ : state)
    {
        nemro::measurement_v2::MeasurementSnapshot out;
        const bool ok = nemro::measurement_v2::analyzeBufferOffline(
            channels, 2, static_cast<int>(m.left.size()), kRate, nemro::measurement_v2::SourceKind::Reference,
            "ref:1", -1, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.integrated_lufs);
    }
    setRealtimeCounter(state);
}

void Libebur128_4MinStereo(benchmark::State& state)
{
    const Material& m = material();
    for (auto _ : state)
    {
        // The state is created and destroyed inside the loop, so each timed iteration includes
        // setup and teardown.
        ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(kRate),
                                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
        // The count is frames per channel, and the interleaved buffer holds twice that many
        // samples.
        ebur128_add_frames_float(st, m.interleaved.data(), m.left.size());
        double loudness = 0.0, range = 0.0, peak = 0.0;
        ebur128_loudness_global(st, &loudness);
        ebur128_loudness_range(st, &range);
        // Only the true peak of channel 0 is read.
        ebur128_true_peak(st, 0, &peak);
        benchmark::DoNotOptimize(loudness + range + peak);
        ebur128_destroy(&st);
    }
    setRealtimeCounter(state);
}

// Target: at least 5,000x realtime. The material is at 124 BPM; "bpm" shows the reading.
void Tempo4MinStereo(benchmark::State& state)
{
    const Material& m = material();
    const float* channels[] = { m.left.data(), m.right.data() };
    nemro::measurement_v2::TempoEstimate estimate;
    for (auto _ : state)
    {
        estimate = nemro::measurement_v2::detectTempo(channels, 2, static_cast<int>(m.left.size()), kRate);
        benchmark::DoNotOptimize(estimate);
    }
    setRealtimeCounter(state);
    // The bpm counter shows the estimate from the last iteration.
    state.counters["bpm"] = static_cast<double>(estimate.bpm);
}

// Target: at least 500x realtime. The label shows the key read.
void Key4MinStereo(benchmark::State& state)
{
    const Material& m = material();
    const float* channels[] = { m.left.data(), m.right.data() };
    std::string key;
    for (auto _ : state)
    {
        key = nemro::measurement_v2::detectKey(channels, 2, static_cast<int>(m.left.size()), kRate);
        benchmark::DoNotOptimize(key);
    }
    setRealtimeCounter(state);
    state.SetLabel(key);
}

} // namespace

// UseRealTime bases the timings, and so x_realtime, on wall-clock time instead of the main
// thread's CPU time.
BENCHMARK(OfflineAnalysis4MinStereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Libebur128_4MinStereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tempo4MinStereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Key4MinStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

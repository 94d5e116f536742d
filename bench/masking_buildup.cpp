// Cost of the relationship engines per 15 Hz cell: one master and 32 sources fed
// into the masking lifecycle (three engines and the tick, which finishes the
// recent and whole-capture engines) and into the build-up engine (one frame
// and its finish). The pump runs them on the message thread every 66 ms; the
// target is at most 2 ms per cell on one core, and finish() on the largest
// cell table at most 5 ms.

#include "engine/measurement/BuildupEngine.h"
#include "engine/measurement/MaskingLifecycle.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kBands = nemro::masking::kNumBands;
constexpr int kSources = 32;

struct Cell {
    int slots[kSources];
    float sourceDb[kSources * kBands];
    float masterDb[kBands];
    float masterTotalDb;
};

// Mix-like cells: every source has its own spectral centre and width (kick,
// bass, pads, vocals, hats ...) and a level that moves from cell to cell.
std::vector<Cell> makeMixCells(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> centre(0.0f, 33.0f);
    std::uniform_real_distribution<float> width(1.5f, 8.0f);
    std::uniform_real_distribution<float> gain(30.0f, 70.0f);
    std::normal_distribution<float> wobble(0.0f, 3.0f);
    float c[kSources], w[kSources], g[kSources];
    for (int s = 0; s < kSources; ++s) {
        c[s] = centre(rng);
        w[s] = width(rng);
        g[s] = gain(rng);
    }
    std::vector<Cell> cells(static_cast<std::size_t>(count));
    for (Cell& cell : cells) {
        double master[kBands] = {};
        for (int s = 0; s < kSources; ++s) {
            cell.slots[s] = s;
            const float frameGain = g[s] + wobble(rng);
            for (int b = 0; b < kBands; ++b) {
                const float d = (static_cast<float>(b) - c[s]) / w[s];
                const float level = std::max(frameGain - 12.0f * d * d + wobble(rng), -300.0f);
                cell.sourceDb[s * kBands + b] = level;
                master[b] += std::pow(10.0, static_cast<double>(level) / 10.0);
            }
        }
        double total = 0.0;
        for (int b = 0; b < kBands; ++b) {
            cell.masterDb[b] = static_cast<float>(10.0 * std::log10(std::max(master[b], 1e-30)));
            total += master[b];
        }
        cell.masterTotalDb = static_cast<float>(10.0 * std::log10(std::max(total, 1e-30)));
    }
    return cells;
}

// Worst case for the cell table: every source flat within a few dB with random
// bands on top, so the dominant masker of each (target, band) keeps changing.
std::vector<Cell> makeRandomCells(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> level(40.0f, 50.0f);
    std::vector<Cell> cells(static_cast<std::size_t>(count));
    for (Cell& cell : cells) {
        double total = 0.0;
        for (int s = 0; s < kSources; ++s) {
            cell.slots[s] = s;
            for (int b = 0; b < kBands; ++b)
                cell.sourceDb[s * kBands + b] = level(rng);
        }
        for (int b = 0; b < kBands; ++b) {
            cell.masterDb[b] = 60.0f;
            total += 1e6;
        }
        cell.masterTotalDb = static_cast<float>(10.0 * std::log10(total));
    }
    return cells;
}

struct Engines {
    nemro::masking::MaskingLifecycle lifecycle;
    nemro::buildup::BuildupEngine buildup;
    std::vector<nemro::buildup::BuildupEvent> buildupEvents;

    Engines() { lifecycle.restartForNewCapture(); }

    void pumpCell(const Cell& cell)
    {
        lifecycle.feedFrame(cell.slots, cell.sourceDb, kSources);
        buildup.beginFrame();
        buildup.setMaster(cell.masterDb, cell.masterTotalDb);
        for (int s = 0; s < kSources; ++s)
            buildup.addSource(cell.slots[s], cell.sourceDb + s * kBands);
        buildup.endFrame();
        buildupEvents = buildup.finish();
    }
};

void pumpCells(benchmark::State& state, const std::vector<Cell>& cells, int warmCells)
{
    Engines engines;
    for (int i = 0; i < warmCells; ++i)
        engines.pumpCell(cells[static_cast<std::size_t>(i) % cells.size()]);
    std::size_t next = 0;
    for (auto _ : state) {
        engines.pumpCell(cells[next]);
        next = (next + 1) % cells.size();
        benchmark::DoNotOptimize(engines.lifecycle.captureEvents.data());
    }
    state.counters["capture_cells"] = static_cast<double>(engines.lifecycle.wholeCapture.cellCount());
    state.counters["capture_events"] = static_cast<double>(engines.lifecycle.captureEvents.size());
    state.counters["recent_events"] = static_cast<double>(engines.lifecycle.recentEvents.size());
}

// A mix 10 minutes into the capture (9000 cells).
void BM_PumpCell_Mix(benchmark::State& state)
{
    static const std::vector<Cell> cells = makeMixCells(512, 1);
    pumpCells(state, cells, 9000);
}
BENCHMARK(BM_PumpCell_Mix)->Unit(benchmark::kMillisecond);

// Every cell of the table in use (the whole-capture engine's worst case).
void BM_PumpCell_LargestTable(benchmark::State& state)
{
    static const std::vector<Cell> cells = makeRandomCells(512, 2);
    pumpCells(state, cells, 3000);
}
BENCHMARK(BM_PumpCell_LargestTable)->Unit(benchmark::kMillisecond);

void BM_Finish_LargestTable(benchmark::State& state)
{
    static const std::vector<Cell> cells = makeRandomCells(512, 3);
    nemro::masking::MaskingEngine engine;
    for (int i = 0; i < 3000; ++i) {
        const Cell& cell = cells[static_cast<std::size_t>(i) % cells.size()];
        engine.beginFrame();
        for (int s = 0; s < kSources; ++s)
            engine.addSource(cell.slots[s], cell.sourceDb + s * kBands);
        engine.endFrame();
    }
    std::size_t events = 0;
    for (auto _ : state) {
        auto list = engine.finish();
        events = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["cells"] = static_cast<double>(engine.cellCount());
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_Finish_LargestTable)->Unit(benchmark::kMillisecond);

void BM_BuildupFinish(benchmark::State& state)
{
    static const std::vector<Cell> cells = makeMixCells(512, 4);
    Engines engines;
    for (int i = 0; i < 2000; ++i)
        engines.pumpCell(cells[static_cast<std::size_t>(i) % cells.size()]);
    for (auto _ : state) {
        auto list = engines.buildup.finish();
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_BuildupFinish)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// The 66 ms spectral pump with 32 live Readers and the master, without the
// processor around it: the drains of 33 rings (slot images in memory laid out
// as in the shared segment), the cell grid, and the feed of every cell into the
// masking lifecycle and the build-up engine with the publication of the three
// lists. Targets: median pump at most 5 ms in steady playback (about one cell
// per pump), a 64-cell catch-up at most 50 ms.
//
// Prints the median and 95th percentile of steady pumps, then the catch-up
// pumps.

#include "reader/ErbConsumer.h"
#include "reader/RelationshipFeed.h"
#include "reader/SegmentAccess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace nemro;

constexpr int kSources = 32;
constexpr int kBands = 34;
constexpr double kNow = 1.0e7;

struct Session
{
    std::unique_ptr<reader::SegmentLayout> segment = std::make_unique<reader::SegmentLayout>();
    live::MasterErbRing masterRing;
    v14::Consumer consumer;
    masking::MaskingLifecycle lifecycle;
    buildup::BuildupEngine buildupEngine;
    std::vector<v14::SpectralCell> cells = std::vector<v14::SpectralCell>(v14::kMaxCellsPerPump);
    std::vector<masking::MaskingEvent> recent, capture;
    std::vector<buildup::BuildupEvent> buildupList;
    std::mt19937 rng { 7 };
    float centre[kSources] = {};
    float width[kSources] = {};
    float gain[kSources] = {};
    std::int64_t nextFrame = 8192;   // position of the next frame of every source
    std::int64_t audio = 0;          // host samples played so far

    Session()
    {
        consumer.prepare(8192, 4096, 48000.0);
        lifecycle.restartForNewCapture();
        std::uniform_real_distribution<float> c(0.0f, 33.0f), w(1.5f, 8.0f), g(-50.0f, -10.0f);
        for (int s = 0; s < kSources; ++s)
        {
            centre[s] = c(rng);
            width[s] = w(rng);
            gain[s] = g(rng);
            auto& slot = segment->slots[s];
            slot.activeFlag = 1;
            slot.ownerId = 100u + static_cast<unsigned>(s);
            slot.heartbeatMs = static_cast<std::uint64_t>(kNow);
            slot.captureId = 9;
        }
    }

    void publishFrame(std::int64_t position)
    {
        std::normal_distribution<float> wobble(0.0f, 3.0f);
        double master[kBands] = {};
        for (int s = 0; s < kSources; ++s)
        {
            auto& slot = segment->slots[s];
            float levels[kBands];
            for (int b = 0; b < kBands; ++b)
            {
                const float d = (static_cast<float>(b) - centre[s]) / width[s];
                levels[b] = std::max(gain[s] - 12.0f * d * d + wobble(rng), -120.0f);
                master[b] += std::pow(10.0, static_cast<double>(levels[b]) / 10.0);
            }
            reader::seg::appendErbRecord(slot, [&](reader::ErbRecord& r) {
                r.samplePosition = position;
                r.ownerId = slot.ownerId;
                r.captureId = slot.captureId;
                r.captureGeneration = 0;
                r.era = 0;
                std::copy(levels, levels + kBands, r.bandDb);
            });
        }
        float masterDb[kBands];
        for (int b = 0; b < kBands; ++b)
            masterDb[b] = static_cast<float>(10.0 * std::log10(std::max(master[b], 1e-30)));
        masterRing.append(masterDb, position);
    }

    /** Plays `samples` of audio: every source publishes the frames that fall due. */
    void play(std::int64_t samples)
    {
        audio += samples;
        while (nextFrame <= audio)
        {
            publishFrame(nextFrame);
            nextFrame += 4096;
        }
    }

    /** One pump; returns the cells it built. */
    int pump()
    {
        v14::DrainStats stats;
        v14::drainMaster(consumer, masterRing, stats);
        for (int s = 0; s < kSources; ++s)
            v14::drainSlot(consumer, s, segment->slots[s], kNow, stats);
        const int n = v14::buildCells(consumer, cells.data(), v14::kMaxCellsPerPump);
        v14::FeedCounts counts;
        if (n > 0)
        {
            v14::feedCells(lifecycle, buildupEngine, cells.data(), n, true, counts);
            recent = lifecycle.recentEvents;
            capture = lifecycle.captureEvents;
            buildupList = buildupEngine.finish();
        }
        else
        {
            lifecycle.tick();
            recent = lifecycle.recentEvents;
            capture = lifecycle.captureEvents;
        }
        return n;
    }
};

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

} // namespace

int main()
{
    Session session;
    // Warm up: 20 s of playback, so the engines hold a full capture's cells.
    for (int i = 0; i < 300; ++i)
    {
        session.play(3168);
        session.pump();
    }

    std::vector<double> steady;
    int cells = 0;
    for (int i = 0; i < 600; ++i)
    {
        session.play(3168);   // 66 ms at 48 kHz
        const auto start = std::chrono::steady_clock::now();
        cells += session.pump();
        steady.push_back(msSince(start));
    }
    std::printf("steady pump, 32 Readers + master: median %.3f ms, p95 %.3f ms, max %.3f ms (%.2f cells per pump)\n",
                quantile(steady, 0.5), quantile(steady, 0.95), quantile(steady, 1.0), cells / 600.0);

    std::vector<double> catchUp;
    for (int i = 0; i < 5; ++i)
    {
        session.play(64 * 3200);   // a 4.3 s stall: 50 frames per ring waiting
        const auto start = std::chrono::steady_clock::now();
        const int n = session.pump();
        catchUp.push_back(msSince(start));
        if (n != 64)
            std::printf("catch-up pump built %d cells\n", n);
        session.pump();   // the remainder
    }
    std::printf("64-cell catch-up pump: median %.3f ms, max %.3f ms\n", quantile(catchUp, 0.5),
                quantile(catchUp, 1.0));
    return 0;
}

// The 66 ms pump of the live relationship engines (masking and build-up),
// driven by SpectralClock on the message thread, and the start of a new
// capture.
//
// Per pump: reload the engines on a genre change, restart them on a new
// capture generation or intake epoch, drain the ERB rings into 15 Hz cells,
// feed every cell to the three masking engines and every cell with a master to
// the build-up engine, and publish the three event lists.
//
// Cost: see RelationshipFeed.h. The engine lock is taken for the intake and
// then per group of cells, so a reader of the published lists waits at most
// for one group.

#include "engine/platform/SafeFile.h"
#include "processor/GenreEnvelope.h"
#include "processor/PluginProcessor.h"
#include "reader/RelationshipFeed.h"
#include "reader/SegmentAccess.h"
#include "tolerances/GenreTolerances.h"

#include <algorithm>
#include <cstdio>

namespace {

using nemro::v14::SpectralCell;

constexpr int kCellsPerLockHold = 8;

// Copies the genre under the genre lock (callers hold engineLock: engine, then genre).
juce::String copyGenre(NemroAudioProcessor& p)
{
    const juce::ScopedLock gl(p.genreLock);
    return p.genre;
}

// Reload steps 3 to 6: envelope, build-up defaults and reset, applied genre,
// published lists emptied.
void reloadBuildupForGenre(NemroAudioProcessor& p)
{
    float envelope[nemro::v14::kCellBands];
    buildGenreEnvelopeErb(copyGenre(p), envelope);
    p.buildupEngine.setCalibration(nemro::buildup::BuildupCalibration{});
    p.buildupEngine.setGenreUpperDb(envelope);
    p.buildupEngine.reset();
    p.appliedGenre = copyGenre(p);
    p.recentMaskingEvents.clear();
    p.captureMaskingEvents.clear();
    p.buildupEventList.clear();
}

// The full reload for a genre: masking defaults, the three engines restarted
// from the running tick counter, both lifecycle lists emptied, then the
// build-up part.
void reloadForGenre(NemroAudioProcessor& p)
{
    p.maskingLifecycle.calibration = nemro::masking::Calibration{};
    p.maskingLifecycle.restartAll();
    reloadBuildupForGenre(p);
}

// The display band (0..6) holding a frequency, -1 outside 20 Hz..20 kHz.
int displayBand(double hz) noexcept
{
    static const double edges[8] = { 20.0, 80.0, 300.0, 600.0, 2000.0, 5000.0, 8000.0, 20000.0 };
    for (int b = 0; b < 7; ++b)
        if (hz >= edges[b] && hz < edges[b + 1])
            return b;
    return -1;
}

template <typename Event>
void countLit(const std::vector<Event>& events, int minState, int& lit, int& bands,
              float Event::*startHz, float Event::*endHz)
{
    bool band[7] = {};
    lit = 0;
    for (const auto& e : events)
    {
        if (e.state < minState)
            continue;
        ++lit;
        const int b = displayBand(0.5 * (static_cast<double>(e.*startHz) + static_cast<double>(e.*endHz)));
        if (b >= 0 && e.valid)
            band[b] = true;
    }
    bands = static_cast<int>(std::count(std::begin(band), std::end(band), true));
}

} // namespace

void buildGenreEnvelopeErb(const juce::String& genre, float* out)
{
    if (out == nullptr)
        return;
    const auto targets = GenreTolerances::get().getBandTargets(genre, "master");
    const GenreTolerances::BandTargets::Triple* ranges[7] = { &targets.sub,      &targets.mud,   &targets.box,
                                                              &targets.mid,      &targets.presence,
                                                              &targets.harsh,    &targets.air };
    float v[7];
    for (int i = 0; i < 7; ++i)
        v[i] = ranges[i]->valid ? ranges[i]->max : 0.0f;

    namespace mv = nemro::measurement_v2;
    for (int b = 0; b < 32; ++b)
    {
        const double fc = mv::hzFromErbRate(mv::kErbRateStart + (b + 0.5) * mv::kErbRateStep);
        int band = 6;
        if (fc >= 20.0 && fc < 80.0)
            band = 0;
        else if (fc >= 80.0 && fc < 300.0)
            band = 1;
        else if (fc >= 300.0 && fc < 600.0)
            band = 2;
        else if (fc >= 600.0 && fc < 2000.0)
            band = 3;
        else if (fc >= 2000.0 && fc < 5000.0)
            band = 4;
        else if (fc >= 5000.0 && fc < 8000.0)
            band = 5;
        out[b] = v[band];
    }
    out[32] = v[6];
    out[33] = v[6];
}

void NemroAudioProcessor::pumpSpectralEngines()
{
    SpectralCell* cells = spectralCells.data();
    nemro::v14::DrainStats stats;
    int built = 0;
    bool open = false;

    {
        const juce::ScopedLock el(engineLock);

        // 2. Genre.
        if (copyGenre(*this) != appliedGenre)
            reloadForGenre(*this);

        // 3. Segment and clock.
        if (!sharedMemory.isMapped())
            channelIntake.open();
        const double now = channelIntake.now();
        open = sharedMemory.isMapped();

        // 4. Capture generation: the masking engines restart.
        const std::uint32_t generation = open ? sharedMemory.captureGeneration()
                                              : captureGeneration.load(std::memory_order_acquire);
        if (generation != pumpGeneration)
        {
            pumpGeneration = generation;
            maskingLifecycle.restartAll();
        }

        // 5. Intake epoch: the rolling engines and the recent list restart.
        if (erbConsumer.epoch != pumpEpoch)
        {
            pumpEpoch = erbConsumer.epoch;
            maskingLifecycle.restartRolling();
        }

        // 7. Intake.
        nemro::v14::drainMaster(erbConsumer, masterErbRing, stats);
        if (open)
            nemro::v14::drainSlots(erbConsumer, sharedMemory, now, stats);
        built = nemro::v14::buildCells(erbConsumer, cells, nemro::v14::kMaxCellsPerPump);
    }

    // 8. Feed the cells, a group per lock hold.
    nemro::v14::FeedCounts fed;
    for (int first = 0; first < built; first += kCellsPerLockHold)
    {
        const juce::ScopedLock el(engineLock);
        const int count = std::min(kCellsPerLockHold, built - first);
        nemro::v14::feedCells(maskingLifecycle, buildupEngine, cells + first, count, first + count == built, fed);
    }

    const juce::ScopedLock el(engineLock);
    if (built > 0)
    {
        recentMaskingEvents = maskingLifecycle.recentEvents;
        captureMaskingEvents = maskingLifecycle.captureEvents;
        buildupEventList = buildupEngine.finish();
    }
    else
    {
        // 9. An idle tick.
        maskingLifecycle.tick();
        recentMaskingEvents = maskingLifecycle.recentEvents;
        captureMaskingEvents = maskingLifecycle.captureEvents;
    }

    // 10. The probe line.
    if (!probeEnabled)
        return;
    auto& t = pumpProbe;
    t.frames += static_cast<long long>(stats.slotFrames);
    t.master += static_cast<long long>(stats.masterFrames);
    t.cells += built;
    t.noSrc += fed.cellsWithoutSources;
    t.noMst += fed.cellsWithoutMaster;
    t.maskFrames += fed.maskingCells;
    t.maskSources += fed.maskingSources;
    t.bldFrames += fed.buildupCells;
    t.bldSources += fed.buildupSources;
    if (probeFile.empty())
        return;

    int m1 = 0, m2 = 0, b1 = 0, b2 = 0;
    countLit(recentMaskingEvents, 2, m1, m2, &nemro::masking::MaskingEvent::band_start_hz,
             &nemro::masking::MaskingEvent::band_end_hz);
    countLit(buildupEventList, 3, b1, b2, &nemro::buildup::BuildupEvent::start_hz,
             &nemro::buildup::BuildupEvent::end_hz);
    if (m1 == t.lastMaskingLit)
        t.held += 1;
    else
        t.held = 0;
    t.lastMaskingLit = m1;

    char line[768];
    std::snprintf(line, sizeof(line),
                  "t=%8.2f play=%d open=%d schema=%u act=%2d fresh=%2d drn=%2d | frames=%lld/%lld master=%lld/%lld | "
                  "cells=%d/%lld noSrc=%lld noMst=%lld | mask f=%lld s=%lld  bld f=%lld s=%lld  LEGACY=%lld | "
                  "verdict m=%d/%d b=%d/%d held=%lld | loss ovr=%llu torn=%llu stale=%llu | "
                  "grid next=%lld era=%llu restarts=%llu stranded=%llu\n",
                  channelIntake.now() / 1000.0, isPlaying.load() ? 1 : 0, open ? 1 : 0,
                  static_cast<unsigned>(nemro::reader::kSchemaVersion), stats.active, stats.fresh, stats.drained,
                  static_cast<long long>(stats.slotFrames), t.frames, static_cast<long long>(stats.masterFrames),
                  t.master, built, t.cells, t.noSrc, t.noMst, t.maskFrames, t.maskSources, t.bldFrames,
                  t.bldSources, t.legacy, m1, m2, b1, b2, t.held,
                  static_cast<unsigned long long>(erbConsumer.lossOverrun),
                  static_cast<unsigned long long>(erbConsumer.lossTorn),
                  static_cast<unsigned long long>(erbConsumer.lossStale),
                  static_cast<long long>(erbConsumer.nextCell), static_cast<unsigned long long>(erbConsumer.epoch),
                  static_cast<unsigned long long>(erbConsumer.restarts),
                  static_cast<unsigned long long>(erbConsumer.stranded));
    nemro::platform::appendFileSafely(probeFile, line, probeLegend());
}

void NemroAudioProcessor::bumpCaptureGeneration()
{
    // 1. The processor's own generation.
    const std::uint32_t own = captureGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;

    // 2. The segment header's generation, through a short-lived read-write
    //    mapping (NEMRO's own mapping is read-only).
    std::uint32_t headerValue = 0;
    SegmentBumpResult result = SegmentBumpResult::NoSegment;
    if (sharedMemory.isMapped() && sharedMemory.isWritable())
    {
        headerValue = nemro::reader::seg::increment(sharedMemory.header().captureGeneration);
        result = SegmentBumpResult::Bumped;
    }
    else
    {
        result = bumpSegmentCaptureGeneration(sharedMemory.name(), &headerValue);
    }
    lastCaptureBumpResult.store(static_cast<int>(result), std::memory_order_release);
    if (result != SegmentBumpResult::Bumped)
        captureBumpMisses.fetch_add(1, std::memory_order_acq_rel);

    // 3. The generation everyone now works in.
    std::uint32_t generation = own;
    if (result == SegmentBumpResult::Bumped)
    {
        const std::uint32_t mapped = sharedMemory.captureGeneration();
        generation = mapped != 0 ? mapped : headerValue;
    }

    // 4. Hand it to the audio thread; the flag is the publication point.
    captureGeneration.store(generation, std::memory_order_release);
    pendingTransportStart.store(timeInSamples.load(std::memory_order_relaxed), std::memory_order_relaxed);
    pendingCaptureGeneration.store(generation, std::memory_order_relaxed);
    resetMasterAnalyzer.store(true, std::memory_order_release);

    // 5-6. Engines restarted for the new capture.
    const juce::ScopedLock el(engineLock);
    maskingLifecycle.restartForNewCapture();
    reloadBuildupForGenre(*this);
}

std::vector<nemro::buildup::BuildupEvent> NemroAudioProcessor::buildupEvents() const
{
    const juce::ScopedLock el(engineLock);
    return buildupEventList;
}

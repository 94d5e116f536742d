/*
 * Drives the three masking engines through each frame and tick. feedFrame opens a frame on all
 * three, spreads each accepted source once through rollingA and shares that spread where the
 * engines spread alike, then closes the frames and ticks. tick ages the rolling engines,
 * restarting each when it reaches twice the window, and republishes both event lists. The restart
 * helpers re-prepare engines and call stagger, which sets rollingB one window behind rollingA and
 * pushes the idle count past its limit.
 */
#include "engine/measurement/MaskingLifecycle.h"

#include <algorithm>
#include <limits>

namespace nemro {
namespace masking {

void MaskingLifecycle::tick()
{
    tickCount += 1;
    // Saturates at the int32 maximum so that a long silence cannot wrap the counter negative and
    // bring the recent list back.
    if (!fedThisTick && idleTicks < std::numeric_limits<std::int32_t>::max())
        idleTicks += 1;
    fedThisTick = false;

    const std::int64_t period = 2 * static_cast<std::int64_t>(windowTicks);
    // With W = 75 after restartForNewCapture (startA 0, startB -75), rollingB restarts at tick 75,
    // rollingA at 150 and rollingB again at 225, so each engine lives 150 ticks.
    if (tickCount - startA >= period) {
        rollingA.prepare(calibration);
        startA = tickCount;
    }
    if (tickCount - startB >= period) {
        rollingB.prepare(calibration);
        startB = tickCount;
    }

    // The engine with the earlier start holds more history; when both starts are equal, rollingA
    // is used.
    const MaskingEngine& older = startB < startA ? rollingB : rollingA;
    older.finishInto(recentEvents);
    wholeCapture.finishInto(captureEvents);

    // Runs after finishInto, so a list that was just refreshed is emptied again while the feed
    // stays idle.
    if (idleTicks >= idleLimitTicks)
        recentEvents.clear();
}

void MaskingLifecycle::feedFrame(const int* sources, const float* levelsDb, int count)
{
    rollingA.beginFrame();
    rollingB.beginFrame();
    wholeCapture.beginFrame();

    if (sources != nullptr && levelsDb != nullptr) {
        const bool shareB = rollingB.spreadsLike(rollingA);
        const bool shareWhole = wholeCapture.spreadsLike(rollingA);
        SourceFrame spread;
        for (int i = 0; i < count; ++i) {
            const float* levels = levelsDb + static_cast<std::ptrdiff_t>(i) * kNumBands;
            // A source that rollingA refuses is skipped for all three engines, so it cannot reach
            // only some of them.
            if (!rollingA.spreadSource(sources[i], levels, spread))
                continue;
            rollingA.addSpreadSource(spread);
            if (shareB)
                rollingB.addSpreadSource(spread);
            else
                rollingB.addSource(sources[i], levels);
            if (shareWhole)
                wholeCapture.addSpreadSource(spread);
            else
                wholeCapture.addSource(sources[i], levels);
        }
    }

    rollingA.endFrame();
    rollingB.endFrame();
    wholeCapture.endFrame();

    idleTicks = 0;
    fedThisTick = true;
    tick();
}

void MaskingLifecycle::stagger() noexcept
{
    startA = tickCount;
    startB = tickCount - windowTicks;
    idleTicks = idleLimitTicks < std::numeric_limits<std::int32_t>::max() ? idleLimitTicks + 1 : idleLimitTicks;
}

void MaskingLifecycle::restartForNewCapture()
{
    calibration = Calibration{};
    windowTicks = std::max(kDefaultWindowTicks, 1);
    idleLimitTicks = std::max(kDefaultIdleLimitTicks, 1);
    rollingA.prepare(calibration);
    rollingB.prepare(calibration);
    wholeCapture.prepare(calibration);
    tickCount = 0;
    stagger();
    recentEvents.clear();
    captureEvents.clear();
}

void MaskingLifecycle::restartAll()
{
    rollingA.prepare(calibration);
    rollingB.prepare(calibration);
    wholeCapture.prepare(calibration);
    stagger();
    recentEvents.clear();
    captureEvents.clear();
}

void MaskingLifecycle::restartRolling()
{
    rollingA.prepare(calibration);
    rollingB.prepare(calibration);
    stagger();
    recentEvents.clear();
}

} // namespace masking
} // namespace nemro

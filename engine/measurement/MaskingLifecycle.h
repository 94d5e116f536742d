#pragma once

// Owner of the main plug-in's three masking engines. All three are fed the same
// frames; the two rolling engines are restarted in turn every 2 W ticks, half a
// period apart, so the older one always holds between W and 2 W ticks of recent
// history (fewer only during the first W ticks of a capture). The whole-capture
// engine runs from the start of the capture. Every tick refreshes the recent
// list (from the older rolling engine; emptied after idleLimitTicks ticks
// without frames) and the capture list.
//
// No locking inside; the owner guards it (the processor's engine lock). The
// members are public because the owner sets up and restarts them directly; the
// restart helpers below do the usual cases.

#include "engine/measurement/MaskingEngine.h"

#include <cstdint>
#include <vector>

namespace nemro {
namespace masking {

class MaskingLifecycle {
public:
    static constexpr std::int32_t kDefaultWindowTicks = 75;     // about 5 s at 15 ticks per second
    static constexpr std::int32_t kDefaultIdleLimitTicks = 15;  // about 1 s
    static constexpr std::int32_t kIdleAtStart = 1048576;       // so the recent list starts empty

    Calibration calibration;
    MaskingEngine rollingA;
    MaskingEngine rollingB;
    MaskingEngine wholeCapture;
    std::int32_t windowTicks = kDefaultWindowTicks;
    std::int32_t idleLimitTicks = kDefaultIdleLimitTicks;
    std::int64_t tickCount = 0;
    std::int64_t startA = 0;
    std::int64_t startB = 0;
    std::int32_t idleTicks = kIdleAtStart;
    bool fedThisTick = false;
    std::vector<MaskingEvent> recentEvents;
    std::vector<MaskingEvent> captureEvents;

    // Called after each fed frame, and once per pump cycle in which no frame was fed.
    void tick();

    // Feeds one frame to the three engines and ticks: begins a frame on each,
    // adds every source to all three alike (each source is spread once and the
    // spread shared between engines that spread alike), ends the frame on all
    // three, marks the tick as fed and calls tick(). `levelsDb` holds `count`
    // rows of 34 band levels, row i belonging to sources[i]. Sources the engines
    // refuse (index outside 0..63, repeated, unusable levels) are left out.
    void feedFrame(const int* sources, const float* levelsDb, int count);

    // A new capture: default calibration, default window and idle limit, all
    // three engines restarted, tick counter back to 0, rollingB staggered half a
    // period behind, both lists emptied.
    void restartForNewCapture();

    // Genre change or new capture generation: the three engines restarted with
    // the current calibration and staggered from the running tick counter, both
    // lists emptied.
    void restartAll();

    // New intake epoch: only the two rolling engines and the recent list.
    void restartRolling();

private:
    void stagger() noexcept;
};

} // namespace masking
} // namespace nemro

#pragma once

// The hard limits of the figures that cross a trust boundary: a Reader's slot read by the
// main plug-in, and the measured values a saved project brings back. A finite value beyond
// the limits of its quantity (a level above +40 dB, a negative time or tempo, a correlation
// outside +-1) cannot have been measured, so it is refused like a value that is not finite:
// the figure becomes "not measured", never clamped into range. Levels alone have a floor
// rather than a limit below: the engine floors them at -120 dB, so anything lower is
// silence and takes the floor; THD alone is clamped into 0..200 % at both ends. Plain C++,
// no allocation.

#include <cmath>

namespace nemro::measurement_v2
{

struct FigureLimits
{
    float lo;
    float hi;
    bool floorBelow = false;   // below lo: take lo (levels), instead of refusing
    bool clampAbove = false;   // above hi: take hi (THD only), instead of refusing
};

inline constexpr FigureLimits kLevelDbLimits { -120.0f, 40.0f, true };   // dBFS, dBTP, LUFS, dB levels
inline constexpr FigureLimits kLoudnessRangeLimits { 0.0f, 200.0f };     // LU
inline constexpr FigureLimits kCrestDbLimits { 0.0f, 200.0f };           // crest factor, dynamic range
inline constexpr FigureLimits kDbSpanLimits { -200.0f, 200.0f };         // differences, gains, dB per octave
inline constexpr FigureLimits kUnitRatioLimits { 0.0f, 1.0f };           // shares, confidences, flatness
inline constexpr FigureLimits kCorrelationLimits { -1.0f, 1.0f };
inline constexpr FigureLimits kStereoWidthLimits { 0.0f, 100.0f };
inline constexpr FigureLimits kTimeMsLimits { 0.0f, 600000.0f };
inline constexpr FigureLimits kFrequencyHzLimits { 0.0f, 100000.0f };
inline constexpr FigureLimits kSecondsLimits { 0.0f, 1.0e9f };
inline constexpr FigureLimits kTempoBpmLimits { 0.0f, 1000.0f };
inline constexpr FigureLimits kOpenRatioLimits { 0.0f, 1.0e6f };         // odd/even, sibilance
inline constexpr FigureLimits kQLimits { 0.0f, 10000.0f };
inline constexpr FigureLimits kCentsLimits { 0.0f, 10000.0f };           // pitch stability
inline constexpr FigureLimits kVarianceLimits { 0.0f, 10000.0f };
inline constexpr FigureLimits kDcOffsetLimits { -10.0f, 10.0f };
inline constexpr FigureLimits kFingerprintLimits { -1.0e6f, 1.0e6f };
inline constexpr FigureLimits kErbBandDbLimits { -300.0f, 200.0f };
inline constexpr FigureLimits kThdPercentLimits { 0.0f, 200.0f, true, true };

/** True when `value` is a figure its quantity can take (a level below its floor is set to
    the floor, a THD beyond 0..200 is clamped); false when it is not finite or lies beyond
    the limits. */
inline bool acceptFigure(float& value, const FigureLimits& limits) noexcept
{
    if (!std::isfinite(value))
        return false;
    if (value > limits.hi)
    {
        if (!limits.clampAbove)
            return false;
        value = limits.hi;
    }
    if (value < limits.lo)
    {
        if (!limits.floorBelow)
            return false;
        value = limits.lo;
    }
    return true;
}

} // namespace nemro::measurement_v2

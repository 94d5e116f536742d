/*
 * Holds the numeric figures of one channel: loudness, levels, seven-band shares and levels,
 * stereo, transient, pitch, distortion, delay and resonance values, plus capture bookkeeping. It
 * is a plain C++ struct with fixed-size arrays and no pointers, so it copies as a whole, and the
 * master's analysis fills it through a record that wraps it.
 */
#pragma once

// The numeric part of a channel value (ReaderSnapshot): plain C++, copied word
// by word between threads, and read by the JUCE-free prompt builders.

#include <cstdint>

struct ReaderFigures
{
    // -70 is the floor for every level in dB or LUFS, so a default record reads as silence rather
    // than as full scale.
    float displayLufs = -70.0f;
    float momentaryLufs = -70.0f;
    float integratedLufs = -70.0f;
    float shortTermLufs = -70.0f;
    float samplePeakDb = -70.0f;
    float activeRmsDb = -70.0f;
    float crestFactorDb = 0.0f;
    // The seven bands follow the band edges of the master analysis.
    float bandFraction[7] = {};
    float bandDb[7] = {-70.0f, -70.0f, -70.0f, -70.0f, -70.0f, -70.0f, -70.0f};
    float stereoWidth = 0.0f;
    float stereoCorrelation = 1.0f;
    float transientIndexDb = 0.0f;
    float transientHoldDb = 0.0f;
    float attackTimeMs = 0.0f;
    float decayTimeMs = 0.0f;
    float lastAttackMs = 0.0f;
    float lastDecayMs = 0.0f;
    float pitchHz = 0.0f;
    float pitchConfidence = 0.0f;
    float dynamicRangeVariance = 0.0f;
    float thdPercent = 0.0f;
    float oddEvenRatio = 1.0f;
    float spectralFlatness = 0.0f;
    float delayTimeMs = 0.0f;
    float delayWetDry = 0.0f;
    float wetnessTailDb = 0.0f;
    bool wetnessValid = false;
    float lra = 0.0f;
    float secondsAccumulated = 0.0f;
    float resonance1Hz = 0.0f;
    float resonance1Db = 0.0f;
    float resonance2Hz = 0.0f;
    float resonance2Db = 0.0f;
    float resonance1Q = 0.0f;
    float resonance2Q = 0.0f;
    bool clipping = false;
    // A bit field kept beside the figures; the analysis shown here leaves it at zero.
    std::uint64_t validityMask = 0;
    std::uint32_t captureGeneration = 0;
    std::int64_t transportStartSample = -1;
    std::int64_t transportEndSample = -1;
    float signalFingerprint[16] = {};
    std::uint32_t writeCounter = 0;
};

#pragma once

// The numeric part of the main plug-in's per-source measurement record
// (AudioAnalysis): levels, loudness, bands, dynamics, stereo, spectral, pitch
// and resonance values with the 64-bit validity mask, the capture identity and
// the signal fingerprint. Plain C++ with no text, so the JUCE-free prompt
// builders read it too.
//
// Levels use -70 for "no signal" (noise floor -96); a value means something
// only while its bit is set in validityMask.

#include <cstdint>

struct AudioFigures
{
    float lufsMomentary = -70.0f;
    float lufsIntegrated = -70.0f;
    float peakDb = -70.0f;
    float truePeakDb = -70.0f;
    float rmsDb = -70.0f;
    float bandShare[7] = {};                 // sub, mud, box, mid, presence, harsh, air
    float bandDb[7] = {-70.0f, -70.0f, -70.0f, -70.0f, -70.0f, -70.0f, -70.0f};
    float dynamicRangeDb = 0.0f;
    float dynamicRangeVariance = 0.0f;
    float transientRatio = 0.0f;
    float stereoCorrelation = 1.0f;
    float stereoWidth = 0.0f;
    float lrImbalanceDb = 0.0f;
    float lra = 0.0f;
    float lufsShortMax = -70.0f;
    float lufsShortMin = -70.0f;
    float monoFoldLossDb = 0.0f;
    float dcOffset = 0.0f;
    float spectralSlope = 0.0f;
    float bandCorrelation[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // sub, low-mid, mid, high
    float thdPercent = 0.0f;
    float oddEvenRatio = 1.0f;
    float crestFactorDb = 0.0f;
    float spectralFlatness = 0.0f;
    bool clipping = false;
    bool truePeakClip = false;
    float noiseFloorDb = -96.0f;
    float sibilanceRatio = 0.0f;
    float resonance1Hz = 0.0f, resonance1Db = 0.0f;
    float resonance2Hz = 0.0f, resonance2Db = 0.0f;
    float resonance1Q = 0.0f, resonance2Q = 0.0f;
    float shortTermRange = 0.0f;
    float pitchHz = 0.0f;
    float pitchStabilityCents = 0.0f;
    bool measurementUnavailable = false;     // no consistent copy of the live master was obtained
    std::uint64_t validityMask = 0;
    std::uint64_t captureId = 0;
    std::uint32_t captureGeneration = 0;
    std::uint8_t sourceKind = 0;
    std::int64_t transportStartSample = -1;
    std::int64_t transportEndSample = -1;
    float fingerprint[16] = {};
    float analysisDurationSec = 0.0f;
    std::int32_t spectralFrames = 0;
    float silenceRatio = 0.0f;
    bool lowConfidence = false;
};

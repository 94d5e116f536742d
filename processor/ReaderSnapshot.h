#pragma once

// The per-channel value the main plug-in hands to the editor, the chat, the
// evidence and the prompt code: the figures of one Reader slot or, for slot 0
// when no Reader is live there, of the master bus ("Master Bus").

#include <juce_core/juce_core.h>

#include <cstdint>

// The numeric part of a channel value (plain, copied word by word between threads).
struct ReaderFigures
{
    float displayLufs = -70.0f;
    float momentaryLufs = -70.0f;
    float integratedLufs = -70.0f;
    float shortTermLufs = -70.0f;
    float samplePeakDb = -70.0f;
    float activeRmsDb = -70.0f;
    float crestFactorDb = 0.0f;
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
    std::uint64_t validityMask = 0;
    std::uint32_t captureGeneration = 0;
    std::int64_t transportStartSample = -1;
    std::int64_t transportEndSample = -1;
    float signalFingerprint[16] = {};
    std::uint32_t writeCounter = 0;
};

struct ReaderSnapshot : ReaderFigures
{
    bool valid = false;
    juce::String name;
};

// The master bus's channel value as the audio thread publishes it: no text,
// only whether it carries the fixed name "Master Bus".
struct MasterChannelRecord
{
    bool valid = false;
    bool named = false;
    ReaderFigures figures;

    ReaderSnapshot toReaderSnapshot() const
    {
        ReaderSnapshot s;
        static_cast<ReaderFigures&>(s) = figures;
        s.valid = valid;
        if (named)
            s.name = "Master Bus";
        return s;
    }
};

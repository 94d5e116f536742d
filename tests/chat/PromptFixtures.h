#pragma once

// A realistic measured session for the prompt golden texts: a Tech House master at
// club loudness, two stems (kick, bass), one reference, live masking and build-up
// events, a channel value and a chat transcript. The figures are those of a real
// measurement, frozen here so the golden texts do not move with the analyzer.

#include "processor/AudioAnalysis.h"
#include "processor/ReaderSnapshot.h"
#include "engine/measurement/BuildupEngine.h"
#include "engine/measurement/MaskingEngine.h"

#include <vector>

namespace nemro::prompt_fixture
{
constexpr std::uint64_t kAllValid = (1ull << 20) - 1;

inline void setBands(AudioAnalysis& a, std::initializer_list<float> shares, std::initializer_list<float> levels)
{
    int b = 0;
    for (const float s : shares)
        a.bandShare[b++] = s;
    b = 0;
    for (const float l : levels)
        a.bandDb[b++] = l;
}

inline AudioAnalysis master()
{
    AudioAnalysis a;
    a.validityMask = kAllValid & ~std::uint64_t(nemro::measurement_v2::ValidWetness);
    a.lufsMomentary = -6.1f;
    a.lufsIntegrated = -7.8f;
    a.peakDb = -0.2f;
    a.truePeakDb = 0.3f;
    a.truePeakClip = true;
    a.rmsDb = -9.4f;
    setBands(a, { 0.22f, 0.31f, 0.09f, 0.17f, 0.11f, 0.05f, 0.05f },
             { -14.2f, -12.6f, -21.3f, -18.9f, -22.7f, -26.4f, -27.8f });
    a.dynamicRangeDb = 7.4f;
    a.crestFactorDb = 7.4f;
    a.dynamicRangeVariance = 1.8f;
    a.transientRatio = 5.6f;
    a.stereoCorrelation = 0.71f;
    a.stereoWidth = 0.58f;
    a.lrImbalanceDb = 0.3f;
    a.monoFoldLossDb = 1.9f;
    a.dcOffset = 0.0001f;
    const float correlations[4] = { 0.98f, 0.93f, 0.74f, 0.52f };
    std::copy(std::begin(correlations), std::end(correlations), a.bandCorrelation);
    a.lra = 1.8f;
    a.lufsShortMax = -6.5f;
    a.lufsShortMin = -9.1f;
    a.spectralSlope = -4.1f;
    a.spectralFlatness = 0.187f;
    a.noiseFloorDb = -71.4f;
    a.sibilanceRatio = 0.031f;
    a.thdPercent = 6.2f;
    a.oddEvenRatio = 1.12f;
    a.captureId = 0x5eed00000000000cull;
    a.captureGeneration = 12;
    a.sourceKind = 3;
    a.transportStartSample = 2646000;
    a.transportEndSample = 3307500;
    for (int i = 0; i < 16; ++i)
        a.fingerprint[i] = -30.0f + static_cast<float>(i);
    a.analysisDurationSec = 15.0f;
    a.spectralFrames = 161;
    a.silenceRatio = 0.01f;
    a.genre = "Tech House";
    a.skillLevel = "Intermediate";
    return a;
}

inline AudioAnalysis kickStem()
{
    AudioAnalysis a;
    a.validityMask = kAllValid & ~std::uint64_t(nemro::measurement_v2::ValidWetness);
    a.lufsMomentary = -8.9f;
    a.lufsIntegrated = -11.8f;
    a.peakDb = -0.8f;
    a.truePeakDb = -0.5f;
    a.rmsDb = -13.6f;
    setBands(a, { 0.58f, 0.24f, 0.06f, 0.06f, 0.03f, 0.02f, 0.01f },
             { -16.5f, -20.4f, -31.8f, -33.0f, -36.2f, -38.9f, -42.1f });
    a.dynamicRangeDb = 12.8f;
    a.crestFactorDb = 12.8f;
    a.dynamicRangeVariance = 3.4f;
    a.transientRatio = 14.2f;
    a.stereoCorrelation = 1.0f;
    a.stereoWidth = 0.0f;
    a.monoFoldLossDb = 0.0f;
    a.lra = 2.1f;
    a.lufsShortMax = -9.4f;
    a.lufsShortMin = -12.7f;
    a.spectralSlope = -6.8f;
    a.noiseFloorDb = -92.3f;
    a.sibilanceRatio = 0.012f;
    a.resonance1Hz = 56.25f;
    a.resonance1Db = 7.5f;
    a.resonance1Q = 3.2f;
    a.resonance2Hz = 126.0f;
    a.resonance2Db = 4.1f;
    a.resonance2Q = 5.0f;
    a.pitchHz = 52.3f;
    a.pitchStabilityCents = 18.4f;
    a.thdPercent = 3.1f;
    a.oddEvenRatio = 1.62f;
    a.spectralFlatness = 0.041f;
    a.analysisDurationSec = 32.0f;
    a.spectralFrames = 344;
    a.silenceRatio = 0.38f;
    a.genre = "Tech House";
    a.skillLevel = "Intermediate";
    return a;
}

inline AudioAnalysis bassStem()
{
    AudioAnalysis a = kickStem();
    a.lufsMomentary = -11.2f;
    a.lufsIntegrated = -13.9f;
    a.peakDb = -3.1f;
    a.truePeakDb = -2.9f;
    a.rmsDb = -15.8f;
    setBands(a, { 0.47f, 0.41f, 0.07f, 0.03f, 0.01f, 0.005f, 0.005f },
             { -17.8f, -18.5f, -27.4f, -31.9f, -39.0f, -44.6f, -47.2f });
    a.dynamicRangeDb = 9.7f;
    a.crestFactorDb = 9.7f;
    a.dynamicRangeVariance = 2.1f;
    a.transientRatio = 7.9f;
    a.stereoCorrelation = 0.93f;
    a.stereoWidth = 0.21f;
    a.monoFoldLossDb = 0.4f;
    const float correlations[4] = { 1.0f, 0.97f, 0.88f, 0.7f };
    std::copy(std::begin(correlations), std::end(correlations), a.bandCorrelation);
    a.lra = 3.2f;
    a.lufsShortMax = -12.0f;
    a.lufsShortMin = -16.4f;
    a.spectralSlope = -8.9f;
    a.noiseFloorDb = -88.0f;
    a.sibilanceRatio = 0.004f;
    a.resonance1Hz = 98.0f;
    a.resonance1Db = 5.2f;
    a.resonance1Q = 6.0f;
    a.resonance2Hz = 0.0f;
    a.pitchHz = 43.7f;
    a.pitchStabilityCents = 9.6f;
    a.thdPercent = 11.5f;
    a.oddEvenRatio = 0.84f;
    a.spectralFlatness = 0.022f;
    a.silenceRatio = 0.12f;
    return a;
}

inline AudioAnalysis reference()
{
    AudioAnalysis a = master();
    a.lufsMomentary = -6.4f;
    a.lufsIntegrated = -8.1f;
    a.peakDb = -0.1f;
    a.truePeakDb = 0.1f;
    a.rmsDb = -9.9f;
    setBands(a, { 0.2f, 0.28f, 0.1f, 0.19f, 0.12f, 0.06f, 0.05f },
             { -14.9f, -13.4f, -21.0f, -18.2f, -21.9f, -25.1f, -26.7f });
    a.dynamicRangeDb = 8.1f;
    a.crestFactorDb = 8.1f;
    a.transientRatio = 6.3f;
    a.stereoCorrelation = 0.64f;
    a.stereoWidth = 0.69f;
    a.monoFoldLossDb = 2.6f;
    a.lra = 5.4f;
    a.lufsShortMax = -6.9f;
    a.lufsShortMin = -11.8f;
    a.spectralSlope = -3.8f;
    a.noiseFloorDb = -74.0f;
    a.resonance1Hz = 0.0f;
    a.resonance2Hz = 0.0f;
    a.pitchHz = 110.0f;
    a.pitchStabilityCents = 0.0f;
    a.analysisDurationSec = 372.5f;
    a.spectralFrames = 4012;
    a.silenceRatio = 0.004f;
    a.transportStartSample = -1;
    a.transportEndSample = -1;
    a.sourceKind = 4;
    return a;
}

inline ReaderSnapshot kickChannel()
{
    ReaderSnapshot c;
    c.valid = true;
    c.name = "Kick";
    c.validityMask = kAllValid;
    c.samplePeakDb = -4.2f;
    c.activeRmsDb = -15.0f;
    c.crestFactorDb = 10.8f;
    const float levels[7] = { -26.0f, -17.5f, -24.0f, -29.0f, -33.0f, -37.0f, -41.0f };
    std::copy(std::begin(levels), std::end(levels), c.bandDb);
    c.stereoWidth = 0.0f;
    c.stereoCorrelation = 1.0f;
    c.transientIndexDb = 2.4f;
    c.thdPercent = 3.0f;
    return c;
}

inline std::vector<nemro::masking::MaskingEvent> maskingEvents()
{
    std::vector<nemro::masking::MaskingEvent> events;
    const auto add = [&events](int masker, int target, float lo, float hi, float excitation, float threshold,
                               float margin, float active, float masked, int state, float confidence) {
        nemro::masking::MaskingEvent e;
        e.masker_slot = masker;
        e.target_slot = target;
        e.band_start_hz = lo;
        e.band_end_hz = hi;
        e.target_excitation_db = excitation;
        e.masking_threshold_db = threshold;
        e.audibility_margin_db = margin;
        e.target_active_fraction = active;
        e.masked_fraction = masked;
        e.state = state;
        e.confidence = confidence;
        e.valid = true;
        events.push_back(e);
    };
    add(0, 1, 52.9f, 78.1f, 61.4f, 64.9f, -3.5f, 0.82f, 0.61f, 3, 0.74f);
    add(1, 0, 104.7f, 141.3f, 55.2f, 55.9f, -0.7f, 0.44f, 0.375f, 2, 0.52f);
    add(2, 1, 1000.0f, 1250.0f, 40.1f, 30.2f, 9.9f, 0.9f, 0.0f, 1, 0.8f);
    return events;
}

inline std::vector<nemro::buildup::BuildupEvent> buildupEvents()
{
    nemro::buildup::BuildupEvent e;
    e.start_hz = 104.7f;
    e.end_hz = 243.8f;
    e.measured_level_db = -9.3f;
    e.genre_upper_db = -11.5f;
    e.excess_db = 2.2f;
    e.active_fraction = 0.93f;
    e.excess_fraction = 0.41f;
    e.broad_band = true;
    e.transient_dominated = false;
    e.state = 4;
    e.confidence = 0.71f;
    e.valid = true;
    e.contributors = { { 1, 0.58f, -11.7f, 0.88f }, { 0, 0.31f, -14.4f, 0.52f } };
    return { e };
}
} // namespace nemro::prompt_fixture

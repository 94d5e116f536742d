#pragma once

// Frequency build-up on the master bus on the 34-band ERB grid: regions where
// the master's band levels, relative to the master's own total level, sit above
// the genre's healthy upper envelope for a large share of the time, and which
// sources put the energy there.
//
// Fed once per cell that has a master: beginFrame, setMaster, addSource for each
// source, endFrame. finish() turns the statistics into sorted events. No
// locking inside: the owner serialises every call.

#include "engine/measurement/MeasurementTypes.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace nemro {
namespace buildup {

constexpr int kNumBands = measurement_v2::kNumErbBands;
constexpr int kMaxSources = 64;

// Band levels (dB) the engine accepts; see masking::kMinBandDb. The master's
// total level is the power sum of 34 such bands, so it may lie up to about
// 15.3 dB above the band limit; the envelope is relative and accepted within
// +-kMaxEnvelopeDb.
constexpr float kMinBandDb = -300.0f;
constexpr float kMaxBandDb = 200.0f;
constexpr float kMaxTotalDb = 220.0f;
constexpr float kMaxEnvelopeDb = 300.0f;

// The analyzer writes a band without power as its 1e-30 floor (-300 dB). Such a
// source band is silence: it carries no energy and is never material, so silent
// sources neither become contributors nor make a run look shared.
constexpr float kSilentBandDb = -299.9f;

struct BuildupCalibration {
    float master_active_within_db = 40.0f;
    float material_contribution_frac = 0.15f;
    float single_source_dominance_frac = 0.6f;
    float excess_threshold_db = 1.5f;
    float fraction_risk = 0.25f;
    float fraction_actionable = 0.45f;
    float fraction_critical = 0.7f;
    float critical_excess_db = 6.0f;
    std::int32_t min_bands_for_broad = 3;
    float transient_peak_over_median_db = 8.0f;
    std::int32_t min_active_frames = 12;
};

enum BuildupState : int {
    NONE = 0,
    DENSE_IN_SPEC = 1,
    HOT_SINGLE_SOURCE = 2,
    BUILDUP_RISK = 3,
    ACTIONABLE_BUILDUP = 4,
    CRITICAL_BUILDUP = 5,
};

// "DENSE_IN_SPEC" ... "CRITICAL_BUILDUP"; "NONE" for any other value.
const char* buildupStateName(int state) noexcept;

struct Contributor {
    int slot = -1;
    float contribution_fraction = 0.0f;
    float contribution_db = 0.0f;
    float active_overlap = 0.0f;
};

struct BuildupEvent {
    float start_hz = 0.0f;
    float end_hz = 0.0f;
    float measured_level_db = 0.0f;
    float genre_upper_db = 0.0f;
    float excess_db = 0.0f;
    float active_fraction = 0.0f;
    float excess_fraction = 0.0f;
    float median_excess_db = 0.0f;
    float peak_excess_db = 0.0f;
    bool broad_band = false;
    bool transient_dominated = false;
    float coexist_fraction = 0.0f;
    int state = NONE;
    float confidence = 0.0f;
    std::vector<Contributor> contributors;
    bool valid = false;
};

class BuildupEngine {
public:
    static constexpr int kHistBins = 160; // 1 dB, -100..59

    struct BandStat {
        int activeFrames = 0;
        int excessFrames = 0;
        int coexistFrames = 0;
        float peakExcessDb = -1e30f;
        int excessHist[kHistBins] = {};
        int excessCount = 0;
        int levelHist[kHistBins] = {};
        int levelCount = 0;
    };

    struct SrcAcc {
        double energy = 0.0;
        int materialFrames = 0;
    };

    // Default calibration, a flat -20 dB envelope, statistics cleared.
    BuildupEngine();

    // Clears the statistics; calibration and envelope stay.
    void reset();

    void setCalibration(const BuildupCalibration& calibration) noexcept { calibration_ = calibration; }
    const BuildupCalibration& calibration() const noexcept { return calibration_; }

    // Loads the genre's upper envelope (34 values, dB relative to the master's
    // total level). Refused (false, the previous envelope stays) when a value is
    // not finite or lies beyond +-kMaxEnvelopeDb.
    bool setGenreUpperDb(const float* envelopeDb);
    const std::vector<float>& genreUpperDb() const noexcept { return genreUpperDb_; }

    // Per-frame steps, in this order for each cell that has a master.
    void beginFrame() noexcept;
    // Master band levels (dB) and the frame's master total level T (dB). Refused
    // (false, the frame stays without master) for unusable levels or total.
    bool setMaster(const float* levelsDb, float totalDb);
    // Refused (false) for a slot outside 0..63, a slot already in the frame, or
    // unusable levels.
    bool addSource(int slot, const float* levelsDb);
    void endFrame();

    // The sorted events built from the statistics; changes nothing.
    std::vector<BuildupEvent> finish() const;

    int framesFed() const noexcept { return framesFed_; }
    const BandStat& bandStat(int band) const { return bandStats_.at(static_cast<std::size_t>(band)); }
    std::size_t currentSourceCount() const noexcept { return sources_.size(); }

private:
    BuildupCalibration calibration_;
    std::vector<float> genreUpperDb_;
    int framesFed_ = 0;
    bool masterPresent_ = false;
    std::vector<float> masterRelDb_;
    std::vector<std::pair<int, std::array<float, kNumBands>>> sources_;
    std::vector<BandStat> bandStats_;
    std::vector<std::vector<SrcAcc>> sourceAcc_;
    float maxMasterTotalDb_ = -1e30f;
    float lastMasterTotalDb_ = -120.0f;
};

} // namespace buildup
} // namespace nemro

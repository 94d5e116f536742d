#pragma once

// Frequency masking between the sources of a mix on the 34-band ERB grid.
//
// Every frame carries the ERB band levels of up to 64 sources. Each source's
// energy is spread across neighbouring bands (its excitation); then, for every
// source (the target) and salient band, the other sources (the maskers) give a
// masking threshold and the target an audibility margin. Per (dominant masker,
// target, band) cell the engine counts frames and masked frames and keeps
// histograms of excitation, threshold, margin and of the cut of the dominant
// masker that would make the target audible again. finish() turns every cell
// with enough frames into a MaskingEvent.
//
// No locking inside: the owner serialises every call.

#include "engine/measurement/MeasurementTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace nemro {
namespace masking {

// The ERB grid of the analyzer's per-frame output.
constexpr int kNumBands = measurement_v2::kNumErbBands;
constexpr int kMaxSources = 64;

// Band levels (dB) an engine accepts. The analyzer floors band power at 1e-30
// (-300 dB); its unscaled FFT powers stay far below +200 dB. Anything outside,
// NaN or infinite is damaged input and refused.
constexpr float kMinBandDb = -300.0f;
constexpr float kMaxBandDb = 200.0f;

// True when all 34 levels are finite and inside [kMinBandDb, kMaxBandDb].
bool bandLevelsUsable(const float* levelsDb) noexcept;

struct Calibration {
    float spread_up_db_per_erb = -10.0f;
    float spread_down_db_per_erb = -25.0f;
    float smr_db = 4.0f;
    float salience_within_db = 12.0f;
    float target_active_within_db = 25.0f;
    float audible_floor_db = -70.0f;
    float fraction_risk = 0.2f;
    float fraction_actionable = 0.4f;
    float fraction_severe = 0.65f;
    float margin_severe_db = -6.0f;
    float margin_overlap_db = 6.0f;
    std::int32_t min_active_frames = 12;
    float fix_headroom_db = 1.0f;
};

enum MaskingState : std::int32_t {
    NONE = 0,
    SPECTRAL_OVERLAP = 1,
    MASKING_RISK = 2,
    ACTIONABLE_MASKING = 3,
    SEVERE_MASKING = 4,
};

// "SPECTRAL_OVERLAP" ... "SEVERE_MASKING"; "NONE" for any other value.
const char* maskingStateName(std::int32_t state) noexcept;

struct MaskingEvent {
    std::int32_t masker_slot = -1;
    std::int32_t target_slot = -1;
    float band_start_hz = 0.0f;
    float band_end_hz = 0.0f;
    float target_excitation_db = 0.0f;
    float masking_threshold_db = 0.0f;
    float audibility_margin_db = 0.0f;
    float target_active_fraction = 0.0f;
    float masked_fraction = 0.0f;
    std::int32_t state = NONE;
    std::int32_t severity = -1;
    float confidence = 0.0f;
    bool valid = false;
    float required_reduction_db = 0.0f;
    float unfixable_fraction = 0.0f;
    bool single_source_fix_possible = false;
};

// One source of the current frame, already spread.
struct SourceFrame {
    std::int32_t source = -1;
    std::array<float, kNumBands> excitation{};
    float peak = -1e30f;
    // 10^(excitation / 10) per band, kept so endFrame() sums maskers without
    // repeating the exponentials for every target.
    std::array<double, kNumBands> power{};
};

struct MaskingCell {
    static constexpr int kMarginBins = 160;      // 1 dB, -100..59
    // Excitation and threshold: 1 dB bins from -140 dB up to +119 dB. The band
    // levels are powers of the unscaled FFT, so ordinary program material lies
    // between about +20 and +80 dB; a histogram ending at +19 dB would pin both
    // medians at its top bin for nearly every real source.
    static constexpr int kLevelBins = 260;       // 1 dB, -140..119
    static constexpr int kLevelLowestDb = -140;
    static constexpr int kReductionBins = 97;    // 0.5 dB, 0..48

    std::uint32_t frames = 0;
    std::uint32_t maskedFrames = 0;
    std::uint32_t marginHistogram[kMarginBins] = {};
    std::uint32_t marginTotal = 0;
    std::uint32_t excitationHistogram[kLevelBins] = {};
    std::uint32_t excitationTotal = 0;
    std::uint32_t thresholdHistogram[kLevelBins] = {};
    std::uint32_t thresholdTotal = 0;
    std::uint32_t reductionHistogram[kReductionBins] = {};
    std::uint32_t fixableFrames = 0;
    std::uint32_t unfixableFrames = 0;
    // Lowest occupied bin of each histogram, so medians and quantiles start
    // their walk there instead of at bin 0.
    std::uint16_t marginLowest = kMarginBins - 1;
    std::uint16_t excitationLowest = kLevelBins - 1;
    std::uint16_t thresholdLowest = kLevelBins - 1;
    std::uint16_t reductionLowest = kReductionBins - 1;
};

class MaskingEngine {
public:
    MaskingEngine();

    // Restarts the engine with these settings.
    void prepare(const Calibration& calibration);
    const Calibration& calibration() const noexcept { return calibration_; }

    // Empties the current frame; called before the frame's sources are added.
    void beginFrame() noexcept { frame_.clear(); }

    // Adds one source's 34 ERB band levels (dB) to the current frame. Refused
    // (false, nothing changes) for a source outside 0..63, a source already in
    // the current frame, or unusable levels (see bandLevelsUsable).
    bool addSource(int source, const float* erbDb);

    // The two halves of addSource, so that engines with the same spreading can
    // share one spread: spreadSource fills `out` (false when refused as above,
    // apart from the duplicate test); addSpreadSource appends a frame spread by
    // an engine for which spreadsLike() holds (false for a bad or repeated
    // source).
    bool spreadSource(int source, const float* erbDb, SourceFrame& out) const;
    bool addSpreadSource(const SourceFrame& spread);
    bool spreadsLike(const MaskingEngine& other) const noexcept;

    // Evaluates the current frame and updates the cells.
    void endFrame();

    // The sorted event list built from the cells; the engine is unchanged.
    std::vector<MaskingEvent> finish() const;
    // The same list written into `events` (its previous contents replaced), so a
    // caller that refreshes a list every tick keeps reusing its memory.
    void finishInto(std::vector<MaskingEvent>& events) const;

    std::int32_t frameCount() const noexcept { return frameCount_; }
    std::size_t cellCount() const noexcept { return cellKeys_.size(); }
    std::size_t currentFrameSize() const noexcept { return frame_.size(); }
    std::int32_t activeFrames(int source) const noexcept;
    float sourcePeak(int source) const noexcept;

    static std::uint32_t cellKey(int masker, int target, int band) noexcept
    {
        return static_cast<std::uint32_t>(masker * (kMaxSources * kNumBands) + target * kNumBands + band);
    }

private:
    bool inFrame(int source) const noexcept;

    Calibration calibration_;
    std::int32_t frameCount_ = 0;
    std::vector<SourceFrame> frame_;
    float spread_[kNumBands][kNumBands] = {};       // dB, row = masker band, column = band reached
    double spreadPower_[kNumBands][kNumBands] = {}; // 10^(spread / 10)
    // The cells: a dense table from cell key to cell number (-1: no cell yet) and
    // the cells themselves in creation order, in fixed-size chunks so that a
    // growing table never moves the cells already made.
    static constexpr std::size_t kCellsPerChunk = 64;
    MaskingCell& cellFor(std::uint32_t key);
    const MaskingCell& cellAt(std::size_t number) const noexcept
    {
        return cellChunks_[number / kCellsPerChunk][number % kCellsPerChunk];
    }
    std::vector<std::int32_t> cellIndex_;
    std::vector<std::uint32_t> cellKeys_;
    std::vector<std::unique_ptr<MaskingCell[]>> cellChunks_;
    std::array<std::int32_t, kMaxSources> activeFrames_{};
    std::array<float, kMaxSources> sourcePeak_{};
    std::vector<std::size_t> maskers_; // scratch of endFrame
    float bandEdgeHz_[kNumBands + 1] = {}; // ERB band edges; edge b is band b's lower edge
    // Scratch of finishInto (sort keys); holds nothing between calls.
    mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> orderScratch_;
    mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> sortScratch_;
};

} // namespace masking
} // namespace nemro

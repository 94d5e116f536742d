#include "engine/measurement/MaskingEngine.h"

#include <algorithm>
#include <cmath>

namespace nemro {
namespace masking {

namespace {

constexpr double kPowerFloor = 1e-30;

double dbToPower(double db) noexcept
{
    return std::pow(10.0, db / 10.0);
}

double powerToDb(double power) noexcept
{
    return 10.0 * std::log10(std::max(power, kPowerFloor));
}

int clampBin(double value, int lowest, int highest) noexcept
{
    // value is finite here; clamp in double before converting.
    const double clamped = std::min(std::max(value, static_cast<double>(lowest)), static_cast<double>(highest));
    return static_cast<int>(clamped);
}

// Median of a 1 dB histogram: the first bin whose running count exceeds
// floor(total / 2), reported as the bin's lower edge + 0.5 dB.
float histogramMedian(const std::uint32_t* histogram, int bins, std::uint32_t total, int lowestValue) noexcept
{
    if (total == 0)
        return 0.0f;
    const std::uint64_t half = total / 2;
    std::uint64_t running = 0;
    for (int b = 0; b < bins; ++b) {
        running += histogram[b];
        if (running > half)
            return static_cast<float>(lowestValue + b) + 0.5f;
    }
    return static_cast<float>(lowestValue + bins - 1) + 0.5f;
}

bool eventBefore(const MaskingEvent& a, const MaskingEvent& b) noexcept
{
    if (a.severity != b.severity)
        return a.severity > b.severity;
    if (a.masked_fraction != b.masked_fraction)
        return a.masked_fraction > b.masked_fraction;
    if (a.masker_slot != b.masker_slot)
        return a.masker_slot < b.masker_slot;
    if (a.target_slot != b.target_slot)
        return a.target_slot < b.target_slot;
    return a.band_start_hz < b.band_start_hz;
}

} // namespace

bool bandLevelsUsable(const float* levelsDb) noexcept
{
    if (levelsDb == nullptr)
        return false;
    for (int b = 0; b < kNumBands; ++b) {
        const float v = levelsDb[b];
        // NaN fails both comparisons; infinities fail one.
        if (!(v >= kMinBandDb && v <= kMaxBandDb))
            return false;
    }
    return true;
}

const char* maskingStateName(std::int32_t state) noexcept
{
    switch (state) {
    case SPECTRAL_OVERLAP:
        return "SPECTRAL_OVERLAP";
    case MASKING_RISK:
        return "MASKING_RISK";
    case ACTIONABLE_MASKING:
        return "ACTIONABLE_MASKING";
    case SEVERE_MASKING:
        return "SEVERE_MASKING";
    default:
        return "NONE";
    }
}

MaskingEngine::MaskingEngine()
{
    prepare(Calibration{});
}

void MaskingEngine::prepare(const Calibration& calibration)
{
    calibration_ = calibration;
    for (int i = 0; i < kNumBands; ++i) {
        for (int k = 0; k < kNumBands; ++k) {
            const float db = k >= i ? static_cast<float>(k - i) * calibration_.spread_up_db_per_erb
                                    : static_cast<float>(i - k) * calibration_.spread_down_db_per_erb;
            spread_[i][k] = db;
            spreadPower_[i][k] = dbToPower(static_cast<double>(db));
        }
    }
    frameCount_ = 0;
    frame_.clear();
    frame_.reserve(kMaxSources);
    maskers_.clear();
    maskers_.reserve(kMaxSources);
    cells_.clear();
    activeFrames_.fill(0);
    sourcePeak_.fill(-1e30f);
}

bool MaskingEngine::spreadsLike(const MaskingEngine& other) const noexcept
{
    return calibration_.spread_up_db_per_erb == other.calibration_.spread_up_db_per_erb
        && calibration_.spread_down_db_per_erb == other.calibration_.spread_down_db_per_erb;
}

bool MaskingEngine::inFrame(int source) const noexcept
{
    for (const SourceFrame& f : frame_)
        if (f.source == source)
            return true;
    return false;
}

bool MaskingEngine::spreadSource(int source, const float* erbDb, SourceFrame& out) const
{
    if (source < 0 || source >= kMaxSources || !bandLevelsUsable(erbDb))
        return false;

    // 10^((L_i + s_ik) / 10) = 10^(L_i / 10) x 10^(s_ik / 10): one exponential per
    // band instead of one per band pair.
    double levelPower[kNumBands];
    for (int i = 0; i < kNumBands; ++i)
        levelPower[i] = dbToPower(static_cast<double>(erbDb[i]));

    out.source = source;
    out.peak = -1e30f;
    for (int k = 0; k < kNumBands; ++k) {
        double sum = 0.0;
        for (int i = 0; i < kNumBands; ++i)
            sum += levelPower[i] * spreadPower_[i][k];
        const float e = static_cast<float>(powerToDb(sum));
        const std::size_t ku = static_cast<std::size_t>(k);
        out.excitation[ku] = e;
        out.power[ku] = dbToPower(static_cast<double>(e));
        out.peak = std::max(out.peak, e);
    }
    return true;
}

bool MaskingEngine::addSpreadSource(const SourceFrame& spread)
{
    if (spread.source < 0 || spread.source >= kMaxSources || inFrame(spread.source))
        return false;
    frame_.push_back(spread);
    return true;
}

bool MaskingEngine::addSource(int source, const float* erbDb)
{
    if (source < 0 || source >= kMaxSources || inFrame(source))
        return false;
    SourceFrame f;
    if (!spreadSource(source, erbDb, f))
        return false;
    frame_.push_back(f);
    return true;
}

std::int32_t MaskingEngine::activeFrames(int source) const noexcept
{
    if (source < 0 || source >= kMaxSources)
        return 0;
    return activeFrames_[static_cast<std::size_t>(source)];
}

float MaskingEngine::sourcePeak(int source) const noexcept
{
    if (source < 0 || source >= kMaxSources)
        return -1e30f;
    return sourcePeak_[static_cast<std::size_t>(source)];
}

void MaskingEngine::endFrame()
{
    frameCount_ += 1;
    for (const SourceFrame& f : frame_) {
        float& peak = sourcePeak_[static_cast<std::size_t>(f.source)];
        peak = std::max(peak, f.peak);
    }
    if (frame_.size() < 2)
        return;

    const Calibration& c = calibration_;
    const float floorDb = c.audible_floor_db;

    // Sources loud enough anywhere to mask anything.
    maskers_.clear();
    for (std::size_t i = 0; i < frame_.size(); ++i)
        if (frame_[i].peak > floorDb)
            maskers_.push_back(i);

    for (std::size_t ti = 0; ti < frame_.size(); ++ti) {
        const SourceFrame& target = frame_[ti];
        const std::size_t ts = static_cast<std::size_t>(target.source);
        if (target.peak <= floorDb || target.peak < sourcePeak_[ts] - c.target_active_within_db)
            continue;
        activeFrames_[ts] += 1;

        for (int k = 0; k < kNumBands; ++k) {
            const std::size_t ku = static_cast<std::size_t>(k);
            const float e = target.excitation[ku];
            if (e < target.peak - c.salience_within_db || e <= floorDb)
                continue;

            // A masker masks in this band only where its own excitation is audible:
            // a source whose spread energy lies at or below the floor here (for
            // example one far away in frequency) neither masks nor overlaps.
            double total = 0.0;
            const SourceFrame* dominant = nullptr;
            for (std::size_t mi : maskers_) {
                const SourceFrame& m = frame_[mi];
                if (m.source == target.source || m.excitation[ku] <= floorDb)
                    continue;
                total += m.power[ku];
                if (dominant == nullptr || m.excitation[ku] > dominant->excitation[ku])
                    dominant = &m;
            }
            if (!(total > 0.0) || dominant == nullptr)
                continue;
            const double dominantPower = dominant->power[ku];

            const double eDb = static_cast<double>(e);
            const double threshold = powerToDb(total) - static_cast<double>(c.smr_db);
            const double margin = eDb - threshold;

            bool fixable = true;
            double reduction = 0.0;
            if (margin < 0.0) {
                const double aim = dbToPower(eDb + static_cast<double>(c.smr_db) - static_cast<double>(c.fix_headroom_db));
                const double others = std::max(total - dominantPower, 0.0);
                if (others >= aim)
                    fixable = false;
                else
                    reduction = std::max(10.0 * std::log10(dominantPower / (aim - others)), 0.0);
            }

            MaskingCell& cell = cells_[cellKey(dominant->source, target.source, k)];
            cell.frames += 1;
            if (margin < 0.0)
                cell.maskedFrames += 1;
            cell.marginHistogram[clampBin(std::floor(margin), -100, 59) + 100] += 1;
            cell.marginTotal += 1;
            cell.excitationHistogram[clampBin(std::floor(eDb), -140, 19) + 140] += 1;
            cell.excitationTotal += 1;
            cell.thresholdHistogram[clampBin(std::floor(threshold), -140, 19) + 140] += 1;
            cell.thresholdTotal += 1;
            if (fixable) {
                cell.reductionHistogram[clampBin(std::ceil(2.0 * reduction), 0, MaskingCell::kReductionBins - 1)] += 1;
                cell.fixableFrames += 1;
            } else {
                cell.unfixableFrames += 1;
            }
        }
    }
}

std::vector<MaskingEvent> MaskingEngine::finish() const
{
    std::vector<MaskingEvent> events;
    if (frameCount_ <= 0)
        return events;

    const Calibration& c = calibration_;
    const std::uint32_t minFrames = static_cast<std::uint32_t>(std::max(c.min_active_frames, 0));
    const double confidenceFrames = 10.0 * static_cast<double>(std::max(c.min_active_frames, 1));

    for (const auto& entry : cells_) {
        const std::uint32_t key = entry.first;
        const MaskingCell& cell = entry.second;
        if (cell.frames < minFrames || cell.frames == 0)
            continue;

        MaskingEvent ev;
        const int masker = static_cast<int>(key / static_cast<std::uint32_t>(kMaxSources * kNumBands));
        const int target = static_cast<int>((key / static_cast<std::uint32_t>(kNumBands)) % static_cast<std::uint32_t>(kMaxSources));
        const int band = static_cast<int>(key % static_cast<std::uint32_t>(kNumBands));
        ev.masker_slot = masker;
        ev.target_slot = target;
        ev.band_start_hz = static_cast<float>(measurement_v2::erbBandLowHz(band));
        ev.band_end_hz = static_cast<float>(measurement_v2::erbBandHighHz(band));

        ev.target_excitation_db = histogramMedian(cell.excitationHistogram, MaskingCell::kLevelBins, cell.excitationTotal, -140);
        ev.masking_threshold_db = histogramMedian(cell.thresholdHistogram, MaskingCell::kLevelBins, cell.thresholdTotal, -140);
        ev.audibility_margin_db = histogramMedian(cell.marginHistogram, MaskingCell::kMarginBins, cell.marginTotal, -100);

        const double frames = static_cast<double>(cell.frames);
        ev.target_active_fraction = static_cast<float>(static_cast<double>(activeFrames_[static_cast<std::size_t>(target)])
                                                       / static_cast<double>(frameCount_));
        ev.masked_fraction = static_cast<float>(static_cast<double>(cell.maskedFrames) / frames);

        const float margin = ev.audibility_margin_db;
        const float f = ev.masked_fraction;
        if (margin >= c.margin_overlap_db && f < c.fraction_risk)
            ev.state = SPECTRAL_OVERLAP;
        else if (f >= c.fraction_severe || margin <= c.margin_severe_db)
            ev.state = SEVERE_MASKING;
        else if (f >= c.fraction_actionable)
            ev.state = ACTIONABLE_MASKING;
        else if (f >= c.fraction_risk)
            ev.state = MASKING_RISK;
        else
            ev.state = SPECTRAL_OVERLAP;
        ev.severity = ev.state - 1;

        ev.unfixable_fraction = static_cast<float>(static_cast<double>(cell.unfixableFrames) / frames);
        ev.single_source_fix_possible = ev.unfixable_fraction < c.fraction_risk;

        ev.required_reduction_db = 0.0f;
        if (ev.single_source_fix_possible) {
            // (1 - risk) in double from the float setting: 1 - 0.2f lies just under
            // 0.8, so 0.8 x 120 frames gives 96 and not 97.
            const std::uint64_t needed = static_cast<std::uint64_t>(std::ceil((1.0 - static_cast<double>(c.fraction_risk)) * frames));
            std::uint64_t running = 0;
            for (int b = 0; b < MaskingCell::kReductionBins; ++b) {
                running += cell.reductionHistogram[b];
                if (running >= needed) {
                    ev.required_reduction_db = static_cast<float>(b) * 0.5f;
                    break;
                }
            }
        }

        ev.confidence = static_cast<float>(std::min(std::max(frames / confidenceFrames, 0.05), 1.0));
        ev.valid = true;
        events.push_back(ev);
    }

    std::sort(events.begin(), events.end(), eventBefore);
    return events;
}

} // namespace masking
} // namespace nemro

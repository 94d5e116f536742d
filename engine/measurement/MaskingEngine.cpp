/*
 * Turns per-frame band levels of several sources into statistics about which source covers which
 * other, one band at a time. A source's levels are spread across the bands into an excitation
 * pattern (spreadSource) and added to the current frame. endFrame then records, for each target
 * band that stands out, the loudest other source there, its margin and the cut it would need, in a
 * cell keyed by masker, target and band. finishInto turns each cell that has enough frames into a
 * classified, ordered event. prepare, which the constructor also runs, resets all of this and
 * builds the spread tables that every later call reads.
 */
#include "engine/measurement/MaskingEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace nemro {
namespace masking {

namespace {

// Floor applied before log10 so zero power gives -300 dB instead of minus infinity.
constexpr double kPowerFloor = 1e-30;
// Level histograms cover kLevelLo..kLevelHi in 1 dB bins; a level L lands in bin floor(L) -
// kLevelLo after clamping.
constexpr int kLevelLo = MaskingCell::kLevelLowestDb;
constexpr int kLevelHi = MaskingCell::kLevelLowestDb + MaskingCell::kLevelBins - 1;

double dbToPower(double db) noexcept
{
    return std::pow(10.0, db / 10.0);
}

double powerToDb(double power) noexcept
{
    return 10.0 * std::log10(std::max(power, kPowerFloor));
}

// Callers pass floor or ceil results, so the value is already whole and the cast only changes
// type. Example: a margin of -3.7 floors to -4 and stays -4 within -100..59.
int clampBin(double value, int lowest, int highest) noexcept
{
    // value is finite here; clamp in double before converting.
    const double clamped = std::min(std::max(value, static_cast<double>(lowest)), static_cast<double>(highest));
    return static_cast<int>(clamped);
}

// Median of a 1 dB histogram: the first bin whose running count exceeds
// floor(total / 2), reported as the bin's lower edge + 0.5 dB.
// `firstBin` is the lowest occupied bin (bins below it are empty).
float histogramMedian(const std::uint32_t* histogram, int bins, std::uint32_t total, int firstBin, int lowestValue) noexcept
{
    if (total == 0)
        return 0.0f;
    // For total 5, half is 2 and the third sample decides; for total 4 it is also the third, so
    // even counts give the upper median.
    const std::uint64_t half = total / 2;
    std::uint64_t running = 0;
    for (int b = firstBin; b < bins; ++b) {
        running += histogram[b];
        if (running > half)
            return static_cast<float>(lowestValue + b) + 0.5f;
    }
    // Reached only if the bins hold fewer counts than total; it reports the top bin.
    return static_cast<float>(lowestValue + bins - 1) + 0.5f;
}

// Event order as one integer, smallest first: higher severity, then higher
// masked fraction, then lower masker, target and band (band edges rise with the
// band number). Severity is 0..3 and the masked fraction a float in [0, 1],
// whose bit pattern rises with its value, so the packing keeps exact ties.
std::uint64_t orderKey(const MaskingEvent& ev, int band) noexcept
{
    std::uint32_t fractionBits = 0;
    static_assert(sizeof(fractionBits) == sizeof(ev.masked_fraction), "float is 32-bit");
    std::memcpy(&fractionBits, &ev.masked_fraction, sizeof(fractionBits));
    constexpr std::uint32_t kOneBits = 0x3F800000u; // 1.0f
    // Subtracting from 3 makes severity 3 rank 0, so the most severe events sort first.
    const std::uint64_t severityRank = static_cast<std::uint64_t>(3 - ev.severity);
    // A fraction of 1.0 ranks 0 and 0.5 (0x3F000000) ranks 0x00800000, so larger fractions sort
    // earlier. The rank fits in 30 bits because kOneBits is below 2^30.
    const std::uint64_t fractionRank = kOneBits - std::min(fractionBits, kOneBits);
    // Layout: band in bits 0-5, target in 6-11, masker in 12-17, fraction rank in 18-47, severity
    // rank in 48-49, which is why the sort reads 50 key bits.
    return (severityRank << 48) | (fractionRank << 18) | (static_cast<std::uint64_t>(ev.masker_slot) << 12)
         | (static_cast<std::uint64_t>(ev.target_slot) << 6) | static_cast<std::uint64_t>(band);
}

// Sorts (key, index) pairs by key: keys are unique (they end in masker, target
// and band), so any correct sort gives the same order. A least-significant-digit
// radix sort over the 50 key bits, skipping digits that all keys share.
void sortByKey(std::vector<std::pair<std::uint64_t, std::uint32_t>>& items,
               std::vector<std::pair<std::uint64_t, std::uint32_t>>& scratch)
{
    // Short lists go to std::sort, which compares pairs by key first; unique keys mean the index
    // never decides.
    if (items.size() < 256) {
        std::sort(items.begin(), items.end());
        return;
    }
    constexpr int kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    constexpr int kKeyBits = 50;
    scratch.resize(items.size());
    std::vector<std::uint32_t> counts(kBuckets);
    // Shifts 0, 11, 22, 33 and 44 give five passes of 11 bits, covering all 50 key bits.
    for (int shift = 0; shift < kKeyBits; shift += kDigitBits) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (const auto& item : items)
            ++counts[static_cast<std::size_t>(item.first >> shift) & (kBuckets - 1)];
        // items has at least 256 entries here, so front() exists; a digit shared by every key
        // would leave the order as it is, so the pass is skipped.
        if (counts[static_cast<std::size_t>(items.front().first >> shift) & (kBuckets - 1)] == items.size())
            continue; // every key has the same digit here
        // Turns the counts into starting positions, an exclusive prefix sum, for each digit value.
        std::uint32_t position = 0;
        for (std::uint32_t& c : counts) {
            const std::uint32_t n = c;
            c = position;
            position += n;
        }
        // Scattering in input order keeps the sort stable, which the least-significant-digit
        // method needs; after the swap, items holds this pass's result.
        for (const auto& item : items)
            scratch[counts[static_cast<std::size_t>(item.first >> shift) & (kBuckets - 1)]++] = item;
        items.swap(scratch);
    }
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

// Any value other than the four states named here, including NONE itself, maps to "NONE".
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

// Running prepare with a default Calibration leaves a newly built engine ready to take frames.
MaskingEngine::MaskingEngine()
{
    prepare(Calibration{});
}

void MaskingEngine::prepare(const Calibration& calibration)
{
    calibration_ = calibration;
    // Builds kNumBands + 1 edges, so band b spans bandEdgeHz_[b] to bandEdgeHz_[b + 1], as
    // finishInto reads them.
    for (int e = 0; e <= kNumBands; ++e)
        bandEdgeHz_[e] = static_cast<float>(measurement_v2::erbBandLowHz(e));
    for (int i = 0; i < kNumBands; ++i) {
        for (int k = 0; k < kNumBands; ++k) {
            // The spread from band i to band k uses the upward slope when k is at or above i, and
            // the downward one otherwise, scaled by the distance in bands. Example: i = 2, k = 5
            // gives 3 x spread_up_db_per_erb. The diagonal is 0 dB, which is power 1.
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
    // The key-to-cell table is filled with -1, meaning no cell, only on first use; its size covers
    // every masker, target and band.
    if (cellIndex_.empty())
        cellIndex_.assign(static_cast<std::size_t>(kMaxSources * kMaxSources * kNumBands), -1);
    // Only keys used since the last reset are set back to -1, which avoids refilling the whole
    // table.
    for (std::uint32_t key : cellKeys_)
        cellIndex_[key] = -1;
    cellKeys_.clear();
    cellChunks_.clear();
    activeFrames_.fill(0);
    sourcePeak_.fill(-1e30f);
}

// The spread tables depend only on these two slopes, so equal slopes mean both engines compute the
// same excitation from the same levels.
bool MaskingEngine::spreadsLike(const MaskingEngine& other) const noexcept
{
    return calibration_.spread_up_db_per_erb == other.calibration_.spread_up_db_per_erb
        && calibration_.spread_down_db_per_erb == other.calibration_.spread_down_db_per_erb;
}

// Linear scan; frame_ holds each slot at most once because every add checks this first.
bool MaskingEngine::inFrame(int source) const noexcept
{
    for (const SourceFrame& f : frame_)
        if (f.source == source)
            return true;
    return false;
}

// On any rejection it returns false before writing to out.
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
    // Excitation in band k is the power sum over all bands i of level power times spread power.
    // Example: two bands at 60 dB, each spreading 0 dB into k, give 2e6, which is about 63.0 dB.
    for (int k = 0; k < kNumBands; ++k) {
        double sum = 0.0;
        for (int i = 0; i < kNumBands; ++i)
            sum += levelPower[i] * spreadPower_[i][k];
        const float e = static_cast<float>(powerToDb(sum));
        const std::size_t ku = static_cast<std::size_t>(k);
        out.excitation[ku] = e;
        // Power is derived from the float-rounded excitation, so excitation and power stay
        // consistent when endFrame compares the first and adds the second.
        out.power[ku] = dbToPower(static_cast<double>(e));
        out.peak = std::max(out.peak, e);
    }
    return true;
}

// Takes an already spread frame, for example from an engine with the same spreads; only the slot
// and uniqueness are checked, not the excitation values.
bool MaskingEngine::addSpreadSource(const SourceFrame& spread)
{
    if (spread.source < 0 || spread.source >= kMaxSources || inFrame(spread.source))
        return false;
    frame_.push_back(spread);
    return true;
}

bool MaskingEngine::addSource(int source, const float* erbDb)
{
    // The duplicate check comes before spreading, so a rejected source costs no exponentials.
    if (source < 0 || source >= kMaxSources || inFrame(source))
        return false;
    SourceFrame f;
    if (!spreadSource(source, erbDb, f))
        return false;
    frame_.push_back(f);
    return true;
}

MaskingCell& MaskingEngine::cellFor(std::uint32_t key)
{
    // The reference is into cellIndex_, so writing slot records the new cell number for this key.
    std::int32_t& slot = cellIndex_[key];
    if (slot < 0) {
        const std::size_t number = cellKeys_.size();
        // A new chunk of kCellsPerChunk value-initialised cells starts whenever the count reaches
        // a multiple of the chunk size. Existing chunks never move, so cells handed out earlier
        // keep their addresses.
        if (number % kCellsPerChunk == 0)
            cellChunks_.emplace_back(new MaskingCell[kCellsPerChunk]());
        cellKeys_.push_back(key);
        slot = static_cast<std::int32_t>(number);
    }
    const std::size_t number = static_cast<std::size_t>(slot);
    return cellChunks_[number / kCellsPerChunk][number % kCellsPerChunk];
}

// Slots out of range read as 0 active frames and a -1e30 peak, the same values prepare sets.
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
    // Peaks update before the two-source check, so frames with a single source still raise that
    // source's running peak.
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
        // A target counts only when its frame peak is above the floor and within
        // target_active_within_db of its loudest frame so far. Example: with a running peak of 80
        // and a setting of 20, the frame peak must reach 60. The running peak already includes
        // this frame.
        if (target.peak <= floorDb || target.peak < sourcePeak_[ts] - c.target_active_within_db)
            continue;
        activeFrames_[ts] += 1;

        for (int k = 0; k < kNumBands; ++k) {
            const std::size_t ku = static_cast<std::size_t>(k);
            const float e = target.excitation[ku];
            // Only salient bands count: within salience_within_db of this frame's peak and above
            // the floor.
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
            // The negated test also skips a NaN total.
            if (!(total > 0.0) || dominant == nullptr)
                continue;
            const double dominantPower = dominant->power[ku];

            const double eDb = static_cast<double>(e);
            // Masking threshold: total masker level minus the signal-to-mask ratio. A negative
            // margin means the target lies below it.
            const double threshold = powerToDb(total) - static_cast<double>(c.smr_db);
            const double margin = eDb - threshold;

            bool fixable = true;
            double reduction = 0.0;
            if (margin < 0.0) {
                // aim is the total masker power that would leave exactly fix_headroom_db of
                // margin; others is what stays if only the dominant source is cut.
                const double aim = dbToPower(eDb + static_cast<double>(c.smr_db) - static_cast<double>(c.fix_headroom_db));
                const double others = std::max(total - dominantPower, 0.0);
                if (others >= aim)
                    fixable = false;
                else
                    reduction = std::max(10.0 * std::log10(dominantPower / (aim - others)), 0.0);
            }

            // The whole band is booked against the dominant source alone, though other maskers
            // contributed to total.
            MaskingCell& cell = cellFor(cellKey(dominant->source, target.source, k));
            cell.frames += 1;
            if (margin < 0.0)
                cell.maskedFrames += 1;
            // Margins clamp to -100..59 and shift by 100 into bins 0..159. Example: -10.04 floors
            // to -11, which is bin 89.
            const int marginBin = clampBin(std::floor(margin), -100, 59) + 100;
            cell.marginHistogram[marginBin] += 1;
            cell.marginTotal += 1;
            cell.marginLowest = std::min(cell.marginLowest, static_cast<std::uint16_t>(marginBin));
            const int excitationBin = clampBin(std::floor(eDb), kLevelLo, kLevelHi) - kLevelLo;
            cell.excitationHistogram[excitationBin] += 1;
            cell.excitationTotal += 1;
            cell.excitationLowest = std::min(cell.excitationLowest, static_cast<std::uint16_t>(excitationBin));
            const int thresholdBin = clampBin(std::floor(threshold), kLevelLo, kLevelHi) - kLevelLo;
            cell.thresholdHistogram[thresholdBin] += 1;
            cell.thresholdTotal += 1;
            cell.thresholdLowest = std::min(cell.thresholdLowest, static_cast<std::uint16_t>(thresholdBin));
            if (fixable) {
                // Cuts go in half-dB bins, rounded up: 13.97 dB gives ceil(27.94) = 28, which is
                // bin 28, or 14.0 dB. Unmasked frames go to bin 0.
                const int reductionBin = clampBin(std::ceil(2.0 * reduction), 0, MaskingCell::kReductionBins - 1);
                cell.reductionHistogram[reductionBin] += 1;
                cell.reductionLowest = std::min(cell.reductionLowest, static_cast<std::uint16_t>(reductionBin));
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
    finishInto(events);
    return events;
}

void MaskingEngine::finishInto(std::vector<MaskingEvent>& events) const
{
    events.clear();
    // With no frames counted there is nothing to divide by, so the result is empty.
    if (frameCount_ <= 0)
        return;

    const Calibration& c = calibration_;
    // A negative min_active_frames acts as 0. The frames == 0 test below still keeps division by
    // zero out.
    const std::uint32_t minFrames = static_cast<std::uint32_t>(std::max(c.min_active_frames, 0));
    // Full confidence needs ten times the minimum frames, and at least 10 frames.
    const double confidenceFrames = 10.0 * static_cast<double>(std::max(c.min_active_frames, 1));

    std::vector<std::pair<std::uint64_t, std::uint32_t>>& order = orderScratch_;
    order.clear();
    events.reserve(cellKeys_.size());
    order.reserve(cellKeys_.size());
    for (std::size_t number = 0; number < cellKeys_.size(); ++number) {
        const std::uint32_t key = cellKeys_[number];
        const MaskingCell& cell = cellAt(number);
        if (cell.frames < minFrames || cell.frames == 0)
            continue;

        MaskingEvent ev;
        // Decodes the key as masker x (kMaxSources x kNumBands) + target x kNumBands + band.
        const int masker = static_cast<int>(key / static_cast<std::uint32_t>(kMaxSources * kNumBands));
        const int target = static_cast<int>((key / static_cast<std::uint32_t>(kNumBands)) % static_cast<std::uint32_t>(kMaxSources));
        const int band = static_cast<int>(key % static_cast<std::uint32_t>(kNumBands));
        ev.masker_slot = masker;
        ev.target_slot = target;
        ev.band_start_hz = bandEdgeHz_[band];
        ev.band_end_hz = bandEdgeHz_[band + 1];

        ev.target_excitation_db = histogramMedian(cell.excitationHistogram, MaskingCell::kLevelBins, cell.excitationTotal,
                                                  cell.excitationLowest, kLevelLo);
        ev.masking_threshold_db = histogramMedian(cell.thresholdHistogram, MaskingCell::kLevelBins, cell.thresholdTotal,
                                                  cell.thresholdLowest, kLevelLo);
        ev.audibility_margin_db = histogramMedian(cell.marginHistogram, MaskingCell::kMarginBins, cell.marginTotal,
                                                  cell.marginLowest, -100);

        const double frames = static_cast<double>(cell.frames);
        ev.target_active_fraction = static_cast<float>(static_cast<double>(activeFrames_[static_cast<std::size_t>(target)])
                                                       / static_cast<double>(frameCount_));
        ev.masked_fraction = static_cast<float>(static_cast<double>(cell.maskedFrames) / frames);

        const float margin = ev.audibility_margin_db;
        const float f = ev.masked_fraction;
        // Order matters: a small masked fraction with a wide margin is overlap before any other
        // test. Next, a severe fraction or a median margin at or below margin_severe_db is severe
        // before the actionable and risk levels are tried.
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
        // Cutting one source is judged possible when frames where even removing the dominant
        // source falls short are rarer than fraction_risk.
        ev.single_source_fix_possible = ev.unfixable_fraction < c.fraction_risk;

        ev.required_reduction_db = 0.0f;
        if (ev.single_source_fix_possible) {
            // (1 - risk) in double from the float setting: 1 - 0.2f lies just under
            // 0.8, so 0.8 x 120 frames gives 96 and not 97.
            const std::uint64_t needed = static_cast<std::uint64_t>(std::ceil((1.0 - static_cast<double>(c.fraction_risk)) * frames));
            std::uint64_t running = 0;
            // Finds the smallest half-dB cut that covers at least needed frames. Only fixable
            // frames sit in the histogram. If the count is never reached, the value stays 0.
            for (int b = cell.reductionLowest; b < MaskingCell::kReductionBins; ++b) {
                running += cell.reductionHistogram[b];
                if (running >= needed) {
                    ev.required_reduction_db = static_cast<float>(b) * 0.5f;
                    break;
                }
            }
        }

        // Example: with min_active_frames 5, 25 frames give 25 / 50 = 0.5. The value is clamped to
        // 0.05..1.
        ev.confidence = static_cast<float>(std::min(std::max(frames / confidenceFrames, 0.05), 1.0));
        ev.valid = true;
        // Each key is paired with the event's index at the time it is pushed, so the sorted pairs
        // tell where every event must come from.
        order.emplace_back(orderKey(ev, band), static_cast<std::uint32_t>(events.size()));
        events.push_back(ev);
    }

    // Sort the keys, then move the events into place by following the
    // permutation's cycles (events[i] takes the event at order[i].second).
    sortByKey(order, sortScratch_);
    // Marks pairs already placed; no real index can equal this value.
    constexpr std::uint32_t kPlaced = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i].second == kPlaced)
            continue;
        const MaskingEvent held = events[i];
        std::size_t j = i;
        // Example: sources [2, 0, 1] from i = 0 hold e0, set events[0] = e2, events[2] = e1, then
        // events[1] = e0. Each slot k ends with the old event order[k].second, with no second
        // event vector.
        for (;;) {
            const std::size_t from = order[j].second;
            order[j].second = kPlaced;
            if (from == i) {
                events[j] = held;
                break;
            }
            events[j] = events[from];
            j = from;
        }
    }
}

} // namespace masking
} // namespace nemro

/*
 * Records, frame by frame, how often each ERB band of the master, taken relative to the master's
 * total level, sits above a genre upper envelope, and which source slots hold the band's power in
 * those frames. Each frame is fed as beginFrame, setMaster, addSource per slot, then endFrame.
 * Band statistics and per-band, per-slot accumulators last until reset; calibration and envelope
 * survive it. finish only reads them: it merges adjacent flagged bands into events, classifies
 * each event and sorts the result.
 */
#include "engine/measurement/BuildupEngine.h"

#include <algorithm>
#include <cmath>

namespace nemro {
namespace buildup {

namespace {

// Floor applied before log10, so zero power gives -300 dB instead of minus infinity.
constexpr double kPowerFloor = 1e-30;

// The negated range test also rejects NaN, so one NaN band makes the whole frame input unusable.
bool levelsUsable(const float* levelsDb) noexcept
{
    if (levelsDb == nullptr)
        return false;
    for (int b = 0; b < kNumBands; ++b) {
        const float v = levelsDb[b];
        if (!(v >= kMinBandDb && v <= kMaxBandDb))
            return false;
    }
    return true;
}

// One-dB bins from -100 dB (bin 0) to 59 dB (bin 159), with values outside clamped into the end
// bins. Example: -3.2 floors to -4, which is bin 96; -250 lands in bin 0.
int histBin(float value) noexcept
{
    const double v = std::floor(static_cast<double>(value));
    const double clamped = std::min(std::max(v, -100.0), 59.0);
    return static_cast<int>(clamped) + 100;
}

// Returns the centre of the first bin where the running count passes count/2. Example: count 5
// gives half 2, so the third entry's bin k yields k-100+0.5. Zero entries give 0.
float histMedian(const int* hist, int count) noexcept
{
    if (count <= 0)
        return 0.0f;
    const long half = count / 2;
    long running = 0;
    for (int k = 0; k < BuildupEngine::kHistBins; ++k) {
        running += hist[k];
        if (running > half)
            return static_cast<float>(k - 100) + 0.5f;
    }
    return 59.5f;
}

} // namespace

const char* buildupStateName(int state) noexcept
{
    switch (state) {
    case DENSE_IN_SPEC:
        return "DENSE_IN_SPEC";
    case HOT_SINGLE_SOURCE:
        return "HOT_SINGLE_SOURCE";
    case BUILDUP_RISK:
        return "BUILDUP_RISK";
    case ACTIONABLE_BUILDUP:
        return "ACTIONABLE_BUILDUP";
    case CRITICAL_BUILDUP:
        return "CRITICAL_BUILDUP";
    default:
        return "NONE";
    }
}

// The envelope starts flat at -20 dB per band; reset sizes every per-band container.
BuildupEngine::BuildupEngine()
    : genreUpperDb_(static_cast<std::size_t>(kNumBands), -20.0f)
{
    sources_.reserve(kMaxSources);
    reset();
}

// Also resets maxMasterTotalDb_, so the activity gate in endFrame restarts from the next master.
void BuildupEngine::reset()
{
    framesFed_ = 0;
    masterPresent_ = false;
    masterRelDb_.assign(static_cast<std::size_t>(kNumBands), -120.0f);
    sources_.clear();
    bandStats_.assign(static_cast<std::size_t>(kNumBands), BandStat{});
    // sourceAcc_ is indexed [band][slot], with all kMaxSources slots preallocated so endFrame can
    // index by slot directly.
    sourceAcc_.assign(static_cast<std::size_t>(kNumBands),
                      std::vector<SrcAcc>(static_cast<std::size_t>(kMaxSources), SrcAcc{}));
    maxMasterTotalDb_ = -1e30f;
    lastMasterTotalDb_ = -120.0f;
}

// All values are checked before any is assigned, so a refused envelope leaves the old one whole.
bool BuildupEngine::setGenreUpperDb(const float* envelopeDb)
{
    if (envelopeDb == nullptr)
        return false;
    for (int b = 0; b < kNumBands; ++b) {
        const float v = envelopeDb[b];
        if (!(v >= -kMaxEnvelopeDb && v <= kMaxEnvelopeDb))
            return false;
    }
    genreUpperDb_.assign(envelopeDb, envelopeDb + kNumBands);
    return true;
}

// masterRelDb_ keeps the previous frame's levels, but clearing masterPresent_ makes endFrame
// ignore them until setMaster succeeds.
void BuildupEngine::beginFrame() noexcept
{
    masterPresent_ = false;
    sources_.clear();
}

// Each band is stored as level minus total: a band at -18 dB with a total of -12 becomes -6. The
// max and last totals feed endFrame's activity gate.
bool BuildupEngine::setMaster(const float* levelsDb, float totalDb)
{
    if (!levelsUsable(levelsDb) || !(totalDb >= kMinBandDb && totalDb <= kMaxTotalDb))
        return false;
    for (int b = 0; b < kNumBands; ++b)
        masterRelDb_[static_cast<std::size_t>(b)] = levelsDb[b] - totalDb;
    masterPresent_ = true;
    maxMasterTotalDb_ = std::max(maxMasterTotalDb_, totalDb);
    lastMasterTotalDb_ = totalDb;
    return true;
}

bool BuildupEngine::addSource(int slot, const float* levelsDb)
{
    // A slot already in the frame is refused, so its power is never summed twice. The levels are
    // copied, so the caller may reuse its buffer.
    if (slot < 0 || slot >= kMaxSources || !levelsUsable(levelsDb))
        return false;
    for (const auto& s : sources_)
        if (s.first == slot)
            return false;
    std::array<float, kNumBands> copy{};
    std::copy(levelsDb, levelsDb + kNumBands, copy.begin());
    sources_.emplace_back(slot, copy);
    return true;
}

void BuildupEngine::endFrame()
{
    // Counted before the gate, so finish's active_fraction is taken over every frame fed,
    // including skipped ones.
    framesFed_ += 1;
    const BuildupCalibration& c = calibration_;
    // Activity gate, default 40 dB. If the loudest total so far is -8, a frame at -50 is skipped
    // because -48 > -50. The max only rises, so quiet frames before a louder one can still count.
    if (!masterPresent_ || maxMasterTotalDb_ - c.master_active_within_db > lastMasterTotalDb_)
        return;

    double power[kMaxSources];
    for (int b = 0; b < kNumBands; ++b) {
        const std::size_t bu = static_cast<std::size_t>(b);
        BandStat& st = bandStats_[bu];
        const float m = masterRelDb_[bu];
        // Excess over the envelope: a relative level of -14 against an envelope of -20 gives 6 dB.
        const float e = m - genreUpperDb_[bu];

        // Histograms and peak take every active frame; only frames with at least
        // excess_threshold_db of excess go on to count excess and attribute source power.
        st.activeFrames += 1;
        st.levelHist[histBin(m)] += 1;
        st.levelCount += 1;
        st.excessHist[histBin(e)] += 1;
        st.excessCount += 1;
        st.peakExcessDb = std::max(st.peakExcessDb, e);
        if (e < c.excess_threshold_db)
            continue;
        st.excessFrames += 1;

        double total = 0.0;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            const float level = sources_[i].second[bu];
            // Bands at the silence floor carry zero power; other levels become linear power, so
            // -10 dB gives 0.1.
            const double p = level <= kSilentBandDb ? 0.0 : std::pow(10.0, 0.1 * static_cast<double>(level));
            power[i] = p;
            total += p;
            sourceAcc_[bu][static_cast<std::size_t>(sources_[i].first)].energy += p;
        }
        if (total > 0.0) {
            int material = 0;
            for (std::size_t i = 0; i < sources_.size(); ++i) {
                // A source is material in a frame when its share of the summed source power
                // reaches material_contribution_frac. Two or more material sources make the frame
                // coexisting.
                if (power[i] / total >= static_cast<double>(c.material_contribution_frac)) {
                    sourceAcc_[bu][static_cast<std::size_t>(sources_[i].first)].materialFrames += 1;
                    ++material;
                }
            }
            if (material >= 2)
                st.coexistFrames += 1;
        }
    }
}

std::vector<BuildupEvent> BuildupEngine::finish() const
{
    std::vector<BuildupEvent> events;
    if (framesFed_ <= 0)
        return events;
    const BuildupCalibration& c = calibration_;

    // A band is flagged with at least min_active_frames active frames and an excess share reaching
    // fraction_risk: 20 active and 6 excess gives 0.30 ≥ 0.25. The activeFrames > 0 term guards
    // the division when min_active_frames ≤ 0.
    bool flagged[kNumBands];
    for (int b = 0; b < kNumBands; ++b) {
        const BandStat& st = bandStats_[static_cast<std::size_t>(b)];
        flagged[b] = st.activeFrames >= c.min_active_frames && st.activeFrames > 0
                  && static_cast<float>(static_cast<double>(st.excessFrames) / static_cast<double>(st.activeFrames))
                         >= c.fraction_risk;
    }

    // Confidence saturates at ten times min_active_frames (120 by default), with at least one
    // frame assumed.
    const double confidenceFrames = 10.0 * static_cast<double>(std::max(c.min_active_frames, 1));

    int b = 0;
    while (b < kNumBands) {
        if (!flagged[b]) {
            ++b;
            continue;
        }
        // sb..eb is a maximal run of adjacent flagged bands. b has already moved past the run when
        // the width test drops a narrow one, so nothing is rescanned.
        const int sb = b;
        while (b + 1 < kNumBands && flagged[b + 1])
            ++b;
        const int eb = b;
        ++b;
        const int nb = eb - sb + 1;
        // Narrow runs are dropped here, so broad_band below is true for every emitted event.
        if (nb < c.min_bands_for_broad)
            continue;

        BuildupEvent ev;
        ev.start_hz = static_cast<float>(measurement_v2::erbBandLowHz(sb));
        ev.end_hz = static_cast<float>(measurement_v2::erbBandHighHz(eb));

        int levelHist[kHistBins] = {};
        int excessHist[kHistBins] = {};
        int levelCount = 0;
        int excessCount = 0;
        // Across the run, A, X, C and P are per-band maxima, not sums, so the fractions describe
        // the busiest band; the histograms are summed.
        int A = 0, X = 0, C = 0;
        float P = -1e30f;
        double envelopePower = 0.0;
        for (int k = sb; k <= eb; ++k) {
            const BandStat& st = bandStats_[static_cast<std::size_t>(k)];
            for (int i = 0; i < kHistBins; ++i) {
                levelHist[i] += st.levelHist[i];
                excessHist[i] += st.excessHist[i];
            }
            levelCount += st.levelCount;
            excessCount += st.excessCount;
            A = std::max(A, st.activeFrames);
            X = std::max(X, st.excessFrames);
            C = std::max(C, st.coexistFrames);
            P = std::max(P, st.peakExcessDb);
            // The envelope is averaged in power: bands at -20 and -10 dB give (0.01+0.1)/2 =
            // 0.055, about -12.6 dB.
            envelopePower += std::pow(10.0, static_cast<double>(genreUpperDb_[static_cast<std::size_t>(k)]) / 10.0);
        }
        ev.genre_upper_db = static_cast<float>(10.0 * std::log10(std::max(envelopePower / nb, kPowerFloor)));
        ev.measured_level_db = histMedian(levelHist, levelCount);
        const float median = histMedian(excessHist, excessCount);
        ev.excess_db = median;
        ev.median_excess_db = median;
        // P keeps its -1e30 start only when no band recorded a peak; the event then reports 0.
        ev.peak_excess_db = P <= -1e29f ? 0.0f : P;
        ev.transient_dominated = ev.peak_excess_db - median >= c.transient_peak_over_median_db;
        ev.broad_band = nb >= c.min_bands_for_broad;
        ev.active_fraction = static_cast<float>(static_cast<double>(A) / static_cast<double>(framesFed_));
        ev.excess_fraction = A > 0 ? static_cast<float>(static_cast<double>(X) / static_cast<double>(A)) : 0.0f;
        ev.coexist_fraction = X > 0 ? static_cast<float>(static_cast<double>(C) / static_cast<double>(X)) : 0.0f;

        // Contributors.
        double energy[kMaxSources];
        int material[kMaxSources];
        double totalEnergy = 0.0;
        // Per slot, energy is summed over the run's bands and material frames take the maximum
        // over them; totalEnergy adds up all slots.
        for (int s = 0; s < kMaxSources; ++s) {
            const std::size_t su = static_cast<std::size_t>(s);
            energy[s] = 0.0;
            material[s] = 0;
            for (int k = sb; k <= eb; ++k) {
                const SrcAcc& acc = sourceAcc_[static_cast<std::size_t>(k)][su];
                energy[s] += acc.energy;
                material[s] = std::max(material[s], acc.materialFrames);
            }
            totalEnergy += energy[s];
        }
        for (int s = 0; s < kMaxSources; ++s) {
            // Slots with no energy in the run are left out, including slots never fed or always
            // silent.
            if (!(energy[s] > 0.0))
                continue;
            Contributor con;
            con.slot = s;
            con.contribution_fraction = totalEnergy > 0.0 ? static_cast<float>(energy[s] / totalEnergy) : 0.0f;
            con.contribution_db = static_cast<float>(10.0 * std::log10(std::max(energy[s], kPowerFloor)));
            con.active_overlap = X > 0 ? static_cast<float>(static_cast<double>(material[s]) / static_cast<double>(X)) : 0.0f;
            ev.contributors.push_back(con);
        }
        // Largest share first; equal shares keep rising slot order.
        std::stable_sort(ev.contributors.begin(), ev.contributors.end(),
                         [](const Contributor& x, const Contributor& y) { return x.contribution_fraction > y.contribution_fraction; });

        // Counts contributors whose run-wide energy share reaches material_contribution_frac, a
        // different measure from the per-frame materiality in endFrame.
        int nMaterial = 0;
        for (const Contributor& con : ev.contributors)
            if (con.contribution_fraction >= c.material_contribution_frac)
                ++nMaterial;
        const bool dominant = !ev.contributors.empty()
                           && ev.contributors.front().contribution_fraction >= c.single_source_dominance_frac;

        const float xf = ev.excess_fraction;
        // Example: shares 0.5/0.3/0.2, xf 0.5, median 3 dB, not transient-dominated. There is no
        // dominance (0.5 < 0.6) and three material sources, so HOT_SINGLE_SOURCE is skipped.
        // Critical fails (0.5 < 0.7, 3 < 6), so the result is ACTIONABLE_BUILDUP.
        if (dominant || nMaterial < 2)
            ev.state = HOT_SINGLE_SOURCE;
        else if (ev.transient_dominated && xf < c.fraction_actionable)
            ev.state = BUILDUP_RISK;
        else if (xf >= c.fraction_critical || median >= c.critical_excess_db)
            ev.state = CRITICAL_BUILDUP;
        else if (xf >= c.fraction_actionable)
            ev.state = ACTIONABLE_BUILDUP;
        else
            ev.state = BUILDUP_RISK;

        // A = 60 with the default 120 confidence frames gives 0.5; the result stays within
        // 0.05..1.
        ev.confidence = static_cast<float>(std::min(std::max(static_cast<double>(A) / confidenceFrames, 0.05), 1.0));
        ev.valid = true;
        events.push_back(std::move(ev));
    }

    // Highest state first, so CRITICAL_BUILDUP leads. Equal states are ordered by rising start
    // frequency.
    std::stable_sort(events.begin(), events.end(), [](const BuildupEvent& x, const BuildupEvent& y) {
        if (x.state != y.state)
            return x.state > y.state;
        return x.start_hz < y.start_hz;
    });
    return events;
}

} // namespace buildup
} // namespace nemro

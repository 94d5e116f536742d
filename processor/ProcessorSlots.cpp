// The reference and stem slots: loading a file into a slot, the reference
// query, and the background reload of the files named by a restored state.

#include "processor/PluginProcessor.h"

#include <algorithm>

namespace
{

using nemro::slots::DecodedFile;
using nemro::slots::ReloadJob;
using nemro::slots::ReloadProblem;

void clearReferenceMeasurements(ReferenceData& r)
{
    r.analyzed = false;
    r.analysis = AudioAnalysis();
    r.bpm = 0.0f;
    std::fill(std::begin(r.spectrum), std::end(r.spectrum), 0.0f);
    r.hasSpectrum = false;
    r.key = {};
    r.snapshot = nemro::measurement_v2::MeasurementSnapshot();
    r.hasSnapshot = false;
}

void clearStemMeasurements(StemData& s)
{
    s.analyzed = false;
    s.analysis = AudioAnalysis();
}

// Puts a decoded file into its slot under the slot lock and clears the slot's measurements;
// a refused decode leaves the slot untouched and says why. The earlier audio is released
// after the lock, when `previous` goes.
template <typename Slot>
bool placeDecoded(juce::CriticalSection& lock, Slot& slot, DecodedFile decoded, juce::String& whyNot,
                  void (*clearMeasurements)(Slot&))
{
    if (!decoded.ok())
    {
        whyNot = decoded.reason;
        return false;
    }
    juce::AudioBuffer<float> previous;
    {
        const juce::ScopedLock sl(lock);
        std::swap(previous, slot.buffer);
        slot.buffer = std::move(decoded.buffer);
        slot.sampleRate = decoded.sampleRate;
        slot.path = decoded.path;
        slot.loaded = true;
        ++slot.loadToken;
        clearMeasurements(slot);
    }
    whyNot = {};
    return true;
}

} // namespace

// Returns the byte cap for a file about to go into one slot. It is the smaller of the per-file
// budget and what the total budget leaves after every other reference and stem buffer. The target
// slot's own buffer is left out of the count because a successful load frees it. For example, with
// a total of 1000, 700 held elsewhere and a per-file cap of 512, the result is min(512, 300) =
// 300.
std::uint64_t NemroAudioProcessor::slotBudgetFor(bool reference, int slot) const
{
    const std::uint64_t perFile = slotMemoryBudget.perFileBytes.load();
    const std::uint64_t total = slotMemoryBudget.totalBytes.load();
    std::uint64_t heldElsewhere = 0;
    {
        const juce::ScopedLock sl(refStemLock);
        for (int i = 0; i < kNumReferences; ++i)
            if (!(reference && i == slot))
                heldElsewhere += nemro::slots::bufferBytes(references[i].buffer);
        for (int i = 0; i < kNumStems; ++i)
            if (!(!reference && i == slot))
                heldElsewhere += nemro::slots::bufferBytes(stems[i].buffer);
    }
    // Guards the unsigned subtraction: when the other slots already hold more than the total, the
    // budget is 0 instead of wrapping to a huge value.
    const std::uint64_t left = total > heldElsewhere ? total - heldElsewhere : 0;
    return std::min(perFile, left);
}

bool NemroAudioProcessor::loadRefFile(int slot, const juce::File& file)
{
    // The reason for a refusal is dropped; only the success flag reaches the caller.
    juce::String ignored;
    return loadRefFile(slot, file, ignored);
}

bool NemroAudioProcessor::loadRefFile(int slot, const juce::File& file, juce::String& whyNot,
                                      const std::atomic<bool>* cancel)
{
    // The unsigned cast also rejects negative slots, because -1 becomes a huge value. The message
    // numbers slots from 1.
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kNumReferences))
    {
        whyNot = "There is no reference slot " + juce::String(slot + 1) + ".";
        return false;
    }

    nemro::slots::DecodeLimits limits;
    limits.maxBytes = slotBudgetFor(true, slot);
    limits.cancel = cancel;
    // decodeAudioFile runs before placeDecoded takes refStemLock, so the possibly long decode
    // holds no lock; only the swap into the slot is locked.
    return placeDecoded(refStemLock, references[slot], nemro::slots::decodeAudioFile(formatManager, file, limits),
                        whyNot, clearReferenceMeasurements);
}

bool NemroAudioProcessor::loadStemFile(int slot, const juce::File& file)
{
    juce::String ignored;
    return loadStemFile(slot, file, ignored);
}

bool NemroAudioProcessor::loadStemFile(int slot, const juce::File& file, juce::String& whyNot,
                                       const std::atomic<bool>* cancel)
{
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kNumStems))
    {
        whyNot = "There is no stem slot " + juce::String(slot + 1) + ".";
        return false;
    }

    nemro::slots::DecodeLimits limits;
    limits.maxBytes = slotBudgetFor(false, slot);
    limits.cancel = cancel;
    return placeDecoded(refStemLock, stems[slot], nemro::slots::decodeAudioFile(formatManager, file, limits),
                        whyNot, clearStemMeasurements);
}

// Runs the load on a slot worker and passes the job's cancel flag down to the decoder. `done` runs
// on the message thread, and only if the job was not cancelled and the processor still exists when
// the posted call runs.
void NemroAudioProcessor::loadFileInBackground(bool reference, int slot, const juce::File& file,
                                               std::function<void(bool, const juce::String&)> done)
{
    juce::WeakReference<NemroAudioProcessor> weak(this);
    runSlotJob([this, weak, reference, slot, file, done = std::move(done)](const std::atomic<bool>& cancelled) {
        juce::String whyNot;
        const bool loaded = reference ? loadRefFile(slot, file, whyNot, &cancelled)
                                      : loadStemFile(slot, file, whyNot, &cancelled);
        // A cancelled job or an empty callback reports nothing, even if the load succeeded.
        if (cancelled.load() || !done)
            return;
        juce::MessageManager::callAsync([weak, done, loaded, whyNot] {
            if (weak.get() != nullptr)
                done(loaded, whyNot);
        });
    });
}

// Unlike a load, clearing also drops the slot's note. The loadToken bump makes any measurement
// still in flight for the old audio fail its token check.
void NemroAudioProcessor::clearReference(int slot)
{
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kNumReferences))
        return;
    juce::AudioBuffer<float> previous;   // released after the lock
    // `previous` is declared before the lock, so it is destroyed after the lock is released;
    // locals die in reverse order.
    const juce::ScopedLock sl(refStemLock);
    auto& r = references[slot];
    std::swap(previous, r.buffer);
    r.loaded = false;
    r.path = {};
    r.note = {};
    ++r.loadToken;
    clearReferenceMeasurements(r);
}

// Hands the job to the slot worker set and returns whatever launch reports.
bool NemroAudioProcessor::runSlotJob(nemro::platform::WorkerSet::Job job)
{
    return slotWorkers.launch(std::move(job));
}

// `number` is 1-based. A slot counts as soon as it names a path, which includes a restored slot
// whose audio the reload has not yet delivered.
bool NemroAudioProcessor::referenceLoadedV2(int number, juce::String& path, juce::String& note) const
{
    if (number < 1 || number > kNumReferences)
        return false;
    const juce::ScopedLock sl(refStemLock);
    const auto& r = references[number - 1];
    if (r.path.isEmpty())
        return false;
    path = r.path;
    note = r.note;
    return true;
}

// Returns a copy, so the caller holds no lock while it reads problems that installReloaded appends
// under the same lock.
std::vector<ReloadProblem> NemroAudioProcessor::getReloadProblems() const
{
    const juce::ScopedLock sl(refStemLock);
    return reloadProblems;
}

// reloaderLock keeps two restores from replacing slotReloader at once. The generation bump and the
// clearing of earlier problems happen even when the new restore names no files.
void NemroAudioProcessor::startSlotReload(std::vector<ReloadJob> jobs)
{
    const std::lock_guard<std::mutex> guard(reloaderLock);
    if (slotReloader != nullptr)
    {
        // A reload still running for an earlier restore stops here; its files
        // not yet delivered are loaded by this one unless this restore names
        // their slots again.
        for (auto& left : slotReloader->stop())
        {
            const bool named = std::any_of(jobs.begin(), jobs.end(), [&left](const ReloadJob& j) {
                return j.reference == left.reference && j.slot == left.slot;
            });
            if (!named)
                jobs.push_back(std::move(left));
        }
        slotReloader.reset();
    }
    // Each restore takes a new generation, so a late `finished` from a stopped reloader cannot
    // clear reloadingSlots. For example, restore A takes 1 and restore B takes 2; when A's posted
    // call finally runs, it compares 1 with 2 and leaves the flag alone.
    const auto generation = ++reloadGeneration;
    {
        const juce::ScopedLock sl(refStemLock);
        reloadProblems.clear();
    }
    if (jobs.empty())
    {
        reloadingSlots.store(false);
        return;
    }
    reloadingSlots.store(true);

    juce::WeakReference<NemroAudioProcessor> weak(this);
    // The budget is asked per job, so it reflects the slot buffers held when that job's file is
    // decoded.
    auto budget = [this](const ReloadJob& job) { return slotBudgetFor(job.reference, job.slot); };
    // Results are posted to the message thread and installed there only while the processor still
    // exists. The shared_ptr keeps the decoded audio alive until the posted call runs.
    auto deliver = [weak](const ReloadJob& job, std::shared_ptr<DecodedFile> result) {
        juce::MessageManager::callAsync([weak, job, result] {
            if (auto* p = weak.get())
                p->installReloaded(job, *result);
        });
    };
    auto finished = [weak, generation] {
        juce::MessageManager::callAsync([weak, generation] {
            if (auto* p = weak.get())
                if (p->reloadGeneration.load() == generation)
                    p->reloadingSlots.store(false);
        });
    };
    slotReloader = std::make_unique<nemro::slots::SlotReloader>(std::move(jobs), std::move(budget), std::move(deliver),
                                                                std::move(finished));
}

// A decoded file goes into its slot only while the slot still names that
// file: a later restore or load that gave the slot another file wins.
void NemroAudioProcessor::installReloaded(const ReloadJob& job, DecodedFile& result)
{
    juce::AudioBuffer<float> previous;
    ReloadProblem problem;
    bool failed = false;
    {
        const juce::ScopedLock sl(refStemLock);
        if (job.reference)
        {
            // Out-of-range slots are dropped silently, without recording a problem.
            if (static_cast<unsigned>(job.slot) >= static_cast<unsigned>(kNumReferences))
                return;
            auto& r = references[job.slot];
            if (r.path != job.path)
                return;   // the slot was given another file since the restore
            if (result.ok())
            {
                std::swap(previous, r.buffer);
                r.buffer = std::move(result.buffer);
                r.sampleRate = result.sampleRate;
                r.loaded = true;
                ++r.loadToken;
                // The restored measurements stay; what was not restored belongs to no file now.
                const bool keep = r.analyzed;
                // These are copied before the clear because clearReferenceMeasurements resets
                // them. The spectrum and the snapshot are not put back.
                const auto analysis = r.analysis;
                const auto bpm = r.bpm;
                const auto key = r.key;
                clearReferenceMeasurements(r);
                if (keep)
                {
                    r.analysis = analysis;
                    r.bpm = bpm;
                    r.key = key;
                    r.analyzed = true;
                }
            }
            else
            {
                failed = true;
            }
        }
        else
        {
            if (static_cast<unsigned>(job.slot) >= static_cast<unsigned>(kNumStems))
                return;
            auto& s = stems[job.slot];
            if (s.path != job.path)
                return;
            if (result.ok())
            {
                std::swap(previous, s.buffer);
                s.buffer = std::move(result.buffer);
                s.sampleRate = result.sampleRate;
                s.loaded = true;
                ++s.loadToken;
                // A stem keeps its restored analysis when it was analyzed; otherwise it gets a
                // fresh empty one. The path is left unchanged because it already matched.
                if (!s.analyzed)
                    s.analysis = AudioAnalysis();
            }
            else
            {
                failed = true;
            }
        }
        // The problem is recorded under the lock. The callback at the end runs only after the lock
        // is released, so it never runs while refStemLock is held here.
        if (failed)
        {
            problem = { job.reference, job.slot, job.path, result.reason };
            reloadProblems.push_back(problem);
        }
    }
    if (failed && onSlotReloadProblem)
        onSlotReloadProblem(problem);
}

// The caller gets a copy of the audio plus the loadToken it came with, so it can measure without
// the lock and hand the token back to storeStemAnalysis.
bool NemroAudioProcessor::copyStemAudio(int slot, juce::AudioBuffer<float>& audio, double& sampleRate,
                                        juce::String& name, std::uint64_t& loadToken) const
{
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kNumStems))
        return false;
    const juce::ScopedLock sl(refStemLock);
    const auto& s = stems[slot];
    if (!s.loaded)
        return false;
    audio.makeCopyOf(s.buffer);
    sampleRate = s.sampleRate;
    name = s.name;
    loadToken = s.loadToken;
    return true;
}

// The analysis is refused when the slot was emptied or reloaded since the copy. For example, audio
// copied under token 4 and a file loaded meanwhile (token 5) gives false and leaves the slot's
// analysis alone.
bool NemroAudioProcessor::storeStemAnalysis(int slot, std::uint64_t loadToken, const AudioAnalysis& analysis)
{
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kNumStems))
        return false;
    const juce::ScopedLock sl(refStemLock);
    auto& s = stems[slot];
    if (!s.loaded || s.loadToken != loadToken)
        return false;
    s.analysis = analysis;
    s.analyzed = true;
    return true;
}

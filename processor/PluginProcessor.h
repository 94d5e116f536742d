#pragma once

// NEMRO, the main plug-in on the master bus. It passes the audio through
// unchanged, measures the master bus on the audio thread and publishes the
// results lock-free, keeps the reference and stem slots, reads the Readers'
// channel segment and drives the masking and build-up engines on a 66 ms clock.
//
// Sources, by concern:
//   PluginProcessor.cpp     construction, prepareToPlay, destruction, editor
//   ProcessorMetering.cpp   processBlock: transport, capture requests, live
//                           publication, loudness and peak meters
//   SourceAnalysis.cpp      the per-block source record, band frame, master
//                           channel record and display spectrum
//   MasterHandOff.cpp       getMasterAnalysisV2, saved baselines, LRA commit
//   BufferAnalysis.cpp      whole-buffer measurement and key of loaded audio
//   AudioTexts.cpp          genre and skill texts handed to the audio thread
//   SpectralPump.cpp        the 66 ms pump of the relationship engines
//   PluginState.cpp         saved project state
//   ProcessorSlots.cpp      reference and stem slots, reload after a restore
//   SlotLoading.cpp         decoding a file whole, checks and memory budget
//   SlotReloader.cpp        the background reload worker
//   PromptReports.cpp       prompt reports over the slots and the relationship
//                           engines (text built in chat/text)
//   Preferences.cpp         the per-user preferences file
//
// Locks (juce::CriticalSection): snapshotLock, genreLock, refStemLock,
// engineLock. Order: engineLock before genreLock; snapshotLock before
// genreLock; refStemLock alone. The audio thread takes none of them.

#include "chat/ServiceCalls.h"
#include "engine/measurement/BuildupEngine.h"
#include "engine/measurement/GatedLoudness.h"
#include "engine/measurement/MaskingLifecycle.h"
#include "engine/measurement/MasterErbRing.h"
#include "engine/measurement/SeqLockedDoubleBuffer.h"
#include "engine/measurement/StreamingAnalyzer.h"
#include "engine/platform/WorkerSet.h"
#include "processor/AudioAnalysis.h"
#include "processor/ChannelIntake.h"
#include "reader/ErbConsumer.h"
#include "reader/ErbIntake.h"
#include "processor/ReaderSnapshot.h"
#include "processor/SourceSlots.h"
#include "processor/SlotReloader.h"
#include "reader/NemroSharedMemory.h"
#include "reader/SharedMemoryLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

class GenreTolerances;

class NemroAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kNumStems = 32;
    static constexpr int kNumReferences = 3;
    static constexpr int kSpectrumOrder = 11;
    static constexpr int kSpectrumSize = 2048;
    static constexpr int kSpectrumBins = 1024;
    static constexpr int kRmsHistory = 300;
    static constexpr int kSpectralClockMs = 66;

    /** `segmentName` names the channel segment; only tests pass another one. */
    explicit NemroAudioProcessor(std::string segmentName = nemro::reader::kSegmentName);
    ~NemroAudioProcessor() override;

    // --- juce::AudioProcessor ---------------------------------------------------------
    const juce::String getName() const override { return "NEMRO"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    using AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; } // one program; hosts list it by name
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // --- reference and stem slots (ProcessorSlots.cpp, SlotLoading.cpp) -------------------
    /** Decode `file` whole and put it into reference slot 0..2 / stem slot 0..31. Any
        thread; decodes with no lock held and takes refStemLock only to fill the slot. False,
        with the slot untouched and `whyNot` saying why, when the index is out of range or
        the file is missing, not a regular file, not audio, empty, truncated, damaged or too
        large for the memory budget. A new file clears the slot's measured values; a
        reference keeps its note. */
    bool loadRefFile(int slot, const juce::File& file);
    bool loadRefFile(int slot, const juce::File& file, juce::String& whyNot,
                     const std::atomic<bool>* cancel = nullptr);
    bool loadStemFile(int slot, const juce::File& file);
    bool loadStemFile(int slot, const juce::File& file, juce::String& whyNot,
                      const std::atomic<bool>* cancel = nullptr);
    /** loadRefFile (reference) or loadStemFile on one of the slot workers below. `done` runs
        on the message thread with the outcome, unless this processor is gone by then; a
        load cancelled by the processor's destruction reports nothing. Message thread. */
    void loadFileInBackground(bool reference, int slot, const juce::File& file,
                              std::function<void(bool loaded, const juce::String& whyNot)> done);
    /** Empties reference slot 0..2: its audio, measurements, path and note go, so a saved
        project no longer names it; a reload of its old file still in flight is dropped. */
    void clearReference(int slot);
    /** Runs `job` on a worker thread of its own. Every such job may use this processor: the
        destructor raises the job's cancel flag and waits for it before anything else goes.
        Results reach the message thread through callAsync, guarded by the caller's weak
        references. False (the job not run) once the processor is being destroyed. */
    bool runSlotJob(nemro::platform::WorkerSet::Job job);
    /** True when reference `number` (1..3) has a path; then `path` and `note` are set. */
    bool referenceLoadedV2(int number, juce::String& path, juce::String& note) const;
    /** Adds `entry` to the dismissed advice unless it is empty or already there. */
    void addDismissedAdviceEntry(const juce::String& entry);
    /** True from a restore that names files until its background reload has delivered
        every file to the message thread. */
    bool isReloadingSlots() const noexcept { return reloadingSlots.load(); }
    /** The files of the last restore that could not be loaded again, with the reasons. */
    std::vector<nemro::slots::ReloadProblem> getReloadProblems() const;
    /** Called on the message thread for each file of a restore that could not be loaded
        again (the slot keeps its restored path and values). */
    std::function<void(const nemro::slots::ReloadProblem&)> onSlotReloadProblem;

    /** A copy of stem slot 0..31's audio for measuring it unlocked, with the slot's load
        token; false when the slot holds no audio. */
    bool copyStemAudio(int slot, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& name,
                       std::uint64_t& loadToken) const;
    /** Stores a stem's measured analysis (and marks it analysed) only while the slot still
        carries `loadToken`; false, storing nothing, when it was given other audio meanwhile. */
    bool storeStemAnalysis(int slot, std::uint64_t loadToken, const AudioAnalysis& analysis);

    // --- prompt reports (PromptReports.cpp; any thread but the audio thread) -------------
    /** The measurement report of one source; `stemType` keys the genre ranges ("master"
        for references and mixdowns), the genre is the record's own. */
    static juce::String formatAnalysis(const AudioAnalysis& analysis, const juce::String& name, float bpm,
                                       const juce::String& key, const juce::String& stemType);
    static juce::String formatAnalysis(const AudioAnalysis& analysis, const juce::String& name, float bpm,
                                       const juce::String& key, const juce::String& stemType,
                                       const GenreTolerances& tolerances);
    /** The cross-stem masking and buildup report over the analysed stems; empty with
        fewer than two or when nothing competes or stacks. */
    juce::String buildStemMaskingReport() const;
    /** "REFERENCE TRACKS" over the loaded references, each measured on first use and
        stored in its slot; level-shifted to `anchorLufs` unless it is 0 (then real
        delivery loudness). Empty when no reference is loaded. */
    juce::String buildReferenceBlock(float anchorLufs);
    /** The report of reference slot 0..2 after measuring it (first use) and replacing
        its band shares by shares of its averaged spectrum; empty for an empty slot or
        another slot number. */
    juce::String buildSingleRefBlock(int slot);
    /** The cross-channel masking and buildup report of the running capture; never empty. */
    juce::String buildMaskingReport() const;

    // --- master analysis hand-off (any thread but the audio thread) --------------------
    /** A consistent copy of the live master record with the current genre and
        skill; after 4 torn tries a default record marked unavailable (and one
        more failure counted in masterReadFailCount). */
    AudioAnalysis getMasterAnalysisV2() const;
    void saveMasterSnapshot();
    void saveFullMixSnapshot();
    void commitRealtimeLra();

    // --- whole-buffer analysis (any thread, several at once) ----------------------------
    /** Measures a whole buffer (or, from startSample >= 0, a window of at most 30 s) with a
        local analyzer: the capture record goes to `out`, the returned record carries the
        capture's confidence note and the current genre and skill. A refused buffer (no
        channel, no sample, rate not positive) gives the default record and a default `out`. */
    AudioAnalysis analyzeBufferV2 (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                   nemro::measurement_v2::MeasurementSnapshot& out,
                                   nemro::measurement_v2::SourceKind kind, const juce::String& sourceId,
                                   juce::int64 startSample);
    /** analyzeBufferV2 with kind Unspecified and no id, the capture record discarded. */
    AudioAnalysis analyzeBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, juce::int64 startSample);
    /** "C major" .. "B minor", or "Unknown" (under 4096 samples, no channel, rate not positive). */
    juce::String detectKey (const juce::AudioBuffer<float>& buffer, double sampleRate);

    // --- genre and skill (message thread) -----------------------------------------------
    /** Set under genreLock and hand the texts to the audio thread. Code that
        writes `genre` or `skillLevel` directly (under genreLock) should call
        refreshAudioTexts() afterwards; the spectral clock also calls it. */
    void setGenre(const juce::String& newGenre);
    void setSkillLevel(const juce::String& newSkillLevel);
    void refreshAudioTexts();

    // --- published records (any thread) ---------------------------------------------------
    /** The master's capture-average level per ERB band, as the analyzer forms it. */
    struct MasterErbBands
    {
        std::array<float, nemro::measurement_v2::kNumErbBands> bandDb {};
        bool computed = false;   // false until a spectral frame of the capture was accumulated
    };
    /** The live master record (copy of the analyzer's) of the last block. */
    bool readLiveSnapshot(nemro::measurement_v2::RealtimeSnapshot& out) const noexcept
    {
        return liveSnapshots.read(out);
    }
    /** The master's capture-average ERB bands of the last block; false when no consistent
        copy was made. */
    bool readMasterErbBands(MasterErbBands& out) const noexcept { return masterErbBands.read(out); }
    /** The master bus's channel value ("Master Bus"), or a default value when
        the audio thread has not filled it yet or no consistent copy was made. */
    ReaderSnapshot getMasterChannelSnapshot() const;
    /** The last display spectrum: 1024 magnitudes |X(k)| / 2048 of (L + R) / 2.
        False (out untouched or partial) when no consistent copy was made. */
    bool readDisplaySpectrum(float* out1024) const noexcept;

    // --- spectral clock --------------------------------------------------------------------
    /** Runs the relationship engines' pump (66 ms, message thread). */
    void pumpSpectralEngines();

    // --- channel intake (ChannelQueries.cpp; message thread and the chat's workers) ------
    bool isReaderActive(int slot) const;
    int getReaderSlotState(int slot) const;
    int countExternalReaders() const;
    /** For display: a live Reader's value; for slot 0 without a live Reader the
        master bus's value named "Master Bus". Never evidence of channel 1: the
        evidence path reads Reader slots only, through readReaderSlot. */
    ReaderSnapshot getReaderSnapshot(int slot) const;
    /** A live Reader slot's sanitised value only (no fallback); false when the
        slot is not live or no consistent copy was made. */
    bool readReaderSlot(int slot, ReaderSnapshot& out, std::uint32_t* seqOut = nullptr) const;
    juce::String slotName(int slot) const;
    /** The channel name a Reader publishes in slot 0..31, empty when the segment is not
        mapped or the slot's active flag is clear (ChannelIntake::publishedName). */
    juce::String readerChannelName(int slot) const;

    // --- captures and relationship events (SpectralPump.cpp; message thread) -------------
    /** Starts a new capture for the master, the engines and, through the segment
        header, every Reader. When the header cannot be reached the processor's
        own generation still advances and captureBumpMisses counts it. */
    void bumpCaptureGeneration();
    /** A copy of the build-up events, taken under engineLock. */
    std::vector<nemro::buildup::BuildupEvent> buildupEvents() const;

    // =====================================================================================
    // Members, in construction order. Published values are atomics or sequence-
    // locked buffers; everything else is owned by the thread named beside it.
    // =====================================================================================

    // 1. ERB intake (engineLock).
    nemro::v14::Consumer erbConsumer;

    // 2. Master ERB ring, the tap context and its transport tracking (audio thread
    //    and prepareToPlay; the ring is read by the pump).
    using MasterErbTap = nemro::live::MasterErbTap;
    nemro::live::MasterErbRing masterErbRing;
    MasterErbTap masterErbTap;
    nemro::live::MasterErbTransport erbTransport;

    // 3. Runtime probe.
    bool probeEnabled = false;
    std::filesystem::path probeFile;   // "nemro_v14_probe_main.txt"; empty when it could not be started
    static const std::string& probeLegend();

    // 4. Meters (atomics) and meter state (audio thread).
    std::atomic<float> meterMomentaryLufs { -70.0f };
    std::atomic<float> meterIntegratedLufs { -70.0f };
    std::atomic<float> meterSamplePeakDb { -70.0f };
    std::atomic<float> meterMidRms { 0.0f };
    std::atomic<float> meterSideRms { 0.0f };
    std::atomic<float> meterCorrelation { 1.0f };
    std::atomic<float> truePeakHold { 0.0f };
    std::vector<double> loudnessWindow = std::vector<double>(1, 0.0);
    int windowLength = 1;
    int windowIndex = 0;
    double windowSum = 0.0;
    nemro::measurement_v2::GatedLoudness integratedGate; // gating blocks since the last meter reset
    int gatingCountdown = 1;                             // samples to the next 100 ms gating block
    int loudnessSteps = 0;
    std::int64_t loudnessStepSamples = 0;

    // 5. Saved analyses (snapshotLock; message thread).
    juce::CriticalSection snapshotLock;
    AudioAnalysis fullMixSnapshot;
    AudioAnalysis masterSnapshot;
    bool hasFullMixSnapshot = false;
    bool hasMasterSnapshot = false;

    // 6. The audio thread's per-block record (read back by the audio thread only).
    AudioAnalysis publishedAnalysis[2];
    std::atomic<int> publishedAnalysisIndex { 0 };

    // 7. Project texts (genreLock unless noted).
    juce::String genre { "Unknown" };
    juce::String skillLevel { "Beginner" };
    juce::String sessionId;                  // no lock
    juce::CriticalSection genreLock;
    juce::StringArray chatHistory;
    juce::StringArray dismissedAdvice;
    juce::StringArray baselineStem;
    juce::String baselineFullMix;
    juce::String baselineMaster;
    juce::String stemTypeOverride[kNumStems]; // no lock

    // 8. Spectrum machinery and K-weighting (audio thread; prepareToPlay).
    juce::dsp::FFT spectrumFft { kSpectrumOrder };
    std::vector<float> hannWindow = std::vector<float>(kSpectrumSize, 0.0f);
    std::vector<float> displayFifo = std::vector<float>(kSpectrumSize, 0.0f);
    int displayFifoIndex = 0;
    std::vector<float> bandFftBuffer = std::vector<float>(2 * kSpectrumSize, 0.0f);
    std::vector<float> displayFftBuffer = std::vector<float>(2 * kSpectrumSize, 0.0f);
    nemro::live::SeqLockedDoubleBuffer<std::array<float, kSpectrumBins>> displaySpectrum;
    std::array<float, kSpectrumBins> displayScratch {};
    float transientEnvelope = 0.0f;
    nemro::measurement_v2::StreamingAnalyzer::Biquad kShelf[2];
    nemro::measurement_v2::StreamingAnalyzer::Biquad kHighPass[2];
    double fs = 44100.0;

    // 9. Stem and reference slots (refStemLock).
    StemData stems[kNumStems];
    ReferenceData references[kNumReferences];
    juce::AudioFormatManager formatManager;
    juce::CriticalSection refStemLock;

    // 10. Transport and committed loudness range.
    std::atomic<bool> isPlaying { false };
    std::atomic<std::int64_t> timeInSamples { 0 };
    std::atomic<float> committedLra { -1.0f };
    std::atomic<float> committedLraMeter { -1.0f };
    // The rate the master is measured at (the display spectrum's bins), set by
    // prepareToPlay; 0 before the first. For painters on the message thread.
    std::atomic<double> hostSampleRate { 0.0 };

    // 11. Master analyzer (audio thread; prepareToPlay).
    nemro::measurement_v2::AnalyzerConfig masterConfig { 8192, 4096, -60.0f, 20000.0f, 45.0f, 2000.0f, 1200 };
    nemro::measurement_v2::StreamingAnalyzer masterAnalyzer;

    // 12. Relationship engines (engineLock).
    juce::CriticalSection engineLock;
    nemro::buildup::BuildupEngine buildupEngine;
    nemro::masking::MaskingLifecycle maskingLifecycle;
    std::vector<nemro::masking::MaskingEvent> recentMaskingEvents;
    std::vector<nemro::masking::MaskingEvent> captureMaskingEvents;
    std::vector<nemro::buildup::BuildupEvent> buildupEventList;
    juce::String appliedGenre;
    std::uint32_t pumpGeneration = 0;
    std::uint64_t pumpEpoch = 0;

    // 13. The 66 ms clock that drives the pump (message thread).
    class SpectralClock : public juce::Timer
    {
    public:
        explicit SpectralClock(NemroAudioProcessor& p) : processor(p) {}
        ~SpectralClock() override { stopTimer(); }
        void timerCallback() override;

    private:
        NemroAudioProcessor& processor;
    };
    SpectralClock spectralClock { *this };

    // 14. Capture control and counters.
    std::atomic<std::uint32_t> captureGeneration { 0 };
    mutable std::atomic<int> masterReadFailCount { 0 };   // "v2_master_read_fail"
    std::atomic<int> legacyPromptHits { 0 };              // "v2_legacy_hits"
    std::atomic<std::uint32_t> pendingCaptureGeneration { 0 };
    std::atomic<std::int64_t> pendingTransportStart { -1 };
    std::atomic<bool> resetMasterAnalyzer { false };
    // The editor's tick statistics (message thread): written by the editor's refresh on
    // every tick, zeroed when an Analyze arms a capture, read by the request diagnostics.
    std::uint32_t uiLastTickMs = 0;   // millisecond counter at the last tick, 0 = none yet
    double uiTickGapSumMs = 0.0;
    double uiTickMaxMs = 0.0;
    double uiTickSumMs = 0.0;
    int uiTickCount = 0;

    // 15. The live master record, sequence-locked, and beside it the master's capture-average
    //     level per ERB band (the analyzer's own band rule), so the evidence path reads a copy
    //     and never the analyzer's accumulation, which the audio thread adds to and resizes.
    nemro::live::SeqLockedDoubleBuffer<nemro::measurement_v2::RealtimeSnapshot> liveSnapshots;
    nemro::measurement_v2::RealtimeSnapshot liveScratch;  // audio thread
    nemro::live::SeqLockedDoubleBuffer<MasterErbBands> masterErbBands;
    MasterErbBands masterErbScratch;                      // audio thread

    // 16. Read-only view of the channel segment.
    nemro::reader::NemroSharedMemory sharedMemory;
    ChannelIntake channelIntake { sharedMemory };
    // Captures whose header increment could not reach the segment (a counter the
    // chat can read) and why the last one failed (a SegmentBumpResult value).
    std::atomic<int> captureBumpMisses { 0 };
    std::atomic<int> lastCaptureBumpResult { 0 };
    // The pump's working storage (engineLock): 64 cells and the probe totals.
    std::vector<nemro::v14::SpectralCell> spectralCells = std::vector<nemro::v14::SpectralCell>(nemro::v14::kMaxCellsPerPump);
    struct PumpProbeTotals
    {
        long long frames = 0, master = 0, cells = 0, noSrc = 0, noMst = 0;
        long long maskFrames = 0, maskSources = 0, bldFrames = 0, bldSources = 0, legacy = 0;
        long long held = 0;
        int lastMaskingLit = 0;
    } pumpProbe;

    // 17. Band analysis state (audio thread).
    std::vector<float> bandFifo = std::vector<float>(kSpectrumSize, 0.0f);
    int bandFifoIndex = 0;
    double smoothedBandFractions[7] = {};
    bool smoothedBandsInitialised = false;
    float bandFractions[7] = {};
    float bandLevels[7] = { -70.0f, -70.0f, -70.0f, -70.0f, -70.0f, -70.0f, -70.0f };

    // 18. The master bus's channel record and the trackers behind it.
    nemro::live::SeqLockedDoubleBuffer<MasterChannelRecord> masterChannelSnapshot;
    MasterChannelRecord masterChannelScratch;            // audio thread
    float rmsHistory[kRmsHistory] = {};
    int rmsHistoryIndex = 0;
    int rmsHistoryCount = 0;
    double durationFastEnvelope = 0.0;
    double durationSlowEnvelope = 0.0;
    bool onsetOpen = false;
    std::int64_t onsetCounter = 0;
    float transientDurationMs = 0.0f;
    float loudestMomentary = -70.0f;
    float quietestMomentary = 0.0f;

    // Genre and skill as the audio thread sees them: immutable pairs built on
    // the message thread and kept until destruction (each distinct pair once),
    // so the audio thread only swaps reference counts and never frees a text.
    struct AudioTexts
    {
        juce::String genre;
        juce::String skillLevel;
    };
    std::atomic<const AudioTexts*> audioTexts { nullptr };
    std::vector<std::unique_ptr<AudioTexts>> audioTextPool;   // genreLock
    AudioAnalysis defaultAnalysisRecord;                      // texts shared by meter resets

    // Reference and stem slots: the memory the decoded files may take, and the
    // background reload of a restored state's files (ProcessorSlots.cpp). The
    // reloader is destroyed (cancelled and joined) before the slots it fills.
    nemro::slots::MemoryBudget slotMemoryBudget;
    std::atomic<bool> reloadingSlots { false };
    std::atomic<std::uint64_t> reloadGeneration { 0 };
    std::vector<nemro::slots::ReloadProblem> reloadProblems;   // refStemLock
    std::mutex reloaderLock;
    std::unique_ptr<nemro::slots::SlotReloader> slotReloader;  // reloaderLock
    std::uint64_t slotBudgetFor(bool reference, int slot) const;
    void startSlotReload(std::vector<nemro::slots::ReloadJob> jobs);
    void installReloaded(const nemro::slots::ReloadJob& job, nemro::slots::DecodedFile& result);

    // 19. The workers of the editor's file loads and measurements (runSlotJob); the
    //     destructor shuts them down first.
    nemro::platform::WorkerSet slotWorkers;

    // 20. The chat's fire-and-forget posts to the advice service (ratings, the consent
    //     record): they outlive the chat pane, so a rating clicked just before the window
    //     closes still goes out; the processor's destruction cancels and joins them.
    //     Message thread.
    ServiceCalls sideCalls;

    // 21. Weak references (restore callbacks).
    JUCE_DECLARE_WEAK_REFERENCEABLE(NemroAudioProcessor)

private:
    // Audio-thread steps (ProcessorMetering.cpp, SourceAnalysis.cpp).
    void resetMeters() noexcept;
    void startRequestedCapture() noexcept;
    void updateLoudnessMeters(const juce::AudioBuffer<float>& buffer, int channels, int n) noexcept;
    void publishSourceAnalysis(const juce::AudioBuffer<float>& buffer, int channels, int n) noexcept;
    void runBandFrame(const juce::AudioBuffer<float>& buffer, int channels, int n) noexcept;
    void runDisplaySpectrum(const juce::AudioBuffer<float>& buffer, int channels, int n) noexcept;
    void computeBandFrame(int channels, int n, const juce::AudioBuffer<float>& buffer) noexcept;

    // Message thread.
    void startProbe();
    void spectralClockTick();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NemroAudioProcessor)
};

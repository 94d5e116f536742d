#pragma once

// The plain C++ heart of a NEMRO Reader instance: the segment handle, the slot
// it owns, the channel name, the channel's analyzer and the per-block
// publication into the slot. The JUCE processor wraps one of these and adds
// only what needs the host (play head, buses, state, timer).
//
// Threads: construction, the timer tick, renames and destruction run on the
// message thread; prepare runs between blocks; analyzeAndWrite runs on the
// audio thread and takes no lock and allocates nothing.

#include "engine/measurement/StreamingAnalyzer.h"
#include "reader/ChannelName.h"
#include "reader/ErbPublisher.h"
#include "reader/NemroSharedMemory.h"
#include "reader/ProbeFile.h"
#include "reader/SeqLockedValue.h"
#include "reader/SlotOwnership.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace nemro::reader
{

/** What the host's play head said about the block. */
struct TransportState
{
    bool positionReported = false;   // a play head answered with a position
    bool isPlaying = false;
    bool hasTimeInSamples = false;
    std::int64_t timeInSamples = -1;
};

class ReaderChannel
{
public:
    struct Options
    {
        std::string segmentName = kSegmentName;
        MsClock clock = &defaultMsClock;
    };

    /** Draws the owner id, opens or creates the segment and claims a slot. */
    ReaderChannel();
    explicit ReaderChannel(const Options& options);

    /** Releases the slot, then unmaps and closes the segment. */
    ~ReaderChannel();

    ReaderChannel(const ReaderChannel&) = delete;
    ReaderChannel& operator=(const ReaderChannel&) = delete;

    /** The analyzer settings every Reader uses. */
    static measurement_v2::AnalyzerConfig analyzerConfig();

    // --- host callbacks ----------------------------------------------------

    /** Prepares the analyzer for a host rate and starts a new capture at the
        segment's capture generation. Resets the write counter. */
    void prepare(double sampleRate);

    /** Once per audio block: follows the capture generation, keeps or re-claims
        the slot, tracks the transport, feeds the analyzer while playing, updates
        the meters and publishes into the slot. The audio is only read. */
    void analyzeAndWrite(const float* const* channels, int numChannels, int numSamples,
                         const TransportState& transport) noexcept;

    /** Starts a new capture labelled with the generation and the current slot. */
    void resetCoreCapture(std::uint32_t generation) noexcept;

    /** This instance armed the process's chain trace: each new capture narrows
        the trace to its generation. */
    void setChainTraceEnabled(bool enabled) noexcept;
    bool isChainTraceEnabled() const noexcept { return chainTraceEnabled; }

    // --- ownership (message thread) ----------------------------------------

    /** Claims a slot; a free slot won without reclaiming renames the channel
        "Channel <slot + 1>" unless the host named the track. */
    void autoAssignSlot();

    /** The heartbeat duty of the 500 ms timer; it also takes back the held slot's writer
        lock when a word other than a writer's has held it for a whole tick while this
        instance's blocks were kept out. */
    void heartbeatTick();

    /** How often this instance took its slot's writer lock back (for the status). */
    std::uint32_t getRecoveredWriterLocks() const noexcept
    {
        return recoveredWriterLocks.load(std::memory_order_relaxed);
    }

    /** Gives the slot back and closes the segment (done by the destructor). */
    void shutdown();

    // --- name ----------------------------------------------------------------

    std::string getChannelName() const;
    /** Stores a new name (and its byte copy for the audio thread). */
    void setChannelName(const std::string& name);
    bool isNameFromHost() const noexcept { return nameFromHost.load(); }
    void setNameFromHost() noexcept { nameFromHost.store(true); }

    /** The host reported a track name: it replaces the name (cut to 63 characters)
        and stops every automatic rename for the instance's life. An empty name
        changes nothing. */
    void setHostTrackName(const std::string& name);

    /** A saved name coming back: cut to 63 characters, "Channel" when empty;
        ignored once the host has named the track. */
    void restoreName(const std::string& name);

    /** A saved slot coming back (message thread only): moves into it when it is
        free and gives up the slot held before; the audio thread then starts a new
        capture labelled with the new slot at its next block. */
    SlotOwnership::MoveResult restoreSlot(int savedSlot);

    // --- probe ---------------------------------------------------------------

    /** Switches the probe copy on for the instance's life. */
    void enableProbe() noexcept { probeEnabled.store(true, std::memory_order_relaxed); }
    bool isProbeEnabled() const noexcept { return probeEnabled.load(std::memory_order_relaxed); }

    /** The audio thread's latest probe values with writeIndex = the held slot's
        erbHead (0 without a slot or mapping). Message thread. */
    ProbeSnapshot probeSnapshot();

    /** The held slot's erbHead, 0 without a slot or mapping. */
    std::uint64_t heldErbHead() const noexcept;

    // --- state -----------------------------------------------------------------

    std::uint64_t getOwnerId() const noexcept { return ownership.getOwnerId(); }
    int getSlotIndex() const noexcept { return ownership.getSlotIndex(); }
    NemroSharedMemory& getSharedMemory() noexcept { return sharedMemory; }
    const NemroSharedMemory& getSharedMemory() const noexcept { return sharedMemory; }
    SlotOwnership& getOwnership() noexcept { return ownership; }
    const measurement_v2::StreamingAnalyzer& getAnalyzer() const noexcept { return analyzer; }
    const v14::ErbPublisher& getErbPublisher() const noexcept { return erbPublisher; }
    double getHostSampleRate() const noexcept { return hostSampleRate; }
    std::uint32_t getLastCaptureGeneration() const noexcept { return lastCaptureGeneration; }
    std::uint32_t getEra() const noexcept { return era; }
    std::uint32_t getWriteCounter() const noexcept { return writeCounter; }

    float getMeterLoudness() const noexcept { return meterLoudness.load(std::memory_order_relaxed); }
    float getMeterPeak() const noexcept { return meterPeak.load(std::memory_order_relaxed); }

private:
    void writeSlot(ChannelSlot& slot, bool playing, int slotNumber, std::uint32_t sequence) noexcept;
    void copyMeasurements(ChannelSlot& slot) noexcept;
    void storeNameLocked(const std::string& name);
    void renameAfterClaim(const SlotOwnership::AssignResult& result);
    void recoverStuckWriterLock() noexcept;

    bool chainTraceEnabled = false;
    NemroSharedMemory sharedMemory;
    SlotOwnership ownership;

    mutable std::recursive_mutex nameLock;   // guards channelName only
    std::string channelName { "Channel 1" };
    std::atomic<bool> nameFromHost { false };
    NameHandOff nameChars { "Channel 1" };
    char audioName[kNameCapacity] = "Channel 1";   // the audio thread's last good copy
    int audioNameLength = 9;

    measurement_v2::StreamingAnalyzer analyzer;
    measurement_v2::CaptureMetadata captureMetadata;
    std::uint32_t lastCaptureGeneration = 0;
    v14::ErbPublisher erbPublisher;

    std::int64_t lastTransportPosition = -1;
    int lastTransportBlockLength = 0;   // length of the block that set lastTransportPosition
    std::uint32_t era = 0;
    bool wasPlaying = false;

    float erbBands[kErbBands] {};   // the write's capture-average ERB spectrum
    bool erbValid = false;

    double hostSampleRate = 0.0;
    std::uint32_t writeCounter = 0;
    MsClock clock;

    std::atomic<float> meterLoudness { -70.0f };
    std::atomic<float> meterPeak { -70.0f };

    // A restore moved the slot: the audio thread starts the new capture itself,
    // so the analyzer is only ever touched by the thread that runs it.
    std::atomic<bool> captureResetRequested { false };

    // Blocks whose publication found the writer lock held (audio thread), and what the
    // timer saw at its last tick (message thread).
    std::atomic<std::uint32_t> lockRefusals { 0 };
    struct LockWatch
    {
        int slot = -1;
        std::uint64_t lock = 0;
        std::uint32_t refusals = 0;
    };
    LockWatch lockWatch;
    std::atomic<std::uint32_t> recoveredWriterLocks { 0 };

    std::atomic<bool> probeEnabled { false };
    SeqLockedValue<ProbeSnapshot> probeHandOff;   // audio thread -> timer
    ProbeSnapshot lastProbe;                      // the timer's last good copy
};

} // namespace nemro::reader

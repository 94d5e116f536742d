#pragma once

#include "reader/ReaderChannel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <string>
#include <thread>

/** NEMRO Reader on one mixer channel: passes the audio through untouched,
    measures it and publishes the figures into its slot of the channel
    shared-memory segment, where NEMRO reads them.

    Message thread: construction, the 500 ms timer (heartbeat, re-claim),
    destruction. Audio thread: processBlock, which takes no lock and allocates
    nothing. */
class ReaderAudioProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    struct Options
    {
        /** The POSIX shared-memory name: the real one unless a test overrides it
            (directly, or through NEMRO_SHARED_MEMORY_NAME for a loaded plug-in). */
        std::string segmentName = nemro::reader::segmentNameFromEnvironment();
        nemro::reader::MsClock clock = &nemro::reader::defaultMsClock;
    };

    ReaderAudioProcessor();
    explicit ReaderAudioProcessor (const Options& options);
    ~ReaderAudioProcessor() override;

    const juce::String getName() const override { return "NEMRO Reader"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    /** The 360 x 200 status card, repainted every 125 ms. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }   // one program; hosts list it by name
    void changeProgramName (int, const juce::String&) override {}

    /** The saved state: <NEMROReaderState slot=".." name=".."/> in JUCE's binary
        XML wrapper. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a saved state: moves back into the saved slot when it is free
        (never from the audio thread) and takes back the saved name unless the host
        named the track. A block that cannot be read is ignored. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The host's track name replaces the channel name for good. */
    void updateTrackProperties (const TrackProperties& properties) override;

    /** Every 500 ms, in this order: drain the chain trace, write the probe line,
        then the heartbeat (open the segment while unmapped, claim while no slot
        is held, else renew the lease or notice its loss). */
    void timerCallback() override;

    /** Appends the process's chain-trace records to "chain_reader.tsv" (once this
        instance has armed the trace). Message thread. */
    void drainChainTrace();

    /** One probe tick into the temporary folder's "nemro_v14_probe_reader.txt". */
    void writeProbeLine();

    /** The text of a saved state, or empty when the block is not one JUCE's
        wrapper could have written (checked before any parsing). */
    static juce::String stateTextFromBlock (const void* data, int sizeInBytes);

    /** One block's measurement and publication; the buffer is only read. */
    void analyzeAndWrite (const juce::AudioBuffer<float>& buffer);

    /** Starts a new capture at `generation` for the slot held now. */
    void resetCoreCapture (std::uint32_t generation) { channel.resetCoreCapture (generation); }

    /** Claims a slot (message thread); a free slot taken without reclaiming names
        the channel after it unless the host named the track. */
    void autoAssignSlot() { channel.autoAssignSlot(); }

    int getSlotIndex() const noexcept { return channel.getSlotIndex(); }
    std::uint64_t getOwnerId() const noexcept { return channel.getOwnerId(); }
    juce::String getChannelName() const { return juce::String::fromUTF8 (channel.getChannelName().c_str()); }
    float getMeterLoudness() const noexcept { return channel.getMeterLoudness(); }
    float getMeterPeak() const noexcept { return channel.getMeterPeak(); }

    nemro::reader::ReaderChannel& getChannel() noexcept { return channel; }
    const nemro::reader::ReaderChannel& getChannel() const noexcept { return channel; }

private:
    nemro::reader::TransportState readTransport();

    nemro::reader::ReaderChannel channel;
    std::uint64_t lastDroppedCount = 0;   // the ring's dropped count as last noted in the trace file
    std::atomic<std::thread::id> audioThread {};   // the thread that ran the last block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReaderAudioProcessor)
};

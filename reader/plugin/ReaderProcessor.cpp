#include "reader/plugin/ReaderProcessor.h"

#include "engine/product/chain/ChainTrace.h"

#include <algorithm>

namespace
{
nemro::reader::ReaderChannel::Options channelOptions (const ReaderAudioProcessor::Options& options)
{
    nemro::reader::ReaderChannel::Options result;
    result.segmentName = options.segmentName;
    result.clock = options.clock;
    return result;
}
} // namespace

ReaderAudioProcessor::ReaderAudioProcessor() : ReaderAudioProcessor (Options {}) {}

ReaderAudioProcessor::ReaderAudioProcessor (const Options& options)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      channel (channelOptions (options))   // owner id, open or create, first claim
{
    startTimer (500);
}

ReaderAudioProcessor::~ReaderAudioProcessor()
{
    // JUCE's Linux wrappers run the plug-in's message thread beside the host's thread, and the
    // host may destroy us from its own: hold the message thread while the timer stops, so its
    // callback is never running while the members go.
    const juce::MessageManagerLock messageThread;
    stopTimer();
    drainChainTrace();    // what was recorded since the last tick
    channel.shutdown();   // release the slot, then unmap and close
}

bool ReaderAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono())
           && layouts.getMainInputChannelSet() == out;
}

void ReaderAudioProcessor::prepareToPlay (double sampleRate, int)
{
    if (juce::SystemStats::getEnvironmentVariable ("NEMRO_V2_CHAIN_TRACE", {}) == "1")
    {
        nemro::chain::armUnfiltered();
        channel.setChainTraceEnabled (true);
    }
    if (! channel.isProbeEnabled()
        && juce::SystemStats::getEnvironmentVariable ("NEMRO_V14_PROBE", {}) == "1")
        channel.enableProbe();
    channel.prepare (sampleRate);
}

void ReaderAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    audioThread.store (std::this_thread::get_id(), std::memory_order_relaxed);
    analyzeAndWrite (buffer);
}

nemro::reader::TransportState ReaderAudioProcessor::readTransport()
{
    nemro::reader::TransportState transport;   // no position: counts as playing
    // The Standalone app's play head always reports "not playing": treat it as a
    // host without transport, or nothing would ever be measured there.
    if (wrapperType == wrapperType_Standalone)
        return transport;
    auto* head = getPlayHead();
    if (head == nullptr)
        return transport;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return transport;
    transport.positionReported = true;
    transport.isPlaying = position->getIsPlaying();
    if (const auto samples = position->getTimeInSamples(); samples.hasValue())
    {
        transport.hasTimeInSamples = true;
        transport.timeInSamples = *samples;
    }
    return transport;
}

void ReaderAudioProcessor::analyzeAndWrite (const juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min (buffer.getNumChannels(), std::max (getTotalNumInputChannels(), 1));
    channel.analyzeAndWrite (buffer.getArrayOfReadPointers(), channels, buffer.getNumSamples(), readTransport());
}

void ReaderAudioProcessor::timerCallback()
{
    drainChainTrace();
    if (channel.isProbeEnabled())
        writeProbeLine();
    channel.heartbeatTick();
}

#include "processor/PluginProcessor.h"

NemroAudioProcessor::NemroAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

void NemroAudioProcessor::prepareToPlay (double, int) {}

bool NemroAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono())
           && layouts.getMainInputChannelSet() == out;
}

void NemroAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // Pass-through: the host's buffer already holds the input.
}

juce::AudioProcessorEditor* NemroAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

// The project state saved with the host project.

#include "processor/PluginProcessor.h"

void NemroAudioProcessor::getStateInformation(juce::MemoryBlock&)
{
    // Not saved yet.
}

void NemroAudioProcessor::setStateInformation(const void*, int)
{
    // Nothing to restore yet.
}

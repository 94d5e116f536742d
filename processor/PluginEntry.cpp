#include "processor/PluginProcessor.h"

// The factory JUCE's format wrappers call to make the main plug-in.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NemroAudioProcessor();
}

#include "processor/PluginProcessor.h"
#include "reader/NemroSharedMemory.h"

// The factory JUCE's format wrappers call to make the main plug-in. The segment name is the
// product's, unless a test run names a private one in its environment.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NemroAudioProcessor (nemro::reader::segmentNameFromEnvironment());
}

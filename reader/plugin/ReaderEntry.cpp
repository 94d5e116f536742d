#include "reader/plugin/ReaderProcessor.h"

// The factory JUCE's format wrappers call to make a Reader.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ReaderAudioProcessor();
}

// The 66 ms pump of the live relationship engines (masking and build-up),
// driven by SpectralClock on the message thread.

#include "processor/PluginProcessor.h"

void NemroAudioProcessor::pumpSpectralEngines()
{
    // Not wired yet: the ERB frame intake and the engine feed come with the
    // channel intake. The clock already runs so the audio thread's texts stay
    // current (refreshAudioTexts in spectralClockTick).
}

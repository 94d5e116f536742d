// A host may load several of our binaries into one process and unload them again: each
// instance must start as if it were the first. Loading NEMRO's VST3, its LV2, then both again
// used to crash in JUCE's start-up code, while the symbols of one binary bound the next one's.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

TEST (ModuleReload, EachFormatOfBothPlugInsLoadsAgainAfterTheOthers)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const HostedBundle bundles[] = {
        { "VST3", NEMRO_ARTEFACTS_NEMRO "/VST3/NEMRO.vst3", nullptr },
        { "LV2", "https://nemro.audio/plugins/nemro", NEMRO_ARTEFACTS_NEMRO "/LV2" },
        { "VST3", NEMRO_ARTEFACTS_READER "/VST3/NEMRO_Reader.vst3", nullptr },
        { "LV2", "https://nemro.audio/plugins/nemro-reader", NEMRO_ARTEFACTS_READER "/LV2" },
    };
    for (int round = 0; round < 3; ++round)
        for (const auto& bundle : bundles)
        {
            SCOPED_TRACE (::testing::PrintToString (bundle) + " round " + std::to_string (round));
            juce::AudioPluginFormatManager formats;
            formats.addDefaultFormats();
            juce::String error;
            auto plugin = loadHostedPlugin (bundle, formats, error);
            ASSERT_NE (plugin, nullptr) << error;
            plugin->prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            plugin->processBlock (buffer, midi);
            plugin->releaseResources();
        }
}

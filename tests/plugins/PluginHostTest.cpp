// Loads the built plug-ins through JUCE's own VST3 and LV2 hosting, as a DAW would, and
// checks what a host sees: the names, stereo buses, and audio that comes out untouched.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// VST3 plug-ins are named by their bundle; LV2 plug-ins by their URI, after a scan of the
// folder that holds the bundle.
struct Bundle
{
    const char* format;
    const char* path;
    const char* expectedName;
    const char* scanFolder;
};

class PluginHost : public ::testing::TestWithParam<Bundle>
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

std::unique_ptr<juce::AudioPluginInstance> load (const Bundle& bundle, juce::String& error)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    for (int i = 0; i < formats.getNumFormats(); ++i)
    {
        auto* format = formats.getFormat (i);
        if (format->getName() != bundle.format)
            continue;
        if (bundle.scanFolder != nullptr)
            format->searchPathsForPlugins (juce::FileSearchPath (bundle.scanFolder), false, false);
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, bundle.path);
        if (found.isEmpty())
        {
            error = "no plug-in found in " + juce::String (bundle.path);
            return {};
        }
        return format->createInstanceFromDescription (*found[0], 48000.0, 512, error);
    }
    error = "format not available: " + juce::String (bundle.format);
    return {};
}
} // namespace

TEST_P (PluginHost, LoadsAndPassesAudioThroughUntouched)
{
    const auto bundle = GetParam();
    juce::String error;
    auto plugin = load (bundle, error);
    ASSERT_NE (plugin, nullptr) << error;

    EXPECT_EQ (plugin->getName(), bundle.expectedName);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);

    plugin->setRateAndBufferSizeDetails (48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::AudioBuffer<float> original (2, 512);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            original.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        buffer.makeCopyOf (original);
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i))
                    << "block " << block << " channel " << ch << " sample " << i;
    }
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (
    BuiltBundles,
    PluginHost,
    ::testing::Values (Bundle { "VST3", NEMRO_ARTEFACTS_NEMRO "/VST3/NEMRO.vst3", "NEMRO", nullptr },
                       Bundle { "LV2", "https://nemro.audio/plugins/nemro", "NEMRO", NEMRO_ARTEFACTS_NEMRO "/LV2" },
                       Bundle { "VST3", NEMRO_ARTEFACTS_READER "/VST3/NEMRO_Reader.vst3", "NEMRO Reader", nullptr },
                       Bundle { "LV2", "https://nemro.audio/plugins/nemro-reader", "NEMRO Reader", NEMRO_ARTEFACTS_READER "/LV2" }),
    [] (const ::testing::TestParamInfo<Bundle>& p) {
        return (juce::String (p.param.format) + "_" + juce::String (p.param.expectedName).removeCharacters (" ")).toStdString();
    });

// Loads the built plug-ins through JUCE's own VST3 and LV2 hosting, as a DAW would, and
// checks what a host sees: the names, stereo buses, audio that comes out untouched, and the
// host's own signal handling left alone.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace
{
// A bundle to load, paired with the name the host must report for it.
struct Bundle
{
    HostedBundle where;
    const char* expectedName;
};

// Lets gtest print a parameter as its bundle location.
inline void PrintTo (const Bundle& bundle, std::ostream* os)
{
    PrintTo (bundle.where, os);
}

// The JUCE initialiser is a member, so JUCE is set up before each test body runs and shut down
// after it.
class PluginHost : public ::testing::TestWithParam<Bundle>
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_P (PluginHost, LoadsAndPassesAudioThroughUntouched)
{
    const auto bundle = GetParam();
    // Passing a null new action only reads the current handler and leaves it unchanged.
    const auto handlerOf = [] (int signalNumber) {
        struct sigaction action {};
        ::sigaction (signalNumber, nullptr, &action);
        return action.sa_handler;
    };
    // Taken before loading, so a handler installed by loading, preparing or processing shows up as
    // a difference at the end.
    const auto termBefore = handlerOf (SIGTERM);
    const auto interruptBefore = handlerOf (SIGINT);
    juce::String error;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    auto plugin = loadHostedPlugin (bundle.where, formats, error);
    ASSERT_NE (plugin, nullptr) << error;

    EXPECT_EQ (plugin->getName(), bundle.expectedName);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);

    plugin->setRateAndBufferSizeDetails (48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::AudioBuffer<float> original (2, 512);
    juce::Random random (7);
    // Seed 7 gives the same noise in [-1, 1) on every run.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            original.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    juce::MidiBuffer midi;
    // processBlock works in place, so each of the 8 blocks starts from a fresh copy, and the
    // output must equal the input exactly.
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

    // Only the Standalone programs quit on SIGTERM and SIGINT; inside a host they stay the host's.
    EXPECT_EQ (handlerOf (SIGTERM), termBefore);
    EXPECT_EQ (handlerOf (SIGINT), interruptBefore);
}

INSTANTIATE_TEST_SUITE_P (
    BuiltBundles,
    PluginHost,
    ::testing::Values (Bundle { { "VST3", NEMRO_ARTEFACTS_NEMRO "/VST3/NEMRO.vst3", nullptr }, "NEMRO" },
                       Bundle { { "LV2", "https://nemro.audio/plugins/nemro", NEMRO_ARTEFACTS_NEMRO "/LV2" }, "NEMRO" },
                       Bundle { { "VST3", NEMRO_ARTEFACTS_READER "/VST3/NEMRO_Reader.vst3", nullptr }, "NEMRO Reader" },
                       Bundle { { "LV2", "https://nemro.audio/plugins/nemro-reader", NEMRO_ARTEFACTS_READER "/LV2" }, "NEMRO Reader" }),
    [] (const ::testing::TestParamInfo<Bundle>& p) {
        // Gives names such as "VST3_NEMROReader": spaces are removed because gtest test names may
        // hold only letters, digits and underscores.
        return (juce::String (p.param.where.format) + "_" + juce::String (p.param.expectedName).removeCharacters (" ")).toStdString();
    });

// The built NEMRO Reader loaded through JUCE's VST3 and LV2 hosting, as a DAW
// would load it: audio played through it with a playing transport reaches its
// slot of the shared-memory segment with the figures of that audio.
//
// Every test in this binary runs against a segment of its own: the global
// environment below points NEMRO_SHARED_MEMORY_NAME at a test name before any
// plug-in is loaded and removes that segment afterwards, so no test touches the
// real segment.

#include "HostedPlugin.h"
#include "SegmentBytes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
class PrivateSegmentEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        name = "/nemro_host_test_" + std::to_string (::getpid());
        ::shm_unlink (name.c_str());
        ::setenv ("NEMRO_SHARED_MEMORY_NAME", name.c_str(), 1);
    }
    void TearDown() override { ::shm_unlink (name.c_str()); }

    static const std::string& segmentName() { return name; }

private:
    static inline std::string name;
};

[[maybe_unused]] auto* const privateSegment = ::testing::AddGlobalTestEnvironment (new PrivateSegmentEnvironment());

using ReaderBundle = HostedBundle;

struct PlayingHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setBpm (120.0);
        return info;
    }
    juce::int64 position = 0;
};

class ReaderInHost : public ::testing::TestWithParam<ReaderBundle>
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_P (ReaderInHost, PublishesTheFiguresOfTheAudioPlayedThroughIt)
{
    ::shm_unlink (PrivateSegmentEnvironment::segmentName().c_str());

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::String error;
    auto reader = loadHostedPlugin (GetParam(), formats, error);
    ASSERT_NE (reader, nullptr) << error;

    PlayingHead head;
    reader->setPlayHead (&head);
    reader->setRateAndBufferSizeDetails (48000.0, 512);
    reader->prepareToPlay (48000.0, 512);

    // A 1 kHz sine at -6.02 dBFS on the left, a quarter of it on the right.
    constexpr int kBlocks = 200;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < kBlocks; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            const double t = static_cast<double> (block * 512 + i) / 48000.0;
            const float s = 0.5f * static_cast<float> (std::sin (2.0 * M_PI * 1000.0 * t));
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, 0.25f * s);
        }
        reader->processBlock (buffer, midi);
        head.position += 512;
    }

    SegmentBytes segment (PrivateSegmentEnvironment::segmentName());
    ASSERT_TRUE (segment.ok()) << "the loaded Reader created the test's segment";
    EXPECT_EQ (segment.at<std::uint32_t> (0), 18u);   // schema version

    // Some hosts make a short-lived instance first, so the live one may not sit in slot 0:
    // it is the one slot that is owned and active.
    int live = -1;
    for (int slot = 0; slot < 32; ++slot)
        if (segment.at<std::uint64_t> (slotAt (slot) + kSlotOwnerId) != 0 && segment.at<std::uint32_t> (slotAt (slot) + kSlotActiveFlag) == 1)
        {
            EXPECT_EQ (live, -1) << "one live Reader only";
            live = slot;
        }
    ASSERT_GE (live, 0);
    const std::size_t s = slotAt (live);
    EXPECT_EQ (segment.text (s + 32), "Channel " + std::to_string (live + 1));                // name
    EXPECT_EQ (segment.at<std::uint32_t> (s + 168), 48000u);                                   // sampleRate
    EXPECT_EQ (segment.at<std::uint32_t> (s + 740), 2u);                                       // num_channels
    EXPECT_EQ (segment.at<std::uint32_t> (s + kSlotWriteCounter), static_cast<std::uint32_t> (kBlocks));
    EXPECT_EQ (segment.at<std::uint64_t> (s + 752), static_cast<std::uint64_t> (kBlocks) * 512u); // sample_count
    EXPECT_NEAR (segment.at<float> (s + 108), 20.0f * std::log10 (0.5f), 0.05f);              // sample_peak_db
    EXPECT_NEAR (segment.at<float> (s + 704), 20.0f * std::log10 (4.0f), 0.1f);               // lr_imbalance_db
    EXPECT_GT (segment.at<float> (s + 148), 0.99f);                                            // stereo_correlation
    EXPECT_EQ (segment.at<std::uint32_t> (s + 660), 1u);                                       // erbValid
    EXPECT_GT (segment.at<std::uint64_t> (s + 784), 0u);                                       // erbHead

    reader->releaseResources();
    reader.reset();
    for (int slot = 0; slot < 32; ++slot)
        EXPECT_EQ (segment.at<std::uint64_t> (slotAt (slot) + kSlotOwnerId), 0u) << "unloading releases slot " << slot;
}

INSTANTIATE_TEST_SUITE_P (
    BuiltReader,
    ReaderInHost,
    ::testing::Values (ReaderBundle { "VST3", NEMRO_ARTEFACTS_READER "/VST3/NEMRO_Reader.vst3", nullptr },
                       ReaderBundle { "LV2", "https://nemro.audio/plugins/nemro-reader", NEMRO_ARTEFACTS_READER "/LV2" }),
    [] (const ::testing::TestParamInfo<ReaderBundle>& p) { return std::string (p.param.format); });

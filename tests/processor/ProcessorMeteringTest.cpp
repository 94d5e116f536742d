// The audio thread's meters, transport handling, live publication and ERB tap,
// driven through processBlock by a test host with its own play head.

#include "tests/processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ebur128.h>
#include <iostream>
#include <vector>

namespace {

using nemro::processor_test::TestHost;
using nemro::processor_test::silence;
using nemro::processor_test::sine;

// Converts dB to linear amplitude: -23 dB gives about 0.0708 and -20 dB gives 0.1.
double dbfs(double db) { return std::pow(10.0, db / 20.0); }

// EBU Tech 3341 case 1: stereo 1 kHz sine at -23 dBFS reads -23.0 LUFS.
TEST(ProcessorMeters, Tech3341Case1ReadsMinus23AtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        TestHost host(rate, 512);
        // The sine's amplitude is also its peak, so sample peak reads the same -23 dB as the
        // loudness meters.
        host.run(20.0, sine(1000.0, dbfs(-23.0), rate));
        EXPECT_NEAR(host.p().meterMomentaryLufs.load(), -23.0, 0.1) << rate;
        EXPECT_NEAR(host.p().meterIntegratedLufs.load(), -23.0, 0.1) << rate;
        EXPECT_NEAR(host.p().meterSamplePeakDb.load(), -23.0, 0.05) << rate;
    }
}

TEST(ProcessorMeters, SilenceDropsMomentaryAndKeepsIntegrated)
{
    // 480 frames at 48 kHz are 10 ms blocks.
    TestHost host(48000.0, 480);
    host.run(2.0, sine(1000.0, dbfs(-20.0), 48000.0));
    // The filters' decay leaves a tail in the first 400 ms of silence; after
    // that the momentary meter reads -70 and the integrated meter stands still.
    host.run(0.5, silence());
    EXPECT_EQ(host.p().meterMomentaryLufs.load(), -70.0f);
    const float integrated = host.p().meterIntegratedLufs.load();
    EXPECT_NEAR(integrated, -20.0, 1.0);
    host.run(1.0, silence());
    EXPECT_EQ(host.p().meterMomentaryLufs.load(), -70.0f);
    // Silence lies below the absolute gate, so it adds no blocks to the integrated measurement,
    // which stays exactly where it was.
    EXPECT_EQ(host.p().meterIntegratedLufs.load(), integrated);
}

TEST(ProcessorMeters, FullScaleBlockSetsPeakAndClipFlags)
{
    TestHost host(48000.0, 512);
    // A constant 1.0 is full scale on every sample, which gives a 0 dB peak and sets both clip
    // flags.
    host.run(0.1, [](int, juce::int64) { return 1.0f; });
    auto& p = host.p();
    EXPECT_EQ(p.meterSamplePeakDb.load(), 0.0f);
    const AudioAnalysis& a = p.publishedAnalysis[p.publishedAnalysisIndex.load()];
    EXPECT_EQ(a.peakDb, 0.0f);
    EXPECT_TRUE(a.clipping);
    EXPECT_TRUE(a.truePeakClip);
}

TEST(ProcessorMeters, MonoInputKeepsThePhaseMeters)
{
    // The host is built with one channel, and the meter values stored beforehand must survive,
    // because no stereo measurement is possible.
    TestHost host(48000.0, 512, 1);
    auto& p = host.p();
    p.meterCorrelation.store(-0.5f);
    p.meterMidRms.store(0.25f);
    host.run(0.2, sine(300.0, 0.5, 48000.0));
    const AudioAnalysis& a = p.publishedAnalysis[p.publishedAnalysisIndex.load()];
    EXPECT_EQ(a.stereoCorrelation, 1.0f);
    EXPECT_EQ(a.stereoWidth, 0.0f);
    EXPECT_EQ(a.lrImbalanceDb, 0.0f);
    EXPECT_EQ(p.meterCorrelation.load(), -0.5f);
    EXPECT_EQ(p.meterMidRms.load(), 0.25f);
}

TEST(ProcessorMeters, ShortBlockTruePeakIsTheSamplePeak)
{
    TestHost host(48000.0, 3);
    const float samples[3] = { 0.1f, -0.6f, 0.2f };
    // The generator indexes by absolute sample modulo 3, so this three-sample block holds exactly
    // the three listed values, and the true-peak hold equals the largest magnitude, 0.6.
    host.block(3, [&](int, juce::int64 n) { return samples[n % 3]; });
    EXPECT_FLOAT_EQ(host.p().truePeakHold.load(), 0.6f);
}

// Play from under 2 s after a stop resets the meters; from later it does not;
// neither touches the analyzer.
TEST(ProcessorMeters, MeterResetOnPlayNearTheStartOnly)
{
    struct Case
    {
        juce::int64 restartAt;
        bool resets;
    };
    // At 48 kHz the cut-off is 96000 samples (2 s): restarts at 0 and 48000 reset the meters,
    // while 96000 itself and 150000 do not, so only positions strictly below it reset.
    for (const Case c : { Case { 48000, true }, Case { 0, true }, Case { 96000, false }, Case { 150000, false } })
    {
        TestHost host(48000.0, 512);
        auto& p = host.p();
        host.run(3.0, sine(1000.0, dbfs(-20.0), 48000.0));
        const auto analyzerSamples = p.masterAnalyzer.samplesFed;
        const auto captureId = p.masterAnalyzer.metadata.captureId;

        // TestHost::block advances the play head only while playing, so during this stop the
        // head's time stays where it was.
        host.head.playing = false;
        host.run(0.2, silence());
        host.head.playing = true;
        // The time is moved by hand to simulate a restart at the case's position.
        host.head.time = c.restartAt;
        host.run(1.0, sine(1000.0, dbfs(-40.0), 48000.0));

        if (c.resets)
        {
            // After a reset only the -40 dB material has been measured, so integrated loudness and
            // the peak hold (about 0.01) follow it.
            EXPECT_NEAR(p.meterIntegratedLufs.load(), -40.0, 1.0) << c.restartAt;
            EXPECT_NEAR(p.truePeakHold.load(), dbfs(-40.0), 0.002) << c.restartAt;
        }
        else
        {
            // Without a reset, three seconds at -20 dB dominate the gated integral and the 0.1
            // peak stays held.
            EXPECT_NEAR(p.meterIntegratedLufs.load(), -20.0, 0.5) << c.restartAt;
            EXPECT_GT(p.truePeakHold.load(), 0.09f) << c.restartAt;
        }
        // A meter reset neither stops the analyzer nor starts a new capture: it keeps being fed
        // under the same capture id.
        EXPECT_GT(p.masterAnalyzer.samplesFed, analyzerSamples) << c.restartAt;
        EXPECT_EQ(p.masterAnalyzer.metadata.captureId, captureId);
    }
}

// Programme-like stereo material: a noisy mix with a tone, starting with a
// quiet intro (below the relative gate of the whole, not of itself), then
// the body, a quiet passage, near-silence below the absolute gate, a loud
// section with a 2 Hz level swing, an 8 s fade and a closing passage.
// Deterministic (xorshift noise).
std::vector<std::vector<float>> programmeMaterial(double rate)
{
    struct Section
    {
        double seconds, fromDb, toDb, swingDb;
    };
    // The sections total 50 s; each is a start level, an end level and a swing depth, all in dB.
    const Section sections[] = { { 10.0, -36.0, -36.0, 0.0 }, { 8.0, -20.0, -20.0, 0.0 }, { 6.0, -38.0, -38.0, 0.0 }, { 2.0, -80.0, -80.0, 0.0 },
                                 { 12.0, -14.0, -14.0, 3.0 }, { 8.0, -14.0, -60.0, 0.0 }, { 4.0, -30.0, -30.0, 0.0 } };
    std::vector<std::vector<float>> out(2);
    // Xorshift32 with a fixed seed; dividing by 2^31 and subtracting 1 maps the state to [-1, 1).
    std::uint32_t state = 12345u;
    const auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    };
    // One-pole low-pass states, one per channel; each channel draws its own noise, so left and
    // right are partly decorrelated.
    double lowLeft = 0.0, lowRight = 0.0;
    std::int64_t n = 0;
    for (const Section& section : sections)
    {
        const auto count = static_cast<std::int64_t>(section.seconds * rate);
        for (std::int64_t i = 0; i < count; ++i, ++n)
        {
            const double t = static_cast<double>(n) / rate;
            // along runs from 0 to 1 across the section, so fromDb to toDb is a linear ramp in dB,
            // and the 2 Hz swing uses absolute time t.
            const double along = static_cast<double>(i) / static_cast<double>(count);
            const double db = section.fromDb + (section.toDb - section.fromDb) * along
                              + section.swingDb * std::sin(2.0 * juce::MathConstants<double>::pi * 2.0 * t);
            const double gain = std::pow(10.0, db / 20.0);
            lowLeft += 0.05 * (noise() - lowLeft);
            lowRight += 0.05 * (noise() - lowRight);
            const double tone = std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t);
            // Each channel mixes the shared 220 Hz tone with its own low-passed and white noise,
            // and the sum is scaled by the section's gain.
            out[0].push_back(static_cast<float>(gain * (0.5 * tone + 2.0 * lowLeft + 0.2 * noise())));
            out[1].push_back(static_cast<float>(gain * (0.5 * tone + 2.0 * lowRight + 0.2 * noise())));
        }
    }
    return out;
}

double libebur128Integrated(const std::vector<std::vector<float>>& material, double rate)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I);
    // libebur128 takes interleaved frames, so left and right are packed alternately and the frame
    // count is the per-channel length.
    std::vector<float> interleaved(2 * material[0].size());
    for (std::size_t i = 0; i < material[0].size(); ++i)
    {
        interleaved[2 * i] = material[0][i];
        interleaved[2 * i + 1] = material[1][i];
    }
    ebur128_add_frames_float(st, interleaved.data(), material[0].size());
    double loudness = 0.0;
    ebur128_loudness_global(st, &loudness);
    ebur128_destroy(&st);
    return loudness;
}

// The master's integrated meter beside libebur128's integrated loudness on
// the same programme, fed in 64-, 512- and 4096-frame blocks at 48 kHz (and
// 512 at 44.1 kHz): within 0.2 LU of it and within 0.1 LU of each other,
// whatever the host's block size. Gated per host block at that moment, it
// read the quiet intro into the programme and came out 1.5 LU low.
TEST(ProcessorMeters, IntegratedLoudnessMatchesLibebur128AtEveryBlockSize)
{
    struct Run
    {
        double rate;
        std::vector<int> blocks;
    };
    for (const Run& run : { Run{ 48000.0, { 64, 512, 4096 } }, Run{ 44100.0, { 512 } } })
    {
        const auto material = programmeMaterial(run.rate);
        const double reference = libebur128Integrated(material, run.rate);
        const auto programme = [&material](int channel, juce::int64 n) {
            return material[static_cast<std::size_t>(channel)][static_cast<std::size_t>(n)];
        };
        std::vector<double> readings;
        for (const int block : run.blocks)
        {
            TestHost host(run.rate, block);
            // The whole programme is played; the last block is shorter whenever the length is not
            // a multiple of the block size.
            host.run(static_cast<double>(material[0].size()) / run.rate, programme);
            const double reading = host.p().meterIntegratedLufs.load();
            readings.push_back(reading);
            std::cout << "[ loudness ] " << run.rate << " Hz, " << block << "-frame blocks: integrated " << reading
                      << " LUFS, libebur128 " << reference << " LUFS, difference " << reading - reference << " LU"
                      << std::endl;
            EXPECT_NEAR(reading, reference, 0.2) << run.rate << " Hz, " << block << "-frame blocks";
        }
        // Besides matching the reference, readings from different block sizes must agree with each
        // other to within 0.1 LU.
        const auto [low, high] = std::minmax_element(readings.begin(), readings.end());
        std::cout << "[ loudness ] " << run.rate << " Hz: spread between block sizes " << *high - *low << " LU"
                  << std::endl;
        EXPECT_LE(*high - *low, 0.1);
    }
}

TEST(ProcessorTransport, StoppedTransportStillPublishesButDoesNotFeedTheAnalyzer)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    host.run(0.5, sine(1000.0, 0.3, 48000.0));
    const auto fed = p.masterAnalyzer.samplesFed;
    host.head.playing = false;
    // The sequence is read from the element that is not current, and it must grow by 2 over the
    // two stopped blocks, showing that publication continues.
    const int element = p.liveSnapshots.currentIndex();
    const auto sequence = p.liveSnapshots.sequenceValue(1 - element);
    host.block(512, sine(1000.0, 0.3, 48000.0));
    host.block(512, sine(1000.0, 0.3, 48000.0));
    // While stopped, the analyzer receives no samples.
    EXPECT_EQ(p.masterAnalyzer.samplesFed, fed);
    EXPECT_FALSE(p.isPlaying.load());
    EXPECT_EQ(p.liveSnapshots.sequenceValue(1 - element), sequence + 2u);
    EXPECT_GT(p.meterMomentaryLufs.load(), -20.0f); // the meters keep measuring
}

TEST(ProcessorTransport, NoPlayHeadNoPositionAndStandaloneCountAsPlaying)
{
    {
        TestHost host(48000.0, 512);
        // With no play head, the processor treats itself as playing and feeds the analyzer, even
        // though the test head says stopped.
        host.p().setPlayHead(nullptr);
        host.head.playing = false;
        host.run(0.1, sine(1000.0, 0.3, 48000.0));
        EXPECT_TRUE(host.p().isPlaying.load());
        EXPECT_GT(host.p().masterAnalyzer.samplesFed, 0);
    }
    {
        TestHost host(48000.0, 512);
        host.head.hasPosition = false;
        host.run(0.1, sine(1000.0, 0.3, 48000.0));
        EXPECT_TRUE(host.p().isPlaying.load());
    }
    {
        TestHost host(48000.0, 512);
        // A position without a time leaves timeInSamples at 0, not at the head's 5000.
        host.head.hasTime = false;
        host.head.time = 5000;
        host.block(512, silence());
        EXPECT_EQ(host.p().timeInSamples.load(), 0);
    }
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        TestHost host(48000.0, 512);
        // The wrapper type is a static setting for the next plugin, so it is restored at once,
        // leaving later processors unaffected.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ(host.p().wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        host.head.playing = false;
        host.run(0.1, sine(1000.0, 0.3, 48000.0));
        EXPECT_TRUE(host.p().isPlaying.load());
        EXPECT_GT(host.p().masterAnalyzer.samplesFed, 0);
    }
}

TEST(ProcessorTransport, CaptureRequestIsTakenInTheNextBlock)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    host.run(0.5, sine(1000.0, 0.3, 48000.0));
    // The pending generation and start position are stored before the release store of the flag,
    // so the audio thread reads them once it sees the flag.
    p.pendingCaptureGeneration.store(7);
    p.pendingTransportStart.store(24000);
    p.captureGeneration.store(7);
    p.resetMasterAnalyzer.store(true, std::memory_order_release);
    host.block(512, sine(1000.0, 0.3, 48000.0));
    EXPECT_FALSE(p.resetMasterAnalyzer.load());
    nemro::measurement_v2::RealtimeSnapshot live;
    ASSERT_TRUE(p.readLiveSnapshot(live));
    EXPECT_EQ(p.masterAnalyzer.metadata.captureId, 7u);
    EXPECT_EQ(p.masterAnalyzer.metadata.transportStartSample, 24000);
    // At most one block's samples have been fed, so the analyzer restarted inside the block that
    // took the request.
    EXPECT_LE(p.masterAnalyzer.samplesFed, 512);
    host.run(0.2, sine(1000.0, 0.3, 48000.0));
    ASSERT_TRUE(p.readLiveSnapshot(live));
    EXPECT_EQ(live.source_capture_id, 7u);
    EXPECT_EQ(live.capture_generation, 7u);
    EXPECT_EQ(live.source_kind, nemro::measurement_v2::SourceKind::Master);
}

TEST(ProcessorErbTap, RecordsOnlyWhilePlayingAtTheFramesHostPosition)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    // The capture starts at host position 100000.
    host.head.time = 100000;
    host.run(1.0, sine(500.0, 0.3, 48000.0));
    const auto head = p.masterErbRing.readHead();
    ASSERT_GE(head, 2u);
    nemro::live::MasterErbFrame frame;
    ASSERT_EQ(p.masterErbRing.read(0, frame), nemro::live::ErbRecordRead::Ok);
    // The first frame completes after fftSize samples of a capture that started at 100000.
    EXPECT_EQ(frame.samplePosition, 100000 + 8192);
    EXPECT_EQ(frame.captureGeneration, 0u);

    host.head.playing = false;
    host.run(1.0, sine(500.0, 0.3, 48000.0));
    // While stopped, no frames are recorded and the ring's head stays put.
    EXPECT_EQ(p.masterErbRing.readHead(), head);
}

TEST(ProcessorErbTap, The257thRecordOverwritesTheFirst)
{
    TestHost host(48000.0, 512);
    auto& p = host.p();
    host.block(512, silence()); // arms the tap: playing from position 0
    ASSERT_TRUE(p.masterErbTap.armed);
    float bands[34] = {};
    // 257 records go into the ring, one more than it holds, so the first is lost; bands[0] marks
    // each record with its index.
    for (int i = 0; i < 257; ++i)
    {
        bands[0] = static_cast<float>(i);
        // The third and fourth arguments count from one; the fourth is the number of samples
        // analysed, 4096 per record.
        NemroAudioProcessor::MasterErbTap::sink(&p.masterErbTap, bands, 34, i + 1, 4096 * (i + 1));
    }
    EXPECT_EQ(p.masterErbRing.readHead(), 257u);
    nemro::live::MasterErbFrame frame;
    EXPECT_EQ(p.masterErbRing.read(0, frame), nemro::live::ErbRecordRead::Overwritten);
    ASSERT_EQ(p.masterErbRing.read(256, frame), nemro::live::ErbRecordRead::Ok);
    EXPECT_EQ(frame.bandDb[0], 256.0f);
    EXPECT_EQ(frame.samplePosition, 4096 * 257); // block start 0, nothing analysed before it
}

TEST(ProcessorDisplaySpectrum, SinePeaksAtItsBin)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        TestHost host(rate, 512);
        // No spectrum exists before any audio, and the null destination is not touched.
        EXPECT_FALSE(host.p().readDisplaySpectrum(nullptr));
        host.run(0.2, sine(1000.0, 0.5, rate));
        float spectrum[1024];
        ASSERT_TRUE(host.p().readDisplaySpectrum(spectrum));
        const int peak = static_cast<int>(std::max_element(spectrum, spectrum + 1024) - spectrum);
        // The peak bin is the frequency times 2048 over the rate: 48 kHz gives 42.67, rounded to
        // 43, and 44.1 kHz gives 46.44, rounded to 46.
        EXPECT_EQ(peak, static_cast<int>(std::lround(1000.0 * 2048.0 / rate))) << rate;
        // A Hann-windowed sine of amplitude A reads about A / 4 at its bin.
        EXPECT_NEAR(spectrum[peak], 0.125f, 0.03f);
    }
}

TEST(ProcessorDisplaySpectrum, LongBlockCompletesSeveralFramesButOneBandComputation)
{
    TestHost host(48000.0, 8192);
    auto& p = host.p();
    host.block(8192, sine(1000.0, 0.5, 48000.0)); // the first block also resets the meters
    // Sequences are summed over both elements, so the count does not depend on which element each
    // publication went to.
    const auto before = p.displaySpectrum.sequenceValue(0) + p.displaySpectrum.sequenceValue(1);
    const auto channelBefore = p.masterChannelSnapshot.sequenceValue(0) + p.masterChannelSnapshot.sequenceValue(1);
    host.block(8192, sine(1000.0, 0.5, 48000.0));
    // Across one 8192-frame block the display spectrum's sequences grow by 8, while the channel
    // snapshot's grow by only 2.
    EXPECT_EQ(p.displaySpectrum.sequenceValue(0) + p.displaySpectrum.sequenceValue(1), before + 8u);
    EXPECT_EQ(p.masterChannelSnapshot.sequenceValue(0) + p.masterChannelSnapshot.sequenceValue(1),
              channelBefore + 2u);
    const ReaderSnapshot master = p.getMasterChannelSnapshot();
    EXPECT_TRUE(master.valid);
    EXPECT_EQ(master.name, "Master Bus");
    EXPECT_GT(master.bandFraction[3], 0.9f); // 1 kHz sits in the mid band
}

} // namespace

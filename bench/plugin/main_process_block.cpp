// The main plug-in's whole processBlock at stereo 48 kHz with 512-frame blocks and a playing
// transport: master metering, the live analyzer, the ERB tap and the lock-free publication,
// with the 66 ms spectral clock's work left to the message thread as in a host. Prints the
// average cost as a share of one core and the worst single block, both in the thread's CPU
// time so a busy machine does not decide them.
// Targets: average at most 1 % of one core, worst block at most 1 ms.
//
// Run: build/bench/bench_main_process_block [seconds, default 120]

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

namespace
{
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double> (ts.tv_sec) + static_cast<double> (ts.tv_nsec) * 1e-9;
}

struct PlayingHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        return info;
    }
    juce::int64 position = 0;
};
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 120.0;
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    juce::ScopedJuceInitialiser_GUI juce;
    const std::string segment = "/nemro_bench_" + std::to_string (::getpid());
    {
        NemroAudioProcessor processor (segment);
        PlayingHead head;
        processor.setPlayHead (&head);
        processor.prepareToPlay (rate, block);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        const auto blocks = static_cast<long> (seconds * rate / block);
        double total = 0.0;
        double worst = 0.0;
        for (long b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, noise (random));
            const double start = threadCpuSeconds();
            processor.processBlock (buffer, midi);
            const double spent = threadCpuSeconds() - start;
            total += spent;
            worst = std::max (worst, spent);
            head.position += block;
        }
        const double audio = static_cast<double> (blocks) * block / rate;
        std::printf ("main processBlock, stereo 48 kHz, 512-frame blocks, %.0f s of audio\n", audio);
        std::printf ("  average: %.3f %% of one core (target <= 1 %%)\n", 100.0 * total / audio);
        std::printf ("  mean block: %.1f us, worst block: %.3f ms (target <= 1 ms)\n",
                     1e6 * total / static_cast<double> (blocks), 1e3 * worst);
    }
    ::shm_unlink (segment.c_str());
    return 0;
}

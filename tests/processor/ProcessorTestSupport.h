#pragma once

// A small test host for the main processor: its own play head, a block loop
// with a signal generator, and a unique channel-segment name per test so the
// real segment is never touched.

#include "processor/PluginProcessor.h"
#include "tests/reader/TestSegment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <memory>

namespace nemro::processor_test
{

class TestPlayHead : public juce::AudioPlayHead
{
public:
    bool hasPosition = true;
    bool hasTime = true;
    bool playing = true;
    juce::int64 time = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition)
            return {};
        PositionInfo info;
        info.setIsPlaying(playing);
        if (hasTime)
            info.setTimeInSamples(time);
        return info;
    }
};

// Fills channel c, sample i of a block that starts at absolute sample `start`.
using Generator = std::function<float(int channel, juce::int64 sample)>;

inline Generator sine(double hz, double amplitude, double sampleRate)
{
    return [=](int, juce::int64 n) {
        return static_cast<float>(amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * hz
                                                       * static_cast<double>(n) / sampleRate));
    };
}

inline Generator silence()
{
    return [](int, juce::int64) { return 0.0f; };
}

class TestHost
{
public:
    TestHost(double rate, int block, int channels = 2)
        : segment(), processor(std::make_unique<NemroAudioProcessor>(segment.get())), sampleRate(rate),
          blockSize(block)
    {
        processor->setPlayHead(&head);
        processor->prepareToPlay(sampleRate, blockSize);
        buffer.setSize(channels, blockSize);
    }

    ~TestHost() { processor.reset(); }

    // Runs `seconds` of audio; the play head advances while playing.
    void run(double seconds, const Generator& signal)
    {
        const auto total = static_cast<juce::int64>(std::llround(seconds * sampleRate));
        juce::int64 done = 0;
        while (done < total)
        {
            const int n = static_cast<int>(std::min<juce::int64>(blockSize, total - done));
            block(n, signal);
            done += n;
        }
    }

    void block(int n, const Generator& signal)
    {
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample(c, i, signal(c, generated + i));
        processor->processBlock(buffer, midi);
        generated += n;
        if (head.playing)
            head.time += n;
    }

    NemroAudioProcessor& p() { return *processor; }

    nemro::reader::test::ScopedSegmentName segment;
    TestPlayHead head;
    std::unique_ptr<NemroAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double sampleRate;
    int blockSize;
    juce::int64 generated = 0;
};

// Allocation counting on the calling thread (AllocationCounter.cpp).
void beginCountingAllocations();
long endCountingAllocations();

} // namespace nemro::processor_test

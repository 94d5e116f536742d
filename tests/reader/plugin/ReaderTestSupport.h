#pragma once

// Shared pieces of the Reader processor tests: a play head the test controls,
// a test segment name and a stereo signal.

#include "reader/plugin/ReaderProcessor.h"
#include "tests/reader/TestSegment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace nemro::reader::test
{

struct TestPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! answers)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }

    bool answers = true;
    bool playing = true;
    juce::int64 position = 0;
};

/** A stereo buffer of a 220 Hz sine (left) and a quieter 330 Hz sine (right). */
inline juce::AudioBuffer<float> makeStereoSignal (int frames, int offset = 0, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double> (offset + i) / 48000.0;
        buffer.setSample (0, i, amplitude * static_cast<float> (std::sin (2.0 * M_PI * 220.0 * t)));
        buffer.setSample (1, i, 0.5f * amplitude * static_cast<float> (std::sin (2.0 * M_PI * 330.0 * t)));
    }
    return buffer;
}

inline ReaderAudioProcessor::Options optionsFor (const ScopedSegmentName& name)
{
    ReaderAudioProcessor::Options options;
    options.segmentName = name.get();
    return options;
}

} // namespace nemro::reader::test

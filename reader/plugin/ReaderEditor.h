#pragma once

#include "reader/plugin/ReaderProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The Reader's status card: whether this channel reaches NEMRO, the slot it
    sends on (or why it has none), the channel name, two meters and a line of
    guidance. No controls; everything is read from the processor at each
    repaint, every 125 ms. */
class ReaderAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit ReaderAudioProcessorEditor (ReaderAudioProcessor& owner);
    ~ReaderAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

    static constexpr int kWidth = 360;
    static constexpr int kHeight = 200;
    static constexpr int kRepaintMs = 125;

private:
    void timerCallback() override;

    ReaderAudioProcessor& reader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReaderAudioProcessorEditor)
};

#pragma once

// The main plug-in's window until the full editor is built: the chat pane filling a
// resizable window, with the proficiency and answer language of the preferences.

#include "chat/ChatComponent.h"
#include "editor/NemroLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class NemroAudioProcessor;

class ChatHostEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kDefaultWidth = 480;
    static constexpr int kDefaultHeight = 680;

    explicit ChatHostEditor(NemroAudioProcessor& processor);
    ~ChatHostEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    NemroLookAndFeel editorLookAndFeel;
    ChatComponent chat;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChatHostEditor)
};

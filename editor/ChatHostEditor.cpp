/*
 * Shows the chat pane as the whole resizable editor, with the skill level and spoken language read
 * from the preferences (defaults "Beginner" and "English").
 */
#include "editor/ChatHostEditor.h"

#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"

ChatHostEditor::ChatHostEditor(NemroAudioProcessor& owner)
    : AudioProcessorEditor(owner), chat(owner)
{
    setLookAndFeel(&editorLookAndFeel);
    {
        NemroPrefs prefs;
        chat.setSkillLevel(prefs->getValue("skill_level", "Beginner"), true);
        chat.spokenLanguage = prefs->getValue("spoken_language", "English");
    }
    addAndMakeVisible(chat);
    setResizable(true, true);
    setResizeLimits(360, 420, 1600, 1400);
    setSize(kDefaultWidth, kDefaultHeight);
}

ChatHostEditor::~ChatHostEditor()
{
    // Detaches the look and feel before the member that owns it is destroyed.
    setLookAndFeel(nullptr);
}

void ChatHostEditor::paint(juce::Graphics& g)
{
    g.fillAll(NemroCol::bg);
}

void ChatHostEditor::resized()
{
    chat.setBounds(getLocalBounds());
}

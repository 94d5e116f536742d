// The settings popdown's side of the editor: the settings button, the popdown's place and
// what the editor does with each choice.

#include "editor/PluginEditor.h"

#include "processor/Preferences.h"

#include <algorithm>

void NemroPluginEditor::setUpSettings()
{
    settingsPopdown.onScheme = [this](NemroColourScheme scheme) {
        lookAndFeel.chooseScheme(scheme, *this, &chat);
        // The analysis views are no children of the editor (the analysis window holds them):
        // they hear of the scheme here, the window open or not.
        spectrumPopdown.sendLookAndFeelChange();
        phasePopdown.sendLookAndFeelChange();
    };
    settingsPopdown.onSkill = [this](juce::String level) { chat.setSkillLevel(level, false); };
    settingsPopdown.onLanguage = [this](juce::String language) { chat.setSpokenLanguage(language, false); };
    settingsPopdown.onTextSize = [this](float) {
        resized();
        repaint();
        chat.resized();
        chat.repaint();
    };
    settingsPopdown.onModel = [this](juce::String model) { chooseModel(model); };
    settingsPopdown.onReportBug = [this] {
        settingsButton.setToggleState(false, juce::dontSendNotification);
        chat.showBugReport();
    };
    settingsPopdown.onClose = [this] { settingsButton.setToggleState(false, juce::dontSendNotification); };
    settingsPopdown.onRowsChanged = [this] { placeSettings(); };
    addChildComponent(settingsPopdown);
}

void NemroPluginEditor::toggleSettings()
{
    const bool show = settingsButton.getToggleState();
    if (show)
        settingsPopdown.refreshFromKey();
    settingsPopdown.setVisible(show);
    if (show)
        placeSettings();
}

void NemroPluginEditor::placeSettings()
{
    if (!settingsPopdown.isVisible())
        return;
    const int w = static_cast<int>(std::max(uiScale, 1.0f) * static_cast<float>(SettingsPopdown::kWidth));
    settingsPopdown.setBounds(getWidth() - w - 30, headerHeight, w, settingsPopdown.preferredHeight());
    settingsPopdown.toFront(false);
}

void NemroPluginEditor::chooseModel(const juce::String& model)
{
    if (model == chat.aiModel)
        return;
    chat.aiModel = model;
    chat.apiThread->meta.model = model;
    {
        NemroPrefs prefs;
        prefs->setValue("ai_model", model);
        prefs.save();
    }
    chat.sendMessage("AI model set to " + model
                     + ". Takes effect on your next Analyze. Same measurements, same rules; compare the advice.");
}

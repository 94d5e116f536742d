#pragma once

// The settings menu of the main window: a panel below the header at the right edge, one row
// per setting (a caption on the left, a value button on the right that opens a menu of
// choices): colour scheme, proficiency, answer language, chat text size, AI model (only with
// the user's own key), data-use training, the own AI-service key (a masked field) and the
// bug report. Choices other than the scheme and the model are saved in the preferences at
// once; every choice is reported to the editor through the callbacks. Message thread only.

#include "editor/NemroCol.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class ChatComponent;

class SettingsPopdown : public juce::Component
{
public:
    /** `chat` is the pane whose own key decides the AI MODEL row and the training default,
        and whose key store the AI KEY row writes through. */
    explicit SettingsPopdown(ChatComponent& chat);
    ~SettingsPopdown() override;

    // Row ids: 0..6 as the caption table, 7 the AI KEY field (shown after TRAINING).
    static constexpr int kRowHeight = 36;
    /** Its width in a window of the default size and larger (scaled up with the window, never
        down): room for the AI KEY row's hint at kKeyFontHeight. */
    static constexpr int kWidth = 270;
    static constexpr float kKeyFontHeight = 12.0f;
    static constexpr int kKeyRow = 7;
    static const juce::StringArray schemeLabels;   // index = NemroColourScheme
    static const juce::StringArray sizeLabels;
    static constexpr float sizeValues[3] = { 1.0f, 1.25f, 1.5f };
    static const juce::StringArray skillLabels;
    static const juce::StringArray langLabels;
    static const juce::StringArray modelLabels;

    std::function<void(NemroColourScheme)> onScheme;
    std::function<void(juce::String)> onSkill;
    std::function<void(juce::String)> onLanguage;
    std::function<void(float)> onTextSize;
    std::function<void(juce::String)> onModel;
    std::function<void()> onReportBug;
    std::function<void()> onClose;
    /** A key was stored in the AI KEY row: the rows shown (and so the height) may change. */
    std::function<void()> onRowsChanged;

    juce::TextButton schemeBtn, skillBtn, langBtn, sizeBtn, modelBtn, trainingBtn, bugBtn { "Report a bug" };
    juce::TextButton closeBtn { "x" };
    /** The own key, typed masked; Return stores it through the chat pane's key store. The
        field never holds a stored key: when one is stored it hints at it, shortened. */
    juce::TextEditor keyField { "settingsApiKey", static_cast<juce::juce_wchar>(0x2022) };
    juce::String schemeValue, skillValue, langValue, sizeValue, modelValue;

    /** The row ids to show, top to bottom: 0..5, the key row, 6; without an own key (one with
        the vendor's prefix, read anew on each call) no 4. */
    std::vector<int> visibleRowOrder() const;
    /** The popdown's height for the rows shown now. */
    int preferredHeight() const;
    void refreshTrainingBtn();
    /** What depends on the own key (the model caption, the training caption, the key
        hint), read anew: the editor runs it each time the popdown is shown. */
    void refreshFromKey();
    /** The key field's hint from the stored key: a short request for one, or the key's first
        three and last four characters around dots (dots only for a key under 12). */
    void refreshKeyHint();

    /** A menu result for row 0..4 (what the row's menu calls): below 1 changes nothing. */
    void menuChosen(int row, int result);
    /** The training row's click: toggles the stored opt-out. */
    void toggleTraining();
    /** The key field's Return: stores the typed text as the own key and empties the field. */
    void submitKey();

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** A scheme was chosen: the close button's colours and the key hint's from the palette. */
    void lookAndFeelChanged() override;

private:
    bool hasOwnKey() const;
    void colourCloseButton();
    juce::TextButton* buttonOfRow(int row);
    void showMenu(int row);
    static void setCaption(juce::TextButton& button, const juce::String& text);

    ChatComponent& chat;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsPopdown)
};

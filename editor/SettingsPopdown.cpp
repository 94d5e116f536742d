/*
 * Builds the settings panel's rows and keeps their captions in step with the stored preferences
 * and with the chat pane's key. The constructor reads each value once: the scheme from the
 * palette, skill and language from the preferences, the size from the font scale, and the model
 * only when an own key exists. It also wires each value button to showMenu, whose async answer
 * returns through menuChosen by row id. menuChosen stores the value, updates the caption and calls
 * the matching callback. Which rows exist depends on hasOwnKey, read anew on each call, so
 * visibleRowOrder drives resized, paint and preferredHeight alike, and submitKey asks the editor
 * to lay out again after storing a key.
 */
#include "editor/SettingsPopdown.h"

#include "chat/ChatComponent.h"
#include "chat/text/ChatPanelTexts.h"
#include "chat/text/RequestHeaders.h"
#include "processor/Preferences.h"

#include <cmath>

const juce::StringArray SettingsPopdown::schemeLabels { "Dark", "High Contrast", "Light", "Color-blind" };
const juce::StringArray SettingsPopdown::sizeLabels { "Normal", "Large", "XL" };
const juce::StringArray SettingsPopdown::skillLabels { "Beginner", "Intermediate", "Expert" };
const juce::StringArray SettingsPopdown::langLabels { "English", "Deutsch", "Espanol", "Nederlands" };
const juce::StringArray SettingsPopdown::modelLabels { "gpt-4o", "gpt-5-mini" };

namespace
{
// This is appended to each caption whose button opens a menu; the model caption drops it when
// there is no own key.
constexpr const char* kCaptionTail = "  v";

// Maps a stored font scale to its label within a tolerance of 0.01: 1.25 gives Large, 1.5 gives
// XL, and any other value, such as 1.1, falls back to Normal.
juce::String sizeLabelOf(float scale)
{
    if (std::abs(scale - 1.5f) <= 0.01f)
        return "XL";
    if (std::abs(scale - 1.25f) <= 0.01f)
        return "Large";
    return "Normal";
}
} // namespace

SettingsPopdown::SettingsPopdown(ChatComponent& pane) : chat(pane)
{
    // The scheme index is clamped to 0..3, the range of schemeLabels, before it is used as an
    // index.
    schemeValue = schemeLabels[juce::jlimit(0, 3, NemroCol::currentScheme)];
    {
        NemroPrefs prefs;
        skillValue = prefs->getValue("skill_level", "Beginner");
        langValue = prefs->getValue("spoken_language", "English");
        // A stored model is only read with an own key; without one, the caption shows the default
        // model.
        modelValue = hasOwnKey() ? prefs->getValue("ai_model", nemro::chat::kDefaultAiModel)
                                 : juce::String(nemro::chat::kDefaultAiModel);
    }
    sizeValue = sizeLabelOf(NemroCol::loadFontScale());

    setCaption(schemeBtn, schemeValue + kCaptionTail);
    setCaption(skillBtn, skillValue + kCaptionTail);
    setCaption(langBtn, langValue + kCaptionTail);
    setCaption(sizeBtn, sizeValue + kCaptionTail);
    // Without an own key the model caption has no menu marker, which matches showMenu refusing row
    // 4.
    setCaption(modelBtn, hasOwnKey() ? modelValue + kCaptionTail : modelValue);
    refreshTrainingBtn();
    colourCloseButton();

    schemeBtn.onClick = [this] { showMenu(0); };
    skillBtn.onClick = [this] { showMenu(1); };
    langBtn.onClick = [this] { showMenu(2); };
    sizeBtn.onClick = [this] { showMenu(3); };
    modelBtn.onClick = [this] { showMenu(4); };
    trainingBtn.onClick = [this] { toggleTraining(); };
    // The button hides the panel and reports the close before it asks for the bug report.
    bugBtn.onClick = [this] {
        setVisible(false);
        if (onClose)
            onClose();
        if (onReportBug)
            onReportBug();
    };
    closeBtn.onClick = [this] {
        setVisible(false);
        if (onClose)
            onClose();
    };

    keyField.setMultiLine(false);
    keyField.setFont(juce::Font(kKeyFontHeight));
    keyField.setReturnKeyStartsNewLine(false);
    keyField.setScrollbarsShown(false);
    keyField.setPopupMenuEnabled(false);   // no copy of what was typed
    keyField.onReturnKey = [this] { submitKey(); };
    refreshKeyHint();

    for (auto* b : { &schemeBtn, &skillBtn, &langBtn, &sizeBtn, &modelBtn, &trainingBtn, &bugBtn, &closeBtn })
        addAndMakeVisible(*b);
    addAndMakeVisible(keyField);
}

SettingsPopdown::~SettingsPopdown() = default;

void SettingsPopdown::colourCloseButton()
{
    closeBtn.setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
    closeBtn.setColour(juce::TextButton::textColourOffId, NemroCol::textMid);
}

void SettingsPopdown::lookAndFeelChanged()
{
    colourCloseButton();
    refreshKeyHint();
    repaint();
}

bool SettingsPopdown::hasOwnKey() const
{
    return nemro::chat::isOwnKey(chat.loadApiKey().toStdString());
}

std::vector<int> SettingsPopdown::visibleRowOrder() const
{
    if (hasOwnKey())
        return { 0, 1, 2, 3, 4, 5, kKeyRow, 6 };
    return { 0, 1, 2, 3, 5, kKeyRow, 6 };
}

int SettingsPopdown::preferredHeight() const
{
    // Each visible row takes kRowHeight, plus 16 pixels of margin: 8 rows give 8 × 36 + 16 = 304,
    // and 7 rows give 268.
    return static_cast<int>(visibleRowOrder().size()) * kRowHeight + 16;
}

void SettingsPopdown::setCaption(juce::TextButton& button, const juce::String& text)
{
    // Only a changed text is set and repainted, so repeated refreshes do nothing when the captions
    // already match.
    if (button.getButtonText() != text)
    {
        button.setButtonText(text);
        button.repaint();
    }
}

void SettingsPopdown::refreshFromKey()
{
    // The key store may have answered after construction, or the key changed since.
    if (hasOwnKey())
    {
        // A model held by the chat pane wins over the one read at construction; an empty one keeps
        // the current value.
        if (chat.aiModel.isNotEmpty())
            modelValue = chat.aiModel;
        setCaption(modelBtn, modelValue + kCaptionTail);
    }
    refreshTrainingBtn();
    refreshKeyHint();
}

void SettingsPopdown::refreshTrainingBtn()
{
    bool optOut = false;
    {
        NemroPrefs prefs;
        // With no stored value, the opt-out defaults to on exactly when an own key exists, so
        // own-key users see Off until they toggle it.
        optOut = prefs->getBoolValue("training_optout", hasOwnKey());
    }
    setCaption(trainingBtn, optOut ? "Off  v" : "On  v");
}

void SettingsPopdown::toggleTraining()
{
    {
        NemroPrefs prefs;
        // This reads with the same default as refreshTrainingBtn, so the first toggle flips what
        // the caption showed.
        const bool optOut = prefs->getBoolValue("training_optout", hasOwnKey());
        prefs->setValue("training_optout", !optOut);
        prefs.save();
    }
    refreshTrainingBtn();
}

void SettingsPopdown::refreshKeyHint()
{
    const juce::String key = chat.loadApiKey();
    juce::String hint = "Paste a key, then Return";
    // A key of 12 or more characters shows its first 3, six dots and its last 4, 13 characters in
    // all. A shorter non-empty key shows 8 dots only, and with no key the request text stays.
    if (key.length() >= 12)
        hint = key.substring(0, 3) + juce::String::repeatedString(juce::String::charToString(0x2022), 6)
               + key.getLastCharacters(4);
    else if (key.isNotEmpty())
        hint = juce::String::repeatedString(juce::String::charToString(0x2022), 8);
    // The hint colour is chosen for contrast against the card colour at the field's font height,
    // which is why lookAndFeelChanged runs this again.
    keyField.setTextToShowWhenEmpty(hint, NemroCol::readableText(NemroCol::textMid, NemroCol::bgCard, kKeyFontHeight));
    keyField.repaint();
}

void SettingsPopdown::submitKey()
{
    const juce::String typed = keyField.getText().trim();
    // Blank or whitespace-only input stores nothing and leaves the field unchanged.
    if (typed.isEmpty())
        return;
    // The field keeps no copy: setText drops the text and its undo steps.
    keyField.setText({}, false);
    // Focus leaves the field before the key is stored; after that the key only shows through the
    // masked hint.
    keyField.giveAwayKeyboardFocus();
    chat.saveApiKey(typed);
    refreshFromKey();
    // The AI MODEL row comes with an own key: the popdown's height changes.
    if (onRowsChanged)
        onRowsChanged();
    // resized runs here as well, because the visible rows and their positions change with the key.
    resized();
    repaint();
}

juce::TextButton* SettingsPopdown::buttonOfRow(int row)
{
    juce::TextButton* rows[] = { &schemeBtn, &skillBtn, &langBtn, &sizeBtn, &modelBtn, &trainingBtn, &bugBtn };
    // Row ids 0..6 map to buttons; the key row 7 and any other id give null, so callers handle
    // kKeyRow separately.
    return row >= 0 && row < 7 ? rows[row] : nullptr;
}

void SettingsPopdown::showMenu(int row)
{
    // Without an own key the model button opens no menu.
    if (row == 4 && !hasOwnKey())
        return;
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    const auto add = [&menu](const juce::StringArray& labels, int index, const juce::String& current) {
        // Item ids are the label index plus 1, which leaves 0 free for a dismissed menu; the
        // current value is ticked.
        menu.addItem(index + 1, labels[index], true, labels[index] == current);
    };
    switch (row)
    {
        case 0:
            // The schemes are listed as Dark and Light, then High Contrast and Color-blind after a
            // separator. The ids still follow schemeLabels, so choosing Light returns 3, which
            // maps back to index 2.
            add(schemeLabels, 0, schemeValue);
            add(schemeLabels, 2, schemeValue);
            menu.addSeparator();
            add(schemeLabels, 1, schemeValue);
            add(schemeLabels, 3, schemeValue);
            break;
        case 1:
            for (int i = 0; i < skillLabels.size(); ++i)
                add(skillLabels, i, skillValue);
            break;
        case 2:
            for (int i = 0; i < langLabels.size(); ++i)
                add(langLabels, i, langValue);
            break;
        case 3:
            for (int i = 0; i < sizeLabels.size(); ++i)
                add(sizeLabels, i, sizeValue);
            break;
        case 4:
            for (int i = 0; i < modelLabels.size(); ++i)
                add(modelLabels, i, modelValue);
            break;
        default:
            // Rows without a menu, such as training and support, return before any menu is shown.
            return;
    }
    auto* target = buttonOfRow(row);
    // The menu is at least as wide as its button and has one column. The SafePointer drops the
    // answer if the popdown is gone when it returns.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target).withMinimumWidth(target->getWidth()).withMaximumNumColumns(1),
                       [safe = juce::Component::SafePointer<SettingsPopdown>(this), row](int result) {
                           if (safe != nullptr)
                               safe->menuChosen(row, result);
                       });
}

void SettingsPopdown::menuChosen(int row, int result)
{
    // A dismissed menu returns 0.
    if (result < 1)
        return;
    const int i = result - 1;
    // Each save opens the preferences, writes one key and saves straight away.
    const auto save = [](const char* key, const juce::var& value) {
        NemroPrefs prefs;
        prefs->setValue(key, value);
        prefs.save();
    };
    switch (row)
    {
        case 0:
            // An id past the end of the row's label list is ignored.
            if (i >= schemeLabels.size())
                return;
            schemeValue = schemeLabels[i];
            setCaption(schemeBtn, schemeValue + kCaptionTail);
            // The scheme is not stored here; it goes only to onScheme, as the enum's index.
            if (onScheme)
                onScheme(static_cast<NemroColourScheme>(i));
            break;
        case 1:
            if (i >= skillLabels.size())
                return;
            skillValue = skillLabels[i];
            setCaption(skillBtn, skillValue + kCaptionTail);
            save("skill_level", skillValue);
            if (onSkill)
                onSkill(skillValue);
            break;
        case 2:
            if (i >= langLabels.size())
                return;
            langValue = langLabels[i];
            setCaption(langBtn, langValue + kCaptionTail);
            save("spoken_language", langValue);
            if (onLanguage)
                onLanguage(langValue);
            break;
        case 3:
            if (i >= sizeLabels.size())
                return;
            sizeValue = sizeLabels[i];
            setCaption(sizeBtn, sizeValue + kCaptionTail);
            // The new scale is set in the palette's fontScale before it is stored and reported;
            // choosing Large stores 1.25.
            NemroCol::fontScale = sizeValues[i];
            save("font_scale", static_cast<double>(sizeValues[i]));
            if (onTextSize)
                onTextSize(sizeValues[i]);
            break;
        case 4:
            // hasOwnKey is checked again because the key may have changed while the menu was open.
            // The model is reported but not saved here.
            if (i >= modelLabels.size() || !hasOwnKey())
                return;
            modelValue = modelLabels[i];
            setCaption(modelBtn, modelValue + kCaptionTail);
            if (onModel)
                onModel(modelValue);
            break;
        default:
            break;
    }
}

void SettingsPopdown::resized()
{
    // The close button sits in the top-right corner, outside the row grid.
    closeBtn.setBounds(getWidth() - 22, 2, 18, 14);
    // Every row is hidden first, because the row set shrinks when the own key goes; only the rows
    // in visibleRowOrder are then placed and shown.
    for (int row = 0; row < 7; ++row)
        buttonOfRow(row)->setVisible(false);
    keyField.setVisible(false);
    const auto order = visibleRowOrder();
    for (std::size_t p = 0; p < order.size(); ++p)
    {
        juce::Component* c = order[p] == kKeyRow ? static_cast<juce::Component*>(&keyField) : buttonOfRow(order[p]);
        // Row p sits at y = p × 36 + 8, to the right of the 104-pixel caption column, so the third
        // visible row starts at y 80.
        c->setBounds(104, static_cast<int>(p) * kRowHeight + 8, getWidth() - 114, 24);
        c->setVisible(true);
    }
}

void SettingsPopdown::paint(juce::Graphics& g)
{
    // The labels are indexed by row id, so kKeyRow 7 reads AI KEY. Only the visible order is
    // drawn, each label lined up with its field.
    static const char* const kRowLabels[] = { "COLOUR MODE", "PROFICIENCY", "LANGUAGE", "CHAT TEXT",
                                              "AI MODEL",    "TRAINING",    "SUPPORT",  "AI KEY" };
    g.fillAll(NemroCol::bgPanel);
    g.setColour(NemroCol::border);
    g.drawRect(getLocalBounds(), 1);

    g.setFont(juce::Font(12.0f, juce::Font::plain));
    g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgPanel, 12.0f));
    const auto order = visibleRowOrder();
    for (std::size_t p = 0; p < order.size(); ++p)
        g.drawText(kRowLabels[order[p]], 10, static_cast<int>(p) * kRowHeight + 12, 90, 14,
                   juce::Justification::centredLeft, false);

    g.setFont(juce::Font(10.0f, juce::Font::plain));
    g.setColour(NemroCol::readableText(NemroCol::textLow, NemroCol::bgPanel, 10.0f));
    // The footer sits below the last row: with 8 rows it starts at y 286, 2 pixels under the last
    // field's bottom edge at 284.
    g.drawText("NEMRO v0.8.5", 10, getHeight() - 18, getWidth() - 20, 12, juce::Justification::centredLeft, false);
}

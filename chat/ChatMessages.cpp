// Posting a message or a notice, and the messages that confirm proficiency, language and a
// loaded reference track.

#include "chat/ChatComponent.h"

#include "chat/JuceText.h"
#include "chat/PromptBuilders.h"
#include "chat/text/ChatPanelTexts.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"

using nemro::chat::fromUtf8;

void ChatComponent::appendAssistantMessage(const juce::String& text)
{
    // The height before adding marks where the new message starts. The scroll target sits 8 px
    // above it, or at 0 when the height is under 9.
    const int height = transcript.getHeight();
    transcript.addMessage(text, false);
    scrollToTopOfNewMessage(height >= 9 ? height - 8 : 0);
    // Persists after each posted message, so the processor's copy includes it.
    persistContextHistoriesToProcessor();
}

// Counts the message and posts it as an assistant message; the bool argument is ignored.
void ChatComponent::sendMessage(const juce::String& text, bool)
{
    ++messageCount;
    appendAssistantMessage(text);
}

void ChatComponent::showNotice(const juce::String& key, const juce::String& title, const juce::String& body,
                               bool canSilence)
{
    // The overlay is shown only when prepare accepts the notice.
    if (noticeOverlay.prepare(key, title, body, canSilence))
        showOverlayFullWindow(noticeOverlay);
}

void ChatComponent::forgetCachedAnswers()
{
    // Answers written for another proficiency or language are not reused.
    channelSections.clear();
    lastFullMixAnswer = {};
    lastMasteringAnswer = {};
}

void ChatComponent::setSkillLevel(const juce::String& level, bool silent)
{
    // The processor gets the level even when silent. A confirmation is posted whenever the call is
    // not silent, even if the level is unchanged, but the cached answers are cleared only on a
    // real change.
    const bool changed = level != skillLevel;
    skillLevel = level;
    processor.setSkillLevel(level);
    if (silent)
        return;
    if (changed)
        forgetCachedAnswers();
    sendMessage(fromUtf8(nemro::chat::proficiencyMessage(level.toStdString())));
}

void ChatComponent::setSpokenLanguage(const juce::String& language, bool silent)
{
    // Unlike setSkillLevel, the language is not passed to the processor here.
    const bool changed = language != spokenLanguage;
    spokenLanguage = language;
    if (silent)
        return;
    if (changed)
        forgetCachedAnswers();
    sendMessage(fromUtf8(nemro::chat::languageConfirmation(language.toStdString())));
}

void ChatComponent::notifyRefLoaded(int slot, const juce::String& name)
{
    // The slot is kept so the note typed next can be attached to this reference; focus is taken
    // only if the input box is on screen.
    awaitingRefNoteSlot = slot;
    sendMessage(fromUtf8(nemro::chat::referenceLoadedMessage(slot, name.toStdString())));
    setInputHint(fromUtf8(nemro::chat::referenceNoteHint(slot)), true);
    if (inputBox.isShowing())
        inputBox.grabKeyboardFocus();
}

void ChatComponent::followPreferencesRefusal()
{
    // Re-lays out the pane only when the settings notice was actually shown.
    if (settingsNotice.show(NemroPrefs::refusal()))
        resized();
}

juce::String ChatComponent::buildLanguageDirective() const
{
    // The :: prefix calls the free function of the same name, not this member.
    return ::buildLanguageDirective(spokenLanguage);
}

juce::String ChatComponent::languageOutputBlock() const
{
    return ::languageOutputBlock(spokenLanguage);
}

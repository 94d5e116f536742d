// The user's own AI-service key: a masked field in the pane while none is stored, the key
// store behind it (the system keyring; for this run only where there is none), and the
// model the request thread asks for with an own key.

#include "chat/ChatComponent.h"

#include "chat/JuceText.h"
#include "chat/text/ChatPanelTexts.h"
#include "processor/Preferences.h"

using nemro::chat::fromUtf8;

void ChatComponent::setUpApiKey()
{
    apiKeyField.setMultiLine(false);
    apiKeyField.setReturnKeyStartsNewLine(false);
    apiKeyField.setScrollbarsShown(false);
    apiKeyField.onReturnKey = [this] { submitApiKey(); };
    apiKeySaveButton.setButtonText(nemro::chat::kApiKeySaveText);
    apiKeySaveButton.setLookAndFeel(&paneLookAndFeel);
    apiKeySaveButton.onClick = [this] { submitApiKey(); };
    addChildComponent(apiKeyField);
    addChildComponent(apiKeySaveButton);

    // The store is read on its own thread; until it answers, neither the field nor an own
    // key's model is known.
    keyStore.onChange = [this] { apiKeySettled(); };
    selectModel();
}

juce::String ChatComponent::loadApiKey() const
{
    return keyStore.key();
}

bool ChatComponent::keyFieldShown() const
{
    return keyStore.keeping() != ApiKeyStore::Keeping::Loading && keyStore.key().isEmpty();
}

void ChatComponent::selectModel()
{
    aiModel = {};
    if (keyStore.hasOwnKey())
    {
        NemroPrefs prefs;
        aiModel = prefs->getValue("ai_model", nemro::chat::kDefaultAiModel);
    }
    apiThread->meta.model = aiModel;
}

void ChatComponent::saveApiKey(const juce::String& key)
{
    const juce::String trimmed = key.trim();
    if (trimmed.isNotEmpty())
        if (const std::string problem = nemro::chat::apiKeyProblem(trimmed.toStdString()); !problem.empty())
        {
            sendMessage(fromUtf8(problem));
            return;
        }
    keySavePending = trimmed.isNotEmpty();
    keyStore.setKey(trimmed);
    selectModel();
    apiKeySettled();
}

void ChatComponent::submitApiKey()
{
    const juce::String typed = apiKeyField.getText().trim();
    if (typed.isEmpty())
        return;
    // The field keeps no copy of the key: not its text, not the value behind it (whose
    // pending change notice would otherwise put the text back), not an undo step.
    apiKeyField.setText({}, false);
    saveApiKey(typed);
}

void ChatComponent::apiKeySettled()
{
    selectModel();
    if (keySavePending && keyStore.keeping() != ApiKeyStore::Keeping::Loading && keyStore.waitUntilSettled(0))
    {
        keySavePending = false;
        if (keyStore.takeThisRunOnlyNotice())
            sendMessage(nemro::chat::kApiKeyThisRunOnlyMessage);
        else if (keyStore.keeping() == ApiKeyStore::Keeping::CredentialStore && keyStore.key().isNotEmpty())
            sendMessage(nemro::chat::kApiKeyStoredMessage);
    }
    const bool shown = keyFieldShown();
    if (apiKeyField.isVisible() != shown)
    {
        apiKeyField.setVisible(shown);
        apiKeySaveButton.setVisible(shown);
        resized();
    }
}

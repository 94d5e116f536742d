// The onboarding of a chat pane: the data-use consent card until the user agrees, the consent
// record sent to the advice service until it confirms it, and the welcome card once per
// installation.
//
// The consent record goes out once when the user agrees; the step that runs right after the
// agreement counts that as this process's send, so the record is not sent a second time.
// A record the service never confirmed is sent again once in a later process.

#include "chat/ChatComponent.h"

#include "chat/text/BugReport.h"
#include "chat/text/Onboarding.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"

#include <string>

ChatComponent::OnboardingSession& ChatComponent::onboardingSession()
{
    static OnboardingSession session;
    return session;
}

void ChatComponent::setUpOnboarding()
{
    welcomeOverlay.startButton.setLookAndFeel(&paneLookAndFeel);
    welcomeOverlay.onDone = [this](bool dontShowAgain) { welcomeDone(dontShowAgain); };
    addChildComponent(welcomeOverlay);
}

void ChatComponent::showWelcomeIfNeeded()
{
    OnboardingSession& session = onboardingSession();
    bool consentGivenBefore = false;
    bool consentConfirmed = false;
    {
        NemroPrefs prefs;
        consentGivenBefore = prefs->getBoolValue(nemro::chat::kConsentGivenKey, false);
        consentConfirmed = prefs->getBoolValue(nemro::chat::kConsentSyncedKey, false);
    }
    if (!consentGivenBefore)
    {
        consentOverlay.onAgree = [this] { consentGiven(); };
        showOverlayFullWindow(consentOverlay);
        consentOverlay.resized();
        return;
    }

    if (!consentConfirmed && !session.consentResendTried)
    {
        session.consentResendTried = true;
        postConsent();
    }

    if (session.shownWelcomeThisSession)
        return;
    bool welcomeShownBefore = false;
    {
        NemroPrefs prefs;
        welcomeShownBefore = prefs->getBoolValue(nemro::chat::kShownWelcomeKey, false);
    }
    session.shownWelcomeThisSession = true;
    if (!welcomeShownBefore)
    {
        showOverlayFullWindow(welcomeOverlay);
        welcomeOverlay.resized();
    }
}

void ChatComponent::consentGiven()
{
    {
        NemroPrefs prefs;
        prefs->setValue(nemro::chat::kConsentGivenKey, true);
        prefs->setValue(nemro::chat::kConsentTimeKey, juce::Time::getCurrentTime().toISO8601(true));
        prefs.save();
    }
    // This is the process's one send of the record: the step below does not send it again.
    onboardingSession().consentResendTried = true;
    postConsent();
    showWelcomeIfNeeded();
}

void ChatComponent::postConsent()
{
    postToRate(std::string(nemro::chat::kConsentRecord), [](const ServiceCalls::Reply& reply) {
        if (!nemro::chat::replyStored(reply.body))
            return;
        // Only a preference changes: the call needs no pane and holds none.
        juce::MessageManager::callAsync([] {
            NemroPrefs prefs;
            prefs->setValue(nemro::chat::kConsentSyncedKey, true);
            prefs.save();
        });
    });
}

void ChatComponent::welcomeDone(bool dontShowAgain)
{
    NemroPrefs prefs;
    prefs->setValue(nemro::chat::kShownWelcomeKey, true);
    if (dontShowAgain)
        prefs->setValue(nemro::chat::kShownWalkthroughKey, true);
    prefs.save();
}

bool ChatComponent::onboardingCardShown() const
{
    return consentOverlay.isVisible() || welcomeOverlay.isVisible();
}

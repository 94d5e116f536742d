// The editor's side of the guided tour: where each step points, the Stems tab for the steps
// about channels and Analyze, the first-run start and the "?" button.

#include "editor/PluginEditor.h"

#include "chat/text/Onboarding.h"
#include "processor/Preferences.h"

namespace
{
constexpr int kCardPollMs = 250;
}

void NemroPluginEditor::startFirstRunTour()
{
    walkthrough.targetBounds = [this](int step) { return walkthroughTarget(step); };
    walkthrough.onStepChanged = [this](int step) { walkthroughStepChanged(step); };
    walkthrough.onFinished = [] {
        NemroPrefs prefs;
        prefs->setValue(nemro::chat::kShownWalkthroughKey, true);
        prefs.save();
    };
    addChildComponent(walkthrough);
    // Over everything the window shows, its resize corner too, which the tour dims alike.
    walkthrough.setAlwaysOnTop(true);

    {
        NemroPrefs prefs;
        if (prefs->getBoolValue(nemro::chat::kShownWalkthroughKey, false))
            return;
        // The tour takes the welcome card's place on a first run.
        prefs->setValue(nemro::chat::kShownWelcomeKey, true);
        prefs.save();
    }
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<NemroPluginEditor>(this)] {
        if (safe != nullptr)
            safe->startTourWhenNoCardIsShown();
    });
}

void NemroPluginEditor::startTourWhenNoCardIsShown()
{
    // The data-use consent card comes first; the tour waits until it is agreed to.
    if (chat.onboardingCardShown())
    {
        juce::Timer::callAfterDelay(kCardPollMs, [safe = juce::Component::SafePointer<NemroPluginEditor>(this)] {
            if (safe != nullptr)
                safe->startTourWhenNoCardIsShown();
        });
        return;
    }
    replayWalkthrough();
}

void NemroPluginEditor::replayWalkthrough()
{
    walkthrough.setBounds(getLocalBounds());
    walkthrough.start();
}

juce::Rectangle<int> NemroPluginEditor::walkthroughTarget(int step)
{
    const auto inEditor = [this](juce::Component& c) { return getLocalArea(&c, c.getLocalBounds()); };
    switch (step)
    {
        case 1:
            return genreButton.getBounds();
        case 2:
            return WalkthroughOverlay::unite(tabBounds[0], tabBounds[2]);
        case 3:
        {
            juce::Rectangle<int> chips;
            for (auto& chip : channelChips)
                if (chip != nullptr && chip->isVisible() && chip->getWidth() > 0)
                    chips = WalkthroughOverlay::unite(chips, inEditor(*chip));
            if (chips.isEmpty())
                chips = inEditor(contextStrip);
            return chips.expanded(4);
        }
        case 4:
            return inEditor(chat.analyzeButton);
        case 5:
            return WalkthroughOverlay::unite(inEditor(chat.textModeButton), inEditor(chat.visualModeButton));
        case 6:
            if (refChips[0] == nullptr || refChips[2] == nullptr)
                return {};
            return WalkthroughOverlay::unite(refChips[0]->getBounds(), refChips[2]->getBounds());
        case 7:
        case 8:
        case 9:
            return spectrumButton.getBounds();
        case 10:
            return settingsButton.getBounds();
        default:
            return {};
    }
}

void NemroPluginEditor::walkthroughStepChanged(int step)
{
    if ((step != 3 && step != 4) || currentTab == 0)
        return;
    currentTab = 0;
    if (chat.currentContext != ChatComponent::Stem)
        chat.setContext(ChatComponent::StemsOverview, -1);
    resized();
    repaint();
}

// What the pane does with Analyze, a typed question and the controller tick until the
// Analyze capture and the request paths are built. This file goes away when they land.

#include "chat/ChatComponent.h"

namespace
{
const char* const kNotConnectedYet = "Requests to the advice service are not connected in this build yet.";
} // namespace

void ChatComponent::runAnalysis()
{
    awaitingRefNoteSlot = -1;
    sendMessage(kNotConnectedYet);
}

void ChatComponent::sendUserQuestion(const juce::String& question)
{
    ++messageCount;
    transcript.addMessage(question, true);
    scrollToBottom();
    sendMessage(kNotConnectedYet);
}

void ChatComponent::timerCallback()
{
    // No capture or request runs yet, so there is nothing to tick.
    stopTimer();
}

// The chat's contexts and their histories, mirrored into the processor's state.

#include "chat/ChatComponent.h"

#include "chat/JuceText.h"
#include "chat/text/ChatContexts.h"
#include "chat/text/ChatHistoryLines.h"
#include "processor/PluginProcessor.h"

namespace
{
namespace history = nemro::chat::history;
using nemro::chat::fromUtf8;

// Converts each line with toStdString, keeping the order; reserving first means the vector never
// reallocates while filling.
std::vector<std::string> toUtf8Lines(const juce::StringArray& lines)
{
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<std::size_t>(lines.size()));
    for (const juce::String& line : lines)
        utf8.push_back(line.toStdString());
    return utf8;
}

// The reverse of toUtf8Lines: each std::string goes back through fromUtf8, in the same order.
juce::StringArray toStringArray(const std::vector<std::string>& lines)
{
    juce::StringArray array;
    array.ensureStorageAllocated(static_cast<int>(lines.size()));
    for (const std::string& line : lines)
        array.add(fromUtf8(line));
    return array;
}

// Copies the key's context and chip, the message count and every (text, isUser) pair into the
// plain form that history::encodeLines takes.
history::SavedContext toSaved(ChatComponent::ContextKey key, int messageCount,
                              const std::vector<std::pair<juce::String, bool>>& messages)
{
    history::SavedContext saved;
    saved.context = key.context;
    saved.chip = key.chip;
    saved.messageCount = messageCount;
    saved.messages.reserve(messages.size());
    for (const auto& [text, isUser] : messages)
        saved.messages.push_back({ text.toStdString(), isUser });
    return saved;
}
} // namespace

// Writes every context into processor.chatHistory, with the current context built from the live
// transcript and messageCount rather than from contextHistories. The current context is always the
// last entry.
void ChatComponent::persistContextHistoriesToProcessor()
{
    const ContextKey current { currentContext, currentChip };
    std::vector<history::SavedContext> contexts;
    // The stored copy of the current key is skipped because it can be older than the transcript on
    // screen; without this skip the current context would be written twice.
    for (const auto& [key, saved] : contextHistories)
        if (!(key == current))
            contexts.push_back(toSaved(key, saved.messageCount, saved.messages));
    contexts.push_back(toSaved(current, messageCount, transcript.getMessageList()));

    // dismissedAdvice is copied under genreLock and encoding happens with the lock released, so
    // the lock is held only for the copy and for the final swap.
    juce::StringArray dismissed;
    {
        const juce::ScopedLock lock(processor.genreLock);
        dismissed = processor.dismissedAdvice;
    }
    juce::StringArray lines = toStringArray(history::encodeLines(contexts, toUtf8Lines(dismissed)));
    const juce::ScopedLock lock(processor.genreLock);
    // swapWith exchanges the whole array in one step under the lock, so the processor never sees a
    // half-written history.
    processor.chatHistory.swapWith(lines);
}

// Rebuilds contextHistories from the processor: the map is cleared first so no entry from before
// survives. Both arrays are copied under one lock and decoded outside it. The decoded dismissed
// list then replaces processor.dismissedAdvice.
void ChatComponent::restoreContextHistoriesFromProcessor()
{
    contextHistories.clear();
    juce::StringArray lines, dismissed;
    {
        const juce::ScopedLock lock(processor.genreLock);
        lines = processor.chatHistory;
        dismissed = processor.dismissedAdvice;
    }
    history::Restored restored = history::decodeLines(toUtf8Lines(lines), toUtf8Lines(dismissed));
    for (const history::SavedContext& saved : restored.contexts)
    {
        // operator[] creates the entry if it is missing. If the decoded list holds the same key
        // twice, the messages of both are appended to one entry and the later count wins.
        SavedHistory& entry = contextHistories[{ static_cast<ChatContext>(saved.context), saved.chip }];
        entry.messageCount = saved.messageCount;
        for (const history::Message& message : saved.messages)
            entry.messages.emplace_back(fromUtf8(message.text), message.isUser);
    }
    {
        juce::StringArray merged = toStringArray(restored.dismissed);
        const juce::ScopedLock lock(processor.genreLock);
        processor.dismissedAdvice.swapWith(merged);
    }

    // If the current key has no saved entry, the transcript and messageCount are left as they
    // were.
    const auto found = contextHistories.find({ currentContext, currentChip });
    if (found != contextHistories.end())
    {
        transcript.setMessageList(found->second.messages);
        messageCount = found->second.messageCount;
        scrollToBottom();
    }
}

// Does nothing when the context and chip are unchanged. Otherwise it stores and persists the
// outgoing context, switches, settles the capture state, loads the incoming context or an empty
// one, persists again, and then sets the hint and the scroll or notice.
void ChatComponent::setContext(ChatContext context, int chip)
{
    if (context == currentContext && chip == currentChip)
        return;

    contextHistories[{ currentContext, currentChip }] = { transcript.getMessageList(), messageCount, contextAnalysed,
                                                          analysisStart };
    // This persist runs while the current key is still the outgoing one, so the processor receives
    // that context's final transcript.
    persistContextHistoriesToProcessor();

    currentContext = context;
    currentChip = chip;
    // Only FullMix and Mastering become tabContext; visualChip follows the chip only for Stem. For
    // example, Stem with chip 3 gives visualChip 3 and leaves tabContext unchanged.
    if (context == FullMix || context == Mastering)
    {
        tabContext = context;
        visualChip = -1;
    }
    else
    {
        visualChip = context == Stem ? chip : -1;
    }
    // Reset before the lookup, so a context with no saved entry starts with a count of zero.
    messageCount = 0;

    // A capture survives a look at the spectrum or the stereo view; any other switch ends it.
    if (nemro::chat::keepsCaptureRunning(context) && (armed || capturing || masteringMode))
    {
        // The capture is kept, so its timer is not stopped; only the request and send flags and
        // the busy animation are cleared.
        requestInFlight = false;
        captureSending = false;
        busyPhase = 0.0f;
    }
    else
    {
        masteringMode = capturing = armed = false;
        requestInFlight = captureSending = false;
        tickCount = 0;
        busyPhase = 0.0f;
        stopTimer();
    }
    if (analyzeButton.getButtonText() != "Analyze")
        analyzeButton.setButtonText("Analyze");
    analyzeButton.setEnabled(true);
    inputBox.setEnabled(true);
    sendButton.setEnabled(true);
    repaint();

    const auto found = contextHistories.find({ context, chip });
    if (found != contextHistories.end())
    {
        transcript.setMessageList(found->second.messages);
        messageCount = found->second.messageCount;
        contextAnalysed = found->second.analysed;
        analysisStart = found->second.analysisStart;
    }
    else
    {
        transcript.setMessageList({});
        contextAnalysed = false;
        analysisStart = -1;
    }
    // This second persist writes the incoming context from the transcript just loaded, now as the
    // last entry.
    persistContextHistoriesToProcessor();

    juce::String label;
    if (context == Stem)
    {
        ReaderSnapshot reader;
        // When the slot is not live, chipLabel gets an empty name and only the chip number.
        const bool live = processor.readReaderSlot(chip, reader);
        label = nemro::chat::fromUtf8(nemro::chat::chipLabel(live ? reader.name.toStdString() : std::string(), chip));
    }
    setInputHint(nemro::chat::fromUtf8(nemro::chat::inputHint(context, label.toStdString())));
    showView();
    if (onContextChanged)
        onContextChanged();

    // A channel that an earlier answer covered starts with that answer's section.
    if (context == Stem)
        for (const ChannelSection& section : channelSections)
            if (section.sameChannel(chip, label))
            {
                // A section is added only to a context that has no messages yet. The count is set
                // to 1 here because appendAssistantMessage does not change it. The loop stops at
                // the first matching section either way.
                if (messageCount == 0)
                {
                    messageCount = 1;
                    appendAssistantMessage(section.text);
                }
                break;
            }

    // A context that already has messages scrolls to its end and never shows the mode notice.
    if (messageCount > 0)
    {
        scrollToBottom();
        return;
    }
    postScroll([](const ChatComponent&) { return 0; });
    // For Stem and StemsOverview the notice appears only on an empty transcript; the other
    // contexts show it whenever modeNotice returns one.
    const bool channelContext = context == Stem || context == StemsOverview;
    if (const auto* notice = nemro::chat::modeNotice(context); notice != nullptr
                                                               && (!channelContext || transcript.getNumMessages() == 0))
        showNotice(notice->key, notice->title, notice->body);
}

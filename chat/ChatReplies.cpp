// The one entry of every reply: the busy state ends, the rating row follows the record id,
// a legacy answer is cleaned, filed for later requests (the channel it was about, the
// sections of an all-channels answer, the last Full Mix or Mastering answer) and shown, and
// the gain-staging note may follow. A failed request shows its error sentence as it came
// and changes nothing else. Answers of the evidence path go to v2HandleResponse
// (ChatEvidence.cpp).

#include "chat/ChatComponent.h"

#include "chat/JuceText.h"
#include "chat/text/AnswerCleanup.h"
#include "chat/text/AnswerSections.h"
#include "chat/text/CaptureTexts.h"
#include "chat/text/ChatContexts.h"
#include "chat/text/RequestHeaders.h"
#include "engine/platform/SafeFile.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "reader/plugin/UserFolder.h"

#include <sys/stat.h>

#include <optional>

namespace
{
using nemro::chat::fromUtf8;
} // namespace

int nemroCountSubtree(const juce::Component& component)
{
    int count = 0;
    for (const juce::Component* child : component.getChildren())
        count += 1 + nemroCountSubtree(*child);
    return count;
}

void ChatComponent::endBusyState()
{
    requestInFlight = captureSending = false;
    busyPhase = 0.0f;
    // A question asked while a capture is armed or running ends without ending the capture.
    if (!armed && !capturing)
    {
        stopTimer();
        if (analyzeButton.getButtonText() != nemro::chat::kAnalyzeCaption)
            analyzeButton.setButtonText(nemro::chat::kAnalyzeCaption);
    }
    analyzeButton.setEnabled(true);
    sendButton.setEnabled(true);
    inputBox.setEnabled(true);
    repaint();
}

void ChatComponent::showRatingRow(bool shown)
{
    ratingLabel.setVisible(shown);
    ratingYesButton.setVisible(shown);
    ratingNoButton.setVisible(shown);
    resized();
    repaint();
}

void ChatComponent::onAPIResponse(bool ok, const juce::String& text)
{
    if (v2RequestPending)
    {
        v2HandleResponse(ok, text);
        return;
    }

    endBusyState();
    lastRecordId = ok ? apiThread->recordId : juce::String();
    showRatingRow(lastRecordId.isNotEmpty());

    juce::String message = text;
    if (!ok)
    {
        // An error is shown as it came: nothing is filed or cached, and no note follows.
        allChannelsPending = false;
    }
    else
    {
        juce::String cleaned = fromUtf8(nemro::chat::stripMarkdown(text.toStdString()));
        if (currentContext == Stem && skillLevel == "Beginner" && currentChip >= 0 && currentChip == bandLevelsChip)
            cleaned = fromUtf8(nemro::chat::injectBeginnerBandLevels(cleaned.toStdString(), bandLevelsAvg.data(),
                                                                     bandLevelsPeak.data()));
        {
            NemroPrefs prefs;
            if (prefs->getBoolValue("debug_dump", false))
                writeLastResponse(text, cleaned);
        }

        if (allChannelsPending)
        {
            const ChatContext asked = currentContext;
            allChannelsPending = false;
            parseAndCacheChannelAnalysis(cleaned);
            if (asked == FullMix)
                lastFullMixAnswer = cleaned;
            if (onStemsResult)
                onStemsResult();
            if (asked == FullMix && onFullMixResult)
                onFullMixResult(allChannelsFullMixFlag);
            if (currentContext != FullMix && currentContext != StemsOverview)
                setContext(FullMix, -1);
            sendMessage(cleaned);
            maybeSendGainStagingNote(currentContext == Mastering);
            writeV2Diagnostics();
            repaint();
            return;
        }

        if (currentContext == FullMix)
            lastFullMixAnswer = cleaned;
        if (currentContext == Mastering)
            lastMasteringAnswer = cleaned;
        if (pendingChannelName.isNotEmpty())
            nemro::legacy::replaceChannelSection(channelSections, pendingChannelName, cleaned, pendingChannelIndex);
        message = cleaned;
    }

    pendingChannelName = {};
    pendingChannelIndex = -1;
    sendMessage(message);
    if (ok)
        maybeSendGainStagingNote(currentContext == Mastering);
    writeV2Diagnostics();
    repaint();
}

void ChatComponent::parseAndCacheChannelAnalysis(const juce::String& cleaned)
{
    std::vector<std::string> names;
    for (const juce::String& name : allChannelsNames)
        names.push_back(name.toStdString());
    std::vector<std::optional<std::string>> labels(NemroAudioProcessor::kNumStems);
    for (int slot = 0; slot < NemroAudioProcessor::kNumStems; ++slot)
    {
        ReaderSnapshot reader;
        if (processor.readReaderSlot(slot, reader))
            labels[static_cast<std::size_t>(slot)] = nemro::chat::chipLabel(reader.name.toStdString(), slot);
    }
    channelSections.clear();
    for (const auto& section : nemro::chat::cutChannelSections(cleaned.toStdString(), names, labels))
        channelSections.push_back({ fromUtf8(section.channelName), fromUtf8(section.text), section.index });
}

void ChatComponent::maybeSendGainStagingNote(bool isMastering)
{
    const std::string note =
        nemro::chat::gainStagingNote(capturePeak, spokenLanguage.toStdString(), isMastering, gainNotes);
    if (!note.empty())
        sendMessage(fromUtf8(note));
}

juce::File ChatComponent::userFolder()
{
    const juce::File folder = nemro::reader::userNemroFolder();
    if (!folder.isDirectory() && folder.createDirectory())
        ::chmod(folder.getFullPathName().toRawUTF8(), 0700);
    return folder;
}

void ChatComponent::writeLastResponse(const juce::String& raw, const juce::String& cleaned) const
{
    // A developer file; one that cannot be written is skipped.
    const juce::File folder = userFolder();
    const std::string text = "=== RAW ===\n" + raw.toStdString() + "\n=== CLEANED ===\n" + cleaned.toStdString() + "\n";
    nemro::platform::replaceFileSafely(folder.getChildFile("last_response.txt").getFullPathName().toStdString(),
                                       nemro::chat::withCrLf(text));
}

// Typed questions, the three Analyze entries with their legacy requests (the evidence path
// switched off or absent), and the request meta. The legacy bodies are built by
// chat/legacy/LegacyRequests.h from a copy of the pane's state; here they are only posted,
// the busy state switched and the request started.

#include "chat/ChatComponent.h"

#include "chat/JuceText.h"
#include "chat/text/ChatContexts.h"
#include "chat/text/LegacyRecords.h"
#include "chat/text/StemsRequest.h"
#include "chat/text/TypedQuestions.h"
#include "processor/PluginProcessor.h"

namespace
{
using nemro::chat::fromUtf8;
namespace legacy = nemro::legacy;
using Outcome = nemro::prompt::AllChannelsRequest::Outcome;

// What the visual view's Full Mix picture shows of a Full Mix Analyze: every live Reader as
// the capture ended (never the master bus's display value), with its integrated loudness
// where there is one.
std::map<int, ReaderSnapshot> fullMixPictureChannels(const NemroAudioProcessor& processor)
{
    // Keyed by Reader slot, so the map holds only slots whose Reader read back valid; with no live
    // Reader the picture gets an empty map.
    std::map<int, ReaderSnapshot> channels;
    for (int slot = 0; slot < NemroAudioProcessor::kNumStems; ++slot)
    {
        ReaderSnapshot snapshot;
        // A slot is skipped both when it cannot be read and when it reads but is not marked valid.
        if (!processor.readReaderSlot(slot, snapshot) || !snapshot.valid)
            continue;
        // Only the ReaderFigures part of the snapshot is replaced, by the same figures with
        // integrated loudness added; the rest of the snapshot, such as its name, stays as read.
        static_cast<ReaderFigures&>(snapshot) = nemro::prompt::withIntegratedLoudness(snapshot);
        channels[slot] = snapshot;
    }
    return channels;
}
} // namespace

nemro::legacy::PanelState ChatComponent::legacyPanelState() const
{
    // Each request takes a fresh copy, so the legacy builders see the sections and answers filed
    // by earlier replies without holding or changing the pane itself.
    legacy::PanelState state;
    state.chipAnalysisSnapshots = chipAnalysisSnapshots;
    state.allChannelsAnalysisSnapshots = allChannelsAnalysisSnapshots;
    state.channelSections = channelSections;
    state.lastFullMixAnswer = lastFullMixAnswer;
    state.lastMasteringAnswer = lastMasteringAnswer;
    state.transcript = transcript.getMessageList();
    state.analysisStart = analysisStart;
    state.language = spokenLanguage;
    return state;
}

void ChatComponent::updateApiMeta(int chip)
{
    // A new request clears the record id and hides the rating row, so YES or NO cannot rate the
    // previous answer while this one is pending; onAPIResponse sets both again from the reply.
    lastRecordId = {};
    showRatingRow(false);
    ApiMetaFacts facts;
    facts.genre = currentGenre;
    facts.skill = skillLevel;
    facts.language = spokenLanguage;
    facts.context = currentContext;
    facts.currentChip = currentChip;
    useProcessorFor(facts, processor);
    // fillApiMeta writes the facts into the request thread's meta for the given chip; queryChannel
    // passes its chip, and every other call here passes -1.
    fillApiMeta(apiThread->meta, facts, chip);
}

void ChatComponent::startLegacyRequest(const nemro::prompt::LegacyBody& body, int chip)
{
    updateApiMeta(chip);
    // Set after updateApiMeta, which rewrites the meta, so the body's kind is the one that goes
    // out.
    apiThread->meta.kind = fromUtf8(body.kind);
    // Cleared so the reply takes onAPIResponse's legacy branch rather than being handed to
    // v2HandleResponse.
    v2RequestPending = false;
    apiThread->startRequest(loadApiKey(), legacy::bodyText(body),
                            [pane = juce::Component::SafePointer<ChatComponent>(this)](bool ok, juce::String text) {
                                if (pane != nullptr)
                                    pane->onAPIResponse(ok, text);
                            });
}

void ChatComponent::markBusy()
{
    // The Analyze paths use this: Analyze and Send are disabled, while the input box is left
    // enabled.
    requestInFlight = true;
    analyzeButton.setEnabled(false);
    sendButton.setEnabled(false);
    keepActivityMoving();
    repaint();
}

void ChatComponent::postUserMessage(const juce::String& text)
{
    ++messageCount;
    transcript.addMessage(text, true);
    scrollToBottom();
    // Persisted right away, so the processor's context histories hold the question before any
    // reply arrives.
    persistContextHistoriesToProcessor();
}

// --- typed questions -----------------------------------------------------------------------

void ChatComponent::sendUserQuestion(const juce::String& question)
{
    // The answer to "What do you like about Ref N?" is that reference's note.
    if (awaitingRefNoteSlot >= 0)
    {
        // The slot is taken and cleared first, so the next question is treated as a normal one
        // even when the slot is out of range and no note is written.
        const int slot = awaitingRefNoteSlot;
        awaitingRefNoteSlot = -1;
        if (slot < NemroAudioProcessor::kNumReferences)
        {
            // refStemLock guards the processor's references; the note stored is the question with
            // surrounding whitespace trimmed.
            const juce::ScopedLock sl(processor.refStemLock);
            processor.references[slot].note = question.trim();
        }
        setInputHint(nemro::chat::kDefaultInputHint);
    }

    // Lower-cased once; every phrase check below tests this copy.
    const std::string lower = question.toLowerCase().toStdString();
    // A dismissal counts only in a channel view with a chip selected: it files "label:topic" as
    // dismissed advice and answers with an acknowledgement, starting no request.
    if (currentContext == Stem && currentChip >= 0 && nemro::chat::isDismissalPhrase(lower))
    {
        ReaderSnapshot reader;
        const bool live = processor.readReaderSlot(currentChip, reader);
        // A slot without a live Reader still gets a label, built from an empty name and the slot
        // number.
        const std::string label = nemro::chat::chipLabel(live ? reader.name.toStdString() : std::string(), currentChip);
        juce::String lastAnswer;
        // The loop keeps overwriting, so lastAnswer ends as the newest answer in the transcript,
        // or stays empty when there is none.
        for (const auto& [text, isUser] : transcript.getMessageList())
            if (!isUser)
                lastAnswer = text;
        const std::string topic = nemro::chat::dismissalTopic(lastAnswer.toLowerCase().toStdString());
        processor.addDismissedAdviceEntry(fromUtf8(label + ":" + topic));
        persistContextHistoriesToProcessor();
        postUserMessage(question);
        sendMessage(nemro::chat::kDismissalAcknowledged);
        return;
    }

    postUserMessage(question);

    // Checked only before the first Analyze (analysisStart still -1) and only for a measurement
    // question: with no saved Full Mix or master snapshot and no active Reader, the pane answers
    // that nothing is measured yet.
    if (analysisStart < 0 && nemro::chat::holdsMeasurementTopic(lower))
    {
        bool saved = false;
        {
            const juce::ScopedLock sl(processor.snapshotLock);
            saved = processor.hasFullMixSnapshot || processor.hasMasterSnapshot;
        }
        bool anyReader = false;
        // The loop stops at the first active Reader.
        for (int slot = 0; slot < NemroAudioProcessor::kNumStems && !anyReader; ++slot)
            anyReader = processor.isReaderActive(slot);
        if (!saved && !anyReader)
        {
            sendMessage(nemro::chat::kNothingMeasuredYet);
            return;
        }
    }

    // From here the pane is busy; every path below that starts no request must end the busy state
    // itself, as the one-reference answer does.
    requestInFlight = true;
    analyzeButton.setEnabled(false);
    inputBox.setEnabled(false);
    keepActivityMoving();
    repaint();

    // With exactly one reference loaded a comparison cannot be made; with two or more,
    // sendLegacyQuestion may build a reference comparison instead.
    if (legacy::loadedReferenceCount(processor) == 1 && nemro::chat::asksToCompareReferences(lower))
    {
        sendMessage(nemro::chat::kOneReferenceLoaded);
        endBusyState();
        return;
    }

    // True means the evidence path took the question; false falls back to the legacy request.
    if (sendV2Request(currentContext, currentChip, question, false))
        return;
    sendLegacyQuestion(question);
}

void ChatComponent::sendLegacyQuestion(const juce::String& question)
{
    // The stereo and phase view has no follow-up of its own: say so rather than leave the
    // pane waiting for a request that never starts.
    if (currentContext == StereoPhase)
    {
        sendMessage(legacy::kNoFollowUpHere);
        endBusyState();
        return;
    }

    // Counted once per legacy request; the bug report diagnostics carry this count.
    ++processor.legacyPromptHits;
    v2RequestPending = false;
    const legacy::PanelState state = legacyPanelState();
    nemro::prompt::LegacyBody body;
    // The reference comparison is tested before the view, so with two references loaded a
    // comparison asked in a channel view still compares references.
    if (legacy::loadedReferenceCount(processor) >= 2 && legacy::isRefComparisonQuestion(question))
        body = legacy::refCompareRequest(processor, state, question);
    else if (currentContext == Stem && currentChip >= 0)
        body = legacy::channelFollowUp(processor, state, currentChip, question);
    else if (currentContext == FullMix)
        body = legacy::fullMixFollowUp(processor, state, question);
    else if (currentContext == Mastering)
        body = legacy::masteringFollowUp(processor, state, question);
    else if (currentContext == Spectrum)
        body = legacy::spectrumFollowUp(processor, state, question);
    else
        body = legacy::stemsOverviewFollowUp(processor, state, question);   // also a channel view with no chip
    // -1 because a typed follow-up is not tied to a chip, even in a channel view.
    startLegacyRequest(body, -1);
}

// --- the Analyze entries -------------------------------------------------------------------

void ChatComponent::fireAllChannelsAnalysis()
{
    // The evidence path is tried first, with the Full Mix context and no question; the legacy
    // request below runs only when it declines.
    if (sendV2Request(FullMix, -1, {}, true))
        return;

    ++processor.legacyPromptHits;
    v2RequestPending = false;
    // analysisStart is the transcript index at the first Analyze and is set only once: with 4
    // messages shown it becomes 4, and later Analyzes leave it at 4.
    if (analysisStart < 0)
        analysisStart = transcript.getNumMessages();
    const legacy::AllChannelsAnalyzeRequest r =
        legacy::allChannelsAnalyzeRequest(processor, legacyPanelState(), currentGenre);
    // Taken before the outcome is known, so the Full Mix picture follows the Readers even when no
    // request is sent.
    lastFullMixChannels = fullMixPictureChannels(processor);

    switch (r.outcome)
    {
        // A request still goes out, but allChannelsPending stays unset, so its reply is filed as
        // an ordinary answer rather than cut into channel sections.
        case Outcome::MasterFallback:
            sendMessage(r.message);
            markBusy();
            startLegacyRequest(r.body, -1);
            return;
        // No signal: the message is shown and the busy state ended, with no request.
        case Outcome::NoSignal:
            sendMessage(r.message);
            endBusyState();
            return;
        case Outcome::Request:
            allChannelsFullMixFlag = r.fullMixClean;
            allChannelsAnalysisSnapshots = r.snapshots;
            legacy::storeFullMixBaseline(processor, r.sections);
            // Set before the request starts, because onAPIResponse reads the flag and names to cut
            // the answer into per-channel sections.
            allChannelsPending = true;
            allChannelsNames = r.names;
            markBusy();
            processor.saveFullMixSnapshot();
            startLegacyRequest(r.body, -1);
            return;
    }
}

// Clears the pending channel, so no later reply is filed as this channel's section.
void ChatComponent::channelRequestIdle()
{
    allChannelsPending = false;
    pendingChannelName = {};
    pendingChannelIndex = -1;
    endBusyState();
}

void ChatComponent::queryChannel(int chip, const juce::String& genre)
{
    if (sendV2Request(Stem, chip, {}, true))
        return;

    ++processor.legacyPromptHits;
    v2RequestPending = false;
    // The Reader's own figures only: a slot without a live Reader is refused, never
    // answered from the master's display value.
    ReaderSnapshot capture;
    processor.readReaderSlot(chip, capture);
    // A non-empty refusal text means the capture is refused: it is shown and the pane returns to
    // idle.
    if (const juce::String refusal = legacy::channelCaptureRefusal(capture); refusal.isNotEmpty())
    {
        sendMessage(refusal);
        channelRequestIdle();
        return;
    }
    // These figures feed the Beginner band-level text in onAPIResponse; average and peak both get
    // the same captured band levels.
    if (chip >= 0 && chip < NemroAudioProcessor::kNumStems)
    {
        bandLevelsChip = chip;
        std::copy(std::begin(capture.bandDb), std::end(capture.bandDb), bandLevelsAvg.begin());
        std::copy(std::begin(capture.bandDb), std::end(capture.bandDb), bandLevelsPeak.begin());
    }
    if (loadApiKey().isEmpty())
    {
        sendMessage(legacy::kChannelKeyMissing);
        channelRequestIdle();
        return;
    }
    if (analysisStart < 0)
        analysisStart = transcript.getNumMessages();
    // analysisStart and the busy state are set only after the refusal and key checks pass, so a
    // refused Analyze leaves both untouched.
    markBusy();

    const legacy::ChannelAnalyzeRequest r = legacy::channelAnalyzeRequest(processor, legacyPanelState(), chip, capture,
                                                                          genre);
    // The channel's section first holds the request's user message; when the reply arrives,
    // pendingChannelName lets onAPIResponse replace it with the cleaned answer.
    legacy::replaceChannelSection(channelSections, r.name, r.userMessage, chip);
    pendingChannelName = r.name;
    pendingChannelIndex = chip;
    chipAnalysisSnapshots[chip] = r.snapshot;
    // Bounded by liveFollow's size, so a chip beyond it is not frozen.
    if (chip >= 0 && chip < static_cast<int>(liveFollow.size()))
    {
        // The visual view shows this channel frozen as it was asked about.
        frozenChannels[chip] = capture;
        liveFollow[static_cast<std::size_t>(chip)] = false;
    }
    legacy::storeChannelBaseline(processor, chip, r.measurementText);
    startLegacyRequest(r.body, chip);
}

void ChatComponent::masteringRequestIdle()
{
    // Clears every capture flag and counter, so endBusyState also stops the timer and restores the
    // Analyze caption.
    capturing = armed = masteringMode = false;
    masterSnapshotTaken = false;
    tickCount = silentTicks = 0;
    endBusyState();
}

void ChatComponent::queryMastering(const juce::String& analysisText, const juce::String& genre)
{
    if (sendV2Request(Mastering, -1, {}, true))
        return;

    ++processor.legacyPromptHits;
    v2RequestPending = false;
    // Tested before markBusy, so a missing key never shows the busy state.
    if (loadApiKey().isEmpty())
    {
        sendMessage(legacy::kMasteringKeyMissing);
        masteringRequestIdle();
        return;
    }
    markBusy();
    const AudioAnalysis capture = legacy::masteringCapture(processor);
    if (const juce::String refusal = legacy::masteringCaptureRefusal(capture); refusal.isNotEmpty())
    {
        masteringRequestIdle();
        sendMessage(refusal);
        return;
    }
    if (analysisStart < 0)
        analysisStart = transcript.getNumMessages();
    // The previous mastering capture, when there is one, is passed to the builder; it is replaced
    // by this capture only after the request is built.
    const legacy::MasteringAnalyzeRequest r = legacy::masteringAnalyzeRequest(
        processor, legacyPanelState(), capture, analysisText, genre,
        hasLastMasteringAnalysis ? &lastMasteringAnalysis : nullptr);
    lastMasteringAnalysis = capture;
    hasLastMasteringAnalysis = true;
    legacy::storeMasterBaseline(processor, r.summary);
    // onMasteringResult gets r.clean before the request starts, without waiting for the answer.
    if (onMasteringResult)
        onMasteringResult(r.clean);
    startLegacyRequest(r.body, -1);
}

void ChatComponent::queryStems(const juce::String& stems, const juce::String& references, const juce::String& genre)
{
    // This entry has no evidence path and adds no legacy hit; only a missing key stops it.
    if (loadApiKey().isEmpty())
    {
        sendMessage(nemro::prompt::kStemsKeyMissing);
        return;
    }
    markBusy();
    startLegacyRequest(nemro::prompt::buildStemsRequest(stems.toStdString(), references.toStdString(),
                                                        genre.toStdString(), buildLanguageDirective().toStdString(),
                                                        languageOutputBlock().toStdString()),
                       -1);
}

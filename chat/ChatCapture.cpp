// Analyze: arming a capture, the 30 ms controller tick that runs it and ends it (a fixed
// 15 s window for channel work; for the master bus the song's end, found by silence or by
// the transport stopping, or a second press), and the dispatch of a finished capture.

#include "chat/ChatComponent.h"

#include "chat/JuceText.h"
#include "chat/NemroScopedMs.h"
#include "chat/text/AnalyzeRequests.h"
#include "chat/text/CaptureTexts.h"
#include "chat/text/ChatContexts.h"
#include "engine/product/chain/ChainReportFile.h"
#include "processor/PluginProcessor.h"
#include "reader/plugin/UserFolder.h"

#include <optional>

namespace
{
using nemro::chat::fromUtf8;

constexpr int kTickMs = 30;
constexpr std::uint32_t kFixedWindowMs = 15000;
constexpr std::uint32_t kMasteringMinimumMs = 5000;
constexpr std::uint32_t kSilenceGateMs = 2000;
constexpr std::uint32_t kTransportStopMs = 300;
constexpr float kSilenceDbfs = -60.0f;

// A clock reading as the capture keeps it: 0 means "not started".
std::uint32_t nonZero(std::uint32_t now)
{
    return now == 0 ? 1 : now;
}

juce::String labelOf(const NemroAudioProcessor& processor, int slot)
{
    ReaderSnapshot reader;
    const bool live = processor.readReaderSlot(slot, reader);
    return fromUtf8(nemro::chat::chipLabel(live ? reader.name.toStdString() : std::string(), slot));
}
} // namespace

std::uint32_t ChatComponent::clockNow() const
{
    return millisecondClock ? millisecondClock() : juce::Time::getMillisecondCounter();
}

void ChatComponent::runAnalysis()
{
    if (awaitingRefNoteSlot >= 0)
    {
        awaitingRefNoteSlot = -1;
        setInputHint(nemro::chat::kDefaultInputHint);
    }
    if (captureSending || requestInFlight)
        return;

    capturePeak = -70.0f;

    // From a view without an Analyze of its own (the spectrum, phase, a channel-less Stems
    // view) the Analyze runs in the tab's context, and is refused or armed as there.
    if ((currentContext == Stem && currentChip < 0) || currentContext == Spectrum || currentContext == StereoPhase)
        setContext(tabContext, -1);

    if (currentContext == FullMix && processor.countExternalReaders() == 0)
    {
        sendMessage(nemro::chat::kFullMixNeedsReaders);
        return;
    }
    if (currentContext == StemsOverview)
    {
        std::vector<std::string> labels;
        for (int slot = 0; slot < NemroAudioProcessor::kNumStems; ++slot)
            if (processor.isReaderActive(slot))
                labels.push_back(labelOf(processor, slot).toStdString());
        sendMessage(fromUtf8(nemro::chat::stemsOverviewAnalyzeReply(labels)));
        return;
    }

    if (armed)
    {
        armed = masteringMode = false;
        tickCount = 0;
        noticeOverlay.withdraw(nemro::chat::playNotice(pendingContext).key);
        stopTimer();
        analyzeButton.setButtonText(nemro::chat::kAnalyzeCaption);
        repaint();
        return;
    }
    if (capturing)
    {
        capturing = false;
        if (currentContext == Mastering)
        {
            masteringMode = false;
            masteringTrigger = "manual";
            sendTail(true);
        }
        else
        {
            // Channel and Full Mix captures are dropped; the tick stops itself.
            analyzeButton.setButtonText(nemro::chat::kAnalyzeCaption);
            repaint();
        }
        return;
    }
    // On the evidence road every request needs the user's own key: say so now, not after
    // the capture (while the key store is still reading, the request's own check says it).
    if (orchestrator != nullptr && keyStore.keeping() != ApiKeyStore::Keeping::Loading && loadApiKey().isEmpty())
    {
        sendMessage(nemro::prompt::kMasteringKeyMissing);
        return;
    }
    // The reminder belongs to an Analyze that goes ahead, never to a refused one.
    if (!tasteReminderShown)
    {
        tasteReminderShown = true;
        showNotice(nemro::chat::kTasteReminderKey, fromUtf8(nemro::chat::tasteReminder(spokenLanguage.toStdString())),
                   {});
    }
    armCapture();
}

void ChatComponent::armCapture()
{
    armed = true;
    tickCount = silentTicks = 0;
    masterSnapshotTaken = false;
    masteringTrigger = "none";
    masteringActive = false;
    recordingTicks = silenceTicksPeak = recordingMs = silenceMsPeak = worstTickGapMs = 0;
    tickWorkMsMax = tickWorkMsSum = 0.0;
    tickWorkCount = 0;
    paintMsMax = paintMsSum = 0.0;
    paintCalls = 0;
    transcript.paintMsMax = transcript.paintMsTotal = 0.0;
    transcript.paintCount = 0;
    processor.uiLastTickMs = 0;
    processor.uiTickGapSumMs = processor.uiTickMaxMs = processor.uiTickSumMs = 0.0;
    processor.uiTickCount = 0;
    busyPhase = 0.0f;
    captureStartMs = silenceStartMs = stopStartMs = lastTickMs = 0;
    captureElapsedMs = 0;

    // A new capture for the master, the relationship engines and every Reader. When the
    // segment header could not be raised the Readers keep their running measurement: the
    // chat says so, and the capture goes on with what they publish.
    const int missesBefore = processor.captureBumpMisses.load();
    processor.bumpCaptureGeneration();
    const bool readersMissed = processor.captureBumpMisses.load() != missesBefore && processor.countExternalReaders() > 0;
    startEvidenceCapture();

    if (juce::SystemStats::getEnvironmentVariable("NEMRO_V2_CHAIN_TRACE", {}) == "1")
        nemro::chain::startTracedCapture(nemro::reader::userNemroFolder().getFullPathName().toStdString(),
                                         processor.captureGeneration.load());

    pendingContext = currentContext;
    pendingChip = currentChip;
    // The pictures name the genre of this Analyze from now on, not only once its capture ends.
    currentGenre = processor.getMasterAnalysisV2().genre;
    analyzeButton.setButtonText(nemro::chat::kArmedCaption);
    startTimer(kTickMs);
    if (readersMissed)
        sendMessage(nemro::chat::kReadersNotRestarted);
    const auto& notice = nemro::chat::playNotice(currentContext);
    showNotice(notice.key, notice.title, notice.body);
    repaint();
}

void ChatComponent::sendTail(bool manual)
{
    currentGenre = processor.getMasterAnalysisV2().genre;
    captureSending = requestInFlight = true;
    busyPhase = 0.0f;
    analyzeButton.setEnabled(false);
    analyzeButton.setButtonText(nemro::chat::kAskingCaption);
    inputBox.setEnabled(false);
    if (manual)
        startTimer(kTickMs);
    firePendingAnalysis();
}

void ChatComponent::timerCallback()
{
    std::optional<NemroScopedMs> timing;
    if (capturing || armed || captureSending || requestInFlight)
        timing.emplace(&tickWorkMsMax, &tickWorkMsSum, &tickWorkCount);

    followChipLabel();
    if (capturing || captureSending || armed)
        scanReaderPeaks();

    if (armed)
    {
        busyPhase += 0.018f;
        if (busyPhase > 1.0f)
            busyPhase -= 1.0f;
        if (processor.isPlaying.load())
        {
            const std::uint32_t now = nonZero(clockNow());
            capturing = true;
            armed = false;
            tickCount = 0;
            captureStartMs = now;
            silenceStartMs = stopStartMs = 0;
            lastTickMs = now;
            busyPhase = 0.0f;
            // The Analyze's own context decides, not the view open when playback starts.
            masteringMode = pendingContext == Mastering;
            // "Press play" has been done: its card goes, on screen or waiting.
            noticeOverlay.withdraw(nemro::chat::playNotice(pendingContext).key);
        }
        repaintBusyAreas();
        return;
    }
    if (capturing)
    {
        tickCapture(clockNow());
        repaintBusyAreas();
        return;
    }
    if (captureSending || requestInFlight)
    {
        busyPhase += 0.018f;
        if (busyPhase > 1.0f)
            busyPhase -= 1.0f;
        repaintBusyAreas();
        return;
    }
    stopTimer();
}

void ChatComponent::tickCapture(std::uint32_t reading)
{
    busyPhase += 0.018f;
    if (busyPhase > 1.0f)
        busyPhase -= 1.0f;
    ++tickCount;
    const std::uint32_t now = nonZero(reading);
    if (captureStartMs == 0)
        captureStartMs = now;
    const std::uint32_t elapsed = now - captureStartMs;
    if (lastTickMs != 0)
        worstTickGapMs = juce::jmax(worstTickGapMs, static_cast<std::int32_t>(now - lastTickMs));
    lastTickMs = now;
    recordingTicks = tickCount;
    recordingMs = static_cast<std::int32_t>(elapsed);
    captureElapsedMs = static_cast<int>(elapsed);
    masteringActive = masteringMode;
    silenceTicksPeak = juce::jmax(silenceTicksPeak, static_cast<std::int32_t>(silentTicks));

    if (!masteringMode)
    {
        if (elapsed >= kFixedWindowMs)
            endCapture("fixed_window");
        return;
    }
    if (elapsed < kMasteringMinimumMs)
        return;

    const auto freezeMaster = [this] {
        if (masterSnapshotTaken)
            return;
        processor.commitRealtimeLra();
        processor.saveMasterSnapshot();
        masterSnapshotTaken = true;
    };
    if (processor.isPlaying.load())
    {
        stopStartMs = 0;
        if (processor.meterSamplePeakDb.load() < kSilenceDbfs)
        {
            if (silenceStartMs == 0)
            {
                silenceStartMs = now;
                freezeMaster();
            }
            ++silentTicks;
            const std::uint32_t silence = now - silenceStartMs;
            silenceMsPeak = juce::jmax(silenceMsPeak, static_cast<std::int32_t>(silence));
            if (silence >= kSilenceGateMs)
            {
                silenceStartMs = 0;
                endCapture("silence_gate");
            }
        }
        else
        {
            // Loud again: a later silence takes a new snapshot.
            silentTicks = 0;
            silenceStartMs = 0;
            masterSnapshotTaken = false;
        }
        return;
    }
    freezeMaster();
    ++silentTicks;
    if (stopStartMs == 0)
        stopStartMs = now;
    const std::uint32_t stopped = now - stopStartMs;
    if (stopped >= kTransportStopMs)
    {
        silenceMsPeak = juce::jmax(silenceMsPeak, static_cast<std::int32_t>(stopped));
        stopStartMs = 0;
        endCapture("transport_stop");
    }
}

void ChatComponent::endCapture(const char* trigger)
{
    const bool mastering = masteringMode;
    currentGenre = processor.getMasterAnalysisV2().genre;
    capturing = false;
    masteringMode = false;
    masteringTrigger = trigger;
    silenceTicksPeak = juce::jmax(silenceTicksPeak, static_cast<std::int32_t>(silentTicks));
    silentTicks = 0;
    // The request belongs to the context the capture ran for.
    if (mastering && currentContext != Mastering)
        setContext(Mastering, -1);
    else if (!mastering && currentContext != pendingContext)
        setContext(pendingContext, pendingChip);
    sendTail(false);
}

void ChatComponent::followChipLabel()
{
    if (currentContext != Stem || currentChip < 0)
        return;
    const juce::String label = labelOf(processor, currentChip);
    if (label == lastChannelLabel)
        return;
    lastChannelLabel = label;
    setInputHint(fromUtf8(nemro::chat::inputHint(Stem, label.toStdString())));
    for (ChannelSection& section : channelSections)
        if (section.index == currentChip)
            section.name = label;
}

void ChatComponent::scanReaderPeaks()
{
    for (int slot = 0; slot < NemroAudioProcessor::kNumStems; ++slot)
    {
        if (!processor.isReaderActive(slot))
            continue;
        const ReaderSnapshot reader = processor.getReaderSnapshot(slot);
        if (reader.valid && reader.displayLufs > -55.0f
            && (reader.validityMask & nemro::measurement_v2::ValidLevel) != 0)
            capturePeak = juce::jmax(capturePeak, reader.samplePeakDb);
    }
}

void ChatComponent::keepActivityMoving()
{
    if (!isTimerRunning())
        startTimer(kTickMs);
}

void ChatComponent::repaintBusyAreas()
{
    const juce::Rectangle<int> button = analyzeButton.getBounds();
    if (!button.isEmpty())
        repaint(button.expanded(1).getIntersection(getLocalBounds()));
    if (getHeight() > 31)
        repaint(0, 31, getWidth(), 7);
}

// --- dispatch of a finished capture --------------------------------------------------------

void ChatComponent::refuseCapture(const juce::String& text)
{
    endBusyState();
    sendMessage(text);
}

void ChatComponent::firePendingAnalysis()
{
    switch (currentContext)
    {
        case Stem:
            if (currentChip < 0)
            {
                fireAllChannelsAnalysis();
                return;
            }
            contextAnalysed = true;
            queryChannel(currentChip, currentGenre);
            return;

        case FullMix:
        {
            // Heard: a Reader that accumulated audio in this capture, or one that is loud now.
            bool heard = false;
            for (int pass = 0; pass < 2 && !heard; ++pass)
                for (int slot = 0; slot < NemroAudioProcessor::kNumStems && !heard; ++slot)
                {
                    ReaderSnapshot reader;
                    if (processor.readReaderSlot(slot, reader))
                        heard = pass == 0 ? reader.secondsAccumulated > 0.0f : reader.displayLufs > -60.0f;
                }
            if (!heard)
            {
                refuseCapture(nemro::chat::kFullMixNoSignal);
                return;
            }
            contextAnalysed = true;
            fireAllChannelsAnalysis();
            return;
        }

        case Mastering:
            if (!masterSnapshotTaken)
            {
                if (processor.getMasterAnalysisV2().lufsIntegrated < -60.0f)
                {
                    refuseCapture(nemro::chat::kMasteringNoSignal);
                    return;
                }
                processor.commitRealtimeLra();
                processor.saveMasterSnapshot();
            }
            masterSnapshotTaken = false;
            contextAnalysed = true;
            // The mixdown text of the loaded stems is read only by the legacy request.
            if (orchestrator != nullptr)
                queryMastering({}, currentGenre);
            else if (!hasMixableStems(processor))
                queryMastering(nemro::chat::kNoStemsLoaded, currentGenre);
            else
                startStemMixdown();
            return;

        case Spectrum:
        case StereoPhase:
        case StemsOverview:
            fireAllChannelsAnalysis();
            return;
    }
}

void ChatComponent::startStemMixdown()
{
    // Mixing and measuring a whole song's stems takes seconds: it runs on its own thread,
    // and the request goes out when the text is back, unless the pane left Sending
    // meanwhile (a context switch ends the capture).
    const juce::String genre = currentGenre;
    stemMixdown = std::make_unique<StemMixdownJob>(
        processor, [pane = juce::Component::SafePointer<ChatComponent>(this), genre](const juce::String& text) {
            if (pane == nullptr)
                return;
            pane->stemMixdown.reset();
            if (pane->captureSending && pane->currentContext == Mastering)
                pane->queryMastering(text, genre);
        });
}

// The evidence path: an Analyze or a typed question becomes a routed request to the product
// engine, which builds, checks and files the evidence; the request carries that evidence (and,
// after an Analyze, the canonical snapshot of its box) to the advice service; the answer is
// bound to the subject its request carried and filed there; a bound answer to a Mastering or
// Full Mix Analyze shows the figures of its request's box in the visual view and marks the
// editor's tabs, as the legacy road does. Also the diagnostics file that
// reports the path's state after every request and reply, and the chain report.

#include "chat/ChatComponent.h"

#include "chat/JuceText.h"
#include "chat/text/AnalyzeRequests.h"
#include "chat/text/EvidenceDiagnostics.h"
#include "chat/text/EvidenceRequest.h"
#include "chat/text/RequestHeaders.h"
#include "engine/platform/SafeFile.h"
#include "engine/product/FollowUpRouter.h"
#include "engine/product/ProductOrchestrator.h"
#include "engine/product/chain/ChainReportFile.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "reader/plugin/UserFolder.h"
#include "tolerances/GenreTolerances.h"

namespace
{
using nemro::chat::fromUtf8;
namespace product = nemro::product;

// Converts through the full path name as a std::string, so the platform file helpers and the chain
// report writer get the same absolute path as the juce::File.
std::filesystem::path pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}
} // namespace

// --- the request ---------------------------------------------------------------------------

bool ChatComponent::analysedForQuestion(ChatContext context) const
{
    // Outside Spectrum the answer is the flag of the context on screen, whichever context is
    // passed.
    if (context != Spectrum)
        return contextAnalysed;
    // The spectrum view answers from the capture of Full Mix or Mastering.
    const auto analysed = [this](ChatContext other) {
        // The context on screen keeps its state in contextAnalysed; only a context not on screen
        // is read from its saved transcript, and only the one without a chip (-1).
        if (currentContext == other)
            return contextAnalysed;
        const auto saved = contextHistories.find({ other, -1 });
        return saved != contextHistories.end() && saved->second.analysed;
    };
    // Example: asking in Spectrum while the saved Full Mix transcript has analysed = true gives
    // true, even if Mastering was never analysed.
    return analysed(FullMix) || analysed(Mastering);
}

bool ChatComponent::sendV2Request(ChatContext context, int chip, const juce::String& question, bool isAnalyze)
{
    // With no orchestrator (legacy requests forced, or the engines not built) nothing is touched,
    // and the caller builds its legacy request.
    if (orchestrator == nullptr)
        return false;

    product::ActionInput input;
    input.route = nemro::chat::routeOfChatContext(context, isAnalyze);
    // The engine counts chips from 1 with 0 for none: Reader slot 3 becomes 4 and -1 becomes 0;
    // cacheChannelAnswer takes 1 off again.
    input.chip = chip >= 0 ? chip + 1 : 0;
    {
        // The lock is held only for the copy of the processor's genre.
        const juce::ScopedLock sl(processor.genreLock);
        input.genre = processor.genre.toStdString();
    }
    input.question = question.toStdString();
    input.skill = product::skillFromProficiency(skillLevel.toStdString());
    input.language = spokenLanguage.toStdString();
    input.client_version = nemro::chat::kClientVersion;
    input.session_id = processor.sessionId.toStdString();
    // Tells the router whether a capture stands behind the question; for Spectrum this comes from
    // Full Mix or Mastering.
    input.has_capture = analysedForQuestion(context);

    // The decision is stored in last_decision before execute runs, so it stays readable on the
    // orchestrator after this call.
    const product::RoutingFacts facts =
        product::FollowUpRouterV2::facts(input, orchestrator->source, orchestrator->history, isAnalyze);
    orchestrator->last_decision = isAnalyze ? product::FollowUpRouterV2::routeAnalyze(input, facts)
                                            : product::FollowUpRouterV2::routeQuestion(input, facts);
    const product::Outcome outcome = orchestrator->execute(orchestrator->last_decision, input, isAnalyze);
    // Kept for the reply: the binding says where the answer is filed, and the refusals go with it
    // to onResponse. The pictures are dropped so that a question never brings back an earlier
    // Analyze's pictures.
    pendingBinding = outcome.binding;
    pendingRefusals = outcome.refusals;
    lastMetricRefusals = outcome.package.refusals;
    pendingPictures.reset();

    if (isAnalyze)
    {
        // Every Analyze keeps its snapshot and pictures before the outcome is looked at, so they
        // come from the box this request was built from.
        keepCanonicalSnapshot();
        if (context == Mastering || context == FullMix)
            pendingPictures = nemro::chat::boxPictures(orchestrator->box);
    }

    // A dismissal is acknowledged locally: no request, no chain report, and the pane goes idle.
    if (outcome.ok && outcome.handled_locally)
    {
        sendMessage(nemro::chat::kEvidenceDismissalNoted);
        endBusyState();
        return true;
    }
    if (outcome.ok)
    {
        // A request needs the user's own key; without one the pane says so and goes idle without
        // writing a chain report.
        const juce::String key = loadApiKey();
        if (key.isEmpty())
        {
            sendMessage(nemro::prompt::kMasteringKeyMissing);
            endBusyState();
            return true;
        }
        // sendEvidenceRequest writes the chain report itself, after the request has started.
        sendEvidenceRequest(outcome, context, chip, question, isAnalyze, key);
        return true;
    }

    // Refused: the engine's lines, filed as a request that was never sent.
    const std::string text = nemro::chat::refusalText(outcome.refusals);
    // The refusal goes through onResponse as a failed reply, so it is filed under the pending
    // binding; if that rendering fails, the raw refusal lines are shown.
    const nemro::render::RenderedResponse rendered = orchestrator->onResponse(pendingBinding, false, text, outcome.refusals);
    sendMessage(fromUtf8(rendered.ok ? rendered.text : text));
    endBusyState();
    writeChainReport(outcome);
    return true;
}

void ChatComponent::keepCanonicalSnapshot()
{
    // An incomplete dump sets lastSnapshotId to 0, so the next request carries no snapshot rather
    // than an older run's.
    nemro::canon::RunDump dump = nemro::canon::dumpBox(orchestrator->box);
    if (!nemro::chat::snapshotComplete(dump))
    {
        lastSnapshotId = 0;
        return;
    }
    // The run id is read before the dump is moved into the store.
    const std::uint32_t run = dump.analysis_run_id;
    std::string json = nemro::canon::toJson(dump);
    // The store holds the dump with its JSON; sendEvidenceRequest finds it again by run id.
    snapshotStore.keep(std::move(dump), std::move(json));
    lastSnapshotId = run;
}

void ChatComponent::sendEvidenceRequest(const nemro::product::Outcome& outcome, ChatContext context, int chip,
                                        const juce::String& question, bool isAnalyze, const juce::String& key)
{
    nemro::chat::EvidenceBody body;
    body.kind = isAnalyze ? "analyze" : "followup";
    // An Analyze has no question, so it sends the fixed Analyze content in its place.
    body.content = question.isNotEmpty() ? question.toStdString() : std::string(nemro::chat::kEvidenceAnalyzeContent);
    body.subjectKey = outcome.binding.subject_key;
    // The snapshot is attached only when the last Analyze kept one and the store still finds that
    // run.
    if (lastSnapshotId != 0)
        if (const auto* entry = snapshotStore.find(lastSnapshotId))
            body.snapshotJson = entry->json;
    body.langDirective = buildLanguageDirective().toStdString();
    body.langBlock = languageOutputBlock().toStdString();
    const GenreTolerances& tolerances = GenreTolerances::get();
    for (const auto& subject : outcome.package.subjects)
    {
        // Subjects without a display name are left out of the chip types.
        if (subject.display_name.empty())
            continue;
        const juce::String name = fromUtf8(subject.display_name);
        nemro::chat::ChipTypeItem item;
        item.name = subject.display_name;
        // The master is always typed "master" and never user-selected; any other subject gets the
        // stem type that the tolerances resolve for its name, and is user-selected when an
        // override exists for that name.
        item.stemType = subject.is_master ? std::string("master") : tolerances.resolveStemType(name).toStdString();
        item.userSelected = !subject.is_master && tolerances.hasStemTypeOverrideForName(name);
        body.chipTypes.push_back(std::move(item));
    }
    body.evidenceJson = outcome.evidence_json;

    if (isAnalyze)
    {
        // Analyze bookkeeping happens when the request is sent, not when the reply comes: the
        // context counts as analysed, and analysisStart marks the first message of the analysis
        // only if it is not set yet.
        contextAnalysed = true;
        if (analysisStart < 0)
            analysisStart = transcript.getNumMessages();
        if (context == FullMix)
            processor.saveFullMixSnapshot();
        // Only a real Reader slot is frozen; a slot of -1 or one past kNumStems leaves the
        // snapshots and liveFollow alone.
        if (context == Stem && chip >= 0 && chip < NemroAudioProcessor::kNumStems)
        {
            // Sent, so the visual view shows this analysed state of the channel until its
            // RESET: the Reader's own figures, never the master's display value on the first
            // chip. (A refused Analyze leaves the view live.)
            ReaderSnapshot reader;
            // A failed read stores a default-constructed snapshot, not whatever the read left
            // behind.
            if (!processor.readReaderSlot(chip, reader))
                reader = ReaderSnapshot();
            chipAnalysisSnapshots[chip] = reader;
            frozenChannels[chip] = reader;
            liveFollow[static_cast<std::size_t>(chip)] = false;
        }
    }
    // markBusy comes first. updateApiMeta fills the meta, then the kind is overwritten with this
    // body's. The diagnostics file is written before the start, so it reports the state at the
    // moment of sending.
    markBusy();
    v2RequestPending = true;
    updateApiMeta(chip);
    apiThread->meta.kind = fromUtf8(body.kind);
    writeV2Diagnostics();
    apiThread->startRequest(key, fromUtf8(nemro::chat::evidenceRequestBody(body)),
                            [pane = juce::Component::SafePointer<ChatComponent>(this)](bool ok, juce::String text) {
                                if (pane != nullptr)
                                    pane->onAPIResponse(ok, text);
                            });
    writeChainReport(outcome);
}

void ChatComponent::writeChainReport(const nemro::product::Outcome& outcome)
{
    // The orchestrator decides whether a report is due; when it is, the report is written into the
    // per-user folder, stamped with the current capture generation.
    if (!product::ProductOrchestratorV2::chainReportDue(outcome))
        return;
    nemro::chain::writeChainReport(pathOf(nemro::reader::userNemroFolder()), processor.captureGeneration.load(),
                                   outcome.expectation, outcome.refusal_records);
}

void ChatComponent::startEvidenceCapture()
{
    // Follow-ups compare the packages they find filed against the capture started now.
    if (orchestrator != nullptr)
        orchestrator->history.armed_generation = processor.captureGeneration.load();
}

// --- the reply -----------------------------------------------------------------------------

void ChatComponent::v2HandleResponse(bool ok, const juce::String& text)
{
    // Cleared first, so the diagnostics written after a bound answer show no request pending.
    v2RequestPending = false;
    {
        NemroPrefs prefs;
        // With the "debug_dump" preference set, every reply, failed or not, is appended with its
        // context, skill level and UTC time.
        if (prefs->getBoolValue("debug_dump", false))
            nemro::platform::appendFileSafely(
                pathOf(userFolder().getChildFile("last_response.txt")),
                nemro::chat::v2ResponseRecord(currentContext, skillLevel.toStdString(), ok,
                                              juce::Time::getCurrentTime().toISO8601(true).toStdString(),
                                              text.toStdString()));
    }
    // The pane goes idle before any branch, so every reply, bound or not, ends the busy state.
    endBusyState();

    // A failed request is shown as its error and nothing else: it is not an answer to bind,
    // file, count or rate.
    if (!ok)
    {
        // Clearing the record id and the row keeps a rating from being posted against an older
        // answer.
        lastRecordId = {};
        showRatingRow(false);
        sendMessage(text);
        repaint();
        return;
    }

    const nemro::render::RenderedResponse rendered =
        orchestrator != nullptr ? orchestrator->onResponse(pendingBinding, true, text.toStdString(), pendingRefusals)
                                : nemro::render::RenderedResponse {};
    // An answer that cannot be bound is not shown: a fixed notice stands in its place, and the
    // rating row and counters are left as they are.
    if (!rendered.ok)
    {
        sendMessage(nemro::chat::kEvidenceUnbound);
        repaint();
        return;
    }

    // The rating row is shown only when the request thread returned a record id to rate.
    lastRecordId = apiThread->recordId;
    showRatingRow(lastRecordId.isNotEmpty());
    const juce::String display = fromUtf8(rendered.text);
    // The pictures are taken before the answer is posted, so the visual view and the tab marks
    // change with the message.
    showAnsweredPictures(rendered.binding.context);
    // binding.chip counts from 1: only a Stem or Mastering answer with a chip is cached per
    // channel.
    if (rendered.binding.chip > 0
        && (rendered.binding.context == product::STEM || rendered.binding.context == product::MASTERING))
        cacheChannelAnswer(rendered.binding.chip, display);

    sendMessage(display);
    maybeSendGainStagingNote(rendered.binding.context == product::MASTERING);
    writeV2Diagnostics();
    // analysisCount counts only bound answers; the trend row written next reports it.
    ++analysisCount;
    appendTrendRow();
    repaint();
}

void ChatComponent::showAnsweredPictures(std::uint8_t boundContext)
{
    std::optional<nemro::chat::BoxPictures> pictures;
    // The swap empties pendingPictures, so each Analyze's pictures are shown at most once. An
    // answer to a question finds none, because sendV2Request reset them.
    pictures.swap(pendingPictures);
    if (!pictures)
        return;
    if (boundContext == product::MASTERING)
    {
        // A fresh analysis gets the figures part of the pictures; the genre is the one captured
        // with the capture, not read now.
        lastMasteringAnalysis = AudioAnalysis();
        static_cast<AudioFigures&>(lastMasteringAnalysis) = pictures->master;
        lastMasteringAnalysis.genre = currentGenre;
        lastMasteringAnalysis.skillLevel = skillLevel;
        hasLastMasteringAnalysis = true;
        if (onMasteringResult)
            onMasteringResult(pictures->masterClean);
    }
    else if (boundContext == product::FULL_MIX)
    {
        // Rebuilt from nothing, keyed by Reader slot, so a channel absent from this box does not
        // survive from an earlier answer.
        lastFullMixChannels.clear();
        for (const auto& channel : pictures->channels)
        {
            ReaderSnapshot& snapshot = lastFullMixChannels[channel.slot];
            static_cast<ReaderFigures&>(snapshot) = channel.figures;
            snapshot.name = fromUtf8(channel.name);
            snapshot.valid = true;
        }
        // Both callbacks run after the map is complete; the Full Mix one gets whether the channel
        // pictures are clean.
        if (onStemsResult)
            onStemsResult();
        if (onFullMixResult)
            onFullMixResult(pictures->channelsClean);
    }
}

void ChatComponent::cacheChannelAnswer(int chip, const juce::String& text)
{
    // The channel's published name now; empty once its Reader has gone.
    const int slot = chip - 1;
    ReaderSnapshot reader;
    // chip is above 0 here, so slot is at least 0; a slot past kNumStems, or a failed read, gives
    // an empty name.
    const juce::String name = slot < NemroAudioProcessor::kNumStems && processor.readReaderSlot(slot, reader)
                                  ? reader.name
                                  : juce::String();
    // One section per slot: an existing section takes the new text and name, otherwise a new one
    // is appended.
    for (ChannelSection& section : channelSections)
        if (section.index == slot)
        {
            section.text = text;
            section.name = name;
            return;
        }
    channelSections.push_back({ name, text, slot });
}

void ChatComponent::appendTrendRow() const
{
    // One row per bound answer, pairing the transcript's size and paint cost with the capture's
    // tick timing and the editor's tick totals.
    nemro::chat::TrendRow row;
    row.utc = juce::Time::getCurrentTime().toISO8601(true).toStdString();
    row.analysis = analysisCount;
    row.componentCount = nemroCountSubtree(transcript);
    row.messageCount = transcript.getNumMessages();
    row.paintCount = transcript.paintCount;
    row.paintMsTotal = transcript.paintMsTotal;
    row.paintMsMax = transcript.paintMsMax;
    row.recordingTicks = recordingTicks;
    row.recordingMs = recordingMs;
    row.worstTickGapMs = worstTickGapMs;
    row.editorTickSumMs = processor.uiTickSumMs;
    row.editorTickCount = processor.uiTickCount;
    // A file deleted meanwhile starts again with its header.
    nemro::platform::appendFileSafely(pathOf(userFolder().getChildFile("ui_thread_trend.tsv")),
                                      nemro::chat::trendRow(row), nemro::chat::kTrendHeader);
}

// --- the diagnostics file ------------------------------------------------------------------

void ChatComponent::writeV2Diagnostics() const
{
    namespace notes = nemro::chat::diagnostics;
    // fixed turns a number into a string with the given decimals. ratio gives "n/a" when count is
    // 0, so nothing is divided by zero. Example: sum 10, count 4 gives "2.50".
    const auto fixed = [](double value, int decimals) { return juce::var(juce::String(value, decimals)); };
    const auto ratio = [&fixed](double sum, int count) {
        return count > 0 ? fixed(sum / count, 2) : juce::var(juce::String("n/a"));
    };

    auto* o = new juce::DynamicObject();
    // The var takes ownership of the object; it lives as long as file does.
    const juce::var file(o);
    o->setProperty("v2_active", orchestrator != nullptr);
    o->setProperty("v2_legacy_hits", processor.legacyPromptHits.load());
    o->setProperty("v2_master_read_fail", processor.masterReadFailCount.load());
    o->setProperty("v2_capture_gen", static_cast<juce::int64>(processor.captureGeneration.load()));
    o->setProperty("plugin_version", nemro::chat::kClientVersion);
    o->setProperty("shm_schema", 18);
    o->setProperty("active_readers", processor.countExternalReaders());
    o->setProperty("written_utc", juce::Time::getCurrentTime().toISO8601(true));
    o->setProperty("mastering_trigger", masteringTrigger);
    o->setProperty("recording_ticks", recordingTicks);
    o->setProperty("silence_ticks_peak", silenceTicksPeak);
    o->setProperty("mastering_active", masteringActive);
    o->setProperty("recording_ms", recordingMs);
    o->setProperty("silence_ms_peak", silenceMsPeak);
    o->setProperty("worst_tick_gap_ms", worstTickGapMs);
    o->setProperty("tick_work_ms_max", fixed(tickWorkMsMax, 2));
    o->setProperty("tick_work_ms_avg", ratio(tickWorkMsSum, tickWorkCount));
    o->setProperty("paint_ms_max", fixed(paintMsMax, 2));
    o->setProperty("paint_ms_avg", ratio(paintMsSum, paintCalls));
    o->setProperty("paint_calls", paintCalls);
    const int ticks = processor.uiTickCount;
    // n ticks have n - 1 gaps. Example: 5 ticks with a gap sum of 120 ms give "30.00". Fewer than
    // 2 ticks give "0.00".
    o->setProperty("editor_tick_interval_ms", fixed(ticks >= 2 ? processor.uiTickGapSumMs / (ticks - 1) : 0.0, 2));
    o->setProperty("editor_tick_work_ms", fixed(ticks >= 1 ? processor.uiTickSumMs / ticks : 0.0, 2));
    o->setProperty("editor_tick_work_ms_max", fixed(processor.uiTickMaxMs, 2));
    o->setProperty("editor_tick_count", ticks);
    o->setProperty("note_thread_split", notes::kNoteThreadSplit);
    o->setProperty("note_editor_tick", notes::kNoteEditorTick);
    // Example: 330 ticks over 10000 ms gives "33.0"; with no recorded time it gives "n/a".
    o->setProperty("observed_ticks_per_s", recordingMs > 0 ? fixed(recordingTicks * 1000.0 / recordingMs, 1)
                                                           : juce::var(juce::String("n/a")));
    o->setProperty("note_mastering_trigger", notes::kNoteMasteringTrigger);
    o->setProperty("note_timer_rate", notes::kNoteTimerRate);

    juce::Array<juce::var> refusals;
    int counts[4] = {};   // NOT_MEASURED, NOT_CALIBRATED, NOT_COMPARABLE, UNSPECIFIED
    for (const auto& refusal : lastMetricRefusals)
    {
        auto* r = new juce::DynamicObject();
        r->setProperty("source", fromUtf8(refusal.source));
        r->setProperty("metric", fromUtf8(refusal.metric));
        r->setProperty("reason", fromUtf8(refusal.reason));
        r->setProperty("kind", notes::refusalKindName(refusal.kind));
        // The measured value, its display and its unit are written only when the refusal has a
        // value.
        if (refusal.has_value)
        {
            r->setProperty("measured", refusal.value);
            r->setProperty("display", fromUtf8(refusal.display));
            r->setProperty("unit", fromUtf8(refusal.unit));
        }
        // Kinds 1 to 3 fall into slots 0 to 2, and any other kind is counted as unspecified.
        // Example: kind 2 goes to counts[1], NOT_CALIBRATED.
        ++counts[refusal.kind >= 1 && refusal.kind <= 3 ? refusal.kind - 1 : 3];
        refusals.add(juce::var(r));
    }
    o->setProperty("refusals", refusals);
    o->setProperty("refusal_count", refusals.size());
    o->setProperty("refusal_not_measured", counts[0]);
    o->setProperty("refusal_not_calibrated", counts[1]);
    o->setProperty("refusal_not_comparable", counts[2]);
    o->setProperty("refusal_unspecified", counts[3]);
    o->setProperty("note_refusals", notes::kNoteRefusals);
    o->setProperty("note_v2_legacy_hits", notes::kNoteLegacyHits);
    o->setProperty("note_v2_master_read_fail", notes::kNoteMasterReadFail);

    // A folder or file that cannot be written leaves the last file in place.
    nemro::platform::replaceFileSafely(pathOf(userFolder().getChildFile(notes::kFileName)),
                                       juce::JSON::toString(file, true, 15).toStdString());
}

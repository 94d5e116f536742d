/*
 * Turns the plugin processor's state and the chat panel's state into the plain std inputs of the
 * prompt builders, and turns their results back into juce strings. Each request function reads
 * what it needs, taking the processor's locks (genreLock, snapshotLock, refStemLock) only while it
 * reads. It then hands the input, with a PromptToleranceAdapter around the genre tolerances, to a
 * prompt build function and copies the body and texts into the legacy result type. The store
 * baseline functions write only when the stored baseline is empty, so later inputs carry the first
 * one as savedBaseline.
 */
#include "chat/legacy/LegacyRequests.h"

#include "chat/JuceText.h"
#include "chat/PromptBuilders.h"
#include "chat/PromptToleranceAdapter.h"
#include "chat/text/AnalyzeRequests.h"
#include "chat/text/FollowUps.h"
#include "processor/PluginProcessor.h"

#include <algorithm>

namespace nemro::legacy
{
namespace prompt = nemro::prompt;
using nemro::chat::fromUtf8;

namespace
{
std::string utf8(const juce::String& text)
{
    return text.toStdString();
}

// figures takes the measured figures part of the snapshot; valid and name are copied alongside.
prompt::ChannelValue toValue(const ReaderSnapshot& snapshot)
{
    prompt::ChannelValue value;
    value.figures = snapshot;
    value.valid = snapshot.valid;
    value.name = utf8(snapshot.name);
    return value;
}

// Returns nullopt when the slot has no stored snapshot, so the builder can tell a slot that was
// never analysed from one that was.
std::optional<prompt::ChannelValue> storedValue(const std::map<int, ReaderSnapshot>& snapshots, int slot)
{
    const auto it = snapshots.find(slot);
    if (it == snapshots.end())
        return std::nullopt;
    return toValue(it->second);
}

std::vector<prompt::TranscriptMessage> transcriptOf(const PanelState& panel)
{
    std::vector<prompt::TranscriptMessage> messages;
    messages.reserve(panel.transcript.size());
    // Keeps the transcript's order, each message with whether the user wrote it.
    for (const auto& [text, isUser] : panel.transcript)
        messages.push_back({ utf8(text), isUser });
    return messages;
}

std::string adviceOf(const PanelState& panel)
{
    // Bullets are built from the transcript starting at analysisStart.
    return utf8(buildAdviceBullets(panel.transcript, panel.analysisStart));
}

std::string crossTabOf(const PanelState& panel)
{
    std::vector<std::pair<juce::String, juce::String>> sections;
    for (const auto& s : panel.channelSections)
        sections.emplace_back(s.name, s.text);
    // The name and text pairs of each channel section, together with the last Full Mix answer.
    return utf8(buildCrossTabSummary(sections, panel.lastFullMixAnswer));
}

// Every Reader slot in order, with whether it is live.
std::vector<prompt::LiveChannel> liveChannels(const NemroAudioProcessor& processor)
{
    std::vector<prompt::LiveChannel> channels;
    channels.reserve(NemroAudioProcessor::kNumStems);
    // Every slot from 0 to kNumStems - 1 goes in, inactive ones too, with their active flag and
    // current reading.
    for (int slot = 0; slot < NemroAudioProcessor::kNumStems; ++slot)
    {
        prompt::LiveChannel c;
        c.slot = slot;
        c.active = processor.isReaderActive(slot);
        c.value = toValue(processor.getReaderSnapshot(slot));
        channels.push_back(std::move(c));
    }
    return channels;
}

juce::String currentGenre(NemroAudioProcessor& processor)
{
    // A copy is returned, so genreLock is held only while the genre is read.
    const juce::ScopedLock sl(processor.genreLock);
    return processor.genre;
}

prompt::FollowUpCommon commonOf(NemroAudioProcessor& processor, const PanelState& panel, const juce::String& question)
{
    // The fields every follow-up shares: the question, the level-matched reference block, the
    // advice bullets and the language.
    prompt::FollowUpCommon common;
    common.question = utf8(question);
    common.referenceBlock = utf8(buildLevelMatchedRefBlock(processor));
    common.adviceBullets = adviceOf(panel);
    common.language = utf8(panel.language);
    return common;
}

// The Full Mix or Mastering follow-up's master: the live analysis while the
// transport runs, else the context's saved analysis, else none.
std::optional<prompt::SourceRecord> followUpMaster(NemroAudioProcessor& processor, bool mastering)
{
    // isPlaying is checked first, so while the transport runs the live analysis wins even over a
    // saved snapshot.
    if (processor.isPlaying.load())
        return toPromptRecord(processor.getMasterAnalysisV2());
    // snapshotLock guards only the saved snapshots and their flags, and is held while they are
    // converted.
    const juce::ScopedLock sl(processor.snapshotLock);
    if (mastering && processor.hasMasterSnapshot)
        return toPromptRecord(processor.masterSnapshot);
    if (! mastering && processor.hasFullMixSnapshot)
        return toPromptRecord(processor.fullMixSnapshot);
    return std::nullopt;
}

prompt::MixFollowUpInput mixInput(NemroAudioProcessor& processor, const PanelState& panel,
                                  const juce::String& question, bool mastering)
{
    prompt::MixFollowUpInput in;
    in.common = commonOf(processor, panel, question);
    in.master = followUpMaster(processor, mastering);
    in.committedLra = processor.committedLra.load();
    in.channels = liveChannels(processor);
    in.maskingReport = utf8(processor.buildMaskingReport());
    in.currentGenre = utf8(currentGenre(processor));
    in.referencesLoaded = loadedReferenceCount(processor);
    // Only the Mastering follow-up counts external readers; Full Mix sends 0.
    in.readerCount = mastering ? processor.countExternalReaders() : 0;
    in.crossTabSummary = crossTabOf(panel);
    return in;
}

prompt::OverviewFollowUpInput overviewInput(NemroAudioProcessor& processor, const PanelState& panel,
                                            const juce::String& question)
{
    prompt::OverviewFollowUpInput in;
    in.common = commonOf(processor, panel, question);
    in.channels = liveChannels(processor);
    // Counts as stored when either the per-channel or the all-channels analysis map holds
    // anything.
    in.analysisStored = ! panel.chipAnalysisSnapshots.empty() || ! panel.allChannelsAnalysisSnapshots.empty();
    in.liveMaster = toPromptRecord(processor.getMasterAnalysisV2());
    in.maskingReport = utf8(processor.buildMaskingReport());
    in.currentGenre = utf8(currentGenre(processor));
    return in;
}
} // namespace

juce::String bodyText(const LegacyBody& body)
{
    return fromUtf8(prompt::legacyBodyJson(body));
}

bool ChannelSection::sameChannel(int otherIndex, const juce::String& otherName) const
{
    // Builds a section view with empty text, so only name and index take part in the match
    // sectionMatches decides.
    return prompt::sectionMatches({ utf8(name), {}, index }, otherIndex, utf8(otherName));
}

void replaceChannelSection(std::vector<ChannelSection>& sections, const juce::String& name, const juce::String& text,
                           int slot)
{
    // Removes every section that matches the slot or name, then appends, so the new text replaces
    // any earlier ones for that channel and goes to the end.
    sections.erase(std::remove_if(sections.begin(), sections.end(),
                                  [&](const ChannelSection& s) { return s.sameChannel(slot, name); }),
                   sections.end());
    sections.push_back({ name, text, slot });
}

LegacyBody channelFollowUp(NemroAudioProcessor& processor, const PanelState& panel, int chip,
                           const juce::String& question, const GenreTolerances& tolerances)
{
    prompt::ChannelFollowUpInput in;
    in.common = commonOf(processor, panel, question);
    in.chip = chip;
    // The chip's live reading, with its stored snapshots from both the single-channel and the
    // all-channels analyses.
    in.live = toValue(processor.getReaderSnapshot(chip));
    in.chipSnapshot = storedValue(panel.chipAnalysisSnapshots, chip);
    in.allChannelsSnapshot = storedValue(panel.allChannelsAnalysisSnapshots, chip);
    for (const auto& s : panel.channelSections)
        in.sections.push_back({ utf8(s.name), utf8(s.text), s.index });
    // The genre comes from the live master analysis, not from processor.genre.
    in.masterGenre = utf8(processor.getMasterAnalysisV2().genre);
    return prompt::buildChannelFollowUp(in, PromptToleranceAdapter(tolerances));
}

LegacyBody fullMixFollowUp(NemroAudioProcessor& processor, const PanelState& panel, const juce::String& question,
                           const GenreTolerances& tolerances)
{
    return prompt::buildFullMixFollowUp(mixInput(processor, panel, question, false), PromptToleranceAdapter(tolerances));
}

LegacyBody masteringFollowUp(NemroAudioProcessor& processor, const PanelState& panel, const juce::String& question,
                             const GenreTolerances& tolerances)
{
    return prompt::buildMasteringFollowUp(mixInput(processor, panel, question, true), PromptToleranceAdapter(tolerances));
}

LegacyBody spectrumFollowUp(NemroAudioProcessor& processor, const PanelState& panel, const juce::String& question,
                            const GenreTolerances& tolerances)
{
    return prompt::buildSpectrumFollowUp(overviewInput(processor, panel, question), PromptToleranceAdapter(tolerances));
}

LegacyBody stemsOverviewFollowUp(NemroAudioProcessor& processor, const PanelState& panel,
                                 const juce::String& question, const GenreTolerances& tolerances)
{
    return prompt::buildStemsOverviewFollowUp(overviewInput(processor, panel, question),
                                              PromptToleranceAdapter(tolerances));
}

int loadedReferenceCount(NemroAudioProcessor& processor)
{
    const juce::ScopedLock sl(processor.refStemLock);
    int count = 0;
    // Counts only loaded references, under refStemLock.
    for (const auto& reference : processor.references)
        if (reference.loaded)
            ++count;
    return count;
}

bool isRefComparisonQuestion(const juce::String& question)
{
    return prompt::isRefComparisonQuestion(utf8(question));
}

LegacyBody refCompareRequest(NemroAudioProcessor& processor, const PanelState& panel, const juce::String& question)
{
    return prompt::buildRefCompareRequest(utf8(question), utf8(buildLevelMatchedRefBlock(processor)),
                                          utf8(panel.language));
}

// A fixed refusal text.
const char* const kNoFollowUpHere =
    "I can't answer questions from the stereo and phase view. Ask from the Full Mix tab about the whole mix, or "
    "select a channel to ask about it.";

juce::String channelCaptureRefusal(const ReaderSnapshot& capture)
{
    return fromUtf8(prompt::channelCaptureRefusal(toValue(capture)));
}

const char* const kChannelKeyMissing = prompt::kChannelKeyMissing;

ChannelAnalyzeRequest channelAnalyzeRequest(NemroAudioProcessor& processor, const PanelState& panel, int chip,
                                            const ReaderSnapshot& capture, const juce::String& genre,
                                            const GenreTolerances& tolerances)
{
    prompt::ChannelRequestInput in;
    in.chip = chip;
    in.channel = toValue(capture);
    in.genre = utf8(genre);
    const auto previous = panel.chipAnalysisSnapshots.find(chip);
    if (previous != panel.chipAnalysisSnapshots.end())
        in.previous = &previous->second;
    {
        // The lock covers only the dismissed advice and the stem baseline, and is released before
        // the build.
        const juce::ScopedLock sl(processor.genreLock);
        for (const auto& entry : processor.dismissedAdvice)
            in.dismissedAdvice.push_back(utf8(entry));
        // baselineStem can be shorter than kNumStems until storeChannelBaseline pads it, so the
        // index is checked first.
        if (chip >= 0 && chip < processor.baselineStem.size())
            in.savedBaseline = utf8(processor.baselineStem[chip]);
    }
    in.adviceBullets = adviceOf(panel);
    in.transcript = transcriptOf(panel);
    in.language = utf8(panel.language);

    auto built = prompt::buildChannelRequest(in, PromptToleranceAdapter(tolerances));
    ChannelAnalyzeRequest r;
    r.name = fromUtf8(built.name);
    r.snapshot = capture;
    // The snapshot keeps the capture's valid flag and name, but its figures are replaced with the
    // ones the builder worked from.
    static_cast<ReaderFigures&>(r.snapshot) = built.figures;
    r.measurementText = fromUtf8(built.measurementText);
    r.userMessage = fromUtf8(built.userMessage);
    r.hasDelta = built.hasDelta;
    r.body = std::move(built.body);
    return r;
}

void storeChannelBaseline(NemroAudioProcessor& processor, int chip, const juce::String& text)
{
    const juce::ScopedLock sl(processor.genreLock);
    // Pads with empty strings so any chip index can be set. A chip's baseline is written only
    // while it is still empty.
    while (processor.baselineStem.size() < NemroAudioProcessor::kNumStems)
        processor.baselineStem.add({});
    if (chip >= 0 && chip < NemroAudioProcessor::kNumStems && processor.baselineStem[chip].isEmpty())
        processor.baselineStem.set(chip, text);
}

AudioAnalysis masteringCapture(NemroAudioProcessor& processor)
{
    {
        const juce::ScopedLock sl(processor.snapshotLock);
        if (processor.hasMasterSnapshot)
            return processor.masterSnapshot;
    }
    return processor.getMasterAnalysisV2();
}

juce::String masteringCaptureRefusal(const AudioAnalysis& capture)
{
    return fromUtf8(prompt::masteringCaptureRefusal(capture));
}

const char* const kMasteringKeyMissing = prompt::kMasteringKeyMissing;

MasteringAnalyzeRequest masteringAnalyzeRequest(NemroAudioProcessor& processor, const PanelState& panel,
                                                const AudioAnalysis& capture, const juce::String& analysisText,
                                                const juce::String& genre, const AudioAnalysis* previous,
                                                const GenreTolerances& tolerances)
{
    prompt::MasteringRequestInput in;
    in.master = toPromptRecord(capture);
    in.genre = utf8(genre);
    in.analysisText = utf8(analysisText);
    // The caller's pointer; it must stay valid until the build returns.
    in.previous = previous;
    in.lastMasteringAnswer = utf8(panel.lastMasteringAnswer);
    {
        const juce::ScopedLock sl(processor.genreLock);
        in.savedBaseline = utf8(processor.baselineMaster);
    }
    in.crossTabSummary = crossTabOf(panel);
    in.adviceBullets = adviceOf(panel);
    in.referenceBlock = utf8(buildLevelMatchedRefBlock(processor));
    in.transcript = transcriptOf(panel);
    in.language = utf8(panel.language);

    auto built = prompt::buildMasteringRequest(in, PromptToleranceAdapter(tolerances));
    MasteringAnalyzeRequest r;
    r.summary = fromUtf8(built.summary);
    r.clean = built.clean;
    r.body = std::move(built.body);
    return r;
}

void storeMasterBaseline(NemroAudioProcessor& processor, const juce::String& summary)
{
    const juce::ScopedLock sl(processor.genreLock);
    // Written once: an existing baseline is kept.
    if (processor.baselineMaster.isEmpty())
        processor.baselineMaster = summary;
}

AllChannelsAnalyzeRequest allChannelsAnalyzeRequest(NemroAudioProcessor& processor, const PanelState& panel,
                                                    const juce::String& genre, const GenreTolerances& tolerances)
{
    prompt::AllChannelsInput in;
    in.channels = liveChannels(processor);
    in.genre = utf8(genre);
    in.liveMaster = toPromptRecord(processor.getMasterAnalysisV2());
    in.adviceBullets = adviceOf(panel);
    {
        const juce::ScopedLock sl(processor.genreLock);
        in.savedBaseline = utf8(processor.baselineFullMix);
    }
    for (const auto& [slot, snapshot] : panel.allChannelsAnalysisSnapshots)
        in.previous[slot] = snapshot;
    in.lastFullMixAnswer = utf8(panel.lastFullMixAnswer);
    in.transcript = transcriptOf(panel);
    in.language = utf8(panel.language);

    // The masking report is built only when at least one channel is both valid and active;
    // otherwise the field stays at its default.
    bool anyLive = false;
    for (const auto& c : in.channels)
        anyLive = anyLive || (c.value.valid && c.active);
    if (anyLive)
        in.maskingReport = utf8(processor.buildMaskingReport());

    auto built = prompt::buildAllChannelsRequest(in, PromptToleranceAdapter(tolerances));
    AllChannelsAnalyzeRequest r;
    r.outcome = built.outcome;
    r.message = fromUtf8(built.message);
    r.body = std::move(built.body);
    for (const auto& name : built.names)
        r.names.push_back(fromUtf8(name));
    r.fullMixClean = built.fullMixClean;
    r.sections = fromUtf8(built.sections);
    // Snapshots are kept only when a request goes out. Each valid channel, active or not, is
    // stored by slot with its figures passed through withIntegratedLoudness and marked valid.
    if (r.outcome == prompt::AllChannelsRequest::Outcome::Request)
        for (const auto& c : in.channels)
            if (c.value.valid)
            {
                ReaderSnapshot kept;
                static_cast<ReaderFigures&>(kept) = prompt::withIntegratedLoudness(c.value.figures);
                kept.valid = true;
                kept.name = fromUtf8(c.value.name);
                r.snapshots[c.slot] = kept;
            }
    return r;
}

void storeFullMixBaseline(NemroAudioProcessor& processor, const juce::String& sections)
{
    const juce::ScopedLock sl(processor.genreLock);
    // Written once: an existing Full Mix baseline is kept.
    if (processor.baselineFullMix.isEmpty())
        processor.baselineFullMix = sections;
}
} // namespace nemro::legacy

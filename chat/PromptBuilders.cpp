/*
 * Wraps the nemro::prompt text builders for JUCE callers. Each function converts its juce::String
 * arguments with toStdString and passes the GenreTolerances in a temporary PromptToleranceAdapter
 * as the builder's tolerance interface. It then turns the builder's std::string result back into a
 * juce::String with fromUtf8. toPromptRecord is the shared step that packs an AudioAnalysis into a
 * SourceRecord for the summary and stereo builders. buildLevelMatchedRefBlock alone reads
 * processor state: it copies the saved loudness values under snapshotLock, then hands the chosen
 * anchor to the processor's own reference builder.
 */
#include "chat/PromptBuilders.h"

#include "chat/JuceText.h"
#include "chat/PromptToleranceAdapter.h"
#include "chat/text/AdviceDigests.h"
#include "chat/text/AntiPatterns.h"
#include "chat/text/GenreBlocks.h"
#include "chat/text/LanguageDirective.h"
#include "chat/text/MasterSummary.h"
#include "chat/text/ReferenceText.h"
#include "processor/PluginProcessor.h"

#include <optional>

namespace prompt = nemro::prompt;
using nemro::chat::fromUtf8;

// The figures are copied whole, validityNotes becomes confidenceNote and skillLevel becomes skill,
// so the plain builders read the texts as std::string only.
nemro::prompt::SourceRecord toPromptRecord(const AudioAnalysis& analysis)
{
    prompt::SourceRecord record;
    record.figures = analysis;
    record.confidenceNote = analysis.validityNotes.toStdString();
    record.genre = analysis.genre.toStdString();
    record.skill = analysis.skillLevel.toStdString();
    return record;
}

juce::String buildLanguageDirective(const juce::String& answerLanguage)
{
    return fromUtf8(prompt::buildLanguageDirective(answerLanguage.toStdString()));
}

juce::String languageOutputBlock(const juce::String& answerLanguage)
{
    return fromUtf8(prompt::languageOutputBlock(answerLanguage.toStdString()));
}

juce::String buildAnalysisSummary(const AudioAnalysis& master, const GenreTolerances& tolerances)
{
    // The adapter is a temporary that lives only until the end of this full expression, so the
    // builder may use it during the call but must not keep a reference to it.
    return fromUtf8(prompt::buildAnalysisSummary(toPromptRecord(master), PromptToleranceAdapter(tolerances)));
}

nemro::measurement_v2::MetricVerdict makeMasterMetricVerdict(const AudioAnalysis& analysis, const juce::String& genre,
                                                             const char* metricKey, double value,
                                                             nemro::measurement_v2::MetricValidityBit bit,
                                                             int decimals,
                                                             nemro::measurement_v2::CharacterPolicy policy,
                                                             const GenreTolerances& tolerances)
{
    // Only the genre is converted; metricKey, value, validity bit, decimals and policy pass
    // through unchanged.
    return prompt::makeMasterMetricVerdict(analysis, genre.toStdString(), metricKey, value, bit, decimals, policy,
                                           PromptToleranceAdapter(tolerances));
}

nemro::measurement_v2::MeasurementSnapshot toV2MasterSnapshot(const AudioAnalysis& analysis)
{
    return prompt::toV2MasterSnapshot(analysis);
}

juce::String detectAntiPatternsMaster(const AudioAnalysis& analysis, const juce::String& genre,
                                      const GenreTolerances& tolerances)
{
    return fromUtf8(
        prompt::detectAntiPatternsMaster(analysis, genre.toStdString(), PromptToleranceAdapter(tolerances)));
}

juce::String detectAntiPatterns(const ReaderSnapshot& channel, const juce::String& channelName,
                                const juce::String& genre, const GenreTolerances& tolerances)
{
    return fromUtf8(prompt::detectAntiPatterns(channel, channelName.toStdString(), genre.toStdString(),
                                               PromptToleranceAdapter(tolerances)));
}

juce::String buildCrossTabSummary(const std::vector<std::pair<juce::String, juce::String>>& channelSections,
                                  const juce::String& lastFullMixAnswer)
{
    // The pairs are converted in their given order, which keeps the cache's channel order in the
    // digest; reserve avoids regrowth while filling.
    std::vector<prompt::ChannelSectionText> sections;
    sections.reserve(channelSections.size());
    for (const auto& [name, text] : channelSections)
        sections.push_back({ name.toStdString(), text.toStdString() });
    return fromUtf8(prompt::buildCrossTabSummary(sections, lastFullMixAnswer.toStdString()));
}

juce::String buildAdviceBullets(const std::vector<std::pair<juce::String, bool>>& transcript, int analysisStart)
{
    // Each (text, isUser) pair becomes one TranscriptMessage in the same order, so analysisStart
    // still indexes the same message.
    std::vector<prompt::TranscriptMessage> messages;
    messages.reserve(transcript.size());
    for (const auto& [text, isUser] : transcript)
        messages.push_back({ text.toStdString(), isUser });
    return fromUtf8(prompt::buildAdviceBullets(messages, analysisStart));
}

juce::String followupGenreToleranceBlock(const juce::String& genre, bool includeMixingRules,
                                         const GenreTolerances& tolerances)
{
    return fromUtf8(prompt::followupGenreToleranceBlock(genre.toStdString(), includeMixingRules,
                                                        PromptToleranceAdapter(tolerances)));
}

juce::String buildMasterVerdictBlock(const AudioAnalysis& liveMaster, const juce::String& genre,
                                     const GenreTolerances& tolerances)
{
    return fromUtf8(prompt::buildMasterVerdictBlock(liveMaster, genre.toStdString(), PromptToleranceAdapter(tolerances)));
}

juce::String stereoPhaseBlock(const AudioAnalysis& master, const GenreTolerances& tolerances)
{
    return fromUtf8(prompt::stereoPhaseBlock(toPromptRecord(master), PromptToleranceAdapter(tolerances)));
}

juce::String nemroWidthLabel(float width)
{
    return fromUtf8(prompt::nemroWidthLabel(width));
}

juce::String buildLevelMatchedRefBlock(NemroAudioProcessor& processor)
{
    // The live loudness comes from getMasterAnalysisV2 outside the lock; only the saved snapshots
    // below are guarded by snapshotLock.
    const float live = processor.getMasterAnalysisV2().lufsIntegrated;
    std::optional<float> savedMaster;
    std::optional<float> savedFullMix;
    {
        // Held while both saved values are read so a snapshot written concurrently cannot be seen
        // half-updated; an optional stays empty when its has-flag is false.
        const juce::ScopedLock sl(processor.snapshotLock);
        if (processor.hasMasterSnapshot)
            savedMaster = processor.masterSnapshot.lufsIntegrated;
        if (processor.hasFullMixSnapshot)
            savedFullMix = processor.fullMixSnapshot.lufsIntegrated;
    }
    // The lock scope has already closed, so buildReferenceBlock never runs with snapshotLock held.
    return processor.buildReferenceBlock(prompt::levelMatchAnchor(live, savedMaster, savedFullMix));
}

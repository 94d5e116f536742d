#pragma once

// The prompt text builders as the chat panel and the request builders call them:
// JUCE records and texts in, juce::String out. Each is a thin adapter over the
// plain builder of the same name in chat/text (namespace nemro::prompt), with the
// genre tolerance tables behind PromptToleranceAdapter (the process-wide tables
// unless a test passes its own). All are pure functions of their arguments and
// may run on any thread but the audio thread.

#include "chat/text/PromptRecords.h"
#include "engine/measurement/MeasurementSnapshot.h"
#include "processor/AudioAnalysis.h"
#include "processor/ReaderSnapshot.h"
#include "tolerances/GenreTolerances.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

class NemroAudioProcessor;

// The plain builders' view of a record: its figures and its three texts as UTF-8.
nemro::prompt::SourceRecord toPromptRecord(const AudioAnalysis& analysis);

// Language directive and output block; both empty for "English" and the empty text.
juce::String buildLanguageDirective(const juce::String& answerLanguage);
juce::String languageOutputBlock(const juce::String& answerLanguage);

// Master analysis summary, one master metric verdict, the master capture record.
juce::String buildAnalysisSummary(const AudioAnalysis& master,
                                  const GenreTolerances& tolerances = GenreTolerances::get());
nemro::measurement_v2::MetricVerdict makeMasterMetricVerdict(
    const AudioAnalysis& analysis, const juce::String& genre, const char* metricKey, double value,
    nemro::measurement_v2::MetricValidityBit bit, int decimals, nemro::measurement_v2::CharacterPolicy policy,
    const GenreTolerances& tolerances = GenreTolerances::get());
nemro::measurement_v2::MeasurementSnapshot toV2MasterSnapshot(const AudioAnalysis& analysis);

// Anti-pattern detectors (empty when no rule fires).
juce::String detectAntiPatternsMaster(const AudioAnalysis& analysis, const juce::String& genre,
                                      const GenreTolerances& tolerances = GenreTolerances::get());
juce::String detectAntiPatterns(const ReaderSnapshot& channel, const juce::String& channelName,
                                const juce::String& genre, const GenreTolerances& tolerances = GenreTolerances::get());

// Advice digests. `channelSections`: (channel name, section text) in the cache's
// order; `transcript`: the current context's messages, true where the user wrote;
// `analysisStart`: the context's analysis start index (-1 for none).
juce::String buildCrossTabSummary(const std::vector<std::pair<juce::String, juce::String>>& channelSections,
                                  const juce::String& lastFullMixAnswer);
juce::String buildAdviceBullets(const std::vector<std::pair<juce::String, bool>>& transcript, int analysisStart);

// Genre, band-verdict and stereo blocks. `liveMaster` is the processor's
// getMasterAnalysisV2().
juce::String followupGenreToleranceBlock(const juce::String& genre, bool includeMixingRules,
                                         const GenreTolerances& tolerances = GenreTolerances::get());
juce::String buildMasterVerdictBlock(const AudioAnalysis& liveMaster, const juce::String& genre,
                                     const GenreTolerances& tolerances = GenreTolerances::get());
juce::String stereoPhaseBlock(const AudioAnalysis& master, const GenreTolerances& tolerances = GenreTolerances::get());
juce::String nemroWidthLabel(float width);

// The reference block level-matched to the engineer's loudness: the live master's
// integrated loudness, else the saved master analysis', else the saved Full Mix
// analysis', else -14 LUFS (so it always carries the normalisation notice).
juce::String buildLevelMatchedRefBlock(NemroAudioProcessor& processor);

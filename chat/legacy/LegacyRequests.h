#pragma once

// The legacy request builders as the chat panel calls them (the evidence path
// switched off with NEMRO_V2_FORCE_LEGACY=1): each gathers what it needs from the
// processor (Reader slots, the master analysis, saved analyses and baselines, the
// reference and masking reports, the genre) and from a copy of the chat panel's
// state, and hands back the request as a LegacyBody (chat/text/LegacyBody.h) with
// what the panel must keep. Nothing here changes the panel; the functions named
// store... write the processor's saved texts. Message thread.

#include "chat/text/AllChannels.h"
#include "chat/text/LegacyBody.h"
#include "processor/AudioAnalysis.h"
#include "processor/ReaderSnapshot.h"
#include "tolerances/GenreTolerances.h"

#include <juce_core/juce_core.h>

#include <map>
#include <utility>
#include <vector>

class NemroAudioProcessor;

namespace nemro::legacy
{
using nemro::prompt::LegacyBody;

// One channel's slice of an answer: the channel name, the slice, the Reader slot
// (-1 when none could be assigned).
struct ChannelSection
{
    juce::String name;
    juce::String text;
    int index = -1;

    // Names the same channel: the stored slot is 0 or more and equals `otherIndex`, or
    // else both names agree up to letter case and surrounding blanks.
    bool sameChannel(int otherIndex, const juce::String& otherName) const;
};

// What the legacy builders read of the chat panel (copies of its members).
struct PanelState
{
    std::map<int, ReaderSnapshot> chipAnalysisSnapshots;
    std::map<int, ReaderSnapshot> allChannelsAnalysisSnapshots;
    std::vector<ChannelSection> channelSections;
    juce::String lastFullMixAnswer;
    juce::String lastMasteringAnswer;
    std::vector<std::pair<juce::String, bool>> transcript; // the current context's messages, true: the user's
    int analysisStart = -1;                                // the current context's
    juce::String language;                                 // the answer language
};

// The body as the advice service receives it.
juce::String bodyText(const LegacyBody& body);

// Removes every section of the channel (same slot, or the same name up to case and
// surrounding blanks) and appends {name, text, slot}.
void replaceChannelSection(std::vector<ChannelSection>& sections, const juce::String& name, const juce::String& text,
                           int slot);

// --- typed questions (kind "followup", or "refcompare") -----------------------------------

LegacyBody channelFollowUp(NemroAudioProcessor& processor, const PanelState& panel, int chip,
                           const juce::String& question, const GenreTolerances& tolerances = GenreTolerances::get());
LegacyBody fullMixFollowUp(NemroAudioProcessor& processor, const PanelState& panel, const juce::String& question,
                           const GenreTolerances& tolerances = GenreTolerances::get());
LegacyBody masteringFollowUp(NemroAudioProcessor& processor, const PanelState& panel, const juce::String& question,
                             const GenreTolerances& tolerances = GenreTolerances::get());
LegacyBody spectrumFollowUp(NemroAudioProcessor& processor, const PanelState& panel, const juce::String& question,
                            const GenreTolerances& tolerances = GenreTolerances::get());
LegacyBody stemsOverviewFollowUp(NemroAudioProcessor& processor, const PanelState& panel,
                                 const juce::String& question,
                                 const GenreTolerances& tolerances = GenreTolerances::get());

// The number of loaded reference slots (0..3).
int loadedReferenceCount(NemroAudioProcessor& processor);
bool isRefComparisonQuestion(const juce::String& question);
LegacyBody refCompareRequest(NemroAudioProcessor& processor, const PanelState& panel, const juce::String& question);

// The reply to a typed question in a context that has no follow-up request.
extern const char* const kNoFollowUpHere;

// --- Analyze of one Reader channel (kind "analyze") ------------------------------------------

// The message that refuses the capture, empty when it is usable.
juce::String channelCaptureRefusal(const ReaderSnapshot& capture);
extern const char* const kChannelKeyMissing;

struct ChannelAnalyzeRequest
{
    juce::String name;             // the channel label: pendingChannelName
    ReaderSnapshot snapshot;       // the capture with the request's loudness: chipAnalysisSnapshots[chip]
    juce::String measurementText;  // storeChannelBaseline
    juce::String userMessage;      // the placeholder section
    bool hasDelta = false;
    LegacyBody body;
};

// `capture`: getReaderSnapshot(chip) at the end of the capture, refused by nothing.
ChannelAnalyzeRequest channelAnalyzeRequest(NemroAudioProcessor& processor, const PanelState& panel, int chip,
                                            const ReaderSnapshot& capture, const juce::String& genre,
                                            const GenreTolerances& tolerances = GenreTolerances::get());

// The chip's first measurement text becomes its lasting baseline (an existing one is kept).
void storeChannelBaseline(NemroAudioProcessor& processor, int chip, const juce::String& text);

// --- Analyze of the master bus (Mastering, kind "analyze") -----------------------------------

// The processor's frozen master capture when it has one, else the live analysis.
AudioAnalysis masteringCapture(NemroAudioProcessor& processor);
juce::String masteringCaptureRefusal(const AudioAnalysis& capture);
extern const char* const kMasteringKeyMissing;

struct MasteringAnalyzeRequest
{
    juce::String summary; // storeMasterBaseline
    bool clean = false;   // onMasteringAnalysed(clean)
    LegacyBody body;
};

// `previous`: the panel's lastMasterAnalysis when hasLastMasterAnalysis, else null.
MasteringAnalyzeRequest masteringAnalyzeRequest(NemroAudioProcessor& processor, const PanelState& panel,
                                                const AudioAnalysis& capture, const juce::String& analysisText,
                                                const juce::String& genre, const AudioAnalysis* previous,
                                                const GenreTolerances& tolerances = GenreTolerances::get());

void storeMasterBaseline(NemroAudioProcessor& processor, const juce::String& summary);

// --- Analyze of every Reader channel (kind "analyze", or "master_fallback") ------------------

struct AllChannelsAnalyzeRequest
{
    nemro::prompt::AllChannelsRequest::Outcome outcome = nemro::prompt::AllChannelsRequest::Outcome::Request;
    juce::String message;                     // MasterFallback and NoSignal: post it
    LegacyBody body;                          // MasterFallback and Request: send it
    std::vector<juce::String> names;          // allChannelsNames
    bool fullMixClean = false;                // allChannelsFullMixFlag
    juce::String sections;                    // storeFullMixBaseline
    std::map<int, ReaderSnapshot> snapshots;  // allChannelsAnalysisSnapshots (Request only)
};

AllChannelsAnalyzeRequest allChannelsAnalyzeRequest(NemroAudioProcessor& processor, const PanelState& panel,
                                                    const juce::String& genre,
                                                    const GenreTolerances& tolerances = GenreTolerances::get());

void storeFullMixBaseline(NemroAudioProcessor& processor, const juce::String& sections);
} // namespace nemro::legacy

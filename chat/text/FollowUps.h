#pragma once

// The typed questions of the legacy path: one follow-up request per chat context
// (a Reader channel, the Full Mix, the Mastering chain, the Spectrum, the stems
// overview) and the reference comparison. Each request carries the question as
// typed with the measurements the question is about and fixed instructions on
// how to answer, and is sent with the kind "followup" (the comparison with
// "refcompare").

#include "chat/text/LegacyBody.h"
#include "chat/text/LegacyRecords.h"
#include "chat/text/PromptTolerances.h"

#include <optional>
#include <string>
#include <vector>

namespace nemro::prompt
{
// What every follow-up carries besides its measurements.
struct FollowUpCommon
{
    std::string question;       // as typed
    std::string referenceBlock; // the level-matched reference block (may be empty)
    std::string adviceBullets;
    std::string language;
};

// --- one Reader channel ------------------------------------------------------------------

struct ChannelFollowUpInput
{
    FollowUpCommon common;
    int chip = 0;
    ChannelValue live;                                 // the chip's live value
    std::optional<ChannelValue> chipSnapshot;          // stored by the chip's own Analyze
    std::optional<ChannelValue> allChannelsSnapshot;   // stored by the last all-channels Analyze
    std::vector<ChannelSectionText> sections;          // the cached answer sections
    std::string masterGenre;                           // the live master analysis' genre
};

LegacyBody buildChannelFollowUp(const ChannelFollowUpInput& input, const ITolerances& tolerances);

// --- Full Mix and Mastering ----------------------------------------------------------------

struct MixFollowUpInput
{
    FollowUpCommon common;
    std::optional<SourceRecord> master; // the live analysis while playing, else the context's saved one
    float committedLra = -1.0f;         // Full Mix: replaces the record's loudness range when 0 or more
    std::vector<LiveChannel> channels;  // the Reader slots in order
    std::string maskingReport;
    std::string currentGenre;           // Full Mix: the processor's genre for the genre block
    int referencesLoaded = 0;           // Full Mix: loaded reference slots (the no-data reply)
    int readerCount = 0;                // Mastering: live Readers
    std::string crossTabSummary;
};

LegacyBody buildFullMixFollowUp(const MixFollowUpInput& input, const ITolerances& tolerances);
LegacyBody buildMasteringFollowUp(const MixFollowUpInput& input, const ITolerances& tolerances);

// Whether a Mastering question asks about one part of the chain only.
bool isTargetedMasteringQuestion(const std::string& question);

// --- Spectrum and stems overview ---------------------------------------------------------

struct OverviewFollowUpInput
{
    FollowUpCommon common;
    std::vector<LiveChannel> channels; // the Reader slots in order
    bool analysisStored = false;       // a channel or all-channels Analyze stored a snapshot
    SourceRecord liveMaster;
    std::string maskingReport;
    std::string currentGenre;          // the processor's genre for the genre block
};

LegacyBody buildSpectrumFollowUp(const OverviewFollowUpInput& input, const ITolerances& tolerances);
LegacyBody buildStemsOverviewFollowUp(const OverviewFollowUpInput& input, const ITolerances& tolerances);

// --- reference comparison ----------------------------------------------------------------

// Whether a question compares the loaded references with each other (never when it
// names the engineer's own track).
bool isRefComparisonQuestion(const std::string& question);

LegacyBody buildRefCompareRequest(const std::string& question, const std::string& referenceBlock,
                                  const std::string& language);
} // namespace nemro::prompt

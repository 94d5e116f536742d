#pragma once

// The legacy Analyze over every live Reader channel: one flat record per included
// channel, the report of the mix built from those records (clashes, dynamics,
// tails, stereo, the mix average and stem hierarchy, the master's band verdicts,
// the masking report and every channel's detail), what changed since the previous
// all-channels Analyze, and the request itself with its two early outcomes (no
// live channel: the master-bus request; no channel with signal: a message only).

#include "chat/text/LegacyBody.h"
#include "chat/text/LegacyRecords.h"
#include "chat/text/PromptTolerances.h"

#include <map>
#include <string>
#include <vector>

namespace nemro::prompt
{
// One included channel as the all-channels texts read it.
struct ChannelRecord
{
    std::string name; // the channel label
    bool bandsValid = false, levelValid = false, dynamicsValid = false, stereoValid = false, decayValid = false;
    float shares[7] = {};
    float levels[7] = {};
    float loudness = -70.0f; // integrated above -119 LUFS, else momentary
    float rms = -70.0f;
    float peak = -70.0f;
    float crest = 0.0f;
    float variance = 0.0f;
    float transient = 0.0f;
    float decay = 0.0f;
    float tail = 0.0f;
    bool tailValid = false;
    float width = 0.0f;
    float correlation = 1.0f;
    float oddEven = 1.0f;
    float flatness = 0.0f;
    float thd = 0.0f;
    float pitchConfidence = 0.0f;
    bool clipping = false;
    int signalTenths = 0; // accumulated signal time in tenths of a second
    bool lowSignal = false;
    bool silent = false;
};

ChannelRecord makeChannelRecord(const ChannelValue& channel, int slot);

// No clipping, phase (correlation below 0.2), noise (flatness above 0.5) or single-band
// (a share above 0.38) problem: what a clean Full Mix needs of every included channel.
bool channelRecordClean(const ChannelRecord& r);

// The report of the mix (the "sections text"). `liveMaster`: the live master's
// figures (its band verdicts need valid bands); `maskingReport`: the live masking
// and buildup report (its NOT AVAILABLE paragraph stands in when it is empty).
std::string allChannelsSections(const std::vector<ChannelRecord>& records, const std::string& genre,
                                const AudioFigures& liveMaster, const std::string& maskingReport,
                                const ITolerances& tolerances);

// The three comparison texts of the "baseline", "prev" and "delta" slots.
struct AllChannelsChanges
{
    std::string baseline;
    std::string previousAnswer;
    std::string changes;
};

// `previous`: each slot's figures at the previous all-channels Analyze of this
// panel (empty before the first); `current`: the slots' values now (any order);
// `savedBaseline`: the project's saved first report.
AllChannelsChanges allChannelsChanges(const std::map<int, ReaderFigures>& previous,
                                      const std::vector<LiveChannel>& current, const std::string& savedBaseline,
                                      const std::string& lastFullMixAnswer, const std::string& genre,
                                      const ITolerances& tolerances);

struct AllChannelsInput
{
    std::vector<LiveChannel> channels;       // the Reader slots in order
    std::string genre;                       // the chat panel's genre
    SourceRecord liveMaster;                 // the live master analysis
    std::string maskingReport;
    std::string adviceBullets;
    std::string savedBaseline;               // the project's saved first report
    std::map<int, ReaderFigures> previous;   // see allChannelsChanges
    std::string lastFullMixAnswer;
    std::vector<TranscriptMessage> transcript;
    std::string language;
};

struct AllChannelsRequest
{
    enum class Outcome
    {
        MasterFallback, // no live channel: post `message`, send `body` (kind "master_fallback")
        NoSignal,       // no live channel has signal: post `message`, send nothing
        Request         // send `body` (kind "analyze")
    };

    Outcome outcome = Outcome::Request;
    std::string message;
    LegacyBody body;
    std::vector<std::string> names; // the included channels, in slot order
    bool fullMixClean = false;      // no clipping, phase, noise or single-band problem on any included channel
    std::string sections;           // the report: the project's baseline when it has none
};

AllChannelsRequest buildAllChannelsRequest(const AllChannelsInput& input, const ITolerances& tolerances);
} // namespace nemro::prompt

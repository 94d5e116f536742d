#pragma once

// The Analyze requests of the legacy path, for one Reader channel and for the
// master bus: the texts that refuse a capture, and the request built from a
// usable capture with what the chat panel already holds (recent history, advice
// given since the last Analyze, the project's saved first analysis, the previous
// answer and, from the second Analyze on, what changed).

#include "chat/text/LegacyBody.h"
#include "chat/text/LegacyRecords.h"
#include "chat/text/PromptTolerances.h"

#include <string>
#include <vector>

namespace nemro::prompt
{
// --- one Reader channel ----------------------------------------------------------------

// The message that refuses a channel capture, tested in this order: no live value;
// under 0.25 s of audio or a sample peak at or below -90 dBFS; one of the level,
// loudness, band, dynamics and transient measurements not valid. Empty when the
// capture is usable.
std::string channelCaptureRefusal(const ChannelValue& channel);

extern const char* const kChannelKeyMissing;

struct ChannelRequestInput
{
    int chip = 0;                           // Reader slot 0..31
    ChannelValue channel;                   // its value at the end of the capture
    std::string genre;                      // the chat panel's genre
    const ReaderFigures* previous = nullptr; // the chip's figures at its previous Analyze, if any
    std::vector<std::string> dismissedAdvice; // "subject:topic" entries
    std::string adviceBullets;
    std::string savedBaseline;              // the chip's saved first measurement text
    std::vector<TranscriptMessage> transcript;
    std::string language;
};

struct ChannelRequest
{
    std::string name;             // the channel label
    std::string stemType;         // may be empty
    ReaderFigures figures;        // the capture with the request's loudness: the chip's next "previous"
    std::string measurementText;  // with the change report: the chip's baseline when it has none
    std::string userMessage;      // also the placeholder section of the awaited answer
    bool hasDelta = false;
    LegacyBody body;              // kind "analyze"
};

ChannelRequest buildChannelRequest(const ChannelRequestInput& input, const ITolerances& tolerances);

// --- the master bus --------------------------------------------------------------------

// The message that refuses a master capture (near silence, then under two seconds);
// empty when the capture is usable.
std::string masteringCaptureRefusal(const AudioFigures& master);

extern const char* const kMasteringKeyMissing;

struct MasteringRequestInput
{
    SourceRecord master;                    // the capture, with its genre and skill
    std::string genre;                      // the chat panel's genre
    std::string analysisText;               // the mix text of the loaded stems
    const AudioFigures* previous = nullptr; // the previous legacy mastering capture of this panel
    std::string lastMasteringAnswer;
    std::string savedBaseline;              // the project's saved first mastering summary
    std::string crossTabSummary;
    std::string adviceBullets;
    std::string referenceBlock;             // level-matched
    std::vector<TranscriptMessage> transcript;
    std::string language;
};

struct MasteringRequest
{
    std::string summary;  // the master summary: the project's baseline when it has none
    bool clean = false;   // no clip flag and a true peak at or below -1 dBTP (the Mastering tab's mark)
    std::string delta;    // the re-analysis block, empty on a panel's first mastering request
    LegacyBody body;      // kind "analyze"
};

MasteringRequest buildMasteringRequest(const MasteringRequestInput& input, const ITolerances& tolerances);
} // namespace nemro::prompt

#pragma once

// The pictures of the chat pane's visual view, built from plain records: the master bus of
// the last Mastering analysis, the level hierarchy of the last Full Mix analysis, and one
// channel's measurements (live or frozen at its last analysis), each judged against the genre
// targets the tolerance interface serves. The pane hands the result to VisualAdvicePanel.
// Statuses: 0 in range, 1 watch, 2 act here, 3 not judged.

#include "chat/text/PromptTolerances.h"
#include "processor/AudioFigures.h"
#include "processor/ReaderFigures.h"

#include <optional>
#include <string>
#include <vector>

namespace nemro::box_v2
{
struct SourceBox;
class MeasurementBoxV2;
} // namespace nemro::box_v2

namespace nemro::chat
{

struct VisualTile
{
    std::string label;
    std::string valueText;
    std::string note;
    int status = 3;
};

struct VisualRow
{
    std::string label;
    std::string note;
    std::string valueText;
    float targetLo = 0.0f;
    float targetHi = 0.0f;
    float value = 0.0f;
    float scaleMin = 0.0f;
    float scaleMax = 1.0f;
    bool hasTarget = false;
    int status = 3;
};

/** One picture: the empty state when emptyText is not empty, else the model. */
struct VisualModel
{
    std::string emptyText;
    std::string title;
    std::vector<VisualTile> tiles;
    std::string subtitle;
    std::vector<VisualRow> rows;
    std::string footer;
};

/** A band's display name, tolerance key and frequency note, Sub .. Air. */
struct VisualBand
{
    const char* name;
    const char* key;
    const char* note;
};
extern const VisualBand kVisualBands[7];

/** One measured value as a card: the value against its genre range, or why there is none. */
VisualTile makeValueTile(const std::string& label, double value, int decimals, const prompt::ResolvedRange& range,
                         bool valid);

/** The status of a band verdict text: "Healthy" 0, any Watch 1 (also the one within 0.5 dB of
    the range edge), "(Problem)" 2, anything else ("Silent", "n/a") 3. */
int bandVerdictStatus(const std::string& verdict);

/** The master bus of the last Mastering analysis (none: its empty state). */
VisualModel masteringPicture(const AudioFigures* analysis, const std::string& genre, const prompt::ITolerances& tolerances);

/** One channel of the last Full Mix analysis, in ascending slot order. */
struct FullMixChannel
{
    int slot = 0;
    std::string name;
    float lufs = -70.0f;
};
VisualModel fullMixPicture(const std::vector<FullMixChannel>& channels, const std::string& genre,
                           const prompt::ITolerances& tolerances);

/** What the channel view shows: `chip` the selected channel (-1 none); `frozen` when its
    snapshot is the one of its last analysis; `valid` whether a live snapshot came from a
    running Reader; `peak` the PEAK/AVG choice. */
struct ChannelView
{
    int chip = -1;
    bool frozen = false;
    bool valid = false;
    bool peak = false;
    std::string name;
    ReaderFigures figures;
};

/** The channel picture, and the buttons it wants: RESET shown or hidden, PEAK/AVG shown or
    hidden (no value: left as it is). */
struct ChannelPicture
{
    VisualModel model;
    std::optional<bool> resetVisible;
    std::optional<bool> peakAvgVisible;
};
ChannelPicture channelPicture(const ChannelView& view, const std::string& genre, const prompt::ITolerances& tolerances);

/** The pictures of an evidence-path Analyze, taken from the measurement box its request was
    built from (never from the answer): the master's figures, every channel the box took in,
    and the marks the editor's tabs show. */
struct BoxPictures
{
    struct Channel
    {
        int slot = 0;   // Reader slot, 0-based
        std::string name;
        ReaderFigures figures;   // loudness (integrated above -119 LUFS, else momentary), levels, bands,
                                 // stereo, flatness, clipping and the validity mask
    };

    AudioFigures master;   // every cell the box holds of the master; absent cells keep their defaults
    std::vector<Channel> channels;   // ascending slot order
    bool masterClean = false;        // no clip flag and a true peak at or below -1 dBTP
    bool channelsClean = false;      // no clipping, phase, noise or single-band problem on any channel
};
BoxPictures boxPictures(const box_v2::MeasurementBoxV2& box);

/** The figures of one source of a measurement box (the same mapping as the live master
    record's own: crest factor also as the dynamic range, flags as values not 0). */
AudioFigures boxSourceFigures(const box_v2::SourceBox& source);

} // namespace nemro::chat

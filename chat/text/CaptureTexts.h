#pragma once

// What the Analyze capture and its dispatch say: the range reminder shown at the first
// Analyze, the notice that asks for playback, the refusals of a capture that cannot start
// or heard nothing, the channel list of the stems overview, and the captions of the
// Analyze button. Plain UTF-8 texts.

#include <string>
#include <vector>

namespace nemro::chat
{

/** The Analyze button's caption when idle, while armed and while a request runs. */
inline constexpr const char* kAnalyzeCaption = "Analyze";
inline constexpr const char* kArmedCaption = "* Analyze";
inline constexpr const char* kAskingCaption = "Asking...";

/** The key of the range reminder notice. */
inline constexpr const char* kTasteReminderKey = "taste_reminder";

/** The range reminder in the answer language, chosen by exact comparison: "Deutsch" or
    "German", "Espanol" or "Spanish", "Nederlands" or "Dutch"; English otherwise. */
std::string tasteReminder(const std::string& language);

/** The notice that asks for playback once a capture is armed. */
struct PlayNotice
{
    const char* key;
    const char* title;
    const char* body;
};

/** The play notice of a chat context (ChatContextId numbers): Full Mix, Mastering, or the
    channel notice for every other context. */
const PlayNotice& playNotice(int context) noexcept;

/** Full Mix pressed while no Reader is active. */
inline constexpr const char* kFullMixNeedsReaders =
    "No active Reader channels found. Full Mix compares your stems against each other, so it needs at least one "
    "NEMRO Reader on a channel strip.\n\nPlace a Reader on each channel you want analysed, then click Analyze. To "
    "work on the master bus on its own, switch to the Mastering tab.";

/** The stems overview's answer to Analyze: the labels of the live Readers in slot order,
    or the note that there are none. */
std::string stemsOverviewAnalyzeReply(const std::vector<std::string>& liveLabels);

/** The capture could not tell the Readers to start afresh (the segment header's capture
    generation could not be raised); the capture goes on with what they measure. */
inline constexpr const char* kReadersNotRestarted =
    "NEMRO could not tell the Reader channels to start a new capture, so their figures may still include audio "
    "from before you pressed Analyze. The capture goes on with what the Readers measure; press Analyze again to "
    "start a clean one.";

/** A Full Mix capture in which no Reader heard anything. */
inline constexpr const char* kFullMixNoSignal =
    "No audio signal detected. Make sure your stems are playing back and the NEMRO Reader plugin is inserted on "
    "each channel, then click Analyze again.";

/** A mastering capture whose master stayed below -60 LUFS. */
inline constexpr const char* kMasteringNoSignal =
    "No audio signal detected on the master bus. Make sure your mix is playing back and routed correctly, then "
    "click Analyze again.";

/** The mastering request's mix text when no loaded stem file can be mixed. */
inline constexpr const char* kNoStemsLoaded = "No stems loaded.";

/** The heading of the mastering request's mix text. */
inline constexpr const char* kFullMixAnalysisHeading = "FULL MIX ANALYSIS\n=================\n\n";

} // namespace nemro::chat

#pragma once

// The word tests of a typed question and the pane's own replies to the questions it
// answers without a request: a dismissal of the advice just given on a channel, a
// question about measurements before anything was measured, and a comparison of
// references while only one is loaded. Every test takes the question already lower-cased.

#include <string>

namespace nemro::chat
{

/** A dismissal ("keep it", "that's fine", ...): no "?", no question word at the start or
    after a blank, at least one dismissal phrase; a message that reports a setting that did
    not help (an attempt phrase and a failure phrase) is a question, not a dismissal. */
bool isDismissalPhrase(const std::string& lowerQuestion);

/** The topic key of a lower-cased assistant message: the first dismissal topic found
    ("distortion", "mud", "harshness", ...), "general_advice" when none is. */
std::string dismissalTopic(const std::string& lowerAnswer);

/** The question speaks of something NEMRO measures ("lufs", "kick", "mix", "loud", ...). */
bool holdsMeasurementTopic(const std::string& lowerQuestion);

/** With one reference loaded: the question asks to compare references (names reference 2
    or 3, speaks of "the refs" or "the references", or asks "which" "ref") and holds no
    own-track token. */
bool asksToCompareReferences(const std::string& lowerQuestion);

inline constexpr const char* kDismissalAcknowledged =
    "Got it. I'll leave that alone and look for something else next time you analyze.";

inline constexpr const char* kNothingMeasuredYet =
    "I haven't taken any measurements yet for this session.\nClick the Analyze button and I'll measure the actual "
    "readings, then give you specific feedback based on the real data.";

inline constexpr const char* kOneReferenceLoaded =
    "You have 1 reference track loaded.  Load a second reference and I'll compare them side by side -- loudness, "
    "spectral balance, dynamics, stereo width, and feel.";

} // namespace nemro::chat

#pragma once

// The gain-staging note after an analysis answer: practice guidance when the capture
// peaked hot (above -6 dBFS) or quiet (below -18 dBFS), each kind given once until a
// capture peaks inside -18..-6 dBFS again.

#include <string>

namespace nemro::chat
{

/** Which notes were given since the last capture that peaked inside the range. */
struct GainNoteFlags
{
    bool hotShown = false;
    bool quietShown = false;
};

/** The note for a capture that peaked at `capturePeakDb` (at or below -69: nothing was
    recorded), in the answer language; empty when none is due. Updates `flags`. */
std::string gainStagingNote(float capturePeakDb, const std::string& language, bool isMastering, GainNoteFlags& flags);

} // namespace nemro::chat

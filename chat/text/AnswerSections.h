#pragma once

// An all-channels answer cut into one section per channel: a line that names one of the
// channels the request listed (its full name or short form, with or without a colon, in
// any case) starts that channel's section, and each section is filed under the Reader slot
// whose label matches its name, else under the first free slot with a Reader.

#include "chat/text/AdviceDigests.h"

#include <optional>
#include <string>
#include <vector>

namespace nemro::chat
{

/** The short form of a channel name: what follows the number of "01 Kick" or "3-2 Pad",
    else the name's last word (the name itself when that is empty). */
std::string channelShortName(const std::string& name);

/** The sections of `cleaned` for the channels `names` (in the request's order).
    `slotLabels` holds, for each Reader slot 0..31, its label when the slot gives a valid
    snapshot (the channel name, or "Ch " and the slot number plus one) and nothing when it
    does not. Lines above the first header and sections with an all-blank body are left
    out; a body is trimmed. */
std::vector<prompt::ChannelSectionText> cutChannelSections(const std::string& cleaned,
                                                            const std::vector<std::string>& names,
                                                            const std::vector<std::optional<std::string>>& slotLabels);

} // namespace nemro::chat

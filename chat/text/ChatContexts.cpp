/*
 * Maps the chat's context numbers to fixed texts (wire name, input hint, mode notice) and builds a
 * channel chip's label. Each lookup follows the ChatContextId numbering. A number outside 0..5
 * gets an empty wire name, the default hint and no notice.
 */
#include "chat/text/ChatContexts.h"

namespace nemro::chat
{

std::string_view contextWireName(int context) noexcept
{
    // Indexed by the ChatContextId value, so this order must follow the enum.
    static constexpr std::string_view names[kNumChatContexts] = { "stem",     "full_mix",     "mastering",
                                                                  "spectrum", "stereo_phase", "stems_overview" };
    // The range check keeps negative or too-large numbers from indexing past the array.
    return context >= 0 && context < kNumChatContexts ? names[context] : std::string_view();
}

std::string chipLabel(std::string_view channelName, int chip)
{
    if (!channelName.empty())
        return std::string(channelName);
    // Chips count from zero, so chip 0 reads "Ch 1". Widening to long long before adding one keeps
    // INT_MAX from overflowing.
    return "Ch " + std::to_string(static_cast<long long>(chip) + 1);
}

std::string inputHint(int context, std::string_view label)
{
    // An out-of-range number cast to the enum matches no case, so control reaches the default hint
    // after the switch.
    switch (static_cast<ChatContextId>(context))
    {
        case ChatContextId::Stem:
            // Only the Stem hint names the channel, by the label passed in.
            return "Ask about " + std::string(label) + "...";
        case ChatContextId::FullMix:
            return "Ask about the full mix...";
        case ChatContextId::Mastering:
            return "Ask about mastering...";
        case ChatContextId::Spectrum:
            return "Ask about frequency masking...";
        case ChatContextId::StereoPhase:
            return "Ask about stereo & phase...";
        case ChatContextId::StemsOverview:
            return "Ask about any of your stems...";
    }
    return kDefaultInputHint;
}

const ModeNotice* modeNotice(int context) noexcept
{
    // The notices are static, so the returned pointers stay valid for the whole program and must
    // not be freed.
    static constexpr ModeNotice stem { "mode_stem", "Sound Design mode: analyzing this stem.",
                                       "Start playback from your chorus or main section, then click Analyze. I will "
                                       "assess tone, texture, and character for your genre." };
    static constexpr ModeNotice fullMix { "mode_full_mix", "Full Mix mode.",
                                          "Click Analyze, then start playback from your busiest section. NEMRO listens "
                                          "and sends your results automatically when ready." };
    static constexpr ModeNotice mastering { "mode_mastering", "Mastering mode: compliance and final delivery.",
                                            "Click Analyze, then play your track from start to finish. Press Stop when "
                                            "the track ends and NEMRO analyzes immediately." };
    static constexpr ModeNotice overview { "mode_stems_overview", "Sound Design mode: analyzing individual stems.",
                                           "Select a channel, click Analyze, then start playback from your chorus or "
                                           "main section. NEMRO listens and sends your results automatically when ready." };
    switch (static_cast<ChatContextId>(context))
    {
        case ChatContextId::Stem:
            return &stem;
        case ChatContextId::FullMix:
            return &fullMix;
        case ChatContextId::Mastering:
            return &mastering;
        case ChatContextId::StemsOverview:
            return &overview;
        case ChatContextId::Spectrum:
        // These two contexts have no notice and fall through to nullptr, like unknown numbers.
        case ChatContextId::StereoPhase:
            break;
    }
    return nullptr;
}

} // namespace nemro::chat

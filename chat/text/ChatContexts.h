#pragma once

// The chat's contexts without a window: their wire names (sent as "X-NEMRO-Context"), the
// label of a channel chip, the input hint of each context and the one-time mode notice
// that introduces a context. Plain UTF-8 texts.

#include <string>
#include <string_view>

namespace nemro::chat
{

/** The chat contexts, as ChatComponent::ChatContext numbers them. */
enum class ChatContextId : int
{
    Stem = 0,
    FullMix = 1,
    Mastering = 2,
    Spectrum = 3,
    StereoPhase = 4,
    StemsOverview = 5
};

inline constexpr int kNumChatContexts = 6;

/** "stem", "full_mix", "mastering", "spectrum", "stereo_phase", "stems_overview"; empty
    for any other number. */
std::string_view contextWireName(int context) noexcept;

/** A channel chip as the chat names it: the Reader's channel name when it is not empty,
    else "Ch " and the chip number plus one. */
std::string chipLabel(std::string_view channelName, int chip);

/** The input's hint in a context ("Ask about " + label + "..." for a channel, "Ask about
    the full mix..." and so on); the hint shown when nothing else is set for any other
    number. */
std::string inputHint(int context, std::string_view chipLabel);

/** The input's hint while no context sets its own. */
inline constexpr const char* kDefaultInputHint = "Ask NEMRO anything about your mix...";

/** The notice that introduces a context the first time it is shown empty. */
struct ModeNotice
{
    const char* key;
    const char* title;
    const char* body;
};

/** The mode notice of a context; null for Spectrum, StereoPhase and any other number. */
const ModeNotice* modeNotice(int context) noexcept;

/** Contexts that an armed or running capture survives: the spectrum and the stereo view
    are looked at while the capture goes on. */
constexpr bool keepsCaptureRunning(int context) noexcept
{
    return context == static_cast<int>(ChatContextId::Spectrum) || context == static_cast<int>(ChatContextId::StereoPhase);
}

/** Contexts the visual view has a picture of (the spectrum and the stereo view have none:
    they always show the transcript). */
constexpr bool hasVisualPicture(int context) noexcept
{
    return context >= 0 && context < kNumChatContexts && !keepsCaptureRunning(context);
}

} // namespace nemro::chat

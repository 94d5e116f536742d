#pragma once

// The onboarding of a new user and the side calls that record what the user said: the
// preference keys of the data-use consent and of the welcome card and tour, the consent
// record and how the service's reply to it is read, the rating of one answer, and the texts
// of the welcome and consent cards. Plain C++ on UTF-8 text; the texts are the chat's own.

#include <array>
#include <string>
#include <string_view>

namespace nemro::chat
{

// --- preference keys ------------------------------------------------------------------------

/** The user agreed to the data-use terms (bool). */
inline constexpr const char* kConsentGivenKey = "training_consent_v4";
/** Local time of the agreement (ISO 8601 with dividers and milliseconds, then the offset). */
inline constexpr const char* kConsentTimeKey = "training_consent_ts";
/** The advice service confirmed that it stored the consent record (bool). */
inline constexpr const char* kConsentSyncedKey = "training_consent_synced_v4";
/** The welcome card was shown, or the editor's first run took its place (bool). */
inline constexpr const char* kShownWelcomeKey = "shown_welcome";
/** The guided tour is not to start on its own (bool). */
inline constexpr const char* kShownWalkthroughKey = "shown_walkthrough";

// --- side calls to the service's "/rate" endpoint ------------------------------------------------

/** The consent record, exactly these 33 characters. */
inline constexpr std::string_view kConsentRecord = R"({"type":"consent","version":"v4"})";

/** {"record":"<id>","rating":"up"} (or "down"), without blanks. The record id loses every
    double quote; what is left is written as a JSON string (a backslash or a control character
    escaped), so a record id can never end the string early or break the body. */
std::string ratingBody(std::string_view recordId, bool up);

/** Posted once per chat panel, after its first rating. */
inline constexpr const char* kRatingThanks =
    "Thanks! Ratings teach NEMRO what good advice looks like. Follow-up questions help even more: ask 'why', "
    "'how do I hear that', or 'walk me through it' any time.";

// --- the welcome card ------------------------------------------------------------------------------

inline constexpr const char* kWelcomeTagLine = "AI Mixing Advisor  |  Real-time  |  In your DAW";
inline constexpr const char* kWelcomeDontShowAgain = "Don't show again";
inline constexpr const char* kWelcomeStart = "Get started";
/** Drawn where the logo image cannot be loaded. */
inline constexpr const char* kWelcomeLogoFallback = "NEMRO";

struct WelcomeRow
{
    const char* label;
    const char* text;
};
inline constexpr std::array<WelcomeRow, 3> kWelcomeRows { {
    { "Stems", "Load audio onto channel chips. Click any chip for per-stem EQ, dynamics and spectral feedback - tuned "
               "to that exact instrument." },
    { "Full Mix", "Switch to Full Mix for cross-channel masking detection, frequency buildup analysis and group-level "
                  "compression advice." },
    { "Mastering", "Use Mastering mode for platform-specific loudness targets - Spotify, Apple Music, clubs and vinyl - "
                   "all in one place." },
} };

// --- the consent card ------------------------------------------------------------------------------

inline constexpr const char* kConsentAgree = "GOT IT, LET'S GO";

/** Which palette colour a consent block is drawn in. */
enum class ConsentInk
{
    Accent,
    TextHi,
    TextMid
};

struct ConsentBlock
{
    const char* text;
    ConsentInk ink;
    bool bold;
    float height;
    float spaceAfter;
};
inline constexpr std::array<ConsentBlock, 8> kConsentBlocks { {
    { "HOW NEMRO USES YOUR SESSIONS", ConsentInk::Accent, true, 17.0f, 8.0f },
    { "NEMRO's advice improves by training on real sessions.", ConsentInk::TextHi, false, 12.5f, 10.0f },
    { "WHAT IS SAVED", ConsentInk::TextMid, true, 11.0f, 4.0f },
    { "The measurement numbers from your analyses (loudness, band levels, dynamics, tails), your channel names, your "
      "questions and NEMRO's answers, and labels like genre and instrument type.",
      ConsentInk::TextHi, false, 12.5f, 10.0f },
    { "WHAT IS NOT SAVED", ConsentInk::TextMid, true, 11.0f, 4.0f },
    { "Your audio. Not a single sample of sound ever leaves your computer; NEMRO measures it locally and only the "
      "numbers are sent. Channel names and anything you type are stored as written, so avoid typing personal details "
      "into the chat.",
      ConsentInk::TextHi, false, 12.5f, 10.0f },
    { "YOUR DATA AND DELETION", ConsentInk::TextMid, true, 11.0f, 4.0f },
    { "Training records carry no name, email, account id or machine id, so nothing in them points back to you. That "
      "is also why they cannot be picked out individually: there is no 'your' record to find.",
      ConsentInk::TextHi, false, 12.5f, 10.0f },
} };

} // namespace nemro::chat

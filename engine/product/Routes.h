#pragma once

// The vocabulary of one evidence-path request: the nine routes (with the context, intent,
// follow-up twin and subject key of each), the context, intent and skill enumerations that
// travel in the evidence package, and the two records with which the chat's request sender
// describes a request to the product orchestrator.
//
// The enumerations are one byte wide and unscoped, so their values drop straight into the
// byte fields of the evidence records. Any route value above 8 is "UNKNOWN" and behaves as a
// stem Analyze.

#include <cstdint>
#include <string>
#include <vector>

namespace nemro::product
{
enum Route : std::uint8_t
{
    STEM_ANALYZE = 0,
    STEM_FOLLOWUP = 1,
    FULLMIX_ANALYZE = 2,
    FULLMIX_FOLLOWUP = 3,
    STEMS_OVERVIEW = 4,
    MASTERING_ANALYZE = 5,
    MASTERING_FOLLOWUP = 6,
    SPECTRUM_FOLLOWUP = 7,
    REFERENCE_COMPARE = 8
};

enum Context : std::uint8_t
{
    STEM = 0,
    FULL_MIX = 1,
    MASTERING = 2,
    SPECTRUM = 3
};

enum Intent : std::uint8_t
{
    ANALYZE = 0,
    FOLLOW_UP = 1,
    REANALYSIS = 2, // never produced by the route table: a re-analysis is a flag on a request
    COMPARE_REFERENCE = 3
};

enum Skill : std::uint8_t
{
    BEGINNER = 0,
    INTERMEDIATE = 1,
    EXPERT = 2
};

// "STEM_ANALYZE" ... "REFERENCE_COMPARE"; "UNKNOWN" for any value above 8.
const char* routeName(Route route) noexcept;
Context routeContext(Route route) noexcept;
Intent routeIntent(Route route) noexcept;
// The route a typed question on the same tab takes.
Route followUpTwin(Route route) noexcept;
// The route the Analyze button takes on the same tab: the stem, Full Mix and Mastering
// follow-ups give their Analyze routes, every other route is its own.
Route analyzeTwin(Route route) noexcept;
// The key a request on the route is traced and filed under: "master" for routes 2 to 8
// whatever the chip; otherwise "chip:N" for a chip 1..32 and an empty key for any other chip.
std::string routeSubjectKey(Route route, std::int32_t chip);

// "Stem", "Full Mix", "Mastering", "Spectrum"; "?" for any other value.
const char* contextLabel(std::uint8_t context) noexcept;
// The chat's proficiency setting: "Beginner" -> BEGINNER, "Expert" -> EXPERT, anything else
// INTERMEDIATE.
Skill skillFromProficiency(const std::string& proficiency) noexcept;

// What to assemble for one request (made by the follow-up router).
struct Decision
{
    bool dispatch = false; // false: the router refused, its reasons are in `refusals`
    Route route = STEM_ANALYZE;
    std::int32_t chip = 0; // 1..32 on the stem routes, 0 when the route has no chip subject
    std::vector<std::int32_t> supporting_chips; // Mastering follow-up only
    std::vector<std::int32_t> references;       // requested reference slots 1..3
    std::string stem_type;                      // explicit stem type; empty resolves from the name
    bool compare_with_previous = false;
    bool include_relationships = true;
    std::uint8_t action = 0; // 0 evidence request, 1 dismiss a topic
    std::string topic;
    std::vector<std::string> refusals;
};

// What the user interface knows about the request.
struct ActionInput
{
    Route route = STEM_ANALYZE; // the route of the tab, before the router's changes
    std::int32_t chip = 0;      // the chip selected on that tab, 0 when none
    std::string genre;
    std::string question;
    Skill skill = BEGINNER;
    std::string language = "English";
    std::string client_version = "0.8.5";
    std::string session_id;
    bool has_capture = false;         // an Analyze was sent in this chat context
    bool include_diagnostics = false; // admits the diagnostic-tier metrics
};
} // namespace nemro::product

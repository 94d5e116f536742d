/*
 * Answers every per-route question from one table whose rows sit in Route enumerator order,
 * because rowOf indexes it by the route's numeric value; adding or reordering a route must keep
 * table and enumeration in step. Subject keys, context labels and skills come from small switches
 * and comparisons instead.
 */
#include "engine/product/Routes.h"

namespace nemro::product
{
namespace
{
struct RouteRow
{
    const char* name;
    Context context;
    Intent intent;
    Route twin;
};

constexpr RouteRow kRoutes[] = {
    { "STEM_ANALYZE", STEM, ANALYZE, STEM_FOLLOWUP },
    { "STEM_FOLLOWUP", STEM, FOLLOW_UP, STEM_FOLLOWUP },
    { "FULLMIX_ANALYZE", FULL_MIX, ANALYZE, FULLMIX_FOLLOWUP },
    { "FULLMIX_FOLLOWUP", FULL_MIX, FOLLOW_UP, FULLMIX_FOLLOWUP },
    { "STEMS_OVERVIEW", FULL_MIX, FOLLOW_UP, STEMS_OVERVIEW },
    { "MASTERING_ANALYZE", MASTERING, ANALYZE, MASTERING_FOLLOWUP },
    { "MASTERING_FOLLOWUP", MASTERING, FOLLOW_UP, MASTERING_FOLLOWUP },
    { "SPECTRUM_FOLLOWUP", SPECTRUM, FOLLOW_UP, SPECTRUM_FOLLOWUP },
    { "REFERENCE_COMPARE", MASTERING, COMPARE_REFERENCE, REFERENCE_COMPARE },
};

constexpr RouteRow kUnknownRoute = { "UNKNOWN", STEM, ANALYZE, STEM_FOLLOWUP };

const RouteRow& rowOf(Route route) noexcept
{
    const auto index = static_cast<unsigned>(route);
    // Any value past the nine rows, such as 9, reads the UNKNOWN row: a stem Analyze whose
    // follow-up twin is STEM_FOLLOWUP.
    return index < sizeof(kRoutes) / sizeof(kRoutes[0]) ? kRoutes[index] : kUnknownRoute;
}
} // namespace

const char* routeName(Route route) noexcept { return rowOf(route).name; }

Context routeContext(Route route) noexcept { return rowOf(route).context; }

Intent routeIntent(Route route) noexcept { return rowOf(route).intent; }

Route followUpTwin(Route route) noexcept { return rowOf(route).twin; }

Route analyzeTwin(Route route) noexcept
{
    // STEMS_OVERVIEW, SPECTRUM_FOLLOWUP, REFERENCE_COMPARE and the three Analyze routes fall
    // through and return themselves.
    switch (route)
    {
        case STEM_FOLLOWUP: return STEM_ANALYZE;
        case FULLMIX_FOLLOWUP: return FULLMIX_ANALYZE;
        case MASTERING_FOLLOWUP: return MASTERING_ANALYZE;
        default: break;
    }
    return route;
}

std::string routeSubjectKey(Route route, std::int32_t chip)
{
    const auto value = static_cast<unsigned>(route);
    // Relies on routes 2 to 8 being the non-stem ones. Example: STEM_FOLLOWUP with chip 5 gives
    // "chip:5"; with chip 0 or 33 it gives an empty key.
    if (value >= FULLMIX_ANALYZE && value <= REFERENCE_COMPARE)
        return "master";
    if (chip >= 1 && chip <= 32)
        return "chip:" + std::to_string(chip);
    return {};
}

const char* contextLabel(std::uint8_t context) noexcept
{
    switch (context)
    {
        case STEM: return "Stem";
        case FULL_MIX: return "Full Mix";
        case MASTERING: return "Mastering";
        case SPECTRUM: return "Spectrum";
        default: break;
    }
    return "?";
}

Skill skillFromProficiency(const std::string& proficiency) noexcept
{
    // Matches are exact and case-sensitive, so "expert" gives INTERMEDIATE.
    if (proficiency == "Beginner")
        return BEGINNER;
    if (proficiency == "Expert")
        return EXPERT;
    return INTERMEDIATE;
}
} // namespace nemro::product

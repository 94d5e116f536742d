/*
 * Tests the route table, which maps each one-byte Route value to a name, a context, an intent, a
 * follow-up twin and a subject key. Further tests cover how chips become keys, the context labels,
 * how proficiency text maps to a skill, and the defaults of Decision and ActionInput. Raw values
 * past the named routes are cast in on purpose, to fix how unknown routes fall back.
 */
#include "engine/product/Routes.h"

#include <gtest/gtest.h>

using namespace nemro::product;

TEST(Routes, RouteTable)
{
    // One row holds the expected answers for one raw value, and each row is checked against every
    // lookup.
    struct Row
    {
        int value;
        const char* name;
        Context context;
        Intent intent;
        Route twin;
        const char* keyForChip7;
    };
    // STEMS_OVERVIEW is its own twin. REFERENCE_COMPARE lives in the mastering context with its
    // own intent. Values 9 and 255 are named UNKNOWN but behave in every other lookup like
    // STEM_ANALYZE.
    const Row rows[] = {
        { 0, "STEM_ANALYZE", STEM, ANALYZE, STEM_FOLLOWUP, "chip:7" },
        { 1, "STEM_FOLLOWUP", STEM, FOLLOW_UP, STEM_FOLLOWUP, "chip:7" },
        { 2, "FULLMIX_ANALYZE", FULL_MIX, ANALYZE, FULLMIX_FOLLOWUP, "master" },
        { 3, "FULLMIX_FOLLOWUP", FULL_MIX, FOLLOW_UP, FULLMIX_FOLLOWUP, "master" },
        { 4, "STEMS_OVERVIEW", FULL_MIX, FOLLOW_UP, STEMS_OVERVIEW, "master" },
        { 5, "MASTERING_ANALYZE", MASTERING, ANALYZE, MASTERING_FOLLOWUP, "master" },
        { 6, "MASTERING_FOLLOWUP", MASTERING, FOLLOW_UP, MASTERING_FOLLOWUP, "master" },
        { 7, "SPECTRUM_FOLLOWUP", SPECTRUM, FOLLOW_UP, SPECTRUM_FOLLOWUP, "master" },
        { 8, "REFERENCE_COMPARE", MASTERING, COMPARE_REFERENCE, REFERENCE_COMPARE, "master" },
        { 9, "UNKNOWN", STEM, ANALYZE, STEM_FOLLOWUP, "chip:7" },
        { 255, "UNKNOWN", STEM, ANALYZE, STEM_FOLLOWUP, "chip:7" },
    };
    for (const auto& row : rows)
    {
        // The cast lets out-of-range values reach the lookups, which is how the UNKNOWN rows are
        // tested.
        const auto route = static_cast<Route>(row.value);
        SCOPED_TRACE(row.value);
        EXPECT_STREQ(routeName(route), row.name);
        EXPECT_EQ(routeContext(route), row.context);
        EXPECT_EQ(routeIntent(route), row.intent);
        EXPECT_EQ(followUpTwin(route), row.twin);
        EXPECT_EQ(routeSubjectKey(route, 7), row.keyForChip7);
        // No route in the table, known or not, reports the REANALYSIS intent.
        EXPECT_NE(routeIntent(route), REANALYSIS);
    }
    // All four enumerations must stay one byte wide, so widening one breaks the build here.
    static_assert(sizeof(Route) == 1 && sizeof(Context) == 1 && sizeof(Intent) == 1 && sizeof(Skill) == 1,
                  "the enumerations are one byte wide");
}

// Stem keys are given only for chips 1 to 32: 0, 33 and -1 yield an empty key. Routes keyed on the
// master ignore the chip, so 12 still gives "master".
TEST(Routes, SubjectKeys)
{
    EXPECT_EQ(routeSubjectKey(STEM_ANALYZE, 1), "chip:1");
    EXPECT_EQ(routeSubjectKey(STEM_ANALYZE, 32), "chip:32");
    EXPECT_EQ(routeSubjectKey(STEM_FOLLOWUP, 33), "");
    EXPECT_EQ(routeSubjectKey(STEM_FOLLOWUP, 0), "");
    EXPECT_EQ(routeSubjectKey(STEM_ANALYZE, -1), "");
    EXPECT_EQ(routeSubjectKey(FULLMIX_ANALYZE, 0), "master");
    EXPECT_EQ(routeSubjectKey(REFERENCE_COMPARE, 12), "master");
    // Unknown route 9 forms stem keys like STEM_ANALYZE, with the same chip range.
    EXPECT_EQ(routeSubjectKey(static_cast<Route>(9), 4), "chip:4");
    EXPECT_EQ(routeSubjectKey(static_cast<Route>(9), 0), "");
}

// Context 4 lies past the labelled contexts and gets "?".
TEST(Routes, LabelsAndSkills)
{
    EXPECT_STREQ(contextLabel(STEM), "Stem");
    EXPECT_STREQ(contextLabel(FULL_MIX), "Full Mix");
    EXPECT_STREQ(contextLabel(MASTERING), "Mastering");
    EXPECT_STREQ(contextLabel(SPECTRUM), "Spectrum");
    EXPECT_STREQ(contextLabel(4), "?");

    EXPECT_EQ(skillFromProficiency("Beginner"), BEGINNER);
    EXPECT_EQ(skillFromProficiency("Expert"), EXPERT);
    EXPECT_EQ(skillFromProficiency("Intermediate"), INTERMEDIATE);
    // The match is exact and case-sensitive: "beginner" and empty text both fall back to
    // INTERMEDIATE.
    EXPECT_EQ(skillFromProficiency("beginner"), INTERMEDIATE);
    EXPECT_EQ(skillFromProficiency(""), INTERMEDIATE);
}

TEST(Routes, RecordDefaults)
{
    // A default Decision does not dispatch, but it does include relationships.
    const Decision d;
    EXPECT_FALSE(d.dispatch);
    EXPECT_EQ(d.route, STEM_ANALYZE);
    EXPECT_EQ(d.chip, 0);
    EXPECT_TRUE(d.supporting_chips.empty());
    EXPECT_TRUE(d.references.empty());
    EXPECT_TRUE(d.stem_type.empty());
    EXPECT_FALSE(d.compare_with_previous);
    EXPECT_TRUE(d.include_relationships);
    EXPECT_EQ(d.action, 0);
    EXPECT_TRUE(d.topic.empty());
    EXPECT_TRUE(d.refusals.empty());

    // A default ActionInput carries English and a fixed client version string, with no capture and
    // no diagnostics.
    const ActionInput in;
    EXPECT_EQ(in.route, STEM_ANALYZE);
    EXPECT_EQ(in.chip, 0);
    EXPECT_EQ(in.language, "English");
    EXPECT_EQ(in.client_version, "0.8.5");
    EXPECT_FALSE(in.has_capture);
    EXPECT_FALSE(in.include_diagnostics);

    // The orchestrator keeps the last decision by move assignment.
    Decision moved;
    Decision source;
    source.dispatch = true;
    source.route = MASTERING_FOLLOWUP;
    source.supporting_chips = { 2, 5 };
    source.refusals = { "x" };
    // The move must carry the vectors over as well as the scalar fields.
    moved = std::move(source);
    EXPECT_TRUE(moved.dispatch);
    EXPECT_EQ(moved.route, MASTERING_FOLLOWUP);
    EXPECT_EQ(moved.supporting_chips, (std::vector<std::int32_t>{ 2, 5 }));
    EXPECT_EQ(moved.refusals, std::vector<std::string>{ "x" });
}

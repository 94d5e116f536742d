/*
 * Checks that skipped() matches a name against each listed prefix: the whole prefix must fit, and
 * an empty one matches.
 */
#include "engine/evidence/ToleranceProvider.h"

#include <gtest/gtest.h>

TEST(SkipList, PrefixTest)
{
    using nemro::evidence::applicability::skipped;
    EXPECT_TRUE(skipped("gate_threshold", { "gate_" }));
    EXPECT_FALSE(skipped("gate", { "gate_" }));
    EXPECT_FALSE(skipped("gate_threshold", {}));
    EXPECT_TRUE(skipped("anything", { "mod_", "" }));
}

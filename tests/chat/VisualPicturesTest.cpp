// The visual view's band statuses with the real genre document's verdicts near a range edge.

#include "chat/PromptToleranceAdapter.h"
#include "chat/text/VisualModel.h"
#include "tolerances/GenreTolerances.h"

#include <gtest/gtest.h>

TEST(VisualPictures, ABandJustOutsideItsRangeIsAWatchNotUnjudged)
{
    const PromptToleranceAdapter tolerances(GenreTolerances::get());
    nemro::prompt::ResolvedRange targets[7];
    // Fills one resolved range per band for Tech House on the master; band 1 must resolve, and its
    // top edge `hi` is the point every case offsets from.
    tolerances.bandTargets("Tech House", "master", targets);
    ASSERT_TRUE(targets[1].valid);
    const auto hi = static_cast<float>(targets[1].max);
    struct Case
    {
        float above, level;
        int status;
    };
    // Each case is an offset above `hi`, a band level and the expected status: -0.1 sits inside
    // (0), 0.3 and 1.5 give 1, 3.0 gives 2, and the same 0.3 at -95 dB gives 3.
    const Case cases[] = { { -0.1f, -20.0f, 0 }, { 0.3f, -20.0f, 1 }, { 1.5f, -20.0f, 1 }, { 3.0f, -20.0f, 2 },
                           { 0.3f, -95.0f, 3 } };
    for (const Case& c : cases)
    {
        const std::string verdict = tolerances.bandVerdict(targets[1], hi + c.above, c.level, "mud");
        EXPECT_EQ(nemro::chat::bandVerdictStatus(verdict), c.status) << c.above << " dB above: " << verdict;
    }
}

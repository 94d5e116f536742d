// The visual view with the real genre document: band verdicts near a range edge, and the
// view switch around contexts without a picture.

#include "chat/PromptToleranceAdapter.h"
#include "chat/text/VisualModel.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tolerances/GenreTolerances.h"

#include <gtest/gtest.h>

using namespace nemro::chat::test;

TEST(VisualPictures, ABandJustOutsideItsRangeIsAWatchNotUnjudged)
{
    const PromptToleranceAdapter tolerances(GenreTolerances::get());
    nemro::prompt::ResolvedRange targets[7];
    tolerances.bandTargets("Tech House", "master", targets);
    ASSERT_TRUE(targets[1].valid);
    const auto hi = static_cast<float>(targets[1].max);
    struct Case
    {
        float above, level;
        int status;
    };
    const Case cases[] = { { -0.1f, -20.0f, 0 }, { 0.3f, -20.0f, 1 }, { 1.5f, -20.0f, 1 }, { 3.0f, -20.0f, 2 },
                           { 0.3f, -95.0f, 3 } };
    for (const Case& c : cases)
    {
        const std::string verdict = tolerances.bandVerdict(targets[1], hi + c.above, c.level, "mud");
        EXPECT_EQ(nemro::chat::bandVerdictStatus(verdict), c.status) << c.above << " dB above: " << verdict;
    }
}

TEST(VisualPictures, AContextWithoutAPictureShowsTheTranscriptAndTheViewComesBack)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    pane.setBounds(0, 0, 420, 640);
    pane.setContext(ChatComponent::FullMix, -1);
    pane.setVisualMode(true);
    EXPECT_TRUE(pane.visualPanel.isVisible());
    EXPECT_FALSE(pane.transcriptViewport.isVisible());

    pane.setContext(ChatComponent::Spectrum, -1);
    pane.refreshVisualPanel();
    EXPECT_FALSE(pane.visualPanel.isVisible());
    EXPECT_TRUE(pane.transcriptViewport.isVisible());
    EXPECT_TRUE(pane.visualMode);

    pane.setContext(ChatComponent::FullMix, -1);
    pane.refreshVisualPanel();
    EXPECT_TRUE(pane.visualPanel.isVisible());
    EXPECT_FALSE(pane.transcriptViewport.isVisible());
}

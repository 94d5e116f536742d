// The word tests of a typed question: dismissals (and the settings that did not help),
// the topic a dismissal is filed under, measurement topics, and the reference comparison
// that one loaded reference cannot answer.

#include "chat/text/TypedQuestions.h"

#include <gtest/gtest.h>

using namespace nemro::chat;

TEST(TypedQuestions, DismissalsAndQuestions)
{
    struct Case
    {
        const char* lower;
        bool dismissal;
    };
    const Case cases[] = {
        { "keep it", true },
        { "that's fine, i like the grit", true },
        { "skip", true },
        { "nah, move on", true },
        { "keep it?", false },                                // a question mark
        { "what else do you hear", false },                   // starts with "what "
        { "ok so how about keep it", false },                 // " how " after a blank
        { "somehow keep it", true },                          // "how " inside a word is no question word
        { "skip, i set the attack and it doesn't help", false },   // a setting that did not help
        { "skip, i set the attack to 10 ms", true },          // an attempt without a failure
        { "skip it, still sounds the same", true },           // a failure without an attempt
        { "the kick is too loud", false },                    // no dismissal phrase
    };
    for (const Case& c : cases)
        EXPECT_EQ(isDismissalPhrase(c.lower), c.dismissal) << c.lower;
}

TEST(TypedQuestions, TopicOfTheDismissedAnswerFirstNeedleInListOrder)
{
    struct Case
    {
        const char* answer;
        const char* topic;
    };
    const Case cases[] = {
        { "the top end is harsh around 3 khz", "harshness" },
        { "harsh highs and some distortion", "distortion" },   // "distort" comes before "harsh"
        { "too much boominess", "mud" },
        { "the sub-bass is weak", "sub_bass" },
        { "the hf energy is high", "brightness" },
        { "widen the stereo width", "stereo_width" },
        { "dynamics are fine", "dynamics" },
        { "", "general_advice" },
        { "nice work", "general_advice" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(dismissalTopic(c.answer), c.topic) << c.answer;
}

TEST(TypedQuestions, MeasurementTopicsAndReferenceComparisons)
{
    EXPECT_TRUE(holdsMeasurementTopic("is it too loud"));
    EXPECT_TRUE(holdsMeasurementTopic("should i add some eq here"));   // " eq " with blanks
    EXPECT_FALSE(holdsMeasurementTopic("should i add some eq"));
    EXPECT_FALSE(holdsMeasurementTopic("hello there"));

    struct Case
    {
        const char* lower;
        bool compares;
    };
    const Case cases[] = {
        { "how does ref 1 compare to ref 2", true },
        { "is reference 3 brighter", true },
        { "which ref is louder", true },
        { "what do the refs have in common", true },
        { "compare references please", true },
        { "is ref 1 brighter", false },                          // reference 1 alone is the loaded one
        { "how does my mix sit between the refs", false },      // an own-track token
        { "what about ref2 and my kick", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(asksToCompareReferences(c.lower), c.compares) << c.lower;
}

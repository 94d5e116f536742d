// The routing of Analyze presses and typed questions into decisions.

#include "engine/product/FollowUpRouter.h"
#include "tests/engine/product/ProductTestSupport.h"

#include <gtest/gtest.h>

using namespace nemro::product;

namespace
{
// Facts with four named chips. "FX" is only two bytes, which lets the tests show that short names
// are never matched. A capture is present unless the caller says otherwise.
RoutingFacts factsFor(Route route, std::int32_t chip, bool hasCapture = true)
{
    RoutingFacts f;
    f.route = route;
    f.chip = chip;
    f.has_capture = hasCapture;
    f.chip_names = { { 3, "Kick" }, { 5, "Lead Vox" }, { 8, "FX" }, { 9, "Bass" } };
    return f;
}

// Sends a typed question through routeQuestion. The three-argument overload builds default facts
// for the same route and chip.
Decision ask(Route route, std::int32_t chip, const std::string& question, const RoutingFacts& facts)
{
    ActionInput input;
    input.route = route;
    input.chip = chip;
    input.question = question;
    return FollowUpRouterV2::routeQuestion(input, facts);
}

Decision ask(Route route, std::int32_t chip, const std::string& question)
{
    return ask(route, chip, question, factsFor(route, chip));
}
} // namespace

// containsWord matches only where the word is not joined to a letter or digit, so "kick2" and
// "kickdrum" fail. Punctuation and the ends of the text count as boundaries, and so do bytes of a
// multi-byte UTF-8 character. An empty word is never found.
TEST(FollowUpRouter, WholeWordsAndWordLists)
{
    const struct
    {
        const char* text;
        const char* word;
        bool found;
    } cases[] = {
        { "ref1 then ref 1", "ref 1", true },
        { "kick2 and kick here", "kick", true },   // the search goes on after a failed occurrence
        { "kickdrum kick2", "kick", false },
        { "kick.", "kick", true },
        { ",kick?", "kick", true },
        { "a kick b", "kick", true },
        { "kick", "", false },
        { "caf\xc3\xa9kick", "kick", true },        // bytes of a UTF-8 letter are no letters
        { "kick\xc3\xa9", "kick", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsWord(c.text, c.word), c.found) << c.text << " / " << c.word;

    // containsAny takes a null-terminated list. Unlike containsWord it finds "b c" inside "xb cx",
    // so its matches need no word boundary. It also does not fold case.
    static const char* const words[] = { "aa", "b c", nullptr };
    EXPECT_TRUE(containsAny("xb cx", words));
    EXPECT_FALSE(containsAny("AA", words));   // no case folding
    // lowerCased folds ASCII letters only and leaves UTF-8 bytes as they are.
    EXPECT_EQ(lowerCased("Don't \xc3\x89VER MIX"), "don't \xc3\x89ver mix");
    // A reference comparison needs both "vs" and a reference word; "vs" alone or "the reference"
    // alone is not enough. Runs of spaces around "vs" still match.
    EXPECT_TRUE(FollowUpRouterV2::mentionsReferenceComparison("x vs ref2"));
    EXPECT_FALSE(FollowUpRouterV2::mentionsReferenceComparison("vs"));
    EXPECT_FALSE(FollowUpRouterV2::mentionsReferenceComparison("the reference track"));
    EXPECT_TRUE(FollowUpRouterV2::mentionsReferenceComparison("reference  vs  it"));
}

TEST(FollowUpRouter, EveryRouterText)
{
    struct Case
    {
        Route route;
        std::int32_t chip;
        const char* question;
        bool hasCapture;
        const char* refusal;
    };
    const Case cases[] = {
        { STEM_FOLLOWUP, 3, "", true, "empty question: nothing to route." },
        { SPECTRUM_FOLLOWUP, 0, "why?", false,
          "the Spectrum view has no Analyze of its own -- it reads the capture taken on Full Mix or Mastering, and "
          "neither has been analysed yet. Run Analyze on Full Mix or Mastering, then ask here. Refused rather than "
          "answered from live meter state." },
        { FULLMIX_ANALYZE, 0, "why?", false,
          "no Analyze has run in this context, so there is no capture for a follow-up to be about. Refused here "
          "rather than answered from live meter state." },
        { MASTERING_FOLLOWUP, 0, "compare it to the reference", true,
          "the question asks for a reference comparison, but no reference is loaded. Refused rather than sent: a "
          "comparison request with nothing to compare against produces comparison prose with no reference behind "
          "it." },
        { STEM_FOLLOWUP, 0, "is it muddy?", true,
          "a stem follow-up needs a chip, and neither the tab nor the question names one." },
    };
    // Every case must refuse with exactly one line, pinned word for word. Spectrum without a
    // capture gets its own text, distinct from the Full Mix one.
    for (const Case& c : cases)
    {
        const Decision d = ask(c.route, c.chip, c.question, factsFor(c.route, c.chip, c.hasCapture));
        EXPECT_FALSE(d.dispatch) << c.refusal;
        EXPECT_EQ(d.refusals, std::vector<std::string> { c.refusal });
    }

    ActionInput analyze;
    analyze.route = STEM_FOLLOWUP;
    // routeAnalyze refuses a stem Analyze when chip 0 is selected.
    Decision d = FollowUpRouterV2::routeAnalyze(analyze, factsFor(STEM_FOLLOWUP, 0));
    EXPECT_FALSE(d.dispatch);
    EXPECT_EQ(d.refusals, std::vector<std::string> { "Stem Analyze with no chip selected." });

    // "What changed" with nothing filed: the note, and the question still goes.
    d = ask(STEM_FOLLOWUP, 3, "What changed since last time?");
    // A dispatched decision can still carry a refusal line, here the note that there is nothing
    // filed to compare with.
    EXPECT_TRUE(d.dispatch);
    EXPECT_FALSE(d.compare_with_previous);
    EXPECT_EQ(d.refusals,
              std::vector<std::string> { "the question asks what changed, but no previous package exists for this "
                                         "subject. The current capture is still answered; the comparison is reported "
                                         "as unavailable rather than inferred." });
}

TEST(FollowUpRouter, QuestionsFollowWhatTheyName)
{
    // A dismissal needs no capture, keeps the question as typed, and comes before everything else.
    RoutingFacts none = factsFor(FULLMIX_ANALYZE, 0, false);
    // Even without a capture, a dismissal dispatches with action 1, and its topic is the question
    // verbatim, capitals included.
    Decision d = ask(FULLMIX_ANALYZE, 0, "Don't mention the Reverb again", none);
    EXPECT_TRUE(d.dispatch);
    EXPECT_EQ(d.action, 1);
    EXPECT_EQ(d.topic, "Don't mention the Reverb again");
    d = ask(STEM_FOLLOWUP, 3, "   ");   // spaces are a question
    EXPECT_TRUE(d.dispatch);

    // References named, or all loaded ones.
    RoutingFacts refs = factsFor(MASTERING_FOLLOWUP, 0);
    // Naming "ref 2" turns a Mastering follow-up into REFERENCE_COMPARE for just that reference,
    // even though no references are listed as loaded.
    d = ask(MASTERING_FOLLOWUP, 0, "Compare with ref 2", refs);
    EXPECT_EQ(d.route, REFERENCE_COMPARE);
    EXPECT_EQ(d.references, std::vector<std::int32_t> { 2 });
    refs.loaded_references = { 1, 3 };
    // A generic mention of the reference from a stem tab takes every loaded reference and drops
    // the chip to 0.
    d = ask(STEM_FOLLOWUP, 3, "How does it hold up against the reference?", refs);
    EXPECT_EQ(d.route, REFERENCE_COMPARE);
    EXPECT_EQ(d.chip, 0);
    EXPECT_EQ(d.references, (std::vector<std::int32_t> { 1, 3 }));

    // The spectrum word changes the Full Mix tab only.
    EXPECT_EQ(ask(MASTERING_ANALYZE, 0, "show the spectrum").route, MASTERING_FOLLOWUP);
    EXPECT_EQ(ask(FULLMIX_ANALYZE, 0, "show the spectrum").route, SPECTRUM_FOLLOWUP);
    EXPECT_EQ(ask(STEMS_OVERVIEW, 0, "FFT please").route, SPECTRUM_FOLLOWUP);

    // Channels named by name: supporting chips on Mastering, the subject on a stem tab.
    d = ask(MASTERING_FOLLOWUP, 0, "do the bass and the kick fight? and the KICK again");
    EXPECT_EQ(d.route, MASTERING_FOLLOWUP);
    EXPECT_EQ(d.supporting_chips, (std::vector<std::int32_t> { 3, 9 }));
    // A multi-word name such as "Lead Vox" moves a stem tab's subject to chip 5.
    d = ask(STEM_ANALYZE, 3, "is the lead vox too loud?");
    EXPECT_EQ(d.chip, 5);
    d = ask(STEM_FOLLOWUP, 3, "kick or bass?");
    EXPECT_EQ(d.chip, 3);   // two named: the tab's chip stays
    d = ask(MASTERING_FOLLOWUP, 0, "add fx");
    EXPECT_TRUE(d.supporting_chips.empty());   // a name of 2 bytes is never matched
    // On a Full Mix follow-up, named channels change neither the supporting chips nor the chip.
    d = ask(FULLMIX_FOLLOWUP, 0, "kick and bass");
    EXPECT_TRUE(d.supporting_chips.empty());
    EXPECT_EQ(d.chip, 0);
}

TEST(FollowUpRouter, APreviousPackageIsOneOfAnEarlierCapture)
{
    using nemro::evidence::EvidencePackage;
    nemro::history::HistoryStoreV2 history;
    ActionInput input;
    input.route = STEM_ANALYZE;
    input.chip = 4;
    // With nothing filed for the subject there is no previous package.
    EXPECT_FALSE(FollowUpRouterV2::previousAvailable(input, history, true));

    EvidencePackage first;
    first.sealed = true;
    first.capture_generation = 6;
    history.recordPackage({ STEM, "chip:4" }, first);
    history.armed_generation = 7;   // the second Analyze started a new capture
    // The filed package is of generation 6 while generation 7 is armed. An Analyze (third argument
    // true) therefore finds it as previous, and routeAnalyze asks to compare.
    EXPECT_TRUE(FollowUpRouterV2::previousAvailable(input, history, true));
    input.question = "what changed?";
    input.has_capture = true;
    RoutingFacts facts;
    facts.has_capture = true;
    facts.previous_available = FollowUpRouterV2::previousAvailable(input, history, true);
    EXPECT_TRUE(FollowUpRouterV2::routeAnalyze(input, facts).compare_with_previous);

    // Once that Analyze filed its own package, a question finds the current capture.
    EvidencePackage second = first;
    second.capture_generation = 7;
    history.recordPackage({ STEM, "chip:4" }, second);
    input.route = STEM_FOLLOWUP;
    // Once generation 7 is filed, a question (false) treats that package as the current capture
    // and finds none earlier. The decision then carries kNoPreviousPackage instead of comparing.
    facts.previous_available = FollowUpRouterV2::previousAvailable(input, history, false);
    EXPECT_FALSE(facts.previous_available);
    const Decision d = FollowUpRouterV2::routeQuestion(input, facts);
    EXPECT_FALSE(d.compare_with_previous);
    EXPECT_EQ(d.refusals, std::vector<std::string> { kNoPreviousPackage });

    product_test::FakeSource source;
    source.live = { { 4, "Snare" } };
    source.references = { 2 };
    // facts reads the chip names and the loaded references from the data source.
    const RoutingFacts read = FollowUpRouterV2::facts(input, source, history, false);
    EXPECT_EQ(read.chip_names, source.live);
    EXPECT_EQ(read.loaded_references, std::vector<int> { 2 });
}

// The product orchestrator over a fake data source: plan checks, binding, kept Analyze box,
// expectations, producer check, filing, answers, and whose chain report is armed.

#include "engine/product/FollowUpRouter.h"
#include "engine/product/ProductOrchestrator.h"
#include "engine/product/chain/ChainTrace.h"
#include "tests/engine/product/ProductTestSupport.h"

#include <gtest/gtest.h>

using namespace nemro::product;
using product_test::FakeSource;

namespace
{
// A dispatched decision for a route and chip with nothing else set, so each test adds only what it
// checks.
Decision decide(Route route, std::int32_t chip)
{
    Decision d;
    d.dispatch = true;
    d.route = route;
    d.chip = chip;
    return d;
}

// An input with a capture, a genre and a session set; the plan copies the genre into the request.
ActionInput inputFor(Route route, std::int32_t chip = 0, const std::string& question = {})
{
    ActionInput input;
    input.route = route;
    input.chip = chip;
    input.genre = "Techno";
    input.question = question;
    input.has_capture = true;
    input.session_id = "s-1";
    return input;
}

std::vector<std::string> subjectsOf(const Outcome& outcome)
{
    return outcome.expectation.subjects;
}
} // namespace

TEST(ProductOrchestrator, EveryPlanRefusal)
{
    struct Case
    {
        Route route;
        std::int32_t chip;
        std::vector<std::int32_t> supporting;
        std::vector<std::int32_t> references;
        const char* refusal;
    };
    // Chips 0 and 33 share the "no chip selected" text, so the range is 1..32. An unknown route
    // with a chip gets the chip text rather than the subject one. Of {4, 33, 0} only 33 is
    // reported, although 0 is outside the range too. References run 1..3.
    const Case cases[] = {
        { STEM_FOLLOWUP, 0, {}, {},
          "STEM_FOLLOWUP: no chip selected. A stem question must name a chip 1..32 -- public chips map external "
          "Reader slots 0..31, and the internal master is not slot 0." },
        { STEM_ANALYZE, 33, {}, {},
          "STEM_ANALYZE: no chip selected. A stem question must name a chip 1..32 -- public chips map external Reader "
          "slots 0..31, and the internal master is not slot 0." },
        { FULLMIX_ANALYZE, 5, {}, {},
          "FULLMIX_ANALYZE: a chip was named on a route whose subject is not a chip. Refused rather than dropped, "
          "because silently ignoring it would turn a caller bug into a question answered about the wrong source." },
        { static_cast<Route>(9), 4, {}, {},
          "UNKNOWN: a chip was named on a route whose subject is not a chip. Refused rather than dropped, because "
          "silently ignoring it would turn a caller bug into a question answered about the wrong source." },
        { static_cast<Route>(9), 0, {}, {}, "UNKNOWN: the subject could not be resolved." },
        { MASTERING_ANALYZE, 0, { 3 }, {},
          "MASTERING_ANALYZE: supporting chips are honoured only on a Mastering follow-up. Accepting them here would "
          "let a Mastering Analyze be assembled out of stem evidence." },
        { MASTERING_FOLLOWUP, 0, { 4, 33, 0 }, {}, "supporting chip 33 is outside 1..32." },
        { MASTERING_FOLLOWUP, 0, {}, { 2, 4 }, "reference 4 is outside 1..3." },
        { REFERENCE_COMPARE, 0, {}, {},
          "REFERENCE_COMPARE: no reference was requested. A compare-to-reference request with nothing to compare "
          "against would produce comparison prose with no reference behind it, so it is refused here rather than "
          "sent." },
    };
    for (const Case& c : cases)
    {
        FakeSource source;
        ProductOrchestratorV2 orchestrator(source);
        Decision d = decide(c.route, c.chip);
        d.supporting_chips = c.supporting;
        d.references = c.references;
        // The refusal must come before any work: the source is never filled, nothing is kept or
        // filed, the package stays unsealed and no wire text exists.
        const Outcome outcome = orchestrator.execute(d, inputFor(c.route, c.chip), true);
        EXPECT_FALSE(outcome.ok) << c.refusal;
        EXPECT_EQ(outcome.refusals, std::vector<std::string> { c.refusal });
        EXPECT_EQ(source.fills, 0) << c.refusal;   // nothing was filled, kept or filed
        EXPECT_FALSE(orchestrator.has_last_analyze);
        EXPECT_TRUE(orchestrator.history.subjects.empty());
        EXPECT_FALSE(outcome.package.sealed);
        EXPECT_TRUE(outcome.evidence_json.empty());
    }
}

TEST(ProductOrchestrator, PlanSortsAndDeduplicatesAndChoosesTheRelationshipFlag)
{
    Decision d = decide(MASTERING_FOLLOWUP, 0);
    // Duplicates are dropped and the lists sorted, so {5, 3, 5} becomes {3, 5} and {3, 1, 3}
    // becomes {1, 3}.
    d.supporting_chips = { 5, 3, 5 };
    d.references = { 3, 1, 3 };
    const RequestPlan plan = checkPlan(d, inputFor(MASTERING_FOLLOWUP));
    ASSERT_TRUE(plan.valid);
    EXPECT_EQ(plan.request.supporting_chips, (std::vector<std::int32_t> { 3, 5 }));
    EXPECT_EQ(plan.request.references, (std::vector<std::int32_t> { 1, 3 }));
    // With supporting chips, the Mastering follow-up turns relationships on although the decision
    // did not ask. The table below shows the flag off when there are no chips.
    EXPECT_TRUE(plan.request.include_relationships);
    EXPECT_EQ(plan.request.subject_key, "master");
    EXPECT_EQ(plan.request.genre, "Techno");

    // For Full Mix, Stems overview and Spectrum the decision's flag passes through. Mastering and
    // stem routes get false even when the decision asks.
    const struct
    {
        Route route;
        std::int32_t chip;
        bool include;
        bool expected;
    } flags[] = {
        { FULLMIX_ANALYZE, 0, true, true },     { FULLMIX_FOLLOWUP, 0, false, false },
        { STEMS_OVERVIEW, 0, true, true },      { SPECTRUM_FOLLOWUP, 0, true, true },
        { MASTERING_ANALYZE, 0, true, false },  { MASTERING_FOLLOWUP, 0, true, false },
        { STEM_ANALYZE, 2, true, false },       { STEM_FOLLOWUP, 2, true, false },
    };
    for (const auto& f : flags)
    {
        Decision plain = decide(f.route, f.chip);
        plain.include_relationships = f.include;
        const RequestPlan p = checkPlan(plain, inputFor(f.route, f.chip));
        ASSERT_TRUE(p.valid) << routeName(f.route);
        EXPECT_EQ(p.request.include_relationships, f.expected) << routeName(f.route);
    }
}

TEST(ProductOrchestrator, AnAnalyzeGivesASealedPackageItsWireAndAHistoryEntry)
{
    FakeSource source;
    source.live = { { 2, "Kick" }, { 5, "Bass" } };
    ProductOrchestratorV2 orchestrator(source);
    const Outcome outcome = orchestrator.execute(decide(STEM_ANALYZE, 2), inputFor(STEM_ANALYZE, 2), true);
    ASSERT_TRUE(outcome.ok);
    EXPECT_FALSE(outcome.handled_locally);
    EXPECT_TRUE(outcome.package.sealed);
    EXPECT_TRUE(orchestrator.box.sealed);
    EXPECT_FALSE(outcome.evidence_json.empty());
    // evidence_json is the wire's own text, not a second rendering.
    EXPECT_EQ(outcome.evidence_json, outcome.wire.json);
    EXPECT_EQ(outcome.binding.subject_key, "chip:2");
    EXPECT_EQ(outcome.binding.subject_label, "Kick");
    EXPECT_EQ(outcome.binding.route_name, "STEM_ANALYZE");
    // The generation and capture id come from the source's current capture, the same pair every
    // test here sees before it changes source.generation.
    EXPECT_EQ(outcome.binding.generation, 3u);
    EXPECT_EQ(outcome.binding.capture_id, 1003u);
    EXPECT_EQ(outcome.expectation.generation, 3u);
    EXPECT_EQ(outcome.expectation.route, "STEM_ANALYZE");
    EXPECT_EQ(subjectsOf(outcome), std::vector<std::string> { "chip:2" });
    EXPECT_EQ(outcome.expectation.expected.size(), 8u);
    EXPECT_TRUE(orchestrator.has_last_analyze);
    const auto* filed = orchestrator.history.find({ STEM, "chip:2" });
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->package_count, 1u);
    // There is one refusal record per package refusal, in the same order.
    EXPECT_EQ(outcome.refusal_records.size(), outcome.package.refusals.size());
    for (std::size_t i = 0; i < outcome.refusal_records.size(); ++i)
        EXPECT_EQ(outcome.refusal_records[i].metric, outcome.package.refusals[i].metric);
}

TEST(ProductOrchestrator, QuestionsAfterACleanAnalyzeShareItsCaptureUntilTheNextCleanOne)
{
    FakeSource source;
    source.live = { { 1, "Kick" } };
    ProductOrchestratorV2 orchestrator(source);
    // This Analyze fills and keeps the box of generation 3.
    ASSERT_TRUE(orchestrator.execute(decide(MASTERING_ANALYZE, 0), inputFor(MASTERING_ANALYZE), true).ok);

    source.generation = 4;   // a capture started meanwhile, never analysed
    // Questions take the kept Analyze box instead of filling a new one. fills therefore stays 1,
    // and both questions bind generation 3 although the source has moved to 4.
    const Outcome first = orchestrator.execute(decide(MASTERING_FOLLOWUP, 0),
                                               inputFor(MASTERING_FOLLOWUP, 0, "how loud?"), false);
    const Outcome second = orchestrator.execute(decide(STEM_FOLLOWUP, 1), inputFor(STEM_FOLLOWUP, 1, "kick?"), false);
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(source.fills, 1);
    for (const Outcome* o : { &first, &second })
    {
        EXPECT_EQ(o->binding.generation, 3u);
        EXPECT_EQ(o->binding.capture_id, 1003u);
        EXPECT_EQ(o->package.capture_generation, 3u);
    }

    // An Analyze whose box records a seal violation says so and leaves the kept box in use.
    source.violateSeal = true;
    const Outcome broken = orchestrator.execute(decide(MASTERING_ANALYZE, 0), inputFor(MASTERING_ANALYZE), true);
    // The seal-violation line must appear exactly once.
    EXPECT_EQ(std::count(broken.refusals.begin(), broken.refusals.end(),
                         "box seal violation: ingestMasking was called on a sealed box -- the write was refused"),
              1);
    const Outcome third = orchestrator.execute(decide(MASTERING_FOLLOWUP, 0),
                                               inputFor(MASTERING_FOLLOWUP, 0, "and now?"), false);
    // The broken Analyze did not replace the kept box, so questions stay on generation 3.
    EXPECT_EQ(third.binding.generation, 3u);

    source.violateSeal = false;
    // A clean Analyze replaces the kept box, and the next question binds generation 4.
    ASSERT_TRUE(orchestrator.execute(decide(MASTERING_ANALYZE, 0), inputFor(MASTERING_ANALYZE), true).ok);
    EXPECT_EQ(orchestrator.execute(decide(MASTERING_FOLLOWUP, 0), inputFor(MASTERING_FOLLOWUP, 0, "?"), false)
                  .binding.generation,
              4u);
}

TEST(ProductOrchestrator, DeclaredSubjectsAndTheProducerCheck)
{
    FakeSource source;
    source.live = { { 4, "Kick" }, { 9, "Bass" } };
    source.silentChips = { 12 };   // named when declared, gone when the box is filled
    ProductOrchestratorV2 orchestrator(source);

    // Full Mix declares every live chip plus chip 12. Chip 12's missing snapshot adds the defect
    // line once, yet the outcome is still ok.
    const Outcome mix = orchestrator.execute(decide(FULLMIX_FOLLOWUP, 0), inputFor(FULLMIX_FOLLOWUP, 0, "mix?"), false);
    ASSERT_TRUE(mix.ok);   // a missing producer is a defect line, not a stop
    EXPECT_EQ(subjectsOf(mix), (std::vector<std::string> { "chip:4", "chip:9", "chip:12" }));
    EXPECT_EQ(std::count(mix.refusals.begin(), mix.refusals.end(), missingProducerLine("chip:12")), 1);
    EXPECT_EQ(missingProducerLine("chip:12"),
              "chip:12: declared by this request, but the box holds no snapshot for it. This is not recorded as a "
              "refusal -- an expected producer that did not reach its consumer is the defect, not an explanation for "
              "one.");
    // The missing chip never becomes a refusal record.
    for (const auto& record : mix.refusal_records)
        EXPECT_NE(record.source, "chip:12");

    Decision mastering = decide(MASTERING_FOLLOWUP, 0);
    // Supporting chips {9, 4, 9} yield master, then the chips in ascending order once each, and
    // the wire lists them as [4,9].
    mastering.supporting_chips = { 9, 4, 9 };
    const Outcome m = orchestrator.execute(mastering, inputFor(MASTERING_FOLLOWUP, 0, "vs kick?"), false);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(subjectsOf(m), (std::vector<std::string> { "master", "chip:4", "chip:9" }));
    EXPECT_NE(m.evidence_json.find("\"supporting_chips\":[4,9]"), std::string::npos);
}

TEST(ProductOrchestrator, ReanalysisComparesWithTheFiledPackageWhereItIsDefined)
{
    FakeSource source;
    source.live = { { 1, "Kick" } };
    ProductOrchestratorV2 orchestrator(source);
    ASSERT_TRUE(orchestrator.execute(decide(FULLMIX_ANALYZE, 0), inputFor(FULLMIX_ANALYZE), true).ok);
    // Moving the source to generation 4 makes the second Analyze a new capture.
    source.generation = 4;
    Decision again = decide(FULLMIX_ANALYZE, 0);
    again.compare_with_previous = true;
    const Outcome outcome = orchestrator.execute(again, inputFor(FULLMIX_ANALYZE), true);
    ASSERT_TRUE(outcome.ok);
    // A Full Mix reanalysis is not refused, only reported once as not comparable. The package is
    // still filed, so history holds first generation 3 and last generation 4.
    EXPECT_EQ(std::count(outcome.refusals.begin(), outcome.refusals.end(),
                         "reanalysis: captures are not comparable -- re-analysis is defined for Stem and Mastering "
                         "only; Full Mix has multiple subjects and no agreed rule for matching or aggregating them "
                         "across captures"),
              1);
    const auto* filed = orchestrator.history.find({ FULL_MIX, "master" });
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->package_count, 2u);
    EXPECT_EQ(filed->first_package.capture_generation, 3u);
    EXPECT_EQ(filed->last_package.capture_generation, 4u);
}

TEST(ProductOrchestrator, UndispatchedAndDismissedDecisions)
{
    FakeSource source;
    ProductOrchestratorV2 orchestrator(source);
    // A decision that was not dispatched passes its refusals through unchanged. The binding is
    // still resolved from its chip and the source's generation, but nothing is filled.
    Decision refused;
    refused.route = STEM_FOLLOWUP;
    refused.chip = 7;
    refused.refusals = { "first", "second" };
    const Outcome outcome = orchestrator.execute(refused, inputFor(STEM_FOLLOWUP, 7, "?"), false);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.refusals, (std::vector<std::string> { "first", "second" }));
    EXPECT_EQ(outcome.binding.subject_key, "chip:7");
    EXPECT_EQ(outcome.binding.generation, 3u);
    EXPECT_EQ(source.fills, 0);

    Decision dismiss = decide(STEM_FOLLOWUP, 7);
    dismiss.action = 1;
    dismiss.topic = "Don't mention the reverb";
    // The same dismissal sent twice files one topic under the decision's chip, "chip:7", even
    // though the input names a different route.
    for (int i = 0; i < 2; ++i)
    {
        const Outcome d = orchestrator.execute(dismiss, inputFor(STEM_ANALYZE, 7, dismiss.topic), false);
        EXPECT_TRUE(d.ok && d.handled_locally);
    }
    EXPECT_EQ(orchestrator.history.dismissed_topics["chip:7"], std::vector<std::string> { dismiss.topic });
    // An empty topic is handled locally but files nothing.
    dismiss.topic.clear();
    const Outcome empty = orchestrator.execute(dismiss, inputFor(MASTERING_FOLLOWUP, 0, "leave it"), false);
    EXPECT_TRUE(empty.ok && empty.handled_locally);
    EXPECT_EQ(orchestrator.history.dismissed_topics.count("master"), 0u);
    EXPECT_EQ(source.fills, 0);
}

TEST(ProductOrchestrator, AnswersAreFiledUnderTheRequestsSubjectOnly)
{
    FakeSource source;
    ProductOrchestratorV2 orchestrator(source);
    nemro::render::ResponseBinding binding;
    binding.context = STEM;
    binding.subject_key = "chip:3";
    binding.chip = 3;
    binding.generation = 3;

    // A blocked response is filed with answered false and its text kept as given.
    const auto blocked = orchestrator.onResponse(binding, false, "not sent: no key", { "why" });
    EXPECT_TRUE(blocked.ok && blocked.blocked);
    EXPECT_EQ(blocked.text, "not sent: no key");
    // Heading and bold markers are stripped from text while raw keeps them, and one section is
    // found.
    const auto answer = orchestrator.onResponse(binding, true, "## LOW END\n**Cut** 200 Hz", { "r" });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.raw, "## LOW END\n**Cut** 200 Hz");
    EXPECT_EQ(answer.text, "LOW END\nCut 200 Hz");
    ASSERT_EQ(answer.sections.size(), 1u);
    EXPECT_EQ(answer.refusals, std::vector<std::string> { "r" });
    const auto* filed = orchestrator.history.find({ STEM, "chip:3" });
    ASSERT_NE(filed, nullptr);
    ASSERT_EQ(filed->responses.size(), 2u);
    EXPECT_FALSE(filed->responses[0].answered);
    EXPECT_EQ(filed->responses[0].text, "not sent: no key");
    EXPECT_TRUE(filed->responses[1].answered);

    // Without a subject key, neither an answer nor a blocked response is filed. Each gets its own
    // render refusal, and history still holds the one subject.
    binding.subject_key.clear();
    const auto unidentified = orchestrator.onResponse(binding, true, "advice", {});
    EXPECT_FALSE(unidentified.ok);
    EXPECT_EQ(unidentified.render_refusals, std::vector<std::string> { nemro::render::kUnidentifiedResponseRefusal });
    const auto unidentifiedBlock = orchestrator.onResponse(binding, false, "blocked", {});
    EXPECT_FALSE(unidentifiedBlock.ok);
    EXPECT_EQ(unidentifiedBlock.render_refusals,
              std::vector<std::string> { "RendererV2 refused to file a blocked response with no subject identity." });
    EXPECT_EQ(orchestrator.history.subjects.size(), 1u);
}

TEST(ProductOrchestrator, OnlyTheAnalyzeOfTheArmedCaptureOwnsTheChainReport)
{
    FakeSource source;
    source.live = { { 1, "Kick" } };
    ProductOrchestratorV2 orchestrator(source);
    // Before anything is armed there is no chain report.
    EXPECT_FALSE(ProductOrchestratorV2::armedChainReport().armed);

    nemro::chain::arm(3);
    const ArmedChainReport armed = ProductOrchestratorV2::armedChainReport();
    EXPECT_TRUE(armed.armed);
    EXPECT_EQ(armed.generation, 3u);
    // A question typed while the Analyze's capture runs (answered from a fresh box) does not
    // own it; the Analyze's request does, also when the router refused it.
    const Outcome question = orchestrator.execute(decide(FULLMIX_FOLLOWUP, 0), inputFor(FULLMIX_FOLLOWUP, 0, "?"),
                                                  false);
    // A question never owns the report, even while the Analyze's capture is armed.
    EXPECT_FALSE(ProductOrchestratorV2::chainReportDue(question));
    const Outcome analyze = orchestrator.execute(decide(FULLMIX_ANALYZE, 0), inputFor(FULLMIX_ANALYZE), true);
    EXPECT_TRUE(ProductOrchestratorV2::chainReportDue(analyze));
    Decision refused;
    refused.route = STEM_ANALYZE;
    EXPECT_TRUE(ProductOrchestratorV2::chainReportDue(orchestrator.execute(refused, inputFor(STEM_ANALYZE), true)));

    // The EVIDENCE hops of the Analyze carry the package's capture.
    const auto records = nemro::chain::drain();
    nemro::chain::disarm();
    int evidence = 0;
    // Every EVIDENCE hop recorded while armed must carry generation 3 and capture id 1003, and at
    // least one such hop must exist.
    for (const auto& r : records)
        if (r.hop == nemro::chain::EVIDENCE)
        {
            ++evidence;
            EXPECT_EQ(r.generation, 3u);
            EXPECT_EQ(r.identity, 1003u);
        }
    EXPECT_GT(evidence, 0);
    EXPECT_FALSE(ProductOrchestratorV2::chainReportDue(analyze));   // disarmed: nothing is due
}

TEST(ProductOrchestrator, RouterDecisionsRunThroughTheOrchestrator)
{
    FakeSource source;
    source.live = { { 2, "Kick" }, { 6, "Bass" } };
    source.references = { 1, 3 };
    ProductOrchestratorV2 orchestrator(source);
    ActionInput analyze = inputFor(MASTERING_FOLLOWUP);
    // routeAnalyze gets facts read for an Analyze (last argument true). The decision is stored in
    // last_decision and executed from there.
    Decision d = FollowUpRouterV2::routeAnalyze(analyze, FollowUpRouterV2::facts(analyze, source, orchestrator.history,
                                                                                 true));
    orchestrator.last_decision = std::move(d);
    ASSERT_TRUE(orchestrator.execute(orchestrator.last_decision, analyze, true).ok);

    ActionInput ask = inputFor(MASTERING_FOLLOWUP, 0, "Does it sound like the ref 3 against the kick and bass?");
    // Facts for a question are read with false. Naming "ref 3" picks only reference 3 out of the
    // loaded {1, 3}.
    d = FollowUpRouterV2::routeQuestion(ask, FollowUpRouterV2::facts(ask, source, orchestrator.history, false));
    EXPECT_EQ(d.route, REFERENCE_COMPARE);
    EXPECT_EQ(d.references, std::vector<std::int32_t> { 3 });
    orchestrator.last_decision = std::move(d);
    const Outcome compare = orchestrator.execute(orchestrator.last_decision, ask, false);
    ASSERT_TRUE(compare.ok);
    // The wire writes the REFERENCE_COMPARE intent as COMPARE_REFERENCE and keeps the question
    // verbatim.
    EXPECT_NE(compare.evidence_json.find("\"intent\":\"COMPARE_REFERENCE\""), std::string::npos);
    EXPECT_NE(compare.evidence_json.find("\"question\":\"Does it sound like the ref 3 against the kick and bass?\""),
              std::string::npos);
}

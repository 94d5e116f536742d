/*
 * Tests the chain audit's self-test from both sides. The first test runs it and expects every one
 * of its 29 checks to pass, in the order `selfTestCheckNames()` gives. The second test takes a
 * fresh copy of `realAudit()` for each of 29 mutations. Each mutation replaces one function member
 * of that copy with a wrapper that breaks one rule, and the test expects the check the mutation
 * names to show up among the failures. The last test drives `classifyPasses` directly through a
 * table of pass pairs.
 */
#include "engine/product/chain/ChainSelfTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace nemro::chain;

namespace
{
// True only when the hops at both ends of the link were observed; it indexes `hops` by `from` and
// `to` directly, so both must be valid hop indices.
bool bothObserved (const MetricChain& c, const LinkSpec& l)
{
    return c.hops[l.from].observed && c.hops[l.to].observed;
}

// Builds an AGREES result that keeps the link's endpoints and rule; every other field stays
// default-constructed, so its explanation and printed text are empty.
LinkResult agreeing (const LinkSpec& l)
{
    LinkResult r;
    r.from = l.from;
    r.to = l.to;
    r.rule = l.rule;
    r.verdict = AGREES;
    return r;
}

// Counts observed hops at indices 1 through 6 only; index 0 is never counted, so `hops` must hold
// at least seven entries.
int observedHops (const MetricChain& c)
{
    int n = 0;
    for (int hop = 1; hop <= 6; ++hop)
        n += c.hops[hop].observed ? 1 : 0;
    return n;
}

// Each entry breaks the audit in one way; the check with that number must notice.
struct Mutation
{
    // A 1-based number of the check that must fail; the test reads the check's name as
    // `selfTestCheckNames()[check - 1]`.
    int check;
    std::function<void (AuditUnderTest&)> apply;
};

std::vector<Mutation> mutations()
{
    // Each wrapper captures its own copy of the unmutated audit and delegates to it, so replacing
    // a member of `a` cannot make the wrapper call itself.
    const auto real = realAudit();

    return {
        { 1, [real] (AuditUnderTest& a) { a.evaluateLink = [real] (const MetricChain& c, const LinkSpec& l) {
              // Reports an EXACT link as agreeing when its values differ by less than 1e-4, for
              // example 1.0 against 1.00005, which check 1 must refuse.
              if (l.rule == EXACT && bothObserved (c, l) && std::fabs (c.hops[l.to].value - c.hops[l.from].value) < 1e-4)
                  return agreeing (l);
              return real.evaluateLink (c, l); }; } },
        { 2, [real] (AuditUnderTest& a) { a.evaluateLink = [real] (const MetricChain& c, const LinkSpec& l) {
              auto r = real.evaluateLink (c, l);
              // Flips every agreeing EXACT link to DISAGREES, so check 2 must notice an exact
              // match being rejected.
              if (l.rule == EXACT && r.verdict == AGREES) r.verdict = DISAGREES;
              return r; }; } },
        { 3, [real] (AuditUnderTest& a) { a.evaluateLink = [real] (const MetricChain& c, const LinkSpec& l) {
              auto r = real.evaluateLink (c, l);
              // Turns NOT_OBSERVED into agreement when only one end was seen, so a half-observed
              // link would pass.
              return r.verdict == NOT_OBSERVED && (c.hops[l.from].observed || c.hops[l.to].observed) ? agreeing (l) : r; }; } },
        { 4, [real] (AuditUnderTest& a) { a.evaluateLink = [real] (const MetricChain& c, const LinkSpec& l) {
              // Accepts a SERIALIZED link without comparing its text whenever the receiving hop
              // recorded decimals.
              if (l.rule == SERIALIZED && bothObserved (c, l) && c.hops[l.to].decimals >= 0)
                  return agreeing (l);
              return real.evaluateLink (c, l); }; } },
        { 5, [real] (AuditUnderTest& a) { a.evaluateLink = [real] (const MetricChain& c, const LinkSpec& l) {
              auto r = real.evaluateLink (c, l);
              // Compares the printed text against the value formatted with one decimal more than
              // the hop recorded, so correct text such as two-decimal output is made to disagree.
              if (l.rule == SERIALIZED && bothObserved (c, l)
                  && c.hops[l.to].text != formatCanonical (c.hops[l.from].value, c.hops[l.to].decimals + 1))
                  r.verdict = DISAGREES;
              return r; }; } },
        { 6, [real] (AuditUnderTest& a) { a.evaluateLink = [real] (const MetricChain& c, const LinkSpec& l) {
              auto r = real.evaluateLink (c, l);
              // Hides a text-mismatch disagreement whose explanation mentions a second source.
              if (r.verdict == DISAGREES && ! r.textMatches && ! r.printedText.empty()
                  && r.explanation.find ("SECOND SOURCE") != std::string::npos)
                  r = agreeing (l);
              return r; }; } },
        { 7, [real] (AuditUnderTest& a) { a.evaluateLink = [real] (const MetricChain& c, const LinkSpec& l) {
              // Accepts a SERIALIZED link whose receiving hop recorded no decimals (negative
              // `decimals`) without checking it.
              if (l.rule == SERIALIZED && bothObserved (c, l) && c.hops[l.to].decimals < 0)
                  return agreeing (l);
              return real.evaluateLink (c, l); }; } },
        { 8, [real] (AuditUnderTest& a) { a.permittedDelta = [real] (int d) { return d == 0 ? 1.0 : real.permittedDelta (d); }; } },
        { 9, [] (AuditUnderTest& a) { a.permittedDelta = [] (int d) { return static_cast<double> (0.5f * std::pow (10.0f, static_cast<float> (-d))); }; } },
        { 10, [real] (AuditUnderTest& a) { a.permittedDelta = [real] (int d) { return d == 2 ? 0.0049 : real.permittedDelta (d); }; } },
        { 11, [] (AuditUnderTest& a) { a.productPathProven = [] (const ChainReport& r) {
              // Rebuilds the proof from the run, drop and emptiness conditions alone, looking at
              // none of the chains' links or refusals.
              return r.selfTestRan && r.selfTestPassed && r.dropped == 0 && ! r.expectation.expected.empty() && ! r.chains.empty(); }; } },
        { 12, [] (AuditUnderTest& a) { a.productPathProven = [] (const ChainReport&) { return false; }; } },
        { 13, [] (AuditUnderTest& a) { a.productPathProven = [] (ChainReport r) { r.dropped = 0; return r.productPathProven(); }; } },
        { 14, [] (AuditUnderTest& a) { a.productPathProven = [] (ChainReport r) {
              // Supplies an expectation when the report has none, so an empty expectation no
              // longer blocks the proof.
              if (r.expectation.expected.empty()) r.expectation.expect ("chip:4", "integrated_lufs");
              return r.productPathProven(); }; } },
        { 15, [] (AuditUnderTest& a) { a.productPathProven = [] (ChainReport r) {
              // Pretends the self-test ran and passed before deciding.
              r.selfTestRan = r.selfTestPassed = true; return r.productPathProven(); }; } },
        { 16, [real] (AuditUnderTest& a) { a.buildReport = [real] (const TraceRecord* rec, int n, std::uint32_t g,
                                                                   const ChainExpectation& e, const std::vector<RefusalRecord>& f) {
              // Strips every PAYLOAD record before the report is built, so chains lose their
              // payload hop.
              std::vector<TraceRecord> kept;
              for (int i = 0; i < n; ++i) if (rec[i].hop != PAYLOAD) kept.push_back (rec[i]);
              return real.buildReport (kept.data(), static_cast<int> (kept.size()), g, e, f); }; } },
        { 17, [] (AuditUnderTest& a) { a.productPathProven = [] (ChainReport r) {
              // Drops chains with no observed hop before deciding, so a chain that was never
              // observed no longer counts against the proof.
              r.chains.erase (std::remove_if (r.chains.begin(), r.chains.end(),
                                              [] (const MetricChain& c) { return observedHops (c) == 0; }), r.chains.end());
              return r.productPathProven(); }; } },
        { 18, [] (AuditUnderTest& a) { a.chainsUnexplained = [] (ChainReport r) {
              // Drops the same fully unobserved chains before counting the unexplained ones.
              r.chains.erase (std::remove_if (r.chains.begin(), r.chains.end(),
                                              [] (const MetricChain& c) { return observedHops (c) == 0; }), r.chains.end());
              return r.chainsUnexplained(); }; } },
        { 19, [] (AuditUnderTest& a) { a.blockers = [] (const ChainReport& r) {
              // Removes the blocker that reports a chain no refusal names.
              auto list = r.blockers();
              list.erase (std::remove_if (list.begin(), list.end(), [] (const std::string& s) {
                              return s.find ("no refusal names it") != std::string::npos; }), list.end());
              return list; }; } },
        { 20, [real] (AuditUnderTest& a) { a.buildReport = [real] (const TraceRecord* rec, int n, std::uint32_t g,
                                                                   const ChainExpectation& e, const std::vector<RefusalRecord>&) {
              // Builds the report with no refusal records at all.
              return real.buildReport (rec, n, g, e, {}); }; } },
        { 21, [] (AuditUnderTest& a) { a.chainsRefused = [] (const ChainReport&) { return 0; }; } },
        { 22, [real] (AuditUnderTest& a) { a.buildReport = [real] (const TraceRecord* rec, int n, std::uint32_t g,
                                                                   const ChainExpectation& e, std::vector<RefusalRecord> f) {
              // `f` is taken by value, so rewriting each refusal's source leaves the caller's list
              // untouched.
              for (auto& refusal : f) refusal.source = "chip:4";  // matched by metric alone
              return real.buildReport (rec, n, g, e, f); }; } },
        { 23, [] (AuditUnderTest& a) { a.productPathProven = [] (const ChainReport& r) {
              // Rejects a chain only on DISAGREES, letting NOT_OBSERVED links through.
              if (! r.selfTestRan || ! r.selfTestPassed || r.dropped != 0 || r.expectation.expected.empty() || r.chains.empty())
                  return false;
              for (const auto& c : r.chains)  // only disagreement counts; unobserved links pass
                  for (const auto& l : c.links)
                      if (c.expected && ! c.refused && l.verdict == DISAGREES) return false;
              return true; }; } },
        { 24, [] (AuditUnderTest& a) { a.chainsUnexplained = [] (const ChainReport& r) {
              // Counts a chain as unexplained only if it has at least one observed hop, so fully
              // unobserved expected chains vanish from the count.
              int n = 0;
              for (const auto& c : r.chains)
                  n += c.expected && ! c.refused && ! c.links.empty() && c.links.back().verdict != AGREES && observedHops (c) > 0 ? 1 : 0;
              return n; }; } },
        { 25, [real] (AuditUnderTest& a) { a.buildReport = [real] (const TraceRecord* rec, int n, std::uint32_t g,
                                                                   const ChainExpectation& e, const std::vector<RefusalRecord>& f) {
              // Stamps every record with the current generation, so records from an older
              // generation would be treated as current.
              std::vector<TraceRecord> all (rec, rec + n);
              for (auto& r : all) r.generation = g;
              return real.buildReport (all.data(), n, g, e, f); }; } },
        { 26, [real] (AuditUnderTest& a) { a.classifyPasses = [real] (const PassPair& p) {
              // Calls a pair CONSISTENT whenever the first pass has no box, skipping the real
              // classification.
              return ! p.first.hasBox ? PassClass::CONSISTENT : real.classifyPasses (p); }; } },
        { 27, [] (AuditUnderTest& a) { a.classifyPasses = [] (PassPair p) {
              // Denies that the passes share content before calling the free `classifyPasses`.
              p.identicalContent = false; return classifyPasses (p); }; } },
        { 28, [] (AuditUnderTest& a) { a.classifyPasses = [] (PassPair p) {
              // Hides the box on both passes.
              p.first.hasBox = p.second.hasBox = false; return classifyPasses (p); }; } },
        { 29, [] (AuditUnderTest& a) { a.classifyPasses = [] (PassPair p) {
              // Calls a pair with no producer on either pass CONSISTENT, where the last check
              // expects INSUFFICIENT.
              if (! p.first.hasProducer && ! p.second.hasProducer) return PassClass::CONSISTENT;
              return classifyPasses (p); }; } },
    };
}
} // namespace

TEST (ChainSelfTest, PassesEveryCheckInOrderOnTheRealAudit)
{
    // Beyond `allPassed`, `passed` must equal the full name list in order, so checks may not be
    // skipped or reordered.
    const auto result = runSelfTest();
    EXPECT_TRUE (result.allPassed);
    EXPECT_TRUE (result.failed.empty());
    EXPECT_EQ (result.passed, selfTestCheckNames());
    // ASSERT rather than EXPECT, so `front()` and `back()` are never read on an empty vector.
    ASSERT_EQ (result.passed.size(), 29u);
    EXPECT_EQ (result.passed.front(), "EXACT hop refuses a near-equal value");
    EXPECT_EQ (result.passed.back(), "no producer on both passes = INSUFFICIENT");
}

TEST (ChainSelfTest, EveryCheckFiresOnItsSeededViolation)
{
    const auto all = mutations();
    ASSERT_EQ (all.size(), 29u);

    for (const auto& mutation : all)
    {
        // A fresh copy for each mutation, so one broken rule never carries over into the next run.
        auto audit = realAudit();
        mutation.apply (audit);
        const auto result = runSelfTest (audit);
        const auto& name = selfTestCheckNames()[static_cast<std::size_t> (mutation.check - 1)];

        EXPECT_FALSE (result.allPassed) << "check " << mutation.check;
        EXPECT_NE (std::find (result.failed.begin(), result.failed.end(), name), result.failed.end())
            << "check " << mutation.check << " did not fire: " << name;
        // The two lists together must still hold all 29 checks, so the self-test keeps running
        // every check after one fails.
        EXPECT_EQ (result.passed.size() + result.failed.size(), 29u);
    }
}

TEST (ChainSelfTest, PassClassification)
{
    // Builds one pass from presence flags and values for the producer, box and payload.
    auto pass = [] (bool producer, double p, bool box, double b, bool payload, double q)
    {
        PassObservation o;
        o.hasProducer = producer;
        o.producer = p;
        o.hasBox = box;
        o.box = b;
        o.hasPayload = payload;
        o.payload = q;
        return o;
    };

    // The leading bool of each pair is false only in the "other audio" case, which must come out
    // NOT_COMPARABLE.
    struct Case { const char* name; PassPair pair; PassClass expected; };
    const Case cases[] = {
        { "same all through", { true, pass (true, 1, true, 1, true, 1), pass (true, 1, true, 1, true, 1) }, PassClass::CONSISTENT },
        { "payload moved, box agrees", { true, pass (true, 1, true, 1, true, 1), pass (true, 1, true, 1, true, 2) }, PassClass::CONSUMER_NOT_PLUMBED },
        { "payload and box moved", { true, pass (true, 1, true, 1, true, 1), pass (true, 1, true, 2, true, 2) }, PassClass::PLUMBING_OR_CONSUMER_DEFECT },
        { "producer moved on same audio", { true, pass (true, 1, true, 1, true, 1), pass (true, 2, true, 2, true, 2) }, PassClass::MEASUREMENT_VARIABILITY },
        { "producer moved on other audio", { false, pass (true, 1, true, 1, true, 1), pass (true, 2, true, 2, true, 2) }, PassClass::NOT_COMPARABLE },
        { "one producer missing", { true, pass (false, 0, true, 1, true, 1), pass (true, 1, true, 1, true, 1) }, PassClass::INSUFFICIENT },
        { "one payload missing", { true, pass (true, 1, true, 1, false, 0), pass (true, 1, true, 1, true, 1) }, PassClass::INSUFFICIENT },
    };

    // Comparing class names rather than enum values makes a failure print a readable class.
    for (const auto& c : cases)
        EXPECT_STREQ (passClassName (classifyPasses (c.pair)), passClassName (c.expected)) << c.name;
}

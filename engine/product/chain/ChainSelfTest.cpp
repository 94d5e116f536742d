/*
 * Proves the chain audit can fail: each check seeds one violation or one clean case into synthetic
 * chains, trace records, refusals or pass pairs and asks an AuditUnderTest for its verdict. The
 * small builders in the anonymous namespace make those inputs, while check() pairs every verdict
 * with the next name in kCheckNames, so calls and names are matched by position alone. realAudit
 * binds every entry of the table to the real audit, and classifyPasses, also defined here, sorts a
 * pair of traced passes by the first place a difference shows.
 */
#include "engine/product/chain/ChainSelfTest.h"

#include <algorithm>

namespace nemro::chain
{
namespace
{
// Read strictly in order by check(): the n-th check() call reports under the n-th name, so a check
// added, removed or moved needs its name moved the same way, and the number of check() calls must
// not exceed the 29 entries.
const std::vector<std::string> kCheckNames = {
    "EXACT hop refuses a near-equal value",
    "EXACT hop accepts an identical value",
    "a hop with one end missing is NOT_OBSERVED",
    "SERIALIZED refuses a value outside the derived precision",
    "SERIALIZED accepts correct rounding at the metric's own decimals",
    "SERIALIZED refuses text this formatter would not have printed",
    "SERIALIZED refuses a payload that did not report its decimals",
    "permitted delta at 0 decimals is 0.5",
    "permitted delta at 1 decimal is 0.05",
    "permitted delta at 2 decimals is 0.005",
    "an incomplete chain cannot claim product-path proof",
    "a fully observed, agreeing, DECLARED chain IS provable",
    "a dropped trace record blocks product-path proof",
    "and an UNDECLARED expectation blocks it too -- a gate told to look for nothing cannot prove anything",
    "an unrun self test blocks product-path proof",
    "the declared chain that completed IS proven",
    "an expected chain that never appeared FAILS the gate",
    "and is counted as unexplained, not as out of scope",
    "and the report names it as an unexplained disappearance",
    "the same absence, refused BY NAME, does not fail the gate",
    "and is counted as refused rather than unexplained",
    "a refusal naming a DIFFERENT source does not excuse it",
    "a chain that reached TRANSPORT_READ and stopped still fails",
    "and counts as unexplained",
    "a record from another capture generation is discarded",
    "producer identical + payload differs = PLUMBING_OR_CONSUMER_DEFECT",
    "producer differs on identical content = MEASUREMENT_VARIABILITY",
    "box agrees + payload differs = CONSUMER_NOT_PLUMBED",
    "no producer on both passes = INSUFFICIENT",
};

// The checks that use kChipLadder[0] set only PRODUCER and PUBLISH; those that use kChipLadder[4]
// set EVIDENCE and the payload.
const LinkSpec& link1() { return kChipLadder[0]; }
const LinkSpec& link5() { return kChipLadder[4]; }

// Subject "chip:4", metric "integrated_lufs", unit "LUFS"; seedChain adds generation 7, identity
// 99 and marks the chain expected.
MetricChain seeded()
{
    return seedChain ("chip:4", "integrated_lufs", "LUFS");
}

// Marks one hop observed with a value, overwriting whatever that hop held before.
void at (MetricChain& chain, Hop hop, double value)
{
    auto& h = chain.hops[hop];
    h.observed = true;
    h.value = value;
}

// Sets the payload's value, printed text and declared decimals together; check 7 passes empty text
// with -1 decimals for the case named "did not report its decimals".
void printing (MetricChain& chain, double value, const std::string& text, int decimals)
{
    at (chain, PAYLOAD, value);
    chain.hops[PAYLOAD].text = text;
    chain.hops[PAYLOAD].decimals = decimals;
}

// Evaluates every link of kChipLadder with the audit under test, so a broken evaluateLink also
// shows in the proof checks, then wraps the chain in a report that expects exactly
// chip:4/integrated_lufs, has no drops and a passed self test; checks 11 to 15 each change one of
// those things.
ChainReport handMade (const AuditUnderTest& audit, MetricChain chain)
{
    for (const auto& link : kChipLadder)
        chain.links.push_back (audit.evaluateLink (chain, link));

    ChainReport report;
    report.generation = 0;
    report.chains.push_back (std::move (chain));
    report.expectation.generation = 0;
    report.expectation.expect ("chip:4", "integrated_lufs");
    report.dropped = 0;
    report.selfTestRan = true;
    report.selfTestPassed = true;
    return report;
}

// Every hop from PRODUCER to EVIDENCE holds 1.0 and the payload prints "1.0" at 1 decimal: the
// baseline that check 12 must call proven.
ChainReport fullyAgreeing (const AuditUnderTest& audit)
{
    auto chain = seeded();

    for (const auto hop : { PRODUCER, PUBLISH, TRANSPORT_READ, BOX, EVIDENCE })
        at (chain, hop, 1.0);

    printing (chain, 1.0, "1.0", 1);
    return handMade (audit, std::move (chain));
}

// The subject is always "chip:4"; text and decimals keep TraceRecord's defaults unless a caller
// sets them afterwards.
TraceRecord record (std::uint32_t generation, std::uint64_t identity, Hop hop, const char* metric,
                    const char* unit, double value)
{
    TraceRecord r;
    r.generation = generation;
    r.identity = identity;
    r.hop = hop;
    copyField (r.subject, kSubjectSize, "chip:4");
    copyField (r.metric, kMetricSize, metric);
    copyField (r.unit, kUnitSize, unit);
    r.value = value;
    return r;
}

// Six records of generation 7, identity 1, one per hop, all -14.5 integrated_lufs; only the last,
// the PAYLOAD record, gets the text "-14.5" and 1 decimal.
std::vector<TraceRecord> completedChainRecords()
{
    std::vector<TraceRecord> records;

    for (const auto hop : { PRODUCER, PUBLISH, TRANSPORT_READ, BOX, EVIDENCE, PAYLOAD })
        records.push_back (record (7, 1, hop, "integrated_lufs", "LUFS", -14.5));

    copyField (records.back().text, kTextSize, "-14.5");
    records.back().decimals = 1;
    return records;
}

// Builds for generation 7 and then marks the self test as run and passed, so the self-test blocker
// that check 15 exercises cannot decide checks 16 to 24.
ChainReport judged (const AuditUnderTest& audit, const std::vector<TraceRecord>& records,
                    const ChainExpectation& expectation, const std::vector<RefusalRecord>& refusals)
{
    auto report = audit.buildReport (records.data(), static_cast<int> (records.size()), 7,
                                     expectation, refusals);
    report.selfTestRan = true;
    report.selfTestPassed = true;
    return report;
}

ChainExpectation expectingLufs (std::uint32_t generation)
{
    ChainExpectation expectation;
    expectation.generation = generation;
    expectation.expect ("chip:4", "integrated_lufs");
    return expectation;
}

// Adds attack_time_ms, which completedChainRecords never carries, so that expected metric is
// absent from every record.
ChainExpectation expectingLufsAndAttack()
{
    auto expectation = expectingLufs (7);
    expectation.expect ("chip:4", "attack_time_ms");
    return expectation;
}

// Producer and payload are always present; the box only when hasBox is true.
PassObservation pass (double producer, bool hasBox, double box, double payload)
{
    PassObservation p;
    p.hasProducer = true;
    p.producer = producer;
    p.hasBox = hasBox;
    p.box = box;
    p.hasPayload = true;
    p.payload = payload;
    return p;
}

bool contains (const std::string& text, const char* part)
{
    return text.find (part) != std::string::npos;
}
} // namespace

// A value outside the six enumerators falls through the switch to "INSUFFICIENT".
const char* passClassName (PassClass c) noexcept
{
    switch (c)
    {
        case PassClass::CONSISTENT:                  return "CONSISTENT";
        case PassClass::PLUMBING_OR_CONSUMER_DEFECT: return "PLUMBING_OR_CONSUMER_DEFECT";
        case PassClass::MEASUREMENT_VARIABILITY:     return "MEASUREMENT_VARIABILITY";
        case PassClass::CONSUMER_NOT_PLUMBED:        return "CONSUMER_NOT_PLUMBED";
        case PassClass::INSUFFICIENT:                return "INSUFFICIENT";
        case PassClass::NOT_COMPARABLE:              return "NOT_COMPARABLE";
    }

    return "INSUFFICIENT";
}

// The tests run in a fixed order and the first that applies decides: missing producer, differing
// producer, missing payload, equal payload, then the box. Check 27, for instance, has producers
// -14.5 and -14.6 on identical content and stops at the second test as MEASUREMENT_VARIABILITY,
// whatever its payloads.
PassClass classifyPasses (const PassPair& pair)
{
    const auto& a = pair.first;
    const auto& b = pair.second;

    if (! a.hasProducer || ! b.hasProducer)
        return PassClass::INSUFFICIENT;

    // Exact ==, no tolerance; a NaN producer compares unequal even to itself, so it lands here.
    if (! (a.producer == b.producer))
        return pair.identicalContent ? PassClass::MEASUREMENT_VARIABILITY : PassClass::NOT_COMPARABLE;

    // Payloads are looked at only once the producers agree, so a missing payload never hides a
    // producer difference.
    if (! a.hasPayload || ! b.hasPayload)
        return PassClass::INSUFFICIENT;

    if (a.payload == b.payload)
        return PassClass::CONSISTENT;

    // The payload moved although the producer did not. If the box held the producer's value on
    // both passes, the defect is downstream of the box; otherwise it may be anywhere between.
    const bool boxAgrees = a.hasBox && b.hasBox && a.box == a.producer && b.box == b.producer;
    // Check 26: producers both -14.5, no box, payloads -14.5 and -13.9, so boxAgrees is false and
    // the result is PLUMBING_OR_CONSUMER_DEFECT; check 28 has box -14.5 on both passes and gets
    // CONSUMER_NOT_PLUMBED.
    return boxAgrees ? PassClass::CONSUMER_NOT_PLUMBED : PassClass::PLUMBING_OR_CONSUMER_DEFECT;
}

// Each entry forwards unchanged to the real free function or ChainReport member, so runSelfTest()
// exercises the same code the report uses.
AuditUnderTest realAudit()
{
    AuditUnderTest audit;
    audit.evaluateLink = [] (const MetricChain& c, const LinkSpec& l) { return evaluateLink (c, l); };
    audit.permittedDelta = [] (int decimals) { return permittedDeltaFor (decimals); };
    audit.buildReport = [] (const TraceRecord* r, int n, std::uint32_t g, const ChainExpectation& e,
                            const std::vector<RefusalRecord>& f) { return buildReport (r, n, g, e, f); };
    audit.productPathProven = [] (const ChainReport& r) { return r.productPathProven(); };
    audit.chainsUnexplained = [] (const ChainReport& r) { return r.chainsUnexplained(); };
    audit.chainsRefused = [] (const ChainReport& r) { return r.chainsRefused(); };
    audit.blockers = [] (const ChainReport& r) { return r.blockers(); };
    audit.classifyPasses = [] (const PassPair& p) { return classifyPasses (p); };
    return audit;
}

// A null subject, metric or unit becomes an empty string.
MetricChain seedChain (const char* subject, const char* metric, const char* unit)
{
    MetricChain chain;
    chain.generation = 7;
    chain.identity = 99;
    chain.subject = subject != nullptr ? subject : "";
    chain.metric = metric != nullptr ? metric : "";
    chain.unit = unit != nullptr ? unit : "";
    chain.expected = true;
    return chain;
}

const std::vector<std::string>& selfTestCheckNames()
{
    return kCheckNames;
}

SelfTestResult runSelfTest()
{
    return runSelfTest (realAudit());
}

// allPassed starts true and only ever falls; both name lists keep run order, so a failed name maps
// back to its numbered block below.
SelfTestResult runSelfTest (const AuditUnderTest& audit)
{
    SelfTestResult result;
    std::size_t next = 0;

    // Each call consumes the next name whatever the outcome, so a check block that returned or
    // skipped its check() would shift every later name.
    auto check = [&] (bool passes)
    {
        const auto& name = kCheckNames[next++];

        if (passes)
        {
            result.passed.push_back (name);
        }
        else
        {
            result.failed.push_back (name);
            result.allPassed = false;
        }
    };

    {   // 1
        // Check 1: -14.5 against -14.500001, a difference of one millionth, must still disagree on
        // the EXACT link.
        auto c = seeded();
        at (c, PRODUCER, -14.5);
        at (c, PUBLISH, -14.500001);
        check (audit.evaluateLink (c, link1()).verdict == DISAGREES);
    }
    {   // 2
        auto c = seeded();
        at (c, PRODUCER, -14.5);
        at (c, PUBLISH, -14.5);
        check (audit.evaluateLink (c, link1()).verdict == AGREES);
    }
    {   // 3
        // Check 3: only PRODUCER is observed, so the link's other end is missing.
        auto c = seeded();
        at (c, PRODUCER, -14.5);
        check (audit.evaluateLink (c, link1()).verdict == NOT_OBSERVED);
    }
    {   // 4
        // Check 4: the values agree at -14.5 but the printed "-13.4" is 1.1 away, far beyond the
        // 0.05 allowed at 1 decimal.
        auto c = seeded();
        at (c, EVIDENCE, -14.5);
        printing (c, -14.5, "-13.4", 1);
        check (audit.evaluateLink (c, link5()).verdict == DISAGREES);
    }
    {   // 5
        // Check 5: the text comes from formatCanonical itself at 1 decimal, so the audit must
        // accept the program's own rounding of -14.53.
        auto c = seeded();
        at (c, EVIDENCE, -14.53);
        printing (c, -14.53, formatCanonical (-14.53, 1), 1);
        check (audit.evaluateLink (c, link5()).verdict == AGREES);
    }
    {   // 6
        // Check 6: "-14.5000" equals -14.5 as a number but shows four decimals where one was
        // declared; requiring textMatches to be false as well means a purely numeric comparison
        // cannot pass.
        auto c = seeded();
        at (c, EVIDENCE, -14.5);
        printing (c, -14.5, "-14.5000", 1);
        const auto r = audit.evaluateLink (c, link5());
        check (r.verdict == DISAGREES && ! r.textMatches);
    }
    {   // 7
        auto c = seeded();
        at (c, EVIDENCE, -14.5);
        printing (c, -14.5, "", -1);
        check (audit.evaluateLink (c, link5()).verdict == DISAGREES);
    }

    // Checks 8 to 10: half a unit of the last printed decimal, 0.5, 0.05 and 0.005, compared with
    // ==, so the returned double must equal each literal exactly.
    check (audit.permittedDelta (0) == 0.5);    // 8
    check (audit.permittedDelta (1) == 0.05);   // 9
    check (audit.permittedDelta (2) == 0.005);  // 10

    {   // 11
        // Check 11: the chain stops after PUBLISH, so the later links cannot agree and proof must
        // be refused.
        auto c = seeded();
        at (c, PRODUCER, -14.5);
        at (c, PUBLISH, -14.5);
        check (! audit.productPathProven (handMade (audit, std::move (c))));
    }

    // Checks 12 to 14 share one report and change it in turn: 13 sets one drop, 14 restores zero
    // drops and then empties the expectation, so each block relies on the state the one before
    // left.
    auto report = fullyAgreeing (audit);
    check (audit.productPathProven (report));  // 12

    report.dropped = 1;
    check (! audit.productPathProven (report));  // 13

    report.dropped = 0;
    // With no expected metric at all, the otherwise proven report must still not count as proof.
    report.expectation.expected.clear();
    check (! audit.productPathProven (report));  // 14

    {   // 15
        // Check 15 uses a fresh report so the cleared expectation of check 14 cannot be what
        // blocks it.
        auto unrun = fullyAgreeing (audit);
        unrun.selfTestRan = false;
        unrun.selfTestPassed = false;
        check (! audit.productPathProven (unrun));
    }

    const auto completed = completedChainRecords();
    // Check 16: all six hops of chip:4/integrated_lufs at generation 7, with exactly that metric
    // expected.
    check (audit.productPathProven (judged (audit, completed, expectingLufs (7), {})));  // 16

    // Checks 17 to 19: the same records, but attack_time_ms is also expected and no record or
    // refusal covers it.
    const auto missing = judged (audit, completed, expectingLufsAndAttack(), {});
    check (! audit.productPathProven (missing));   // 17
    check (audit.chainsUnexplained (missing) == 1);  // 18
    {   // 19
        // Some blocker line must name the metric and carry the phrase "no refusal names it".
        const auto list = audit.blockers (missing);
        check (std::any_of (list.begin(), list.end(), [] (const std::string& line)
                            {
                                return contains (line, "attack_time_ms")
                                    && contains (line, "no refusal names it");
                            }));
    }

    // Checks 20 and 21: a refusal whose subject and metric both match the missing chain.
    const std::vector<RefusalRecord> byName = {
        { "chip:4", "attack_time_ms",
          "the core did not assert ValidAttack for this capture -- no attack measurement exists" }
    };
    const auto refused = judged (audit, completed, expectingLufsAndAttack(), byName);
    check (audit.productPathProven (refused));  // 20
    check (audit.chainsRefused (refused) == 1 && audit.chainsUnexplained (refused) == 0);  // 21

    // Check 22: same metric, but subject chip:9 is not chip:4, so the absence stays unexplained.
    const std::vector<RefusalRecord> elsewhere = { { "chip:9", "attack_time_ms", "different source" } };
    check (! audit.productPathProven (judged (audit, completed, expectingLufsAndAttack(), elsewhere)));  // 22

    {   // 23, 24
        // Checks 23 and 24: true_peak_db reaches TRANSPORT_READ and no further, and
        // integrated_lufs is expected but has no record here, so two chains are unexplained.
        std::vector<TraceRecord> stopped;

        for (const auto hop : { PRODUCER, PUBLISH, TRANSPORT_READ })
            stopped.push_back (record (7, 0, hop, "true_peak_db", "", -1.0));

        auto expectation = expectingLufs (0);
        expectation.expect ("chip:4", "true_peak_db");
        const auto r = judged (audit, stopped, expectation, {});
        check (! audit.productPathProven (r));
        check (audit.chainsUnexplained (r) == 2);
    }
    {   // 25
        // Check 25: the PUBLISH record carries generation 6 while the report is built for 7, so
        // the chain keeps its generation-7 PRODUCER and its PUBLISH hop must stay unobserved; a
        // default ChainExpectation is used.
        const std::vector<TraceRecord> mixed = {
            record (7, 0, PRODUCER, "integrated_lufs", "LUFS", -14.5),
            record (6, 0, PUBLISH, "integrated_lufs", "LUFS", -14.5)
        };
        const auto r = audit.buildReport (mixed.data(), 2, 7, ChainExpectation(), {});
        check (! r.chains.empty() && ! r.chains.front().hops[PUBLISH].observed);
    }

    {   // 26: the box never saw the value, the payload moved
        PassPair p;
        p.identicalContent = true;
        p.first = pass (-14.5, false, 0.0, -14.5);
        p.second = pass (-14.5, false, 0.0, -13.9);
        check (audit.classifyPasses (p) == PassClass::PLUMBING_OR_CONSUMER_DEFECT);
    }
    {   // 27
        PassPair p;
        p.identicalContent = true;
        p.first = pass (-14.5, true, -14.5, -14.5);
        p.second = pass (-14.6, true, -14.6, -14.6);
        check (audit.classifyPasses (p) == PassClass::MEASUREMENT_VARIABILITY);
    }
    {   // 28
        PassPair p;
        p.identicalContent = true;
        p.first = pass (-14.5, true, -14.5, -14.5);
        p.second = pass (-14.5, true, -14.5, -13.9);
        check (audit.classifyPasses (p) == PassClass::CONSUMER_NOT_PLUMBED);
    }
    {   // 29
        PassPair p;
        p.identicalContent = true;
        // Check 29: both passes are default PassObservations without a producer, so the first test
        // returns INSUFFICIENT.
        check (audit.classifyPasses (p) == PassClass::INSUFFICIENT);
    }

    return result;
}
} // namespace nemro::chain

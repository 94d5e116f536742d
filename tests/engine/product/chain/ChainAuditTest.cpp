/*
 * Tests the chain audit, which follows one metric's value through the hops PRODUCER, PUBLISH,
 * TRANSPORT_READ, BOX, EVIDENCE and PAYLOAD, and judges each link. An EXACT link needs equal
 * values. A SERIALIZED link needs printed text that matches the canonical print and parses back
 * within half a unit of the last printed digit. buildReport turns trace records and refusals into
 * one chain per declared or traced subject and metric, pairing a read with its own publication
 * sequence. productPathProven and blockers then judge the whole capture. The helpers fix
 * generation 7, subject chip:4 and LUFS so each case changes one thing.
 */
#include "engine/product/chain/ChainAudit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace nemro::chain;

namespace
{
// Substring check, used where only part of an explanation is fixed by the test.
bool has (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

// An expected chain for chip:4 with no hop observed yet, so each test observes only the hops it
// needs.
MetricChain chipChain()
{
    MetricChain chain;
    chain.subject = "chip:4";
    chain.metric = "integrated_lufs";
    chain.unit = "LUFS";
    chain.expected = true;
    return chain;
}

// A decimals value of -1 stands for a hop that reported no formatter output.
void observeHop (MetricChain& chain, Hop hop, double value, const std::string& text = {}, int decimals = -1)
{
    chain.hops[hop].observed = true;
    chain.hops[hop].value = value;
    chain.hops[hop].text = text;
    chain.hops[hop].decimals = decimals;
}

// Generation 7 matches the generation build passes, so records are kept unless a test changes it.
// A sequence of 0 stands for a record with no publication identity.
TraceRecord rec (Hop hop, double value, std::uint32_t sequence = 0, const char* subject = "chip:4",
                 const char* metric = "integrated_lufs", std::uint32_t generation = 7)
{
    TraceRecord r;
    r.generation = generation;
    r.hop = hop;
    copyField (r.subject, kSubjectSize, subject);
    copyField (r.metric, kMetricSize, metric);
    copyField (r.unit, kUnitSize, "LUFS");
    r.value = value;
    r.sequence = sequence;
    return r;
}

// A PAYLOAD record carrying the printed text and the decimals used to print it.
TraceRecord printed (double value, const char* text, int decimals, const char* subject = "chip:4",
                     const char* metric = "integrated_lufs")
{
    auto r = rec (PAYLOAD, value, 0, subject, metric);
    copyField (r.text, kTextSize, text);
    r.decimals = decimals;
    return r;
}

// One record per hop for chip:4, all with the same value and sequence 0, and the payload printed
// at 1 decimal. This is the complete chain the product-path cases start from.
std::vector<TraceRecord> fullChipChain (double value, const char* text, const char* metric = "integrated_lufs")
{
    std::vector<TraceRecord> records;

    for (const auto hop : { PRODUCER, PUBLISH, TRANSPORT_READ, BOX, EVIDENCE })
        records.push_back (rec (hop, value, 0, "chip:4", metric));

    records.push_back (printed (value, text, 1, "chip:4", metric));
    return records;
}

ChainReport build (const std::vector<TraceRecord>& records, const ChainExpectation& expectation,
                   const std::vector<RefusalRecord>& refusals = {})
{
    // An empty vector is passed as a null pointer with count 0, the same form the empty-input test
    // uses.
    return buildReport (records.empty() ? nullptr : records.data(), static_cast<int> (records.size()), 7,
                        expectation, refusals);
}

// Every listed metric is declared for the one subject under route STEM_ANALYZE and generation 7.
ChainExpectation expecting (std::initializer_list<const char*> metrics, const char* subject = "chip:4")
{
    ChainExpectation e;
    e.generation = 7;
    e.route = "STEM_ANALYZE";
    e.subjects.push_back (subject);

    for (const auto* metric : metrics)
        e.expect (subject, metric);

    return e;
}

// The first chip link is PRODUCER to PUBLISH, judged EXACT.
const LinkSpec kExact = kChipLadder[0];
// The fifth chip link is EVIDENCE to PAYLOAD, judged SERIALIZED.
const LinkSpec kSerialized = kChipLadder[4];
} // namespace

// --- evaluateLink ---------------------------------------------------------------------------

TEST (ChainEvaluateLink, SerializedAndExactCases)
{
    struct Case
    {
        const char* name;
        LinkSpec link;
        double from;
        double to;
        const char* text;
        int decimals;
        std::uint8_t verdict;
        bool textMatches;
        const char* explanationPart;  // empty: the explanation must be empty
    };

    // With 0 decimals the permitted delta is 0.5. Canonical 0.5 prints "0" by half-even rounding,
    // and "1" lies exactly 0.5 away, so it is within precision but its text differs. NaN prints
    // "nan", which matches the text, yet it is never within precision. The exact-case delta is to
    // minus from, here -14.500001 minus -14.5.
    const Case cases[] = {
        { "rounded at 1 decimal", kSerialized, -14.53, -14.53, "-14.5", 1, AGREES, true, "" },
        { "extra zeros", kSerialized, -14.5, -14.5, "-14.5000", 1, DISAGREES, false,
          "PAYLOAD: the payload printed \"-14.5000\" but formatting the canonical value at the same 1 decimals produces \"-14.5\"" },
        { "outside precision", kSerialized, -14.5, -14.5, "-13.4", 1, DISAGREES, false,
          "parsed-back value -13.4 differs from the canonical -14.5 by" },
        { "no decimals reported", kSerialized, -14.5, -14.5, "-14.5", -1, DISAGREES, false,
          "PAYLOAD: a SERIALIZED hop recorded no formatter output." },
        { "no text", kSerialized, -14.5, -14.5, "", 1, DISAGREES, false, "recorded no formatter output" },
        { "unit word after the number", kSerialized, -14.5, -14.5, "-14.5 dB", 1, DISAGREES, false,
          "PAYLOAD: serialized text \"-14.5 dB\" does not parse back to a number in the canonical unit." },
        { "trailing blanks parse but do not match", kSerialized, -14.5, -14.5, "-14.5 \t", 1, DISAGREES, false,
          "SECOND SOURCE" },
        { "difference equal to the permitted delta is within", kSerialized, 0.5, 0.5, "1", 0, DISAGREES, false,
          "SECOND SOURCE" },
        { "half-even canonical print", kSerialized, 0.5, 0.5, "0", 0, AGREES, true, "" },
        { "NaN never agrees", kSerialized, std::nan (""), std::nan (""), "nan", 1, DISAGREES, true,
          "outside the permitted serialization precision" },
        { "exact near-equal", kExact, -14.5, -14.500001, "", -1, DISAGREES, false,
          "PRODUCER -> PUBLISH: EXACT hop is not exact-value equal (-14.5 vs -14.500000999999999, delta -9.9999999925159955e-07 LUFS)" },
        { "exact identical", kExact, -14.5, -14.5, "", -1, AGREES, false, "" },
        { "exact NaN", kExact, std::nan (""), std::nan (""), "", -1, DISAGREES, false, "EXACT hop" },
    };

    for (const auto& c : cases)
    {
        auto chain = chipChain();
        // The from-hop gets only a value. The to-hop also gets text and decimals, since only a
        // SERIALIZED link reads them.
        observeHop (chain, static_cast<Hop> (c.link.from), c.from);
        observeHop (chain, static_cast<Hop> (c.link.to), c.to, c.text, c.decimals);

        const auto r = evaluateLink (chain, c.link);
        EXPECT_EQ (r.verdict, c.verdict) << c.name << ": " << r.explanation;
        EXPECT_EQ (r.textMatches, c.textMatches) << c.name;

        // An empty explanationPart requires an empty explanation, not merely any explanation.
        if (*c.explanationPart == '\0')
            EXPECT_TRUE (r.explanation.empty()) << c.name << ": " << r.explanation;
        else
            EXPECT_TRUE (has (r.explanation, c.explanationPart)) << c.name << ": " << r.explanation;
    }
}

TEST (ChainEvaluateLink, SerializedFieldsAndExactUnitFallback)
{
    auto chain = chipChain();
    observeHop (chain, EVIDENCE, -14.53);
    observeHop (chain, PAYLOAD, -14.53, "-14.5", 1);
    // The serialized result keeps its working: 1 decimal gives a permitted delta of 0.05, along
    // with both texts, both hops and the rule.
    const auto r = evaluateLink (chain, kSerialized);
    EXPECT_EQ (r.decimals, 1);
    EXPECT_EQ (r.permittedDelta, 0.05);
    EXPECT_EQ (r.canonicalText, "-14.5");
    EXPECT_EQ (r.printedText, "-14.5");
    EXPECT_EQ (r.from, EVIDENCE);
    EXPECT_EQ (r.to, PAYLOAD);
    EXPECT_EQ (r.rule, SERIALIZED);

    // With the unit cleared, the EXACT explanation prints "-" in its place. The delta is 2 minus
    // 1, and an exact link reports decimals -1 and a permitted delta of 0.
    chain.unit.clear();
    observeHop (chain, PRODUCER, 1.0);
    observeHop (chain, PUBLISH, 2.0);
    const auto e = evaluateLink (chain, kExact);
    EXPECT_TRUE (has (e.explanation, "(1 vs 2, delta 1 -)")) << e.explanation;
    EXPECT_EQ (e.delta, 1.0);
    EXPECT_EQ (e.decimals, -1);
    EXPECT_EQ (e.permittedDelta, 0.0);
}

TEST (ChainEvaluateLink, MissingEndsExplainWhichHopWasNotObserved)
{
    auto chain = chipChain();
    // An unobserved end makes the verdict NOT_OBSERVED, and the explanation names the missing hop,
    // or says neither when both are missing.
    EXPECT_EQ (evaluateLink (chain, kExact).explanation,
               "PRODUCER -> PUBLISH: UNPROVEN -- neither hop was observed on the real product path");

    observeHop (chain, PRODUCER, 1.0);
    EXPECT_EQ (evaluateLink (chain, kExact).explanation,
               "PRODUCER -> PUBLISH: UNPROVEN -- PUBLISH was not observed on the real product path");

    chain = chipChain();
    observeHop (chain, PUBLISH, 1.0);
    const auto r = evaluateLink (chain, kExact);
    EXPECT_EQ (r.verdict, NOT_OBSERVED);
    EXPECT_EQ (r.explanation, "PRODUCER -> PUBLISH: UNPROVEN -- PRODUCER was not observed on the real product path");
}

TEST (ChainFormat, CanonicalPrintAndPermittedDelta)
{
    EXPECT_EQ (formatCanonical (-14.53, 1), "-14.5");
    // Decimals above 12 are capped at 12, so asking for 15 prints twelve zeros.
    EXPECT_EQ (formatCanonical (2.0, 15), "2.000000000000");
    EXPECT_EQ (formatCanonical (3.7, 0), "4");
    // A value this large still yields at most 63 bytes of text.
    EXPECT_EQ (formatCanonical (1e300, 12).size(), 63u);
    // The permitted delta is half a unit in the last printed place: 0.5 times ten to the minus
    // decimals.
    EXPECT_EQ (permittedDeltaFor (0), 0.5);
    EXPECT_EQ (permittedDeltaFor (1), 0.05);
    EXPECT_EQ (permittedDeltaFor (2), 0.005);
}

// --- buildReport ----------------------------------------------------------------------------

TEST (ChainBuildReport, PairsTheReadWithItsOwnPublication)
{
    // Publications 10, 12 and 14 were traced; the read saw 12. Only 12 may be compared.
    const std::vector<TraceRecord> records = {
        rec (PRODUCER, -10.0, 10), rec (PRODUCER, -12.0, 12), rec (PRODUCER, -14.0, 14),
        rec (PUBLISH, -10.0, 10), rec (PUBLISH, -12.0, 12), rec (TRANSPORT_READ, -12.0, 12),
    };
    // The TRANSPORT_READ record carries sequence 12, so PRODUCER and PUBLISH take their
    // sequence-12 records, giving value -12. The candidate counts still cover every traced record
    // of each hop: 3 and 2.
    const auto report = build (records, expecting ({ "integrated_lufs" }));
    ASSERT_EQ (report.chains.size(), 1u);
    const auto& chain = report.chains[0];
    EXPECT_EQ (chain.hops[PRODUCER].value, -12.0);
    EXPECT_EQ (chain.hops[PRODUCER].candidates, 3);
    EXPECT_EQ (chain.hops[PUBLISH].candidates, 2);
    EXPECT_EQ (chain.links[0].verdict, AGREES);
    EXPECT_EQ (chain.links[1].verdict, AGREES);
}

TEST (ChainBuildReport, AReadWhosePublicationWasNotTracedIsNotCompared)
{
    const std::vector<TraceRecord> records = {
        rec (PRODUCER, -10.0, 10), rec (PRODUCER, -14.0, 14), rec (TRANSPORT_READ, -12.0, 12),
    };
    // No PRODUCER record carries the read's sequence 12, so the hop stays unobserved. It records
    // the sequence it looked for and the 2 candidates, and the explanation names both counts.
    const auto report = build (records, expecting ({ "integrated_lufs" }));
    const auto& chain = report.chains[0];
    const auto& producer = chain.hops[PRODUCER];
    EXPECT_FALSE (producer.observed);
    EXPECT_TRUE (producer.sequenceNotTraced);
    EXPECT_EQ (producer.candidates, 2);
    EXPECT_EQ (producer.sequence, 12u);
    EXPECT_EQ (chain.links[0].verdict, NOT_OBSERVED);
    EXPECT_TRUE (has (chain.links[0].explanation,
                      "PRODUCER -> PUBLISH: UNPROVEN -- 2 publication(s) of this metric were traced, none carrying sequence 12"))
        << chain.links[0].explanation;
}

TEST (ChainBuildReport, AProducerWithoutSequenceCannotBePaired)
{
    const std::vector<TraceRecord> records = {
        rec (PRODUCER, -12.0, 0), rec (PUBLISH, -12.0, 12), rec (TRANSPORT_READ, -12.0, 12),
    };
    // A PRODUCER with sequence 0 counts as observed but unsequenced, so the first link cannot be
    // paired. PUBLISH and the read both carry 12, so the second link agrees.
    const auto report = build (records, expecting ({ "integrated_lufs" }));
    const auto& chain = report.chains[0];
    EXPECT_TRUE (chain.hops[PRODUCER].observed);
    EXPECT_TRUE (chain.hops[PRODUCER].unsequenced);
    EXPECT_EQ (chain.links[0].verdict, NOT_OBSERVED);
    EXPECT_TRUE (has (chain.links[0].explanation,
                      "the read carried publication sequence 12, but PRODUCER was observed WITHOUT a publication identity"))
        << chain.links[0].explanation;
    EXPECT_EQ (chain.links[1].verdict, AGREES);
}

TEST (ChainBuildReport, FirstRecordWinsAndUnitAndIdentityAreFilledLater)
{
    // The first BOX record keeps its value even though its unit is empty. The unit and identity 5
    // are then filled from the second record.
    auto first = rec (BOX, -1.0);
    copyField (first.unit, kUnitSize, "");
    auto second = rec (BOX, -2.0);
    second.identity = 5;
    // A generation-6 record is dropped, and so is one whose hop value 9 names no hop. PRODUCER
    // therefore stays unobserved.
    auto otherGeneration = rec (PRODUCER, -3.0, 0, "chip:4", "integrated_lufs", 6);
    auto noHop = rec (BOX, -4.0);
    noHop.hop = 9;

    const std::vector<TraceRecord> records = { first, second, otherGeneration, noHop };
    // With nothing declared, the traced chain still appears, marked not expected.
    const auto report = build (records, ChainExpectation());
    ASSERT_EQ (report.chains.size(), 1u);
    const auto& chain = report.chains[0];
    EXPECT_FALSE (chain.expected);
    EXPECT_EQ (chain.hops[BOX].value, -1.0);
    EXPECT_EQ (chain.unit, "LUFS");
    EXPECT_EQ (chain.identity, 5u);
    EXPECT_FALSE (chain.hops[PRODUCER].observed);
}

TEST (ChainBuildReport, DeclaredPairsComeFirstAndLaddersFollowTheSubject)
{
    // true_peak_db is declared twice but yields one chain, while the expectation list keeps all 4
    // entries.
    auto expectation = expecting ({ "true_peak_db", "integrated_lufs", "true_peak_db" });
    expectation.expect ("master", "integrated_lufs");

    const std::vector<TraceRecord> records = { rec (BOX, 1.0, 0, "chip:9", "stereo_correlation"),
                                               rec (BOX, 1.0, 0, "chip:4", "integrated_lufs") };
    // When a pair is refused twice, the later reason wins. A refusal for an undeclared pair such
    // as chip:7 adds no chain.
    const auto report = build (records, expectation,
                               { { "chip:4", "true_peak_db", "first" }, { "chip:4", "true_peak_db", "second" },
                                 { "chip:7", "true_peak_db", "nobody" } });

    ASSERT_EQ (report.chains.size(), 4u);
    EXPECT_EQ (report.chains[0].metric, "true_peak_db");
    EXPECT_EQ (report.chains[0].refusalReason, "second");
    EXPECT_EQ (report.chains[1].metric, "integrated_lufs");
    // Declared chains keep their declaration order. The master chain has 3 links and chip chains
    // have 5. The traced but undeclared chip:9 chain comes after them, unexpected.
    EXPECT_EQ (report.chains[2].subject, "master");
    EXPECT_EQ (report.chains[2].links.size(), 3u);
    EXPECT_EQ (report.chains[3].subject, "chip:9");
    EXPECT_FALSE (report.chains[3].expected);
    EXPECT_EQ (report.chains[3].links.size(), 5u);
    EXPECT_EQ (report.expectation.expected.size(), 4u);
}

TEST (ChainBuildReport, NothingAtAllBlocksWithThreeReasons)
{
    // With no records, no expectation and no self-test, the three blockers come in that order and
    // nothing counts as unexplained.
    const auto report = buildReport (nullptr, 0, 7, ChainExpectation(), {});
    EXPECT_TRUE (report.chains.empty());
    EXPECT_FALSE (report.productPathProven());
    EXPECT_EQ (report.chainsUnexplained(), 0);

    const auto blockers = report.blockers();
    ASSERT_EQ (blockers.size(), 3u);
    EXPECT_TRUE (has (blockers[0], "chain self-test was not run"));
    EXPECT_EQ (blockers[1], "no traced metric reached the evaluator for this capture generation");
    EXPECT_TRUE (has (blockers[2], "no expectation was declared"));
}

TEST (ChainBuildReport, ADeclaredPairThatNeverAppearedIsNamedWithEveryLink)
{
    // A declared pair with no records still gets a chain with every link, and each link is
    // NOT_OBSERVED.
    auto report = build ({}, expecting ({ "attack_time_ms" }));
    report.selfTestRan = report.selfTestPassed = true;

    ASSERT_EQ (report.chains.size(), 1u);
    for (const auto& link : report.chains[0].links)
    {
        EXPECT_EQ (link.verdict, NOT_OBSERVED);
        EXPECT_TRUE (has (link.explanation, "neither hop was observed"));
    }

    EXPECT_EQ (report.chainsUnexplained(), 1);
    const auto blockers = report.blockers();
    // One headline blocker is followed by one indented line for each of the 5 links.
    ASSERT_EQ (blockers.size(), 6u);
    EXPECT_EQ (blockers[0], "chip:4 / attack_time_ms: EXPECTED by the request contract, did not complete, "
                            "and no refusal names it. A producer stopped reaching its consumer and nothing said so.");
    EXPECT_EQ (blockers[1], "    chip:4 / attack_time_ms: PRODUCER -> PUBLISH: UNPROVEN -- neither hop was observed on the real product path");
    EXPECT_EQ (blockers[5], "    chip:4 / attack_time_ms: EVIDENCE -> PAYLOAD: UNPROVEN -- neither hop was observed on the real product path");
}

// --- productPathProven ------------------------------------------------------------------------

TEST (ChainProductPath, ProvenOnlyWhenEveryConditionHolds)
{
    struct Case
    {
        const char* name;
        bool proven;
        // The input hook changes records, expectation or refusals before build, and the after hook
        // changes the finished report.
        std::function<void (std::vector<TraceRecord>&, ChainExpectation&, std::vector<RefusalRecord>&)> input;
        std::function<void (ChainReport&)> after;
    };

    // No-op hooks for cases that change only one side.
    const auto none = [] (auto&, auto&, auto&) {};
    const auto keep = [] (ChainReport&) {};

    // "1.00" differs from the canonical "1.0". Erasing index 3 drops the BOX record. A declared
    // chain refused under its own subject still allows proof, but a refusal naming chip:9 does not
    // cover chip:4. An undeclared partial chain does not block proof. Refusing the only declared
    // chain with no chain complete does.
    const Case cases[] = {
        { "everything holds", true, none, keep },
        { "self test not run", false, none, [] (ChainReport& r) { r.selfTestRan = false; } },
        { "self test failed", false, none, [] (ChainReport& r) { r.selfTestPassed = false; } },
        { "a record was dropped", false, none, [] (ChainReport& r) { r.dropped = 1; } },
        { "reader file partly skipped", false, none, [] (ChainReport& r) { r.readerBytesSkipped = 10; } },
        { "nothing declared", false, none, [] (ChainReport& r) { r.expectation.expected.clear(); } },
        { "no chains", false, none, [] (ChainReport& r) { r.chains.clear(); } },
        { "payload printed another text", false,
          [] (auto& records, auto&, auto&) { copyField (records.back().text, kTextSize, "1.00"); }, keep },
        { "a hop is missing", false,
          [] (auto& records, auto&, auto&) { records.erase (records.begin() + 3); }, keep },
        { "a second declared chain is unexplained", false,
          [] (auto&, auto& e, auto&) { e.expect ("chip:4", "attack_time_ms"); }, keep },
        { "a second declared chain is refused by name", true,
          [] (auto&, auto& e, auto& f) { e.expect ("chip:4", "attack_time_ms");
                                         f.push_back ({ "chip:4", "attack_time_ms", "no attack" }); }, keep },
        { "the refusal names another source", false,
          [] (auto&, auto& e, auto& f) { e.expect ("chip:4", "attack_time_ms");
                                         f.push_back ({ "chip:9", "attack_time_ms", "no attack" }); }, keep },
        { "an undeclared chain fails", true,
          [] (auto& records, auto&, auto&) { records.push_back (rec (BOX, 1.0, 0, "chip:5")); }, keep },
        { "every declared chain is refused, none complete", false,
          [] (auto& records, auto&, auto& f) { records.clear();
                                               f.push_back ({ "chip:4", "integrated_lufs", "gone" }); }, keep },
    };

    for (const auto& c : cases)
    {
        // Every case starts from a complete chain printed as "1.0", which alone is proven.
        auto records = fullChipChain (1.0, "1.0");
        auto expectation = expecting ({ "integrated_lufs" });
        std::vector<RefusalRecord> refusals;
        c.input (records, expectation, refusals);

        auto report = build (records, expectation, refusals);
        // buildReport does not set the self-test flags, so each case marks them passed before its
        // after hook may undo them.
        report.selfTestRan = report.selfTestPassed = true;
        c.after (report);

        EXPECT_EQ (report.productPathProven(), c.proven) << c.name;
    }
}

TEST (ChainProductPath, RefusedAndUnexplainedCounts)
{
    auto records = fullChipChain (1.0, "1.0");
    auto expectation = expecting ({ "integrated_lufs", "attack_time_ms", "true_peak_db" });
    const std::vector<RefusalRecord> refusals = { { "chip:4", "attack_time_ms", "no attack" },
                                                  { "chip:4", "integrated_lufs", "refused but complete" } };
    // Both chains are declared for chip:4 next to the complete integrated_lufs chain.
    const auto report = build (records, expectation, refusals);

    // A chain that completes is counted as complete even when a refusal also names it, so only
    // attack_time_ms counts as refused.
    EXPECT_EQ (report.chainsRefused(), 1);      // a complete chain that is also refused counts as complete
    EXPECT_EQ (report.chainsUnexplained(), 1);  // true_peak_db
}

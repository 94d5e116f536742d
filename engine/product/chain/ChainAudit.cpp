/*
 * Turns the trace records of one capture generation into a report of metric chains, one per
 * subject and metric, each checked hop by hop along a ladder of links. buildReport seeds chains
 * from the declared expectation, marks refused chains from the refusal records, folds in the
 * matching trace records, re-pairs the producer and publish hops with the publication sequence the
 * transport read saw, and only then evaluates each ladder link through evaluateLink. The
 * ChainReport methods judge the finished chains: proof, counts of open and refused chains, blocker
 * lines and per-link coverage. Chains appear in declaration order, then in order of first trace
 * appearance.
 */
#include "engine/product/chain/ChainAudit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nemro::chain
{
namespace
{
constexpr char kKeySeparator = '\x1F';

// One string key per subject and metric pair, so the expectation, the refusals and the trace
// records all land on the same chain.
std::string chainKey (const std::string& subject, const std::string& metric)
{
    std::string key;
    key.reserve (subject.size() + metric.size() + 1);
    key += subject;
    key += kKeySeparator;
    key += metric;
    return key;
}

// Record fields are fixed-size and may fill their whole size; strnlen stops the read at that size.
std::string fieldText (const char* field, std::size_t size)
{
    return std::string (field, ::strnlen (field, size));
}

// Hops 1 to 6 index chain.hops directly; any other number reads a shared, never-observed
// observation, so that link end counts as unobserved.
const HopObservation& hopOf (const MetricChain& chain, std::uint8_t hop)
{
    static const HopObservation none;
    return hop >= 1 && hop <= 6 ? chain.hops[hop] : none;
}

const LinkSpec* ladderOf (const MetricChain& chain, int& size)
{
    if (usesMasterLadder (chain))
    {
        size = kMasterLadderSize;
        return kMasterLadder;
    }

    size = kChipLadderSize;
    return kChipLadder;
}

// Lets the parsed text end in spaces or tabs: "1.50 " passes, "1.50dB" does not.
bool onlySpacesAndTabs (const char* p)
{
    for (; *p != '\0'; ++p)
        if (*p != ' ' && *p != '\t')
            return false;

    return true;
}

// The chains nobody accounted for: declared, not complete and not refused. blockers and
// chainsUnexplained both use this test.
bool isDeclaredAndOpen (const MetricChain& chain)
{
    return chain.expected && ! isComplete (chain) && ! chain.refused;
}
} // namespace

void ChainExpectation::expect (const std::string& subject, const std::string& metric)
{
    // Duplicates are kept here; buildReport collapses them to one chain.
    expected.push_back ({ subject, metric });
}

bool usesMasterLadder (const MetricChain& chain)
{
    // A prefix test: any subject starting with "master" takes the master ladder, every other
    // subject the chip ladder.
    return chain.subject.compare (0, 6, "master") == 0;
}

bool isComplete (const MetricChain& chain)
{
    int size = 0;
    const auto* ladder = ladderOf (chain, size);

    // Complete means one link per ladder rung, every link AGREES and both ends of every rung
    // observed; a chain whose links have not been evaluated yet fails the count.
    if (chain.links.size() != static_cast<std::size_t> (size))
        return false;

    for (const auto& link : chain.links)
        if (link.verdict != AGREES)
            return false;

    for (int i = 0; i < size; ++i)
        if (! hopOf (chain, ladder[i].from).observed || ! hopOf (chain, ladder[i].to).observed)
            return false;

    return true;
}

std::string formatCanonical (double value, int decimals)
{
    // Decimals are clamped to 0..12; 1.234 at 2 decimals prints "1.23" by printf rounding.
    if (decimals > 12)
        decimals = 12;
    if (decimals < 0)
        decimals = 0;

    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.*f", decimals, value);
    return buffer;
}

double permittedDeltaFor (int decimals)
{
    // Dividing by an exact power of ten rounds once, so 0, 1 and 2 decimals give exactly the
    // nearest doubles to 0.5, 0.05 and 0.005.
    return 0.5 / std::pow (10.0, static_cast<double> (decimals));
}

// The checks run in order and the first that applies decides. The two sequence cases and the
// missing-hop case only set an explanation and leave the verdict as LinkResult starts it.
LinkResult evaluateLink (const MetricChain& chain, const LinkSpec& link)
{
    LinkResult result;
    result.from = link.from;
    result.to = link.to;
    result.rule = link.rule;

    const char* fromName = hopName (link.from);
    const char* toName = hopName (link.to);
    const auto& a = hopOf (chain, link.from);
    const auto& b = hopOf (chain, link.to);
    char buffer[640];

    // buildReport sets unsequenced when a hop was observed but none of its records carried a
    // sequence while the read did.
    if (a.unsequenced || b.unsequenced)
    {
        const auto& h = a.unsequenced ? a : b;
        std::snprintf (buffer, 512,
                       "%s -> %s: UNPROVEN -- the read carried publication sequence %u, but %s was "
                       "observed WITHOUT a publication identity. That hop is not stamped with "
                       "snapshotSeq, so it cannot be paired to the publication that was read. This "
                       "is a gap in the instrumentation, not a defect in the product, and it is "
                       "reported rather than papered over with whichever record arrived first.",
                       fromName, toName, h.sequence, a.unsequenced ? fromName : toName);
        result.explanation = buffer;
        return result;
    }

    if (a.sequenceNotTraced || b.sequenceNotTraced)
    {
        const auto& h = a.sequenceNotTraced ? a : b;
        std::snprintf (buffer, 512,
                       "%s -> %s: UNPROVEN -- %d publication(s) of this metric were traced, none "
                       "carrying sequence %u, which is the publication the read observed. The "
                       "observer did not sample the publication that was read. This is NOT chain "
                       "disagreement: comparing a different publication would measure elapsed time "
                       "and blame the transport for it.",
                       fromName, toName, h.candidates, h.sequence);
        result.explanation = buffer;
        return result;
    }

    if (a.observed && b.observed)
    {
        result.fromValue = a.value;
        result.toValue = b.value;
        result.delta = b.value - a.value;

        // Non-serialized links demand exact equality; a NaN never equals itself, so it always
        // disagrees here.
        if (link.rule != SERIALIZED)
        {
            if (a.value == b.value)
            {
                result.verdict = AGREES;
                return result;
            }

            result.verdict = DISAGREES;
            std::snprintf (buffer, 512,
                           "%s -> %s: EXACT hop is not exact-value equal (%.17g vs %.17g, delta %.17g "
                           "%s). A lossless binary transport that changes a number is recalculation "
                           "or alternate source selection, not formatting.",
                           fromName, toName, result.fromValue, result.toValue, result.delta,
                           chain.unit.empty() ? "-" : chain.unit.c_str());
            result.explanation = buffer;
            return result;
        }

        // For SERIALIZED links the printed text and decimals come from the to hop, the reference
        // value from the from hop.
        result.decimals = b.decimals;
        result.printedText = b.text;

        // buildReport copies text and decimals only from records whose decimals are non-negative,
        // so a hop traced without them ends here.
        if (result.decimals < 0 || result.printedText.empty())
        {
            result.verdict = DISAGREES;
            result.explanation = std::string (toName)
                + ": a SERIALIZED hop recorded no formatter output. The permitted delta is derived "
                  "from the metric's own decimal count, so a hop that does not report its decimals "
                  "cannot be checked at all -- and an unchecked hop is not a passing hop.";
            return result;
        }

        result.permittedDelta = permittedDeltaFor (result.decimals);
        result.canonicalText = formatCanonical (result.fromValue, result.decimals);
        result.textMatches = result.printedText == result.canonicalText;

        const char* start = result.printedText.c_str();
        char* end = nullptr;
        // Worked example, from value 1.234 at 2 decimals: canonical "1.23", permitted delta 0.005.
        // Printed "1.23" parses 0.004 away and matches, so AGREES; "1.24" is 0.006 away and fails
        // the precision check; "1.230" parses within range but differs from the canonical text, so
        // it ends as a second-source disagreement.
        const double parsed = std::strtod (start, &end);

        if (end == start || ! onlySpacesAndTabs (end))
        {
            result.verdict = DISAGREES;
            result.explanation = std::string (toName) + ": serialized text \"" + result.printedText
                + "\" does not parse back to a number in the canonical unit.";
            return result;
        }

        const double difference = std::fabs (parsed - result.fromValue);

        // Written as "not within" so that a NaN on either side can never pass.
        if (! (difference <= result.permittedDelta))
        {
            result.verdict = DISAGREES;
            std::snprintf (buffer, sizeof (buffer),
                           "%s -> %s: parsed-back value %.17g differs from the canonical %.17g by "
                           "%.17g, outside the permitted serialization precision %.17g (= 0.5 x "
                           "10^-%d derived from this metric's own format call site). That is a value "
                           "outside the permitted precision, which the contract classifies as chain "
                           "disagreement -- not formatting.",
                           fromName, toName, parsed, result.fromValue, difference,
                           result.permittedDelta, result.decimals);
            result.explanation = buffer;
            return result;
        }

        if (result.textMatches)
        {
            result.verdict = AGREES;
            return result;
        }

        result.verdict = DISAGREES;
        result.explanation = std::string (toName) + ": the payload printed \"" + result.printedText
            + "\" but formatting the canonical value at the same " + std::to_string (result.decimals)
            + " decimals produces \"" + result.canonicalText
            + "\". The value parsed back within the permitted precision, so this is not measurement "
              "loss -- it is a SECOND SOURCE reaching the payload, which is alternate source "
              "selection.";
        return result;
    }

    // Reached when at least one hop is unobserved and neither sequence case applied.
    std::string missing;

    if (a.observed)
        missing = std::string (toName) + " was not observed";
    else if (b.observed)
        missing = std::string (fromName) + " was not observed";
    else
        missing = "neither hop was observed";

    result.explanation = std::string (fromName) + " -> " + toName + ": UNPROVEN -- " + missing
        + " on the real product path";
    return result;
}

ChainReport buildReport (const TraceRecord* records, int count, std::uint32_t generation,
                         const ChainExpectation& expectation,
                         const std::vector<RefusalRecord>& refusals)
{
    ChainReport report;
    report.generation = generation;
    report.expectation = expectation;

    std::map<std::string, MetricChain> chains;
    std::vector<std::string> order;

    // Repeated declarations collapse to the first, and order records first declarations so the
    // report lists chains that way.
    for (const auto& entry : expectation.expected)
    {
        auto key = chainKey (entry.subject, entry.metric);

        if (chains.count (key) != 0)
            continue;

        MetricChain chain;
        chain.generation = generation;
        chain.subject = entry.subject;
        chain.metric = entry.metric;
        chain.expected = true;
        chains.emplace (key, std::move (chain));
        order.push_back (std::move (key));
    }

    for (const auto& refusal : refusals)
    {
        // Refusals are applied before any record is read, so only declared chains can be marked
        // refused; a refusal naming an undeclared pair changes nothing.
        auto found = chains.find (chainKey (refusal.source, refusal.metric));

        if (found != chains.end())
        {
            found->second.refused = true;
            found->second.refusalReason = refusal.reason;
        }
    }

    if (count > 0 && records != nullptr)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto& record = records[i];

            // Records with a hop outside 1 to 6, or from another generation, are ignored.
            if (record.hop < 1 || record.hop > 6 || record.generation != generation)
                continue;

            const auto subject = fieldText (record.subject, kSubjectSize);
            const auto metric = fieldText (record.metric, kMetricSize);
            const auto unit = fieldText (record.unit, kUnitSize);
            auto key = chainKey (subject, metric);
            auto found = chains.find (key);

            // A traced but undeclared pair gets a chain with expected left false; it is evaluated
            // and listed but never counts toward proof or blockers.
            if (found == chains.end())
            {
                MetricChain chain;
                chain.generation = record.generation;
                chain.identity = record.identity;
                chain.subject = subject;
                chain.metric = metric;
                chain.unit = unit;
                found = chains.emplace (key, std::move (chain)).first;
                order.push_back (std::move (key));
            }

            auto& chain = found->second;

            // Unit and identity come from the first record that carries them.
            if (chain.unit.empty())
                chain.unit = unit;
            if (chain.identity == 0)
                chain.identity = record.identity;

            HopObservation observation;
            observation.observed = true;
            observation.value = record.value;
            observation.sequence = record.sequence;

            if (record.decimals >= 0)
            {
                observation.text = fieldText (record.text, kTextSize);
                observation.decimals = record.decimals;
            }

            // Every sequenced record is kept per hop and sequence for the pairing below, the first
            // one winning on a repeated sequence; hops keeps only the first record of each hop,
            // sequenced or not.
            if (record.sequence != 0)
                chain.bySequence[record.hop].emplace (record.sequence, observation);

            if (! chain.hops[record.hop].observed)
                chain.hops[record.hop] = std::move (observation);
        }
    }

    // Pair the Reader's records with the publication that the main plug-in actually read.
    for (auto& [key, chain] : chains)
    {
        const auto& read = chain.hops[TRANSPORT_READ];

        // Without a sequenced read there is nothing to pair, and the first observations stand.
        if (! read.observed || read.sequence == 0)
            continue;

        const auto readSequence = read.sequence;

        // With sequenced records on the hop, the one whose sequence equals the read's replaces the
        // first observation, otherwise the hop becomes not traced: read sequence 42 against
        // publish records 40 and 41 gives sequenceNotTraced with 2 candidates. A hop seen only
        // without sequences is marked unsequenced instead.
        for (const std::uint8_t hop : { std::uint8_t (PRODUCER), std::uint8_t (PUBLISH) })
        {
            const auto& published = chain.bySequence[hop];
            auto& observation = chain.hops[hop];
            const auto candidates = static_cast<std::int32_t> (published.size());

            if (! published.empty())
            {
                auto match = published.find (readSequence);

                if (match != published.end())
                {
                    observation = match->second;
                }
                else
                {
                    observation = HopObservation();
                    observation.sequence = readSequence;
                    observation.sequenceNotTraced = true;
                }

                observation.candidates = candidates;
            }
            else if (observation.observed)
            {
                observation.unsequenced = true;
                observation.sequence = readSequence;
            }
        }
    }

    report.chains.reserve (order.size());

    for (const auto& key : order)
    {
        // Every key in order was inserted above, so this lookup never adds a chain.
        auto& chain = chains[key];
        int size = 0;
        const auto* ladder = ladderOf (chain, size);

        for (int i = 0; i < size; ++i)
            chain.links.push_back (evaluateLink (chain, ladder[i]));

        report.chains.push_back (std::move (chain));
    }

    return report;
}

bool ChainReport::productPathProven() const
{
    // Proof needs a passed self-test, no dropped records, no skipped reader bytes and a declared
    // expectation. Then every declared chain must be complete or refused, with at least one
    // complete: one complete, one refused and one open chain gives false, and only refused chains
    // gives false too.
    if (! selfTestRan || ! selfTestPassed || dropped != 0 || readerBytesSkipped != 0
        || expectation.expected.empty() || chains.empty())
        return false;

    bool anyComplete = false;

    for (const auto& chain : chains)
    {
        if (! chain.expected)
            continue;

        if (isComplete (chain))
            anyComplete = true;
        else if (! chain.refused)
            return false;
    }

    return anyComplete;
}

int ChainReport::chainsUnexplained() const
{
    int n = 0;

    for (const auto& chain : chains)
        if (isDeclaredAndOpen (chain))
            ++n;

    return n;
}

int ChainReport::chainsRefused() const
{
    int n = 0;

    // Together with chainsUnexplained this splits every declared, incomplete chain by whether a
    // refusal names it.
    for (const auto& chain : chains)
        if (chain.expected && ! isComplete (chain) && chain.refused)
            ++n;

    return n;
}

std::vector<std::string> ChainReport::blockers() const
{
    std::vector<std::string> list;

    // selfTestRan is checked first, so at most one of the two self-test lines appears.
    if (! selfTestRan)
        list.emplace_back ("chain self-test was not run: a negative result is only as trustworthy as "
                           "the demonstrated ability to produce a positive one");
    else if (! selfTestPassed)
        list.emplace_back ("chain self-test did not fire on every seeded violation: at least one check "
                           "cannot detect the failure it exists to detect");

    if (dropped != 0)
        list.push_back ("the trace ring dropped " + std::to_string (dropped)
                        + " record(s): this report is not a clean negative");

    if (readerBytesSkipped != 0)
        list.push_back ("chain_reader.tsv was larger than the read bound: its oldest "
                        + std::to_string (readerBytesSkipped)
                        + " byte(s) were not read, so records and drop notes in them are unknown and "
                          "this report is not a clean negative");

    if (chains.empty())
        list.emplace_back ("no traced metric reached the evaluator for this capture generation");

    if (expectation.expected.empty())
        list.emplace_back ("no expectation was declared: this report can describe what it observed, "
                           "but it cannot prove anything, because nothing told it what the request "
                           "was required to carry");

    // Each open chain gives one line, followed by one indented line per link that does not agree.
    for (const auto& chain : chains)
    {
        if (! isDeclaredAndOpen (chain))
            continue;

        const auto name = chain.subject + " / " + chain.metric;
        list.push_back (name
                        + ": EXPECTED by the request contract, did not complete, and no refusal "
                          "names it. A producer stopped reaching its consumer and nothing said so.");

        for (const auto& link : chain.links)
            if (link.verdict != AGREES)
                list.push_back ("    " + name + ": " + link.explanation);
    }

    return list;
}

std::vector<ChainReport::HopCoverage> ChainReport::hopCoverage() const
{
    // Five consecutive hop pairs plus a direct PRODUCER to BOX pair; a pair absent from a chain's
    // ladder adds nothing for that chain.
    static constexpr std::uint8_t kLines[6][2] = {
        { PRODUCER, PUBLISH }, { PUBLISH, TRANSPORT_READ }, { TRANSPORT_READ, BOX },
        { BOX, EVIDENCE },     { EVIDENCE, PAYLOAD },       { PRODUCER, BOX }
    };

    std::vector<HopCoverage> lines;

    for (const auto& pair : kLines)
    {
        HopCoverage line;
        line.from = pair[0];
        line.to = pair[1];

        for (const auto& chain : chains)
        {
            // Only expected, unrefused chains count, and only each chain's first matching link;
            // any verdict other than AGREES or DISAGREES counts as not observed.
            if (! chain.expected || chain.refused)
                continue;

            for (const auto& link : chain.links)
            {
                if (link.from != line.from || link.to != line.to)
                    continue;

                if (link.verdict == AGREES)
                    ++line.agrees;
                else if (link.verdict == DISAGREES)
                    ++line.disagrees;
                else
                    ++line.notObserved;

                break;
            }
        }

        lines.push_back (line);
    }

    return lines;
}
} // namespace nemro::chain

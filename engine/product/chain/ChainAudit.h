#pragma once

// The chain agreement audit: turns the trace records of one capture into a ChainReport.
// For every (subject, metric) pair it lines up the value seen at each hop, evaluates each
// link between consecutive hops of the pair's ladder, and decides whether the request
// proved its product path: every value it declared it must carry reached the payload
// unchanged, or was refused by name.
//
// Pure computation over values: no I/O, no shared state, no threads.

#include "engine/product/chain/ChainTrace.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nemro::chain
{
/** What one request declared it must carry. */
struct ChainExpectation
{
    struct Expected
    {
        std::string subject;
        std::string metric;
    };

    std::uint32_t generation = 0;
    std::vector<Expected> expected;     // in declaration order; a pair declared twice is listed twice
    std::vector<std::string> subjects;  // each declared subject once, in declaration order
    std::string route;                  // empty when none was declared

    void expect (const std::string& subject, const std::string& metric);
};

/** One refusal by name. */
struct RefusalRecord
{
    std::string source;  // the subject key that refused
    std::string metric;
    std::string reason;
};

/** What the trace says about one hop of one chain. */
struct HopObservation
{
    bool observed = false;
    double value = 0.0;
    std::string text;                // empty unless the record carried decimals
    std::int32_t decimals = -1;
    std::uint32_t sequence = 0;
    std::int32_t candidates = 0;     // publications of this hop traced with a sequence
    bool sequenceNotTraced = false;  // the read's publication is not among them
    bool unsequenced = false;        // observed, but only without publication sequences
};

enum LinkRule : std::uint8_t
{
    EXACT = 0,       // the value must arrive bit-for-bit equal
    SERIALIZED = 1   // printed with known decimals: canonical text, parses back within half a unit
};

enum LinkVerdict : std::uint8_t
{
    NOT_OBSERVED = 0,
    AGREES = 1,
    DISAGREES = 2
};

struct LinkSpec
{
    std::uint8_t from;
    std::uint8_t to;
    std::uint8_t rule;
};

constexpr LinkSpec kChipLadder[] = {
    { PRODUCER, PUBLISH, EXACT },
    { PUBLISH, TRANSPORT_READ, EXACT },
    { TRANSPORT_READ, BOX, EXACT },
    { BOX, EVIDENCE, EXACT },
    { EVIDENCE, PAYLOAD, SERIALIZED }
};

constexpr LinkSpec kMasterLadder[] = {
    { PRODUCER, BOX, EXACT },
    { BOX, EVIDENCE, EXACT },
    { EVIDENCE, PAYLOAD, SERIALIZED }
};

constexpr int kChipLadderSize = 5;
constexpr int kMasterLadderSize = 3;

struct LinkResult
{
    std::uint8_t from = NONE;
    std::uint8_t to = NONE;
    std::uint8_t rule = EXACT;
    std::uint8_t verdict = NOT_OBSERVED;
    double fromValue = 0.0;
    double toValue = 0.0;
    double delta = 0.0;
    std::int32_t decimals = -1;
    double permittedDelta = 0.0;
    std::string printedText;
    std::string canonicalText;
    bool textMatches = false;
    std::string explanation;  // why the verdict is not AGREES; empty for AGREES
};

/** One (subject, metric) pair. */
struct MetricChain
{
    std::uint32_t generation = 0;
    std::uint64_t identity = 0;
    std::string subject;
    std::string metric;
    std::string unit;
    HopObservation hops[7];                                 // indexed by Hop; 0 stays empty
    std::map<std::uint32_t, HopObservation> bySequence[7];  // per hop, by publication sequence
    bool expected = false;
    bool refused = false;
    std::string refusalReason;
    std::vector<LinkResult> links;
};

/** True for a chain whose subject begins with "master" (it uses kMasterLadder). */
bool usesMasterLadder (const MetricChain& chain);

/** Complete: as many links as its ladder, every one AGREES, every hop the ladder needs
    observed. */
bool isComplete (const MetricChain& chain);

/** The audit of one capture. */
struct ChainReport
{
    struct HopCoverage
    {
        std::uint8_t from = NONE;
        std::uint8_t to = NONE;
        std::int32_t agrees = 0;
        std::int32_t disagrees = 0;
        std::int32_t notObserved = 0;
    };

    std::uint32_t generation = 0;
    std::vector<MetricChain> chains;  // declared pairs first, then undeclared in order of appearance
    std::uint64_t dropped = 0;        // trace records known to be lost
    bool selfTestRan = false;
    bool selfTestPassed = false;
    ChainExpectation expectation;

    // The Readers' trace file is read up to a bound. Bytes at its start beyond the bound
    // were not read (drop notes in them are unknown, so they block proof); an unfinished
    // last line, still being appended by a Reader, is left for later and only mentioned.
    std::uint64_t readerBytesSkipped = 0;
    std::uint64_t readerUnfinishedLines = 0;

    bool productPathProven() const;
    int chainsUnexplained() const;
    int chainsRefused() const;
    std::vector<std::string> blockers() const;

    /** The six coverage lines of the report, in report order. */
    std::vector<HopCoverage> hopCoverage() const;
};

/** The canonical print of a value: "%.*f" with decimals clamped to 0..12. */
std::string formatCanonical (double value, int decimals);

/** The precision a SERIALIZED link allows: 0.5 x 10^-decimals. */
double permittedDeltaFor (int decimals);

LinkResult evaluateLink (const MetricChain& chain, const LinkSpec& link);

/** The audit of `count` records (null allowed when count <= 0); dropped 0 and both
    self-test flags false. */
ChainReport buildReport (const TraceRecord* records, int count, std::uint32_t generation,
                         const ChainExpectation& expectation,
                         const std::vector<RefusalRecord>& refusals);
} // namespace nemro::chain

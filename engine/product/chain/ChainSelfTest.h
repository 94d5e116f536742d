#pragma once

// The chain self test: seeds one violation per check into synthetic chains and shows that
// the audit fires on each. A clean chain report is only worth as much as the audit's
// demonstrated ability to fail, so the report records whether this ran and passed.
//
// The self test runs against an AuditUnderTest: the real audit by default. Tests hand it a
// deliberately broken audit to show that every check notices the fault it exists for.

#include "engine/product/chain/ChainAudit.h"

#include <functional>
#include <string>
#include <vector>

namespace nemro::chain
{
struct SelfTestResult
{
    bool allPassed = true;
    std::vector<std::string> passed;  // in run order
    std::vector<std::string> failed;  // in run order
};

// --- classification of two capture passes ------------------------------------------------
// Two traced passes over the same metric are compared: where did a difference come from?

enum class PassClass
{
    CONSISTENT,                   // both passes carried the same producer value to the payload
    PLUMBING_OR_CONSUMER_DEFECT,  // producer identical, payload differs (box not agreeing)
    MEASUREMENT_VARIABILITY,      // producer differs on identical content
    CONSUMER_NOT_PLUMBED,         // producer and box agree, payload differs
    INSUFFICIENT,                 // a pass lacks the producer (or payload) value
    NOT_COMPARABLE                // producer differs and the content was not identical
};

const char* passClassName (PassClass c) noexcept;

struct PassObservation
{
    bool hasProducer = false;
    double producer = 0.0;
    bool hasBox = false;
    double box = 0.0;
    bool hasPayload = false;
    double payload = 0.0;
};

struct PassPair
{
    bool identicalContent = false;  // both passes measured the same audio
    PassObservation first;
    PassObservation second;
};

PassClass classifyPasses (const PassPair& pair);

// --- the audit the self test exercises ----------------------------------------------------

struct AuditUnderTest
{
    std::function<LinkResult (const MetricChain&, const LinkSpec&)> evaluateLink;
    std::function<double (int)> permittedDelta;
    std::function<ChainReport (const TraceRecord*, int, std::uint32_t, const ChainExpectation&,
                               const std::vector<RefusalRecord>&)> buildReport;
    std::function<bool (const ChainReport&)> productPathProven;
    std::function<int (const ChainReport&)> chainsUnexplained;
    std::function<int (const ChainReport&)> chainsRefused;
    std::function<std::vector<std::string> (const ChainReport&)> blockers;
    std::function<PassClass (const PassPair&)> classifyPasses;
};

/** The audit this program reports with. */
AuditUnderTest realAudit();

/** A declared chain with no observations: generation 7, identity 99. */
MetricChain seedChain (const char* subject, const char* metric, const char* unit);

/** Runs the 29 checks, in order, on synthetic data only; touches neither the ring nor any
    file. */
SelfTestResult runSelfTest();
SelfTestResult runSelfTest (const AuditUnderTest& audit);

/** The 29 check names, in run order. */
const std::vector<std::string>& selfTestCheckNames();
} // namespace nemro::chain

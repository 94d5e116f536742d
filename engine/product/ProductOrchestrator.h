#pragma once

// The product orchestrator: turns one routed request into everything the request path needs (a
// sealed measurement box, a sealed evidence package, the evidence wire JSON, the identity the
// answer will be filed under, the chain-audit expectation and every refusal line), and files the
// answer when it comes back. It refuses rather than substitutes: a decision that names an
// impossible subject, a chip on a route whose subject is not a chip, or a comparison without a
// reference ends with a refusal text and no request.
//
// How the chat's request sender uses it (message thread, one request at a time):
//   1. Analyze action: after NemroAudioProcessor::bumpCaptureGeneration, set
//      history.armed_generation to the new capture generation (and, with NEMRO_V2_CHAIN_TRACE
//      "1", arm the trace with chain::startTracedCapture).
//   2. Route: FollowUpRouterV2::facts(input, source, history, isAnalyze), then routeAnalyze or
//      routeQuestion; move the Decision into last_decision.
//   3. outcome = execute(last_decision, input, isAnalyze). ok && handled_locally: a dismissal,
//      answered in place; ok: send the request built from the outcome (the box for the canonical
//      snapshot is `box`); not ok: show outcome.refusals.
//   4. When chainReportDue(outcome), write the chain report with outcome.expectation and
//      outcome.refusal_records (chain::writeChainReport); a typed question asked while an
//      Analyze's report is armed leaves it armed for that Analyze.
//   5. Keep outcome.binding; with the answer call onResponse(binding, true, answer,
//      outcome.refusals) (or onResponse(binding, false, why, outcome.refusals) for a request
//      refused before sending) and show the result's text.

#include "engine/evidence/EvidenceBuilder.h"
#include "engine/evidence/MeasurementBoxV2.h"
#include "engine/product/EvidenceWire.h"
#include "engine/product/ProductDataSource.h"
#include "engine/product/ResponseHistory.h"
#include "engine/product/Routes.h"
#include "engine/product/chain/ChainAudit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nemro::product
{
/** The request as checked: the evidence request when `valid`, else the one refusal. */
struct RequestPlan
{
    bool valid = false;
    nemro::evidence::EvidenceRequest request;
    std::vector<std::string> refusals;
};

/** The plan checks, in order (chip by route, subject, supporting chips, references, the
    relationship flag and the reference a comparison needs); the first that fails ends them. */
RequestPlan checkPlan(const Decision& decision, const ActionInput& input);

/** Declares `subjectKey` (once) with the eight traced metrics; an empty key does nothing. */
void declareSubject(chain::ChainExpectation& expectation, const std::string& subjectKey);

struct Outcome
{
    bool ok = false;              // built and serialised: the caller may send the request
    bool handled_locally = false; // a dismissal, answered without a request
    Route route = STEM_ANALYZE;
    nemro::evidence::EvidencePackage package; // sealed when ok
    nemro::render::ResponseBinding binding;
    std::string evidence_json; // the wire JSON when ok
    nemro::wire::WireResult wire;
    std::vector<std::string> refusals; // every refusal, defect and violation line, in order
    chain::ChainExpectation expectation;
    std::vector<chain::RefusalRecord> refusal_records;
    bool is_analyze = false; // the request came from the Analyze button
};

/** The chain report the trace ring is armed for, if any. */
struct ArmedChainReport
{
    bool armed = false;
    std::uint32_t generation = 0; // the capture generation the ring traces
};

class ProductOrchestratorV2
{
public:
    /** `source` outlives the orchestrator. */
    explicit ProductOrchestratorV2(IProductDataSource& source);

    Outcome execute(const Decision& decision, const ActionInput& input, bool isAnalyze);

    /** Binds an answer (`ok`) or the record of a request refused before sending (`ok` false,
        `text` the explanation) to its request's subject and files it. Nothing is filed, and the
        result's ok is false, when the binding carries no subject. */
    nemro::render::RenderedResponse onResponse(const nemro::render::ResponseBinding& binding, bool ok,
                                               const std::string& text, const std::vector<std::string>& refusals);

    /** What the process's trace ring is armed for. */
    static ArmedChainReport armedChainReport() noexcept;
    /** True when the chain report is this outcome's to write: the ring is armed, the request
        came from the Analyze button and its capture is the one the ring traces. A typed
        question never consumes it. */
    static bool chainReportDue(const Outcome& outcome) noexcept;

    IProductDataSource& source;
    nemro::box_v2::MeasurementBoxV2 box;              // the current request's box
    nemro::box_v2::MeasurementBoxV2 last_analyze_box; // the sealed box of the last clean Analyze
    bool has_last_analyze = false;
    history::HistoryStoreV2 history;
    Decision last_decision;
};

/** The defect line of a declared chip the box holds no snapshot for. */
std::string missingProducerLine(const std::string& subjectKey);
} // namespace nemro::product

/*
 * Turns a routing Decision into the evidence document sent with a request, then files both the
 * package and the answer that comes back. execute runs numbered steps: provisional binding, plan
 * checks, declared subjects, the measurement box, package building, chain tracing, serializing,
 * and filing. Between calls it keeps the box of the last Analyze whose box had no seal violations.
 * A later question reuses that box instead of reading live state. onResponse receives the binding
 * execute produced, cleans the answer text and files it in the same history.
 */
#include "engine/product/ProductOrchestrator.h"

#include "engine/product/ByteClass.h"
#include "engine/product/chain/ChainTrace.h"

#include <algorithm>

namespace nemro::product
{
namespace
{
// Example: {3,1,3} becomes {1,3}.
void sortUnique(std::vector<std::int32_t>& list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// On these routes the relationships flag is taken from the decision, and execute declares every
// named chip as a subject.
bool relationshipsRoute(Route route)
{
    return route == FULLMIX_ANALYZE || route == FULLMIX_FOLLOWUP || route == STEMS_OVERVIEW
        || route == SPECTRUM_FOLLOWUP;
}

// The chip number of a "chip:N" key; 0 for any other key.
long chipOfKey(const std::string& key)
{
    static const std::string prefix = "chip:";
    // A key with another prefix, or "chip:" with no digits, gives 0.
    if (key.compare(0, prefix.size(), prefix) != 0 || key.size() == prefix.size())
        return 0;
    long n = 0;
    for (std::size_t i = prefix.size(); i < key.size(); ++i)
    {
        // Any non-digit gives 0. Stopping once n passes 1000000 keeps the multiplication from
        // overflowing long. Example: "chip:12" gives 1 then 12; "chip:1a" gives 0.
        if (!bytes::isDigit(key[i]) || n > 1000000)
            return 0;
        n = n * 10 + (key[i] - '0');
    }
    return n;
}
} // namespace

// Checks a Decision against the rules of its route and fills an EvidenceRequest. The first failed
// check returns at once with its one sentence; only the path that reaches the end sets valid.
RequestPlan checkPlan(const Decision& d, const ActionInput& input)
{
    RequestPlan plan;
    const std::string r = routeName(d.route);
    const auto value = static_cast<unsigned>(d.route);
    const auto refuse = [&plan](std::string text) {
        plan.refusals.push_back(std::move(text));
        return plan;
    };

    // This relies on the stem routes being numbered at or below STEM_FOLLOWUP.
    if (value <= STEM_FOLLOWUP)
    {
        if (d.chip < 1 || d.chip > 32)
            return refuse(r + ": no chip selected. A stem question must name a chip 1..32 -- public chips map external "
                              "Reader slots 0..31, and the internal master is not slot 0.");
    }
    else if (d.chip != 0)
    {
        return refuse(r + ": a chip was named on a route whose subject is not a chip. Refused rather than dropped, "
                          "because silently ignoring it would turn a caller bug into a question answered about the "
                          "wrong source.");
    }
    const std::string subject = routeSubjectKey(d.route, d.chip);
    if (subject.empty())
        return refuse(r + ": the subject could not be resolved.");

    std::vector<std::int32_t> supporting = d.supporting_chips;
    // An empty list passes on any route. A non-empty one is allowed only on a Mastering follow-up,
    // with every chip in 1..32.
    if (!supporting.empty())
    {
        if (d.route != MASTERING_FOLLOWUP)
            return refuse(r + ": supporting chips are honoured only on a Mastering follow-up. Accepting them here "
                              "would let a Mastering Analyze be assembled out of stem evidence.");
        for (std::int32_t chip : supporting)
            if (chip < 1 || chip > 32)
                return refuse("supporting chip " + std::to_string(chip) + " is outside 1..32.");
        sortUnique(supporting);
    }

    std::vector<std::int32_t> references = d.references;
    // Each reference is range-checked on every route before duplicates are removed.
    for (std::int32_t ref : references)
        if (ref < 1 || ref > 3)
            return refuse("reference " + std::to_string(ref) + " is outside 1..3.");
    sortUnique(references);

    // Relationships default to false. On Mastering they also need at least one supporting chip.
    bool relationships = false;
    if (relationshipsRoute(d.route))
        relationships = d.include_relationships;
    else if (d.route == MASTERING_FOLLOWUP)
        relationships = !supporting.empty() && d.include_relationships;
    else if (d.route == REFERENCE_COMPARE && references.empty())
        return refuse("REFERENCE_COMPARE: no reference was requested. A compare-to-reference request with nothing to "
                      "compare against would produce comparison prose with no reference behind it, so it is refused "
                      "here rather than sent.");

    nemro::evidence::EvidenceRequest& q = plan.request;
    q.context = routeContext(d.route);
    q.intent = routeIntent(d.route);
    q.chip = d.chip;
    q.supporting_chips = std::move(supporting);
    q.references = std::move(references);
    q.genre = input.genre;
    q.stem_type = d.stem_type;
    q.include_diagnostics = input.include_diagnostics;
    q.include_relationships = relationships;
    // The subject is filed under the same context the request uses; reanalysis follows the
    // router's previous-package flag.
    q.subject_context = q.context;
    q.subject_key = subject;
    q.reanalysis = d.compare_with_previous;
    plan.valid = true;
    return plan;
}

void declareSubject(chain::ChainExpectation& expectation, const std::string& subjectKey)
{
    // Empty or already declared keys are skipped, so each subject's traced metrics are expected
    // only once.
    if (subjectKey.empty()
        || std::find(expectation.subjects.begin(), expectation.subjects.end(), subjectKey) != expectation.subjects.end())
        return;
    expectation.subjects.push_back(subjectKey);
    for (const char* const* metric = chain::tracedMetrics(); *metric != nullptr; ++metric)
        expectation.expect(subjectKey, *metric);
}

std::string missingProducerLine(const std::string& subjectKey)
{
    return subjectKey
         + ": declared by this request, but the box holds no snapshot for it. This is not recorded as a refusal -- an "
           "expected producer that did not reach its consumer is the defect, not an explanation for one.";
}

ProductOrchestratorV2::ProductOrchestratorV2(IProductDataSource& dataSource) : source(dataSource) {}

Outcome ProductOrchestratorV2::execute(const Decision& decision, const ActionInput& input, bool isAnalyze)
{
    // 1. The provisional binding.
    Outcome outcome;
    // The binding is filled before any return, so a refused outcome still names its route and
    // subject.
    outcome.is_analyze = isAnalyze;
    outcome.refusals = decision.refusals;
    outcome.route = decision.route;
    outcome.binding.context = routeContext(decision.route);
    outcome.binding.intent = routeIntent(decision.route);
    outcome.binding.route_name = routeName(decision.route);
    outcome.binding.subject_key = routeSubjectKey(decision.route, decision.chip);
    outcome.binding.chip = decision.chip;

    // 2. A question after a clean Analyze is answered from that Analyze's box.
    const bool reuse = !isAnalyze && has_last_analyze;
    // A question reuses the kept Analyze box, so its answer is bound to the generation and capture
    // that Analyze measured, not to live state.
    if (reuse)
    {
        outcome.binding.generation = last_analyze_box.identity.generation;
        outcome.binding.capture_id = last_analyze_box.identity.capture_id;
    }
    else
    {
        outcome.binding.generation = source.captureGeneration();
        outcome.binding.capture_id = source.captureId();
    }

    // 3. The router refused.
    if (!decision.dispatch)
        return outcome;

    // 4. A dismissal is answered in place.
    if (decision.action == 1)
    {
        // The dismissal is filed under the tab's follow-up subject, not the decision's route. It
        // is skipped when the key or topic is empty, and no wire is produced.
        const std::string key = routeSubjectKey(followUpTwin(input.route), input.chip);
        if (!key.empty() && !decision.topic.empty())
            history.dismiss(key, decision.topic);
        outcome.ok = true;
        outcome.handled_locally = true;
        return outcome;
    }

    // 5-6. The plan.
    RequestPlan plan = checkPlan(decision, input);
    // Plan refusals follow the router's refusals in the outcome.
    outcome.refusals.insert(outcome.refusals.end(), plan.refusals.begin(), plan.refusals.end());
    if (!plan.valid)
        return outcome;
    const nemro::evidence::EvidenceRequest& request = plan.request;

    // 7. What this request declares it must carry.
    outcome.expectation.generation = source.captureGeneration();
    outcome.expectation.route = routeName(decision.route);
    if (relationshipsRoute(decision.route))
    {
        for (const auto& entry : source.chipNames())
            declareSubject(outcome.expectation, "chip:" + std::to_string(entry.first));
    }
    else
    {
        declareSubject(outcome.expectation, request.subject_key);
    }
    // A supporting chip already declared through a relationship route is skipped by
    // declareSubject.
    for (std::int32_t chip : request.supporting_chips)
        declareSubject(outcome.expectation, "chip:" + std::to_string(chip));

    // 8. The box: the kept Analyze box, or a fresh one filled and sealed now.
    if (reuse)
    {
        box = last_analyze_box;
    }
    else
    {
        // The capture identity is set before fillBox, which requires it. The box is sealed only
        // after filling.
        box = nemro::box_v2::MeasurementBoxV2();
        const std::uint64_t captureId = source.captureId();
        box.setCapture(captureId, source.captureGeneration());
        std::vector<std::string> fillRefusals;
        source.fillBox(box, fillRefusals);
        outcome.refusals.insert(outcome.refusals.end(), fillRefusals.begin(), fillRefusals.end());
        box.sealed = true;
        // Only an Analyze whose box has no seal violations replaces the kept box that later
        // questions reuse.
        if (isAnalyze && box.seal_violations.empty())
        {
            last_analyze_box = box;
            has_last_analyze = true;
        }
    }
    // Seal violations are reported for a reused box as well as a fresh one.
    for (const auto& violation : box.seal_violations)
        outcome.refusals.push_back("box seal violation: " + violation);

    // 9. Every declared chip must have reached the box.
    for (const auto& subject : outcome.expectation.subjects)
    {
        // Non-chip keys give 0 and are skipped. A chip above 32 counts as missing without indexing
        // chip_ingested. Example: "chip:5" checks chip_ingested[4].
        const long chip = chipOfKey(subject);
        if (chip > 0 && (chip > 32 || !box.chip_ingested[static_cast<std::size_t>(chip - 1)]))
            outcome.refusals.push_back(missingProducerLine(subject));
    }

    // 10. The evidence package.
    nemro::evidence::EvidenceBuilder builder;
    builder.box = &box;
    builder.provider = &source.tolerances();
    const history::SubjectHistory* previous = history.find({ request.subject_context, request.subject_key });
    // The package is built against the filed one only when reanalysis was asked for and a last
    // package exists. Otherwise it is built unsealed and then marked sealed, since the wire
    // refuses unsealed packages.
    if (request.reanalysis && previous != nullptr && previous->has_last)
    {
        outcome.package = builder.build(request, previous->last_package);
    }
    else
    {
        outcome.package = builder.buildUnsealed(request);
        outcome.package.sealed = true;
    }
    const nemro::evidence::EvidencePackage& package = outcome.package;

    // 11. Its blockers and refusals.
    outcome.refusals.insert(outcome.refusals.end(), package.blockers.begin(), package.blockers.end());
    // Each package refusal is also kept as a structured record with its source, metric and reason.
    for (const auto& refusal : package.refusals)
        outcome.refusal_records.push_back({ refusal.source, refusal.metric, refusal.reason });

    // 12. The EVIDENCE hops.
    if (chain::ring().isEnabled())
        for (const auto& m : package.measurements)
            if (!m.diagnostic_only && chain::isTracedMetric(m.metric.c_str()))
                chain::observe(chain::EVIDENCE, package.capture_generation, package.capture_id, m.source.c_str(),
                               m.metric.c_str(), m.unit.c_str(), m.value, 0);

    // 13. The binding the answer will be filed under.
    outcome.binding.context = request.subject_context;
    outcome.binding.intent = request.intent;
    outcome.binding.subject_key = request.subject_key;
    outcome.binding.chip = request.chip;
    outcome.binding.generation = package.capture_generation;
    outcome.binding.capture_id = package.capture_id;
    outcome.binding.subject_label.clear();
    for (const auto& subject : package.subjects)
        if (subject.key == request.subject_key)
            outcome.binding.subject_label = subject.display_name;

    // 14. The wire.
    nemro::wire::WireRouting routing;
    routing.skill = input.skill;
    routing.language = input.language;
    routing.route = routeName(decision.route);
    routing.client_version = input.client_version;
    routing.session_id = input.session_id;
    routing.question = input.question;
    routing.supporting_chips = request.supporting_chips;
    // The wire's own refusals are appended. A failed wire returns before evidence_json is set and
    // before anything is filed.
    outcome.wire = nemro::wire::EvidenceWireV1().serialize(package, routing);
    outcome.refusals.insert(outcome.refusals.end(), outcome.wire.refusals.begin(), outcome.wire.refusals.end());
    if (!outcome.wire.ok)
        return outcome;

    // 15. Filed; a history refusal does not stop the request.
    outcome.evidence_json = outcome.wire.json;
    // History refusals are copied in only when recordPackage added one. The outcome is still ok.
    const std::size_t before = history.refusals.size();
    history.recordPackage({ request.subject_context, request.subject_key }, package);
    if (history.refusals.size() != before)
        outcome.refusals.insert(outcome.refusals.end(), history.refusals.begin(), history.refusals.end());
    outcome.ok = true;
    return outcome;
}

nemro::render::RenderedResponse ProductOrchestratorV2::onResponse(const nemro::render::ResponseBinding& binding,
                                                                  bool ok, const std::string& text,
                                                                  const std::vector<std::string>& refusals)
{
    nemro::render::RenderedResponse result;
    result.binding = binding;
    // A successful answer with no subject key is refused before cleaning and is never filed.
    if (ok)
    {
        if (binding.subject_key.empty())
        {
            result.render_refusals.emplace_back(nemro::render::kUnidentifiedResponseRefusal);
            return result;
        }
        result.raw = text;
        result.text = nemro::render::RendererV2::clean(text);
        // Sections are split from the cleaned text, not the raw one.
        result.sections = nemro::render::RendererV2::splitSections(result.text, binding);
        result.refusals = refusals;
        result.ok = true;
    }
    else
    {
        // A blocked answer keeps its text both as the block reason and as the displayed text. It
        // is filed as unanswered only when the binding has a subject key.
        result.blocked = true;
        result.block_reason = text;
        result.refusals = refusals;
        if (binding.subject_key.empty())
        {
            result.render_refusals.emplace_back(nemro::render::kUnidentifiedBlockRefusal);
            return result;
        }
        result.text = text;
        result.ok = true;
    }
    history::ResponseRecord record;
    record.context = binding.context;
    record.intent = binding.intent;
    record.subject_key = binding.subject_key;
    record.chip = binding.chip;
    record.generation = binding.generation;
    record.capture_id = binding.capture_id;
    record.text = result.text;
    // answered is false exactly for blocked responses.
    record.answered = !result.blocked;
    history.recordResponse(record);
    return result;
}

ArmedChainReport ProductOrchestratorV2::armedChainReport() noexcept
{
    const chain::Ring& ring = chain::ring();
    ArmedChainReport armed;
    armed.armed = ring.isEnabled();
    // Generation is 0 when the ring is not enabled.
    armed.generation = armed.armed ? ring.generation.load(std::memory_order_relaxed) : 0;
    return armed;
}

bool ProductOrchestratorV2::chainReportDue(const Outcome& outcome) noexcept
{
    const ArmedChainReport armed = armedChainReport();
    // Due only for an Analyze outcome bound to the generation the ring is currently tracing.
    return armed.armed && outcome.is_analyze && outcome.binding.generation == armed.generation;
}
} // namespace nemro::product

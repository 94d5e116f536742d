// The evidence path end to end: real Reader processes and the processor, an Analyze routed and
// executed through the product orchestrator over the plug-in's data source, its wire JSON, its
// history entry and answer, and with the chain trace on, the chain report of that Analyze.

#include "engine/product/FollowUpRouter.h"
#include "engine/product/ProductOrchestrator.h"
#include "engine/product/chain/ChainReportFile.h"
#include "engine/product/chain/ChainTrace.h"
#include "processor/ProductDataSourceV2.h"
#include "reader/plugin/UserFolder.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/ReaderProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace nemro::product;
using nemro::test::ReaderProcess;
using nemro::processor_test::TestHost;
using nemro::processor_test::sine;

namespace
{
// The environment variable for this test and the Reader processes it starts.
struct ScopedVariable
{
    ScopedVariable(const char* variable, const char* value) : name(variable) { ::setenv(name, value, 1); }
    ~ScopedVariable() { ::unsetenv(name); }
    const char* name;
};

std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ActionInput analyzeOn(Route route, std::int32_t chip)
{
    ActionInput input;
    input.route = route;
    input.chip = chip;
    input.genre = "Tech House";
    input.skill = INTERMEDIATE;
    input.session_id = "session-1";
    return input;
}
} // namespace

TEST(ProductPath, AnAnalyzeOfTwoReadersGivesASealedPackageItsWireAHistoryEntryAndAProvenChain)
{
    const ScopedVariable trace("NEMRO_V2_CHAIN_TRACE", "1");
    TestHost host(48000.0, 512);
    auto& p = host.p();
    ReaderProcess a(host.segment.get());
    ReaderProcess b(host.segment.get());
    const int slotA = a.receive();
    const int slotB = b.receive();
    ASSERT_GE(slotA, 0);
    ASSERT_GE(slotB, 0);

    ProductDataSourceV2 source(p);
    ProductOrchestratorV2 orchestrator(source);
    const std::filesystem::path folder = nemro::reader::userNemroFolder().getFullPathName().toStdString();

    // The Analyze action: a new capture, the history's armed generation, the traced capture.
    p.pumpSpectralEngines();
    p.bumpCaptureGeneration();
    const std::uint32_t generation = p.captureGeneration.load();
    orchestrator.history.armed_generation = generation;
    ASSERT_TRUE(nemro::chain::startTracedCapture(folder, generation));
    EXPECT_EQ(ProductOrchestratorV2::armedChainReport().generation, generation);

    // The capture: the master plays, and so do both Readers (each tick also drains its trace).
    for (int step = 0; step < 60; ++step)
    {
        ASSERT_GE(a.tick(), 0);
        ASSERT_GE(b.tick(), 0);
        host.run(5 * 512 / 48000.0, sine(220.0, 0.4, 48000.0));
        p.pumpSpectralEngines();
    }

    // A typed question while the capture's report is armed does not take it.
    ActionInput question = analyzeOn(STEM_FOLLOWUP, slotA + 1);
    question.question = "is the kick loud enough?";
    question.has_capture = true;
    const Outcome early = orchestrator.execute(
        FollowUpRouterV2::routeQuestion(question, FollowUpRouterV2::facts(question, source, orchestrator.history, false)),
        question, false);
    EXPECT_TRUE(early.ok);
    EXPECT_FALSE(ProductOrchestratorV2::chainReportDue(early));

    // The capture ends: the Analyze's request.
    const ActionInput input = analyzeOn(STEM_ANALYZE, slotA + 1);
    orchestrator.last_decision =
        FollowUpRouterV2::routeAnalyze(input, FollowUpRouterV2::facts(input, source, orchestrator.history, true));
    orchestrator.last_decision.stem_type = "kick"; // the Reader's name says nothing of what it carries
    const Outcome outcome = orchestrator.execute(orchestrator.last_decision, input, true);
    ASSERT_TRUE(outcome.ok) << (outcome.refusals.empty() ? "" : outcome.refusals.front());
    EXPECT_TRUE(outcome.package.sealed);
    EXPECT_TRUE(orchestrator.box.sealed);
    EXPECT_TRUE(orchestrator.box.seal_violations.empty());
    EXPECT_TRUE(orchestrator.box.chip_ingested[static_cast<std::size_t>(slotA)]);
    EXPECT_TRUE(orchestrator.box.chip_ingested[static_cast<std::size_t>(slotB)]);
    EXPECT_EQ(outcome.binding.subject_key, "chip:" + std::to_string(slotA + 1));
    EXPECT_EQ(outcome.binding.subject_label, "Channel " + std::to_string(slotA + 1));
    EXPECT_EQ(outcome.binding.generation, generation);

    const auto wire = nlohmann::ordered_json::parse(outcome.evidence_json);
    EXPECT_EQ(wire["route"], "STEM_ANALYZE");
    EXPECT_EQ(wire["capture"]["generation"], generation);
    EXPECT_EQ(wire["subjects"][0]["key"], outcome.binding.subject_key);
    EXPECT_EQ(wire["subjects"][0]["provenance"], "reader wire");
    EXPECT_GT(wire["counts"]["measurements"].get<int>(), 0);
    const auto* filed = orchestrator.history.find({ STEM, outcome.binding.subject_key });
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->last_package.capture_generation, generation);

    // The chain report belongs to this Analyze; the Readers drain their last publications first.
    ASSERT_TRUE(ProductOrchestratorV2::chainReportDue(outcome));
    ASSERT_GE(a.tick(), 0);
    ASSERT_GE(b.tick(), 0);
    ASSERT_TRUE(nemro::chain::writeChainReport(folder, p.captureGeneration.load(), outcome.expectation,
                                               outcome.refusal_records));
    EXPECT_FALSE(ProductOrchestratorV2::armedChainReport().armed);
    const std::string report = readText(folder / nemro::chain::kReportFileName);
    EXPECT_NE(report.find("PRODUCT PATH PROVEN : YES"), std::string::npos) << report;
    EXPECT_NE(report.find("chains EXPECTED    : 8"), std::string::npos) << report;
    // A calibrated metric of the kick's travels every hop from the Reader to the payload.
    EXPECT_NE(report.find(" / stereo_correlation (-1..1)  6/6 hops  PROVEN"), std::string::npos) << report;
    EXPECT_NE(report.find("TRANSPORT_READ -> BOX  agrees 1, disagrees 0, not observed 0   [PROVEN]"), std::string::npos)
        << report;

    // The answer is filed under the Analyze's subject.
    const auto rendered = orchestrator.onResponse(outcome.binding, true, "## LEVEL\nThe **kick** sits well.",
                                                  outcome.refusals);
    EXPECT_TRUE(rendered.ok);
    EXPECT_EQ(rendered.text, "LEVEL\nThe kick sits well.");
    ASSERT_EQ(orchestrator.history.find({ STEM, outcome.binding.subject_key })->responses.size(), 1u);
}

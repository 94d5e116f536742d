// The evidence path's plain parts: the route of each chat context, the request body member by
// member (read back with an independent JSON parser), the refusal text, the snapshot's
// completeness test and the trend row.

#include "chat/text/EvidenceRequest.h"
#include "tests/chat/text/TestBodyJson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nemro::chat;
using namespace nemro::product;
using nemro::test::keysOf;

namespace
{
// Minimal evidence document. Later tests search for its exact text inside the serialized body, so
// any change here must stay valid JSON that the builder copies byte for byte.
const std::string kEvidence = R"({"schema":"nemro.evidence.v1","measurements":[]})";
} // namespace

// Each context number maps to one route for an analyze request and one for a question. Contexts 3
// and 5 give the same route either way. Context 6 and the out-of-range -1 both come back as
// STEM_ANALYZE.
TEST(EvidenceRequest, RouteOfEachChatContext)
{
    struct Case
    {
        int context;
        Route analyze, question;
    };
    const Case cases[] = {
        { 0, STEM_ANALYZE, STEM_FOLLOWUP },          { 1, FULLMIX_ANALYZE, FULLMIX_FOLLOWUP },
        { 2, MASTERING_ANALYZE, MASTERING_FOLLOWUP }, { 3, SPECTRUM_FOLLOWUP, SPECTRUM_FOLLOWUP },
        { 4, FULLMIX_ANALYZE, FULLMIX_FOLLOWUP },     { 5, STEMS_OVERVIEW, STEMS_OVERVIEW },
        { 6, STEM_ANALYZE, STEM_ANALYZE },            { -1, STEM_ANALYZE, STEM_ANALYZE },
    };
    // Streaming the context number into each expectation names the failing row when a route
    // differs.
    for (const Case& c : cases)
    {
        EXPECT_EQ(routeOfChatContext(c.context, true), c.analyze) << c.context;
        EXPECT_EQ(routeOfChatContext(c.context, false), c.question) << c.context;
    }
}

TEST(EvidenceRequest, AnAnalyzeBodyCarriesEveryMemberInOrder)
{
    EvidenceBody b;
    b.kind = "analyze";
    b.content = kEvidenceAnalyzeContent;
    b.subjectKey = "chip:3";
    b.snapshotJson = R"({"side":"box","analysis_run_id":7})";
    b.langDirective = "Antworte auf \"Deutsch\".\nKeep terms in English.";
    b.langBlock = "OUTPUT LANGUAGE: German\r\n";
    // Each chip entry is name, stem type and user-selected flag. The quoted name checks escaping,
    // and "FX 1" checks that an empty stem type is still written.
    b.chipTypes = { { "Master", "master", false }, { "Kick \"In\"", "kick", true }, { "FX 1", "", false } };
    b.evidenceJson = kEvidence;

    const std::string text = evidenceRequestBody(b);
    // rfind at position 0 is a starts-with check. It pins the model, temperature 0, seed 42 and
    // the order of the first members as exact text, which a parsed comparison would not catch.
    EXPECT_EQ(text.rfind("{\"model\":\"gpt-4o\",\"temperature\":0,\"seed\":42,\"messages\":[{\"role\":\"user\",", 0), 0u);
    // ordered_json keeps the members in the order they were written, so keysOf reports the body's
    // own order rather than a sorted one.
    const auto body = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(keysOf(body), (std::vector<std::string> { "model", "temperature", "seed", "messages", "nemro" }));
    // The expected messages are built by pasting the content in raw. This only parses if
    // kEvidenceAnalyzeContent holds no character that JSON would need escaped.
    EXPECT_EQ(body["messages"], nlohmann::ordered_json::parse(R"([{"role":"user","content":")"
                                                              + std::string(kEvidenceAnalyzeContent) + "\"}]"));
    const auto& nemro = body["nemro"];
    EXPECT_EQ(keysOf(nemro), (std::vector<std::string> { "kind", "subject", "snapshot", "slots" }));
    EXPECT_EQ(nemro["kind"], "analyze");
    EXPECT_EQ(nemro["subject"], "chip:3");
    // The snapshot is read by key, so it must be embedded as a JSON object and not as a quoted
    // string.
    EXPECT_EQ(nemro["snapshot"]["analysis_run_id"], 7);
    const auto& slots = nemro["slots"];
    EXPECT_EQ(keysOf(slots), (std::vector<std::string> { "lang_directive", "lang_block", "chip_types", "evidence_v1" }));
    EXPECT_EQ(slots["lang_directive"], b.langDirective);
    EXPECT_EQ(slots["lang_block"], "OUTPUT LANGUAGE: German\n");   // the wire's escape drops carriage returns
    EXPECT_EQ(slots["chip_types"], nlohmann::ordered_json::parse(
                                       R"([{"name":"Master","stem_type":"master","user_selected":false},)"
                                       R"({"name":"Kick \"In\"","stem_type":"kick","user_selected":true},)"
                                       R"({"name":"FX 1","stem_type":"","user_selected":false}])"));
    // Member order is checked inside a chip entry too, not just across the whole array.
    EXPECT_EQ(keysOf(slots["chip_types"][0]), (std::vector<std::string> { "name", "stem_type", "user_selected" }));
    // The evidence is copied unchanged.
    EXPECT_NE(text.find(",\"evidence_v1\":" + kEvidence + "}}}"), std::string::npos);
}

// With only kind, content and evidence set, the subject, the snapshot and every other slot are
// left out. The slots object then opens directly with evidence_v1.
TEST(EvidenceRequest, AFollowUpWithNothingOptionalStartsItsSlotsWithTheEvidence)
{
    EvidenceBody b;
    b.kind = "followup";
    // Each backslash in the question must come out doubled in the body, which is why the expected
    // C++ literal shows four.
    b.content = "is the \\kick\\ too loud?";
    b.evidenceJson = kEvidence;
    EXPECT_EQ(evidenceRequestBody(b),
              "{\"model\":\"gpt-4o\",\"temperature\":0,\"seed\":42,\"messages\":[{\"role\":\"user\",\"content\":\"is the "
              "\\\\kick\\\\ too loud?\"}],\"nemro\":{\"kind\":\"followup\",\"slots\":{\"evidence_v1\":"
                  + kEvidence + "}}}");
}

// With no reasons, refusalText gives one fixed sentence. With one or more reasons, each becomes a
// "- " bullet, joined by a single newline with no trailing newline.
TEST(EvidenceRequest, RefusalTextAndSnapshotCompleteness)
{
    EXPECT_EQ(refusalText({}), "NEMRO could not assemble the evidence for this request.");
    EXPECT_EQ(refusalText({ "Stem Analyze with no chip selected." }), "- Stem Analyze with no chip selected.");
    EXPECT_EQ(refusalText({ "a", "b" }), "- a\n- b");

    // Only the run flag, two sources and a matching count are set. The ASSERT shows that the
    // defaults of every other checked field already count as complete.
    nemro::canon::RunDump good;
    good.has_analysis_run = true;
    good.sources.resize(2);
    good.source_count = 2;
    ASSERT_TRUE(snapshotComplete(good));
    // Each entry breaks exactly one condition. The first element is the label printed when
    // snapshotComplete still accepts the broken dump.
    const std::vector<std::pair<const char*, void (*)(nemro::canon::RunDump&)>> spoilt = {
        { "no analysis run", [](nemro::canon::RunDump& d) { d.has_analysis_run = false; } },
        { "ingest after the seal", [](nemro::canon::RunDump& d) { d.seal_violations.push_back("late"); } },
        { "no source", [](nemro::canon::RunDump& d) { d.sources.clear(), d.source_count = 0; } },
        { "count differs", [](nemro::canon::RunDump& d) { d.source_count = 3; } },
        { "not complete", [](nemro::canon::RunDump& d) { d.complete = false; } },
        { "scalar fields", [](nemro::canon::RunDump& d) { d.scalar_fields_per_source = 49; } },
        { "vector fields", [](nemro::canon::RunDump& d) { d.vector_fields_per_source = 4; } },
    };
    for (const auto& [name, spoil] : spoilt)
    {
        // Each case starts from a fresh copy of the good dump, so spoils never add up.
        nemro::canon::RunDump d = good;
        spoil(d);
        EXPECT_FALSE(snapshotComplete(d)) << name;
    }
}

TEST(EvidenceRequest, TrendRowAndResponseRecord)
{
    TrendRow row;
    row.utc = "2026-12-13T16:00:00.000+00:00";
    row.analysis = 3;
    row.componentCount = 0;
    row.messageCount = 12;
    row.paintCount = 40;
    row.paintMsTotal = 12.3456;
    row.paintMsMax = 1.0;
    row.recordingTicks = 500;
    row.recordingMs = 15000;
    row.worstTickGapMs = 61;
    row.editorTickSumMs = 10.0;
    row.editorTickCount = 4;
    // Worked numbers: 12.3456 prints as 12.35, and 500 ticks over 15000 ms is 33.3 per second. The
    // average editor tick is 10.0 / 4 = 2.50, and the worst gap of 61 prints unchanged.
    EXPECT_EQ(trendRow(row), "2026-12-13T16:00:00.000+00:00\t3\t0\t12\t40\t12.35\t1.00\t33.3\t61\t2.50\n");
    // A zero duration and a zero tick count give 0.0 and 0.00 rather than a division by zero.
    row.recordingMs = 0;
    row.editorTickCount = 0;
    EXPECT_EQ(trendRow(row), "2026-12-13T16:00:00.000+00:00\t3\t0\t12\t40\t12.35\t1.00\t0.0\t61\t0.00\n");
    EXPECT_EQ(std::string(kTrendHeader).substr(0, 58), "# NEMRO UI-thread trend -- one row per analysis, APPENDED.");

    // Context 2 is named "mastering" and context 9 falls back to "unknown". The ok flag is written
    // as 1 or 0, and every line, including the body's own newlines, ends in CRLF.
    EXPECT_EQ(v2ResponseRecord(2, "Expert", true, "T", "a\nb"),
              "\r\n=== V2 RESPONSE  context=mastering  skill=Expert  ok=1  at=T ===\r\na\r\nb\r\n");
    EXPECT_EQ(v2ResponseRecord(9, "Beginner", false, "T", "x"),
              "\r\n=== V2 RESPONSE  context=unknown  skill=Beginner  ok=0  at=T ===\r\nx\r\n");
}

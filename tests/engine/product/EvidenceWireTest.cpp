// The evidence wire, read back with a real JSON parser (nlohmann, member order kept).

#include "engine/product/EvidenceWire.h"
#include "engine/product/chain/ChainTrace.h"
#include "tests/engine/evidence/EvidenceTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using nemro::wire::EvidenceWireV1;
using nemro::wire::WireRouting;
using Json = nlohmann::ordered_json;
using namespace evidence_test;

namespace
{
// Collects an object's member names in stored order. Json is ordered_json, so that order is the
// order the members appeared in the parsed text, and comparing the result with a list checks the
// wire's member order, not only its contents.
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Serializes with the given routing and parses the text. A refusal is reported through its first
// line and the test goes on, but Json::parse then throws on the empty text, and that throw fails
// the calling test.
Json parse(const EvidencePackage& package, const WireRouting& routing = {})
{
    const auto result = EvidenceWireV1().serialize(package, routing);
    EXPECT_TRUE(result.ok) << (result.refusals.empty() ? "" : result.refusals.front());
    // The wire must be a single line, so a newline or tab inside any value has to appear only as
    // its two-character escape, never as the raw byte.
    EXPECT_EQ(result.json.find_first_of("\n\r\t"), std::string::npos) << "no line break or tab expected";
    return Json::parse(result.json);
}

// A realistic Mastering follow-up: master, two supporting channels, a measured and an
// unmeasured reference, masking and buildup.
EvidencePackage realisticPackage(FakeProvider& provider)
{
    MeasurementBoxV2 box;
    box.setCapture(1005, 5);
    addMaster(box, 5);
    // The display name mixes a quote, a tab, a carriage return and a two-byte UTF-8 sequence. The
    // realistic-package test expects it back with the carriage return gone and everything else
    // intact.
    addChip(box, 2, "Kick \"A\"\t\r\xc3\xa9", 5);
    addChip(box, 4, "Bass", 5);
    // Both references carry absolute file paths. The realistic-package test checks that no part of
    // the folder shows up anywhere in the dumped document.
    addMeasuredReference(box, 1, "/home/someone/music/first.wav");
    addUnmeasuredReference(box, 3, "/home/someone/music/third.wav", "restored from a project");
    addRelationships(box, 5, true, true);
    box.sealed = true;
    provider.set("lufs_integrated", -10.0, -6.0, -8.0);
    provider.set("true_peak", -3.0, -0.5, -1.0);
    provider.stemTypes["Bass"] = "bass";

    EvidenceRequest request;
    // The realistic-package test expects context 2 to print as "MASTERING" and intent 1 to print
    // as "FOLLOW_UP".
    request.context = 2;
    request.intent = 1;
    request.genre = "Techno";
    request.subject_context = 2;
    request.subject_key = "master";
    request.supporting_chips = { 2, 4 };
    request.references = { 1, 3 };
    request.include_relationships = true;
    EvidenceBuilder builder;
    builder.box = &box;
    builder.provider = &provider;
    // The builder hands back an unsealed package, so the seal is set by hand. The wire refuses any
    // package whose sealed flag is false.
    EvidencePackage package = builder.buildUnsealed(request);
    package.sealed = true;
    return package;
}

// Builds a master measurement in dB with no verdict and no calibrated tolerance. Callers set
// has_verdict, the verdict fields or the tolerance themselves when a case needs them.
MeasurementEvidence measurement(const char* metric, float value)
{
    MeasurementEvidence e;
    e.metric = metric;
    e.unit = "dB";
    e.value = value;
    e.source = "master";
    e.provenance = 1;
    e.basis = 2;
    return e;
}

// A sealed package with one master subject and nothing else. The refusal table shows this is
// enough for the wire to write a document, so the other tests build on it.
EvidencePackage minimalPackage()
{
    EvidencePackage p;
    p.sealed = true;
    SubjectEvidence s;
    s.key = "master";
    s.is_master = true;
    p.subjects.push_back(s);
    return p;
}
} // namespace

// Each row turns off one precondition. The first row is both unsealed and subject-less yet expects
// only the unsealed refusal, so the checks stop at the first failure and sealing is checked before
// the subject. Intent 3 is refused only when no reference was requested.
TEST(EvidenceWire, RefusalsComeBeforeAnythingIsWritten)
{
    const struct
    {
        bool sealed;
        bool subject;
        std::uint8_t intent;
        bool referenceRequested;
        const char* refusal;
    } cases[] = {
        { false, false, 0, false, nemro::wire::kUnsealedRefusal },
        { true, false, 0, false, nemro::wire::kNoSubjectRefusal },
        { true, true, 3, false, nemro::wire::kCompareWithoutReferenceRefusal },
        { true, true, 1, false, nullptr },
        { true, true, 3, true, nullptr },
    };
    // Pins the unsealed refusal text word for word, so any edit to that constant shows up here.
    EXPECT_EQ(std::string(nemro::wire::kUnsealedRefusal),
              "EvidenceWireV1 refused an UNSEALED package. Sealed means finished and not modified since; sending an "
              "unsealed package would let a later mutation change what the model was told, invisibly.");
    // Arms tracing for generation 0, the capture generation the minimal package carries, so
    // accepted documents record the hops that the drain below counts.
    nemro::chain::arm(0);
    for (const auto& c : cases)
    {
        EvidencePackage p = minimalPackage();
        p.sealed = c.sealed;
        if (!c.subject)
            p.subjects.clear();
        p.intent = c.intent;
        p.reference_requested = c.referenceRequested;
        p.measurements.push_back(measurement("integrated_lufs", -9.0f));
        const auto result = EvidenceWireV1().serialize(p, {});
        if (c.refusal == nullptr)
        {
            EXPECT_TRUE(result.ok);
            EXPECT_TRUE(result.refusals.empty());
            continue;
        }
        EXPECT_FALSE(result.ok);
        // A refused package yields no text at all rather than a partial document.
        EXPECT_TRUE(result.json.empty());
        EXPECT_EQ(result.refusals, std::vector<std::string> { c.refusal });
    }
    // Only the two documents written recorded their PAYLOAD hop.
    EXPECT_EQ(nemro::chain::drain().size(), 2u);
    nemro::chain::disarm();
}

TEST(EvidenceWire, Escaping)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        { "a\tb", "a\\tb" },
        { std::string(1, '\x1f'), "\\u001F" },
        { std::string(1, '\x1b'), "\\u001B" },
        { std::string(1, '\x7f'), "\\u007F" },
        { std::string(1, '\0'), "\\u0000" },
        { "line\r\nnext", "line\\nnext" },
        { "\b\f", "\\b\\f" },
        { "say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there" },
        { "caf\xc3\xa9 \xe2\x86\x92", "caf\xc3\xa9 \xe2\x86\x92" },
        { "", "" },
    };
    // The NUL row is built with std::string(1, '\0') because a string literal would end at the NUL
    // and give an empty input.
    for (const auto& c : cases)
        EXPECT_EQ(EvidenceWireV1::escape(c.in), c.out) << c.in;
}

TEST(EvidenceWire, ARealisticPackageParsesWithItsKeyOrderAndCounts)
{
    FakeProvider provider;
    EvidencePackage package = realisticPackage(provider);
    // The NaN measurement is flagged has_verdict and out_of_spec. This lets the counts show that
    // verdict tallies come from these flags even when the value itself travels as null.
    MeasurementEvidence nan = measurement("crest_factor_db", std::numeric_limits<float>::quiet_NaN());
    nan.has_verdict = true;
    nan.out_of_spec = true;
    package.measurements.push_back(nan);
    // These guards make sure the builder produced the parts that the later indexing and back()
    // calls rely on.
    ASSERT_GE(package.subjects.size(), 3u);
    ASSERT_FALSE(package.masking.empty());
    ASSERT_FALSE(package.buildup.empty());
    ASSERT_EQ(package.references.size(), 2u);

    WireRouting routing;
    routing.skill = 2;
    routing.route = "MASTERING_FOLLOWUP";
    routing.client_version = "0.8.5";
    routing.session_id = "abc";
    routing.question = "Is the low end \"OK\"?\n";
    routing.supporting_chips = { 2, 4 };
    const Json doc = parse(package, routing);

    // The expected top-level order. mixing_rules and genre_conventions are inserted only when the
    // package holds data for them, each at its fixed position, so the list follows whatever the
    // builder filled.
    std::vector<std::string> expected = { "schema", "schema_version", "context", "intent", "skill", "language",
                                          "route", "client_version", "session_id", "genre", "stem_type", "sealed",
                                          "question", "capture", "subjects" };
    if (!package.mixing_rules.relations.empty() || !package.mixing_rules.stem_hierarchy_db.empty())
        expected.push_back("mixing_rules");
    for (const char* key : { "measurements", "vectors", "relationships", "references", "reference_comparison",
                             "reanalysis", "mastering_readiness", "readiness", "blockers", "refusals" })
        expected.emplace_back(key);
    if (!package.genre_conventions.notes.empty() || !package.genre_conventions.items.empty())
        expected.push_back("genre_conventions");
    expected.emplace_back("supporting_chips");
    expected.emplace_back("counts");
    EXPECT_EQ(keysOf(doc), expected);

    EXPECT_EQ(doc["schema"], "nemro.evidence.v1");
    EXPECT_EQ(doc["schema_version"], 1);
    EXPECT_EQ(doc["context"], "MASTERING");
    EXPECT_EQ(doc["intent"], "FOLLOW_UP");
    EXPECT_EQ(doc["skill"], "EXPERT");
    EXPECT_EQ(doc["question"], "Is the low end \"OK\"?\n");
    // The capture id travels as a string while the generation is a number. 1005 and 5 are the
    // values set on the box in realisticPackage.
    EXPECT_EQ(doc["capture"], Json::parse(R"({"id":"1005","generation":5,"has_id":true,"has_generation":true})"));
    EXPECT_EQ(doc["supporting_chips"], Json::parse("[2,4]"));

    // Counts agree with the arrays.
    const Json& counts = doc["counts"];
    EXPECT_EQ(keysOf(counts), (std::vector<std::string> { "subjects", "measurements", "vectors", "with_verdict",
                                                          "out_of_spec", "masking", "buildup", "references",
                                                          "blockers" }));
    // counts.measurements counts only entries whose value is not null. That leaves out the NaN
    // one, giving one less than the package holds.
    int withValue = 0;
    for (const auto& m : doc["measurements"])
        withValue += m["value"].is_null() ? 0 : 1;
    // The vector count adds the top-level vectors to the vectors nested inside each reference.
    std::size_t vectors = doc["vectors"].size();
    for (const auto& r : doc["references"])
        vectors += r["vectors"].size();
    // with_verdict and out_of_spec are tallied from the package flags, so the NaN measurement
    // counts in both even though its value is null.
    int withVerdict = 0, outOfSpec = 0;
    for (const auto& m : package.measurements)
    {
        withVerdict += m.has_verdict ? 1 : 0;
        outOfSpec += m.out_of_spec ? 1 : 0;
    }
    EXPECT_EQ(counts["subjects"], doc["subjects"].size());
    EXPECT_EQ(counts["measurements"], withValue);
    EXPECT_EQ(counts["measurements"], package.measurements.size() - 1);
    EXPECT_EQ(counts["vectors"], vectors);
    EXPECT_EQ(counts["with_verdict"], withVerdict);
    EXPECT_EQ(counts["out_of_spec"], outOfSpec);
    EXPECT_EQ(counts["masking"], doc["relationships"]["masking"].size());
    EXPECT_EQ(counts["buildup"], doc["relationships"]["buildup"].size());
    EXPECT_EQ(counts["references"], 2);
    EXPECT_EQ(counts["blockers"], doc["blockers"].size());
    // The wire adds one blocker beyond the package's own: the note for the non-finite value.
    EXPECT_EQ(doc["blockers"].size(), package.blockers.size() + 1);

    // The NaN measurement: its six members, its note last among the blockers.
    const Json& last = doc["measurements"].back();
    // A measurement with a non-finite value shrinks to these six members, with no display,
    // tolerance or verdict members.
    EXPECT_EQ(keysOf(last), (std::vector<std::string> { "metric", "unit", "value", "source", "reportable",
                                                        "technical_status" }));
    EXPECT_TRUE(last["value"].is_null());
    EXPECT_EQ(last["reportable"], false);
    EXPECT_EQ(last["technical_status"], "NOT_CALIBRATED");
    EXPECT_EQ(doc["blockers"].back(), "crest_factor_db (master): the measured value is not a finite number, so it "
                                      "travels as null rather than as a substituted value.");

    // A judged measurement, member by member.
    const Json* lufs = nullptr;
    // Keeps the last master integrated_lufs entry. The pointer stays valid because doc is const
    // and is never changed afterwards.
    for (const auto& m : doc["measurements"])
        if (m["metric"] == "integrated_lufs" && m["source"] == "master")
            lufs = &m;
    ASSERT_NE(lufs, nullptr);
    EXPECT_EQ(keysOf(*lufs), (std::vector<std::string> { "metric", "unit", "value", "display", "decimals",
                                                         "decimals_from", "source", "provenance", "basis",
                                                         "capture_final", "diagnostic_only", "reportable", "tolerance",
                                                         "technical_status", "direction", "zone", "distance_to_range",
                                                         "range_position", "displayed_value", "creative_opportunity",
                                                         "stop_pushing" }));
    EXPECT_EQ((*lufs)["display"], "-9.0");
    // decimals_from is "verdict" when the verdict supplied the decimal count. A measurement with
    // no verdict shows "wire_default" in the numbers test.
    EXPECT_EQ((*lufs)["decimals_from"], "verdict");
    EXPECT_EQ((*lufs)["provenance"], "master core V2");
    EXPECT_EQ((*lufs)["technical_status"], "IN_SPEC");
    // The tolerance of this judged measurement is written with all twelve members in this fixed
    // order.
    EXPECT_EQ(keysOf((*lufs)["tolerance"]), (std::vector<std::string> { "calibrated", "lo", "hi", "ideal", "rung",
                                                                        "donor", "donor_display", "guardrail",
                                                                        "confidence", "borrowed", "character_policy",
                                                                        "is_envelope_not_target" }));

    // Strings survive escaping; carriage returns are dropped; folders never travel.
    bool kick = false;
    // The carriage return is gone from the name, while the quote, the tab and the UTF-8 bytes
    // survive escaping and parsing.
    for (const auto& s : doc["subjects"])
        kick = kick || s["display_name"] == "Kick \"A\"\t\xc3\xa9";
    EXPECT_TRUE(kick);
    const std::string text = doc.dump();
    // dump() covers every value, so not finding the folder name anywhere shows that paths are
    // reduced before they are written.
    EXPECT_EQ(text.find("someone"), std::string::npos);
    // The unmeasured reference is marked unmeasured and keeps its reason string exactly as given.
    EXPECT_EQ(doc["references"][1]["measured"], false);
    EXPECT_EQ(doc["references"][1]["unmeasured_reason"], "restored from a project");

    // The same package always gives the same text.
    EXPECT_EQ(EvidenceWireV1().serialize(package, routing).json, EvidenceWireV1().serialize(package, routing).json);
}

// Checks the raw text rather than the parsed document, so the exact bytes and the adjacency of
// sealed, capture and subjects are pinned. With no capture set, the id prints "0", the generation
// 0 and both has_ flags false.
TEST(EvidenceWire, AnalyzeWithoutCaptureIdentity)
{
    const auto result = EvidenceWireV1().serialize(minimalPackage(), {});
    ASSERT_TRUE(result.ok);
    EXPECT_NE(result.json.find("\"sealed\":true,\"capture\":{\"id\":\"0\",\"generation\":0,\"has_id\":false,"
                               "\"has_generation\":false},\"subjects\":["),
              std::string::npos);
    // With empty routing and an otherwise empty package, question, mixing_rules and
    // genre_conventions are left out rather than written empty.
    EXPECT_EQ(result.json.find("\"question\""), std::string::npos);
    EXPECT_EQ(result.json.find("mixing_rules"), std::string::npos);
    EXPECT_EQ(result.json.find("genre_conventions"), std::string::npos);
    EXPECT_EQ(result.json.back(), '}');
}

TEST(EvidenceWire, NumbersDecimalsAndTolerances)
{
    EvidencePackage p = minimalPackage();
    // 0.1f widened to double is 0.10000000149011612, the value the wire prints. verdict.decimals
    // 15 asks for more places than the display gives: the display stops at twelve
    // ("0.100000001490") while decimals still reports 15.
    MeasurementEvidence fine = measurement("integrated_lufs", 0.1f);
    fine.has_verdict = true;
    fine.verdict.decimals = 15;
    fine.verdict.measured = true;
    fine.verdict.status = nemro::measurement_v2::VerdictStatus::OUT_HIGH;
    // An infinite verdict value leaves out displayed_value, an infinite hi becomes null and a NaN
    // distance_to_range is dropped, while the finite members around them are still written.
    fine.verdict.value = std::numeric_limits<double>::infinity();
    fine.tolerance.calibrated = true;
    fine.tolerance.lo = -1.0;
    fine.tolerance.hi = std::numeric_limits<double>::infinity();
    // Rung 2 on a calibrated tolerance prints as "NEIGHBOUR" and marks the tolerance borrowed.
    fine.tolerance.rung = 2;
    fine.distance_to_range = std::numeric_limits<double>::quiet_NaN();
    MeasurementEvidence none = measurement("lra", -2.5f);
    none.has_verdict = true;
    // Decimals -1 gives a display with no decimal places, so -2.5 prints "-2". The decimals member
    // itself is written as -1.
    none.verdict.decimals = -1;
    none.tolerance.rung = 3;   // not calibrated: never borrowed
    // With no verdict, one decimal comes from the wire default, so 0.25 prints "0.2" under
    // half-to-even rounding.
    MeasurementEvidence plain = measurement("stereo_width", 0.25f);
    p.measurements = { fine, none, plain };
    EvidencePackage::MetricRefusal refusal;
    refusal.source = "master";
    refusal.metric = "lra";
    // A kind the wire has no name for, 7 here, prints "UNSPECIFIED". Unset fields stay empty
    // strings and the value becomes null.
    refusal.kind = 7;
    p.refusals.push_back(refusal);

    const Json doc = parse(p);
    const Json& a = doc["measurements"][0];
    EXPECT_EQ(a["value"].dump(), "0.10000000149011612");
    EXPECT_EQ(a["display"], "0.100000001490");
    EXPECT_EQ(a["decimals"], 15);
    EXPECT_TRUE(a["tolerance"]["hi"].is_null());
    EXPECT_EQ(a["tolerance"]["borrowed"], true);
    EXPECT_EQ(a["tolerance"]["rung"], "NEIGHBOUR");
    EXPECT_EQ(a["technical_status"], "OUT_OF_SPEC");
    EXPECT_EQ(a["direction"], "OUT_HIGH");
    EXPECT_FALSE(a.contains("distance_to_range"));
    EXPECT_FALSE(a.contains("displayed_value"));
    const Json& b = doc["measurements"][1];
    EXPECT_EQ(b["display"], "-2");   // "%.0f" rounds half to even
    EXPECT_EQ(b["decimals"], -1);
    EXPECT_EQ(keysOf(b["tolerance"]).front(), "calibrated");
    EXPECT_FALSE(b["tolerance"].contains("lo") || b["tolerance"].contains("ideal"));
    EXPECT_EQ(b["tolerance"]["borrowed"], false);
    EXPECT_EQ(b["technical_status"], "NOT_CALIBRATED");
    const Json& c = doc["measurements"][2];
    EXPECT_EQ(c["display"], "0.2");
    EXPECT_EQ(c["decimals"], 1);
    EXPECT_EQ(c["decimals_from"], "wire_default");
    EXPECT_EQ(doc["refusals"][0], Json::parse(R"({"source":"master","metric":"lra","kind":"UNSPECIFIED","reason":"",
                                                  "value":null,"display":"","unit":""})"));
}

TEST(EvidenceWire, ConventionsVectorsAndRelationshipsLeaveOutWhatDoesNotApply)
{
    EvidencePackage p = minimalPackage();
    // Builds a profile for one stem type with the same four convention values, each with bounds 1
    // and 2 and 1.5 in between.
    const auto profile = [](const std::string& stemType) {
        nemro::evidence::conv::Profile made;
        made.stem_type = stemType;
        for (const char* key : { "mod_rate", "tune_cents", "microdetune_amount", "ratio" })
            made.values.push_back({ key, 1.0, 2.0, 1.5, "" });
        return made;
    };
    // Which values survive depends on the stem type. "KiCk" on the master keeps only "ratio" and
    // "kicks" keeps all four. "harp" with "ratio" removed keeps none, yet still writes an empty
    // array.
    p.subjects[0].production_conventions = profile("KiCk");
    SubjectEvidence kicks = p.subjects[0];
    kicks.key = "chip:2";
    kicks.production_conventions = profile("kicks");
    SubjectEvidence harp = p.subjects[0];
    harp.key = "chip:3";
    harp.production_conventions = profile("harp");
    harp.production_conventions.values.pop_back();
    p.subjects = { p.subjects[0], kicks, harp };
    // A stem hierarchy entry alone makes mixing_rules appear, with relations written as an empty
    // array.
    p.mixing_rules.stem_hierarchy_db.push_back({ "kick", -2.0, 2.0, 0.0 });

    VectorEvidence v;
    v.label = "bandDb";
    // The infinite lane value becomes null on the wire.
    v.values = { 1.0f, std::numeric_limits<float>::infinity() };
    // The second lane is not judged, so the wire reports NOT_CALIBRATED although its status is
    // OUT_LOW. Condition 2 prints as "BUILDUP" and condition 9 as "NONE".
    v.lane_judged = { 1, 0 };
    v.lane_condition = { 2, 9 };
    ToleranceRange lane;
    lane.calibrated = true;
    // The NaN lo is dropped, leaving only calibrated, hi and rung in the lane tolerance. The
    // measurement tolerances in the numbers test also list borrowed.
    lane.lo = std::numeric_limits<double>::quiet_NaN();
    lane.hi = 4.0;
    lane.rung = 1;
    v.lane_tolerance = { lane };
    v.lane_status.resize(2);
    v.lane_status[0].measured = true;
    v.lane_status[0].status = nemro::measurement_v2::VerdictStatus::IN_SPEC;
    v.lane_status[1].measured = true;
    v.lane_status[1].status = nemro::measurement_v2::VerdictStatus::OUT_LOW;
    p.vectors.push_back(v);

    RelationshipEvidence masking;
    masking.state = "MASKING_RISK";
    // The NaN masked fraction is left out. target_active_fraction, never set here, is still
    // written, and confidence stays last.
    masking.masked_fraction = std::numeric_limits<float>::quiet_NaN();
    p.masking.push_back(masking);

    const Json doc = parse(p);
    const auto valueKeys = [&doc](int subject) {
        std::vector<std::string> keys;
        for (const auto& value : doc["subjects"][static_cast<std::size_t>(subject)]["production_conventions"]["values"])
            keys.push_back(value["key"]);
        return keys;
    };
    EXPECT_EQ(valueKeys(0), std::vector<std::string> { "ratio" });
    EXPECT_EQ(valueKeys(1).size(), 4u);
    EXPECT_TRUE(valueKeys(2).empty());
    EXPECT_TRUE(doc["subjects"][2]["production_conventions"]["values"].is_array());
    EXPECT_EQ(doc["mixing_rules"]["relations"], Json::array());
    EXPECT_EQ(doc["mixing_rules"]["stem_hierarchy_db"][0]["stem_type"], "kick");

    const Json& vector = doc["vectors"][0];
    EXPECT_TRUE(vector["values"][1].is_null());
    EXPECT_EQ(vector["lane_condition"], Json::parse(R"(["BUILDUP","NONE"])"));
    EXPECT_EQ(vector["lane_relative_db"], Json::array());
    EXPECT_EQ(vector["lane_status"], Json::parse(R"(["IN_SPEC","NOT_CALIBRATED"])"));
    EXPECT_EQ(keysOf(vector["lane_tolerance"][0]), (std::vector<std::string> { "calibrated", "hi", "rung" }));

    const Json& m = doc["relationships"]["masking"][0];
    EXPECT_FALSE(m.contains("masked_fraction"));
    EXPECT_TRUE(m.contains("target_active_fraction"));
    EXPECT_EQ(keysOf(m).back(), "confidence");
}

TEST(EvidenceWire, MasteringReadiness)
{
    // Builds a minimal package with the given context and measurements, and returns only its
    // mastering_readiness object.
    const auto readiness = [](std::uint8_t context, std::vector<MeasurementEvidence> measurements) {
        EvidencePackage p = minimalPackage();
        p.context = context;
        p.measurements = std::move(measurements);
        return parse(p)["mastering_readiness"];
    };
    // Makes a master measurement with a measured verdict of the given status and creative flag.
    const auto judged = [](const char* metric, nemro::measurement_v2::VerdictStatus status, bool creative) {
        MeasurementEvidence e = measurement(metric, -9.0f);
        e.has_verdict = true;
        e.verdict.measured = true;
        e.verdict.status = status;
        e.verdict.creative_opportunity = creative;
        return e;
    };
    using S = nemro::measurement_v2::VerdictStatus;
    // Because it is sourced from a chip, this measurement stays out of the readiness figures. The
    // first case counts two calibrated metrics and no out-of-spec ones despite this OUT_LOW.
    MeasurementEvidence chipOut = judged("lra", S::OUT_LOW, false);
    chipOut.source = "chip:1";

    // Master metrics all in spec with one creative opportunity give
    // TECHNICALLY_READY_AESTHETIC_REMAINS. Without a creative flag the result is READY. Any master
    // metric out of spec makes it NOT_READY.
    EXPECT_EQ(readiness(2, { judged("integrated_lufs", S::IN_SPEC, true), judged("lra", S::IN_SPEC, false), chipOut }),
              Json::parse(R"({"assessed":true,"readiness":"TECHNICALLY_READY_AESTHETIC_REMAINS",
                              "calibrated_metrics":2,"out_of_spec":0,"creative_opportunities":1})"));
    EXPECT_EQ(readiness(2, { judged("integrated_lufs", S::OUT_HIGH, false) })["readiness"], "NOT_READY");
    EXPECT_EQ(readiness(2, { judged("integrated_lufs", S::IN_SPEC, false) })["readiness"], "READY");
    const Json notAssessed = Json::parse(R"({"assessed":false,"readiness":"NOT_ASSESSED","calibrated_metrics":0,
                                            "out_of_spec":0,"creative_opportunities":0})");
    // With no calibrated metric, or in context 1 even with an out-of-spec one, the object is
    // NOT_ASSESSED with every count zero.
    EXPECT_EQ(readiness(2, { judged("integrated_lufs", S::NOT_CALIBRATED, false) }), notAssessed);
    EXPECT_EQ(readiness(1, { judged("integrated_lufs", S::OUT_HIGH, false) }), notAssessed);
}

TEST(EvidenceWire, PayloadHopsCarryThePrintedText)
{
    EvidencePackage p = minimalPackage();
    p.capture_generation = 8;
    p.capture_id = 88;
    // -9.04f with one decimal must print "-9.0" both on the wire and in the hop record, which is
    // why the recorded text is compared with the parsed display.
    MeasurementEvidence lufs = measurement("integrated_lufs", -9.04f);
    lufs.has_verdict = true;
    lufs.verdict.decimals = 1;
    // crest_factor_db records no hop, so exactly one record is expected.
    p.measurements = { lufs, measurement("crest_factor_db", 9.0f) };

    EvidenceWireV1().serialize(p, {});   // disarmed: nothing recorded
    // Arms generation 8, the package's capture generation. The record's identity is the capture id
    // 88.
    nemro::chain::arm(8);
    const Json doc = parse(p);
    // Drains before disarming so the records taken while armed are collected.
    const auto records = nemro::chain::drain();
    nemro::chain::disarm();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].hop, nemro::chain::PAYLOAD);
    EXPECT_STREQ(records[0].metric, "integrated_lufs");
    EXPECT_EQ(records[0].identity, 88u);
    EXPECT_EQ(std::string(records[0].text), doc["measurements"][0]["display"]);
    EXPECT_EQ(records[0].decimals, 1);
    // The record keeps the float widened to double, so it is compared with
    // static_cast<double>(-9.04f) rather than the literal -9.04.
    EXPECT_DOUBLE_EQ(records[0].value, static_cast<double>(-9.04f));
}

/*
 * Tests EvidenceBuilder::collectVectors, which appends one subject's vector evidence and blocker
 * sentences to an EvidencePackage. The fixture builds one measurement box for capture generation 4
 * with a master, three chips and two references, plus a fake range provider. Each test alters the
 * box or the provider, collects for a master, chip or reference subject, and checks vectors by
 * label and blockers by exact text. Together the tests pin down the vector order and facts, how
 * band and correlation lanes are judged against ranges, and when genre and stem type switch
 * judging off. They also fix the refusal sentence for each unusable source and require the bandDb
 * line once per collection.
 */
#include "EvidenceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace evidence_test;

namespace
{
// Blockers are compared as whole strings, so any change to the builder's wording must be mirrored
// here. The tests below expect this line whenever a genre is set, even when no lane is judged or
// every vector is refused, and never without a genre.
const std::string kBandDbLine =
    "bandDb: the band curve is a RELATIVE shape (band level against the source's own broadband RMS); absolute band "
    "dBFS has no calibrated envelope of its own -- lanes carried, not judged. The relative judgement is on "
    "bandFraction.";
// Lane order of the seven-lane band vectors: lane i in these tests is kBands[i]. The same names
// serve as provider range keys, lane_status metrics and blocker prefixes.
const char* const kBands[7] = { "sub", "mud", "box", "mid", "presence", "harsh", "air" };

struct VectorFixture : ::testing::Test
{
    MeasurementBoxV2 box;
    FakeProvider provider;
    EvidenceBuilder builder{ &box, &provider };

    // The refusal test points at these entries: chip 2 has a stale lease, chip 3 belongs to
    // generation 2, and reference 2 failed to measure, while chip 9 and reference 3 are simply
    // absent.
    VectorFixture()
    {
        box.setCapture(90, 4);
        addMaster(box, 4);
        addChip(box, 1, "Kick", 4);
        addChip(box, 2, "Bass", 4, false); // lease not fresh
        addChip(box, 3, "Pad", 2);         // another capture
        addMeasuredReference(box, 1, "/Users/bob/refs/one.wav");
        addUnmeasuredReference(box, 2, "/Users/bob/refs/two.wav", "decoder failed");
        // Every band: relative level -20..-5 dB (a share of 1 % .. 31.6 %).
        for (const char* band : kBands)
            provider.set(band, -20.0, -5.0);
        // Ranges exist for the first three correlation lanes only. With no correlation_high range,
        // lane 3 is refused as not calibrated unless a test adds one.
        provider.set("correlation_sub", 0.8, 1.0);
        provider.set("correlation_low_mid", 0.5, 1.0);
        provider.set("correlation_mid", 0.0, 0.5);
    }

    // Kind 0 is the master, 1 a chip and 2 a reference, as the refusal sentences below show. n
    // goes into chip or ref according to kind, and the other field stays 0.
    static EvidenceBuilder::Subject subject(std::uint8_t kind, int n, const std::string& stem)
    {
        EvidenceBuilder::Subject s;
        s.kind = kind;
        s.chip = kind == 1 ? n : 0;
        s.ref = kind == 2 ? n : 0;
        s.stem_type = stem;
        return s;
    }

    // Each call starts from an empty package, so the result holds only this subject's vectors and
    // blockers. The default genre is one that enables judging.
    EvidencePackage collect(const EvidenceBuilder::Subject& s, const std::string& genre = "Techno") const
    {
        EvidencePackage p;
        p.genre = genre;
        builder.collectVectors(p, s);
        return p;
    }

    // First vector with the label, or nullptr, so tests can find a vector regardless of position
    // or assert that it is absent.
    static const VectorEvidence* vector(const EvidencePackage& p, const std::string& label)
    {
        for (const auto& v : p.vectors)
            if (v.label == label)
                return &v;
        return nullptr;
    }
};
} // namespace

TEST_F(VectorFixture, VectorsAreCarriedInOrderWithTheirFacts)
{
    const auto master = collect(subject(0, 0, "master"));
    ASSERT_EQ(master.vectors.size(), 5u);
    const char* labels[5] = { "bandFraction", "bandDb", "bandCorrelation", "erbBandDb", "signalFingerprint" };
    const char* units[5] = { "0..1", "dBFS", "-1..1", "dB", "-" };
    const std::size_t lanes[5] = { 7, 7, 4, 34, 16 };
    for (std::size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(master.vectors[i].label, labels[i]);
        EXPECT_EQ(master.vectors[i].unit, units[i]);
        EXPECT_EQ(master.vectors[i].values.size(), lanes[i]);
        EXPECT_EQ(master.vectors[i].source, "master");
        EXPECT_EQ(master.vectors[i].provenance, MASTER_CORE_V2);
        EXPECT_EQ(master.vectors[i].basis, kBasisCaptureWindow);
    }
    // Spot checks that lane values are carried from the box: share 0.25 in the mid lane and -39 dB
    // in ERB lane 1.
    EXPECT_FLOAT_EQ(master.vectors[0].values[3], 0.25f);
    EXPECT_FLOAT_EQ(master.vectors[3].values[1], -39.0f);
    // Only bandFraction and bandCorrelation carry lane lists.
    EXPECT_TRUE(master.vectors[1].lane_tolerance.empty());
    EXPECT_TRUE(master.vectors[3].lane_status.empty());
    EXPECT_TRUE(master.vectors[4].lane_judged.empty());

    // A chip yields the same five vectors, but the source names the chip number and its ERB vector
    // has READER_WIRE provenance rather than MASTER_CORE_V2.
    const auto chip = collect(subject(1, 1, "kick"));
    ASSERT_EQ(chip.vectors.size(), 5u);
    EXPECT_EQ(chip.vectors[2].source, "chip:1");
    EXPECT_EQ(chip.vectors[3].label, "erbBandDb");
    EXPECT_EQ(chip.vectors[3].provenance, READER_WIRE);

    // A reference never has an ERB vector and never refuses one.
    const auto ref = collect(subject(2, 1, "master"));
    ASSERT_EQ(ref.vectors.size(), 4u);
    EXPECT_EQ(vector(ref, "erbBandDb"), nullptr);
    for (const auto& line : ref.blockers)
        EXPECT_EQ(line.find("erbBandDb"), std::string::npos) << line;
}

TEST_F(VectorFixture, BandConditionFollowsStatusAndBandClass)
{
    // 0.5 is -3.0 dB (above -5), 0.001 is -30 dB (below -20), 0.1 is -10 dB (inside).
    struct Case
    {
        int lane;
        float share;
        mv2::BandCondition condition;
    };
    // Band class decides the word. Sub, mud and box read high as BUILDUP and low as THIN. Mid
    // reads EXCESSIVE or WEAK. Presence, harsh and air read high as HARSH and low as WEAK, and
    // harsh has no low case here.
    const Case cases[] = {
        { 0, 0.5f, mv2::BandCondition::BUILDUP },  { 1, 0.5f, mv2::BandCondition::BUILDUP },
        { 2, 0.5f, mv2::BandCondition::BUILDUP },  { 3, 0.5f, mv2::BandCondition::EXCESSIVE },
        { 4, 0.5f, mv2::BandCondition::HARSH },    { 5, 0.5f, mv2::BandCondition::HARSH },
        { 6, 0.5f, mv2::BandCondition::HARSH },    { 0, 0.001f, mv2::BandCondition::THIN },
        { 1, 0.001f, mv2::BandCondition::THIN },   { 2, 0.001f, mv2::BandCondition::THIN },
        { 3, 0.001f, mv2::BandCondition::WEAK },   { 4, 0.001f, mv2::BandCondition::WEAK },
        { 6, 0.001f, mv2::BandCondition::WEAK },   { 3, 0.1f, mv2::BandCondition::HEALTHY },
        { 6, 0.1f, mv2::BandCondition::HEALTHY },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(kBands[c.lane]) + " share " + std::to_string(c.share));
        // Edits persist across iterations, so lanes set by earlier cases keep their value; only
        // lane i is asserted each time.
        box.master.band_fraction.values[static_cast<std::size_t>(c.lane)] = c.share;
        const auto p = collect(subject(0, 0, "master"));
        const auto* v = vector(p, "bandFraction");
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->lane_condition.size(), 7u);
        const auto i = static_cast<std::size_t>(c.lane);
        EXPECT_EQ(v->lane_condition[i], static_cast<std::uint8_t>(c.condition));
        EXPECT_EQ(v->lane_judged[i], 1);
        // The share is widened to double before 10*log10, so 0.1f gives about -10 dB and the match
        // can be checked to 1e-12.
        EXPECT_NEAR(v->lane_relative_db[i], 10.0 * std::log10(static_cast<double>(c.share)), 1e-12);
        EXPECT_EQ(v->lane_status[i].metric, kBands[c.lane]);
        EXPECT_EQ(v->normalization, "band_relative_db = 10*log10(band_fraction)");
        EXPECT_TRUE(v->lane_tolerance[i].calibrated);
    }
}

TEST_F(VectorFixture, UnjudgedBandLanesKeepTheirEntriesAndSayWhy)
{
    box.master.band_fraction.values[1] = 0.0f;   // no share
    box.master.band_fraction.values[2] = -0.1f;  // negative: no share either
    box.master.band_fraction.values[6] = std::nanf("");
    provider.ranges.erase("presence");           // no calibrated range
    const auto p = collect(subject(0, 0, "master"));
    const auto* v = vector(p, "bandFraction");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->lane_tolerance.size(), 7u);
    EXPECT_EQ(v->lane_status.size(), 7u);
    EXPECT_EQ(v->lane_judged.size(), 7u);
    EXPECT_EQ(v->lane_condition.size(), 7u);
    EXPECT_EQ(v->lane_relative_db.size(), 7u);

    // Zero, negative and NaN shares take the same path: not judged, condition 0, relative dB 0,
    // status unmeasured, and exactly one blocker per lane.
    for (std::size_t lane : { std::size_t{ 1 }, std::size_t{ 2 }, std::size_t{ 6 } })
    {
        EXPECT_EQ(v->lane_judged[lane], 0);
        EXPECT_EQ(v->lane_condition[lane], 0);
        EXPECT_EQ(v->lane_relative_db[lane], 0.0);
        EXPECT_FALSE(v->lane_status[lane].measured);
        EXPECT_EQ(countOf(p.blockers, std::string(kBands[lane])
                                          + ": band carries no measurable share of the spectrum, so there is no "
                                            "level to place inside or outside a range -- band condition NONE"),
                  1);
    }
    // Presence has a usable share but no range, so it is unjudged with a different sentence; lane
    // 0 has both and is still judged.
    EXPECT_EQ(v->lane_judged[4], 0);
    EXPECT_FALSE(v->lane_tolerance[4].calibrated);
    EXPECT_EQ(countOf(p.blockers, "presence: no calibrated band range -- band condition NONE"), 1);
    EXPECT_EQ(v->lane_judged[0], 1);
}

TEST_F(VectorFixture, CorrelationLanesAreJudgedAsPlainVerdicts)
{
    const auto p = collect(subject(0, 0, "master"));
    const auto* v = vector(p, "bandCorrelation");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->lane_status.size(), 4u);
    // Correlation lanes carry verdicts only: no band condition, relative dB or normalization text.
    EXPECT_TRUE(v->lane_condition.empty());
    EXPECT_TRUE(v->lane_relative_db.empty());
    EXPECT_TRUE(v->normalization.empty());
    // Lanes 0.9, 0.8, 0.7, 0.6 against [0.8,1], [0.5,1], [0,0.5], none.
    EXPECT_EQ(v->lane_status[0].status, mv2::VerdictStatus::IN_SPEC);
    EXPECT_EQ(v->lane_status[1].status, mv2::VerdictStatus::IN_SPEC);
    // 0.7 lies above [0, 0.5] and reads OUT_HIGH, while 0.9 and 0.8 fall inside their ranges.
    EXPECT_EQ(v->lane_status[2].status, mv2::VerdictStatus::OUT_HIGH);
    EXPECT_EQ(v->lane_status[2].decimals, 2);
    EXPECT_EQ(v->lane_status[2].metric, "correlation_mid");
    // The unranged fourth lane has no metric name in its status, although its blocker names it
    // correlation_high.
    EXPECT_EQ(v->lane_status[3].status, mv2::VerdictStatus::NOT_CALIBRATED);
    EXPECT_TRUE(v->lane_status[3].metric.empty());
    EXPECT_EQ(v->lane_status[3].decimals, 1);
    EXPECT_EQ(v->lane_judged, (std::vector<std::uint8_t>{ 1, 1, 1, 0 }));
    EXPECT_EQ(countOf(p.blockers, "correlation_high: no calibrated range -- lane verdict NONE"), 1);
}

TEST_F(VectorFixture, GenreAndStemTypeGateTheJudgement)
{
    struct Case
    {
        const char* name;
        std::string genre;
        std::string stem;
        bool bandDbLine;
    };
    // Without a genre, nothing is judged and no blocker is written at all. With a genre but an
    // empty stem type, judging is still off, yet the bandDb line appears.
    const Case cases[] = {
        { "no genre", "", "kick", false },
        { "genre, stem type unresolved", "Techno", "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        provider.ranges.clear(); // would refuse every lane if the judgement ran
        const auto p = collect(subject(1, 1, c.stem), c.genre);
        ASSERT_EQ(p.vectors.size(), 5u);
        for (const auto& v : p.vectors)
        {
            EXPECT_TRUE(v.lane_tolerance.empty());
            EXPECT_TRUE(v.lane_status.empty());
            EXPECT_TRUE(v.lane_judged.empty());
            EXPECT_TRUE(v.normalization.empty());
        }
        EXPECT_EQ(p.blockers, c.bandDbLine ? std::vector<std::string>{ kBandDbLine } : std::vector<std::string>{});
    }
}

TEST_F(VectorFixture, RefusedVectorsCarryTheirLabelAndSentence)
{
    struct Case
    {
        const char* name;
        std::function<void(MeasurementBoxV2&)> setUp;
        EvidenceBuilder::Subject subject;
        std::vector<std::string> lines; // without the bandDb line
    };
    // Builds one "label: reason" sentence per label, in the order given, matching the builder's
    // per-vector refusal format.
    const auto all = [](std::initializer_list<const char*> labels, const std::string& why) {
        std::vector<std::string> out;
        for (const char* label : labels)
            out.push_back(std::string(label) + ": " + why);
        return out;
    };
    // The master refusal lists leave out erbBandDb, so one master vector survives a full refusal,
    // while a reference never has that vector. The two cell cases refuse a single vector each.
    const std::vector<Case> cases = {
        { "master never ingested", [](MeasurementBoxV2& b) { b.master = SourceBox{}; }, subject(0, 0, "master"),
          all({ "bandFraction", "bandDb", "bandCorrelation", "signalFingerprint" },
              "no master measurement was ingested") },
        { "master of another capture", [](MeasurementBoxV2& b) { b.master.analysis_run_id = 3; },
          subject(0, 0, "master"),
          all({ "bandFraction", "bandDb", "bandCorrelation", "signalFingerprint" },
              "the master snapshot is not from capture generation 4") },
        { "chip not in the box", [](MeasurementBoxV2&) {}, subject(1, 9, "kick"),
          all({ "bandFraction", "bandDb", "bandCorrelation", "erbBandDb", "signalFingerprint" },
              "chip 9 is not in the box") },
        { "chip 40", [](MeasurementBoxV2&) {}, subject(1, 40, "kick"),
          all({ "bandFraction", "bandDb", "bandCorrelation", "erbBandDb", "signalFingerprint" },
              "chip 40 is not in the box") },
        { "chip lease not fresh", [](MeasurementBoxV2&) {}, subject(1, 2, "bass"),
          all({ "bandFraction", "bandDb", "bandCorrelation", "erbBandDb", "signalFingerprint" },
              "chip 2 lease is not fresh") },
        { "chip of another capture", [](MeasurementBoxV2&) {}, subject(1, 3, "pad"),
          all({ "bandFraction", "bandDb", "bandCorrelation", "erbBandDb", "signalFingerprint" },
              "chip 3 generation 2 does not match capture generation 4") },
        { "reference not loaded", [](MeasurementBoxV2&) {}, subject(2, 3, "master"),
          all({ "bandFraction", "bandDb", "bandCorrelation", "signalFingerprint" }, "reference 3 is not loaded") },
        { "reference loaded, not measured", [](MeasurementBoxV2&) {}, subject(2, 2, "master"),
          all({ "bandFraction", "bandDb", "bandCorrelation", "signalFingerprint" },
              "reference 2 is loaded but not measured") },
        { "cell not carried", [](MeasurementBoxV2& b) { b.master.band_db.present = false; }, subject(0, 0, "master"),
          { "bandDb: bandDb is not carried by this source" } },
        { "cell not valid",
          [](MeasurementBoxV2& b) { b.chips[0].band_fraction.producer_valid = false; }, subject(1, 1, "kick"),
          { "bandFraction: bandFraction was transported but is not asserted valid" } },
    };

    provider.set("correlation_high", 0.0, 1.0); // no lane refusals in these cases
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // setUp edits the box in place, so a copy is restored after each case and the next case
        // starts from the fixture state.
        MeasurementBoxV2 saved = box;
        c.setUp(box);
        auto p = collect(c.subject);
        ASSERT_FALSE(p.blockers.empty());
        // The bandDb line comes last even when every vector is refused, so it is checked and
        // removed before the refusal lines are compared.
        EXPECT_EQ(p.blockers.back(), kBandDbLine);
        p.blockers.pop_back();
        EXPECT_EQ(p.blockers, c.lines);
        // Each refusal line removes one vector: the expected count is 4 for a reference or 5
        // otherwise, minus the lines. For example, a missing master leaves 5 - 4 = 1.
        EXPECT_EQ(p.vectors.size(), (c.subject.kind == 2 ? 4u : 5u) - c.lines.size());
        box = saved;
    }
}

TEST_F(VectorFixture, TheBandDbLineComesOncePerSubject)
{
    EvidencePackage p;
    p.genre = "Techno";
    // Three collections into one package give three copies of the line, so it is written on every
    // call and not deduplicated across the package.
    builder.collectVectors(p, subject(0, 0, "master"));
    builder.collectVectors(p, subject(1, 1, "kick"));
    builder.collectVectors(p, subject(2, 1, "master"));
    EXPECT_EQ(countOf(p.blockers, kBandDbLine), 3);

    // Earlier content of the package is left alone.
    const auto before = p.vectors.size();
    // A sentinel at the front shows that new blockers are appended after existing ones, never
    // replacing or reordering them.
    p.blockers.insert(p.blockers.begin(), "first");
    builder.collectVectors(p, subject(1, 1, "kick"));
    EXPECT_EQ(p.blockers.front(), "first");
    EXPECT_EQ(p.vectors.size(), before + 5);
}

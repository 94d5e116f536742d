/*
 * Tests for the evidence package types: the product key display decimals table, the default values
 * of the package and its parts, the reportable and refusal kind helpers, and copy, assignment and
 * move behaviour. samePackage compares two packages field by field, and richPackage uses
 * EvidenceBuilder to make a sealed package with nested lists. The copy and assignment tests change
 * one copy and then use samePackage to show that the other package stayed the same.
 */
#include "EvidenceTestSupport.h"

#include <gtest/gtest.h>

using namespace evidence_test;

namespace
{
// Field-by-field equality of the parts a copy must reproduce.
bool samePackage(const EvidencePackage& a, const EvidencePackage& b)
{
    // Two measurement lists match only if they have the same length and each pair at the same
    // index agrees on every listed field, including the nested verdict and tolerance fields.
    auto sameMeasurements = [](const std::vector<MeasurementEvidence>& x, const std::vector<MeasurementEvidence>& y) {
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto& m = x[i];
            const auto& n = y[i];
            if (m.metric_id != n.metric_id || m.metric != n.metric || m.unit != n.unit || m.value != n.value
                || m.source != n.source || m.has_verdict != n.has_verdict || m.verdict.metric != n.verdict.metric
                || m.verdict.status != n.verdict.status || m.tolerance.donor != n.tolerance.donor
                || m.tolerance.lo != n.tolerance.lo || m.capture_final != n.capture_final)
                return false;
        }
        return true;
    };
    // lane_tolerance and lane_status are compared only by size, so a change inside those lanes
    // that keeps their length would not be seen here.
    auto sameVectors = [](const std::vector<VectorEvidence>& x, const std::vector<VectorEvidence>& y) {
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto& v = x[i];
            const auto& w = y[i];
            if (v.label != w.label || v.values != w.values || v.source != w.source || v.lane_judged != w.lane_judged
                || v.lane_condition != w.lane_condition || v.lane_relative_db != w.lane_relative_db
                || v.lane_tolerance.size() != w.lane_tolerance.size() || v.lane_status.size() != w.lane_status.size()
                || v.normalization != w.normalization)
                return false;
        }
        return true;
    };

    // The per-element loops below index b with a's indices, so the size checks must run here
    // first. masking, changes, mixing_rules.relations and subject production conventions are
    // checked only by count.
    if (a.context != b.context || a.intent != b.intent || a.genre != b.genre || a.stem_type != b.stem_type
        || a.subjects.size() != b.subjects.size() || !sameMeasurements(a.measurements, b.measurements)
        || !sameVectors(a.vectors, b.vectors) || a.masking.size() != b.masking.size()
        || a.buildup.size() != b.buildup.size() || a.references.size() != b.references.size()
        || a.mixing_rules.genre != b.mixing_rules.genre
        || a.mixing_rules.relations.size() != b.mixing_rules.relations.size()
        || a.reference_requested != b.reference_requested || a.requested_refs != b.requested_refs
        || a.usable_refs != b.usable_refs || a.reanalysis_requested != b.reanalysis_requested
        || a.reanalysis_reason != b.reanalysis_reason || a.changes.size() != b.changes.size()
        || a.readiness.ready != b.readiness.ready || a.readiness.blockers != b.readiness.blockers
        || a.blockers != b.blockers || a.refusals.size() != b.refusals.size()
        || a.genre_conventions.rung != b.genre_conventions.rung || a.genre_conventions.notes != b.genre_conventions.notes
        || a.capture_id != b.capture_id || a.capture_generation != b.capture_generation || a.sealed != b.sealed)
        return false;

    // Subject readiness is compared through its blockers only, and production conventions only
    // through the number of values.
    for (std::size_t i = 0; i < a.subjects.size(); ++i)
    {
        const auto& s = a.subjects[i];
        const auto& t = b.subjects[i];
        if (s.key != t.key || s.display_name != t.display_name || s.readiness.blockers != t.readiness.blockers
            || s.confidence_reasons != t.confidence_reasons
            || s.production_conventions.values.size() != t.production_conventions.values.size())
            return false;
    }
    // Each reference is compared through its identity fields and its own measurement and vector
    // lists, using the same lambdas as the top-level lists.
    for (std::size_t i = 0; i < a.references.size(); ++i)
    {
        const auto& r = a.references[i];
        const auto& q = b.references[i];
        if (r.ref != q.ref || r.file != q.file || r.measured != q.measured
            || !sameMeasurements(r.measurements, q.measurements) || !sameVectors(r.vectors, q.vectors))
            return false;
    }
    // Buildup events are compared on contributors and state, so the push onto contributor_chips in
    // the copy test makes them differ.
    for (std::size_t i = 0; i < a.buildup.size(); ++i)
        if (a.buildup[i].contributor_chips != b.buildup[i].contributor_chips
            || a.buildup[i].state != b.buildup[i].state)
            return false;
    for (std::size_t i = 0; i < a.refusals.size(); ++i)
        if (a.refusals[i].reason != b.refusals[i].reason || a.refusals[i].display != b.refusals[i].display)
            return false;
    return true;
}

// A package with three subjects, two references with measurements and vectors, masking and
// buildup events and refusals, made by the builder.
EvidencePackage richPackage()
{
    // The box and provider are static so they outlive this call. The box is reset just below, so
    // every call starts from an empty box.
    static MeasurementBoxV2 box;
    static FakeProvider provider;
    box = MeasurementBoxV2{};
    // The same capture generation, 9, is passed to the master, the chips and the relationships as
    // well as to the capture.
    box.setCapture(42, 9);
    addMaster(box, 9);
    addChip(box, 1, "Kick", 9);
    addChip(box, 2, "Bass", 9);
    addMeasuredReference(box, 1, "one.wav");
    addMeasuredReference(box, 3, "three.wav");
    addRelationships(box, 9, true, true);
    // The provider is given the stem types and two value pairs again on every call, so repeated
    // calls use the same inputs.
    provider.stemTypes = { { "Kick", "kick" }, { "Bass", "bass" } };
    provider.set("lufs_integrated", -10.0, -7.0);
    provider.set("sub", -30.0, 0.0);

    const EvidenceBuilder builder{ &box, &provider };
    EvidenceRequest r;
    r.context = 2;
    r.intent = 1;
    r.genre = "Techno";
    r.supporting_chips = { 1, 2 };
    r.references = { 1, 3 };
    // The builder returns the package unsealed, and sealed is set by hand so the copy tests also
    // cover the flag.
    auto p = builder.buildUnsealed(r);
    p.sealed = true;
    return p;
}
} // namespace

TEST(EvidencePackage, ProductKeyDecimals)
{
    // -1 means no decimals are known: a null key, an unknown key, or a key in the wrong case
    // ("AIR" where "air" gives 1).
    EXPECT_EQ(productDisplayDecimals(nullptr), -1);
    EXPECT_EQ(productDisplayDecimals("integrated_lufs"), -1);
    EXPECT_EQ(productDisplayDecimals("AIR"), -1);
    EXPECT_EQ(productDisplayDecimals("decay_ms"), 0);
    EXPECT_EQ(productDisplayDecimals("fundamental_hz"), 0);
    EXPECT_EQ(productDisplayDecimals("air"), 1);
    EXPECT_EQ(productDisplayDecimals("stereo_width"), 2);
    EXPECT_EQ(productDisplayDecimals("correlation_high"), 2);

    // kAllKeys ends with a null entry, and kDecimals must list the same keys in the same order.
    // The loop checks both the order and each key's decimals.
    int n = 0;
    while (kAllKeys[n] != nullptr)
    {
        EXPECT_STREQ(kAllKeys[n], kDecimals[n].key);
        EXPECT_EQ(productDisplayDecimals(kAllKeys[n]), kDecimals[n].decimals);
        ++n;
    }
    // This count pins the table size, so adding or removing a product key means changing this
    // number.
    EXPECT_EQ(n, 23);
}

TEST(EvidencePackage, Defaults)
{
    const EvidencePackage p;
    EXPECT_FALSE(p.sealed);
    EXPECT_TRUE(p.subjects.empty());
    EXPECT_EQ(p.genre_conventions.rung, 0);
    EXPECT_EQ(p.capture_id, 0u);
    EXPECT_EQ(p.capture_generation, 0u);

    // A default subject uses -1 for the attack event counts, so a subject without attack data is
    // told apart from one with zero events.
    const SubjectEvidence s;
    EXPECT_EQ(s.attack_provenance, "not_carried");
    EXPECT_EQ(s.attack_events_usable, -1);
    EXPECT_EQ(s.attack_events_floor_limited, -1);

    const RelationshipEvidence r;
    EXPECT_TRUE(r.single_source_fix_possible);
    EXPECT_TRUE(r.contributor_chips.empty());

    const MeasurementEvidence m;
    EXPECT_EQ(m.verdict.decimals, 1);
    EXPECT_EQ(m.verdict.status, mv2::VerdictStatus::NOT_CALIBRATED);
    EXPECT_FALSE(m.tolerance.calibrated);
    EXPECT_EQ(m.tolerance.rung, 0);

    const EvidenceRequest q;
    EXPECT_TRUE(q.include_relationships);
    EXPECT_FALSE(q.include_diagnostics);
    EXPECT_FALSE(q.reanalysis);
    EXPECT_EQ(q.chip, 0);

    // Kind 0 is the unspecified kind, as refusalKindName(0) shows below.
    EXPECT_EQ(EvidencePackage::MetricRefusal{}.kind, 0);
}

TEST(EvidencePackage, ReportableAndRefusalKindNames)
{
    MeasurementEvidence m;
    m.capture_final = true;
    // A measurement is reportable only when capture_final is true and diagnostic_only is false.
    // These three cases check each way that rule can fail.
    EXPECT_TRUE(isReportable(m));
    m.diagnostic_only = true;
    EXPECT_FALSE(isReportable(m));
    m.capture_final = false;
    m.diagnostic_only = false;
    EXPECT_FALSE(isReportable(m));

    EXPECT_STREQ(refusalKindName(0), "UNSPECIFIED");
    EXPECT_STREQ(refusalKindName(1), "NOT_SUPPLIED");
    EXPECT_STREQ(refusalKindName(2), "NOT_CALIBRATED");
    EXPECT_STREQ(refusalKindName(3), "NOT_COMPARABLE");
    // A kind past the named range maps back to "UNSPECIFIED".
    EXPECT_STREQ(refusalKindName(4), "UNSPECIFIED");
}

TEST(EvidencePackage, CopiesAreDeepAndIndependent)
{
    // The checks that follow require every nested list to be non-empty, so each change below
    // really touches that list.
    const EvidencePackage source = richPackage();
    ASSERT_EQ(source.subjects.size(), 3u);
    ASSERT_EQ(source.references.size(), 2u);
    ASSERT_FALSE(source.references[0].measurements.empty());
    ASSERT_FALSE(source.references[0].vectors.empty());
    ASSERT_FALSE(source.masking.empty());
    ASSERT_FALSE(source.buildup.empty());
    ASSERT_FALSE(source.refusals.empty());

    EvidencePackage copy = source;
    EXPECT_TRUE(samePackage(copy, source));

    // pristine is taken before any change, so the source can later be checked against a snapshot
    // of itself.
    const EvidencePackage pristine = source;
    copy.genre = "Pop";
    copy.subjects[0].readiness.blockers.push_back("added");
    copy.subjects[1].production_conventions.values.clear();
    copy.measurements[0].verdict.metric = "changed";
    // Each change reaches into a nested container. If the copy shared storage with the source, the
    // change would show up in the source.
    copy.vectors[0].values[0] = 99.0f;
    copy.vectors[0].lane_judged.push_back(1);
    copy.references[0].measurements[0].value = -1.0f;
    copy.references[1].vectors.clear();
    copy.buildup[0].contributor_chips.push_back(17);
    copy.refusals[0].reason += " changed";
    copy.blockers.clear();
    copy.mixing_rules.relations.clear();
    // This check holds only for fields that samePackage compares. The changes above were chosen
    // among those fields.
    EXPECT_TRUE(samePackage(source, pristine));
    EXPECT_FALSE(samePackage(copy, source));

    // An empty package copies to empty lists.
    const EvidencePackage empty;
    // Copying a package with all lists empty must not create any elements.
    const EvidencePackage emptyCopy = empty;
    EXPECT_TRUE(samePackage(emptyCopy, empty));
}

TEST(EvidencePackage, AssignmentReplacesAndSelfAssignmentChangesNothing)
{
    const EvidencePackage source = richPackage();

    EvidencePackage self = source;
    EvidencePackage& alias = self;
    // Going through a reference performs a real self-assignment. The package must keep all its
    // fields, including the sealed flag.
    self = alias;
    EXPECT_TRUE(samePackage(self, source));
    EXPECT_TRUE(self.sealed);

    // Two subjects over five leaves two; over none, two are made.
    EvidencePackage two = source;
    // resize adds default subjects to five and cuts two down to its first two subjects.
    two.subjects.resize(2);
    EvidencePackage five = source;
    five.subjects.resize(5);
    five.genre = "Pop";
    // Assignment must shrink the longer list and also replace genre. samePackage compares genre,
    // so a leftover "Pop" would fail the check.
    five = two;
    EXPECT_EQ(five.subjects.size(), 2u);
    EXPECT_TRUE(samePackage(five, two));
    EvidencePackage none;
    // Assigning to a default package must grow its empty subject list to two.
    none = two;
    EXPECT_EQ(none.subjects.size(), 2u);
    EXPECT_TRUE(samePackage(none, two));

    // Moving mixing rules leaves the source empty.
    conv::MixingRules rules;
    rules.genre = "Techno";
    rules.relations.push_back({ "k", 0, 1, 0.5, "dB" });
    rules.stem_hierarchy_db.push_back({ "kick", -1, 1, 0 });
    rules.stem_hierarchy_unit = "dB";
    conv::MixingRules target;
    // Move assignment must carry over the genre, both lists and the unit.
    target = std::move(rules);
    EXPECT_EQ(target.genre, "Techno");
    EXPECT_EQ(target.relations.size(), 1u);
    EXPECT_EQ(target.stem_hierarchy_db.size(), 1u);
    // The test expects the moved-from rules to have empty lists, and the lint suppression marks
    // this use after the move as intended.
    EXPECT_TRUE(rules.relations.empty());      // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(rules.stem_hierarchy_db.empty());
}

/*
 * Checks what EvidenceBuilder writes into an EvidencePackage for each request context. Stem is 0,
 * Full Mix 1, Mastering 2 and Spectrum 3, as the blocker texts show; intent 1 is a follow-up and
 * intent 0 an Analyze. The fixture fills one MeasurementBoxV2 (capture 555, generation 7, a
 * master, chips 1 "Kick" and 2 "Bass", both relationship families) and a FakeProvider with ranges.
 * Most cases call buildUnsealed and inspect subjects, measurements, vectors, references, readiness
 * and the blocker lines. The re-analysis cases call build with a previous package and check the
 * comparison fields it seals. The builder keeps pointers to the box, so a test can edit the box
 * between builds and the next build sees the edit.
 */
#include "EvidenceTestSupport.h"

#include "engine/measurement/VerdictEngine.h"

#include <gtest/gtest.h>

#include <functional>

using namespace evidence_test;

namespace
{
// The line the builder writes for a measured reference's band curve, with that reference's key
// prefixed (as in "ref:2 " plus this text). With no genre selected it must not appear at all.
const std::string kBandDbLine =
    "bandDb: the band curve is a RELATIVE shape (band level against the source's own broadband RMS); absolute band "
    "dBFS has no calibrated envelope of its own -- lanes carried, not judged. The relative judgement is on "
    "bandFraction.";

// The box, provider and builder are shared by every step of a test. Any edit to the box carries
// into later builds in the same test unless it is undone.
struct BuilderFixture : ::testing::Test
{
    MeasurementBoxV2 box;
    FakeProvider provider;
    // The builder stores the addresses of box and provider. Members are built in declaration
    // order, so both exist before the builder takes their addresses.
    EvidenceBuilder builder{ &box, &provider };

    BuilderFixture()
    {
        // Capture id 555 and generation 7 are the values StemPackage reads back, and generation 7
        // is the "not 7" in the stale-masking line.
        box.setCapture(555, 7);
        addMaster(box, 7);
        addChip(box, 1, "Kick", 7);
        addChip(box, 2, "Bass", 7);
        // The two flags make masking and buildup usable. FullMixReadinessAndRelationships passes
        // false for the second flag and gets masking without buildup.
        addRelationships(box, 7, true, true);
        // Maps channel display names to stem types. A chip renamed to a name missing here, such as
        // "Mystery", yields the unresolved-stem-type line. "Pad" serves chip 5 in the Full Mix
        // case.
        provider.stemTypes = { { "Kick", "kick" }, { "Bass", "bass" }, { "Pad", "pad" } };
        // Ranges for loudness, the seven bands and the four band correlations. Metrics outside
        // these keys get no range from the provider.
        provider.set("lufs_integrated", -10.0, -7.0);
        for (const char* band : { "sub", "mud", "box", "mid", "presence", "harsh", "air" })
            provider.set(band, -30.0, 0.0);
        for (const char* key : { "correlation_sub", "correlation_low_mid", "correlation_mid", "correlation_high" })
            provider.set(key, -1.0, 1.0);
    }

    // Every request starts with genre "Techno", so the no-genre cases must clear it themselves.
    // The chip defaults to 0, which only Stem requests override.
    static EvidenceRequest request(std::uint8_t context, std::uint8_t intent = 0, int chip = 0)
    {
        EvidenceRequest r;
        r.context = context;
        r.intent = intent;
        r.chip = chip;
        r.genre = "Techno";
        return r;
    }

    // Counts lines that contain the substring rather than equal it. The tests use it to prove that
    // no line at all mentions a word such as "masking" or "reanalysis".
    static int linesContaining(const std::vector<std::string>& lines, const std::string& part)
    {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos)
                ++n;
        return n;
    }
};
} // namespace

// The lines the builder itself writes, one case each.
TEST_F(BuilderFixture, BuilderLinesAreExact)
{
    // Each case edits the box and/or a copy of its request through setUp, then expects its one
    // line among the blockers exactly once.
    struct Case
    {
        const char* name;
        std::function<void(MeasurementBoxV2&, EvidenceRequest&)> setUp;
        EvidenceRequest request;
        std::string line;
    };
    const std::vector<Case> cases = {
        { "no genre", [](MeasurementBoxV2&, EvidenceRequest& r) { r.genre.clear(); }, request(2),
          "genre: none selected -- every verdict in this package is NONE" },
        { "supporting chips on a stem request",
          [](MeasurementBoxV2&, EvidenceRequest& r) { r.supporting_chips = { 2 }; }, request(0, 0, 1),
          "supportingChips: ignored: supporting chips exist for Mastering follow-ups only, and this is a Stem request" },
        { "supporting chips on a full mix request",
          [](MeasurementBoxV2&, EvidenceRequest& r) { r.supporting_chips = { 2 }; }, request(1),
          "supportingChips: ignored: supporting chips exist for Mastering follow-ups only, and this is a Full Mix "
          "request" },
        { "stem chip absent", [](MeasurementBoxV2&, EvidenceRequest&) {}, request(0, 0, 9),
          "chip:9: no such chip in this capture" },
        { "stem type unresolved",
          [](MeasurementBoxV2& b, EvidenceRequest&) { b.chips[0].display_name = "Mystery"; }, request(0, 0, 1),
          "stem type: unresolved for channel 'Mystery' -- no calibrated ranges apply" },
        { "stem masking unusable",
          [](MeasurementBoxV2& b, EvidenceRequest&) { b.relationships.masking_present = false; }, request(0, 0, 1),
          "masking: masking events were never ingested" },
        { "full mix without chips",
          [](MeasurementBoxV2& b, EvidenceRequest&) { b.chip_ingested.fill(false); }, request(1),
          "full mix: no active chips in this capture" },
        { "full mix buildup unusable",
          [](MeasurementBoxV2& b, EvidenceRequest&) { b.relationships.buildup_present = false; }, request(1),
          "buildup: buildup events were never ingested" },
        { "mastering buildup unusable",
          [](MeasurementBoxV2& b, EvidenceRequest&) { b.relationships.buildup_genre_upper_present = false; },
          request(2),
          "buildup: buildup events are present but the genre envelope they were measured against was not recorded "
          "-- a verdict cannot quote its own boundary" },
        { "mastering without a master", [](MeasurementBoxV2& b, EvidenceRequest&) { b.master = SourceBox{}; },
          request(2), "master: no master measurement ingested -- mastering has no ground truth" },
        { "mastering with a stale master",
          [](MeasurementBoxV2& b, EvidenceRequest&) { b.master.analysis_run_id = 6; }, request(2),
          "master: master snapshot is consistent but NOT current for this capture" },
        { "supporting chip 40", [](MeasurementBoxV2&, EvidenceRequest& r) { r.supporting_chips = { 2, 40 }; },
          request(2, 1), "chip:40: requested as supporting evidence, but no such chip is in this capture" },
        { "supporting chip masking unusable",
          [](MeasurementBoxV2& b, EvidenceRequest& r) {
              r.supporting_chips = { 2 };
              // Generation 3 against the capture's 7 makes chip 2's masking stale. The expected
              // line quotes both numbers.
              b.relationships.generation = 3;
          },
          request(2, 1), "masking chip:2: masking events were computed for capture generation 3, not 7" },
        { "supporting chips on a mastering analyze",
          [](MeasurementBoxV2&, EvidenceRequest& r) { r.supporting_chips = { 2 }; }, request(2, 0),
          "supportingChips: ignored: supporting chips are honoured only on a Mastering FOLLOW-UP, not on the initial "
          "Analyze" },
        { "spectrum chip ERB unusable",
          [](MeasurementBoxV2& b, EvidenceRequest&) { b.chips[1].erb_band_db.producer_valid = false; }, request(3),
          "chip:2 erbBandDb: erbBandDb was transported but is not asserted valid" },
        { "spectrum chip correlation unusable",
          [](MeasurementBoxV2& b, EvidenceRequest&) { b.chips[0].band_correlation.present = false; }, request(3),
          "chip:1 bandCorrelation: bandCorrelation is not carried by this source" },
        { "reference not loaded", [](MeasurementBoxV2&, EvidenceRequest& r) { r.references = { 3 }; }, request(2),
          "ref:3: requested, but no reference is loaded in this slot" },
        { "reference out of range", [](MeasurementBoxV2&, EvidenceRequest& r) { r.references = { 4 }; }, request(2),
          "ref:4: requested, but no reference is loaded in this slot" },
        { "reference loaded, not measured",
          [](MeasurementBoxV2& b, EvidenceRequest& r) {
              // A loaded reference that was never measured. Its stored reason follows the "--" in
              // the blocker line.
              addUnmeasuredReference(b, 1, "one.wav", "decoder failed");
              r.references = { 1 };
          },
          request(2), "ref:1: LOADED but NOT MEASURED -- decoder failed" },
        { "reference loaded, no reason",
          [](MeasurementBoxV2& b, EvidenceRequest& r) {
              // With an empty reason the builder falls back to its own wording instead of leaving
              // the text after "--" blank.
              addUnmeasuredReference(b, 1, "one.wav", "");
              r.references = { 1 };
          },
          request(2), "ref:1: LOADED but NOT MEASURED -- reference is loaded but carries no measurements" },
        { "measured reference's own line",
          [](MeasurementBoxV2& b, EvidenceRequest& r) {
              // A measured reference in slot 2 produces the band-curve line under the key "ref:2".
              addMeasuredReference(b, 2, "two.wav");
              r.references = { 2 };
          },
          request(2), "ref:2 " + kBandDbLine },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cases share the fixture's box. Saving it here and restoring it after the build keeps one
        // case's edit, such as a cleared master, out of the next case.
        MeasurementBoxV2 saved = box;
        EvidenceRequest r = c.request;
        // setUp works on r, a copy, so the table's requests stay unchanged.
        c.setUp(box, r);
        const auto p = builder.buildUnsealed(r);
        // Exactly one match is required, so writing the same line twice fails as surely as leaving
        // it out. The printed blockers show the actual lines on failure.
        EXPECT_EQ(countOf(p.blockers, c.line), 1) << ::testing::PrintToString(p.blockers);
        // buildUnsealed never seals a package and never marks it as a re-analysis. Only build does
        // that, as ReanalysisComparison shows.
        EXPECT_FALSE(p.sealed);
        EXPECT_FALSE(p.reanalysis_requested);
        box = saved;
    }
}

// With no genre the package still carries its subject and vectors, but nothing is judged. No lane
// status is set, there is no genre convention rung, the subject has no production conventions, the
// mixing rules stay empty and the band-curve line is absent.
TEST_F(BuilderFixture, NoGenreStillCarriesSubjectsButNoConventions)
{
    auto r = request(2);
    r.genre.clear();
    const auto p = builder.buildUnsealed(r);
    ASSERT_FALSE(p.blockers.empty());
    // The genre line comes first, ahead of any other blocker.
    EXPECT_EQ(p.blockers.front(), "genre: none selected -- every verdict in this package is NONE");
    ASSERT_EQ(p.subjects.size(), 1u);
    EXPECT_FALSE(p.vectors.empty());
    for (const auto& v : p.vectors)
        EXPECT_TRUE(v.lane_status.empty());
    EXPECT_EQ(p.genre_conventions.rung, 0);
    EXPECT_TRUE(p.subjects[0].production_conventions.values.empty());
    EXPECT_TRUE(p.mixing_rules.genre.empty());
    EXPECT_EQ(countOf(p.blockers, kBandDbLine), 0);
}

// Chip 1 is "Kick", so the provider's table gives stem type "kick". Chip 1 masks chip 2 in the one
// masking event, at severity 2. A Stem package has no buildup records, and its conventions name
// genre and stem as "Techno/kick".
TEST_F(BuilderFixture, StemPackage)
{
    auto r = request(0, 0, 1);
    r.references = { 1 };
    addMeasuredReference(box, 1, "ref.wav");
    const auto p = builder.buildUnsealed(r);
    EXPECT_EQ(p.context, 0);
    EXPECT_EQ(p.genre, "Techno");
    EXPECT_EQ(p.stem_type, "kick");
    EXPECT_EQ(p.capture_id, 555u);
    EXPECT_EQ(p.capture_generation, 7u);
    ASSERT_EQ(p.subjects.size(), 1u);
    EXPECT_EQ(p.subjects[0].key, "chip:1");
    EXPECT_TRUE(p.readiness.ready);
    ASSERT_EQ(p.masking.size(), 1u);
    EXPECT_EQ(p.masking[0].masker_chip, 1);
    EXPECT_EQ(p.masking[0].target_chip, 2);
    EXPECT_EQ(p.masking[0].state, "ACTIONABLE_MASKING");
    EXPECT_EQ(p.masking[0].severity, 2);
    EXPECT_TRUE(p.masking[0].contributor_chips.empty());
    EXPECT_TRUE(p.buildup.empty());
    EXPECT_EQ(p.genre_conventions.notes, "Techno/kick");
    EXPECT_EQ(p.subjects[0].production_conventions.stem_type, "kick");
    EXPECT_EQ(p.mixing_rules.genre, "Techno");
    EXPECT_EQ(p.usable_refs, std::vector<std::int32_t>{ 1 });

    // An explicit stem type wins over the channel name.
    r.stem_type = "bass";
    EXPECT_EQ(builder.buildUnsealed(r).stem_type, "bass");

    // Without relationships: no masking records and no masking line.
    r.include_relationships = false;
    box.relationships.masking_present = false;
    const auto quiet = builder.buildUnsealed(r);
    EXPECT_TRUE(quiet.masking.empty());
    EXPECT_EQ(linesContaining(quiet.blockers, "masking"), 0);
}

// A Stem request for a chip that is not in the capture ends the build early. No subject is added,
// the listed references are not even marked as requested, and conventions and mixing rules stay
// empty. The chip line is the last blocker, and readiness keeps its own shorter wording.
TEST_F(BuilderFixture, StemRequestForAnAbsentChipStopsAtOnce)
{
    auto r = request(0, 0, 9);
    r.references = { 1 };
    addMeasuredReference(box, 1, "ref.wav");
    const auto p = builder.buildUnsealed(r);
    EXPECT_TRUE(p.subjects.empty());
    EXPECT_TRUE(p.references.empty());
    EXPECT_FALSE(p.reference_requested);
    EXPECT_EQ(p.genre_conventions.rung, 0);
    EXPECT_TRUE(p.mixing_rules.genre.empty());
    ASSERT_FALSE(p.blockers.empty());
    EXPECT_EQ(p.blockers.back(), "chip:9: no such chip in this capture");
    EXPECT_EQ(p.readiness.blockers, std::vector<std::string>{ "chip 9 is not in the box" });
}

TEST_F(BuilderFixture, FullMixReadinessAndRelationships)
{
    // Chip 5 belongs to generation 3. It still becomes a third subject, but it cannot count as
    // capture-final.
    addChip(box, 5, "Pad", 3); // of another capture: not stem-ready
    // Chip 2 is reset to a bare source with only an id, a name and a fresh lease. It still counts
    // as a chip, but carries nothing capture-final, so only chip 1 qualifies and the message reads
    // "have 1".
    box.chips[1] = SourceBox{};
    box.chips[1].source_id = "chip:2";
    box.chips[1].display_name = "Bass";
    box.chips[1].lease_fresh = true; // ingested, but nothing capture-final

    auto p = builder.buildUnsealed(request(1));
    ASSERT_EQ(p.subjects.size(), 3u);
    EXPECT_EQ(p.subjects[2].key, "chip:5");
    EXPECT_FALSE(p.readiness.ready);
    EXPECT_EQ(p.readiness.blockers,
              std::vector<std::string>{ "full mix needs at least 2 capture-final chips; have 1" });
    EXPECT_TRUE(p.stem_type.empty());
    // The buildup event's contributors are chips 1 and 2 with overlaps 0.8 and 0.5, and its band
    // starts at 60 Hz. A buildup record leaves masker_chip at 0, since it has no single masker.
    EXPECT_EQ(p.masking.size(), 1u);
    ASSERT_EQ(p.buildup.size(), 1u);
    const auto& b = p.buildup[0];
    EXPECT_EQ(b.kind, 1);
    EXPECT_EQ(b.state, "ACTIONABLE_BUILDUP");
    EXPECT_EQ(b.contributor_chips, (std::vector<std::int32_t>{ 1, 2 }));
    EXPECT_EQ(b.contributor_overlap, (std::vector<float>{ 0.8f, 0.5f }));
    EXPECT_FLOAT_EQ(b.band_start_hz, 60.0f);
    EXPECT_TRUE(b.single_source_fix_possible);
    EXPECT_EQ(b.masker_chip, 0);
    // A Full Mix package has no stem type of its own, so its genre rung stays 0. Each subject
    // still gets production conventions of its own.
    EXPECT_EQ(p.genre_conventions.rung, 0); // no stem type of its own
    for (const auto& s : p.subjects)
        EXPECT_FALSE(s.production_conventions.values.empty()) << s.key;

    // Two ready chips, masking usable, buildup not: ready, with a buildup line.
    MeasurementBoxV2 second;
    second.setCapture(1, 7);
    addChip(second, 1, "Kick", 7);
    addChip(second, 2, "Bass", 7);
    // Masking usable, buildup not. Readiness needs only one usable family, so the package is ready
    // but carries the buildup line.
    addRelationships(second, 7, true, false);
    const EvidenceBuilder other{ &second, &provider };
    p = other.buildUnsealed(request(1));
    EXPECT_TRUE(p.readiness.ready);
    EXPECT_EQ(p.masking.size(), 1u);
    EXPECT_EQ(countOf(p.blockers, "buildup: buildup events were never ingested"), 1);

    // Neither family usable.
    second.relationships.masking_present = false;
    p = other.buildUnsealed(request(1));
    EXPECT_FALSE(p.readiness.ready);
    EXPECT_EQ(p.readiness.blockers,
              (std::vector<std::string>{ "full mix is a relational analysis and neither relationship family is usable "
                                         "here",
                                         "masking: masking events were never ingested",
                                         "buildup: buildup events were never ingested" }));
}

// A Mastering follow-up gets the master plus each supporting chip found in the capture. Chip 40 is
// not found, so two subjects remain. Chip 2 is the target of the one masking event, so that event
// is included.
TEST_F(BuilderFixture, MasteringSubjectsAndSupportingChips)
{
    auto r = request(2, 1);
    r.supporting_chips = { 2, 40 };
    auto p = builder.buildUnsealed(r);
    ASSERT_EQ(p.subjects.size(), 2u);
    EXPECT_EQ(p.stem_type, "master");
    EXPECT_TRUE(p.subjects[0].is_master);
    EXPECT_FALSE(p.subjects[0].supporting);
    EXPECT_EQ(p.subjects[1].key, "chip:2");
    EXPECT_TRUE(p.subjects[1].supporting);
    EXPECT_EQ(p.masking.size(), 1u); // chip 2 is the target of the one masking event
    EXPECT_EQ(p.buildup.size(), 1u);
    EXPECT_EQ(p.subjects[0].production_conventions.stem_type, "master");
    EXPECT_EQ(p.genre_conventions.notes, "Techno/master");

    // Analyze: no supporting subject.
    r.intent = 0;
    p = builder.buildUnsealed(r);
    EXPECT_EQ(p.subjects.size(), 1u);
    EXPECT_TRUE(p.masking.empty());

    // No master: the subject is still there, its values are refused.
    box.master = SourceBox{};
    p = builder.buildUnsealed(request(2));
    ASSERT_EQ(p.subjects.size(), 1u);
    EXPECT_TRUE(p.measurements.empty());
    EXPECT_FALSE(p.refusals.empty());
    EXPECT_FALSE(p.readiness.ready);
    EXPECT_EQ(p.refusals[0].reason, "no master measurement was ingested");
}

// A Spectrum package has three subjects: the master and both chips. It carries only the five
// master scalars, in the order checked below, and none of them is marked diagnostic-only.
TEST_F(BuilderFixture, SpectrumPackage)
{
    auto p = builder.buildUnsealed(request(3));
    EXPECT_TRUE(p.readiness.ready);
    ASSERT_EQ(p.subjects.size(), 3u);
    // Five master metrics, no other scalars.
    ASSERT_EQ(p.measurements.size(), 5u);
    const char* metrics[5] = { "stereo_correlation", "stereo_width", "mono_fold_loss_db", "lr_imbalance_db",
                               "dc_offset" };
    for (std::size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(p.measurements[i].metric, metrics[i]);
        EXPECT_EQ(p.measurements[i].source, "master");
        EXPECT_FALSE(p.measurements[i].diagnostic_only);
    }
    // Master: five vectors; each chip: ERB and correlation, without judgement.
    ASSERT_EQ(p.vectors.size(), 9u);
    EXPECT_EQ(p.vectors[5].label, "erbBandDb");
    EXPECT_EQ(p.vectors[5].source, "chip:1");
    EXPECT_EQ(p.vectors[5].values.size(), 34u);
    EXPECT_EQ(p.vectors[6].label, "bandCorrelation");
    EXPECT_TRUE(p.vectors[6].lane_status.empty());

    // No chip with a usable ERB spectrum; the master's ERB of another capture.
    box.chips[0].erb_band_db.producer_valid = false;
    box.chips[1].erb_band_db.present = false;
    box.relationships.master_erb_generation = 2;
    p = builder.buildUnsealed(request(3));
    EXPECT_EQ(p.subjects.size(), 3u);
    EXPECT_EQ(p.readiness.blockers,
              (std::vector<std::string>{ "the master ERB spectrum was measured for capture generation 2, not 7",
                                         "no chip provides a usable ERB spectrum" }));
    EXPECT_EQ(linesContaining(p.blockers, " erbBandDb: "), 2);

    // A missing master metric is refused under the master's key.
    box.master.cell(DC_OFFSET).present = false;
    p = builder.buildUnsealed(request(3));
    EXPECT_EQ(p.measurements.size(), 4u);
    ASSERT_FALSE(p.refusals.empty());
    EXPECT_EQ(p.refusals.back().source, "master");
    EXPECT_EQ(p.refusals.back().metric, "dc_offset");
}

// References are handled in request order. Slot 2 is measured and slot 3 empty. requested_refs
// keeps both, while usable_refs and references keep only slot 2. The measured reference carries
// four vectors, and every measurement is tagged "ref:2".
TEST_F(BuilderFixture, ReferencesInRequestOrder)
{
    addMeasuredReference(box, 2, "two.wav");
    auto r = request(2);
    r.references = { 2, 3 };
    const auto p = builder.buildUnsealed(r);
    EXPECT_TRUE(p.reference_requested);
    EXPECT_EQ(p.requested_refs, (std::vector<std::int32_t>{ 2, 3 }));
    EXPECT_EQ(p.usable_refs, std::vector<std::int32_t>{ 2 });
    ASSERT_EQ(p.references.size(), 1u);
    const auto& ref = p.references[0];
    EXPECT_EQ(ref.ref, 2);
    EXPECT_EQ(ref.file, "two.wav");
    EXPECT_TRUE(ref.measured);
    EXPECT_TRUE(ref.unmeasured_reason.empty());
    EXPECT_FALSE(ref.measurements.empty());
    EXPECT_EQ(ref.vectors.size(), 4u);
    for (const auto& m : ref.measurements)
        EXPECT_EQ(m.source, "ref:2");
    // The reference's values are judged against the master ranges of the genre.
    bool judgedLufs = false;
    for (const auto& m : ref.measurements)
        if (m.metric == "integrated_lufs")
            judgedLufs = m.has_verdict;
    EXPECT_TRUE(judgedLufs);
    // Its refusals reach the package unchanged, its lines with the reference prefix.
    bool refRefusal = false;
    for (const auto& rf : p.refusals)
        refRefusal = refRefusal || rf.source == "ref:2";
    EXPECT_TRUE(refRefusal);
    EXPECT_EQ(countOf(p.blockers, "ref:3: requested, but no reference is loaded in this slot"), 1);
    // The reference is not a subject of the package.
    EXPECT_EQ(p.subjects.size(), 1u);
}

// Nothing of a reference's folders or the user's home travels in a package.
TEST_F(BuilderFixture, ReferenceFoldersNeverReachThePackage)
{
    // A measured reference and an unmeasured one whose paths include a user name and the folders
    // of a home directory. The unmeasured reason embeds the full path as well.
    const std::string measuredPath = "/home/jdoe/Music/Mixes by jdoe/club ref.wav";
    const std::string unmeasuredPath = "C:\\Users\\jdoe\\Documents\\broken ref.mp3";
    addMeasuredReference(box, 1, measuredPath);
    addUnmeasuredReference(box, 2, unmeasuredPath, "could not decode " + unmeasuredPath);
    // The measured reference gets a display name, yet the subject built for it below shows the
    // bare file name. The builder names reference subjects by file, not by display name.
    box.references[0].source.display_name = "Reference 1";

    std::vector<EvidencePackage> packages;
    // One package for each of the four contexts, all with intent 1. The Stem package targets chip
    // 1, since a Stem request needs a chip.
    for (std::uint8_t context = 0; context <= 3; ++context)
    {
        auto r = request(context, 1, context == 0 ? 1 : 0);
        r.references = { 1, 2 };
        packages.push_back(builder.buildUnsealed(r));
    }
    // Direct subject records of both references, as a caller could make them.
    EvidencePackage subjects;
    subjects.genre = "Techno";
    for (int n : { 1, 2 })
    {
        EvidenceBuilder::Subject s;
        s.kind = 2;
        s.ref = n;
        s.stem_type = "master";
        builder.addSubject(subjects, s, false);
        builder.collectScalars(subjects, s, EvidenceRequest{});
        builder.collectVectors(subjects, s);
    }
    packages.push_back(subjects);

    // Joins every text field a package carries (subjects, measurements, vectors, references,
    // readiness, blockers, refusals and conventions) and then searches the result for any piece of
    // the folders.
    for (const auto& p : packages)
    {
        std::string text;
        const auto add = [&text](const std::string& s) { text += s + "\n"; };
        const auto addMeasurements = [&](const std::vector<MeasurementEvidence>& ms) {
            for (const auto& m : ms)
            {
                add(m.metric + m.unit + m.source + m.verdict.metric + m.tolerance.donor + m.tolerance.donor_display
                    + m.tolerance.guardrail);
            }
        };
        const auto addVectors = [&](const std::vector<VectorEvidence>& vs) {
            for (const auto& v : vs)
                add(v.label + v.unit + v.source + v.normalization);
        };
        add(p.genre + p.stem_type + p.reanalysis_reason);
        for (const auto& s : p.subjects)
        {
            add(s.key + s.display_name + s.attack_provenance);
            for (const auto& b : s.readiness.blockers)
                add(b);
            for (const auto& c : s.confidence_reasons)
                add(c);
            add(s.production_conventions.genre + s.production_conventions.stem_type);
        }
        addMeasurements(p.measurements);
        addVectors(p.vectors);
        for (const auto& ref : p.references)
        {
            add(ref.file + ref.unmeasured_reason);
            addMeasurements(ref.measurements);
            addVectors(ref.vectors);
        }
        for (const auto& b : p.readiness.blockers)
            add(b);
        for (const auto& b : p.blockers)
            add(b);
        for (const auto& rf : p.refusals)
            add(rf.source + rf.metric + rf.reason + rf.unit + rf.display);
        add(p.genre_conventions.family + p.genre_conventions.notes + p.mixing_rules.genre);

        EXPECT_EQ(text.find("jdoe"), std::string::npos) << text;
        EXPECT_EQ(text.find("/home"), std::string::npos);
        EXPECT_EQ(text.find("Users"), std::string::npos);
        EXPECT_EQ(text.find("Music"), std::string::npos);
    }

    // The names themselves do travel.
    const auto& mastering = packages[2];
    ASSERT_EQ(mastering.references.size(), 2u);
    EXPECT_EQ(mastering.references[0].file, "club ref.wav");
    EXPECT_EQ(mastering.references[1].file, "broken ref.mp3");
    EXPECT_EQ(mastering.references[1].unmeasured_reason, "could not decode broken ref.mp3");
    EXPECT_EQ(subjects.subjects[0].display_name, "club ref.wav");
    EXPECT_EQ(subjects.subjects[1].display_name, "broken ref.mp3");
}

// fileNameOnly keeps the last component after either "/" or "\". A trailing separator is dropped
// first, so "/home/…/folder/" gives "folder". An empty string and "/" give "". withoutFolders
// removes the given path's folder prefix wherever it occurs, so another file in the same folder
// ("…/x") also becomes "x". An empty path leaves the text unchanged.
TEST(EvidenceFileName, FoldersAreDropped)
{
    EXPECT_EQ(fileNameOnly("/home/jdoe/a.wav"), "a.wav");
    EXPECT_EQ(fileNameOnly("C:\\Users\\jdoe\\b.aif"), "b.aif");
    EXPECT_EQ(fileNameOnly("plain.mp3"), "plain.mp3");
    EXPECT_EQ(fileNameOnly("/home/jdoe/folder/"), "folder");
    EXPECT_EQ(fileNameOnly(""), "");
    EXPECT_EQ(fileNameOnly("/"), "");
    EXPECT_EQ(withoutFolders("at /home/jdoe/a.wav and /home/jdoe/x", "/home/jdoe/a.wav"), "at a.wav and x");
    EXPECT_EQ(withoutFolders("untouched", ""), "untouched");
}

// build seals the package and always marks it as a re-analysis. Full Mix and Spectrum have no
// comparison rule, so they are never comparable. The reason is stored and is also repeated as a
// blocker behind the "reanalysis: captures are not comparable -- " prefix.
TEST_F(BuilderFixture, ReanalysisComparison)
{
    // Full Mix: not defined.
    auto fullMix = builder.build(request(1), builder.buildUnsealed(request(1)));
    EXPECT_TRUE(fullMix.sealed);
    EXPECT_TRUE(fullMix.reanalysis_requested);
    EXPECT_FALSE(fullMix.reanalysis_comparable);
    const std::string fullMixReason =
        "re-analysis is defined for Stem and Mastering only; Full Mix has multiple subjects and no agreed rule for "
        "matching or aggregating them across captures";
    EXPECT_EQ(fullMix.reanalysis_reason, fullMixReason);
    EXPECT_EQ(countOf(fullMix.blockers, "reanalysis: captures are not comparable -- " + fullMixReason), 1);
    EXPECT_TRUE(fullMix.changes.empty());

    // Spectrum: the same rule, with its own name.
    const auto spectrum = builder.build(request(3), EvidencePackage{});
    EXPECT_EQ(spectrum.reanalysis_reason,
              "re-analysis is defined for Stem and Mastering only; Spectrum has multiple subjects and no agreed rule "
              "for matching or aggregating them across captures");

    // Previous Mastering package with a supporting chip, new one with the master only.
    auto withSupport = request(2, 1);
    withSupport.supporting_chips = { 2 };
    const auto previous = builder.buildUnsealed(withSupport);
    ASSERT_EQ(previous.subjects.size(), 2u);
    const auto counted = builder.build(request(2, 1), previous);
    EXPECT_FALSE(counted.reanalysis_comparable);
    EXPECT_EQ(counted.reanalysis_reason, "expected exactly one subject on each side, got 2 and 1");
    EXPECT_EQ(countOf(counted.blockers,
                      "reanalysis: captures are not comparable -- expected exactly one subject on each side, got 2 and 1"),
              1);

    // The same master capture twice: comparable, one change per metric judged on both sides.
    const auto first = builder.buildUnsealed(request(2, 1));
    const auto again = builder.build(request(2, 1), first);
    EXPECT_TRUE(again.reanalysis_comparable) << again.reanalysis_reason;
    EXPECT_TRUE(again.same_source);
    EXPECT_TRUE(again.same_section);
    EXPECT_FALSE(again.audio_changed);
    int judged = 0;
    for (const auto& m : again.measurements)
        judged += m.has_verdict ? 1 : 0;
    ASSERT_GT(judged, 0);
    ASSERT_EQ(static_cast<int>(again.changes.size()), judged);
    EXPECT_EQ(again.changes[0].metric, "integrated_lufs");
    EXPECT_EQ(again.changes[0].change, mv2::ChangeClass::UNCHANGED);
    EXPECT_EQ(linesContaining(again.blockers, "reanalysis"), 0);

    // Another sample rate: not comparable, with the comparison's own reason.
    auto later = box;
    later.master.cell(SAMPLE_RATE).value = 44100.0f;
    const EvidenceBuilder laterBuilder{ &later, &provider };
    const auto changed = laterBuilder.build(request(2, 1), first);
    EXPECT_FALSE(changed.reanalysis_comparable);
    EXPECT_EQ(changed.reanalysis_reason, mv2::ReanalysisEngine::kDifferentSampleRate);
    EXPECT_EQ(countOf(changed.blockers, std::string("reanalysis: captures are not comparable -- ")
                                            + mv2::ReanalysisEngine::kDifferentSampleRate),
              1);
}

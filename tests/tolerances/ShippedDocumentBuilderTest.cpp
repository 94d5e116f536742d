// The evidence builder judging against the genre tolerance document that ships inside the
// plug-in, through the real adapter.

#include "engine/measurement/VerdictEngine.h"
#include "tests/engine/evidence/EvidenceTestSupport.h"
#include "tolerances/GenreTolerances.h"
#include "tolerances/GenreTolerancesAdapter.h"

#include <gtest/gtest.h>

using namespace evidence_test;

// These checks run through the shipped document and the adapter, so the loudness verdict uses the
// real Tech House master range, not a hand-made one.
TEST(BuilderShippedDocument, MasterLoudnessAgainstTheGenreRange)
{
    ::GenreTolerances tolerances(::GenreTolerances::embeddedDocument());
    const GenreTolerancesAdapter adapter(tolerances);
    // The test expects Tech House master loudness to be calibrated and answered at rung 1.
    const ToleranceRange range = adapter.lookup({ "Tech House", "master", "lufs_integrated" });
    ASSERT_TRUE(range.calibrated);
    ASSERT_EQ(range.rung, 1);

    struct Case
    {
        double offset;
        bool inSpec;
        double distance;
    };
    // At the ideal the value is in spec with zero distance. Six units above the ideal it is out
    // high, and the distance is how far it lies past hi, which the test expects to be positive.
    const Case cases[] = {
        { 0.0, true, 0.0 },
        { 6.0, false, range.ideal + 6.0 - range.hi },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offset);
        MeasurementBoxV2 box;
        box.setCapture(1, 3);
        addMaster(box, 3);
        box.master.cell(INTEGRATED_LUFS).value = static_cast<float>(range.ideal + c.offset);
        box.sealed = true;
        const EvidenceBuilder builder{ &box, &adapter };
        EvidenceRequest r;
        r.context = 2;
        r.genre = "Tech House";
        const auto p = builder.buildUnsealed(r);

        const MeasurementEvidence* lufs = nullptr;
        // Scans every measurement and keeps the last one whose metric is integrated_lufs.
        for (const auto& m : p.measurements)
            if (m.metric == "integrated_lufs")
                lufs = &m;
        ASSERT_NE(lufs, nullptr);
        EXPECT_TRUE(lufs->has_verdict);
        EXPECT_EQ(lufs->in_spec, c.inSpec);
        EXPECT_EQ(lufs->out_of_spec, !c.inSpec);
        EXPECT_NEAR(lufs->distance_to_range, c.distance, 1e-6);
        // The donor is the requested genre itself, since the range came from its own block.
        EXPECT_EQ(lufs->tolerance.donor, "Tech House");
        EXPECT_EQ(lufs->verdict.status, c.inSpec ? mv2::VerdictStatus::IN_SPEC : mv2::VerdictStatus::OUT_HIGH);
    }
}

#pragma once

// A data source for the orchestrator and router tests: a box filled the way the plug-in's data
// source fills it (master, live chips, references, relationships) for a capture the test moves
// on, with the fake tolerance provider of the evidence tests.

#include "engine/product/ProductDataSource.h"
#include "tests/engine/evidence/EvidenceTestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace product_test
{
class FakeSource : public nemro::product::IProductDataSource
{
public:
    std::uint32_t generation = 3;
    std::vector<std::pair<int, std::string>> live; // chips filled, and named by chipNames
    std::vector<int> references;                   // loaded and measured
    std::vector<int> silentChips;                  // named by chipNames, but gone before the fill
    std::vector<std::string> fillRefusals;         // appended by every fill
    bool violateSeal = false;                      // a write step meets a sealed box
    mutable int fills = 0;
    evidence_test::FakeProvider provider;

    FakeSource()
    {
        provider.set("lufs_integrated", -10.0, -6.0, -8.0);
        provider.set("true_peak", -3.0, -0.5, -1.0);
        provider.stemTypes["Kick"] = "kick";
        provider.stemTypes["Bass"] = "bass";
    }

    std::uint32_t captureGeneration() const override { return generation; }
    std::uint64_t captureId() const override { return 1000 + generation; }

    void fillBox(nemro::box_v2::MeasurementBoxV2& box, std::vector<std::string>& refusals) const override
    {
        ++fills;
        evidence_test::addMaster(box, generation);
        for (const auto& [chip, name] : live)
            evidence_test::addChip(box, chip, name, generation);
        for (int r : references)
            evidence_test::addMeasuredReference(box, r, "/music/ref" + std::to_string(r) + ".wav");
        evidence_test::addRelationships(box, generation, true, true);
        if (violateSeal)
        {
            box.sealed = true;
            box.refuseIfSealed("ingestMasking");
            box.sealed = false;
        }
        refusals.insert(refusals.end(), fillRefusals.begin(), fillRefusals.end());
    }

    std::vector<std::pair<int, std::string>> chipNames() const override
    {
        auto names = live;
        for (int chip : silentChips)
            names.emplace_back(chip, "Gone " + std::to_string(chip));
        return names;
    }
    std::vector<int> loadedReferences() const override { return references; }
    const nemro::evidence::IToleranceProvider& tolerances() const override { return provider; }
};
} // namespace product_test

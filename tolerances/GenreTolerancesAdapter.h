#pragma once

// The evidence layer's tolerance provider over the process-wide genre tolerance tables: the
// adapter translates the plain queries of engine/evidence/ToleranceProvider.h onto
// GenreTolerances.

#include "engine/evidence/ToleranceProvider.h"
#include "engine/measurement/MeasurementSnapshot.h"
#include "tolerances/GenreTolerances.h"

#include <cstdint>
#include <map>
#include <string>

namespace nemro::evidence
{
class GenreTolerancesAdapter : public IToleranceProvider
{
public:
    explicit GenreTolerancesAdapter(GenreTolerances& tolerances);

    ToleranceRange lookup(const ToleranceKey& key) const override;
    nemro::measurement_v2::CharacterPolicy characterPolicy(const ToleranceKey& key) const override;
    std::int32_t displayDecimals(const ToleranceKey& key) const override;
    ConventionSet conventions(const std::string& genre, const std::string& stemType) const override;
    conv::Profile processConventions(const std::string& genre, const std::string& stemType) const override;
    conv::MixingRules mixingRules(const std::string& genre) const override;
    std::string resolveStemType(const std::string& name) const override;

    // Fills the convention set from one "sound_design" block; false (set untouched) when the
    // block yields no convention.
    static bool fill(ConventionSet& set, const juce::var& block, const juce::var& units);

private:
    GenreTolerances* tolerances; // the singleton (or a test instance); never null, not owned
    std::map<std::string, nemro::measurement_v2::CharacterPolicy> policies;
    std::map<std::string, std::int32_t> decimals;
};
} // namespace nemro::evidence

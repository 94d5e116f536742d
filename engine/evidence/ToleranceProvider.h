#pragma once

// The tolerance source of the evidence layer: the interface the evidence builder asks for
// ranges, conventions and stem types (std::string keys in UTF-8, plain records back), and
// the applicability test of skip lists. Plain C++; the JUCE-side implementation over the
// genre tolerance tables is tolerances/GenreTolerancesAdapter.

#include "engine/evidence/ToleranceTypes.h"
#include "engine/measurement/MeasurementSnapshot.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nemro::evidence
{
class IToleranceProvider
{
public:
    virtual ~IToleranceProvider() = default;

    virtual ToleranceRange lookup(const ToleranceKey& key) const = 0;
    virtual nemro::measurement_v2::CharacterPolicy characterPolicy(const ToleranceKey& key) const = 0;
    virtual std::int32_t displayDecimals(const ToleranceKey& key) const = 0;
    virtual ConventionSet conventions(const std::string& genre, const std::string& stemType) const = 0;
    virtual conv::Profile processConventions(const std::string& genre, const std::string& stemType) const = 0;
    virtual conv::MixingRules mixingRules(const std::string& genre) const = 0;
    virtual std::string resolveStemType(const std::string& name) const = 0;

protected:
    IToleranceProvider() = default;
    IToleranceProvider(const IToleranceProvider&) = default;
    IToleranceProvider& operator=(const IToleranceProvider&) = default;
};

namespace applicability
{
// True when some entry of skipList is a prefix of key (byte for byte); an empty entry is a
// prefix of every key; an empty list skips nothing.
bool skipped(const std::string& key, const std::vector<std::string>& skipList);
} // namespace applicability
} // namespace nemro::evidence

#pragma once

// The prompt builders' view of the genre tolerance tables, over a GenreTolerances
// (the process-wide one unless a test hands in its own). GenreTolerances publishes
// its document as an immutable snapshot, so the adapter may be used on any thread.

#include "chat/text/PromptTolerances.h"
#include "tolerances/GenreTolerances.h"

class PromptToleranceAdapter : public nemro::prompt::ITolerances
{
public:
    explicit PromptToleranceAdapter(const GenreTolerances& tolerances = GenreTolerances::get()) : tables(&tolerances) {}

    std::string verdictSuffix(const std::string& genre, const std::string& stemType, const std::string& metricKey,
                              double value, int decimals) const override;
    std::string bandVerdictBlock(const std::string& genre, const float* bandLevels, float rms,
                                 const std::string& stemType) const override;
    nemro::prompt::ResolvedRange resolvedRange(const std::string& genre, const std::string& stemType,
                                               const std::string& metricKey) const override;
    std::string resolveStemType(const std::string& channelName) const override;
    void bandTargets(const std::string& genre, const std::string& stemType,
                     nemro::prompt::ResolvedRange bands[7]) const override;
    nemro::prompt::ResolvedRange stemHierarchyTarget(const std::string& genre,
                                                     const std::string& stemType) const override;
    std::string bandVerdict(const nemro::prompt::ResolvedRange& range, float value, float bandLevel,
                            const std::string& bandKey) const override;
    float antiPatternThreshold(const std::string& key, float defaultValue) const override;
    std::string shownGenre(const std::string& genre) const override;
    bool profileBlockLines(const std::string& genre, const std::string& stemKey, std::string& lines) const override;

private:
    const GenreTolerances* tables; // never null, not owned
};

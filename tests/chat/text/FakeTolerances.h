#pragma once

// A tolerance source with fixed answers for the plain builder tests: verdict suffixes
// that show what was asked (" <key value>" with the asked decimals), ranges and thresholds
// from maps, a fixed band verdict block and profile blocks by stem key.

#include "chat/text/PromptFormat.h"
#include "chat/text/PromptTolerances.h"

#include <map>
#include <string>
#include <vector>

namespace nemro::test
{
class FakeTolerances : public nemro::prompt::ITolerances
{
public:
    bool suffixes = true;
    std::map<std::string, nemro::prompt::ResolvedRange> ranges;   // by metric key
    std::map<std::string, float> thresholds;
    std::string bandBlock = "BAND BLOCK\n";
    std::map<std::string, std::string> profileBlocks;              // by stem key
    std::string shown = "Tech House";
    std::map<std::string, std::string> stemTypes;                  // by channel name
    nemro::prompt::ResolvedRange bandRanges[7];                    // relative to RMS, Sub .. Air
    std::map<std::string, nemro::prompt::ResolvedRange> hierarchy; // by stem type
    std::map<std::string, std::string> bandVerdicts;               // by band key; "Healthy" when absent
    mutable std::vector<std::string> asked;                        // suffix and threshold keys, in order

    std::string verdictSuffix(const std::string& genre, const std::string& stemType, const std::string& key,
                              double value, int decimals) const override
    {
        asked.push_back(key);
        if (! suffixes)
            return {};
        return " <" + genre + "/" + stemType + " " + key + " " + nemro::prompt::fixed(value, decimals) + ">";
    }

    std::string bandVerdictBlock(const std::string&, const float*, float, const std::string&) const override
    {
        return bandBlock;
    }

    nemro::prompt::ResolvedRange resolvedRange(const std::string&, const std::string&,
                                               const std::string& key) const override
    {
        const auto it = ranges.find(key);
        return it == ranges.end() ? nemro::prompt::ResolvedRange() : it->second;
    }

    std::string resolveStemType(const std::string& channelName) const override
    {
        const auto it = stemTypes.find(channelName);
        return it == stemTypes.end() ? std::string() : it->second;
    }

    void bandTargets(const std::string&, const std::string&, nemro::prompt::ResolvedRange bands[7]) const override
    {
        for (int b = 0; b < 7; ++b)
            bands[b] = bandRanges[b];
    }

    nemro::prompt::ResolvedRange stemHierarchyTarget(const std::string&, const std::string& stemType) const override
    {
        const auto it = hierarchy.find(stemType);
        return it == hierarchy.end() ? nemro::prompt::ResolvedRange() : it->second;
    }

    std::string bandVerdict(const nemro::prompt::ResolvedRange&, float, float, const std::string& bandKey) const override
    {
        const auto it = bandVerdicts.find(bandKey);
        return it == bandVerdicts.end() ? "Healthy" : it->second;
    }

    float antiPatternThreshold(const std::string& key, float defaultValue) const override
    {
        asked.push_back(key);
        const auto it = thresholds.find(key);
        return it == thresholds.end() ? defaultValue : it->second;
    }

    std::string shownGenre(const std::string&) const override { return shown; }

    bool profileBlockLines(const std::string&, const std::string& stemKey, std::string& lines) const override
    {
        const auto it = profileBlocks.find(stemKey);
        if (it == profileBlocks.end())
            return false;
        lines = it->second;
        return true;
    }
};

inline nemro::prompt::ResolvedRange range(double min, double max, double ideal)
{
    nemro::prompt::ResolvedRange r;
    r.min = min;
    r.max = max;
    r.ideal = ideal;
    r.valid = true;
    return r;
}
} // namespace nemro::test

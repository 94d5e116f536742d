#pragma once

// What the prompt builders ask of the genre tolerance tables, in plain C++
// (UTF-8 std::strings). The main plug-in answers through an adapter over the
// process-wide GenreTolerances (chat/PromptToleranceAdapter.h); tests answer
// with fixed texts. Every member is const and may be called from any thread.

#include <string>

namespace nemro::prompt
{
struct ResolvedRange
{
    double min = 0.0;
    double max = 0.0;
    double ideal = 0.0;
    bool valid = false;
};

class ITolerances
{
public:
    virtual ~ITolerances() = default;

    // The text written right after a printed value: empty when the key has no
    // range for the genre and stem type, else " | range ... -> IN" and so on.
    virtual std::string verdictSuffix(const std::string& genre, const std::string& stemType,
                                      const std::string& metricKey, double value, int decimals) const = 0;

    // The finished "BAND BALANCE VERDICTS" block of seven band levels (dBFS,
    // Sub .. Air) against the genre's band ranges relative to `rms`.
    virtual std::string bandVerdictBlock(const std::string& genre, const float* bandLevels, float rms,
                                         const std::string& stemType) const = 0;

    // The resolved range of one metric key.
    virtual ResolvedRange resolvedRange(const std::string& genre, const std::string& stemType,
                                        const std::string& metricKey) const = 0;

    // The stem type the document's alias table gives a channel name; empty when none matches.
    virtual std::string resolveStemType(const std::string& channelName) const = 0;

    // The seven band ranges (Sub .. Air) of the genre and stem type: a band's level
    // relative to the source's RMS, in dB.
    virtual void bandTargets(const std::string& genre, const std::string& stemType, ResolvedRange bands[7]) const = 0;

    // The stem's loudness range above or below the mix average of the genre.
    virtual ResolvedRange stemHierarchyTarget(const std::string& genre, const std::string& stemType) const = 0;

    // The verdict text of one band: its level relative to the RMS (`value`) against `range`
    // ("Healthy", "Buildup (Watch)", ...), "Silent" below -90 dBFS (`bandLevel`), "n/a"
    // without a range. `bandKey` is "sub" .. "air".
    virtual std::string bandVerdict(const ResolvedRange& range, float value, float bandLevel,
                                    const std::string& bandKey) const = 0;

    // The number stored under the key of the anti-pattern thresholds, else the default.
    virtual float antiPatternThreshold(const std::string& key, float defaultValue) const = 0;

    // The genre the document lists under this name, else its default genre ("Pop" when it names none).
    virtual std::string shownGenre(const std::string& genre) const = 0;

    // The resolved profile block of the genre for a stem key ("master", "mixing_rules"), one
    // line per entry ("  key : [min, max]  ideal x\n"); false when no block resolves.
    virtual bool profileBlockLines(const std::string& genre, const std::string& stemKey, std::string& lines) const = 0;

protected:
    ITolerances() = default;
    ITolerances(const ITolerances&) = default;
    ITolerances& operator=(const ITolerances&) = default;
};
} // namespace nemro::prompt

/*
 * Implements the plain builders' ITolerances interface by forwarding each call to the
 * GenreTolerances held in tables. std::string arguments go in through fromUtf8, and juce::String
 * results come back with toStdString. Ranges cross the boundary through toRange, from Triple to
 * ResolvedRange, and bandVerdict copies them the other way. The builders therefore never see a
 * GenreTolerances type. The tables object is not owned and must outlive the adapter.
 */
#include "chat/PromptToleranceAdapter.h"

#include "chat/JuceText.h"

using nemro::chat::fromUtf8;

namespace
{
// Field-by-field copy of a tolerance triple; the valid flag is carried over unchanged so the
// builders can tell whether min, max and ideal apply.
nemro::prompt::ResolvedRange toRange(const GenreTolerances::BandTargets::Triple& triple)
{
    nemro::prompt::ResolvedRange range;
    range.min = triple.min;
    range.max = triple.max;
    range.ideal = triple.ideal;
    range.valid = triple.valid;
    return range;
}
} // namespace

std::string PromptToleranceAdapter::verdictSuffix(const std::string& genre, const std::string& stemType,
                                                  const std::string& metricKey, double value, int decimals) const
{
    return tables->verdictSuffix(fromUtf8(genre), fromUtf8(stemType), fromUtf8(metricKey), value, decimals)
        .toStdString();
}

std::string PromptToleranceAdapter::bandVerdictBlock(const std::string& genre, const float* bandLevels, float rms,
                                                     const std::string& stemType) const
{
    return tables->buildBandVerdictBlock(fromUtf8(genre), bandLevels, rms, fromUtf8(stemType)).toStdString();
}

nemro::prompt::ResolvedRange PromptToleranceAdapter::resolvedRange(const std::string& genre,
                                                                   const std::string& stemType,
                                                                   const std::string& metricKey) const
{
    // Only the triple of the resolved lookup is used; anything else getTripleResolved returns is
    // dropped here.
    return toRange(tables->getTripleResolved(fromUtf8(genre), fromUtf8(stemType), fromUtf8(metricKey)).triple);
}

std::string PromptToleranceAdapter::resolveStemType(const std::string& channelName) const
{
    return tables->resolveStemType(fromUtf8(channelName)).toStdString();
}

void PromptToleranceAdapter::bandTargets(const std::string& genre, const std::string& stemType,
                                         nemro::prompt::ResolvedRange bands[7]) const
{
    const auto targets = tables->getBandTargets(fromUtf8(genre), fromUtf8(stemType));
    for (int b = 0; b < 7; ++b)
        bands[b] = toRange(targets.band(b));
}

nemro::prompt::ResolvedRange PromptToleranceAdapter::stemHierarchyTarget(const std::string& genre,
                                                                         const std::string& stemType) const
{
    return toRange(tables->getStemHierarchyTarget(fromUtf8(genre), fromUtf8(stemType)));
}

std::string PromptToleranceAdapter::bandVerdict(const nemro::prompt::ResolvedRange& range, float value, float bandLevel,
                                                const std::string& bandKey) const
{
    // Rebuilds a Triple from the range so the static GenreTolerances::classifyBand can judge the
    // value; this method does not consult tables at all.
    GenreTolerances::BandTargets::Triple triple;
    triple.min = static_cast<float>(range.min);
    triple.max = static_cast<float>(range.max);
    triple.ideal = static_cast<float>(range.ideal);
    triple.valid = range.valid;
    return GenreTolerances::classifyBand(triple, value, bandLevel, fromUtf8(bandKey)).toStdString();
}

float PromptToleranceAdapter::antiPatternThreshold(const std::string& key, float defaultValue) const
{
    return tables->getAntiPatternThreshold(fromUtf8(key), defaultValue);
}

std::string PromptToleranceAdapter::shownGenre(const std::string& genre) const
{
    const auto name = fromUtf8(genre);
    // A genre the tables do not know is replaced by defaultGenre(), so the prompt names the genre
    // whose figures were actually used.
    return (tables->hasGenre(name) ? name : tables->defaultGenre()).toStdString();
}

bool PromptToleranceAdapter::profileBlockLines(const std::string& genre, const std::string& stemKey,
                                               std::string& lines) const
{
    const auto block = tables->lookupStem(fromUtf8(genre), fromUtf8(stemKey));
    // On a non-object lookup, lines is left as the caller passed it, so callers must check the
    // return value before using lines.
    if (! block.isObject())
        return false;
    juce::String text;
    // formatBlock appends the block's lines into text, called with an empty third argument.
    GenreTolerances::formatBlock(text, block, {});
    lines = text.toStdString();
    return true;
}

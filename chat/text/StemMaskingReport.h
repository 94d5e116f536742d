#pragma once

// The cross-stem masking and buildup report over the analysed stem files: per
// band, pairs of stems whose levels are close enough to compete, bands where
// three or more stems stack up to a large part of the mix's energy, a
// severity-sorted matrix of the competing pairs and a per-pair summary. Works
// only from each stem's seven band levels (dBFS, Sub .. Air).

#include <string>
#include <vector>

namespace nemro::prompt
{
struct StemBands
{
    std::string name;
    float bandDb[7] = {};
};

// The stems in slot order. Empty with fewer than two stems or when no pair and
// no buildup qualifies.
std::string buildStemMaskingReport(const std::vector<StemBands>& stems);
} // namespace nemro::prompt

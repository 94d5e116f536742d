/*
 * Computes gated integrated loudness without keeping the blocks. Each block's mean square above
 * -70 LUFS is added to 0.01 LU bins, and integratedLufs later applies a gate 10 LU below the mean
 * of those blocks, bin by bin.
 */
#include "engine/measurement/GatedLoudness.h"

#include <algorithm>
#include <cmath>

namespace nemro::measurement_v2 {

namespace {

double loudnessOf(double meanSquare) noexcept
{
    return -0.691 + 10.0 * std::log10(meanSquare);
}

// Example: -23 LUFS gives floor(4700), bin 4700. Values past the range go to the last bin.
int binOf(double lufs) noexcept
{
    const double position = std::floor((lufs + 70.0) * 100.0);
    if (!(position > 0.0))
        return 0;
    return static_cast<int>(std::min(position, static_cast<double>(GatedLoudness::kBins - 1)));
}

} // namespace

void GatedLoudness::reset() noexcept
{
    binEnergy.fill(0.0);
    binCount.fill(0);
    gatedEnergy = 0.0;
    gated = 0;
}

void GatedLoudness::addBlock(double meanSquare) noexcept
{
    // Non-finite, zero or negative blocks are dropped, which also keeps log10 defined.
    if (!std::isfinite(meanSquare) || !(meanSquare > 0.0))
        return;
    const double lufs = loudnessOf(meanSquare);
    if (!(lufs > -70.0))
        return;
    const auto bin = static_cast<std::size_t>(binOf(lufs));
    binEnergy[bin] += meanSquare;
    ++binCount[bin];
    gatedEnergy += meanSquare;
    ++gated;
}

double GatedLoudness::integratedLufs() const noexcept
{
    if (gated == 0)
        return -70.0;
    // A mean at -20 LUFS puts the gate at -30.
    const double gate = loudnessOf(gatedEnergy / static_cast<double>(gated)) - 10.0;
    const int gateBin = binOf(gate);
    double energy = 0.0;
    std::uint64_t count = 0;
    for (int b = kBins - 1; b > gateBin; --b)
    {
        energy += binEnergy[static_cast<std::size_t>(b)];
        count += binCount[static_cast<std::size_t>(b)];
    }
    const auto edge = static_cast<std::size_t>(gateBin);
    // The gate's own bin is all or nothing, decided by the loudness of its mean.
    if (binCount[edge] > 0 && loudnessOf(binEnergy[edge] / static_cast<double>(binCount[edge])) > gate)
    {
        energy += binEnergy[edge];
        count += binCount[edge];
    }
    // When no bin passes the gate, the result falls back to the loudness of all blocks above -70.
    if (count == 0)
        return loudnessOf(gatedEnergy / static_cast<double>(gated));
    return loudnessOf(energy / static_cast<double>(count));
}

} // namespace nemro::measurement_v2

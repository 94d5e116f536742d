#pragma once

#include <array>
#include <cstdint>

namespace nemro::measurement_v2 {

// Integrated loudness of a running programme from its gating blocks (the
// K-weighted mean square, summed over the channels, of each 400 ms block, one
// block every 100 ms): blocks at or below -70 LUFS are left out, and of the
// rest those above their mean less 10 LU count. The relative gate moves with
// every block and applies to all blocks so far, as it would over the whole
// programme at once: a quiet intro stops counting once the body arrives.
//
// The memory is fixed, so the audio thread may use it: blocks are kept in
// 0.01 LU bins from -70 to +10 LUFS (the last bin holds anything louder), each
// with its count and exact energy sum. Only the bin the gate falls in is
// decided as a whole (by its mean), which moves the result by far less than
// 0.01 LU. addBlock is O(1); integratedLufs scans the bins above the gate.
class GatedLoudness
{
public:
    static constexpr int kBins = 8000;

    void reset() noexcept;

    // Adds one gating block; non-finite values are ignored.
    void addBlock(double meanSquare) noexcept;

    // True once a block above the absolute gate has been added.
    bool hasValue() const noexcept { return gated > 0; }

    // The gated loudness in LUFS; -70 before hasValue().
    double integratedLufs() const noexcept;

private:
    std::array<double, kBins> binEnergy{};
    std::array<std::uint32_t, kBins> binCount{};
    double gatedEnergy = 0.0;
    std::uint64_t gated = 0;
};

} // namespace nemro::measurement_v2

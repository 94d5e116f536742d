#pragma once

// In-place single-precision radix-2 FFT of one complex sequence held as
// separate real and imaginary arrays. Unscaled forward transform
// X[k] = sum x[n] e^(-2 pi i k n / N). The caller provides the bit-reversal
// table (N entries) and the twiddles cos(-2 pi k / N), sin(-2 pi k / N)
// (N / 2 entries each). Allocates nothing.

namespace nemro {
namespace measurement_v2 {

void fftRadix2InPlace(float* re, float* im, int n, const int* bitReverse, const float* cosTable,
                      const float* sinTable) noexcept;

} // namespace measurement_v2
} // namespace nemro

/*
 * Computes an in-place radix-2 FFT in two phases. The first permutes the input into bit-reversed
 * order with the caller's table. The second runs log2(n) butterfly stages whose block length
 * doubles from 2 to n. In each stage, the twiddle for offset j inside a block is table entry j *
 * (n / length), so every stage reads from the same n / 2 entry tables. An SSE2 path does four
 * butterflies per iteration, and a scalar loop finishes the remainder. n must be a power of two.
 */
#include "engine/measurement/RadixTwoFft.h"

#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nemro {
namespace measurement_v2 {

void fftRadix2InPlace(float* re, float* im, int n, const int* bitReverse, const float* cosTable,
                      const float* sinTable) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const int j = bitReverse[i];
        // Swapping only when i < j exchanges each pair once; a second swap would restore the
        // original order.
        if (i < j)
        {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }

    // Every butterfly computes t = x[b] w; x[b] = x[a] - t; x[a] = x[a] + t
    // with the same single-precision operations in the same order, four at a
    // time where the half length allows, so the result does not depend on
    // the vector path.
    for (int length = 2; length <= n; length <<= 1)
    {
        const int half = length / 2;
        // For n = 8, the length-2 stage has step 4 and uses only entry 0, while the length-8 stage
        // has step 1 and uses entries 0..3.
        const int step = n / length;
        for (int s = 0; s < n; s += length)
        {
            float* const reA = re + s;
            float* const imA = im + s;
            float* const reB = re + s + half;
            float* const imB = im + s + half;
            int j = 0;
#if defined(__SSE2__)
            // This path runs only when half >= 4, that is from length 8 on. _mm_set_ps takes its
            // arguments highest lane first, so lane 0 holds index j.
            for (; j + 4 <= half; j += 4)
            {
                const __m128 wr = _mm_set_ps(cosTable[(j + 3) * step], cosTable[(j + 2) * step],
                                             cosTable[(j + 1) * step], cosTable[j * step]);
                const __m128 wi = _mm_set_ps(sinTable[(j + 3) * step], sinTable[(j + 2) * step],
                                             sinTable[(j + 1) * step], sinTable[j * step]);
                const __m128 br = _mm_loadu_ps(reB + j);
                const __m128 bi = _mm_loadu_ps(imB + j);
                const __m128 ar = _mm_loadu_ps(reA + j);
                const __m128 ai = _mm_loadu_ps(imA + j);
                const __m128 tr = _mm_sub_ps(_mm_mul_ps(br, wr), _mm_mul_ps(bi, wi));
                const __m128 ti = _mm_add_ps(_mm_mul_ps(br, wi), _mm_mul_ps(bi, wr));
                _mm_storeu_ps(reB + j, _mm_sub_ps(ar, tr));
                _mm_storeu_ps(imB + j, _mm_sub_ps(ai, ti));
                _mm_storeu_ps(reA + j, _mm_add_ps(ar, tr));
                _mm_storeu_ps(imA + j, _mm_add_ps(ai, ti));
            }
#endif
            for (; j < half; ++j)
            {
                const float wr = cosTable[j * step];
                const float wi = sinTable[j * step];
                const float tr = reB[j] * wr - imB[j] * wi;
                const float ti = reB[j] * wi + imB[j] * wr;
                // B is written first because it needs the old values of A.
                reB[j] = reA[j] - tr;
                imB[j] = imA[j] - ti;
                reA[j] += tr;
                imA[j] += ti;
            }
        }
    }
}

} // namespace measurement_v2
} // namespace nemro

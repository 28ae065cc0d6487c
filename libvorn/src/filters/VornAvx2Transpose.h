/*
 * Transposes eight registers of eight floats in place in three rounds, merging pairs of rows, then
 * fours, then 128-bit halves; a second call restores the original layout.
 */
#pragma once
// 8 x 8 transpose of float registers for the 8-lane kernels; only for code
// compiled for AVX2 (see VornKernelForm.h).
#include "filters/VornKernelForm.h"

#if VORN_AVX2_KERNELS
#include <immintrin.h>

namespace Vorn {
namespace avx2 {

// Row j of r becomes column j.
__attribute__((target("avx2"))) inline void Transpose8(__m256 (&r)[8])
{
    // Unpacks stay within each 128-bit half: t0 holds elements 0 and 1 of rows 0 and 1, then their
    // elements 4 and 5.
    __m256 const t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    __m256 const t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    __m256 const t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    __m256 const t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    // s0 now has column 0 of rows 0 to 3 low and column 4 high; s4 has the same for rows 4 to 7.
    __m256 const s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 const s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 const s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 const s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 const s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 const s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 const s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 const s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    // Overwriting r is fine here, since t0 to t7 already took every row.
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    // 0x31 joins the high halves, so s0 and s4 give column 4.
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

}  // namespace avx2
}  // namespace Vorn
#endif

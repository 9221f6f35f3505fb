/*
 * wide_kernels.h --
 *
 *	The AVX2 kernels of measuring and of the linear mapping, for
 *	processors that have AVX2 (x86-64, chosen at run time): eight floats
 *	or sixteen 16-bit samples a vector.  Interleaved channels take one
 *	vector pattern each of the per-channel values (three channels: three
 *	patterns, repeating every 24 floats or 48 shorts), so that no sample
 *	needs its channel worked out.  Each returns the number of samples it
 *	did; the narrower loops do the rest.
 */

#ifndef QUORIXRAW_WIDE_KERNELS_H
#define QUORIXRAW_WIDE_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "convert.h"
#include "simd.h"

#if defined(QUORIX_AVX2_GAMMA)

/* Whether the AVX2 kernels may run: the processor has AVX2, and wide ones allowed. */
bool haveAvx2();

/*
 * r x 255 + 0.5 truncated, for eight values r of 0 to 1, in integers:
 * with r = m 2^(E-150) (m with its leading bit, E the biased exponent),
 * that is ((255 m >> (149 - E)) + 1) >> 1, exact for every such r, as the
 * double precision of displayLinear is; values below 2^-9 (zero
 * included) shift out to 0.
 */
__attribute__((target("avx2")))
inline __m256i toDisplay8(__m256 r) {
    __m256i bits = _mm256_castps_si256(r);
    __m256i m = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)),
            _mm256_set1_epi32(0x800000));
    __m256i a = _mm256_sub_epi32(_mm256_slli_epi32(m, 8), m);
    __m256i shift = _mm256_sub_epi32(_mm256_set1_epi32(149), _mm256_srli_epi32(bits, 23));
    __m256i half = _mm256_add_epi32(_mm256_srlv_epi32(a, shift), _mm256_set1_epi32(1));
    return _mm256_srli_epi32(half, 1);
}

/*
 * Measures the first samples of a row of float (or 16-bit) samples, as
 * many as whole steps of the vectors take, into the B lane maxima and
 * minima of the narrower loop (lane l of channel l mod N, B a multiple of
 * N and of 4, or of 8 for shorts): each of them is taken as the start of
 * two wide lanes, l and l + B, merged back into it.  Float samples that
 * are not finite are passed over.  Of equal float values the lane keeps
 * either (the caller settles the sign of a zero).
 */
std::size_t measureFloatsAvx2(const float *row, std::size_t total, int B,
        float *hi, float *lo);
std::size_t measureShortsAvx2(const std::uint16_t *row, std::size_t total,
        int B, std::uint16_t *hi, std::uint16_t *lo);

/*
 * Display values of the first samples of a row of N interleaved channels
 * (1 or 3), all shown, through the mapping without gamma: floats as
 * displayLinear(normaliseFloat(...)), shorts as the upper byte of
 * normaliseShort(...).
 */
std::size_t linearFloatsAvx2(const float *src, std::size_t samples, int N,
        const RowMapping &map, std::uint8_t *out);
std::size_t linearShortsAvx2(const std::uint16_t *src, std::size_t samples,
        int N, const RowMapping &map, std::uint8_t *out);

#endif

#endif

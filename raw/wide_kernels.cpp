/*
 * wide_kernels.cpp --
 *
 *	The AVX2 kernels of measuring and of the linear mapping (see
 *	wide_kernels.h).  Only processors that have AVX2 run them.
 */

#include "wide_kernels.h"

#include <cstring>
#include <limits>

#if defined(QUORIX_AVX2_GAMMA)

bool haveAvx2() {
    return wideKernels() && __builtin_cpu_supports("avx2");
}

namespace {

/* ---- Measuring ---------------------------------------------------------- */

/* U vectors of eight lanes a step: 2B = 8U wide lanes over the B narrow ones. */
template <int U>
__attribute__((target("avx2")))
std::size_t measureFloatsU(const float *row, std::size_t total, float *hi,
        float *lo) {
    constexpr int B = 4 * U, W = 2 * B;
    alignas(32) float h[W], l[W];
    for (int k = 0; k < W; k++) {
        h[k] = hi[k % B];
        l[k] = lo[k % B];
    }
    __m256 vhi[U], vlo[U];
    for (int u = 0; u < U; u++) {
        vhi[u] = _mm256_load_ps(h + 8 * u);
        vlo[u] = _mm256_load_ps(l + 8 * u);
    }
    /*
     * max and min pass over NaN (they keep their second operand); an
     * infinity would be kept, so a row that has one is measured again,
     * each infinite x made all ones, a NaN.
     */
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    std::size_t i = 0;
    for (; i + W <= total; i += W) {
        for (int u = 0; u < U; u++) {
            __m256 x = _mm256_loadu_ps(row + i + 8 * u);
            vhi[u] = _mm256_max_ps(x, vhi[u]);
            vlo[u] = _mm256_min_ps(x, vlo[u]);
        }
    }
    __m256 infinite = _mm256_setzero_ps();
    for (int u = 0; u < U; u++) {
        infinite = _mm256_or_ps(infinite, _mm256_cmp_ps(vhi[u], infinity, _CMP_EQ_OQ));
        infinite = _mm256_or_ps(infinite, _mm256_cmp_ps(vlo[u],
                _mm256_sub_ps(_mm256_setzero_ps(), infinity), _CMP_EQ_OQ));
    }
    if (_mm256_movemask_ps(infinite) != 0) {
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
        for (int u = 0; u < U; u++) {
            vhi[u] = _mm256_load_ps(h + 8 * u);
            vlo[u] = _mm256_load_ps(l + 8 * u);
        }
        for (i = 0; i + W <= total; i += W) {
            for (int u = 0; u < U; u++) {
                __m256 x = _mm256_loadu_ps(row + i + 8 * u);
                x = _mm256_or_ps(x, _mm256_cmp_ps(_mm256_and_ps(x, magnitude), infinity,
                        _CMP_NLT_UQ));
                vhi[u] = _mm256_max_ps(x, vhi[u]);
                vlo[u] = _mm256_min_ps(x, vlo[u]);
            }
        }
    }
    for (int u = 0; u < U; u++) {
        _mm256_store_ps(h + 8 * u, vhi[u]);
        _mm256_store_ps(l + 8 * u, vlo[u]);
    }
    for (int k = 0; k < B; k++) {
        hi[k] = h[k + B] > h[k] ? h[k + B] : h[k];
        lo[k] = l[k + B] < l[k] ? l[k + B] : l[k];
    }
    return i;
}

/* U vectors of sixteen lanes a step: 2B = 16U wide lanes. */
template <int U>
__attribute__((target("avx2")))
std::size_t measureShortsU(const std::uint16_t *row, std::size_t total,
        std::uint16_t *hi, std::uint16_t *lo) {
    constexpr int B = 8 * U, W = 2 * B;
    alignas(32) std::uint16_t h[W], l[W];
    for (int k = 0; k < W; k++) {
        h[k] = hi[k % B];
        l[k] = lo[k % B];
    }
    __m256i vhi[U], vlo[U];
    for (int u = 0; u < U; u++) {
        vhi[u] = _mm256_load_si256(reinterpret_cast<const __m256i *>(h + 16 * u));
        vlo[u] = _mm256_load_si256(reinterpret_cast<const __m256i *>(l + 16 * u));
    }
    std::size_t i = 0;
    for (; i + W <= total; i += W) {
        for (int u = 0; u < U; u++) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i + 16 * u));
            vhi[u] = _mm256_max_epu16(x, vhi[u]);
            vlo[u] = _mm256_min_epu16(x, vlo[u]);
        }
    }
    for (int u = 0; u < U; u++) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(h + 16 * u), vhi[u]);
        _mm256_store_si256(reinterpret_cast<__m256i *>(l + 16 * u), vlo[u]);
    }
    for (int k = 0; k < B; k++) {
        hi[k] = h[k + B] > h[k] ? h[k + B] : h[k];
        lo[k] = l[k + B] < l[k] ? l[k + B] : l[k];
    }
    return i;
}

/* ---- The linear mapping ------------------------------------------------- */

/*
 * The per-channel scale and offset over the eight lanes of each of three
 * vectors: lane l of vector k holds channel (8k + l) mod N (N of 1 or 3).
 */
struct Patterns {
    __m256 scale[3], offset[3];
};

__attribute__((target("avx2")))
void setPatterns(const RowMapping &map, int N, Patterns *p) {
    alignas(32) float s[24], o[24];
    for (int l = 0; l < 24; l++) {
        s[l] = map.scale[l % N];
        o[l] = map.offset[l % N];
    }
    for (int k = 0; k < 3; k++) {
        p->scale[k] = _mm256_load_ps(s + 8 * k);
        p->offset[k] = _mm256_load_ps(o + 8 * k);
    }
}

/* Four vectors of eight display values 0..255 as 32 bytes, in order. */
__attribute__((target("avx2")))
inline void store32(std::uint8_t *out, __m256i a, __m256i b, __m256i c, __m256i d) {
    __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bytes);
}

/* Eight floats: normaliseFloat, then displayLinear. */
__attribute__((target("avx2")))
inline __m256i linearFloat8(const float *src, __m256 scale, __m256 offset) {
    __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(src), scale), offset);
    /* max(r, 0) also turns not a number into 0 */
    r = _mm256_min_ps(_mm256_max_ps(r, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return toDisplay8(r);
}

/* Eight shorts: normaliseShort, then its upper byte. */
__attribute__((target("avx2")))
inline __m256i linearShort8(__m128i s, __m256 scale, __m256 offset) {
    __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(s));
    __m256 r = _mm256_add_ps(_mm256_mul_ps(x, scale), offset);
    r = _mm256_min_ps(_mm256_max_ps(r, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
    return _mm256_srli_epi32(_mm256_cvttps_epi32(r), 8);
}

/* 32 samples whose four vectors of eight take patterns a, b, c and d. */
__attribute__((target("avx2")))
inline void linear32(const float *src, const Patterns &p, int a, int b, int c,
        int d, std::uint8_t *out) {
    store32(out, linearFloat8(src, p.scale[a], p.offset[a]),
            linearFloat8(src + 8, p.scale[b], p.offset[b]),
            linearFloat8(src + 16, p.scale[c], p.offset[c]),
            linearFloat8(src + 24, p.scale[d], p.offset[d]));
}

__attribute__((target("avx2")))
inline void linear32(const std::uint16_t *src, const Patterns &p, int a, int b,
        int c, int d, std::uint8_t *out) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 16));
    store32(out, linearShort8(_mm256_castsi256_si128(x), p.scale[a], p.offset[a]),
            linearShort8(_mm256_extracti128_si256(x, 1), p.scale[b], p.offset[b]),
            linearShort8(_mm256_castsi256_si128(y), p.scale[c], p.offset[c]),
            linearShort8(_mm256_extracti128_si256(y, 1), p.scale[d], p.offset[d]));
}

/*
 * One channel: 32 samples a step, one pattern.  Three channels: 96 a
 * step, twelve vectors over which the three patterns repeat.
 */
template <class T>
__attribute__((target("avx2")))
std::size_t linearRows(const T *src, std::size_t samples, int N,
        const RowMapping &map, std::uint8_t *out) {
    Patterns p;
    setPatterns(map, N, &p);
    std::size_t i = 0;
    if (N == 1) {
        for (; i + 32 <= samples; i += 32) linear32(src + i, p, 0, 0, 0, 0, out + i);
    } else {
        for (; i + 96 <= samples; i += 96) {
            linear32(src + i, p, 0, 1, 2, 0, out + i);
            linear32(src + i + 32, p, 1, 2, 0, 1, out + i + 32);
            linear32(src + i + 64, p, 2, 0, 1, 2, out + i + 64);
        }
    }
    return i;
}

} // namespace

std::size_t measureFloatsAvx2(const float *row, std::size_t total, int B,
        float *hi, float *lo) {
    return B == 12 ? measureFloatsU<3>(row, total, hi, lo)
                   : measureFloatsU<4>(row, total, hi, lo);
}

std::size_t measureShortsAvx2(const std::uint16_t *row, std::size_t total,
        int B, std::uint16_t *hi, std::uint16_t *lo) {
    return B == 24 ? measureShortsU<3>(row, total, hi, lo)
                   : measureShortsU<4>(row, total, hi, lo);
}

std::size_t linearFloatsAvx2(const float *src, std::size_t samples, int N,
        const RowMapping &map, std::uint8_t *out) {
    return linearRows(src, samples, N, map, out);
}

std::size_t linearShortsAvx2(const std::uint16_t *src, std::size_t samples,
        int N, const RowMapping &map, std::uint8_t *out) {
    return linearRows(src, samples, N, map, out);
}

#endif

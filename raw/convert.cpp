/*
 * convert.cpp --
 *
 *	Row kernels of the reader: byte reversal, measuring and conversion to
 *	display values.  Each kernel is a plain loop over a whole row, chosen
 *	once per row by channel count and gamma, so that the compiler can keep
 *	the per-channel values in registers.
 */

#include "convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "simd.h"
#include "wide_kernels.h"

void buildGammaTable(float gamma, float table[kGammaEntries]) {
    double exponent = 1.0 / static_cast<double>(gamma);
    for (int i = 0; i < 256; i++) {
        float x = static_cast<float>(i) / 255.0f;
        table[i] = static_cast<float>(std::pow(static_cast<double>(x), exponent));
    }
    table[256] = 1.0f;
}

bool &wideKernels() {
    static bool enabled = true;
    return enabled;
}

bool &widestKernels() {
    static bool enabled = true;
    return enabled;
}

ChannelRange emptyRange() {
    ChannelRange r;
    for (int c = 0; c < kMaxChannels; c++) {
        r.min[c] = 1e30f;
        r.max[c] = -1e30f;
    }
    return r;
}

ChannelRange mappingRange(const ChannelRange &measured, bool nomap,
        const float minVal[kMaxChannels], const float maxVal[kMaxChannels]) {
    ChannelRange r = measured;
    for (int c = 0; c < kMaxChannels; c++) {
        if (nomap) {
            r.min[c] = 0.0f;
            r.max[c] = 255.0f;
        } else if (!rangeFromMeasure(nomap, minVal[c], maxVal[c])) {
            r.min[c] = minVal[c];
            r.max[c] = maxVal[c];
        } else if (!(measured.min[c] <= measured.max[c])) {
            /* nothing measured: every sample shows as one that is not a number */
            r.min[c] = std::numeric_limits<float>::quiet_NaN();
            r.max[c] = r.min[c];
        }
    }
    return r;
}

namespace {

/*
 * Sample i of a row.  Rows may lie at any byte address (samples taken
 * where a file is mapped, right after its header), so samples are loaded
 * as bytes, never through a reference of their type; the vector loads
 * are unaligned ones.
 */
template <class T>
inline T sampleAt(const T *row, std::size_t i) {
    T v;
    std::memcpy(&v, reinterpret_cast<const unsigned char *>(row) + i * sizeof(T),
            sizeof v);
    return v;
}

/*
 * Float rows are measured as if sample by sample, in order, over the finite
 * samples: of equal values (0.0 and -0.0) the first one seen is kept, and a
 * sample that is not a number or is infinite changes nothing (one +Inf
 * would otherwise leave its whole channel without a scale).  The samples
 * are spread over lanes, B of them, each a channel's own, where the
 * comparison "v > max ? v : max" (which is what the SSE max instruction
 * does) runs four at a time; the lanes of a channel are then merged.  Only a zero can merge to the wrong sign, so a
 * zero result is settled by the first zero of that channel in the row.
 */
float firstZero(const float *row, std::size_t total, int step, int c) {
    for (std::size_t i = static_cast<std::size_t>(c); i < total; i += step) {
        float x = sampleAt(row, i);
        if (x == 0.0f) return x;
    }
    return 0.0f;
}

template <int N>
void measureFloatN(const float *row, std::size_t pixels, ChannelRange *range) {
    constexpr int V = N == 3 ? 3 : 4; /* vectors per block */
    constexpr int B = 4 * V;          /* lanes, a multiple of N */
    const std::size_t total = pixels * N;
    float hi[B], lo[B];
    for (int l = 0; l < B; l++) {
        hi[l] = range->max[l % N];
        lo[l] = range->min[l % N];
    }
    std::size_t i = 0;
#if defined(QUORIX_AVX2_GAMMA)
    if (haveAvx2()) i = measureFloatsAvx2(row, total, B, hi, lo);
#endif
#if defined(QUORIX_SSE2)
    __m128 vhi[V], vlo[V];
    for (int v = 0; v < V; v++) {
        vhi[v] = _mm_loadu_ps(hi + 4 * v);
        vlo[v] = _mm_loadu_ps(lo + 4 * v);
    }
    /* an infinite x becomes all ones, a NaN, which max and min pass over */
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    for (; i + B <= total; i += B) {
        for (int v = 0; v < V; v++) {
            __m128 x = _mm_loadu_ps(row + i + 4 * v);
            x = _mm_or_ps(x, _mm_cmpnlt_ps(_mm_and_ps(x, magnitude), infinity));
            vhi[v] = _mm_max_ps(x, vhi[v]);
            vlo[v] = _mm_min_ps(x, vlo[v]);
        }
    }
    for (int v = 0; v < V; v++) {
        _mm_storeu_ps(hi + 4 * v, vhi[v]);
        _mm_storeu_ps(lo + 4 * v, vlo[v]);
    }
#endif
    /* The rest of the row (all of it without SSE2), lane by lane again. */
    for (int l = 0; i < total; i++) {
        float x = sampleAt(row, i);
        if (std::isfinite(x)) {
            if (x > hi[l]) hi[l] = x;
            if (x < lo[l]) lo[l] = x;
        }
        if (++l == B) l = 0;
    }
    for (int c = 0; c < N; c++) {
        float mx = range->max[c], mn = range->min[c];
        for (int l = c; l < B; l += N) {
            if (hi[l] > mx) mx = hi[l];
            if (lo[l] < mn) mn = lo[l];
        }
        if (mx == 0.0f && range->max[c] != 0.0f) mx = firstZero(row, total, N, c);
        if (mn == 0.0f && range->min[c] != 0.0f) mn = firstZero(row, total, N, c);
        range->max[c] = mx;
        range->min[c] = mn;
    }
}

/* Integer samples: the order does not matter, so integers are compared. */
template <int N, class T>
void measureIntN(const T *row, std::size_t pixels, ChannelRange *range) {
    T lo[N], hi[N];
    for (int c = 0; c < N; c++) {
        lo[c] = static_cast<T>(~T(0));
        hi[c] = 0;
    }
    for (std::size_t p = 0; p < pixels; p++, row += N) {
        for (int c = 0; c < N; c++) {
            T v = row[c];
            hi[c] = v > hi[c] ? v : hi[c];
            lo[c] = v < lo[c] ? v : lo[c];
        }
    }
    if (pixels == 0) return;
    for (int c = 0; c < N; c++) {
        float h = static_cast<float>(hi[c]);
        float l = static_cast<float>(lo[c]);
        if (h > range->max[c]) range->max[c] = h;
        if (l < range->min[c]) range->min[c] = l;
    }
}

template <class T>
void measureInt(const T *row, std::size_t pixels, int nchan,
        ChannelRange *range) {
    switch (nchan) {
    case 1: measureIntN<1>(row, pixels, range); break;
    case 2: measureIntN<2>(row, pixels, range); break;
    case 3: measureIntN<3>(row, pixels, range); break;
    default: measureIntN<4>(row, pixels, range); break;
    }
}

} // namespace

void measureFloatRow(const float *row, std::size_t pixels, int nchan,
        ChannelRange *range) {
    switch (nchan) {
    case 1: measureFloatN<1>(row, pixels, range); break;
    case 2: measureFloatN<2>(row, pixels, range); break;
    case 3: measureFloatN<3>(row, pixels, range); break;
    default: measureFloatN<4>(row, pixels, range); break;
    }
}

namespace {

/*
 * 16-bit rows over B lanes, eight at a time: the values are offset by
 * 0x8000 so that SSE2's signed maximum and minimum order them as unsigned.
 */
template <int N>
void measureShortN(const std::uint16_t *row, std::size_t pixels,
        ChannelRange *range) {
    constexpr int V = N == 3 ? 3 : 4;
    constexpr int B = 8 * V;
    const std::size_t total = pixels * N;
    std::uint16_t hi[B], lo[B];
    for (int l = 0; l < B; l++) {
        hi[l] = 0;
        lo[l] = 0xFFFF;
    }
    std::size_t i = 0;
#if defined(QUORIX_AVX2_GAMMA)
    if (haveAvx2()) i = measureShortsAvx2(row, total, B, hi, lo);
#endif
#if defined(QUORIX_SSE2)
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i vhi[V], vlo[V];
    for (int v = 0; v < V; v++) {
        vhi[v] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hi + 8 * v)), bias);
        vlo[v] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo + 8 * v)), bias);
    }
    for (; i + B <= total; i += B) {
        for (int v = 0; v < V; v++) {
            __m128i x = _mm_xor_si128(_mm_loadu_si128(
                    reinterpret_cast<const __m128i *>(row + i + 8 * v)), bias);
            vhi[v] = _mm_max_epi16(vhi[v], x);
            vlo[v] = _mm_min_epi16(vlo[v], x);
        }
    }
    for (int v = 0; v < V; v++) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(hi + 8 * v), _mm_xor_si128(vhi[v], bias));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lo + 8 * v), _mm_xor_si128(vlo[v], bias));
    }
#endif
    for (int l = 0; i < total; i++) {
        std::uint16_t x = sampleAt(row, i);
        if (x > hi[l]) hi[l] = x;
        if (x < lo[l]) lo[l] = x;
        if (++l == B) l = 0;
    }
    if (pixels == 0) return;
    for (int c = 0; c < N; c++) {
        std::uint16_t h = 0, m = 0xFFFF;
        for (int l = c; l < B; l += N) {
            if (hi[l] > h) h = hi[l];
            if (lo[l] < m) m = lo[l];
        }
        float fh = static_cast<float>(h), fm = static_cast<float>(m);
        if (fh > range->max[c]) range->max[c] = fh;
        if (fm < range->min[c]) range->min[c] = fm;
    }
}

} // namespace

void measureShortRow(const std::uint16_t *row, std::size_t pixels, int nchan,
        ChannelRange *range) {
    switch (nchan) {
    case 1: measureShortN<1>(row, pixels, range); break;
    case 2: measureShortN<2>(row, pixels, range); break;
    case 3: measureShortN<3>(row, pixels, range); break;
    default: measureShortN<4>(row, pixels, range); break;
    }
}

void measureByteRow(const std::uint8_t *row, std::size_t pixels, int nchan,
        ChannelRange *range) {
    measureInt(row, pixels, nchan, range);
}

void swapBytes16(std::uint16_t *samples, std::size_t count) {
    for (std::size_t i = 0; i < count; i++) {
        samples[i] = static_cast<std::uint16_t>(
                (samples[i] >> 8) | (samples[i] << 8));
    }
}

void swapBytes32(float *samples, std::size_t count) {
    for (std::size_t i = 0; i < count; i++) {
        std::uint32_t w;
        std::memcpy(&w, &samples[i], 4);
        w = __builtin_bswap32(w);
        std::memcpy(&samples[i], &w, 4);
    }
}

void setFloatMapping(const ChannelRange &range, RowMapping *map) {
    for (int c = 0; c < map->nchan && c < kMaxChannels; c++) {
        float span = range.max[c] - range.min[c];
        float scale = 1.0f / span;
        float product = range.min[c] * scale;
        map->scale[c] = scale;
        map->offset[c] = 0.0f - product;
    }
}

void setShortMapping(const ChannelRange &range, RowMapping *map) {
    for (int c = 0; c < map->nchan && c < kMaxChannels; c++) {
        float span = range.max[c] - range.min[c];
        float scale = 65535.0f / span;
        float product = range.min[c] * scale;
        map->scale[c] = scale;
        map->offset[c] = 0.0f - product;
    }
}

void buildShortLut(float scale, float offset, const float *gamma,
        std::uint8_t *lut) {
    for (std::size_t s = 0; s < kShortValues; s++) {
        lut[s] = displayShort(normaliseShort(static_cast<std::uint16_t>(s),
                scale, offset), gamma);
    }
}

bool shortLutPays(const RowMapping &map, std::size_t pixels) {
#if defined(QUORIX_AVX2_GAMMA)
    if (map.nchan == map.shown && map.gamma == nullptr && haveAvx2()) return false;
#else
    (void)map;
#endif
    return pixels >= kShortLutMinPixels;
}

void attachShortLuts(RowMapping *map, std::uint8_t *luts) {
    for (int c = 0; c < map->shown; c++) {
        std::uint8_t *lut = luts + kShortValues * c;
        buildShortLut(map->scale[c], map->offset[c], map->gamma, lut);
        map->shortLut[c] = lut;
    }
}

namespace {

#if defined(QUORIX_SSE2)
/*
 * A per-channel value (scale or offset) for each of B lanes over
 * interleaved samples of N channels, as the vector kernels load them.
 */
template <int N, int B>
void repeatOverLanes(const float *perChannel, float *lanes) {
    for (int lane = 0; lane < B; lane++) lanes[lane] = perChannel[lane % N];
}

/* Stores the low byte of each of four 0..255 integers. */
inline void store4(std::uint8_t *out, __m128i v) {
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
    int word = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &word, 4);
}

/* displayLinear of four normalised values 0..1. */
inline __m128i linear4(__m128 v) {
    const __m128d k255 = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
    __m128d lo = _mm_cvtps_pd(v), hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    __m128i a = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(lo, k255), half));
    __m128i b = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(hi, k255), half));
    return _mm_unpacklo_epi64(a, b);
}

/* The table interpolation of displayGamma for four levels 0..255. */
inline __m128i gamma4(__m128 level, const float *table) {
    __m128i iv = _mm_cvttps_epi32(level);
    __m128 f = _mm_sub_ps(level, _mm_cvtepi32_ps(iv));
    alignas(16) std::int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(i), iv);
    /* entries i and i + 1 of each level, loaded as pairs */
    double pair[4];
    for (int k = 0; k < 4; k++) std::memcpy(&pair[k], table + i[k], 8);
    __m128 p01 = _mm_castpd_ps(_mm_loadu_pd(pair));
    __m128 p23 = _mm_castpd_ps(_mm_loadu_pd(pair + 2));
    __m128 t0 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 t1 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 weighted = _mm_mul_ps(f, t1);
    const __m128d one = _mm_set1_pd(1.0);
    __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(t0),
            _mm_sub_pd(one, _mm_cvtps_pd(f))), _mm_cvtps_pd(weighted));
    __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(t0, t0)),
            _mm_sub_pd(one, _mm_cvtps_pd(_mm_movehl_ps(f, f)))),
            _mm_cvtps_pd(_mm_movehl_ps(weighted, weighted)));
    return linear4(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
}

/*
 * Rows whose samples are all shown (1 or 3 channels), four samples at a
 * time; the per-channel scale and offset repeat over B lanes.  Returns the
 * number of samples done; the rest is left to the scalar loop.
 */
template <int N, bool Gamma>
std::size_t floatRowSse(const float *src, std::size_t samples,
        const RowMapping &map, std::uint8_t *out) {
    constexpr int V = N == 3 ? 3 : 1;
    constexpr int B = 4 * V;
    float sc[B], of[B];
    repeatOverLanes<N, B>(map.scale, sc);
    repeatOverLanes<N, B>(map.offset, of);
    __m128 scale[V], offset[V];
    for (int v = 0; v < V; v++) {
        scale[v] = _mm_loadu_ps(sc + 4 * v);
        offset[v] = _mm_loadu_ps(of + 4 * v);
    }
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 k255 = _mm_set1_ps(255.0f);
    std::size_t i = 0;
    for (; i + B <= samples; i += B) {
        for (int v = 0; v < V; v++) {
            __m128 r = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(src + i + 4 * v),
                    scale[v]), offset[v]);
            /* max(r, 0) also turns not a number into 0 */
            __m128 clamped = _mm_min_ps(_mm_max_ps(r, zero), one);
            __m128i display;
            if (Gamma) {
                __m128 nan = _mm_cmpunord_ps(r, r);
                __m128 level = _mm_mul_ps(clamped, k255);
                level = _mm_or_ps(_mm_and_ps(nan, k255), _mm_andnot_ps(nan, level));
                display = gamma4(level, map.gamma);
            } else {
                display = linear4(clamped);
            }
            store4(out + i + 4 * v, display);
        }
    }
    return i;
}
#endif

#if defined(QUORIX_AVX2_GAMMA)

/*
 * The gamma conversion eight samples at a time with AVX2's table gathers,
 * for processors that have them; the same operations as floatRowSse.
 */
__attribute__((target("avx2")))
__m128 interpolate4(__m128 t0, __m128 f, __m128 weighted) {
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(t0),
            _mm256_sub_pd(one, _mm256_cvtps_pd(f))), _mm256_cvtps_pd(weighted));
    return _mm256_cvtpd_ps(sum);
}

template <int N>
__attribute__((target("avx2")))
std::size_t floatGammaAvx2(const float *src, std::size_t samples,
        const RowMapping &map, std::uint8_t *out) {
    constexpr int V = N == 3 ? 3 : 1;
    constexpr int B = 8 * V;
    float sc[B], of[B];
    repeatOverLanes<N, B>(map.scale, sc);
    repeatOverLanes<N, B>(map.offset, of);
    __m256 scale[V], offset[V];
    for (int v = 0; v < V; v++) {
        scale[v] = _mm256_loadu_ps(sc + 8 * v);
        offset[v] = _mm256_loadu_ps(of + 8 * v);
    }
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    const __m256 nearLow = _mm256_set1_ps(1.0f / 8192);
    const __m256 nearHigh = _mm256_set1_ps(1.0f - 1.0f / 8192);
    const float *table = map.gamma;
    std::size_t i = 0;
    for (; i + B <= samples; i += B) {
        for (int v = 0; v < V; v++) {
            __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(src + i + 8 * v),
                    scale[v]), offset[v]);
            __m256 nan = _mm256_cmp_ps(r, r, _CMP_UNORD_Q);
            __m256 clamped = _mm256_min_ps(_mm256_max_ps(r, zero), one);
            __m256 level = _mm256_blendv_ps(_mm256_mul_ps(clamped, k255), k255, nan);
            __m256i iv = _mm256_cvttps_epi32(level);
            __m256 f = _mm256_sub_ps(level, _mm256_cvtepi32_ps(iv));
            __m256 t0 = _mm256_i32gather_ps(table, iv, 4);
            __m256 t1 = _mm256_i32gather_ps(table + 1, iv, 4);
            __m256 weighted = _mm256_mul_ps(f, t1);
            /* The shortcut of floatGammaAvx512, eight at a time. */
            __m256 q = _mm256_add_ps(_mm256_mul_ps(t0, _mm256_sub_ps(one, f)), weighted);
            __m256 y = _mm256_add_ps(_mm256_mul_ps(q, k255), half);
            __m256i display = _mm256_cvttps_epi32(y);
            __m256 part = _mm256_sub_ps(y, _mm256_cvtepi32_ps(display));
            __m256 sure = _mm256_and_ps(_mm256_cmp_ps(part, nearLow, _CMP_GT_OQ),
                    _mm256_cmp_ps(part, nearHigh, _CMP_LT_OQ));
            if (_mm256_movemask_ps(sure) != 0xFF) {
                __m128 rlo = interpolate4(_mm256_castps256_ps128(t0),
                        _mm256_castps256_ps128(f), _mm256_castps256_ps128(weighted));
                __m128 rhi = interpolate4(_mm256_extractf128_ps(t0, 1),
                        _mm256_extractf128_ps(f, 1), _mm256_extractf128_ps(weighted, 1));
                display = toDisplay8(_mm256_insertf128_ps(
                        _mm256_castps128_ps256(rlo), rhi, 1));
            }
            __m128i a = _mm256_castsi256_si128(display);
            __m128i b = _mm256_extracti128_si256(display, 1);
            __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), a);
            std::int64_t word = _mm_cvtsi128_si64(bytes);
            std::memcpy(out + i + 8 * v, &word, 8);
        }
    }
    return i;
}

/*
 * The same with AVX-512, sixteen samples at a time, where the processor
 * has it: entries i and i + 1 of the table come from registers, 32 entries
 * per permute and the eight permutes merged by the index's upper bits,
 * with no gather from memory.
 * (GCC 12 warns falsely about the intrinsics' own undefined operands.)
 */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
/* toDisplay8 for sixteen values. */
__attribute__((target("avx512f,avx512dq")))
inline __m512i toDisplay16(__m512 r) {
    __m512i bits = _mm512_castps_si512(r);
    __m512i m = _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x7FFFFF)),
            _mm512_set1_epi32(0x800000));
    __m512i a = _mm512_sub_epi32(_mm512_slli_epi32(m, 8), m);
    __m512i shift = _mm512_sub_epi32(_mm512_set1_epi32(149), _mm512_srli_epi32(bits, 23));
    __m512i half = _mm512_add_epi32(_mm512_srlv_epi32(a, shift), _mm512_set1_epi32(1));
    return _mm512_srli_epi32(half, 1);
}

/* Entry i of a 256-entry table held in 16 registers, for i of 0 .. 255. */
__attribute__((target("avx512f,avx512dq")))
inline __m512 lookup256(const __m512 *t, __m512i i, __mmask16 bit5,
        __mmask16 bit6, __mmask16 bit7) {
    __m512 s0 = _mm512_mask_blend_ps(bit5, _mm512_permutex2var_ps(t[0], i, t[1]),
            _mm512_permutex2var_ps(t[2], i, t[3]));
    __m512 s1 = _mm512_mask_blend_ps(bit5, _mm512_permutex2var_ps(t[4], i, t[5]),
            _mm512_permutex2var_ps(t[6], i, t[7]));
    __m512 s2 = _mm512_mask_blend_ps(bit5, _mm512_permutex2var_ps(t[8], i, t[9]),
            _mm512_permutex2var_ps(t[10], i, t[11]));
    __m512 s3 = _mm512_mask_blend_ps(bit5, _mm512_permutex2var_ps(t[12], i, t[13]),
            _mm512_permutex2var_ps(t[14], i, t[15]));
    __m512 u0 = _mm512_mask_blend_ps(bit6, s0, s1);
    __m512 u1 = _mm512_mask_blend_ps(bit6, s2, s3);
    return _mm512_mask_blend_ps(bit7, u0, u1);
}

template <int N>
__attribute__((target("avx512f,avx512dq")))
std::size_t floatGammaAvx512(const float *src, std::size_t samples,
        const RowMapping &map, std::uint8_t *out) {
    constexpr int V = N == 3 ? 3 : 1;
    constexpr int B = 16 * V;
    float sc[B], of[B];
    repeatOverLanes<N, B>(map.scale, sc);
    repeatOverLanes<N, B>(map.offset, of);
    __m512 scale[V], offset[V];
    for (int v = 0; v < V; v++) {
        scale[v] = _mm512_loadu_ps(sc + 16 * v);
        offset[v] = _mm512_loadu_ps(of + 16 * v);
    }
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512 k255 = _mm512_set1_ps(255.0f);
    /* entries 0 .. 255 and 1 .. 256 */
    __m512 first[16], second[16];
    for (int k = 0; k < 16; k++) {
        first[k] = _mm512_loadu_ps(map.gamma + 16 * k);
        second[k] = _mm512_loadu_ps(map.gamma + 1 + 16 * k);
    }
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 nearLow = _mm512_set1_ps(1.0f / 8192);
    const __m512 nearHigh = _mm512_set1_ps(1.0f - 1.0f / 8192);
    const __m512i b5 = _mm512_set1_epi32(32), b6 = _mm512_set1_epi32(64);
    const __m512i b7 = _mm512_set1_epi32(128);
    std::size_t i = 0;
    for (; i + B <= samples; i += B) {
#pragma GCC unroll 3
        for (int v = 0; v < V; v++) {
            __m512 r = _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(src + i + 16 * v),
                    scale[v]), offset[v]);
            __mmask16 nan = _mm512_cmp_ps_mask(r, r, _CMP_UNORD_Q);
            __m512 clamped = _mm512_min_ps(_mm512_max_ps(r, zero), one);
            __m512 level = _mm512_mask_blend_ps(nan, _mm512_mul_ps(clamped, k255), k255);
            __m512i iv = _mm512_cvttps_epi32(level);
            __m512 f = _mm512_sub_ps(level, _mm512_cvtepi32_ps(iv));
            __mmask16 bit5 = _mm512_test_epi32_mask(iv, b5);
            __mmask16 bit6 = _mm512_test_epi32_mask(iv, b6);
            __mmask16 bit7 = _mm512_test_epi32_mask(iv, b7);
            __m512 t0 = lookup256(first, iv, bit5, bit6, bit7);
            __m512 t1 = lookup256(second, iv, bit5, bit6, bit7);
            __m512 weighted = _mm512_mul_ps(f, t1);
            /*
             * 1 - f is exact in single precision wherever entry i is not 0
             * (f is then a multiple of 2^-23), so it equals the double
             * precision 1 - f of displayGamma; where entry i is 0 (level
             * below 1) the product is 0 either way.
             */
            __m512 rest = _mm512_sub_ps(one, f);
            /*
             * The sum in single precision, q, is within 2^-22 of the
             * value r that displayGamma rounds, so y = q x 255 + 0.5 is
             * within 8e-5 of r x 255 + 0.5: where y is farther than 2^-13
             * from a whole number, its whole part is the display value.
             * Only sixteen sums that all are take this shortcut.
             */
            __m512 q = _mm512_add_ps(_mm512_mul_ps(t0, rest), weighted);
            __m512 y = _mm512_add_ps(_mm512_mul_ps(q, k255), half);
            __m512i all = _mm512_cvttps_epi32(y);
            __m512 part = _mm512_sub_ps(y, _mm512_cvtepi32_ps(all));
            __mmask16 sure = _mm512_mask_cmp_ps_mask(
                    _mm512_cmp_ps_mask(part, nearLow, _CMP_GT_OQ), part, nearHigh,
                    _CMP_LT_OQ);
            if (sure != 0xFFFF) {
                __m256 rr[2];
#pragma GCC unroll 2
                for (int h = 0; h < 2; h++) {
                    __m256 t0h = h ? _mm512_extractf32x8_ps(t0, 1) : _mm512_castps512_ps256(t0);
                    __m256 rh = h ? _mm512_extractf32x8_ps(rest, 1) : _mm512_castps512_ps256(rest);
                    __m256 wh = h ? _mm512_extractf32x8_ps(weighted, 1)
                                  : _mm512_castps512_ps256(weighted);
                    __m512d sum = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(t0h),
                            _mm512_cvtps_pd(rh)), _mm512_cvtps_pd(wh));
                    rr[h] = _mm512_cvtpd_ps(sum);
                }
                all = toDisplay16(_mm512_insertf32x8(_mm512_castps256_ps512(rr[0]),
                        rr[1], 1));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 16 * v),
                    _mm512_cvtusepi32_epi8(all));
        }
    }
    return i;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool haveAvx512() {
    return wideKernels() && widestKernels()
            && __builtin_cpu_supports("avx512f")
            && __builtin_cpu_supports("avx512dq");
}
#endif

/* N samples per pixel, the first S of them shown. */
template <int N, int S, bool Gamma>
void floatRowN(const float *src, std::size_t pixels, const RowMapping &map,
        std::uint8_t *out) {
    std::size_t p = 0;
#if defined(QUORIX_SSE2)
    if (N == S) {
#if defined(QUORIX_AVX2_GAMMA)
        if (Gamma && haveAvx512()) {
            p = floatGammaAvx512<N>(src, pixels * N, map, out) / N;
            src += p * N;
            out += p * S;
        }
        if (Gamma && haveAvx2()) {
            std::size_t q = floatGammaAvx2<N>(src, (pixels - p) * N, map, out) / N;
            p += q;
            src += q * N;
            out += q * S;
        }
        if (!Gamma && haveAvx2()) {
            std::size_t q = linearFloatsAvx2(src, (pixels - p) * N, N, map, out) / N;
            p += q;
            src += q * N;
            out += q * S;
        }
#endif
        std::size_t q = floatRowSse<N, Gamma>(src, (pixels - p) * N, map, out) / N;
        p += q;
        src += q * N;
        out += q * S;
    }
#endif
    float scale[S], offset[S];
    for (int c = 0; c < S; c++) {
        scale[c] = map.scale[c];
        offset[c] = map.offset[c];
    }
    const float *table = map.gamma;
    for (; p < pixels; p++, src += N, out += S) {
        for (int c = 0; c < S; c++) {
            float v = normaliseFloat(sampleAt(src, c), scale[c], offset[c]);
            out[c] = Gamma ? displayGamma(v, table) : displayLinear(v);
        }
    }
}

template <bool Gamma>
void floatRow(const float *src, std::size_t pixels, const RowMapping &map,
        std::uint8_t *out) {
    switch (map.nchan) {
    case 1: floatRowN<1, 1, Gamma>(src, pixels, map, out); break;
    case 2: floatRowN<2, 1, Gamma>(src, pixels, map, out); break;
    case 3: floatRowN<3, 3, Gamma>(src, pixels, map, out); break;
    default: floatRowN<4, 3, Gamma>(src, pixels, map, out); break;
    }
}

template <int N, int S>
void shortRowLut(const std::uint16_t *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out) {
    const std::uint8_t *lut[S];
    for (int c = 0; c < S; c++) lut[c] = map.shortLut[c];
    for (std::size_t p = 0; p < pixels; p++, src += N, out += S) {
        for (int c = 0; c < S; c++) out[c] = lut[c][sampleAt(src, c)];
    }
}

template <int N, int S>
void shortRowDirect(const std::uint16_t *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out) {
    for (std::size_t p = 0; p < pixels; p++, src += N, out += S) {
        for (int c = 0; c < S; c++) {
            out[c] = displayShort(normaliseShort(sampleAt(src, c), map.scale[c],
                    map.offset[c]), map.gamma);
        }
    }
}

template <int N, int S>
void shortRow(const std::uint16_t *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out) {
#if defined(QUORIX_AVX2_GAMMA)
    if (N == S && map.gamma == nullptr && haveAvx2()) {
        std::size_t p = linearShortsAvx2(src, pixels * N, N, map, out) / N;
        src += p * N;
        out += p * S;
        pixels -= p;
    }
#endif
    if (map.shortLut[0] != nullptr) {
        shortRowLut<N, S>(src, pixels, map, out);
    } else {
        shortRowDirect<N, S>(src, pixels, map, out);
    }
}

template <int N, int S>
void byteRowN(const std::uint8_t *src, std::size_t pixels,
        std::uint8_t *out) {
    for (std::size_t p = 0; p < pixels; p++, src += N, out += S) {
        for (int c = 0; c < S; c++) out[c] = src[c];
    }
}

} // namespace

void convertFloatRow(const float *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out) {
    if (map.gamma != nullptr) {
        floatRow<true>(src, pixels, map, out);
    } else {
        floatRow<false>(src, pixels, map, out);
    }
}

void convertShortRow(const std::uint16_t *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out) {
    switch (map.nchan) {
    case 1: shortRow<1, 1>(src, pixels, map, out); break;
    case 2: shortRow<2, 1>(src, pixels, map, out); break;
    case 3: shortRow<3, 3>(src, pixels, map, out); break;
    default: shortRow<4, 3>(src, pixels, map, out); break;
    }
}

void convertByteRow(const std::uint8_t *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out) {
    switch (map.nchan) {
    case 1: std::memcpy(out, src, pixels); break;
    case 2: byteRowN<2, 1>(src, pixels, out); break;
    case 3: std::memcpy(out, src, pixels * 3); break;
    default: byteRowN<4, 3>(src, pixels, out); break;
    }
}

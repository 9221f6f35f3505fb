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

void buildGammaTable(float gamma, float table[kGammaEntries]) {
    double exponent = 1.0 / static_cast<double>(gamma);
    for (int i = 0; i < 256; i++) {
        float x = static_cast<float>(i) / 255.0f;
        table[i] = static_cast<float>(std::pow(static_cast<double>(x), exponent));
    }
    table[256] = 1.0f;
}

ChannelRange emptyRange() {
    ChannelRange r;
    for (int c = 0; c < kMaxChannels; c++) {
        r.min[c] = 1e30f;
        r.max[c] = -1e30f;
    }
    return r;
}

namespace {

/*
 * Float rows are measured in order, sample by sample: of equal values (0.0
 * and -0.0) the first one seen is kept, and a sample that is not a number
 * changes nothing.
 */
template <int N>
void measureFloatN(const float *row, std::size_t pixels, ChannelRange *range) {
    float lo[N], hi[N];
    for (int c = 0; c < N; c++) {
        lo[c] = range->min[c];
        hi[c] = range->max[c];
    }
    for (std::size_t p = 0; p < pixels; p++, row += N) {
        for (int c = 0; c < N; c++) {
            float v = row[c];
            if (v > hi[c]) hi[c] = v;
            if (v < lo[c]) lo[c] = v;
        }
    }
    for (int c = 0; c < N; c++) {
        range->min[c] = lo[c];
        range->max[c] = hi[c];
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

void measureShortRow(const std::uint16_t *row, std::size_t pixels, int nchan,
        ChannelRange *range) {
    measureInt(row, pixels, nchan, range);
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

namespace {

/* N samples per pixel, the first S of them shown. */
template <int N, int S, bool Gamma>
void floatRowN(const float *src, std::size_t pixels, const RowMapping &map,
        std::uint8_t *out) {
    float scale[S], offset[S];
    for (int c = 0; c < S; c++) {
        scale[c] = map.scale[c];
        offset[c] = map.offset[c];
    }
    const float *table = map.gamma;
    for (std::size_t p = 0; p < pixels; p++, src += N, out += S) {
        for (int c = 0; c < S; c++) {
            float v = normaliseFloat(src[c], scale[c], offset[c]);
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
        for (int c = 0; c < S; c++) out[c] = lut[c][src[c]];
    }
}

template <int N, int S>
void shortRowDirect(const std::uint16_t *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out) {
    for (std::size_t p = 0; p < pixels; p++, src += N, out += S) {
        for (int c = 0; c < S; c++) {
            out[c] = displayShort(normaliseShort(src[c], map.scale[c],
                    map.offset[c]), map.gamma);
        }
    }
}

template <int N, int S>
void shortRow(const std::uint16_t *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out) {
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

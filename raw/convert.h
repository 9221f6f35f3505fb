/*
 * convert.h --
 *
 *	The reader's sample arithmetic: the gamma table, the per-channel range
 *	and mapping, and the kernels that reverse, measure and convert whole
 *	rows of samples to 8-bit display values.
 *
 *	Every result is bit-exact to a plain per-sample evaluation of the
 *	scalar functions below: single precision where they use float, double
 *	where they widen, truncation toward zero.  The library is built with
 *	-ffp-contract=off so that no multiply and add is fused.
 */

#ifndef QUORIXRAW_CONVERT_H
#define QUORIXRAW_CONVERT_H

#include <cstddef>
#include <cstdint>

/* At most four channels are measured and mapped. */
constexpr int kMaxChannels = 4;

/* 256 points of the curve and a last entry 1.0 for the interpolation. */
constexpr int kGammaEntries = 257;

/* Number of 16-bit sample values: the size of a 16-bit lookup table. */
constexpr std::size_t kShortValues = 65536;

/*
 * True for a gamma from 0.01 to 100.  The lower bound is compared in double
 * precision, so the float nearest to 0.01 (just below it) is out of range;
 * a gamma that is not a number is out of range too.
 */
inline bool gammaInRange(float gamma) {
    return static_cast<double>(gamma) >= 0.01 && gamma <= 100.0f;
}

/* Fills the table for a gamma in range: entry i is (i/255)^(1/gamma). */
void buildGammaTable(float gamma, float table[kGammaEntries]);

/* x truncated toward zero and limited to 0..255; not a number gives 0. */
inline std::uint8_t clampToByte(double x) {
    if (!(x >= 0.0)) return 0;
    if (x >= 255.0) return 255;
    return static_cast<std::uint8_t>(static_cast<int>(x));
}

/* A normalised value 0..1 as a display value, without gamma. */
inline std::uint8_t displayLinear(float v) {
    return clampToByte(static_cast<double>(v) * 255.0 + 0.5);
}

/*
 * A normalised value through the gamma table, interpolated: the corrected
 * value 0..1 (1 for a value that is not a number).
 */
inline float gammaCurve(float v, const float *table) {
    float level;
    if (!(v < 1.0f)) {
        level = 255.0f; /* 1 or more, or not a number */
    } else if (v < 0.0f) {
        level = 0.0f;
    } else {
        level = v * 255.0f;
    }
    int i = static_cast<int>(level);
    float f = level - static_cast<float>(i);
    float weighted = f * table[i + 1];
    double sum = static_cast<double>(table[i]) * (1.0 - static_cast<double>(f))
            + static_cast<double>(weighted);
    return static_cast<float>(sum);
}

/* A normalised value through the gamma table as a display value. */
inline std::uint8_t displayGamma(float v, const float *table) {
    return clampToByte(static_cast<double>(gammaCurve(v, table)) * 255.0 + 0.5);
}

/* Float sample v mapped to 0..1 (not a number stays not a number). */
inline float normaliseFloat(float v, float scale, float offset) {
    float product = v * scale;
    float r = product + offset;
    if (r < 0.0f) r = 0.0f;
    if (r > 1.0f) r = 1.0f;
    return r;
}

/* 16-bit sample mapped to 0..65535, truncated; not a number gives 0. */
inline std::uint16_t normaliseShort(std::uint16_t s, float scale,
        float offset) {
    float product = static_cast<float>(s) * scale;
    float r = product + offset;
    if (!(r > 0.0f)) return 0;
    if (r >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(r);
}

/* A normalised 16-bit value as a display value. */
inline std::uint8_t displayShort(std::uint16_t n, const float *gammaTable) {
    if (gammaTable == nullptr) return static_cast<std::uint8_t>(n >> 8);
    float v = static_cast<float>(static_cast<double>(n) / 65535.0);
    return displayGamma(v, gammaTable);
}

/*
 * Whether kernels for wider vectors than SSE2 (AVX2) may be used where the
 * processor has them; on by default.  Tests turn it off to check the
 * narrower kernels on the same machine.
 */
bool &wideKernels();

/*
 * Whether the widest kernels (AVX-512) may be used where the processor has
 * them, when wide kernels may; on by default.  Tests turn it off to check
 * the AVX2 kernels on the same machine.
 */
bool &widestKernels();

/* Per-channel minimum and maximum, as measured or as chosen. */
struct ChannelRange {
    float min[kMaxChannels];
    float max[kMaxChannels];
};

/* The starting range of a measurement: min +1e30, max -1e30. */
ChannelRange emptyRange();

/*
 * Whether a channel's mapping range is the measured one: no fixed range,
 * and neither end given (both 0).
 */
inline bool rangeFromMeasure(bool nomap, float minVal, float maxVal) {
    return !nomap && minVal == 0.0f && maxVal == 0.0f;
}

/*
 * The mapping range of each channel: fixed 0..255 with nomap; else the
 * given minVal[c]..maxVal[c] where either is not 0; else as measured.  A
 * measured channel with no finite sample has NaN ends, so that each of its
 * samples shows as one that is not a number.
 */
ChannelRange mappingRange(const ChannelRange &measured, bool nomap,
        const float minVal[kMaxChannels], const float maxVal[kMaxChannels]);

/*
 * Measured maximum and minimum of one row of interleaved samples: float
 * samples that are not a number or are infinite are left out.
 */
void measureFloatRow(const float *row, std::size_t pixels, int nchan,
        ChannelRange *range);
void measureShortRow(const std::uint16_t *row, std::size_t pixels, int nchan,
        ChannelRange *range);
void measureByteRow(const std::uint8_t *row, std::size_t pixels, int nchan,
        ChannelRange *range);

/* Reverses the bytes of each sample in place. */
void swapBytes16(std::uint16_t *samples, std::size_t count);
void swapBytes32(float *samples, std::size_t count);

/*
 * How one read turns samples into display values.  nchan samples per
 * pixel; the first shown of them (1 or 3) are converted.  The scale and
 * offset apply to float and 16-bit samples; gamma is null when no
 * correction applies.  shortLut, when set, holds for each shown channel the
 * display value of every 16-bit sample, the same as the arithmetic.
 */
struct RowMapping {
    int nchan;
    int shown;
    float scale[kMaxChannels];
    float offset[kMaxChannels];
    const float *gamma;
    const std::uint8_t *shortLut[3];
};

/* Scale and offset of each channel from its range, for floats and shorts. */
void setFloatMapping(const ChannelRange &range, RowMapping *map);
void setShortMapping(const ChannelRange &range, RowMapping *map);

/* Fills a 65536-entry table with the display values of one channel. */
void buildShortLut(float scale, float offset, const float *gamma,
        std::uint8_t *lut);

/* Below this many pixels per channel a 16-bit table costs more than it saves. */
constexpr std::size_t kShortLutMinPixels = kShortValues;

/*
 * Whether converting this many pixels through the mapping is quicker with
 * 16-bit tables: for large images, unless a vector kernel maps them.
 */
bool shortLutPays(const RowMapping &map, std::size_t pixels);

/*
 * Builds the display table of each shown channel into luts (kShortValues
 * bytes a channel) and points the mapping's tables at them.
 */
void attachShortLuts(RowMapping *map, std::uint8_t *luts);

/*
 * Converts pixels of a row (src at the first pixel wanted) into out, shown
 * bytes per pixel, pixels side by side.
 */
void convertFloatRow(const float *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out);
void convertShortRow(const std::uint16_t *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out);
void convertByteRow(const std::uint8_t *src, std::size_t pixels,
        const RowMapping &map, std::uint8_t *out);

#endif

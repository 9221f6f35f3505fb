/*
 * samples.h --
 *
 *	The sample types that the tools hold: the format's own (8-bit and
 *	16-bit unsigned, 32-bit float) and the layouts of headerless data that
 *	only the tools read (8/16/32-bit signed and unsigned integers, 64-bit
 *	floats).  Byte reversal, conversion of rows to float for mapping, and
 *	the monotonic integer keys that the statistics sort by.
 */

#ifndef QUORIXTOOLS_SAMPLES_H
#define QUORIXTOOLS_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

enum class SampleType : int {
    Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64
};
constexpr int kSampleTypeCount = 8;

/* Bytes per sample: 1, 2, 4 or 8. */
std::size_t sampleBytes(SampleType t);

/* "int8", "uint8", ... "float64". */
const char *sampleTypeName(SampleType t);

/*
 * Looks a name up: the tools' own names, or the format's "byte", "short"
 * and "float".  False when it is none of them.
 */
bool sampleTypeFromName(const char *name, SampleType *t);

/*
 * The format's pixel type code for the types the format reads itself
 * (UInt8, UInt16, Float32), or -1: those others are mapped through float.
 */
int formatPixelType(SampleType t);
SampleType sampleTypeOfPixelType(int pixelType);

/* Whether the type's values can be not a number or infinite. */
inline bool isFloatType(SampleType t) {
    return t == SampleType::Float32 || t == SampleType::Float64;
}

/* Reverses the bytes of each of count samples of the given size in place. */
void reverseSampleBytes(void *samples, std::size_t count, std::size_t size);

/* Converts count samples to single precision (float64 is narrowed). */
void samplesToFloat(SampleType t, const void *src, std::size_t count,
        float *out);

/* One sample as a double (exact for every type). */
double sampleValue(SampleType t, const void *samples, std::size_t index);

/* Invokes f with a typed null pointer for the type, to dispatch templates. */
template <class F> auto withSampleType(SampleType t, F &&f) {
    switch (t) {
    case SampleType::Int8: return f(static_cast<std::int8_t *>(nullptr));
    case SampleType::UInt8: return f(static_cast<std::uint8_t *>(nullptr));
    case SampleType::Int16: return f(static_cast<std::int16_t *>(nullptr));
    case SampleType::UInt16: return f(static_cast<std::uint16_t *>(nullptr));
    case SampleType::Int32: return f(static_cast<std::int32_t *>(nullptr));
    case SampleType::UInt32: return f(static_cast<std::uint32_t *>(nullptr));
    case SampleType::Float32: return f(static_cast<float *>(nullptr));
    default: return f(static_cast<double *>(nullptr));
    }
}

/*
 * Keys: an unsigned integer per sample whose order is the order of the
 * values (for floats: of the values that are numbers; -0 sorts just below
 * +0).  KeyBits is the width in use.
 */
template <class T> struct SampleKey;

template <> struct SampleKey<std::uint8_t> {
    static constexpr int bits = 8;
    static std::uint64_t key(std::uint8_t v) { return v; }
    static double value(std::uint64_t k) { return static_cast<double>(k); }
};
template <> struct SampleKey<std::int8_t> {
    static constexpr int bits = 8;
    static std::uint64_t key(std::int8_t v) {
        return static_cast<std::uint8_t>(v) ^ 0x80u;
    }
    static double value(std::uint64_t k) {
        return static_cast<double>(static_cast<int>(k) - 0x80);
    }
};
template <> struct SampleKey<std::uint16_t> {
    static constexpr int bits = 16;
    static std::uint64_t key(std::uint16_t v) { return v; }
    static double value(std::uint64_t k) { return static_cast<double>(k); }
};
template <> struct SampleKey<std::int16_t> {
    static constexpr int bits = 16;
    static std::uint64_t key(std::int16_t v) {
        return static_cast<std::uint16_t>(v) ^ 0x8000u;
    }
    static double value(std::uint64_t k) {
        return static_cast<double>(static_cast<long>(k) - 0x8000);
    }
};
template <> struct SampleKey<std::uint32_t> {
    static constexpr int bits = 32;
    static std::uint64_t key(std::uint32_t v) { return v; }
    static double value(std::uint64_t k) { return static_cast<double>(k); }
};
template <> struct SampleKey<std::int32_t> {
    static constexpr int bits = 32;
    static std::uint64_t key(std::int32_t v) {
        return static_cast<std::uint32_t>(v) ^ 0x80000000u;
    }
    static double value(std::uint64_t k) {
        return static_cast<double>(static_cast<long long>(k) - 0x80000000LL);
    }
};
template <> struct SampleKey<float> {
    static constexpr int bits = 32;
    static std::uint64_t key(float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
    }
    static double value(std::uint64_t k) {
        auto u = static_cast<std::uint32_t>(k);
        u = (u & 0x80000000u) ? (u & 0x7FFFFFFFu) : ~u;
        float v;
        std::memcpy(&v, &u, 4);
        return static_cast<double>(v);
    }
};
template <> struct SampleKey<double> {
    static constexpr int bits = 64;
    static std::uint64_t key(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        return (u >> 63) ? ~u : (u | (1ULL << 63));
    }
    static double value(std::uint64_t k) {
        std::uint64_t u = (k >> 63) ? (k & ~(1ULL << 63)) : ~k;
        double v;
        std::memcpy(&v, &u, 8);
        return v;
    }
};

#endif

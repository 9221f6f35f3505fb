/*
 * samples.cpp --
 *
 *	Sample types of the tools: names, sizes, byte reversal and conversion.
 */

#include "samples.h"

#include "records.h"

namespace {

// Indexed by the numeric value of SampleType, so the order must match the enum: entry 3 is
// "uint16" because UInt16 is 3. sampleTypeFromName turns a matching index straight back into the
// type, so a swapped pair would mislabel samples in both directions.
const char *const kNames[kSampleTypeCount] = {
    "int8", "uint8", "int16", "uint16", "int32", "uint32", "float32",
    "float64",
};

// src must be aligned for T, since it is read through a T pointer. Integers beyond 24 significant
// bits are rounded: an int32 of 16777217 comes out as 16777216.
template <class T>
void toFloat(const void *src, std::size_t count, float *out) {
    const T *p = static_cast<const T *>(src);
    for (std::size_t i = 0; i < count; i++) out[i] = static_cast<float>(p[i]);
}

} // namespace

std::size_t sampleBytes(SampleType t) {
    switch (t) {
    case SampleType::Int8: case SampleType::UInt8: return 1;
    case SampleType::Int16: case SampleType::UInt16: return 2;
    case SampleType::Int32: case SampleType::UInt32:
    case SampleType::Float32: return 4;
    // Float64 is the one type left for the default.
    default: return 8;
    }
}

const char *sampleTypeName(SampleType t) {
    return kNames[static_cast<int>(t)];
}

bool sampleTypeFromName(const char *name, SampleType *t) {
    for (int i = 0; i < kSampleTypeCount; i++) {
        if (std::strcmp(name, kNames[i]) == 0) {
            *t = static_cast<SampleType>(i);
            return true;
        }
    }
    // Tried only after the tools' own names have failed. "short" is unsigned here: it gives
    // UInt16, not Int16.
    const struct { const char *name; SampleType type; } formatNames[] = {
        {"byte", SampleType::UInt8}, {"short", SampleType::UInt16},
        {"float", SampleType::Float32},
    };
    for (const auto &f : formatNames) {
        if (std::strcmp(name, f.name) == 0) {
            *t = f.type;
            return true;
        }
    }
    // *t is left as the caller had it.
    return false;
}

int formatPixelType(SampleType t) {
    switch (t) {
    case SampleType::UInt8: return PIXEL_BYTE;
    case SampleType::UInt16: return PIXEL_SHORT;
    case SampleType::Float32: return PIXEL_FLOAT;
    default: return -1;
    }
}

SampleType sampleTypeOfPixelType(int pixelType) {
    switch (pixelType) {
    case PIXEL_FLOAT: return SampleType::Float32;
    case PIXEL_SHORT: return SampleType::UInt16;
    // Takes PIXEL_BYTE and also every code not listed above, so an unknown code is not reported.
    default: return SampleType::UInt8;
    }
}

void reverseSampleBytes(void *samples, std::size_t count, std::size_t size) {
    auto *p = static_cast<std::uint8_t *>(samples);
    switch (size) {
    case 2:
        // Each sample goes through a local by memcpy, so the buffer needs no alignment.
        for (std::size_t i = 0; i < count; i++, p += 2) {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            v = __builtin_bswap16(v);
            std::memcpy(p, &v, 2);
        }
        break;
    case 4:
        for (std::size_t i = 0; i < count; i++, p += 4) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            v = __builtin_bswap32(v);
            std::memcpy(p, &v, 4);
        }
        break;
    case 8:
        for (std::size_t i = 0; i < count; i++, p += 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            v = __builtin_bswap64(v);
            std::memcpy(p, &v, 8);
        }
        break;
    // Single bytes have no order to reverse; size 1 ends here with the samples unchanged.
    default:
        break;
    }
}

void samplesToFloat(SampleType t, const void *src, std::size_t count,
        float *out) {
    withSampleType(t, [&](auto *tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        toFloat<T>(src, count, out);
    });
}

// index counts samples, not bytes, and is not checked against the buffer's length.
double sampleValue(SampleType t, const void *samples, std::size_t index) {
    return withSampleType(t, [&](auto *tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return static_cast<double>(static_cast<const T *>(samples)[index]);
    });
}

/*
 * encode.h --
 *
 *	What the encoders write and how they are told: a picture of one or
 *	more pages of equal size, grey or RGB, of 8-bit or 16-bit integers or
 *	32-bit or 64-bit floats, whose rows come from a row source (one per
 *	thread that asks), and the encoders of PNG, TIFF and PGM/PPM.
 */

#ifndef QUORIXTOOLS_ENCODE_H
#define QUORIXTOOLS_ENCODE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "outfile.h"

/* True on a big-endian host, where 16-bit values are already as files hold them. */
inline bool hostBigEndian() {
    const std::uint16_t one = 1;
    return reinterpret_cast<const unsigned char &>(one) == 0;
}

/* 16-bit values from the host's order to big-endian, in place. */
inline void toBigEndian16(std::uint8_t *bytes, std::size_t count) {
    if (hostBigEndian()) return;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        std::uint8_t t = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = t;
    }
}

enum class PixelFormat { UInt8, UInt16, Float32, Float64 };

/* Bytes of one value of the format. */
inline std::size_t pixelFormatBytes(PixelFormat f) {
    switch (f) {
    case PixelFormat::UInt8: return 1;
    case PixelFormat::UInt16: return 2;
    case PixelFormat::Float32: return 4;
    default: return 8;
    }
}

/* Fills rows of the picture, values in the host's byte order. */
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual void row(std::size_t page, std::size_t y, void *out) = 0;
};

struct Picture {
    std::size_t width = 0, height = 0, pages = 1;
    int channels = 1; /* 1 or 3 */
    PixelFormat format = PixelFormat::UInt8;
    /* The display range for viewers that read one (ImageJ's), if any. */
    bool hasRange = false;
    double rangeMin = 0, rangeMax = 0;
    /* A new source of rows; called once on each thread that reads rows. */
    std::function<std::unique_ptr<RowSource>()> makeSource;

    /* Bytes of one row; 0 when that does not fit in a size_t. */
    std::size_t rowBytes() const;
};

/* Why an encoder failed: a message, and the error code's last word. */
struct EncodeError {
    std::string message;
    std::string code;
};

/*
 * Each writes the picture to the open file, and false with the error when
 * anything failed (the file then holds what was written so far).  Errors
 * of the file itself are left in it for the caller to report.
 */
bool encodePng(OutputFile &file, const Picture &pic, int level, int threads,
        EncodeError *error);
bool encodeTiff(OutputFile &file, const Picture &pic, EncodeError *error);
bool encodePnm(OutputFile &file, const Picture &pic, EncodeError *error);

/*
 * Runs body(i, worker) for i in 0..n-1 on up to threads threads, worker
 * the number (0..threads-1) of the thread that runs it; the first
 * exception thrown is rethrown here once every thread has stopped.
 */
void parallelFor(std::size_t n, int threads,
        const std::function<void(std::size_t, int)> &body);

#endif

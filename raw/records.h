/*
 * records.h --
 *
 *	The RAW records: the parsed header, the working record of one read or
 *	write with its buffers, the value codes, and the helpers for host byte
 *	order, checked buffer sizes and Tcl-allocated buffers.
 */

#ifndef QUORIXRAW_RECORDS_H
#define QUORIXRAW_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include <tcl.h>

/* Value codes of the header's keyword values. */
enum : std::int32_t { PIXEL_FLOAT = 0, PIXEL_SHORT = 1, PIXEL_BYTE = 2 };
enum : std::int32_t { SCAN_BOTTOM_UP = 0, SCAN_TOP_DOWN = 1 };
enum : std::int32_t { ORDER_INTEL = 0, ORDER_MOTOROLA = 1 };

struct RawHeader {
    char magic[4];
    std::int32_t numChannels;
    std::int32_t width;
    std::int32_t height;
    std::int32_t scanOrder;
    std::int32_t byteOrder;
    std::int32_t pixelType;
};

/* The starting values that the header reader and the reader use. */
RawHeader defaultRawHeader();

/* Releases memory from Tcl_Alloc/Tcl_AttemptAlloc. */
struct TclFreeDeleter {
    void operator()(void *p) const noexcept {
        if (p != nullptr) Tcl_Free(static_cast<char *>(p));
    }
};
template <class T> using TclBuffer = std::unique_ptr<T[], TclFreeDeleter>;

/*
 * The largest request Tcl's allocator takes: an unsigned int in Tcl 8.6,
 * a size_t in Tcl 9 (where a buffer is also kept within TCL_SIZE_MAX).
 */
#if TCL_MAJOR_VERSION >= 9
constexpr std::size_t kMaxAllocBytes = static_cast<std::size_t>(TCL_SIZE_MAX);
#else
constexpr std::size_t kMaxAllocBytes = 0xFFFFFFFFu;
#endif

/*
 * Allocates count elements with Tcl_AttemptAlloc; empty when the size
 * overflows, exceeds kMaxAllocBytes or the memory is not there.  A count of
 * 0 gives a one-byte allocation, so a non-null result always means success.
 */
template <class T> TclBuffer<T> attemptAlloc(std::size_t count) {
    if (count > kMaxAllocBytes / sizeof(T)) return TclBuffer<T>();
    std::size_t bytes = count * sizeof(T);
    return TclBuffer<T>(reinterpret_cast<T *>(
            Tcl_AttemptAlloc(bytes ? bytes : 1)));
}

/*
 * Resizes buffer to bytes (at least one) with Tcl_AttemptRealloc; false,
 * the buffer as it was, when the size exceeds kMaxAllocBytes or the memory
 * is not there.
 */
template <class T> bool attemptResize(TclBuffer<T> &buffer, std::size_t bytes) {
    if (bytes > kMaxAllocBytes) return false;
    void *p = Tcl_AttemptRealloc(reinterpret_cast<char *>(buffer.get()),
            bytes ? bytes : 1);
    if (p == nullptr) return false;
    (void)buffer.release();
    buffer.reset(static_cast<T *>(p));
    return true;
}

/*
 * Rows of rowBytes each that fit a band of bandBytes, at least one and at
 * most limit.
 */
std::size_t bandRows(std::size_t rowBytes, std::size_t limit, std::size_t bandBytes);

/*
 * Product of non-negative factors in std::size_t; false when a factor is
 * negative or the product overflows.
 */
bool checkedProduct(std::initializer_list<long long> factors, std::size_t &out);

/* The working record of one read or write. */
struct RawImage {
    RawHeader header;
    TclBuffer<std::uint8_t> outRow;
    TclBuffer<float> floatData;
    TclBuffer<std::uint16_t> shortData;
    TclBuffer<std::uint8_t> byteData;
};

/* Releases the buffers: outRow, floatData, shortData, byteData. */
void rawClose(RawImage *image);

/* ORDER_INTEL on a little-endian host, ORDER_MOTOROLA on a big-endian one. */
std::int32_t hostByteOrder();

/* "Intel" or "Motorola"; "TopDown" or "BottomUp"; "float", ... or "Unknown". */
const char *byteOrderName(std::int32_t order);
const char *scanOrderName(std::int32_t order);
const char *pixelTypeName(std::int32_t type);

/*
 * The seven header lines of a RAW file that h describes, as they are
 * written: "Magic=RAW\n", "Width=...", ..., "PixelType=...\n".
 */
std::string rawHeaderText(const RawHeader &h);

/* Bytes per sample of a pixel type: 4, 2 or 1 (0 for an unknown code). */
std::size_t sampleSize(std::int32_t pixelType);

#endif

/*
 * reader.cpp --
 *
 *	The reader: sample loading, statistics, value mapping and photo output.
 *
 *	A read runs top to bottom: header and options, checks, gamma table and
 *	report, region, sizes, samples, range, rows into the photo.  Rows go to
 *	Tk in bands of a few hundred kilobytes, one put per band.
 *
 *	Three ways through the samples:
 *	- streamed: when no value depends on the whole image (byte samples, or
 *	  float and 16-bit samples with a range given by -min/-max or -nomap),
 *	  rows are read, converted and put band by band through one reused
 *	  band buffer;
 *	- two passes: with a measured range over data that can be read again
 *	  (a channel that can seek, bytes that the string holds as they
 *	  stand), one pass measures band by band, a second from the first
 *	  sample again converts and puts, so that memory beyond the photo is a
 *	  band; bytes are measured and converted where they lie, in the string
 *	  or, for a regular file, in windows of it mapped into memory;
 *	- held: with a measured range over data read once (a pipe, base64
 *	  text), every sample is held in its own type in one buffer, which
 *	  grows as rows arrive, so that a header promising more than the data
 *	  holds costs no memory for the rows that are not there.  The region
 *	  is then converted from it.
 *	Either way rows that the data never delivered show as 0.
 */

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base_api.h"
#include "bus_guard.h"
#include "callbacks.h"
#include "convert.h"
#include "header.h"
#include "options.h"

namespace {

/* Bytes per band buffer: rows are read, converted and put in such bands. */
constexpr std::size_t kBandBytes = 256 * 1024;

/* First size of a held sample buffer; it doubles as rows arrive. */
constexpr std::size_t kInitialHeldBytes = 4u << 20;

/* Tk's region, clipped to the image. */
struct Region {
    int srcX, srcY, width, height, destX, destY;
};

/* The data's layout and what a read does with it. */
struct Layout {
    int width, height, nchan, shown;
    std::int32_t pixelType, scanOrder;
    bool needSwap;
    std::size_t sampleBytes;  /* bytes of one sample */
    std::size_t rowSamples;   /* samples of one stored row */
    std::size_t rowBytes;     /* bytes of one stored row */
    std::size_t outRowBytes;  /* bytes of one converted region row */
};

/* Everything one read needs on its way. */
struct ReadState {
    Tcl_Interp *interp;
    DataHandle *handle;
    const char *fileName;
    Tk_PhotoHandle photo;
    FormatOptions opts;
    Layout layout;
    Region region;
    RawImage image;
    RowMapping map;
    float gammaTable[kGammaEntries];
    TclBuffer<std::uint8_t> shortLuts;
    ChannelRange measured;
    std::size_t rowsRead; /* whole stored rows delivered by the data */
};

void setErrorCode(Tcl_Interp *interp, const char *kind) {
    Tcl_SetErrorCode(interp, "QUORIX", "RAW", "READ", kind, (char *)nullptr);
}

int sizeError(ReadState &st) {
    char text[96];
    std::snprintf(text, sizeof text,
            "%d x %d pixels with %d channel%s is too large",
            st.layout.width, st.layout.height, st.layout.nchan,
            st.layout.nchan == 1 ? "" : "s");
    Tcl_AppendResult(st.interp, "cannot read \"", st.fileName,
            "\": an image of ", text, (char *)nullptr);
    setErrorCode(st.interp, "SIZE");
    return TCL_ERROR;
}

int memoryError(ReadState &st) {
    Tcl_AppendResult(st.interp, "not enough memory to read \"", st.fileName,
            "\"", (char *)nullptr);
    setErrorCode(st.interp, "MEMORY");
    return TCL_ERROR;
}

/*
 * The gamma table: built for a gamma in range.  Out of range (not a number
 * included) prints a warning and no correction is applied.
 */
const float *setUpGamma(float gamma, float table[kGammaEntries]) {
    if (!gammaInRange(gamma)) {
        std::printf("Invalid gamma value %f\n", static_cast<double>(gamma));
        std::fflush(stdout);
        return nullptr;
    }
    buildGammaTable(gamma, table);
    return gamma != 1.0f ? table : nullptr;
}

/*
 * Clips Tk's region to the image.  False when nothing of it lies on the
 * image.
 */
bool clipRegion(int rawWidth, int rawHeight, int destX, int destY, int width,
        int height, int srcX, int srcY, Region *out) {
    long long w = static_cast<long long>(srcX) + width > rawWidth
            ? static_cast<long long>(rawWidth) - srcX : width;
    long long h = static_cast<long long>(srcY) + height > rawHeight
            ? static_cast<long long>(rawHeight) - srcY : height;
    if (w <= 0 || h <= 0 || srcX >= rawWidth || srcY >= rawHeight) {
        return false;
    }
    *out = {srcX, srcY, static_cast<int>(w), static_cast<int>(h), destX, destY};
    return true;
}

/* Sizes of rows and the whole image; false when one cannot be had. */
bool setUpLayout(const RawHeader &header, int rawWidth, int rawHeight,
        const Region &region, Layout *l) {
    l->width = rawWidth;
    l->height = rawHeight;
    l->nchan = header.numChannels;
    l->shown = l->nchan >= 3 ? 3 : 1;
    l->pixelType = header.pixelType;
    l->scanOrder = header.scanOrder;
    l->needSwap = l->pixelType != PIXEL_BYTE && header.byteOrder != hostByteOrder();
    l->sampleBytes = sampleSize(l->pixelType);
    return checkedProduct({rawWidth, l->nchan}, l->rowSamples)
            && checkedProduct({rawWidth, l->nchan,
                    static_cast<long long>(l->sampleBytes)}, l->rowBytes)
            && l->rowBytes <= kMaxAllocBytes
            && checkedProduct({region.width, l->shown}, l->outRowBytes)
            && l->outRowBytes <= static_cast<std::size_t>(INT_MAX);
}

/* Puts the samples of whole rows just read into the host's byte order. */
void swapRows(const ReadState &st, void *rows, std::size_t count) {
    const Layout &l = st.layout;
    if (!l.needSwap) return;
    std::size_t samples = count * l.rowSamples;
    if (l.pixelType == PIXEL_FLOAT) swapBytes32(static_cast<float *>(rows), samples);
    if (l.pixelType == PIXEL_SHORT) {
        swapBytes16(static_cast<std::uint16_t *>(rows), samples);
    }
}

/* Measures whole rows in the host's byte order into range. */
void measureRowsInto(const Layout &l, const void *rows, std::size_t count,
        ChannelRange *range) {
    std::size_t pixels = count * static_cast<std::size_t>(l.width);
    switch (l.pixelType) {
    case PIXEL_FLOAT:
        measureFloatRow(static_cast<const float *>(rows), pixels, l.nchan, range);
        break;
    case PIXEL_SHORT:
        measureShortRow(static_cast<const std::uint16_t *>(rows), pixels,
                l.nchan, range);
        break;
    default:
        measureByteRow(static_cast<const std::uint8_t *>(rows), pixels,
                l.nchan, range);
        break;
    }
}

void measureRows(ReadState &st, const void *rows, std::size_t count) {
    measureRowsInto(st.layout, rows, count, &st.measured);
}

/* Converts the region's part of one stored row into out. */
void convertRow(const ReadState &st, const std::uint8_t *row,
        std::uint8_t *out) {
    const Layout &l = st.layout;
    std::size_t first = static_cast<std::size_t>(st.region.srcX) * l.nchan;
    std::size_t pixels = static_cast<std::size_t>(st.region.width);
    switch (l.pixelType) {
    case PIXEL_FLOAT:
        convertFloatRow(reinterpret_cast<const float *>(row) + first, pixels,
                st.map, out);
        break;
    case PIXEL_SHORT:
        convertShortRow(reinterpret_cast<const std::uint16_t *>(row) + first,
                pixels, st.map, out);
        break;
    default:
        convertByteRow(row + first, pixels, st.map, out);
        break;
    }
}

/* The stored row that holds image row y. */
long long storedRow(const Layout &l, long long y) {
    return l.scanOrder == SCAN_TOP_DOWN ? y : l.height - 1 - y;
}

/*
 * Puts count converted rows, the first being image row y, into the photo.
 * pixelSize and pitch describe the rows at pixels.
 */
int putRows(ReadState &st, const std::uint8_t *pixels, int pixelSize,
        std::size_t pitch, int y, int count) {
    Tk_PhotoImageBlock block;
    block.pixelPtr = const_cast<unsigned char *>(pixels);
    block.width = st.region.width;
    block.height = count;
    block.pitch = static_cast<int>(pitch);
    block.pixelSize = pixelSize;
    block.offset[0] = 0;
    block.offset[1] = st.layout.shown > 1 ? 1 : 0;
    block.offset[2] = st.layout.shown > 1 ? 2 : 0;
    block.offset[3] = 0;
    return Quorix_PutPhotoBlock(st.interp, st.photo, &block, st.region.destX,
            st.region.destY + (y - st.region.srcY), st.region.width, count, 0);
}

/* Puts black for image rows y0 .. y1-1, a band at a time. */
int putBlackRows(ReadState &st, int y0, int y1) {
    if (y0 >= y1) return TCL_OK;
    std::size_t rows = bandRows(st.layout.outRowBytes,
            static_cast<std::size_t>(y1 - y0), kBandBytes);
    std::memset(st.image.outRow.get(), 0, rows * st.layout.outRowBytes);
    for (int y = y0; y < y1; y += static_cast<int>(rows)) {
        int n = static_cast<int>(rows < static_cast<std::size_t>(y1 - y)
                ? rows : static_cast<std::size_t>(y1 - y));
        if (putRows(st, st.image.outRow.get(), st.layout.shown,
                    st.layout.outRowBytes, y, n) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/*
 * Converts image rows y .. y+n-1 into the output band.  rowAt gives the
 * first byte of a stored row.
 */
template <class RowAt>
void convertRows(const ReadState &st, long long y, long long n, RowAt rowAt) {
    const Layout &l = st.layout;
    std::uint8_t *out = st.image.outRow.get();
    for (long long i = 0; i < n; i++, out += l.outRowBytes) {
        convertRow(st, rowAt(storedRow(l, y + i)), out);
    }
}

/*
 * Converts image rows y0 .. y1-1 (all delivered by the data) and puts
 * them.  rowAt gives the first byte of a stored row.
 */
template <class RowAt>
int convertAndPut(ReadState &st, int y0, int y1, RowAt rowAt) {
    const Layout &l = st.layout;
    std::size_t band = bandRows(l.outRowBytes, static_cast<std::size_t>(y1 - y0),
            kBandBytes);
    for (int y = y0; y < y1;) {
        int n = static_cast<int>(band < static_cast<std::size_t>(y1 - y)
                ? band : static_cast<std::size_t>(y1 - y));
        convertRows(st, y, n, rowAt);
        if (putRows(st, st.image.outRow.get(), l.shown, l.outRowBytes, y, n)
                != TCL_OK) {
            return TCL_ERROR;
        }
        y += n;
    }
    return TCL_OK;
}

void printStatistics(const ReadState &st) {
    const char *labels[2] = {"\tMinimum pixel values :", "\tMaximum pixel values :"};
    for (int line = 0; line < 2; line++) {
        const float *v = line == 0 ? st.measured.min : st.measured.max;
        std::fputs(labels[line], stdout);
        for (int c = 0; c < st.layout.nchan; c++) {
            switch (st.layout.pixelType) {
            case PIXEL_FLOAT:
                std::printf(" %f", static_cast<double>(v[c]));
                break;
            case PIXEL_SHORT:
                std::printf(" %d", static_cast<int>(static_cast<std::uint16_t>(
                        static_cast<int>(v[c]))));
                break;
            default:
                std::printf(" %d", static_cast<int>(static_cast<std::uint8_t>(
                        static_cast<int>(v[c]))));
                break;
            }
        }
        std::putchar('\n');
    }
    std::fflush(stdout);
}

/* Statistics are printed only when every row arrived. */
void finishLoading(const ReadState &st) {
    if (st.opts.verbose && st.rowsRead == static_cast<std::size_t>(st.layout.height)) {
        printStatistics(st);
    }
}

/*
 * A sample buffer that grows with the bytes that arrive, never beyond
 * limit: a header that promises more than the data holds costs memory only
 * for what is there.
 */
template <class T>
struct GrowingBuffer {
    TclBuffer<T> &buffer;
    std::size_t limit;
    std::size_t capacity = 0;

    std::uint8_t *bytes() const {
        return reinterpret_cast<std::uint8_t *>(buffer.get());
    }

    /* Room for at least n bytes; false without memory, or past limit. */
    bool reserve(std::size_t n) {
        if (n > limit) return false;
        while (capacity < n) {
            if (!grow()) return false;
        }
        return true;
    }

    /* Doubles the capacity (at least kInitialHeldBytes), up to limit. */
    bool grow() {
        std::size_t next = capacity < kInitialHeldBytes / 2 ? kInitialHeldBytes
                                                            : capacity * 2;
        if (next > limit) next = limit;
        if (!attemptResize(buffer, next)) return false;
        capacity = next;
        return true;
    }

    /*
     * Reads up to want bytes at offset, growing as they come.  Returns the
     * count read; false in *ok when memory ran out.
     */
    std::size_t read(DataHandle *handle, std::size_t offset, std::size_t want,
            bool *ok) {
        std::size_t got = 0;
        while (got < want) {
            std::size_t at = offset + got;
            if (at >= capacity && !grow()) {
                *ok = false;
                return got;
            }
            std::size_t piece = want - got < capacity - at ? want - got : capacity - at;
            std::size_t n = readFully(handle, bytes() + at, piece);
            got += n;
            if (n < piece) break;
        }
        return got;
    }
};

/* Loads every stored row into the held buffer, measuring on the way. */
template <class T>
int loadHeld(ReadState &st, TclBuffer<T> &buffer, std::size_t total) {
    const Layout &l = st.layout;
    const std::size_t height = static_cast<std::size_t>(l.height);
    const std::size_t chunk = bandRows(l.rowBytes, height, kBandBytes);
    GrowingBuffer<T> held{buffer, total};
    while (st.rowsRead < height) {
        std::size_t want = chunk < height - st.rowsRead ? chunk : height - st.rowsRead;
        std::size_t offset = st.rowsRead * l.rowBytes;
        bool ok = true;
        std::size_t whole = held.read(st.handle, offset, want * l.rowBytes, &ok)
                / l.rowBytes;
        if (!ok) return memoryError(st);
        swapRows(st, held.bytes() + offset, whole);
        measureRows(st, held.bytes() + offset, whole);
        st.rowsRead += whole;
        if (whole < want) break;
    }
    return TCL_OK;
}

/* The photo is grown once to take the whole region. */
int growPhoto(ReadState &st) {
    long long right = static_cast<long long>(st.region.destX) + st.region.width;
    long long bottom = static_cast<long long>(st.region.destY) + st.region.height;
    if (right > INT_MAX || bottom > INT_MAX) {
        /* the region fits, but not where it is to go */
        char text[128];
        std::snprintf(text, sizeof text, "%d x %d pixels at %d, %d",
                st.region.width, st.region.height, st.region.destX, st.region.destY);
        Tcl_AppendResult(st.interp, "cannot read \"", st.fileName,
                "\": the photo would be too large (", text, ")", (char *)nullptr);
        setErrorCode(st.interp, "SIZE");
        return TCL_ERROR;
    }
    return Tk_PhotoExpand(st.interp, st.photo, static_cast<int>(right),
            static_cast<int>(bottom));
}

/* Output band buffer, for converted rows. */
int allocateOutRows(ReadState &st) {
    std::size_t rows = bandRows(st.layout.outRowBytes,
            static_cast<std::size_t>(st.region.height), kBandBytes);
    st.image.outRow = attemptAlloc<std::uint8_t>(rows * st.layout.outRowBytes);
    return st.image.outRow ? TCL_OK : memoryError(st);
}

/*
 * 16-bit samples over a large region get one table per shown channel, with
 * the display value of every sample value.
 */
int setUpShortLuts(ReadState &st) {
    const Layout &l = st.layout;
    if (l.pixelType != PIXEL_SHORT) return TCL_OK;
    std::size_t pixels = static_cast<std::size_t>(st.region.width)
            * static_cast<std::size_t>(st.region.height);
    if (!shortLutPays(st.map, pixels)) return TCL_OK;
    st.shortLuts = attemptAlloc<std::uint8_t>(kShortValues * l.shown);
    if (!st.shortLuts) return memoryError(st);
    attachShortLuts(&st.map, st.shortLuts.get());
    return TCL_OK;
}

/* The mapping range: fixed 0..255, given by -min/-max, or as measured. */
ChannelRange chooseRange(const ReadState &st) {
    float minVal[kMaxChannels], maxVal[kMaxChannels];
    for (int c = 0; c < kMaxChannels; c++) {
        minVal[c] = st.opts.minVal;
        maxVal[c] = st.opts.maxVal;
    }
    return mappingRange(st.measured, st.opts.nomap, minVal, maxVal);
}

int setUpMapping(ReadState &st) {
    ChannelRange r = chooseRange(st);
    if (st.layout.pixelType == PIXEL_FLOAT) setFloatMapping(r, &st.map);
    if (st.layout.pixelType == PIXEL_SHORT) setShortMapping(r, &st.map);
    return setUpShortLuts(st);
}

/* Whether some value of the output depends on the whole image. */
bool rangeIsMeasured(const FormatOptions &opts, std::int32_t pixelType) {
    return pixelType != PIXEL_BYTE
            && rangeFromMeasure(opts.nomap != 0, opts.minVal, opts.maxVal);
}

/* Image rows y0 .. y1-1 whose stored rows never arrived show as black. */
int putMissingRows(ReadState &st) {
    const Layout &l = st.layout;
    const Region &g = st.region;
    long long missing0, missing1; /* image rows without data */
    if (l.scanOrder == SCAN_TOP_DOWN) {
        missing0 = static_cast<long long>(st.rowsRead);
        missing1 = l.height;
    } else {
        missing0 = 0;
        missing1 = static_cast<long long>(l.height) - static_cast<long long>(st.rowsRead);
    }
    long long y0 = missing0 > g.srcY ? missing0 : g.srcY;
    long long y1 = missing1 < g.srcY + g.height ? missing1 : g.srcY + g.height;
    return y0 < y1 ? putBlackRows(st, static_cast<int>(y0), static_cast<int>(y1))
                   : TCL_OK;
}

/* The region's image rows whose stored rows lie in [r0, r1). */
void imageRowsOf(const ReadState &st, long long r0, long long r1,
        long long *y0, long long *y1) {
    const Layout &l = st.layout;
    long long a = l.scanOrder == SCAN_TOP_DOWN ? r0 : l.height - r1;
    long long b = l.scanOrder == SCAN_TOP_DOWN ? r1 : l.height - r0;
    *y0 = a > st.region.srcY ? a : st.region.srcY;
    *y1 = b < st.region.srcY + st.region.height ? b : st.region.srcY + st.region.height;
}

/*
 * Reads through a measured range: hold every sample (total bytes, within
 * kMaxAllocBytes), then convert.
 */
template <class T>
int readHeld(ReadState &st, TclBuffer<T> &buffer, std::size_t total) {
    const Layout &l = st.layout;
    if (loadHeld(st, buffer, total) != TCL_OK) return TCL_ERROR;
    finishLoading(st);
    if (setUpMapping(st) != TCL_OK || growPhoto(st) != TCL_OK
            || allocateOutRows(st) != TCL_OK) {
        return TCL_ERROR;
    }
    long long y0, y1;
    imageRowsOf(st, 0, static_cast<long long>(st.rowsRead), &y0, &y1);
    const auto *base = reinterpret_cast<const std::uint8_t *>(buffer.get());
    if (y0 < y1 && convertAndPut(st, static_cast<int>(y0), static_cast<int>(y1),
                [&](long long r) { return base + r * l.rowBytes; }) != TCL_OK) {
        return TCL_ERROR;
    }
    return putMissingRows(st);
}

/*
 * Byte rows top-down need no conversion: the band just read goes to Tk as
 * it stands.
 */
bool putsRowsAsRead(const Layout &l) {
    return l.pixelType == PIXEL_BYTE && l.scanOrder == SCAN_TOP_DOWN
            && l.rowBytes <= static_cast<std::size_t>(INT_MAX);
}

/* Converts and puts the region rows among stored rows r0 .. r0+count-1. */
int emitBand(ReadState &st, const std::uint8_t *band, long long r0,
        long long count) {
    const Layout &l = st.layout;
    long long y0, y1;
    imageRowsOf(st, r0, r0 + count, &y0, &y1);
    if (y0 >= y1) return TCL_OK;
    if (putsRowsAsRead(l)) {
        const std::uint8_t *first = band + (y0 - r0) * l.rowBytes
                + static_cast<std::size_t>(st.region.srcX) * l.nchan;
        return putRows(st, first, l.nchan, l.rowBytes, static_cast<int>(y0),
                static_cast<int>(y1 - y0));
    }
    return convertAndPut(st, static_cast<int>(y0), static_cast<int>(y1),
            [&](long long r) { return band + (r - r0) * l.rowBytes; });
}

/*
 * The stored rows of one pass, a band at a time, in the host's byte order:
 * read through the handle into the band buffer, or, for bytes that the
 * string data holds as they stand, taken where they lie; those are copied
 * into the band only to reverse them or to bring them onto a sample
 * boundary.
 */
template <class T>
struct BandSource {
    ReadState &st;
    GrowingBuffer<T> band;
    bool inPlace = false;
    const std::uint8_t *bytes = nullptr; /* the bytes taken, in place */
    std::size_t held = 0;                /* how many */
    std::size_t offset = 0;              /* the next row's first byte */

    /* Takes the string's bytes where they lie, when the handle has them. */
    void takeInPlace(std::size_t total) {
        constexpr std::size_t most = static_cast<std::size_t>(
                std::numeric_limits<Tcl_Size>::max());
        const unsigned char *p = nullptr;
        Tcl_Size n = Quorix_TakeBytes(st.handle, &p,
                static_cast<Tcl_Size>(total < most ? total : most));
        if (n < 0) return;
        inPlace = true;
        bytes = p;
        held = static_cast<std::size_t>(n);
    }

    /* The first of the rows again (bytes in place only). */
    void rewind() { offset = 0; }

    /*
     * Up to want whole rows, *whole of them; fewer at the end of the data.
     * Null with *ok false when memory ran out.
     */
    const std::uint8_t *next(std::size_t want, std::size_t *whole, bool *ok) {
        const Layout &l = st.layout;
        if (!inPlace) {
            std::size_t got = band.read(st.handle, 0, want * l.rowBytes, ok);
            if (!*ok) return nullptr;
            *whole = got / l.rowBytes;
            swapRows(st, band.bytes(), *whole);
            return band.bytes();
        }
        std::size_t rows = (held - offset) / l.rowBytes;
        *whole = rows < want ? rows : want;
        const std::uint8_t *p = bytes + offset;
        std::size_t n = *whole * l.rowBytes;
        offset += n;
        if (!l.needSwap && reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0) {
            return p;
        }
        if (n == 0) return p;
        if (!band.reserve(n)) {
            *ok = false;
            return nullptr;
        }
        std::memcpy(band.bytes(), p, n);
        swapRows(st, band.bytes(), *whole);
        return band.bytes();
    }
};

/* The last stored row that the region needs. */
long long lastNeededRow(const ReadState &st) {
    const Layout &l = st.layout;
    const Region &g = st.region;
    return l.scanOrder == SCAN_TOP_DOWN ? g.srcY + g.height - 1
                                        : l.height - 1 - g.srcY;
}

/*
 * Reads the stored rows from st.rowsRead up to last, chunk rows at a time,
 * and hands each band of whole rows to each(band, rows) before counting
 * them read; stops early where the data ends.
 */
template <class T, class Each>
int forEachBand(ReadState &st, BandSource<T> &source, std::size_t last,
        std::size_t chunk, Each each) {
    while (st.rowsRead < last) {
        std::size_t want = chunk < last - st.rowsRead ? chunk : last - st.rowsRead;
        bool ok = true;
        std::size_t whole = 0;
        const std::uint8_t *band = source.next(want, &whole, &ok);
        if (!ok) return memoryError(st);
        if (each(band, whole) != TCL_OK) return TCL_ERROR;
        st.rowsRead += whole;
        if (whole < want) break;
    }
    return TCL_OK;
}

/*
 * Streams the stored rows 0 .. toRead-1 but none from limit on: read a
 * band, convert it, put it.  Rows past the last one the region needs are
 * read only to be measured.  Region rows that did not arrive show as 0.
 */
template <class T>
int readStreamed(ReadState &st, BandSource<T> &source, std::size_t toRead,
        std::size_t limit, bool measure) {
    const Layout &l = st.layout;
    std::size_t last = toRead < limit ? toRead : limit;
    std::size_t chunk = bandRows(l.rowBytes, toRead, kBandBytes);
    if (setUpMapping(st) != TCL_OK || growPhoto(st) != TCL_OK
            || (!putsRowsAsRead(l) && allocateOutRows(st) != TCL_OK)) {
        return TCL_ERROR;
    }
    int result = forEachBand(st, source, last, chunk,
            [&](const std::uint8_t *band, std::size_t whole) {
                if (measure) measureRows(st, band, whole);
                return emitBand(st, band, static_cast<long long>(st.rowsRead),
                        static_cast<long long>(whole));
            });
    if (result != TCL_OK) return TCL_ERROR;
    if (measure) finishLoading(st);
    if (st.rowsRead < toRead) {
        if (!st.image.outRow && allocateOutRows(st) != TCL_OK) return TCL_ERROR;
        return putMissingRows(st);
    }
    return TCL_OK;
}

/* The first pass of a measured range: every row read and measured. */
template <class T>
int measurePass(ReadState &st, BandSource<T> &source) {
    const Layout &l = st.layout;
    const std::size_t height = static_cast<std::size_t>(l.height);
    return forEachBand(st, source, height, bandRows(l.rowBytes, height, kBandBytes),
            [&](const std::uint8_t *band, std::size_t whole) {
                measureRows(st, band, whole);
                return TCL_OK;
            });
}

/* An I/O failure: "error reading F: WHAT: the system's reason (or FALLBACK)". */
int ioError(ReadState &st, const char *what, const char *fallback) {
    int err = Tcl_GetErrno();
    Tcl_AppendResult(st.interp, "error reading \"", st.fileName, "\": ", what,
            ": ", err != 0 ? Tcl_ErrnoMsg(err) : fallback, (char *)nullptr);
    setErrorCode(st.interp, "IO");
    return TCL_ERROR;
}

int seekError(ReadState &st) {
    return ioError(st, "cannot seek in the data", "seek failed");
}

/*
 * A measured range in two passes over data that can be read again: the
 * first measures every row, the second, from the first sample again,
 * converts and puts.  Memory beyond the photo is a band.  Should the data
 * change between the passes, the range and the statistics are those of
 * the first, no row past those it delivered is used, and rows that the
 * second does not deliver show as 0.
 */
template <class T>
int readTwoPasses(ReadState &st, BandSource<T> &source, Tcl_WideInt start) {
    if (measurePass(st, source) != TCL_OK) return TCL_ERROR;
    finishLoading(st);
    std::size_t delivered = st.rowsRead;
    st.rowsRead = 0;
    /* where the first pass left the channel, where a single pass would */
    Tcl_WideInt end = -1;
    if (source.inPlace) {
        source.rewind();
    } else {
        Tcl_SetErrno(0);
        if (!Quorix_TellHandle(st.handle, &end)
                || !Quorix_SeekHandle(st.handle, start)) {
            return seekError(st);
        }
    }
    int result = readStreamed(st, source,
            static_cast<std::size_t>(lastNeededRow(st) + 1), delivered, false);
    if (result == TCL_OK && end >= 0 && !Quorix_SeekHandle(st.handle, end)) {
        return seekError(st);
    }
    return result;
}

/* ---- Two passes over a mapped file -------------------------------------- */

/* Bytes of one mapped window: whole rows, about this many. */
constexpr std::size_t kWindowBytes = 4u << 20;

/* Rows longer than this are read, not mapped: the address space stays bounded. */
constexpr std::size_t kMaxMappedRowBytes = 64u << 20;

/* What a window's work returns besides TCL_OK and TCL_ERROR. */
constexpr int kTruncated = -1; /* the file lost the bytes under the mapping */
constexpr int kNotMapped = -2; /* the data cannot be mapped: read it instead */

int mapError(ReadState &st) {
    return ioError(st, "cannot map the data", "mapping failed");
}

/*
 * The stored rows of a regular file, taken where the file lies in memory,
 * a window at a time, so that neither memory nor address space grows with
 * the file.  Rows of the other byte order are copied into the band to be
 * reversed.
 */
template <class T>
struct MappedRows {
    ReadState &st;
    GrowingBuffer<T> &band;
    Tcl_WideInt start;   /* file position of the first sample */
    std::size_t seen = 0; /* bytes the file held from there, as far as mapped */

    std::size_t windowRows() const {
        std::size_t rows = kWindowBytes / st.layout.rowBytes;
        return rows > 0 ? rows : 1;
    }

    /* Whole rows of the window that the file still holds. */
    std::size_t heldRows(const QuorixWindow &w) const {
        return static_cast<std::size_t>(Quorix_WindowHeld(&w)) / st.layout.rowBytes;
    }

    /*
     * Whether the file's size covers every stored row, from the window's
     * start on.  Only then is the size trusted: a file of /proc, sysfs or
     * some FUSE filesystems holds more than its size (often 0) says, and is
     * read instead of mapped.
     */
    bool sizeCoversRows(const QuorixWindow &w) const {
        QuorixWindow rows = w;
        rows.length = static_cast<Tcl_WideInt>(
                static_cast<std::size_t>(st.layout.height) * st.layout.rowBytes);
        return Quorix_WindowHeld(&rows) == rows.length;
    }

    /* count rows at p in the host's byte order (in the band when reversed). */
    const std::uint8_t *hostRows(const std::uint8_t *p, std::size_t count) {
        if (!st.layout.needSwap) return p;
        std::memcpy(band.bytes(), p, count * st.layout.rowBytes);
        swapRows(st, band.bytes(), count);
        return band.bytes();
    }

    /*
     * Maps the windows of stored rows r0 .. last-1 in turn and hands each
     * to each(window, first row, whole rows), which returns TCL_OK to go
     * on; stops where the file ends.  kNotMapped when the first window of
     * the first row cannot be had.
     */
    template <class Each>
    int forEachWindow(std::size_t r0, std::size_t last, Each each) {
        const std::size_t rowBytes = st.layout.rowBytes;
        for (std::size_t r = r0; r < last;) {
            std::size_t want = windowRows() < last - r ? windowRows() : last - r;
            MappedWindow w;
            Tcl_SetErrno(0);
            if (!Quorix_MapWindow(st.handle,
                        start + static_cast<Tcl_WideInt>(r * rowBytes),
                        static_cast<Tcl_WideInt>(want * rowBytes), &w.window)) {
                return r == 0 ? kNotMapped : mapError(st);
            }
            std::size_t length = static_cast<std::size_t>(w.window.length);
            if (r * rowBytes + length > seen) seen = r * rowBytes + length;
            std::size_t whole = length / rowBytes;
            int rc = each(w.window, r, whole);
            if (rc != TCL_OK) return rc;
            r += whole;
            if (whole < want) break;
        }
        return TCL_OK;
    }

    /*
     * The first pass: every row measured, a band at a time.  kNotMapped,
     * with nothing done, when the file's size does not cover the rows.
     */
    int measure() {
        const Layout &l = st.layout;
        const std::size_t height = static_cast<std::size_t>(l.height);
        const std::size_t sub = bandRows(l.rowBytes,
                windowRows() < height ? windowRows() : height, kBandBytes);
        if (l.needSwap && !band.reserve(sub * l.rowBytes)) return memoryError(st);
        return forEachWindow(0, height,
                [&](const QuorixWindow &w, std::size_t r, std::size_t whole) {
            if (r == 0 && !sizeCoversRows(w)) return kNotMapped;
            std::size_t done = 0;
            bool shrank = false;
            auto work = [&] {
                while (done < whole && !shrank) {
                    std::size_t n = sub < whole - done ? sub : whole - done;
                    ChannelRange range = st.measured;
                    measureRowsInto(l, hostRows(w.bytes + done * l.rowBytes, n), n,
                            &range);
                    /* rows the file lost meanwhile read as 0: measure the rest again */
                    std::size_t held = heldRows(w);
                    if (held < done + n) {
                        shrank = true;
                        n = held > done ? held - done : 0;
                        range = st.measured;
                        measureRowsInto(l, hostRows(w.bytes + done * l.rowBytes, n),
                                n, &range);
                    }
                    st.measured = range;
                    st.rowsRead += n;
                    done += n;
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                }
            };
            bool read = runGuarded(w.mapped, w.mappedLength, work);
            return read && !shrank ? TCL_OK : kTruncated;
        });
    }

    /*
     * The second pass: the region's rows among stored rows r0 .. last-1
     * converted and put, a band at a time.  A window that loses its bytes
     * leaves its rows and every later one to show as 0.
     */
    int convertAndPutRows(std::size_t r0, std::size_t last) {
        const Layout &l = st.layout;
        if (l.needSwap && !band.reserve(l.rowBytes)) return memoryError(st);
        const std::size_t outBand = bandRows(l.outRowBytes,
                static_cast<std::size_t>(st.region.height), kBandBytes);
        st.rowsRead = r0;
        return forEachWindow(r0, last,
                [&](const QuorixWindow &w, std::size_t first, std::size_t whole) {
            long long y0, y1;
            imageRowsOf(st, static_cast<long long>(first),
                    static_cast<long long>(first + whole), &y0, &y1);
            for (long long y = y0; y < y1;) {
                long long n = static_cast<long long>(outBand) < y1 - y
                        ? static_cast<long long>(outBand) : y1 - y;
                auto work = [&] {
                    convertRows(st, y, n, [&](long long stored) {
                        std::size_t r = static_cast<std::size_t>(stored) - first;
                        return hostRows(w.bytes + r * l.rowBytes, 1);
                    });
                };
                if (!runGuarded(w.mapped, w.mappedLength, work)) {
                    st.rowsRead = first; /* the window's rows are gone from here */
                    return kTruncated;
                }
                /* rows the file lost meanwhile read as 0: they are gone */
                std::size_t held = heldRows(w);
                if (held < whole) {
                    st.rowsRead = first + held;
                    return kTruncated;
                }
                if (putRows(st, st.image.outRow.get(), l.shown, l.outRowBytes,
                            static_cast<int>(y), static_cast<int>(n)) != TCL_OK) {
                    return TCL_ERROR;
                }
                y += n;
            }
            st.rowsRead = first + whole;
            return TCL_OK;
        });
    }
};

/* The first stored row that the region needs. */
long long firstNeededRow(const ReadState &st) {
    const Layout &l = st.layout;
    const Region &g = st.region;
    return l.scanOrder == SCAN_TOP_DOWN ? g.srcY : l.height - g.srcY - g.height;
}

/*
 * A measured range over a regular file, taken where the file lies: the
 * first pass measures every row, the second converts and puts the rows
 * the region needs, both from mapped windows.  The file's bytes are read
 * once a pass, never copied into a buffer of ours (unless reversed).
 * Should the file change, the range and statistics are those of the first
 * pass, no row past those it delivered is used, and rows that are gone,
 * or that lose their bytes while mapped, show as 0.  The channel is left
 * where a single pass of reads would leave it.  kNotMapped, with nothing
 * done, when the data cannot be mapped or the file's size does not cover
 * its rows.
 */
template <class T>
int readMapped(ReadState &st, BandSource<T> &source, Tcl_WideInt start) {
    const Layout &l = st.layout;
    if (l.rowBytes > kMaxMappedRowBytes) return kNotMapped;
    MappedRows<T> rows{st, source.band, start};
    int rc = rows.measure();
    if (rc == kNotMapped || rc == TCL_ERROR) return rc;
    finishLoading(st);
    std::size_t delivered = st.rowsRead;
    std::size_t end = delivered == static_cast<std::size_t>(l.height)
            ? delivered * l.rowBytes : rows.seen;
    if (rc == kTruncated) end = delivered * l.rowBytes;
    if (setUpMapping(st) != TCL_OK || growPhoto(st) != TCL_OK
            || allocateOutRows(st) != TCL_OK) {
        return TCL_ERROR;
    }
    std::size_t need = static_cast<std::size_t>(lastNeededRow(st) + 1);
    std::size_t last = need < delivered ? need : delivered;
    std::size_t first = static_cast<std::size_t>(firstNeededRow(st));
    rc = rows.convertAndPutRows(first < last ? first : last, last);
    if (rc == TCL_ERROR || rc == kNotMapped) return rc == TCL_ERROR ? TCL_ERROR : mapError(st);
    if (st.rowsRead < need && putMissingRows(st) != TCL_OK) return TCL_ERROR;
    Tcl_SetErrno(0);
    if (!Quorix_SeekHandle(st.handle, start + static_cast<Tcl_WideInt>(end))) {
        return seekError(st);
    }
    return TCL_OK;
}

/*
 * Three ways through the samples: streamed when no value depends on the
 * whole image; with a measured range, two passes when the data can be
 * read again (bytes in place, a regular file mapped, a channel that can
 * seek), else every sample held.
 */
template <class T>
int readSamples(ReadState &st, TclBuffer<T> &buffer) {
    const Layout &l = st.layout;
    const std::size_t height = static_cast<std::size_t>(l.height);
    BandSource<T> source{st, {buffer,
            bandRows(l.rowBytes, height, kBandBytes) * l.rowBytes}};
    std::size_t total = 0;
    bool fits = checkedProduct({l.height, static_cast<long long>(l.rowBytes)}, total);
    if (fits) source.takeInPlace(total);
    if (!rangeIsMeasured(st.opts, l.pixelType)) {
        std::size_t toRead = st.opts.verbose
                ? height : static_cast<std::size_t>(lastNeededRow(st) + 1);
        return readStreamed(st, source, toRead, toRead, st.opts.verbose != 0);
    }
    /* the size that a measured range could ever be read at, as held */
    if (!fits || total > kMaxAllocBytes) return sizeError(st);
    Tcl_WideInt start = 0;
    if (source.inPlace || Quorix_TellHandle(st.handle, &start)) {
        int rc = source.inPlace ? kNotMapped : readMapped(st, source, start);
        return rc != kNotMapped ? rc : readTwoPasses(st, source, start);
    }
    return readHeld(st, buffer, total);
}

} // namespace

/*
 * Reads RAW data from the handle into the photo: the width x height pixels
 * at (srcX, srcY) of the image go to (destX, destY).  TCL_ERROR with a
 * message when the header or the options fail, when the image is too large
 * or memory runs out, or when Tk cannot grow the photo or take a row; the
 * photo may then hold some of the rows.  Data that ends early is no error:
 * the rows it lacks show as black.
 */
int CommonRead(Tcl_Interp *interp, DataHandle *handle, const char *fileName,
        Tcl_Obj *format, Tk_PhotoHandle imageHandle, int destX, int destY,
        int width, int height, int srcX, int srcY) {
    ReadState st{};
    st.interp = interp;
    st.handle = handle;
    st.fileName = fileName;
    st.photo = imageHandle;
    st.image.header = defaultRawHeader();
    int rawWidth = 0, rawHeight = 0;
    /* The options first, then the header (or the description) they ask for. */
    if (ParseFormatOpts(interp, format, &st.opts) != TCL_OK) return TCL_ERROR;
    if (!MatchWithOptions(interp, handle, st.opts, &rawWidth, &rawHeight,
                &st.image.header)) {
        return TCL_ERROR;
    }
    if (!st.opts.useHeader && CheckHeaderlessOpts(interp, st.opts) != TCL_OK) {
        return TCL_ERROR;
    }
    st.map.gamma = setUpGamma(st.opts.gamma, st.gammaTable);
    if (st.opts.verbose) {
        printImgInfo(&st.image.header, &st.opts, fileName, "Reading image:");
    }
    if (srcX < 0 || srcY < 0 || destX < 0 || destY < 0) {
        Tcl_AppendResult(interp, "invalid region for \"", fileName,
                "\": offsets must not be negative", (char *)nullptr);
        setErrorCode(interp, "REGION");
        return TCL_ERROR;
    }
    if (!clipRegion(rawWidth, rawHeight, destX, destY, width, height, srcX,
                srcY, &st.region)) {
        return TCL_OK;
    }
    if (!setUpLayout(st.image.header, rawWidth, rawHeight, st.region,
                &st.layout)) {
        st.layout.width = rawWidth;
        st.layout.height = rawHeight;
        st.layout.nchan = st.image.header.numChannels;
        return sizeError(st);
    }
    st.map.nchan = st.layout.nchan;
    st.map.shown = st.layout.shown;
    st.measured = emptyRange();
    switch (st.layout.pixelType) {
    case PIXEL_FLOAT: return readSamples(st, st.image.floatData);
    case PIXEL_SHORT: return readSamples(st, st.image.shortData);
    default: return readSamples(st, st.image.byteData);
    }
}

namespace {

/*
 * A read callback reports its failure on a result of its own: Tk calls it
 * after the match callback, whose option message stands in the result
 * already, and the caller is to get each message once.  A read that
 * succeeds leaves the result as it found it.
 */
template <class Read>
int readForTk(Tcl_Interp *interp, Read read) {
    Tcl_InterpState found = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_ResetResult(interp);
    int rc = read();
    if (rc == TCL_OK) {
        (void)Tcl_RestoreInterpState(interp, found);
    } else {
        Tcl_DiscardInterpState(found);
    }
    return rc;
}

} // namespace

extern "C" int ChnRead(Tcl_Interp *interp, Tcl_Channel chan,
        const char *fileName, Tcl_Obj *format, Tk_PhotoHandle imageHandle,
        int destX, int destY, int width, int height, int srcX, int srcY) {
    DataHandle handle;
    initChannelHandle(&handle, chan);
    return readForTk(interp, [&] {
        return CommonRead(interp, &handle, fileName, format, imageHandle,
                destX, destY, width, height, srcX, srcY);
    });
}

/*
 * width x height x channels x sample size of headerless data.  The
 * interpreter's result is left as it was: CommonRead parses the options
 * again and reports.
 */
Tcl_WideInt headerlessBytes(Tcl_Interp *interp, Tcl_Obj *format) {
    FormatOptions opts;
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    bool headerless = ParseFormatOpts(interp, format, &opts) == TCL_OK
            && !opts.useHeader;
    (void)Tcl_RestoreInterpState(interp, saved);
    if (!headerless) return kWithHeader;
    std::size_t bytes = 0;
    if (!checkedProduct({opts.width, opts.height, opts.nchan,
                static_cast<long long>(sampleSize(opts.pixelType))}, bytes)
            || bytes > static_cast<std::size_t>(INT64_MAX)) {
        return -1;
    }
    return static_cast<Tcl_WideInt>(bytes);
}

/*
 * String data with a header is told apart as bytes or base64 text by the
 * 'M' that begins every RAW header; headerless data by what it holds and by
 * whether it is exactly as long as the options say (see the base library).
 */
extern "C" int ObjRead(Tcl_Interp *interp, Tcl_Obj *dataObj, Tcl_Obj *format,
        Tk_PhotoHandle imageHandle, int destX, int destY, int width,
        int height, int srcX, int srcY) {
    DataHandle handle;
    Tcl_WideInt expected = headerlessBytes(interp, format);
    if (expected == kWithHeader) {
        (void)Quorix_InitObjReader(dataObj, 'M', &handle);
    } else {
        (void)Quorix_InitHeaderlessReader(dataObj, expected, &handle);
    }
    return readForTk(interp, [&] {
        return CommonRead(interp, &handle, "InlineData", format, imageHandle,
                destX, destY, width, height, srcX, srcY);
    });
}
